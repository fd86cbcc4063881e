// Tick cost under load: the server idle with nobody connected in a 100k-brick
// world, then 32 guests joined over loopback, one of whom sends plants as
// fast as its reliable window lets them out; the build pace plants 18 of them
// a second and refuses those its line cannot hold. The server's thread CPU
// time per tick (less its pacing sleep) is measured with everyone idle and
// while the planting goes on, at 100k bricks and again after the world has
// been filled in process to a million. In the 100k world, every guest also
// sends its input every tick with fire held, half with the hammer and half
// with the wrench in hand, aimed at the floor; the input handler's own CPU
// time per tick is measured apart from the rest of the tick.
//
// Then the world players build (playersBuild.h) at 200k and 1M bricks, once
// planted a few bricks a step as players plant it and once loaded at once:
// every guest walks in circles on top of its own cell, jumping now and then,
// while the first also plants; the tick's CPU beside the loaded world's, and
// the longest step while the world was planted.

#include "benchFigures.h"
#include "gameClient.h"
#include "guestLoad.h"
#include "playersBuild.h"
#include "protocol.h"
#include "serverHarness.h"
#include "smokeRun.h"
#include "threadCpuTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The smoke form's world is one layer, which still lies under the guests.
const int worldBricks = bench::smokeOr(100000, 40000);
const int bigWorldBricks = bench::smokeOr(1000000, 60000);
const int clientCount = bench::smokeOr(32, 6);
const int idleTicks = bench::smokeOr(250, 20);
const int plantingTicks = bench::smokeOr(500, 30);
const int firingTicks = bench::smokeOr(500, 30);
constexpr double inputGoalMs = 1.0;

void report(const char* phase, const std::vector<double>& samples)
{
    bench::figures f = bench::summarise(samples);
    std::printf("%-40s %4zu samples: median %.3f ms, p99 %.3f ms, max %.3f ms CPU per tick\n", phase, samples.size(),
                f.median, f.p99, f.max);
}

// The floor under every tick: one physics step of the world as it is.
std::vector<double> physicsSteps(bench::serverHarness& server)
{
    std::vector<double> steps;
    for (int i = 0; i < 100; ++i) {
        double before = threadCpuSeconds();
        stepPhysics(server.world, 0.020);
        steps.push_back((threadCpuSeconds() - before) * 1e3);
    }
    return steps;
}

// The share of a core the server takes over `ticks` paced ticks, less what
// its sleeps were charged.
double coreShare(bench::serverHarness& server, bench::pacingClock& pacing, int ticks)
{
    double cpuBefore = threadCpuSeconds();
    double sleptBefore = pacing.sleptCpuMs;
    auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i)
        server.loop->tick();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    return (threadCpuSeconds() - cpuBefore - (pacing.sleptCpuMs - sleptBefore) / 1e3) / wall;
}

// Idle ticks, then ticks while the first guest plants on a free layer at
// `layer` plates; the bricks planted so far carry on between calls.
struct phaseFigures {
    std::vector<double> idle;
    std::vector<double> planting;
    std::size_t seen = 0;
};

phaseFigures idleThenPlanting(bench::guestLoad& run, unsigned layer, int& planted)
{
    phaseFigures out;
    for (int i = 0; i < idleTicks; ++i) {
        out.idle.push_back(run.tickAndPump());
        if (i % 50 == 0)
            run.forgetReceived();
    }
    // The planter keeps twice its in-flight window queued, so the server's
    // build pace, not the client, sets the rate.
    testclient::gameClient& planter = *run.clients.front();
    testclient::gameClient& watcher = *run.clients.back();
    const std::size_t window = 2 * static_cast<std::size_t>(zun::criticalPacketsPerRun);
    auto plantNext = [&] {
        testclient::brickPlacement b;
        b.width = b.length = 2;
        b.height = 1;
        b.halfY = true;
        b.gridX = (planted % 200) * 2 - 200;
        b.gridZ = ((planted / 200) % 200) * 2 - 200;
        b.gridY = layer + static_cast<unsigned>(planted / 40000);
        planter.send(testclient::plantBrick(b));
        ++planted;
    };
    std::size_t bricksBefore = watcher.bricks.size();
    for (int i = 0; i < plantingTicks; ++i) {
        run.guests.run([&] {
            while (planter.link().link->criticalPackets.size() < window)
                plantNext();
        });
        out.planting.push_back(run.tickAndPump());
        if (i % 50 == 0)
            run.forgetReceived();
    }
    out.seen = watcher.bricks.size() - bricksBefore;
    return out;
}

