// Planting bricks (bounds, overlap test, R-tree and physics body), physics
// steps among many static bricks, the memory a brick costs, and encoding
// add-bricks messages. Planting into a 1M world is measured into one loaded
// and into the world players build (playersBuild.h), planted a few bricks a
// step as they plant it. That world is also planted from empty for its
// slowest plant and tick, and a player's undo is timed beside a build of
// 100k bricks and one of 100. Removing the oldest brick of a 1M world is
// timed beside a 10k one, and clearing a player's 100k bricks among a 1M
// world beside a world of only those.

#include "benchBricks.h"
#include "benchmarkStart.h"
#include "brick.h"
#include "brickLoader.h"
#include "buildingMessages.h"
#include "clock.h"
#include "gameMessages.h"
#include "idIndex.h"
#include "logger.h"
#include "pageFaults.h"
#include "playersBuild.h"
#include "processMemory.h"
#include "physicsWorld.h"
#include "ratioReporter.h"
#include "threadCpuTime.h"
#include "unifiedWorld.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// World sizes and fixed iteration counts; the smoke form's are small.
const int smallWorld = bench::smokeOr(100000, 2000);
const int largeWorld = bench::smokeOr(1000000, 10000);
const int stepIterations = bench::smokeOr(1000, 10);
const int plantIntoRuns = bench::smokeOr(10, 1);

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
    using bench::heapInUse;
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
const int plantedCount = bench::smokeOr(10000, 500);
constexpr int plantedFrom = 1000000;

void plantOnTop(benchmark::State& state, benchWorld& bench)
{
    for (auto _ : state)
        plantInRounds(state, bench, plantedFrom, plantedCount, static_cast<int>(state.range(1)), [&](int from, int n) {
            for (int i = from; i < from + n; ++i) {
                brick* b = gridBrick(i);
                if (!bench.world.addBrick(b, true, true, false))
                    delete b;
            }
        });
}

void BM_plantIntoWorld(benchmark::State& state)
{
    benchWorld bench(true);
    bench.load(static_cast<int>(state.range(0)), false);
    plantOnTop(state, bench);
}

// The players' build stands lower than the spots planted on top of the 1M
// build, so that the same spots are planted into either world.
void BM_plantIntoPlantedWorld(benchmark::State& state)
{
    constexpr int perStep = 8;
    benchWorld bench(true);
    bench::playersBuild build(static_cast<int>(state.range(0)));
    while (!build.done()) {
        for (int i = 0; i < perStep && !build.done(); ++i) {
            brick* b = build.next();
            if (!bench.world.addBrick(b, true, true, false))
                delete b;
        }
        stepPhysics(bench.world, physicsSubstep);
    }
    plantOnTop(state, bench);
}

using benchClock = std::chrono::steady_clock;

long threadMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double msSince(benchClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(benchClock::now() - start).count();
}

// The slowest of something, by the clock and by its thread's CPU time (on
// a busy machine the clock also counts the time others had the core), and
// how many bricks the world held after each. In a virtual machine the CPU
// time also counts the time the host kept the machine's core from running,
// so the most first touches of new memory (page faults, the thread's own)
// one of them took are counted too: what grows all at once shows there
// whatever the host does.
struct slowest {
    double ms = 0;
    std::size_t at = 0;
    double cpuMs = 0;
    std::size_t cpuAt = 0;
    long faults = 0;
    std::size_t faultsAt = 0;

    // Times what `work` does; `bricks` counts them after it.
    template <class function, class counter>
    void time(function work, counter bricks)
    {
        auto start = benchClock::now();
        double cpuStart = threadCpuSeconds();
        long faultsBefore = threadMinorFaults();
        work();
        long touched = threadMinorFaults() - faultsBefore;
        double cpu = (threadCpuSeconds() - cpuStart) * 1e3;
        double taken = msSince(start);
        if (touched > faults) {
            faults = touched;
            faultsAt = bricks();
        }
        if (taken > ms) {
            ms = taken;
            at = bricks();
        }
        if (cpu > cpuMs) {
            cpuMs = cpu;
            cpuAt = bricks();
        }
    }
};

