// The transport under load. Loopback: 32 test clients, each keeping its
// reliable window full in both directions (the server echoes every message),
// for a few seconds of 20 ms ticks; reports delivered datagrams per second,
// the server's CPU time per tick and bytes on the wire per payload byte.
// Acknowledgements: one run of the server that takes 100 full acknowledgement
// datagrams from a peer with 32,000 reliable datagrams unacknowledged.
// Backlog: the server's time per run while a burst of reliable payloads
// drains to a client that acknowledges every 250 ms, for a small and a long
// burst: a long backlog costs no more per run.

#include "boundUdpSocket.h"
#include "clock.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "ratioReporter.h"
#include "server.h"
#include "testClient.h"
#include "threadCpuTime.h"

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_net.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 32;
constexpr uint16_t benchPort = 20917; // not the game port: tests may hold it
constexpr unsigned payloadBytes = 64;

// Counts what goes on the wire through a socket.
class countingSocket : public zun::datagramSocket {
public:
    std::unique_ptr<zun::datagramSocket> inner;
    uint64_t* bytes;
    uint64_t* datagrams;
    countingSocket(std::unique_ptr<zun::datagramSocket> s, uint64_t* b, uint64_t* d)
        : inner(std::move(s)), bytes(b), datagrams(d)
    {
    }
    bool isOpen() const override { return inner->isOpen(); }
    zun::receiveStatus receive(std::vector<zun::packet*>& out, int maxCount) override
    {
        return inner->receive(out, maxCount);
    }
    bool sendTo(const IPaddress& to, std::span<const unsigned char> b) override
    {
        *bytes += b.size() + 28; // IPv4 and UDP headers
        ++*datagrams;
        return inner->sendTo(to, b);
    }
    int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& many) override
    {
        for (const auto& b : many) {
            *bytes += b.size() + 28;
            ++*datagrams;
        }
        return inner->sendManyTo(to, many);
    }
    std::string lastFailure() const override { return inner->lastFailure(); }
};

void BM_transportLoopbackLoad(benchmark::State& state)
{
    testclient::ensureNetworking();
    uint64_t wireBytes = 0, wireDatagrams = 0, payloadDelivered = 0, messagesDelivered = 0;

    zun::networkingPreferences settings;
    settings.port = benchPort;
    zun::server srv(settings, std::make_unique<countingSocket>(
                                  zun::openUdpSocket(benchPort, settings.packetsPerTick + 1, settings.maxPacketSize),
                                  &wireBytes, &wireDatagrams));
    if (!srv.isUsable()) {
        state.SkipWithError("could not open the benchmark port");
        return;
    }
    // An echo server: everyone is let in at once.
    srv.connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
    srv.receiveCallback = [&](zun::server*, zun::serverClientHandle* c, zun::packet* p) {
        ++messagesDelivered;
        payloadDelivered += payloadBytes;
        zun::packet echo;
        for (unsigned i = 0; i < payloadBytes; ++i)
            echo.writeUInt(p->readUInt(8), 8);
        c->send(&echo, true);
    };

    IPaddress serverAddress{};
    SDLNet_ResolveHost(&serverAddress, "127.0.0.1", benchPort);
    std::vector<std::unique_ptr<testclient::testClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        // Each from a loopback address of its own, as players on separate hosts.
        auto bound = testclient::openBoundUdpSocket(testclient::loopbackSource(static_cast<unsigned>(i)));
        if (!bound) {
            state.SkipWithError("could not bind a loopback address");
            return;
        }
        auto socket = std::make_unique<countingSocket>(std::move(bound), &wireBytes, &wireDatagrams);
        clients.push_back(std::make_unique<testclient::testClient>(std::move(socket), serverAddress));
        clients.back()->requestConnection();
    }
    for (int t = 0; t < 50; ++t) {
        srv.run();
        for (auto& c : clients)
            c->pump();
        SDL_Delay(2);
    }
    for (auto& c : clients)
        if (c->state != testclient::connectionState::connected) {
            state.SkipWithError("a client did not connect");
            return;
        }

    zun::packet message;
    for (unsigned i = 0; i < payloadBytes; ++i)
        message.writeUInt(i, 8);

    wireBytes = wireDatagrams = payloadDelivered = messagesDelivered = 0;
    double serverCpu = 0;
    uint64_t ticks = 0;
    uint32_t started = zun::getTicks();
    for (auto _ : state) {
        uint32_t tickStart = zun::getTicks();
        for (auto& c : clients) {
            // Keep the window full: more waiting than the transport lets fly.
            while (c->link->criticalPackets.size() < 2 * zun::criticalPacketsPerRun)
                c->send(message, true);
            c->pump();
            while (!c->inbox.empty()) {
                payloadDelivered += payloadBytes;
                ++messagesDelivered;
                c->inbox.pop_front();
            }
        }
        double before = threadCpuSeconds();
        srv.run();
        serverCpu += threadCpuSeconds() - before;
        ++ticks;
        uint32_t spent = zun::msSince(zun::getTicks(), tickStart);
        if (spent < 20)
            SDL_Delay(20 - spent);
    }
    double seconds = zun::msSince(zun::getTicks(), started) / 1000.0;
    state.counters["datagrams_per_s"] = double(wireDatagrams) / seconds;
    state.counters["messages_per_s"] = double(messagesDelivered) / seconds;
    state.counters["server_cpu_us_per_tick"] = serverCpu / double(ticks) * 1e6;
    state.counters["wire_bytes_per_payload_byte"] =
        payloadDelivered ? double(wireBytes) / double(payloadDelivered) : 0.0;
}

