#pragma once
// Joins in a world players are building: 31 guests each plant three bricks a
// second in rows of their own, undo one every four seconds and chat every
// four, pressing the jet key now and then, in a world first planted to 175k
// bricks while they were told of each (plantWorld), while a 32nd guest joins,
// plays three seconds, leaves and comes back a second later, over and over.
// Every tick's thread CPU time (less its pacing sleep) is kept with what of
// it the join transfer's slice and the transport's run took (tickParts.h);
// the ticks from a login to its spawn are the join ticks.

#include "benchFigures.h"
#include "gameClient.h"
#include "guestLoad.h"
#include "serverHarness.h"
#include "smokeRun.h"
#include "tickParts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace bench {

inline const int soakWorldBricks = smokeOr(175000, 5000);
inline const double soakSeconds = smokeOr(300.0, 20.0);

namespace soak {

constexpr int players = 31;
constexpr int joinerPlaysMs = 3000;
constexpr int joinerAwayMs = 1000;
constexpr double goalMs = 20.0;
constexpr double slowMs = 12.0;
// Each player is sent one add-bricks message a tick while the world is
// planted: within what its acknowledgements take.
constexpr int plantedPerTick = 80;

// Player `row`'s k-th brick, clear of the loaded floor and of other rows.
inline testclient::brickPlacement rowBrick(int row, int k)
{
    testclient::brickPlacement b;
    b.gridX = -300 + 3 * (k % 200);
    b.gridY = static_cast<unsigned>(10 + 4 * (k / 200));
    b.gridZ = 300 + 6 * row;
    b.colour = {0.25f, 0.5f, 0.75f, 1.0f};
    b.width = b.length = 2;
    b.height = 3;
    return b;
}

// True at the ticks at which a steady rhythm of `perSecond` acts.
inline bool actsAt(int tick, int perSecond)
{
    return (tick + 1) * perSecond / 50 > tick * perSecond / 50;
}

struct tickRecord {
    double cpuMs = 0;
    double sliceMs = 0;
    double transportMs = 0;
    bool joining = false;
    // Reliable messages queued to the joiner, and of its own acknowledged.
    uint32_t queued = 0;
    uint64_t acknowledged = 0;
};

// A tick that queued or acknowledged more than this for the joiner did so
// for its transfer (the others' news to it is a few a tick).
constexpr unsigned transferBurst = 8;

// Joins, plays and leaves, over and over, from the address after the players'.
class joinerCycle {
public:
    testclient::gameClient* client = nullptr;
    std::vector<double> joinSeconds;

    joinerCycle(guestLoad& r) : run(r) {}

    // Between its login and its spawn.
    bool joining() const { return at == step::loggingIn || at == step::loading; }

    // On the guests' thread, before each tick.
    void act()
    {
        const auto now = std::chrono::steady_clock::now();
        switch (at) {
        case step::away:
            if (now >= due) {
                auto c = testclient::gameClient::overUdp("127.0.0.1", run.server.port,
                                                         testclient::loopbackSource(players));
                if (c) {
                    c->link().requestConnection();
                    client = c.get();
                    run.clients.push_back(std::move(c));
                    at = step::connecting;
                }
            }
            break;
        case step::connecting:
            if (client->link().state == testclient::connectionState::connected) {
                client->send(testclient::guestLogin("joiner", {1, 1, 1}));
                started = now;
                at = step::loggingIn;
            }
            break;
        case step::loggingIn:
            if (client->waterLevel) {
                client->send(testclient::loadingStageTwo());
                at = step::loading;
            }
            break;
        case step::loading:
            if (client->controlledNetId) {
                joinSeconds.push_back(std::chrono::duration<double>(now - started).count());
                due = now + std::chrono::milliseconds(joinerPlaysMs);
                at = step::playing;
            }
            break;
        case step::playing:
            if (now >= due) {
                client->link().disconnect();
                run.clients.pop_back();
                client = nullptr;
                due = now + std::chrono::milliseconds(joinerAwayMs);
                at = step::away;
            }
            break;
        }
    }

    // Its transport handle at the server, or null.
    zun::serverClientHandle* handle() const
    {
        for (const clientData* c : run.server.world.clients)
            if (c->playerName.rfind("joiner", 0) == 0)
                return c->handle;
        return nullptr;
    }

private:
    enum class step { away, connecting, loggingIn, loading, playing };
    guestLoad& run;
    step at = step::away;
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point started = due;
};

// The world as players leave it: planted a tick's share at a time while the
// players are told of every brick, and one in twelve undone in the next
// tick, so that the bricks lie among everything else the server allocated
// meanwhile and their ids have gaps, until `bricks` stand.
inline void plantWorld(guestLoad& run, int bricks)
{
    unifiedWorld& world = run.server.world;
    std::vector<brick*> undoNext;
    for (int made = 0, t = 0; world.allBricks.size() < static_cast<std::size_t>(bricks); ++t) {
        std::vector<brick*> undo;
        for (int k = 0; k < plantedPerTick; ++k) {
            brick* b = serverHarness::floorBrick(made++);
            if (!world.addBrick(b, false, true, false)) {
                delete b;
                continue;
            }
            world.announceLater(b);
            if (made % 12 == 0)
                undo.push_back(b);
        }
        for (brick* b : undoNext)
            world.removeBrickBy(b, nullptr);
        undoNext = std::move(undo);
        run.tickAndPump();
        if (t % 50 == 0)
            run.forgetReceived();
    }
}

inline void printRow(const char* name, const std::vector<double>& samples)
{
    figures f = summarise(samples);
    auto over = [&](double ms) { return std::count_if(samples.begin(), samples.end(), [&](double s) { return s > ms; }); };
    std::printf("%-40s %7zu %8.3f %8.3f %8.3f %7td %7td\n", name, samples.size(), f.median, f.p99, f.max,
                over(slowMs), over(goalMs));
}

} // namespace soak