// "100k bricks", "1M bricks".
std::string bricksText(int count)
{
    std::string number = count >= 1000000 && count % 1000000 == 0 ? std::to_string(count / 1000000) + "M"
                         : count % 1000 == 0                      ? std::to_string(count / 1000) + "k"
                                                                  : std::to_string(count);
    return number + " bricks";
}

void reportPhase(const char* size, const std::vector<double>& steps, const phaseFigures& f, double p99Goal)
{
    std::string at = std::string(" (") + size + ")";
    report(("physics step alone" + at).c_str(), steps);
    report(("idle, " + std::to_string(clientCount) + " guests" + at).c_str(), f.idle);
    report(("one guest planting" + at).c_str(), f.planting);
    std::printf("during planting: %zu bricks reached another guest in %d ticks (%.0f per second)\n", f.seen,
                plantingTicks, static_cast<double>(f.seen) / (plantingTicks * 0.020));
    double p99 = bench::summarise(f.planting).p99;
    std::printf("goal: p99 under %.0f ms while planting at %s: %s\n", p99Goal, size, p99 < p99Goal ? "met" : "missed");
}

// Nothing waits in the server's reliable queues to any guest.
bool serverQueuesEmpty(bench::serverHarness& server)
{
    const auto& slots = server.world.udpServer->clientSlots;
    return std::all_of(slots.begin(), slots.end(), [](zun::serverClientHandle* h) {
        return !h || (h->criticalPackets.empty() && h->queuedPackets.empty());
    });
}

struct firingPhase {
    std::vector<double> tick, input;
    int handledMedian = 0;
};

// Every guest sends its input every tick with fire held, aiming steeply down
// in its own direction: even guests hold the wrench (slot 0), odd ones the
// hammer. Staggered, guest c starts on tick c, so the tools' 200 ms repeats
// spread over the ticks as they do among players; together, every tool acts
// on the same tick. Only ticks after every guest has started are counted.
firingPhase holdFire(bench::guestLoad& run, double& inputCpuMs, int& inputsHandled, bool staggered)
{
    firingPhase phase;
    std::vector<int> handled;
    const int warmUp = staggered ? clientCount + 12 : 12;
    for (int i = 0; i < warmUp + firingTicks; ++i) {
        run.guests.run([&] {
            for (std::size_t c = 0; c < run.clients.size(); ++c) {
                double angle = 6.2831853 * static_cast<double>(c) / static_cast<double>(run.clients.size());
                testclient::playerInputState in;
                in.fire = !staggered || static_cast<std::size_t>(i) >= c;
                in.slot = c % 2 == 0 ? 0 : 1;
                in.direction = {static_cast<float>(0.3 * std::cos(angle)), -1.0f,
                                static_cast<float>(0.3 * std::sin(angle))};
                run.clients[c]->send(testclient::playerInput(in), false);
            }
        });
        inputCpuMs = 0;
        inputsHandled = 0;
        double tick = run.tickAndPump();
        if (i >= warmUp) {
            phase.tick.push_back(tick);
            phase.input.push_back(inputCpuMs);
            handled.push_back(inputsHandled);
        }
        if (i % 50 == 0)
            run.forgetReceived();
    }
    // A pause between phases lets every tool's repeat time run out.
    for (int i = 0; i < 20; ++i) {
        run.guests.run([&] {
            for (auto& c : run.clients)
                c->send(testclient::playerInput(testclient::playerInputState{}), false);
        });
        run.tickAndPump();
    }
    std::sort(handled.begin(), handled.end());
    phase.handledMedian = handled[handled.size() / 2];
    return phase;
}

