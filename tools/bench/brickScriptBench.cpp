// One script call walking every brick of a 10k and a 100k-brick world
// (`getBrickIdx(i):getPosition()`), beside a C++ loop computing the same
// positions from the world's list in the same run; and a script planting 10k
// bricks with `addBasicBrick` into a 1M-brick world beside an empty one.

#include "benchBricks.h"
#include "benchmarkStart.h"
#include "luaInclude.h"
#include "luaSetup.h"
#include "logger.h"
#include "ratioReporter.h"
#include "unifiedWorld.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Walked world sizes, the world planted into and its runs; small in the smoke form.
const int walkCounts[2] = {bench::smokeOr(10000, 1000), bench::smokeOr(100000, 10000)};
const int plantWorld = bench::smokeOr(1000000, 20000);
const int plantRuns = bench::smokeOr(10, 1);

// The script adds each brick's three coordinates into one sum, so a single call walks bricks 0 to
// count - 1 and returns one number for the benchmark to keep.
constexpr const char* walkScript = R"(
    function walkBricks(count)
        local sum = 0
        for i = 0, count - 1 do
            local x, y, z = getBrickIdx(i):getPosition()
            sum = sum + x + y + z
        end
        return sum
    end
)";

// Builds a world of `count` grid bricks, creates a Lua state on it and loads walkScript; both walk
// benchmarks build one, so script and C++ walk worlds of the same size.
struct scriptWorld {
    discardSink sink;
    unifiedWorld world;
    lua_State* L = nullptr;

    explicit scriptWorld(int count)
    {
        world.sink = &sink;
        world.prepareBrickTreeAndPalette();
        for (int i = 0; i < count; ++i) {
            brick* b = gridBrick(i);
            // A brick the world refuses is deleted here, since only added bricks are freed by
            // freeAllBricks in the destructor.
            if (!world.addBrick(b, false, true, false))
                delete b;
        }
        common_lua = &world;
        L = createLuaState(world);
        if (luaL_dostring(L, walkScript) != LUA_OK)
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    }
    // The Lua state is closed before the world's and common_lua's pointers to it are cleared, and
    // the bricks go last.
    ~scriptWorld()
    {
        lua_close(L);
        world.luaState = nullptr;
        common_lua = nullptr;
        freeAllBricks(world);
    }
};

// Plants the standard build's bricks `first` to `first + count - 1`.
constexpr const char* plantScript = R"(
    function plantRound(first, count)
        for i = first, first + count - 1 do
            addBasicBrick((i % 200) * 2 - 200, 1 + 3 * (i // 40000), ((i // 200) % 200) * 2 - 200,
                          1, 0, 0, 1, 2, 2, 3, 0, 0)
        end
    end
)";

// A script planting 10k bricks into a world of N bricks (arg 0), so many a
// tick (arg 1), on top of the 1M build whatever the world below.
void BM_scriptPlant(benchmark::State& state)
{
    benchWorld bench(true);
    bench.load(static_cast<int>(state.range(0)), false);
    common_lua = &bench.world;
    lua_State* L = createLuaState(bench.world);
    if (luaL_dostring(L, plantScript) != LUA_OK)
        state.SkipWithError(lua_tostring(L, -1));
    for (auto _ : state)
        plantInRounds(state, bench, 1000000, 10000, static_cast<int>(state.range(1)), [&](int from, int n) {
            lua_getglobal(L, "plantRound");
            lua_pushinteger(L, from);
            lua_pushinteger(L, n);
            // A failed call leaves its message on the stack; popping it keeps the stack from
            // growing across rounds.
            if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
                std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
                lua_pop(L, 1);
            }
        });
    lua_close(L);
    bench.world.luaState = nullptr;
    common_lua = nullptr;
}

