// Join transfer over loopback: one guest joins a world of 10k or 100k
// bricks; the time from its request for the second half to the last
// add-bricks message, beside what the transport's per-run limit allows for
// the same datagrams. Then the tick's cost while a guest joins a world of a
// million bricks beside 31 players: the server's thread CPU time of every
// tick (less its pacing sleep) from the login to the spawn, its maximum beside
// the maximum of as many ticks with nobody joining. Then the soak
// (joinSoak.h): 31 players planting, undoing and chatting in a world of 175k
// bricks while a 32nd joins, plays and leaves over and over. Every guest
// plays from a loopback address of its own, as the server's limits per
// address expect.

#include "benchFigures.h"
#include "boundUdpSocket.h"
#include "childRun.h"
#include "gameClient.h"
#include "guestLoad.h"
#include "joinSoak.h"
#include "protocol.h"
#include "serverHarness.h"
#include "smokeRun.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// One world per process: the server's world is the process's one world.
int runJoin(int size)
{
    bench::serverHarness server(static_cast<uint16_t>(20950 + size / 10000));
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    server.fillWithBricks(size);
    auto client = testclient::gameClient::overUdp("127.0.0.1", server.port, testclient::loopbackSource(0));
    // The server runs its ticks between the client's pumps.
    client->betweenPumps = [&] { server.loop->tick(); };
    if (!client->connect(5000))
        return 1;
    client->send(testclient::guestLogin("bench", {1, 1, 1}));
    client->waitUntil([&] { return client->waterLevel.has_value(); }, 20000);

    auto start = std::chrono::steady_clock::now();
    uint64_t datagramsBefore = client->link().datagramsReceived;
    client->send(testclient::loadingStageTwo());
    bool done = client->waitUntil([&] { return client->bricks.size() >= static_cast<std::size_t>(size); }, 600000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t datagrams = client->link().datagramsReceived - datagramsBefore;
    // Whole 20 ms runs, each letting at most datagramsPerRun out to a client.
    constexpr uint64_t perRun = zun::datagramsPerRun;
    double limitSeconds = static_cast<double>((datagrams + perRun - 1) / perRun) * 0.020;
    std::printf("join of %d bricks: %s in %.3f s, %llu datagrams; the per-run limit alone would take %.3f s "
                "(ratio %.1f)\n",
                size, done ? "complete" : "INCOMPLETE", seconds, static_cast<unsigned long long>(datagrams),
                limitSeconds, limitSeconds > 0 ? seconds / limitSeconds : 0.0);
    std::fflush(stdout);
    return done ? 0 : 1;
}

const int playersOn = bench::smokeOr(31, 4);
const int crowdWorldBricks = bench::smokeOr(1000000, 20000);
const int referenceTicks = bench::smokeOr(500, 50);
const std::vector<int> joinSizes = bench::smokeOr<std::vector<int>>({10000, 100000}, {1000, 5000});
constexpr double joinTickGoalMs = 20.0;

// The join window's maximum beside the reference's, and the goal for both.
void printMaxBesideReference(const char* figure, const std::vector<double>& samples, const char* reference,
                             const std::vector<double>& referenceSamples)
{
    double max = bench::summarise(samples).max;
    double referenceMax = bench::summarise(referenceSamples).max;
    std::printf("\n%-30s %9s %-26s %9s %8s %s\n", "figure", "ms", "reference", "ms", "ratio", "goal");
    std::printf("%-30s %9.3f %-26s %9.3f %8.2f max < %g %s\n", figure, max, reference, referenceMax,
                referenceMax > 0 ? max / referenceMax : 0.0, joinTickGoalMs,
                max < joinTickGoalMs && referenceMax < joinTickGoalMs ? "ok" : "MISSED");
}

int runJoinBesidePlayers(int size)
{
    bench::serverHarness server(20949);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    bench::guestLoad run(server);
    if (!run.joinAll(playersOn, 0)) {
        std::printf("the %d players did not all join in time\n", playersOn);
        return 1;
    }
    // Filled in loads with ticks between them so that the players' links
    // stay alive; the players are not told.
    constexpr int fillChunk = 50000;
    for (int from = 0; from < size; from += fillChunk) {
        server.fillWithBricks(std::min(from + fillChunk, size), from);
        run.tickAndPump();
    }
    run.forgetReceived();
    std::vector<double> idle;
    for (int i = 0; i < referenceTicks; ++i)
        idle.push_back(run.tickAndPump());

    testclient::gameClient* joiner = nullptr;
    run.guests.run([&] {
        // After the players' addresses.
        auto c = testclient::gameClient::overUdp("127.0.0.1", server.port, testclient::loopbackSource(playersOn));
        if (c) {
            c->link().requestConnection();
            joiner = c.get();
            run.clients.push_back(std::move(c));
        }
    });
    if (!joiner)
        return 1;
    auto connected = [&] { return joiner->link().state == testclient::connectionState::connected; };
    if (!run.runUntil(connected, 30))
        return 1;
    std::vector<double> joining;
    auto timedUntil = [&](const std::function<bool()>& condition, double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            joining.push_back(run.tickAndPump());
        }
        return true;
    };
    auto start = std::chrono::steady_clock::now();
    run.guests.run([&] { joiner->send(testclient::guestLogin("joiner", {1, 1, 1})); });
    bool firstHalf = timedUntil([&] { return joiner->waterLevel.has_value(); }, 60);
    run.guests.run([&] { joiner->send(testclient::loadingStageTwo()); });
    std::size_t requested = joining.size();
    bool done = firstHalf && timedUntil(
                                 [&] {
                                     return joiner->bricks.size() >= static_cast<std::size_t>(size) &&
                                            joiner->controlledNetId.has_value();
                                 },
                                 900);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\na guest joins a %d-brick world beside %d players: %s in %.1f s, %zu ticks\n", size, playersOn,
                done ? "complete" : "INCOMPLETE", seconds, joining.size());
    bench::printFigureHeader();
    std::printf("%s\n", bench::figureLine("tick ms, nobody joining", idle, joinTickGoalMs).c_str());
    std::printf("%s\n", bench::figureLine("tick ms, login to spawn", joining, joinTickGoalMs).c_str());
    // Where one call used to queue the whole second half.
    std::vector<double> atRequest(joining.begin() + static_cast<std::ptrdiff_t>(std::min(requested, joining.size())),
                                  joining.begin() + static_cast<std::ptrdiff_t>(std::min(requested + 5, joining.size())));
    std::printf("%s\n", bench::figureLine("tick ms, the 5 after the second half's request", atRequest,
                                           joinTickGoalMs)
                              .c_str());
    // A maximum grows with the number of samples: the reference is as many
    // ticks again once the joiner is in, with nobody joining.
    std::vector<double> after;
    while (done && after.size() < joining.size())
        after.push_back(run.tickAndPump());
    std::printf("%s\n", bench::figureLine("tick ms, as many ticks after, nobody joining", after, joinTickGoalMs)
                              .c_str());
    printMaxBesideReference("max tick ms, login to spawn", joining, "the same, nobody joining", after);
    std::fflush(stdout);
    return done ? 0 : 1;
}

} // namespace

// No argument: every run. "N": the join of N bricks alone; "crowd [N]": the
// join beside the players alone, to a million bricks unless N is given;
// "soak [N [seconds]]": the soak alone.
int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "crowd")
        return runJoinBesidePlayers(argc > 2 ? std::atoi(argv[2]) : crowdWorldBricks);
    if (argc > 1 && std::string(argv[1]) == "soak")
        return bench::runJoinSoak(argc > 2 ? std::atoi(argv[2]) : bench::soakWorldBricks,
                                  argc > 3 ? std::atof(argv[3]) : bench::soakSeconds);
    if (argc > 1)
        return runJoin(std::atoi(argv[1]));
    int status = 0;
    for (int size : joinSizes)
        status |= bench::inChild([size] { return runJoin(size); });
    status |= bench::inChild([] { return runJoinBesidePlayers(crowdWorldBricks); });
    status |= bench::inChild([] { return bench::runJoinSoak(bench::soakWorldBricks, bench::soakSeconds); });
    return status == 0 ? 0 : 1;
}