void reportFiring(const firingPhase& staggered, const firingPhase& together, std::size_t hammered)
{
    std::string firing = std::to_string(clientCount) + " guests firing, ";
    std::string at = " (" + bricksText(worldBricks) + ")";
    report((firing + "staggered" + at).c_str(), staggered.tick);
    report((firing + "together" + at).c_str(), together.tick);
    std::printf("input messages handled per tick: median %d; bricks hammered away: %zu\n", staggered.handledMedian,
                hammered);
    std::printf("\n%-40s %8s %8s %8s %8s %12s\n", "input handler CPU per tick (ms)", "mean", "median", "p99", "max",
                "goal (p99)");
    for (const auto& [name, phase] : {std::pair<const char*, const firingPhase*>{"fire held, starts staggered", &staggered},
                                      {"fire held, all start together", &together}}) {
        bench::figures f = bench::summarise(phase->input);
        double mean = 0;
        for (double v : phase->input)
            mean += v;
        mean /= static_cast<double>(std::max<std::size_t>(phase->input.size(), 1));
        std::printf("%-40s %8.3f %8.3f %8.3f %8.3f   <%.1f %s\n", name, mean, f.median, f.p99, f.max, inputGoalMs,
                    f.p99 < inputGoalMs ? "ok" : "MISSED");
    }
    std::printf("\n");
}

// The world players build, planted and loaded (the smoke form's is one or
// two layers).
const int buildSmall = bench::smokeOr(200000, 20000);
const int buildLarge = bench::smokeOr(1000000, 40000);
const int walkingTicks = bench::smokeOr(500, 20);
const int landingTicks = bench::smokeOr(50, 10);
// Bricks planted between two steps while the world is built: about what 32
// players planting as fast as their pace lets them plant in a tick.
constexpr int plantsPerStep = 8;
// The first guest's plants float above every cell's build, out of its way.
constexpr int planterLayer = 20;

// A tick now and then keeps the guests' links alive while the world is built
// between ticks; the guests are not told of the bricks.
class keepAlive {
public:
    explicit keepAlive(bench::guestLoad& r) : run(r) {}
    void now()
    {
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(300))
            return;
        run.tickAndPump();
        last = std::chrono::steady_clock::now();
    }

private:
    bench::guestLoad& run;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// Empties the world and puts the build's first `count` bricks in as a load
// puts them.
bench::playersBuild loadBuild(bench::guestLoad& run, int count)
{
    unifiedWorld& world = run.server.world;
    world.clearAllBricks();
    bench::playersBuild build(buildLarge);
    keepAlive alive(run);
    while (build.bricks() < count) {
        brick* b = build.next();
        if (!world.addBrick(b, false, true, false))
            delete b;
        if (build.bricks() % 10000 == 0)
            alive.now();
    }
    world.finishBulkAdd();
    return build;
}

// Plants the build on up to `count` bricks, a few between two steps: each
// step's CPU for its plants (overlap test, R-tree, body) and, apart, for its
// settling and the physics step.
struct plantingFigures {
    std::vector<double> plants, steps;
};

void plantBuild(bench::guestLoad& run, bench::playersBuild& build, int count, plantingFigures& out)
{
    unifiedWorld& world = run.server.world;
    keepAlive alive(run);
    while (build.bricks() < count) {
        double before = threadCpuSeconds();
        for (int i = 0; i < plantsPerStep && build.bricks() < count; ++i) {
            brick* b = build.next();
            if (!world.addBrick(b, true, true, false))
                delete b;
        }
        double planted = threadCpuSeconds();
        stepPhysics(world, physicsSubstep);
        out.plants.push_back((planted - before) * 1e3);
        out.steps.push_back((threadCpuSeconds() - planted) * 1e3);
        alive.now();
    }
}

// The server's record of guest `i`.
clientData* guestRecord(unifiedWorld& world, std::size_t i)
{
    const std::string name = "guest" + std::to_string(i) + "_Guest";
    for (clientData* c : world.clients)
        if (c->playerName == name)
            return c;
    return nullptr;
}

