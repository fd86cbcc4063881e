// Tick cost under load: 32 guests joined to a 100k-brick world over
// loopback, then one of them plants bricks as fast as its reliable window
// lets them out. The server's thread CPU time per tick is measured, first
// with everyone idle, then while the planting goes on.

#include "benchFigures.h"
#include "gameClient.h"
#include "guestLoad.h"
#include "protocol.h"
#include "serverHarness.h"
#include "threadCpuTime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int worldBricks = 100000;
constexpr int clientCount = 32;
constexpr int idleTicks = 250;
constexpr int plantingTicks = 500;


void report(const char* phase, const std::vector<double>& samples)
{
    bench::figures f = bench::summarise(samples);
    std::printf("%-34s %4zu samples: median %.3f ms, p99 %.3f ms, max %.3f ms CPU per tick\n", phase, samples.size(),
                f.median, f.p99, f.max);
}

} // namespace

int main()
{
    bench::serverHarness server(20960);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    server.fillWithBricks(worldBricks);
    // The floor under every tick: one physics step of this world, nobody in it.
    std::vector<double> steps;
    for (int i = 0; i < 100; ++i) {
        double before = threadCpuSeconds();
        stepPhysics(server.world, 0.020);
        steps.push_back((threadCpuSeconds() - before) * 1e3);
    }
    bench::guestLoad run(server);
    auto joinStart = std::chrono::steady_clock::now();
    if (!run.joinAll(clientCount, worldBricks)) {
        std::printf("the %d guests did not all join in time\n", clientCount);
        return 1;
    }
    std::printf("%d guests joined a %d-brick world in %.1f s\n", clientCount, worldBricks,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - joinStart).count());

    std::vector<double> idle;
    for (int i = 0; i < idleTicks; ++i) {
        idle.push_back(run.tickAndPump());
        if (i % 50 == 0)
            run.forgetReceived();
    }

    // The planter keeps twice its in-flight window queued, so the transport,
    // not the client, sets the pace. Bricks go on a free layer above the floor.
    testclient::gameClient& planter = *run.clients.front();
    testclient::gameClient& watcher = *run.clients.back();
    const std::size_t window = 2 * static_cast<std::size_t>(zun::criticalPacketsPerRun);
    int planted = 0;
    auto plantNext = [&] {
        testclient::brickPlacement b;
        b.width = b.length = 2;
        b.height = 1;
        b.halfY = true;
        b.gridX = (planted % 200) * 2 - 200;
        b.gridZ = ((planted / 200) % 200) * 2 - 200;
        b.gridY = 20 + static_cast<unsigned>(planted / 40000);
        planter.send(testclient::plantBrick(b));
        ++planted;
    };
    std::size_t bricksBefore = watcher.bricks.size();
    std::vector<double> planting;
    for (int i = 0; i < plantingTicks; ++i) {
        while (planter.link().link->criticalPackets.size() < window)
            plantNext();
        planting.push_back(run.tickAndPump());
        if (i % 50 == 0)
            run.forgetReceived();
    }
    std::size_t seen = watcher.bricks.size() - bricksBefore;

    report("physics step alone (100k bricks)", steps);
    report("idle (32 guests, 100k bricks)", idle);
    report("one guest planting", planting);
    std::printf("during planting: %zu bricks reached another guest in %d ticks (%.0f per second)\n", seen,
                plantingTicks, static_cast<double>(seen) / (plantingTicks * 0.020));
    std::printf("goal: p99 under 5 ms while planting: %s\n", bench::summarise(planting).p99 < 5.0 ? "met" : "missed");
    return 0;
}