constexpr unsigned unacknowledgedBacklog = 32000; // the figures printed in main
constexpr unsigned acknowledgementDatagrams = 100;

// A server on an in-memory network under a manual clock.
struct memoryServer {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    zun::networkingPreferences settings;
    const IPaddress serverAddress = testclient::loopbackAddress(settings.port);
    testclient::memoryNetwork net;
    zun::server srv{settings, net.open(serverAddress)};
    memoryServer()
    {
        clock.now = 1000;
        // Up a while: the peer was let in long ago.
        srv.connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
    }
};

// One server and peer for every iteration, as in a server that has been up a
// while. Only the run that takes the acknowledgements is timed; building the
// backlog and the datagrams is not.
void BM_acknowledgementRun(benchmark::State& state)
{
    memoryServer at;
    auto& [clock, useClock, settings, serverAddress, net, srv] = at;
    auto peer = net.open(testclient::loopbackAddress(30000));
    auto sendToServer = [&](const zun::packet& p) { peer->sendTo(serverAddress, {p.data.data(), p.getByteLength()}); };
    auto drainPeer = [&] {
        std::vector<zun::packet*> arrived;
        peer->receive(arrived, 1 << 20);
        for (zun::packet* p : arrived)
            delete p;
    };
    zun::packet request;
    request.writeUInt(zun::connectionRequestCode, 32);
    sendToServer(request);
    srv.run();
    drainPeer();
    zun::serverClientHandle* handle = srv.clientSlots[0];
    if (!handle) {
        state.SkipWithError("the peer did not connect");
        return;
    }
    zun::packet payload;
    payload.writeUInt(0xABCD, 16);
    const unsigned perDatagram = static_cast<unsigned>(srv.maxIdsPerPacket) - 1;
    std::vector<uint32_t> ids(unacknowledgedBacklog);
    for (auto _ : state) {
        for (uint32_t& id : ids) {
            handle->send(&payload, true);
            id = payload.packetId;
        }
        // Each names as many ids as one datagram carries; together they name
        // every unacknowledged id, and some twice, as a peer's repeats do.
        for (unsigned k = 0; k < acknowledgementDatagrams; ++k) {
            zun::packet ack;
            ack.writeUInt(0, static_cast<unsigned char>(srv.clientIdBits));
            zun::writeKind(&ack, zun::datagramKind::acknowledge);
            ack.writeUInt(perDatagram, zun::idCountBits);
            for (unsigned j = 0; j < perDatagram; ++j)
                ack.writeUInt(ids[(k * perDatagram + j) % unacknowledgedBacklog], settings.packetIdBits);
            sendToServer(ack);
        }
        clock.advance(20);
        auto start = std::chrono::steady_clock::now();
        srv.run();
        auto spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        if (srv.clientSlots[0] != handle || !handle->criticalPackets.empty()) {
            state.SkipWithError("not every acknowledged datagram was forgotten");
            return;
        }
        // The clears, and the rest of the clears the next runs send.
        for (int i = 0; i < 2; ++i) {
            drainPeer();
            srv.run();
        }
        drainPeer();
    }
}

// Each iteration drains one whole burst; the time is the server's mean CPU per run.
void BM_backlogDrain(benchmark::State& state)
{
    const unsigned burst = static_cast<unsigned>(state.range(0));
    double slowestRun = 0;
    for (auto _ : state) {
        memoryServer at;
        auto& [clock, useClock, settings, serverAddress, net, srv] = at;
        testclient::testClient client(net.open(testclient::loopbackAddress(30000)), serverAddress);
        client.requestConnection();
        srv.run();
        client.pump();
        zun::packet payload;
        payload.writeUInt(0xABCD, 16);
        for (unsigned i = 0; i < burst; ++i)
            srv.send(&payload, true, 0);
        unsigned arrived = 0;
        double serverSeconds = 0;
        uint64_t runs = 0;
        while (arrived < burst && client.state == testclient::connectionState::connected) {
            clock.advance(20);
            // CPU time: on a shared machine a preempted run would show the wait.
            double start = threadCpuSeconds();
            srv.run();
            double spent = threadCpuSeconds() - start;
            serverSeconds += spent;
            slowestRun = std::max(slowestRun, spent);
            ++runs;
            client.pump();
            arrived += static_cast<unsigned>(client.inbox.size());
            client.inbox.clear();
        }
        if (arrived < burst) {
            state.SkipWithError("the client was dropped before the burst arrived");
            return;
        }
        state.SetIterationTime(serverSeconds / double(runs));
    }
    state.counters["slowest_run_us"] = slowestRun * 1e6;
}

} // namespace

BENCHMARK(BM_transportLoopbackLoad)->Iterations(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_acknowledgementRun)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_backlogDrain)->Arg(1000)->Arg(40000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double run = reporter.get("BM_acknowledgementRun/iterations:50/manual_time");
    if (run >= 0)
        std::printf("one run taking 100 full acknowledgements against 32,000 unacknowledged: %.3f ms "
                    "(goal under 1 ms: %s)\n",
                    run / 1e6, run < 1e6 ? "ok" : "MISSED");
    reporter.printRatios({{"BM_backlogDrain/40000/iterations:3/manual_time",
                           "BM_backlogDrain/1000/iterations:3/manual_time", 1.5}});
    benchmark::Shutdown();
    return 0;
}