// Puts guest `i`'s avatar at `place(i)`, at rest.
template <class placeFunction>
bool moveAvatars(bench::guestLoad& run, placeFunction place)
{
    unifiedWorld& world = run.server.world;
    for (std::size_t i = 0; i < run.clients.size(); ++i) {
        clientData* record = guestRecord(world, i);
        if (!record || !record->player)
            return false;
        // Out of the physics world and back: Bullet keeps a moving body's
        // box in its tree for as long as the new one fits in it, and the box
        // of a body moved by hand holds where it was and where it went.
        dynamic* avatar = record->player;
        const btBroadphaseProxy* proxy = avatar->getBroadphaseHandle();
        int group = proxy->m_collisionFilterGroup;
        int mask = proxy->m_collisionFilterMask;
        world.physicsWorld->removeRigidBody(avatar);
        btTransform at;
        at.setIdentity();
        at.setOrigin(place(i));
        avatar->setWorldTransform(at);
        avatar->setInterpolationWorldTransform(at);
        avatar->setLinearVelocity(btVector3(0, 0, 0));
        avatar->setInterpolationLinearVelocity(btVector3(0, 0, 0));
        world.physicsWorld->addRigidBody(avatar, group, mask);
    }
    return true;
}

// The avatars wait on the ground beside the build while it goes up, still,
// rather than being buried in it.
bool parkAvatars(bench::guestLoad& run)
{
    run.guests.run([&] {
        for (auto& c : run.clients)
            c->send(testclient::playerInput(testclient::playerInputState{}), false);
    });
    run.tickAndPump();
    return moveAvatars(run, [](std::size_t i) { return btVector3(-600 + 4 * static_cast<double>(i), 0.1, -600); });
}

// Guest `i` stands on top of cell `i`.
bool standOnCells(bench::guestLoad& run, const bench::playersBuild& build)
{
    return moveAvatars(run, [&](std::size_t i) {
        int cell = static_cast<int>(i) % bench::buildCells;
        return btVector3(bench::cellX(cell), bench::cellTop(build.inCell(cell)) + 0.2, bench::cellZ(cell));
    });
}

// Every guest walks in circles on its cell, jumping now and then, its input
// sent every tick; the first guest also plants above its cell as fast as the
// build pace lets it. The ticks' CPU once every avatar has landed.
std::vector<double> walkAndJump(bench::guestLoad& run, int& planted)
{
    testclient::gameClient& planter = *run.clients.front();
    const std::size_t window = 2 * static_cast<std::size_t>(zun::criticalPacketsPerRun);
    auto plantNext = [&] {
        std::unique_ptr<brick> spot(bench::cellBrick(0, planterLayer * bench::cellLayer + planted++));
        testclient::brickPlacement b;
        b.width = b.length = 2;
        b.height = 3;
        b.halfY = true;
        b.gridX = spot->gridX;
        b.gridY = spot->gridY;
        b.gridZ = spot->gridZ;
        planter.send(testclient::plantBrick(b));
    };
    std::vector<double> ticks;
    const int landing = landingTicks;
    for (int i = 0; i < landing + walkingTicks; ++i) {
        run.guests.run([&] {
            for (std::size_t c = 0; c < run.clients.size(); ++c) {
                double yaw = 0.05 * i + static_cast<double>(c);
                bool jump = (i + 7 * static_cast<int>(c)) % 40 == 0;
                testclient::playerInputState in;
                in.keys = i < landing ? 0u : 1u | (jump ? 16u : 0u);
                in.jump = i >= landing && jump;
                in.direction = {static_cast<float>(std::sin(yaw)), 0.0f, static_cast<float>(std::cos(yaw))};
                run.clients[c]->send(testclient::playerInput(in), false);
            }
            for (int sent = 0; i >= landing && sent < 100 && planter.link().link->criticalPackets.size() < window;
                 ++sent)
                plantNext();
        });
        double tick = run.tickAndPump();
        if (i >= landing)
            ticks.push_back(tick);
        if (i % 50 == 0)
            run.forgetReceived();
    }
    return ticks;
}

