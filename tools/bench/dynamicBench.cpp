// A script schedule that moves 2,000 props every tick
// (`getDynamicIdx(i):setVelocity(...)`): the time the tick's schedule run
// takes, beside the same velocities set by a C++ loop over `dynamics`; the
// physics step over the same bodies is shown for scale. Times are the
// thread's CPU time, so that other work on a shared machine stays out of
// them; the goal is on the 99th percentile of the schedule's time.

#include "benchFigures.h"
#include "smokeRun.h"
#include "clock.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "luaSetup.h"
#include "physicsWorld.h"
#include "protectedCall.h"
#include "schedule.h"
#include "threadCpuTime.h"
#include "unifiedWorld.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int propCount = 2000;
const int warmTicks = bench::smokeOr(50, 5);
const int measuredTicks = bench::smokeOr(500, 20);
constexpr double goalMs = 2;

double msSince(double startSeconds)
{
    return (threadCpuSeconds() - startSeconds) * 1e3;
}

} // namespace

int main()
{
    zun::manualClock clock;
    clock.now = 1000;
    zun::scopedClock useClock(clock);
    unifiedWorld world;
    common_lua = &world;
    world.prepareBrickTreeAndPalette();
    std::unique_ptr<physicsEngine> engine = createPhysicsWorld(world);
    addGroundPlane(*engine);
    auto* box = new dynamicType(0, btVector3(1, 1, 1));
    box->setCollisionBox(btVector3(-0.5, 0, -0.5), btVector3(0.5, 1, 0.5));
    world.dynamicTypes.push_back(box);
    for (int i = 0; i < propCount; ++i) {
        dynamic* d = world.addDynamic(0, 0, 0, 0);
        btTransform at;
        at.setIdentity();
        at.setOrigin(btVector3(3.0 * (i % 50), 1, 3.0 * (i / 50)));
        d->setWorldTransform(at);
    }
    lua_State* L = createLuaState(world);
    luaCallResult installed = runString(L, R"(
        ticks = 0
        function move()
            ticks = ticks + 1
            local v = (ticks % 2 == 0) and 1 or -1
            for i = 0, 1999 do getDynamicIdx(i):setVelocity(v, 0, 0.5) end
            -- Due again by the next tick.
            schedule(1, "move")
        end
        schedule(1, "move")
    )", "bench");
    if (!installed.ok) {
        std::printf("script: %s\n", installed.errorText.c_str());
        return 1;
    }

    std::vector<double> scriptMs, physicsMs, loopMs;
    for (int tick = 0; tick < warmTicks + measuredTicks; ++tick) {
        clock.now += 20;
        double start = threadCpuSeconds();
        runSchedules(world);
        double script = msSince(start);
        start = threadCpuSeconds();
        stepPhysics(world, physicsSubstep);
        double physics = msSince(start);
        // The same work without the script: wake and set every velocity.
        start = threadCpuSeconds();
        float v = tick % 2 == 0 ? 1.0f : -1.0f;
        for (dynamic* d : world.dynamics) {
            d->activate();
            d->setLinearVelocity(btVector3(v, 0, 0.5f));
        }
        double loop = msSince(start);
        if (tick >= warmTicks) {
            scriptMs.push_back(script);
            physicsMs.push_back(physics);
            loopMs.push_back(loop);
        }
    }
    lua_getglobal(L, "ticks");
    long moved = static_cast<long>(lua_tointeger(L, -1));
    lua_pop(L, 1);

    std::printf("%d props, %d measured ticks, %ld schedule runs\n\n", propCount, measuredTicks, moved);
    bench::printFigureHeader();
    std::printf("%s\n", bench::figureLine("schedule moving 2000 props (ms per tick)", scriptMs, goalMs,
                                          bench::goalOn::p99)
                            .c_str());
    bench::figures script = bench::summarise(scriptMs), loop = bench::summarise(loopMs),
                   physics = bench::summarise(physicsMs);
    std::printf("%-52s %9.3f %9.3f %9.3f\n", "C++ loop setting the same velocities (ms)", loop.median, loop.p99,
                loop.max);
    std::printf("%-52s %9.3f %9.3f %9.3f\n", "physics step over the same bodies (ms)", physics.median, physics.p99,
                physics.max);
    std::printf("\nns per prop: script %.1f, C++ loop %.1f (ratio %.1f)\n", script.median * 1e6 / propCount,
                loop.median * 1e6 / propCount, loop.median > 0 ? script.median / loop.median : 0.0);

    lua_close(L);
    for (dynamic* d : std::vector<dynamic*>(world.dynamics))
        world.removeDynamic(d, true);
    return moved >= measuredTicks ? 0 : 1;
}
