// Planting bricks (bounds, overlap test, R-tree and physics body), one
// physics step over many static bricks, and encoding add-bricks messages.

#include "benchBricks.h"
#include "brick.h"
#include "brickLoader.h"
#include "logger.h"
#include "physicsWorld.h"
#include "ratioReporter.h"
#include "unifiedWorld.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct benchWorld {
    discardSink sink;
    unifiedWorld world;
    std::unique_ptr<physicsEngine> engine;
    std::unique_ptr<brickLoader> loader;

    explicit benchWorld(bool physics)
    {
        world.sink = &sink;
        world.prepareBrickTreeAndPalette();
        if (physics) {
            engine = createPhysicsWorld(world);
            addGroundPlane(*engine);
            loader = std::make_unique<brickLoader>("/nonexistent/types", "/nonexistent/prints");
            world.loader = loader.get();
        }
    }
    ~benchWorld() { freeAllBricks(world); }
};

void plant(benchmark::State& state, bool physics)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<benchWorld>(physics);
        std::vector<brick*> bricks;
        for (int i = 0; i < count; ++i)
            bricks.push_back(gridBrick(i));
        state.ResumeTiming();
        for (brick* b : bricks)
            if (!bench->world.addBrick(b, true, true, false))
                delete b;
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["us_per_brick"] = benchmark::Counter(
        double(count) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}

void BM_plantTreeOnly(benchmark::State& state) { plant(state, false); }
void BM_plantWithPhysics(benchmark::State& state) { plant(state, true); }

void BM_physicsStepStaticBricks(benchmark::State& state)
{
    benchWorld bench(true);
    for (int i = 0; i < state.range(0); ++i) {
        brick* b = gridBrick(i);
        if (!bench.world.addBrick(b, false, true, false))
            delete b;
    }
    for (auto _ : state)
        stepPhysics(bench.world, 1.0 / 60.0);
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
BENCHMARK(BM_physicsStepStaticBricks)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encodeAddBricks)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The catalogue's start-up lines are not wanted among the figures.
    zun::logger::setCallback(nullptr);
    benchmark::Initialize(&argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int n : {10000, 100000}) {
        double tree = reporter.get("BM_plantTreeOnly/" + std::to_string(n) + "/iterations:3");
        double full = reporter.get("BM_plantWithPhysics/" + std::to_string(n) + "/iterations:3");
        if (tree < 0 || full < 0)
            continue;
        std::printf("planting %d bricks: %.1f ms (%.2f us a brick: bounds and R-tree %.2f us, physics body %.2f us)%s\n",
                    n, full / 1e6, full / n / 1e3, tree / n / 1e3, (full - tree) / n / 1e3,
                    n == 100000 ? (full < 1e9 ? "; goal under 1 s: ok" : "; goal under 1 s: MISSED") : "");
    }
    double step = reporter.get("BM_physicsStepStaticBricks/100000");
    if (step >= 0)
        std::printf("physics step with 100k static bricks: %.3f ms (goal under 2 ms: %s)\n", step / 1e6,
                    step < 2e6 ? "ok" : "MISSED");
    double encode = reporter.get("BM_encodeAddBricks/100000");
    if (encode >= 0)
        std::printf("encoding add-bricks messages: %.0f bricks per second\n", 100000 / (encode / 1e9));
    benchmark::Shutdown();
    return 0;
}