struct buildFigures {
    std::vector<double> loaded, planted;
    plantingFigures planting;
};

void reportBuild(const buildFigures& small, const buildFigures& large)
{
    std::printf("\n%-44s %8s %8s %8s %12s %7s  %s\n", "tick CPU, guests walking, one planting (ms)", "median",
                "p99", "max", "loaded p99", "ratio", "goal");
    for (const auto& [bricks, figures, goal] :
         {std::tuple<int, const buildFigures*, double>{buildSmall, &small, 5}, {buildLarge, &large, 8}}) {
        bench::figures loaded = bench::summarise(figures->loaded);
        bench::figures planted = bench::summarise(figures->planted);
        double ratio = planted.p99 / loaded.p99;
        std::printf("%-44s %8.3f %8.3f %8.3f %12s %7s  %s\n", (bricksText(bricks) + ", loaded").c_str(), loaded.median,
                    loaded.p99, loaded.max, "", "", "");
        std::printf("%-44s %8.3f %8.3f %8.3f %12.3f %7.2f  p99 <%.0f %s, ratio <=1.5 %s\n",
                    (bricksText(bricks) + ", planted").c_str(), planted.median, planted.p99, planted.max, loaded.p99,
                    ratio, goal, planted.p99 < goal ? "ok" : "MISSED", ratio <= 1.5 ? "ok" : "MISSED");
    }
    for (const auto& [bricks, figures] :
         {std::pair<int, const buildFigures*>{buildSmall, &small}, {buildLarge, &large}}) {
        bench::figures steps = bench::summarise(figures->planting.steps);
        bench::figures plants = bench::summarise(figures->planting.plants);
        std::printf("planting the build to %s, %d bricks a step: %zu steps; settling and physics step median %.3f "
                    "ms, p99 %.3f ms, longest %.3f ms (goal under 20 ms: %s); the plants longest %.3f ms\n",
                    bricksText(bricks).c_str(), plantsPerStep, figures->planting.steps.size(), steps.median,
                    steps.p99, steps.max, steps.max < 20 ? "ok" : "MISSED", plants.max);
    }
}

// Parks the avatars while `grow` builds, then walks them on what it built:
// the ticks' CPU into `ticks`.
template <class growFunction>
bool walkOnBuild(bench::guestLoad& run, int& planted, std::vector<double>& ticks, growFunction grow)
{
    if (!parkAvatars(run))
        return false;
    const bench::playersBuild built = grow();
    if (!standOnCells(run, built))
        return false;
    ticks = walkAndJump(run, planted);
    return true;
}

