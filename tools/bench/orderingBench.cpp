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
//
// Then what a clear costs while much about bricks waits. In a world whose
// bricks its clients (100 ms away) all hold, a light put on each of 8,000
// bricks and, while the lights are on their way, every brick cleared: the
// clear's CPU against making the lights, with 1 and 4 clients, and the
// longest tick after it until every client has it all. At one client's
// endpoint: 100 removals of 255 bricks each (every other id, as when two
// players' bricks interleave) acknowledged one by one, and 8,000 lights
// removed, each with a clear waiting behind them and without. And 10,000
// batches of two bricks, each brick removed on its own in a later tick, for
// a client that acknowledges nothing: what then waits for it.

#include "benchFigures.h"
#include "benchmarkStart.h"
#include "boundUdpSocket.h"
#include "clock.h"
#include "memoryCrowd.h"
#include "memoryNetwork.h"
#include "processMemory.h"
#include "messageTopics.h"
#include "benchBricks.h"
#include "light.h"
#include "protocol.h"
#include "ratioReporter.h"
#include "server.h"
#include "testClient.h"
#include "threadCpuTime.h"
#include "unifiedWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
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

// Lights on 8,000 bricks, then every brick cleared while they are on their
// way to clients 100 ms away.
const int litBricks = bench::smokeOr(8000, 400);
struct clearFigures {
    double makeMs = 0;
    double clearMs = 0;
    double longestTickMs = 0;
    bool allConnected = false;
};
std::map<int, clearFigures> clearsByClients;

void BM_clearWithLightsOnTheirWay(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bench::memoryCrowd crowd(11);
        if (!crowd.connect(clients, {.delayMs = 50})) {
            state.SkipWithError("a client did not connect");
            return;
        }
        auto world = std::make_unique<unifiedWorld>();
        world->prepareBrickTreeAndPalette();
        world->udpServer = &crowd.srv;
        for (zun::serverClientHandle* handle : crowd.srv.clientSlots)
            if (handle)
                world->addClient(handle);
        for (int i = 0; i < litBricks; ++i)
            if (brick* b = gridBrick(i); !world->addBrick(b, false, true, true))
                delete b;
        world->announceNewBricks();
        for (int t = 0; t < 5000 && crowd.mostWaiting() > 0; ++t)
            crowd.step();
        clearFigures f;
        double before = threadCpuSeconds();
        for (brick* b : world->allBricks)
            world->addLight(btVector3(1, 1, 0), b, false);
        f.makeMs = (threadCpuSeconds() - before) * 1e3;
        crowd.step();
        before = threadCpuSeconds();
        world->clearAllBricks();
        f.clearMs = (threadCpuSeconds() - before) * 1e3;
        for (int t = 0; t < 5000 && crowd.mostWaiting() > 0; ++t)
            f.longestTickMs = std::max(f.longestTickMs, crowd.step() * 1e3);
        f.allConnected = crowd.allConnected() && crowd.mostWaiting() == 0;
        state.SetIterationTime(f.clearMs / 1e3);
        clearsByClients[clients] = f;
        world.reset();
    }
}

// One client's endpoint, fed and acknowledged by hand: nothing it sends is
// acknowledged but what `acknowledge` names.
struct oneEndpoint {
    bench::memoryCrowd crowd{13};
    zun::serverClientHandle* handle = nullptr;
    zun::packet message;

    oneEndpoint()
    {
        crowd.connect(1);
        handle = crowd.srv.clientSlots[0];
        for (unsigned i = 0; i < payloadBytes; ++i)
            message.writeUInt(i, 8);
    }
    void send(zun::messageTopic topic)
    {
        message.topic = std::move(topic);
        handle->send(&message, true);
    }
    void clear()
    {
        zun::messageTopic sweep = everyObjectOf(topicKind::brick);
        sweep.removes = sweep.sweeps = true;
        send(std::move(sweep));
    }
    // The ids of the reliable datagrams waiting, oldest first.
    std::vector<uint32_t> waitingIds() const
    {
        std::vector<uint32_t> ids;
        for (const zun::packet* p : handle->criticalPackets)
            if (p)
                ids.push_back(p->packetId);
        return ids;
    }
    void acknowledge(uint32_t id)
    {
        zun::packet ack;
        ack.writeUInt(1, zun::idCountBits);
        ack.writeUInt(id, handle->link.packetIdBits);
        ack.seek(0);
        handle->acceptAcknowledge(&ack);
    }
};

struct endpointFigures {
    double totalMs = 0;
    double slowestMs = 0;
};