inline int runJoinSoak(int bricks, double seconds)
{
    using namespace soak;
    serverHarness server(20948);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    guestLoad run(server);
    if (!run.joinAll(players, 0)) {
        std::printf("the %d players did not all join in time\n", players);
        return 1;
    }
    plantWorld(run, bricks);

    // The chat lines' console mirror.
    quietStdout quiet;
    tickParts parts(server.world);
    joinerCycle joiner(run);
    std::vector<int> planted(players, 0);
    std::vector<tickRecord> ticks;
    int chatLines = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int t = 0; std::chrono::steady_clock::now() < end; ++t) {
        run.guests.run([&] {
            for (int i = 0; i < players; ++i) {
                testclient::gameClient& p = *run.clients[static_cast<std::size_t>(i)];
                const int phase = (t + 7 * i) % 200;
                if (actsAt(phase, 3))
                    p.send(testclient::plantBrick(rowBrick(i, planted[static_cast<std::size_t>(i)]++)));
                if (phase == 20)
                    p.send(testclient::undoBrick());
                if (phase == 180)
                    p.send(testclient::chatInput("line " + std::to_string(chatLines++)));
                if (phase == 0 || phase == 25 || phase == 100 || phase == 125) {
                    testclient::playerInputState in;
                    in.jet = phase == 0 || phase == 100;
                    p.send(testclient::playerInput(in));
                }
            }
            joiner.act();
        });
        tickRecord record;
        record.joining = joiner.joining();
        const zun::serverClientHandle* before = joiner.handle();
        const uint32_t nextId = before ? before->nextPacketId : 0;
        const uint64_t acknowledged = before ? before->acknowledgedCount : 0;
        parts.reset();
        record.cpuMs = run.tickAndPump();
        record.sliceMs = parts.sliceMs();
        record.transportMs = parts.transportMs(run.tickEnded);
        if (const zun::serverClientHandle* after = joiner.handle(); after && after == before) {
            record.queued = after->nextPacketId - nextId;
            record.acknowledged = after->acknowledgedCount - acknowledged;
        }
        ticks.push_back(record);
        if (t % 50 == 0)
            run.forgetReceived();
    }
    quiet.restore();

    std::vector<double> joinTicks, queueing, acknowledging, otherTicks, slices, transport, rest;
    for (const tickRecord& r : ticks) {
        if (!r.joining) {
            otherTicks.push_back(r.cpuMs);
            continue;
        }
        joinTicks.push_back(r.cpuMs);
        if (r.queued > transferBurst)
            queueing.push_back(r.cpuMs);
        if (r.acknowledged > transferBurst)
            acknowledging.push_back(r.cpuMs);
        slices.push_back(r.sliceMs);
        transport.push_back(r.transportMs);
        rest.push_back(r.cpuMs - r.sliceMs - r.transportMs);
    }
    std::vector<double>& joinSeconds = joiner.joinSeconds;
    std::sort(joinSeconds.begin(), joinSeconds.end());
    std::printf("\nsoak: %d players planting, undoing and chatting in a world planted to %d bricks (%zu at the end), "
                "a 32nd joining and leaving: %zu joins in %.0f s, each %.1f s at the median (login to spawn), "
                "%zu ticks\n",
                players, bricks, server.world.allBricks.size(), joinSeconds.size(), seconds,
                joinSeconds.empty() ? 0.0 : joinSeconds[joinSeconds.size() / 2], ticks.size());
    std::printf("%-40s %7s %8s %8s %8s %7s %7s\n", "CPU per tick (ms)", "ticks", "median", "p99", "max",
                ">12 ms", ">20 ms");
    printRow("join ticks (login to spawn)", joinTicks);
    printRow("  those queueing its transfer", queueing);
    printRow("  those taking its acknowledgements", acknowledging);
    printRow("  their slice of the transfer", slices);
    printRow("  the transport's run in them", transport);
    printRow("  the rest of them", rest);
    printRow("ticks with nobody joining", otherTicks);
    std::vector<tickRecord> slowest;
    std::copy_if(ticks.begin(), ticks.end(), std::back_inserter(slowest), [](const tickRecord& r) { return r.joining; });
    std::sort(slowest.begin(), slowest.end(), [](const tickRecord& a, const tickRecord& b) { return a.cpuMs > b.cpuMs; });
    slowest.resize(std::min<std::size_t>(slowest.size(), 8));
    std::printf("the slowest join ticks (ms: whole/slice/transport/rest, messages queued/acknowledged):");
    for (const tickRecord& r : slowest)
        std::printf(" %.1f/%.1f/%.1f/%.1f %u/%llu", r.cpuMs, r.sliceMs, r.transportMs, r.cpuMs - r.sliceMs - r.transportMs,
                    r.queued, static_cast<unsigned long long>(r.acknowledged));
    std::printf("\n");
    double joinMax = summarise(joinTicks).max;
    std::printf("longest join tick %.3f ms: goal max < %g %s\n", joinMax, goalMs, joinMax < goalMs ? "ok" : "MISSED");
    std::fflush(stdout);
    return joinSeconds.empty() ? 1 : 0;
}

} // namespace bench