// The build loaded, then planted: at the smaller size, then at the larger.
bool playersBuildRows(bench::guestLoad& run)
{
    buildFigures small, large;
    int planted = 0;
    bench::playersBuild build(buildLarge);
    const bool walked =
        walkOnBuild(run, planted, small.loaded, [&] { return loadBuild(run, buildSmall); }) &&
        walkOnBuild(run, planted, small.planted,
                    [&] {
                        run.server.world.clearAllBricks();
                        plantBuild(run, build, buildSmall, small.planting);
                        return build;
                    }) &&
        walkOnBuild(run, planted, large.planted,
                    [&] {
                        plantBuild(run, build, buildLarge, large.planting);
                        return build;
                    }) &&
        walkOnBuild(run, planted, large.loaded, [&] { return loadBuild(run, buildLarge); });
    if (!walked)
        return false;
    reportBuild(small, large);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // `tickBench build`: the players' build rows alone.
    const bool buildOnly = argc > 1 && std::string(argv[1]) == "build";
    bench::serverHarness server(20960);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    server.fillWithBricks(worldBricks);
    std::vector<double> steps = physicsSteps(server);
    // Guests' bricks are public: the hammer takes them and the wrench opens them.
    for (brick* b : server.world.allBricks)
        b->ownerId = 0;
    // The input handler's CPU time within each tick, and how many it handled.
    double inputCpuMs = 0;
    int inputsHandled = 0;
    auto dispatch = server.world.udpServer->receiveCallback;
    server.world.udpServer->receiveCallback = [&](zun::server* s, zun::serverClientHandle* h, zun::packet* p) {
        unsigned start = p->getStreamPos();
        bool input = p->readUInt(4) == static_cast<unsigned>(zun::clientMessage::playerInput);
        p->seek(start);
        double before = threadCpuSeconds();
        dispatch(s, h, p);
        if (input) {
            inputCpuMs += (threadCpuSeconds() - before) * 1e3;
            ++inputsHandled;
        }
    };
    bench::guestLoad run(server);
    double share = coreShare(server, run.pacing, idleTicks);
    std::printf("idle server, nobody connected, %d bricks: %.2f %% of a core (goal under 3 %%: %s)\n", worldBricks,
                share * 100, share < 0.03 ? "met" : "missed");

    auto joinStart = std::chrono::steady_clock::now();
    if (!run.joinAll(clientCount, worldBricks)) {
        std::printf("the %d guests did not all join in time\n", clientCount);
        return 1;
    }
    std::printf("%d guests joined a %d-brick world in %.1f s\n", clientCount, worldBricks,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - joinStart).count());
    int planted = 0;
    if (buildOnly) {
        if (!playersBuildRows(run)) {
            std::printf("a guest of the players' build had no avatar\n");
            return 1;
        }
        return 0;
    }
    phaseFigures small = idleThenPlanting(run, 20, planted);
    reportPhase(bricksText(worldBricks).c_str(), steps, small, 5);

    // The plants still queued land before the tools start counting: those
    // on their way, then those the server holds back for the build pace.
    testclient::gameClient& planter = *run.clients.front();
    auto plantsLanded = [&] {
        return planter.link().link->criticalPackets.empty() &&
               std::all_of(server.world.clients.begin(), server.world.clients.end(),
                           [](const clientData* c) { return c->paces.heldBackBuilds.empty(); });
    };
    if (!run.runUntil(plantsLanded, 60)) {
        std::printf("the planter's last plants did not land in time\n");
        return 1;
    }
    // Counted among the bricks standing before: those the tools took.
    const std::unordered_set<const brick*> standing(server.world.allBricks.begin(), server.world.allBricks.end());
    firingPhase staggered = holdFire(run, inputCpuMs, inputsHandled, true);
    firingPhase together = holdFire(run, inputCpuMs, inputsHandled, false);
    std::size_t left = static_cast<std::size_t>(std::count_if(
        server.world.allBricks.begin(), server.world.allBricks.end(), [&](const brick* b) { return standing.count(b); }));
    reportFiring(staggered, together, standing.size() - left);
    // Every shot is a reliable message to 31 guests, more than their windows
    // let through while the tools fire; the backlog would hold back what the
    // planting at a million sends, so it drains first.
    auto drainStart = std::chrono::steady_clock::now();
    if (!run.runUntil([&] { return serverQueuesEmpty(server); }, 600)) {
        std::printf("the server's queues to the guests did not drain in time\n");
        return 1;
    }
    std::printf("the firing's backlog to the guests drained in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count());

    // The rest of the million goes in as loads, with ticks between them so
    // that the guests' links stay alive; the guests are not told.
    auto fillStart = std::chrono::steady_clock::now();
    constexpr int fillChunk = 50000;
    for (int from = worldBricks; from < bigWorldBricks; from += fillChunk) {
        server.fillWithBricks(std::min(from + fillChunk, bigWorldBricks), from);
        run.tickAndPump();
    }
    std::printf("filled in process to %zu bricks in %.1f s\n", server.world.allBricks.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count());
    std::vector<double> bigSteps = physicsSteps(server);
    // The million's top layer is plate 24; planting goes on above it.
    phaseFigures big = idleThenPlanting(run, 40, planted);
    reportPhase(bricksText(bigWorldBricks).c_str(), bigSteps, big, 8);

    if (!playersBuildRows(run)) {
        std::printf("a guest of the players' build had no avatar\n");
        return 1;
    }
    return 0;
}