void BM_scriptWalk(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    scriptWorld bench(count);
    for (auto _ : state) {
        lua_getglobal(bench.L, "walkBricks");
        lua_pushinteger(bench.L, count);
        if (lua_pcall(bench.L, 1, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(bench.L, -1));
            break;
        }
        // DoNotOptimize keeps the returned sum in use, and the pop leaves the stack empty for the
        // next iteration.
        benchmark::DoNotOptimize(lua_tonumber(bench.L, -1));
        lua_pop(bench.L, 1);
    }
    // One item is one brick walked, so the rates read per brick.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same centres, computed as getPosition computes them.
void BM_cppWalk(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    scriptWorld bench(count);
    for (auto _ : state) {
        double sum = 0;
        for (const brick* b : bench.world.allBricks) {
            float x = static_cast<float>(b->gridX + (b->halfX ? 0.5 : 0.0));
            // Only y is scaled by 0.4: gridY 3 with halfY gives (3 + 0.5) * 0.4 = 1.4.
            float y = static_cast<float>((b->gridY + (b->halfY ? 0.5 : 0.0)) * 0.4);
            float z = static_cast<float>(b->gridZ + (b->halfZ ? 0.5 : 0.0));
            sum = sum + x + y + z;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keeps each run's CPU time beside the real time the base keeps: on a shared
// machine the two part, and both are worth seeing.
class walkReporter : public bench::ratioReporter {
public:
    std::map<std::string, double> cpuNanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                cpuNanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime() * 1e6; // milliseconds
        ratioReporter::ReportRuns(runs);
    }
};

// Inputs are nanoseconds; the columns are the script's total in ms, script and C++ nanoseconds per
// brick, and the script-to-C++ ratio.
void printLine(const char* what, double script, double native, int count)
{
    std::printf("%-30s %12.2f %12.1f %12.2f %10.1f\n", what, script / 1e6, script / count, native / count,
                script / native);
}

void printWalk(walkReporter& reporter)
{
    const int* counts = walkCounts;
    double script[2], native[2], scriptCpu[2], nativeCpu[2];
    for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(counts[i]);
        script[i] = reporter.get("BM_scriptWalk/" + n);
        native[i] = reporter.get("BM_cppWalk/" + n);
        // A negative figure from get is taken as a missing run, and then no walk table is printed
        // at all.
        if (script[i] < 0 || native[i] < 0)
            return;
        scriptCpu[i] = reporter.cpuNanoseconds["BM_scriptWalk/" + n];
        nativeCpu[i] = reporter.cpuNanoseconds["BM_cppWalk/" + n];
    }
    std::printf("\n%-30s %12s %12s %12s %10s\n", "walk", "script ms", "script ns/b", "C++ ns/b", "ratio");
    for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(counts[i]) + " bricks";
        printLine((n + ", real time").c_str(), script[i], native[i], counts[i]);
        printLine((n + ", CPU time").c_str(), scriptCpu[i], nativeCpu[i], counts[i]);
    }
    double ratio = script[1] / native[1];
    // Nanoseconds per brick at the larger count over the smaller: 500 ns at 10k and 600 ns at 100k
    // give 1.2, where 1.0 would mean the cost per brick does not grow with the world.
    double growth = (script[1] / counts[1]) / (script[0] / counts[0]);
    std::printf("goal: %d bricks under 80 ms: %.2f ms, %s\n", counts[1], script[1] / 1e6,
                script[1] < 80e6 ? "ok" : "MISSED");
    std::printf("goal: within 150x of the C++ loop at %d: %.1fx, %s\n", counts[1], ratio, ratio <= 150 ? "ok" : "MISSED");
    std::printf("goal: ns per brick at %d within 1.5x of %d: %.2fx, %s\n", counts[1], counts[0], growth,
                growth <= 1.5 ? "ok" : "MISSED");
}

void printPlanting(const walkReporter& reporter)
{
    // These names must match the registration below: Args({N, 100}) with Iterations(plantRuns)
    // gives "BM_scriptPlant/N/100/iterations:10".
    const std::string runs = "/100/iterations:" + std::to_string(plantRuns);
    const std::string empty = "BM_scriptPlant/0" + runs;
    const std::string full = "BM_scriptPlant/" + std::to_string(plantWorld) + runs;
    // The full world is passed against the empty one, with 1.5 as the ratio given.
    reporter.printRatios({{full, empty, 1.5}});
    if (reporter.get(empty) > 0 && reporter.get(full) > 0)
        std::printf("a script planting 10k bricks, 100 a tick: %.0f a second into a %d-brick world, %.0f into an "
                    "empty one\n",
                    10000 / (reporter.get(full) / 1e9), plantWorld, 10000 / (reporter.get(empty) / 1e9));
}

} // namespace

// The Arg values are the walkCounts that printWalk builds its lookup names from.
BENCHMARK(BM_scriptWalk)->Arg(walkCounts[0])->Arg(walkCounts[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cppWalk)->Arg(walkCounts[0])->Arg(walkCounts[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scriptPlant)
    ->Args({0, 100})
    ->Args({plantWorld, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(plantRuns);

int main(int argc, char** argv)
{
    zun::logger::setCallback(nullptr);
    bench::initialize(argc, argv);
    walkReporter reporter;
    // The reporter gathers every run's times, which printWalk and printPlanting read only after
    // all benchmarks have run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printWalk(reporter);
    printPlanting(reporter);
    benchmark::Shutdown();
    // The exit status is 1 when the reporter recorded any failure.
    return reporter.anyFailed ? 1 : 0;
}
