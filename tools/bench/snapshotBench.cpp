// Building one tick's snapshot for many dynamics, cars and ropes and handing
// it to the transport for 32 clients: time per tick and bytes per client per
// second.

#include "benchmarkStart.h"
#include "boundUdpSocket.h"
#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "logger.h"
#include "memoryNetwork.h"
#include "physicsWorld.h"
#include "ratioReporter.h"
#include "rope.h"
#include "server.h"
#include "unifiedWorld.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 32;
// Dynamics in the larger runs; few in the smoke form, as building and
// removing them costs far more than the ticks measured.
const int middleCount = bench::smokeOr(1000, 200);
const int largeCount = bench::smokeOr(4000, 400);

// Each run links 32 peers to the transport over an in-memory network, fills a fresh world with
// `state.range(0)` dynamics of one box type and two ropes, then times building the dynamic and
// rope snapshots, queuing them for all clients and one transport run per iteration.
void BM_snapshotTick(benchmark::State& state)
{
    testclient::memoryNetwork network;
    zun::server transport(zun::networkingPreferences{}, network.open(testclient::loopbackAddress(20000)));
    // Players logged in, each from a host of its own.
    transport.connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
    std::vector<std::unique_ptr<zun::datagramSocket>> peers;
    // Each peer has its own loopback source and port 1000 + c and sends a 32-bit connection
    // request; the single `transport.run()` after the loop reads them all, and `connectCallback`
    // admits each one.
    for (int c = 0; c < clientCount; ++c) {
        peers.push_back(network.open(testclient::hostAddress(testclient::loopbackSource(static_cast<unsigned>(c)),
                                                             static_cast<uint16_t>(1000 + c))));
        zun::packet request;
        request.writeUInt(zun::connectionRequestCode, 32);
        peers.back()->sendTo(testclient::loopbackAddress(20000), {request.data.data(), request.getByteLength()});
    }
    transport.run();

    unifiedWorld world;
    world.udpServer = &transport;
    world.prepareBrickTreeAndPalette();
    auto engine = createPhysicsWorld(world);
    brickLoader loader("/nonexistent/types", "/nonexistent/prints");
    world.loader = &loader;
    auto* type = new dynamicType(0, btVector3(1, 1, 1));
    type->setCollisionBox(btVector3(-0.5, 0, -0.5), btVector3(0.5, 1, 0.5));
    world.dynamicTypes.push_back(type);
    // Dynamics stand in rows of 100 along x, one row higher per hundred from y = 5: i = 250 sits
    // at (50, 7, 0). Every tenth one (i = 0, 10, 20, ...) becomes a player.
    for (int i = 0; i < state.range(0); ++i) {
        dynamic* d = world.addDynamic(0, 1, 1, 1);
        btTransform at;
        at.setIdentity();
        at.setOrigin(btVector3(i % 100, 5 + i / 100, 0));
        d->setWorldTransform(at);
        if (i % 10 == 0)
            d->makePlayer();
    }
    // Ropes join dynamics 0 to 2 and 1 to 3, so every run needs at least four dynamics; the
    // smallest argument is 100.
    for (int i = 0; i < 2; ++i)
        world.addRope(world.dynamics[i], world.dynamics[i + 2], btVector3(0, 5, 0), btVector3(1, 5, 0), 8, 0);

    uint64_t bytes = 0;
    uint64_t ticks = 0;
    for (auto _ : state) {
        for (zun::packet& message : world.snapshotMessages())
            world.sendToAll(message, false);
        for (zun::packet& message : world.ropeSnapshotMessages())
            world.sendToAll(message, false);
        // Bytes are summed from each connected client's queued packets after both snapshots are
        // queued and before `transport.run()`.
        for (zun::serverClientHandle* client : transport.clientSlots)
            if (client)
                for (const zun::packet* queued : client->queuedPackets)
                    bytes += queued->getByteLength();
        transport.run();
        ++ticks;
        // Emptying every peer's inbox is kept out of the timing; the arrived packets are deleted
        // here.
        state.PauseTiming();
        for (auto& peer : peers) {
            std::vector<zun::packet*> arrived;
            peer->receive(arrived, 100000);
            for (zun::packet* p : arrived)
                delete p;
        }
        state.ResumeTiming();
    }
    // Ticks run every 20 ms: fifty a second.
    state.counters["bytes_per_client_per_s"] = double(bytes) / clientCount / double(ticks) * 50.0;
    // Loops over a copy, so removal that edits `world.ropes` cannot upset the iteration; ropes go
    // before the dynamics they join.
    for (rope* r : std::vector<rope*>(world.ropes))
        world.removeRope(r, true);
    for (dynamic* d : std::vector<dynamic*>(world.dynamics))
        world.removeDynamic(d, true);
    delete type;
}

} // namespace

// Three sizes: 100 dynamics, then `middleCount` and `largeCount`, which are smaller in the smoke
// form.
BENCHMARK(BM_snapshotTick)->Arg(100)->Arg(middleCount)->Arg(largeCount)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    zun::logger::setCallback(nullptr);
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("goal: under 1 ms per tick for 1,000 dynamics and 32 clients (time column above)\n");
    benchmark::Shutdown();
    // The exit status is 1 when the reporter marked any figure as failed.
    return reporter.anyFailed ? 1 : 0;
}
