// What keeping each client's messages about one object in order costs the
// tick. A server on an in-memory network under a manual clock sends 32
// clients, each behind 5 % loss each way (45 ms and up to 10 more each way,
// acknowledging every 250 ms), the messages a busy world sends everyone: ten
// bricks a second planted and removed a quarter second later, eight bricks
// painted five times a second each, four players pressing the jets twice a
// second (two emitters made, attached and removed a quarter second later),
// and fifteen players' typing news twice a second each: 138 a second to each
// client. Timed in thread CPU: the transport's part of each tick, the tick's
// sends and the run that sends them. The baseline is the same traffic with
// messages that name no object. Then one client's share of a million-brick
// load queued at once, its 12,200 add-bricks messages naming their 82 bricks
// each beside the same messages naming none, and what the backlog then holds
// of the heap beside what its bounds count.

#include "benchFigures.h"
#include "benchmarkStart.h"
#include "boundUdpSocket.h"
#include "clock.h"
#include "memoryCrowd.h"
#include "memoryNetwork.h"
#include "processMemory.h"
#include "messageTopics.h"
#include "protocol.h"
#include "ratioReporter.h"
#include "server.h"
#include "testClient.h"
#include "threadCpuTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int clientCount = 32;
constexpr unsigned payloadBytes = 24;
// Ticks before the timing starts: windows fill and round trips are measured.
constexpr int settlingTicks = 100;
const int timedTicks = bench::smokeOr(15000, 50);
// What the ordering may add to a tick: a twentieth of its 20 ms.
constexpr double addedGoalUs = 1000;

// The world's messages of one tick, in the order it sends them.
class objectTraffic {
public:
    std::vector<zun::messageTopic> tick(int t)
    {
        std::vector<zun::messageTopic> out;
        // Planted every fifth tick, removed twelve ticks later.
        if (t % 5 == 0) {
            out.push_back(creationOf(topicKind::brick, nextBrick));
            removals.push_back({t + 12, nextBrick++});
        }
        while (!removals.empty() && removals.front().first <= t) {
            out.push_back(removalOf(topicKind::brick, removals.front().second));
            removals.pop_front();
        }
        if (t % 10 < paintedBricks)
            out.push_back(restatementOf(topicKind::brick, firstPainted + t % 10, brickUpdate));
        for (int p = 0; p < jetPressers; ++p) {
            int phase = (t + 6 * p) % 25;
            // Made at the origin, then sent again attached to the player's body.
            if (phase == 0)
                for (int side = 0; side < 2; ++side) {
                    jets[p][side] = nextEmitter++;
                    out.push_back(restatementOf(topicKind::emitter, jets[p][side], emitterForm));
                    out.push_back(restatementOf(topicKind::emitter, jets[p][side], emitterForm));
                    out.back().reference = topicObject(topicKind::body, firstBody + p);
                }
            if (phase == 12)
                for (int side = 0; side < 2; ++side)
                    out.push_back(removalOf(topicKind::emitter, jets[p][side]));
        }
        for (int p = 0; p < typists; ++p)
            if ((t + 3 * p) % 25 == 0)
                out.push_back(restatementOf(topicKind::player, p, typingNews));
        return out;
    }

private:
    static constexpr int paintedBricks = 8;
    static constexpr int jetPressers = 4;
    static constexpr int typists = 15;
    static constexpr int32_t firstPainted = 1;
    static constexpr int32_t firstBody = 1;
    int32_t nextBrick = 1000;
    int32_t nextEmitter = 1;
    int32_t jets[jetPressers][2] = {};
    // When each planted brick goes, and its id.
    std::deque<std::pair<int, int32_t>> removals;
};

void runTraffic(benchmark::State& state, bool namesObjects)
{
    bench::memoryCrowd crowd(7);
    if (!crowd.connect(clientCount, {.loss = 0.05, .delayMs = 45, .jitterMs = 10})) {
        state.SkipWithError("a client did not connect");
        return;
    }
    objectTraffic traffic;
    zun::packet message;
    for (unsigned i = 0; i < payloadBytes; ++i)
        message.writeUInt(i, 8);
    int t = 0;
    auto tick = [&] {
        crowd.pumpClients();
        double before = threadCpuSeconds();
        for (zun::messageTopic& topic : traffic.tick(t++)) {
            message.topic = namesObjects ? std::move(topic) : zun::messageTopic{};
            crowd.srv.send(&message, true);
        }
        crowd.srv.run();
        double spent = threadCpuSeconds() - before;
        crowd.clock.advance(zun::runIntervalMs);
        return spent;
    };
    for (int i = 0; i < settlingTicks; ++i)
        tick();
    crowd.delivered = 0;
    std::vector<double> samples;
    std::size_t mostWaiting = 0;
    for (auto _ : state) {
        double spent = tick();
        samples.push_back(spent * 1e6);
        state.SetIterationTime(spent);
        mostWaiting = std::max(mostWaiting, crowd.mostWaiting());
    }
    if (!crowd.allConnected()) {
        state.SkipWithError("a client was dropped");
        return;
    }
    bench::figures f = bench::summarise(samples);
    state.counters["median_us"] = f.median;
    state.counters["p99_us"] = f.p99;
    state.counters["most_waiting"] = double(mostWaiting);
    state.counters["delivered_per_client_s"] =
        double(crowd.delivered) / clientCount / (double(samples.size()) * zun::runIntervalMs / 1000.0);
}

