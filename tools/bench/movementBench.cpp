// One movement step for each of 32 players walking over a world of bricks:
// the ground, ceiling and step rays against 1k, 10k and 100k static bricks.

#include "benchBricks.h"
#include "benchmarkStart.h"
#include "brick.h"
#include "brickLoader.h"
#include "clock.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "logger.h"
#include "physicsWorld.h"
#include "ratioReporter.h"
#include "unifiedWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The players are laid out eight to a row, so this count fills four rows of the floor.
constexpr int playerCount = 32;
// The largest floor's brick count, which main also uses to name its run for the ratio check.
const int largeFloor = bench::smokeOr(100000, 20000);
const int controlSteps = bench::smokeOr(500, 10);

void BM_controlPlayers(benchmark::State& state)
{
    zun::manualClock clock;
    clock.now = 1000;
    zun::scopedClock use(clock);
    discardSink sink;
    unifiedWorld world;
    world.sink = &sink;
    world.prepareBrickTreeAndPalette();
    auto engine = createPhysicsWorld(world);
    addGroundPlane(*engine);
    brickLoader loader("/nonexistent/types", "/nonexistent/prints");
    world.loader = &loader;

    // A square floor of 2 x 2 plates at the same height for every count (up
    // to 100 x 100 bricks), the rest stacked below it, put in as a load.
    const int bricks = static_cast<int>(state.range(0));
    // The side is the integer square root of the brick count, capped at 100. For 1000 bricks, sqrt
    // is 31.6, so side is 31: 961 bricks form the top layer and 39 go one layer below. For 100000
    // bricks, sqrt is 316, capped to 100, giving ten layers of 10000 down to gridY 31.
    const int side = std::min(100, static_cast<int>(std::sqrt(double(bricks))));
    for (int i = 0; i < bricks; ++i) {
        brick* b = new brick();
        b->widthStuds = b->lengthStuds = 2;
        b->heightPlates = 1;
        b->halfY = true;
        int layer = i / (side * side);
        // Positions step by two studs from -side up to side - 2, which centres the floor on the
        // origin.
        b->gridX = static_cast<int16_t>((i % side) * 2 - side);
        b->gridZ = static_cast<int16_t>(((i / side) % side) * 2 - side);
        b->gridY = static_cast<uint16_t>(40 - layer);
        // A brick the world refuses stays ours, so it is deleted here rather than leaked.
        if (!world.addBrick(b, false, true, false))
            delete b;
    }
    world.finishBulkAdd();
    dynamicType playerType(0, btVector3(1, 1, 1));
    playerType.setCollisionBox(btVector3(-1, 0, -0.5), btVector3(1, 5, 0.5));
    std::vector<std::unique_ptr<dynamic>> players;
    for (int p = 0; p < playerCount; ++p) {
        players.push_back(std::make_unique<dynamic>(&playerType, world.physicsWorld, p, 0));
        btTransform at;
        at.setIdentity();
        // Eight by four, within the smallest floor (31 bricks, 62 studs).
        at.setOrigin(btVector3(-side + 8 + (p % 8) * 6, 40.5 * 0.4 + 0.05, -side + 8 + (p / 8) * 6));
        players.back()->setWorldTransform(at);
        players.back()->makePlayer();
    }
    // They walk in small circles, so that they stay on every floor.
    int tick = 0;
    auto control = [&] {
        for (auto& player : players)
            player->control(0.7f + 0.05f * static_cast<float>(tick), true, false, false, false, false, false,
                            world.physicsWorld, true);
        ++tick;
    };
    // These 100 untimed ticks let the players land and start walking before measurement.
    for (int i = 0; i < 100; ++i) {
        clock.advance(20);
        control();
        stepPhysics(world, 1.0 / 60.0);
    }

    for (auto _ : state) {
        clock.advance(20);
        control();
        // The physics step is paused, so the timed part is only the players' control calls.
        state.PauseTiming();
        stepPhysics(world, 1.0 / 60.0);
        state.ResumeTiming();
    }
    // The benchmark library divides the 32 player-steps per iteration by the elapsed time, inverts
    // that rate and scales it by 1000, giving microseconds per player per tick.
    state.counters["us_per_player"] =
        benchmark::Counter(double(playerCount) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    // Bodies leave the physics world before the players are destroyed and the bricks freed.
    for (auto& player : players)
        world.physicsWorld->removeRigidBody(player.get());
    players.clear();
    freeAllBricks(world);
}

} // namespace

BENCHMARK(BM_controlPlayers)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(largeFloor)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(controlSteps);

int main(int argc, char** argv)
{
    zun::logger::setCallback(nullptr);
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto named = [](int bricks) {
        // This name matches what the benchmark library gives a run with a fixed iteration count.
        return "BM_controlPlayers/" + std::to_string(bricks) + "/iterations:" + std::to_string(controlSteps);
    };
    reporter.printRatios({{named(largeFloor), named(1000), 1.3}});
    std::printf("goal: under 50 us per player per tick (us_per_player above)\n");
    benchmark::Shutdown();
    // A nonzero status means the reporter flagged a failed ratio.
    return reporter.anyFailed ? 1 : 0;
}
