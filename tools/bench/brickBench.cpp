// Planting bricks (bounds, overlap test, R-tree and physics body), physics
// steps among many static bricks, the memory a brick costs, and encoding
// add-bricks messages.

#include "benchBricks.h"
#include "brick.h"
#include "brickLoader.h"
#include "logger.h"
#include "pageFaults.h"
#include "physicsWorld.h"
#include "ratioReporter.h"
#include "unifiedWorld.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Page faults a planting run takes, by brick count, with physics.
std::map<int, long> plantingFaults;

void plant(benchmark::State& state, bool physics)
{
    const int count = static_cast<int>(state.range(0));
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<benchWorld>(physics);
        std::vector<brick*> bricks;
        for (int i = 0; i < count; ++i)
            bricks.push_back(gridBrick(i));
        state.ResumeTiming();
        long before = bench::minorFaults();
        for (brick* b : bricks)
            if (!bench->world.addBrick(b, true, true, false))
                delete b;
        faults += bench::minorFaults() - before;
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    if (physics && state.iterations() > 0)
        plantingFaults[count] = faults / static_cast<long>(state.iterations());
    state.counters["us_per_brick"] = benchmark::Counter(
        double(count) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}

void BM_plantTreeOnly(benchmark::State& state) { plant(state, false); }
void BM_plantWithPhysics(benchmark::State& state) { plant(state, true); }

// The first step after bricks were planted one by one with no step between
// them: it settles them into the static tree, as a load's finish does.
void BM_firstStepAfterPlanting(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<benchWorld>(true);
        for (int i = 0; i < state.range(0); ++i) {
            brick* b = gridBrick(i);
            if (!bench->world.addBrick(b, false, true, false))
                delete b;
        }
        state.ResumeTiming();
        stepPhysics(bench->world, 1.0 / 60.0);
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}

// Heap bytes a brick costs (record, R-tree entry, body, motion state,
// broadphase proxy), from the last world of BM_stepWithPlayers.
double bytesPerBrick = 0;
int bytesPerBrickCount = 0;

// One physics step with 32 players walking in small circles among N static
// bricks: on the ground in wells left in the build (arg 1: 0), so that they
// meet what they meet with no bricks, or on top of the build (arg 1: 1).
void BM_stepWithPlayers(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool onTop = state.range(1) != 0;
    auto heapInUse = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    std::size_t heapBefore = heapInUse();
    auto bench = std::make_unique<benchWorld>(true);
    bench->load(count, !onTop);
    if (count > 0) {
        bytesPerBrick = double(heapInUse() - heapBefore) / count;
        bytesPerBrickCount = count;
    }

    benchPlayers players(bench->world.physicsWorld, onTop ? gridTop(count) + 1 : 0.1);
    auto walk = [&](int tick) {
        for (std::size_t p = 0; p < players.bodies.size(); ++p) {
            double heading = tick * 0.05 + double(p);
            dynamic& player = *players.bodies[p];
            btVector3 v = player.getLinearVelocity();
            player.setLinearVelocity(btVector3(8 * std::sin(heading), v.y(), 8 * std::cos(heading)));
        }
    };
    // Landed and walking before the figures start.
    int tick = 0;
    for (; tick < 120; ++tick) {
        walk(tick);
        stepPhysics(bench->world, 1.0 / 60.0);
    }
    for (auto _ : state) {
        walk(tick++);
        stepPhysics(bench->world, 1.0 / 60.0);
    }
}

// Planting 10k bricks one at a time into a world of N bricks (arg 0), so
// many between two ticks (arg 1), as players plant them: each on top of the
// 1M build, at the same spots whatever the world below.
constexpr int plantedCount = 10000;
constexpr int plantedFrom = 1000000;

void BM_plantIntoWorld(benchmark::State& state)
{
    benchWorld bench(true);
    bench.load(static_cast<int>(state.range(0)), false);
    for (auto _ : state)
        plantInRounds(state, bench, plantedFrom, plantedCount, static_cast<int>(state.range(1)), [&](int from, int n) {
            for (int i = from; i < from + n; ++i) {
                brick* b = gridBrick(i);
                if (!bench.world.addBrick(b, true, true, false))
                    delete b;
            }
        });
}

void BM_encodeAddBricks(benchmark::State& state)
{
    std::vector<std::unique_ptr<brick>> owned;
    std::vector<brick*> bricks;
    for (int i = 0; i < state.range(0); ++i) {
        owned.emplace_back(gridBrick(i));
        owned.back()->netId = i;
        bricks.push_back(owned.back().get());
    }
    for (auto _ : state) {
        std::vector<zun::packet*> messages;
        addBrickPacketsFromVector(bricks, messages);
        for (zun::packet* m : messages)
            delete m;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_plantTreeOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_plantWithPhysics)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_firstStepAfterPlanting)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
// Fixed iterations: the world is built once per figure, not once per trial.
BENCHMARK(BM_stepWithPlayers)
    ->Args({0, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);
BENCHMARK(BM_plantIntoWorld)
    ->Args({0, 100})
    ->Args({1000000, 100})
    ->Args({0, 2})
    ->Args({1000000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_encodeAddBricks)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The catalogue's start-up lines are not wanted among the figures.
    zun::logger::setCallback(nullptr);
    benchmark::Initialize(&argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string none = "BM_stepWithPlayers/0/0/iterations:1000";
    reporter.printRatios({
        {"BM_stepWithPlayers/100000/0/iterations:1000", none, 2.5},
        {"BM_stepWithPlayers/1000000/0/iterations:1000", none, 5.0},
        {"BM_stepWithPlayers/100000/1/iterations:1000", none, 0},
        {"BM_stepWithPlayers/1000000/1/iterations:1000", none, 0},
        {"BM_plantIntoWorld/1000000/100/iterations:10", "BM_plantIntoWorld/0/100/iterations:10", 1.5},
        {"BM_plantIntoWorld/1000000/2/iterations:10", "BM_plantIntoWorld/0/2/iterations:10", 1.5},
    });
    const double touchUs = bench::firstTouchMicroseconds();
    for (int n : {10000, 100000}) {
        double tree = reporter.get("BM_plantTreeOnly/" + std::to_string(n) + "/iterations:3");
        double full = reporter.get("BM_plantWithPhysics/" + std::to_string(n) + "/iterations:3");
        if (tree < 0 || full < 0)
            continue;
        std::printf("planting %d bricks: %.1f ms (%.2f us a brick: bounds and R-tree %.2f us, physics body %.2f us)%s\n",
                    n, full / 1e6, full / n / 1e3, tree / n / 1e3, (full - tree) / n / 1e3,
                    n == 100000 ? (full < 1e9 ? "; goal under 1 s: ok" : "; goal under 1 s: MISSED") : "");
        double withoutMs;
        if (touchUs > 0 && plantingFaults.count(n))
            std::printf("  %s\n", bench::firstTouchShare(full / 1e6, plantingFaults[n], touchUs, withoutMs).c_str());
    }
    double step = reporter.get("BM_firstStepAfterPlanting/100000/iterations:3");
    if (step >= 0)
        std::printf("first physics step after planting 100k bricks with no step between: %.1f ms\n", step / 1e6);
    for (const char* where : {"0", "1"})
        for (int n : {0, 100000, 1000000}) {
            double players = reporter.get("BM_stepWithPlayers/" + std::to_string(n) + "/" + where + "/iterations:1000");
            if (players >= 0)
                std::printf("physics step with 32 players %s, %d static bricks: %.3f ms\n",
                            where[0] == '0' ? "walking on the ground among" : "walking on top of", n, players / 1e6);
        }
    for (int perStep : {100, 2}) {
        std::string pace = "/" + std::to_string(perStep) + "/iterations:10";
        double empty = reporter.get("BM_plantIntoWorld/0" + pace);
        double full = reporter.get("BM_plantIntoWorld/1000000" + pace);
        if (empty > 0 && full > 0)
            std::printf("planting 10k bricks, %d between two steps: %.0f a second into a 1M-brick world, %.0f into an "
                        "empty one\n",
                        perStep, plantedCount / (full / 1e9), plantedCount / (empty / 1e9));
    }
    if (bytesPerBrickCount > 0)
        std::printf("heap per brick in a %d-brick world: %.0f bytes (goal: no more than 2.6 KB: %s)\n",
                    bytesPerBrickCount, bytesPerBrick, bytesPerBrick <= 2600 ? "ok" : "MISSED");
    double encode = reporter.get("BM_encodeAddBricks/100000");
    if (encode >= 0)
        std::printf("encoding add-bricks messages: %.0f bricks per second\n", 100000 / (encode / 1e9));
    benchmark::Shutdown();
    return 0;
}