// The world players build, planted from empty past a million bricks as the
// server plants it: each brick into the world's tables and the
// announcement's lists and onto its builder's own lists, and each tick
// (arg 1: so many plants) announcing them and stepping. What grows with the
// world must grow without stalling: the figures are the slowest plant and
// the slowest tick. The bricks' ids alone go into a table of their own too.
const int grownWorld = bench::smokeOr(1040000, 20000);
constexpr double plantGoalMs = 10;
constexpr double tickGoalMs = 20;
slowest idAdd;
std::map<int, slowest> slowestPlant, slowestTick; // by bricks a tick

void BM_idTableAdds(benchmark::State& state)
{
    brick one;
    for (auto _ : state) {
        idIndex<brick> ids(brickIdBits);
        uint32_t counter = 0;
        for (int i = 0; i < state.range(0); ++i)
            idAdd.time([&] { ids.add(ids.take(counter), &one); }, [&] { return ids.size(); });
    }
}

void BM_plantFromEmpty(benchmark::State& state)
{
    const int perTick = static_cast<int>(state.range(1));
    slowest plant, tick;
    for (auto _ : state) {
        auto bench = std::make_unique<benchWorld>(true);
        unifiedWorld& world = bench->world;
        std::vector<clientData*> builders;
        for (int cell = 0; cell < bench::buildCells; ++cell) {
            builders.push_back(world.addClient(nullptr));
            world.admitClient(builders.back());
            builders.back()->accountId = cell + 1;
        }
        bench::playersBuild build(static_cast<int>(state.range(0)));
        auto bricks = [&] { return world.allBricks.size(); };
        auto plantOne = [&] {
            brick* b = build.next();
            clientData* builder = builders[static_cast<std::size_t>(build.lastCell())];
            b->ownerId = builder->accountId;
            plant.time(
                [&] {
                    if (!world.addBrick(b, true, true, false)) {
                        delete b;
                        return;
                    }
                    world.announceLater(b, builder);
                    builder->ownBricks.push_back(b);
                    builder->undoList.push_back(b->netId);
                },
                bricks);
        };
        while (!build.done()) {
            tick.time(
                [&] {
                    for (int i = 0; i < perTick && !build.done(); ++i)
                        plantOne();
                    world.announceNewBricks();
                    stepPhysics(world, physicsSubstep);
                },
                bricks);
        }
        state.PauseTiming();
        for (clientData* builder : builders)
            world.removeClient(builder);
        bench.reset();
        state.ResumeTiming();
    }
    slowestPlant[perTick] = plant;
    slowestTick[perTick] = tick;
}

// An undo by a player owning 100k bricks (arg 0) or one owning 100, both
// in the one world, each undoing the brick it has just planted again: the
// plant is untimed, the undo through the handler timed on its own.
const int bigBuild = bench::smokeOr(100000, 2000);
constexpr int smallBuild = 100;

void BM_undo(benchmark::State& state)
{
    zun::manualClock clock;
    zun::scopedClock installed(clock);
    benchWorld bench(true);
    unifiedWorld& world = bench.world;
    common_lua = &world;
    // The sounds a plant and an undo play.
    world.addSoundType("ClickPlant", "clickPlant.wav");
    world.addSoundType("BrickBreak", "brickBreak.wav");
    auto builder = [&](int accountId, int bricks, int& next) {
        clientData* c = world.addClient(nullptr);
        world.admitClient(c);
        c->accountId = accountId;
        for (int placed = 0; placed < bricks; ++next) {
            brick* b = gridBrick(next);
            b->ownerId = accountId;
            if (!world.addBrick(b, false, true, false)) {
                delete b;
                continue;
            }
            c->ownBricks.push_back(b);
            c->undoList.push_back(b->netId);
            ++placed;
        }
        return c;
    };
    int next = 0;
    clientData* big = builder(1, bigBuild, next);
    clientData* small = builder(2, smallBuild, next);
    world.finishBulkAdd();
    clientData* undoer = state.range(0) == smallBuild ? small : big;
    for (auto _ : state) {
        const brick* newest = undoer->ownBricks.back();
        testclient::brickPlacement again;
        again.gridX = newest->gridX;
        again.gridY = newest->gridY;
        again.gridZ = newest->gridZ;
        again.halfY = newest->halfY;
        again.width = static_cast<unsigned>(newest->widthStuds);
        again.height = static_cast<unsigned>(newest->heightPlates);
        again.length = static_cast<unsigned>(newest->lengthStuds);
        zun::packet plant = testclient::asReceived(testclient::plantBrick(again));
        // Each a second apart: the build pace never holds one back.
        clock.advance(1000);
        auto start = benchClock::now();
        handleUndoBrick(world, undoer);
        double ms = msSince(start);
        world.announceNewBricks();
        clock.advance(1000);
        plant.seek(4);
        handlePlantBrick(world, undoer, &plant);
        world.announceNewBricks();
        stepPhysics(world, physicsSubstep);
        state.SetIterationTime(ms / 1e3);
        if (undoer->ownBricks.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the undo or the plant again did not take");
            break;
        }
    }
    world.removeClient(big);
    world.removeClient(small);
    common_lua = nullptr;
}

