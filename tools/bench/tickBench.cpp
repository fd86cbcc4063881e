// Tick cost under load: the server idle with nobody connected in a 100k-brick
// world, then 32 guests joined over loopback, one of whom plants bricks as
// fast as its reliable window lets them out. The server's thread CPU time per
// tick (less its pacing sleep) is measured with everyone idle and while the
// planting goes on, at 100k bricks and again after the world has been filled
// in process to a million. The guests run on a thread of their own.

#include "clock.h"
#include "gameClient.h"
#include "protocol.h"
#include "serverHarness.h"
#include "threadCpuTime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int worldBricks = 100000;
constexpr int bigWorldBricks = 1000000;
constexpr int clientCount = 32;
constexpr int idleTicks = 250;
constexpr int plantingTicks = 500;

struct figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

figures summarise(std::vector<double> samples)
{
    figures f;
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    f.median = samples[samples.size() / 2];
    f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    f.max = samples.back();
    return f;
}

// The system clock, except that the thread CPU time charged while the tick
// sleeps to keep its pace is set apart: the server does nothing then, yet on
// a loaded host a thread with a large resident set is charged for its sleeps
// (an 18 ms sleep with 2.5 GB resident measured a p99 of 31 ms here), which
// would be taken for the tick's own cost.
class pacingClock : public zun::clockSource {
public:
    double sleptCpuMs = 0;

    pacingClock() : system(zun::currentClock()) { zun::setClock(this); }
    ~pacingClock() override { zun::setClock(nullptr); }
    uint32_t ticks() override { return system.ticks(); }
    uint64_t steadyMs() override { return system.steadyMs(); }
    void delay(uint32_t ms) override
    {
        double before = threadCpuSeconds();
        system.delay(ms);
        sleptCpuMs += (threadCpuSeconds() - before) * 1e3;
    }

private:
    zun::clockSource& system;
};

// The guests live on a thread of their own and run one task at a time while
// the server waits. glibc gives that thread a heap of its own, so what the
// guests allocate and free (every decoded message, the brick models as they
// grow) no longer shares the server's heap, whose allocations then paid for
// it; the idle p99 fell by about a third with this alone.
class guestThread {
public:
    guestThread() : worker([this] { serve(); }) {}
    ~guestThread()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }

    void run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> hold(lock);
        pending = std::move(task);
        changed.notify_all();
        changed.wait(hold, [this] { return !pending; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> pending;
    bool stopping = false;
    std::thread worker;

    void serve()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return pending || stopping; });
            if (!pending)
                return;
            pending();
            pending = nullptr;
            changed.notify_all();
        }
    }
};

class load {
public:
    bench::serverHarness& server;
    std::vector<std::unique_ptr<testclient::gameClient>> clients;
    guestThread guests;
    pacingClock& pacing;

    load(bench::serverHarness& s, pacingClock& p) : server(s), pacing(p) {}

    // One server tick, timed without its pacing sleep, then one pump of
    // every client.
    double tickAndPump()
    {
        double before = threadCpuSeconds();
        double sleptBefore = pacing.sleptCpuMs;
        server.loop->tick();
        double spent = (threadCpuSeconds() - before) * 1e3 - (pacing.sleptCpuMs - sleptBefore);
        guests.run([this] {
            for (auto& c : clients)
                c->pump();
        });
        return spent;
    }

    bool runUntil(const std::function<bool()>& condition, double seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            tickAndPump();
        }
        return true;
    }

    bool everyone(const std::function<bool(testclient::gameClient&)>& condition)
    {
        return std::all_of(clients.begin(), clients.end(), [&](auto& c) { return condition(*c); });
    }

    bool joinAll()
    {
        bool made = true;
        guests.run([&] {
            for (int i = 0; i < clientCount && made; ++i) {
                auto c = testclient::gameClient::overUdp("127.0.0.1", server.port);
                made = c != nullptr;
                if (made) {
                    c->link().requestConnection();
                    clients.push_back(std::move(c));
                }
            }
        });
        if (!made)
            return false;
        auto connected = [](testclient::gameClient& c) {
            return c.link().state == testclient::connectionState::connected;
        };
        if (!runUntil([&] { return everyone(connected); }, 30))
            return false;
        guests.run([this] {
            for (int i = 0; i < clientCount; ++i)
                clients[static_cast<std::size_t>(i)]->send(
                    testclient::guestLogin("guest" + std::to_string(i), {1, 1, 1}));
        });
        auto firstHalf = [](testclient::gameClient& c) { return c.waterLevel.has_value(); };
        if (!runUntil([&] { return everyone(firstHalf); }, 60))
            return false;
        guests.run([this] {
            for (auto& c : clients)
                c->send(testclient::loadingStageTwo());
        });
        std::size_t bricks = server.world.allBricks.size();
        auto world = [bricks](testclient::gameClient& c) {
            return c.bricks.size() >= bricks && c.controlledNetId.has_value();
        };
        if (!runUntil([&] { return everyone(world); }, 600))
            return false;
        // The join's decoded messages are of no further use.
        forgetReceived();
        return true;
    }

    // Decoded messages pile up on every client; only the models matter here.
    void forgetReceived()
    {
        guests.run([this] {
            for (auto& c : clients) {
                c->received.clear();
                c->skipReceived();
            }
        });
    }
};

void report(const char* phase, const std::vector<double>& samples)
{
    figures f = summarise(samples);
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
double coreShare(bench::serverHarness& server, pacingClock& pacing, int ticks)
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

phaseFigures idleThenPlanting(load& run, unsigned layer, int& planted)
{
    phaseFigures out;
    for (int i = 0; i < idleTicks; ++i) {
        out.idle.push_back(run.tickAndPump());
        if (i % 50 == 0)
            run.forgetReceived();
    }
    // The planter keeps twice its in-flight window queued, so the transport,
    // not the client, sets the pace.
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

void reportPhase(const char* size, const std::vector<double>& steps, const phaseFigures& f, double p99Goal)
{
    std::string at = std::string(" (") + size + ")";
    report(("physics step alone" + at).c_str(), steps);
    report(("idle, 32 guests" + at).c_str(), f.idle);
    report(("one guest planting" + at).c_str(), f.planting);
    std::printf("during planting: %zu bricks reached another guest in %d ticks (%.0f per second)\n", f.seen,
                plantingTicks, static_cast<double>(f.seen) / (plantingTicks * 0.020));
    double p99 = summarise(f.planting).p99;
    std::printf("goal: p99 under %.0f ms while planting at %s: %s\n", p99Goal, size, p99 < p99Goal ? "met" : "missed");
}

} // namespace

int main()
{
    pacingClock pacing;
    bench::serverHarness server(20960);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    server.fillWithBricks(worldBricks);
    std::vector<double> steps = physicsSteps(server);
    double share = coreShare(server, pacing, idleTicks);
    std::printf("idle server, nobody connected, %d bricks: %.2f %% of a core (goal under 3 %%: %s)\n", worldBricks,
                share * 100, share < 0.03 ? "met" : "missed");

    load run(server, pacing);
    auto joinStart = std::chrono::steady_clock::now();
    if (!run.joinAll()) {
        std::printf("the %d guests did not all join in time\n", clientCount);
        return 1;
    }
    std::printf("%d guests joined a %d-brick world in %.1f s\n", clientCount, worldBricks,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - joinStart).count());
    int planted = 0;
    phaseFigures small = idleThenPlanting(run, 20, planted);
    reportPhase("100k bricks", steps, small, 5);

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
    reportPhase("1M bricks", bigSteps, big, 8);
    return 0;
}
