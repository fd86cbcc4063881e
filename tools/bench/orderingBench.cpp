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
// messages that name no object.

#include "benchFigures.h"
#include "benchmarkStart.h"
#include "boundUdpSocket.h"
#include "clock.h"
#include "memoryNetwork.h"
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

// The server and its clients, every link lossy both ways.
struct lossyCrowd {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    zun::networkingPreferences settings;
    const IPaddress serverAddress = testclient::loopbackAddress(settings.port);
    testclient::memoryNetwork net{7};
    zun::server srv{settings, net.open(serverAddress)};
    std::vector<std::unique_ptr<testclient::testClient>> clients;
    uint64_t delivered = 0;

    bool connect()
    {
        clock.now = 1000;
        srv.connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
        const testclient::networkFaults lossy{.loss = 0.05, .delayMs = 45, .jitterMs = 10};
        for (int i = 0; i < clientCount; ++i) {
            IPaddress at = testclient::hostAddress(testclient::loopbackSource(unsigned(i)), 3000);
            clients.push_back(std::make_unique<testclient::testClient>(net.open(at), serverAddress));
            clients.back()->requestConnection();
        }
        for (int t = 0; t < 500 && !allConnected(); ++t)
            step();
        net.setFaults(serverAddress, lossy);
        for (int i = 0; i < clientCount; ++i)
            net.setFaults(testclient::hostAddress(testclient::loopbackSource(unsigned(i)), 3000), lossy);
        return allConnected();
    }

    bool allConnected() const
    {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->state == testclient::connectionState::connected; });
    }

    // The clients' side of a tick, untimed.
    void pumpClients()
    {
        for (auto& c : clients) {
            c->pump();
            delivered += c->inbox.size();
            c->inbox.clear();
        }
    }

    void step()
    {
        pumpClients();
        srv.run();
        clock.advance(zun::runIntervalMs);
    }

    std::size_t mostWaiting() const
    {
        std::size_t most = 0;
        for (const zun::serverClientHandle* h : srv.clientSlots)
            if (h)
                most = std::max(most, h->waitingCount());
        return most;
    }
};

void runTraffic(benchmark::State& state, bool namesObjects)
{
    lossyCrowd crowd;
    if (!crowd.connect()) {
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

int main(int argc, char** argv)
{
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string ordered = runName("BM_orderedObjectTraffic"), baseline = runName("BM_unorderedTraffic");
    reporter.printRatios({{ordered, baseline, 0}});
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
    benchmark::Shutdown();
    return reporter.anyFailed || !made ? 1 : 0;
}