// Removing the world's oldest brick (the one a shifting list would move
// every other brick for) in a loaded world of N bricks; each is planted
// again untimed, so the world keeps its size. Its median and 99th
// percentile are counters.
const int removals = bench::smokeOr(3000, 50);

void percentileCounters(benchmark::State& state, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_removeOldest(benchmark::State& state)
{
    benchWorld bench(true);
    unifiedWorld& world = bench.world;
    bench.load(static_cast<int>(state.range(0)), false);
    world.addSoundType("BrickBreak", "brickBreak.wav");
    std::vector<double> ms;
    for (auto _ : state) {
        brick* oldest = world.allBricks.front();
        brick* again = gridBrick(0);
        again->gridX = oldest->gridX;
        again->gridY = oldest->gridY;
        again->gridZ = oldest->gridZ;
        auto start = benchClock::now();
        world.removeBrick(oldest, false);
        ms.push_back(msSince(start));
        state.SetIterationTime(ms.back() / 1e3);
        world.announceNewBricks();
        if (!world.addBrick(again, true, true, false)) {
            delete again;
            state.SkipWithError("the brick removed could not be planted again");
            break;
        }
        stepPhysics(world, physicsSubstep);
    }
    percentileCounters(state, ms);
}

// A player's 100k bricks cleared at once (`clearBricks`, as the script
// function does) in a world of a million where every tenth brick is the
// player's (arg 0: 1), beside a world of only those bricks (arg 0: 0). Each
// run plants them again untimed.
const int clearedBuild = bench::smokeOr(100000, 1000);
const int clearRuns = bench::smokeOr(3, 1);

void BM_clearPlayersBricks(benchmark::State& state)
{
    const bool among = state.range(0) != 0;
    const int spacing = among ? 10 : 1;
    benchWorld bench(true);
    unifiedWorld& world = bench.world;
    world.addSoundType("BrickBreak", "brickBreak.wav");
    clientData* player = world.addClient(nullptr);
    world.admitClient(player);
    player->accountId = 1;
    auto plantTheirs = [&](bool others) {
        for (int i = 0; i < clearedBuild * spacing; ++i) {
            const bool theirs = i % spacing == 0;
            if (!theirs && !others)
                continue;
            brick* b = gridBrick(i);
            b->ownerId = theirs ? player->accountId : -1;
            if (!world.addBrick(b, false, true, false)) {
                delete b;
                continue;
            }
            if (theirs)
                player->ownBricks.push_back(b);
        }
        world.finishBulkAdd();
    };
    plantTheirs(true);
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = benchClock::now();
        world.clearBricks(player);
        ms.push_back(msSince(start));
        state.SetIterationTime(ms.back() / 1e3);
        world.announceNewBricks();
        if (world.allBricks.size() != static_cast<std::size_t>(clearedBuild * (spacing - 1))) {
            state.SkipWithError("the clear left the wrong bricks");
            break;
        }
        plantTheirs(false);
    }
    world.removeClient(player);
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

BENCHMARK(BM_plantTreeOnly)->Arg(10000)->Arg(smallWorld)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_plantWithPhysics)->Arg(10000)->Arg(smallWorld)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_firstStepAfterPlanting)->Arg(smallWorld)->Unit(benchmark::kMillisecond)->Iterations(3);
// Fixed iterations: the world is built once per figure, not once per trial.
BENCHMARK(BM_stepWithPlayers)
    ->Args({0, 0})
    ->Args({smallWorld, 0})
    ->Args({largeWorld, 0})
    ->Args({smallWorld, 1})
    ->Args({largeWorld, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(stepIterations);
BENCHMARK(BM_plantIntoWorld)
    ->Args({0, 100})
    ->Args({largeWorld, 100})
    ->Args({0, 2})
    ->Args({largeWorld, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(plantIntoRuns);
BENCHMARK(BM_plantIntoPlantedWorld)
    ->Args({largeWorld, 100})
    ->Args({largeWorld, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(plantIntoRuns);
BENCHMARK(BM_encodeAddBricks)->Arg(smallWorld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_idTableAdds)->Arg(grownWorld)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_plantFromEmpty)
    ->Args({grownWorld, 8})
    ->Args({grownWorld, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_undo)->Arg(bigBuild)->Arg(smallBuild)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_removeOldest)
    ->Arg(10000)
    ->Arg(largeWorld)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(removals);
BENCHMARK(BM_clearPlayersBricks)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(clearRuns);

namespace {

// A run's name as Google Benchmark reports it: its arguments, then a fixed
// iteration count when it has one.
std::string runName(const char* base, std::initializer_list<int> arguments, int iterations = 0)
{
    std::string name = base;
    for (int a : arguments)
        name += "/" + std::to_string(a);
    return iterations > 0 ? name + "/iterations:" + std::to_string(iterations) : name;
}

} // namespace

int main(int argc, char** argv)
{
    // The catalogue's start-up lines are not wanted among the figures.
    zun::logger::setCallback(nullptr);
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto step = [](int bricks, int onTop) { return runName("BM_stepWithPlayers", {bricks, onTop}, stepIterations); };
    auto plantInto = [](int bricks, int perStep) {
        return runName("BM_plantIntoWorld", {bricks, perStep}, plantIntoRuns);
    };
    auto plantIntoPlanted = [](int bricks, int perStep) {
        return runName("BM_plantIntoPlantedWorld", {bricks, perStep}, plantIntoRuns);
    };
    auto removeOldest = [](int bricks) {
        return runName("BM_removeOldest", {bricks}, removals) + "/manual_time";
    };
    auto clearPlayers = [](int among) {
        return runName("BM_clearPlayersBricks", {among}, clearRuns) + "/manual_time";
    };
    const std::string none = step(0, 0);
    reporter.printRatios({
        {step(smallWorld, 0), none, 2.5},
        {step(largeWorld, 0), none, 5.0},
        {step(smallWorld, 1), none, 0},
        {step(largeWorld, 1), none, 0},
        {plantInto(largeWorld, 100), plantInto(0, 100), 1.5},
        {plantInto(largeWorld, 2), plantInto(0, 2), 1.5},
        {plantIntoPlanted(largeWorld, 100), plantInto(0, 100), 1.5},
        {plantIntoPlanted(largeWorld, 2), plantInto(0, 2), 1.5},
        {runName("BM_undo", {bigBuild}) + "/manual_time", runName("BM_undo", {smallBuild}) + "/manual_time", 1.5},
        {removeOldest(largeWorld), removeOldest(10000), 2.0},
        {clearPlayers(1), clearPlayers(0), 2.0},
    });
    const double touchUs = bench::firstTouchMicroseconds();
    for (int n : {10000, smallWorld}) {
        double tree = reporter.get(runName("BM_plantTreeOnly", {n}, 3));
        double full = reporter.get(runName("BM_plantWithPhysics", {n}, 3));
        if (tree < 0 || full < 0)
            continue;
        std::printf("planting %d bricks: %.1f ms (%.2f us a brick: bounds and R-tree %.2f us, physics body %.2f us)%s\n",
                    n, full / 1e6, full / n / 1e3, tree / n / 1e3, std::max(full - tree, 0.0) / n / 1e3,
                    n == 100000 ? (full < 1e9 ? "; goal under 1 s: ok" : "; goal under 1 s: MISSED") : "");
        double withoutMs;
        if (touchUs > 0 && plantingFaults.count(n))
            std::printf("  %s\n", bench::firstTouchShare(full / 1e6, plantingFaults[n], touchUs, withoutMs).c_str());
    }
    double first = reporter.get(runName("BM_firstStepAfterPlanting", {smallWorld}, 3));
    if (first >= 0)
        std::printf("first physics step after planting %d bricks with no step between: %.1f ms\n", smallWorld,
                    first / 1e6);
    for (int onTop : {0, 1})
        for (int n : {0, smallWorld, largeWorld}) {
            double players = reporter.get(step(n, onTop));
            if (players >= 0)
                std::printf("physics step with 32 players %s, %d static bricks: %.3f ms\n",
                            onTop == 0 ? "walking on the ground among" : "walking on top of", n, players / 1e6);
        }
    for (int perStep : {100, 2}) {
        double empty = reporter.get(plantInto(0, perStep));
        double full = reporter.get(plantInto(largeWorld, perStep));
        double planted = reporter.get(plantIntoPlanted(largeWorld, perStep));
        if (empty > 0 && full > 0 && planted > 0)
            std::printf("planting %d bricks, %d between two steps: %.0f a second into a %d-brick world loaded, %.0f "
                        "into one planted as players plant, %.0f into an empty one\n",
                        plantedCount, perStep, plantedCount / (full / 1e9), largeWorld,
                        plantedCount / (planted / 1e9), plantedCount / (empty / 1e9));
    }
    if (bytesPerBrickCount > 0)
        std::printf("heap per brick in a %d-brick world: %.0f bytes (goal: no more than 2.6 KB: %s)\n",
                    bytesPerBrickCount, bytesPerBrick, bytesPerBrick <= 2600 ? "ok" : "MISSED");
    auto verdict = [](double ms, double goal) { return ms <= goal ? "ok" : "MISSED"; };
    auto slowestLine = [&](const char* what, const slowest& s, double goalMs) {
        std::printf("  slowest %s %.3f ms at %zu bricks (goal under %.0f ms: %s); by its CPU time %.3f ms at %zu; "
                    "most page faults in one %ld at %zu\n",
                    what, s.ms, s.at, goalMs, verdict(s.ms, goalMs), s.cpuMs, s.cpuAt, s.faults, s.faultsAt);
    };
    if (reporter.get(runName("BM_idTableAdds", {grownWorld}, 1)) >= 0) {
        std::printf("adding %d bricks' ids to an id table from empty:\n", grownWorld);
        slowestLine("add", idAdd, plantGoalMs);
    }
    for (const auto& [perTick, plant] : slowestPlant) {
        std::printf("planting %d bricks from empty, %d a tick:\n", grownWorld, perTick);
        slowestLine("plant", plant, plantGoalMs);
        slowestLine("tick", slowestTick[perTick], tickGoalMs);
    }
    double undoBig = reporter.get(runName("BM_undo", {bigBuild}) + "/manual_time");
    double undoSmall = reporter.get(runName("BM_undo", {smallBuild}) + "/manual_time");
    if (undoBig > 0 && undoSmall > 0)
        std::printf("an undo: %.2f us by a player owning %d bricks, %.2f us by one owning %d\n", undoBig / 1e3,
                    bigBuild, undoSmall / 1e3, smallBuild);
    for (int n : {10000, largeWorld}) {
        double median = reporter.counter(removeOldest(n), "median_ms");
        double p99 = reporter.counter(removeOldest(n), "p99_ms");
        if (median >= 0 && p99 >= 0)
            std::printf("removing the oldest brick of %d: %.1f us at the median, %.1f us at the 99th percentile\n", n,
                        median * 1e3, p99 * 1e3);
    }
    double clearAlone = reporter.get(clearPlayers(0));
    double clearAmong = reporter.get(clearPlayers(1));
    if (clearAlone > 0 && clearAmong > 0)
        std::printf("clearing a player's %d bricks: %.1f ms in a world of %d, %.1f ms in a world of only those\n",
                    clearedBuild, clearAmong / 1e6, clearedBuild * 10, clearAlone / 1e6);
    double encode = reporter.get(runName("BM_encodeAddBricks", {smallWorld}));
    if (encode > 0)
        std::printf("encoding add-bricks messages: %.0f bricks per second\n", smallWorld / (encode / 1e9));
    benchmark::Shutdown();
    return reporter.anyFailed ? 1 : 0;
}