// Thread CPU in all, and the slowest by the wall clock, which is far
// cheaper to read than the thread's CPU time.
template <typename item, typename step>
endpointFigures timeEach(const std::vector<item>& items, step each)
{
    endpointFigures f;
    double before = threadCpuSeconds();
    for (const item& i : items) {
        auto start = std::chrono::steady_clock::now();
        each(i);
        f.slowestMs = std::max(f.slowestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    f.totalMs = (threadCpuSeconds() - before) * 1e3;
    return f;
}
// By row, then with a clear waiting or not.
std::map<std::string, std::map<bool, endpointFigures>> endpointRows;
const int interleavedRemovals = bench::smokeOr(100, 20);
const std::string interleavedRow =
    std::to_string(interleavedRemovals) + " removals of 255 interleaved bricks acknowledged one by one";
const std::string lightRemovalsRow = std::to_string(litBricks) + " light removals";

void BM_acknowledgedBehindAClear(benchmark::State& state)
{
    const bool clearWaits = state.range(0) != 0;
    for (auto _ : state) {
        oneEndpoint e;
        for (int r = 0; r < interleavedRemovals; ++r) {
            zun::messageTopic removal;
            for (int b = 0; b < 255; ++b)
                removal.objects.add(topicObject(topicKind::brick, 2 * (r * 255 + b)));
            removal.removes = true;
            e.send(std::move(removal));
        }
        if (clearWaits)
            e.clear();
        e.crowd.srv.run();
        endpointFigures f = timeEach(e.waitingIds(), [&](uint32_t id) {
            e.acknowledge(id);
            e.crowd.srv.run();
        });
        state.SetIterationTime(f.totalMs / 1e3);
        endpointRows[interleavedRow][clearWaits] = f;
    }
}

void BM_lightsRemovedBehindAClear(benchmark::State& state)
{
    const bool clearWaits = state.range(0) != 0;
    for (auto _ : state) {
        oneEndpoint e;
        for (int i = 0; i < litBricks; ++i) {
            zun::messageTopic form = creationOf(topicKind::light, i);
            form.aspect = lightForm;
            form.reference = topicObject(topicKind::brick, i);
            e.send(std::move(form));
        }
        e.crowd.srv.run();
        if (clearWaits)
            e.clear();
        std::vector<int> lights(static_cast<std::size_t>(litBricks));
        std::iota(lights.begin(), lights.end(), 0);
        endpointFigures f = timeEach(lights, [&](int i) { e.send(removalOf(topicKind::light, i)); });
        state.SetIterationTime(f.totalMs / 1e3);
        endpointRows[lightRemovalsRow][clearWaits] = f;
    }
}

// Batches of two bricks made a tick apart, each brick removed on its own
// one and two ticks after its batch, for a client that acknowledges
// nothing; its window busy from the start (with messages about nothing) or
// free, so that the first batches leave and their removals must follow.
const int pairBatches = bench::smokeOr(10000, 500);
std::map<bool, std::pair<std::size_t, std::size_t>> pairsWaiting; // busy: most, at the end

void BM_batchesRemovedOneByOne(benchmark::State& state)
{
    const bool busy = state.range(0) != 0;
    for (auto _ : state) {
        oneEndpoint e;
        for (int i = 0; busy && i < zun::criticalPacketsPerRun; ++i)
            e.send({});
        e.crowd.srv.run();
        std::size_t most = 0;
        auto brickOf = [](int batch, int which) { return 2 * (batch % 100000) + which; };
        double before = threadCpuSeconds();
        for (int k = 0; k < pairBatches + 2; ++k) {
            if (k < pairBatches) {
                zun::messageTopic batch;
                batch.objects.addRun(topicObject(topicKind::brick, brickOf(k, 0)), 2);
                batch.creates = true;
                e.send(std::move(batch));
            }
            if (k >= 1 && k - 1 < pairBatches)
                e.send(removalOf(topicKind::brick, brickOf(k - 1, 0)));
            if (k >= 2)
                e.send(removalOf(topicKind::brick, brickOf(k - 2, 1)));
            e.crowd.srv.run();
            most = std::max(most, e.handle->waitingCount());
        }
        state.SetIterationTime(threadCpuSeconds() - before);
        pairsWaiting[busy] = {most, e.handle->waitingCount()};
    }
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
BENCHMARK(BM_clearWithLightsOnTheirWay)->Arg(1)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_acknowledgedBehindAClear)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lightsRemovedBehindAClear)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batchesRemovedOneByOne)->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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

    std::printf("\na clear with a light on each of %d bricks on its way to clients 100 ms away (CPU ms):\n", litBricks);
    for (const auto& [clients, f] : clearsByClients) {
        double ratio = f.makeMs > 0 ? f.clearMs / f.makeMs : 0;
        std::printf("%d client%s: making the lights %.1f, the clear %.1f (%.2fx; goal <= 3x: %s), the longest tick "
                    "after it %.2f (goal <= 20: %s)%s\n",
                    clients, clients == 1 ? "" : "s", f.makeMs, f.clearMs, ratio, ratio <= 3 ? "ok" : "MISSED",
                    f.longestTickMs, f.longestTickMs <= 20 ? "ok" : "MISSED",
                    f.allConnected ? "" : "; a client was dropped or still waits");
        made = made && f.allConnected;
    }
    made = made && clearsByClients.size() == 2;
    std::printf("\nat one client's endpoint (CPU ms in all, the slowest one; goal with a clear waiting <= 100 in all):\n");
    for (const auto& [row, byClear] : endpointRows) {
        auto without = byClear.find(false), with = byClear.find(true);
        if (without == byClear.end() || with == byClear.end())
            continue;
        std::printf("%-64s %8.2f %7.3f, with a clear waiting %8.2f %7.3f: %s\n", row.c_str(), without->second.totalMs,
                    without->second.slowestMs, with->second.totalMs, with->second.slowestMs,
                    with->second.totalMs <= 100 ? "ok" : "MISSED");
    }
    made = made && endpointRows.size() == 2;
    std::printf("\n%d batches of two bricks removed one by one for a client that acknowledges nothing (messages "
                "waiting, the most and at the end):\n",
                pairBatches);
    for (const auto& [busy, waiting] : pairsWaiting)
        std::printf("%-64s %6zu %6zu%s\n",
                    busy ? "its window busy from the start (goal <= 100)"
                         : "its window free: the first batches left, their removals follow",
                    waiting.first, waiting.second,
                    busy ? (waiting.first <= 100 ? ": ok" : ": MISSED") : "");
    made = made && pairsWaiting.size() == 2;
    benchmark::Shutdown();
    return reporter.anyFailed || !made ? 1 : 0;
}