// One client's share of a load: add-bricks messages of 82 bricks each, as
// long as the world writes them, naming a run of consecutive ids.
constexpr int loadMessages = 12200;
constexpr int bricksPerMessage = 82;
constexpr unsigned addBricksBytes = 1400;
std::map<bool, std::pair<double, double>> loadMemory; // named: heap MB, counted MB

void queueLoad(benchmark::State& state, bool named)
{
    const int messages = bench::smokeOr(loadMessages, 200);
    zun::packet message;
    for (unsigned i = 0; i < addBricksBytes; ++i)
        message.writeUInt(i, 8);
    // Written with the messages, once for every client: not part of queueing.
    std::vector<zun::messageTopic> topics(static_cast<std::size_t>(messages));
    for (int m = 0; m < messages && named; ++m) {
        for (int b = 0; b < bricksPerMessage; ++b)
            topics[std::size_t(m)].objects.add(topicObject(topicKind::brick, m * bricksPerMessage + b));
        topics[std::size_t(m)].creates = true;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto crowd = std::make_unique<bench::memoryCrowd>(7);
        crowd->connect(1);
        zun::serverClientHandle* handle = crowd->srv.clientSlots[0];
        if (!handle) {
            state.SkipWithError("the client did not connect");
            return;
        }
        const std::size_t heapBefore = bench::heapInUse(), countedBefore = handle->heldBytes;
        state.ResumeTiming();
        for (int m = 0; m < messages; ++m) {
            message.topic = topics[std::size_t(m)];
            handle->send(&message, true);
        }
        state.PauseTiming();
        loadMemory[named] = {double(bench::heapInUse() - heapBefore) / 1e6,
                             double(handle->heldBytes - countedBefore) / 1e6};
        crowd.reset();
        state.ResumeTiming();
    }
}

void BM_queueLoadNamed(benchmark::State& state)
{
    queueLoad(state, true);
}

void BM_queueLoadNameless(benchmark::State& state)
{
    queueLoad(state, false);
}

void BM_orderedObjectTraffic(benchmark::State& state)
{
    runTraffic(state, true);
}

void BM_unorderedTraffic(benchmark::State& state)
{
    runTraffic(state, false);
}

std::string runName(const char* base)
{
    return std::string(base) + "/iterations:" + std::to_string(timedTicks) + "/manual_time";
}

} // namespace

BENCHMARK(BM_orderedObjectTraffic)->UseManualTime()->Iterations(timedTicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_unorderedTraffic)->UseManualTime()->Iterations(timedTicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_queueLoadNamed)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_queueLoadNameless)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string ordered = runName("BM_orderedObjectTraffic"), baseline = runName("BM_unorderedTraffic");
    reporter.printRatios({{ordered, baseline, 0},
                          {"BM_queueLoadNamed/iterations:5", "BM_queueLoadNameless/iterations:5", 2.0}});
    std::printf("\nthe transport's CPU per tick, %d clients behind 5 %% loss each way (us):\n", clientCount);
    std::printf("%-10s %14s %14s %8s %10s %18s\n", "", "ordered", "no object", "ratio", "added", "goal of the added");
    bool made = true;
    for (const char* figure : {"median_us", "p99_us"}) {
        double with = reporter.counter(ordered, figure), without = reporter.counter(baseline, figure);
        made = made && with >= 0 && without > 0;
        if (with < 0 || without <= 0)
            continue;
        double added = with - without;
        std::printf("%-10s %14.1f %14.1f %8.2f %10.1f %12s%.0f %s\n", figure, with, without, with / without, added,
                    "<= ", addedGoalUs, added <= addedGoalUs ? "ok" : "MISSED");
    }
    for (const auto& [named, memory] : loadMemory)
        std::printf("a load's share queued to one client, %s: %.1f MB of heap, %.1f MB counted (%.2fx; goal <= 1.5x: "
                    "%s)\n",
                    named ? "naming its bricks" : "naming nothing", memory.first, memory.second,
                    memory.second > 0 ? memory.first / memory.second : 0.0,
                    memory.first <= 1.5 * memory.second ? "ok" : "MISSED");
    made = made && loadMemory.size() == 2;
    benchmark::Shutdown();
    return reporter.anyFailed || !made ? 1 : 0;
}
