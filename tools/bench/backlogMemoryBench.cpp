// The server's resident size and tick through a script's huge bursts to
// players that have stopped acknowledging: ten guests over loopback, each
// sent 150,000 lines of 190 characters by an add-on script, which they never
// acknowledge (they go on sending keep-alives, so that only their backlogs
// drop them). Once in the server's start-up world, once in a world of a
// million bricks. The resident size before the bursts, at its peak, and 10 s
// after the last guest was dropped, against the goal of falling back within
// 2x of where it was; the longest hand-back of freed memory to the system,
// the longest tick that made one, and the longest tick from the end of the
// bursts to the end of the run, against the tick's 20 ms. A tick is the
// server thread's CPU time, less what its pacing sleep was charged.
// `backlogMemoryBench keep` runs the same with the hand-back turned off;
// `backlogMemoryBench [keep] N` the world of N bricks alone.

#include "benchFigures.h"
#include "boundUdpSocket.h"
#include "childRun.h"
#include "gameClient.h"
#include "pacingClock.h"
#include "processMemory.h"
#include "protectedCall.h"
#include "serverHarness.h"
#include "smokeRun.h"
#include "threadCpuTime.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t benchPort = 20990;
const int clientCount = bench::smokeOr(10, 3);
// Over maxCriticalBacklog, so that a client that stops acknowledging goes
// ten seconds later.
const int linesPerClient = bench::smokeOr(150000, 40000);
const double secondsAfter = bench::smokeOr(10.0, 1.0);
// The smoke form's world is a single layer.
const int bigWorldBricks = bench::smokeOr(1000000, 40000);
constexpr int fillChunk = 50000;
const int referenceTicks = bench::smokeOr(250, 20);
constexpr double dropDeadlineSeconds = 120;
constexpr double residentGoalRatio = 2;
constexpr double tickGoalMs = 20;

using steadyClock = std::chrono::steady_clock;

double secondsSince(steadyClock::time_point start)
{
    return std::chrono::duration<double>(steadyClock::now() - start).count();
}

using bench::residentBytes;

double megabytes(double bytes)
{
    return bytes / 1e6;
}

// Lines as long as a player's chat line may be.
const char* burstScript = R"(
    function burst(lines)
        local filler = string.rep("x", 180)
        for c = 0, getNumClients() - 1 do
            local client = getClientIdx(c)
            for i = 1, lines do
                client:sendMessage(string.format("%08d %s", i, filler), "bench")
            end
        end
    end
)";

void printFigureHeader()
{
    std::printf("%-44s %9s  %-36s %9s %7s  %s\n", "figure", "value", "reference", "value", "ratio", "goal");
}

// A figure beside its reference, and whether the judged one meets its goal.
void printFigure(const std::string& figure, double value, const std::string& reference, double referenceValue,
                 const std::string& goal, bool met)
{
    std::printf("%-44s %9.1f  %-36s %9.1f %7.2f  %s %s\n", figure.c_str(), value, reference.c_str(), referenceValue,
                referenceValue > 0 ? value / referenceValue : 0.0, goal.c_str(), met ? "ok" : "MISSED");
}

std::string bricksText(int count)
{
    return count >= 1000000 && count % 1000000 == 0 ? std::to_string(count / 1000000) + "M bricks"
                                                    : std::to_string(count) + " bricks";
}

int runWorld(int worldBricks, bool handBack)
{
    bench::serverHarness server(benchPort);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    bench::pacingClock pacing;
    // The server's console mirror stays out of the report.
    bench::quietStdout quiet;
    auto fail = [&quiet](const std::string& why) {
        quiet.restore();
        std::printf("%s\n", why.c_str());
        return 1;
    };
    zun::server& transport = *server.world.udpServer;
    std::vector<double> handBackMs;
    bool handedBack = false;
    if (handBack) {
        std::function<void()> returnFreedMemory = transport.returnFreedMemory;
        transport.returnFreedMemory = [&handBackMs, &handedBack, returnFreedMemory] {
            auto start = steadyClock::now();
            returnFreedMemory();
            handBackMs.push_back(secondsSince(start) * 1e3);
            handedBack = true;
        };
    } else {
        transport.returnFreedMemory = nullptr;
    }
    luaCallResult installed = runString(server.world.luaState, burstScript, "bench");
    if (!installed.ok)
        return fail("script: " + installed.errorText);
    // The smoke form gives the backlogs up as the bursts cross a small bound
    // on all of them, rather than ten seconds after the last acknowledgement.
    if (bench::smokeRun())
        transport.totalBacklogBound = std::size_t(8) << 20;
    auto tick = [&] {
        double before = threadCpuSeconds();
        double sleptBefore = pacing.sleptCpuMs;
        server.loop->tick();
        return (threadCpuSeconds() - before) * 1e3 - (pacing.sleptCpuMs - sleptBefore);
    };

    std::vector<std::unique_ptr<testclient::gameClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto c = testclient::gameClient::overUdp("127.0.0.1", benchPort,
                                                 testclient::loopbackSource(static_cast<unsigned>(i)));
        if (!c)
            return fail("could not bind a loopback address");
        c->betweenPumps = [&] { server.loop->tick(); };
        if (!c->joinAsGuest("listener" + std::to_string(i), {1, 1, 1}, 30000))
            return fail("guest " + std::to_string(i) + " did not join in time");
        c->betweenPumps = nullptr;
        clients.push_back(std::move(c));
    }
    auto tickAndPump = [&] {
        double ms = tick();
        for (auto& c : clients)
            c->pump();
        return ms;
    };
    // The guests joined first, then the world filled in loads with ticks
    // between them: a join of a million bricks each would take minutes. The
    // guests are not told.
    for (int from = 0; from < worldBricks; from += fillChunk) {
        server.fillWithBricks(std::min(from + fillChunk, worldBricks), from);
        tickAndPump();
    }
    // As start-up does once the world is built.
    zun::returnFreeHeap();
    // Settled: every join acknowledged; the reference of the tick alone.
    std::vector<double> reference;
    for (int t = 0; t < referenceTicks; ++t)
        reference.push_back(tickAndPump());
    const double before = residentBytes();

    auto burstStart = steadyClock::now();
    luaCallResult burst = runString(server.world.luaState, "burst(" + std::to_string(linesPerClient) + ")", "bench");
    if (!burst.ok)
        return fail("burst: " + burst.errorText);
    double burstSeconds = secondsSince(burstStart);
    double peak = residentBytes();
    // From now on the clients read nothing and acknowledge nothing, but the
    // server still hears from them.
    std::vector<double> ticks, handingBack;
    auto timedTick = [&] {
        handedBack = false;
        double ms = tick();
        ticks.push_back(ms);
        if (handedBack)
            handingBack.push_back(ms);
        peak = std::max(peak, residentBytes());
    };
    auto dropsStart = steadyClock::now();
    while (transport.connectedClients > 0 && secondsSince(dropsStart) < dropDeadlineSeconds) {
        for (auto& c : clients)
            c->link().sendKeepAlive();
        timedTick();
    }
    if (transport.connectedClients > 0)
        return fail("the clients were not dropped within " + std::to_string(int(dropDeadlineSeconds)) +
                    " s of the burst");
    double dropSeconds = secondsSince(dropsStart);
    auto afterStart = steadyClock::now();
    while (secondsSince(afterStart) < secondsAfter)
        timedTick();
    const double after = residentBytes();
    if (before <= 0 || after <= 0)
        return fail("the resident size could not be read");
    if (handBack && handBackMs.empty())
        return fail("memory was never handed back");
    quiet.restore();

    std::printf("\n%s: %d guests, each sent %d chat lines by a script in %.1f s, acknowledging none; dropped %.1f s "
                "later; the hand-back of freed memory %s\n",
                bricksText(worldBricks).c_str(), clientCount, linesPerClient, burstSeconds, dropSeconds,
                handBack ? "on" : "off");
    std::printf("resident size, MB: %.1f before the bursts, %.1f at the peak, %.1f %d s after the drops (the "
                "bursts' growth %.1f, of which %.1f kept)\n",
                megabytes(before), megabytes(peak), megabytes(after), int(secondsAfter), megabytes(peak - before),
                megabytes(std::max(0.0, after - before)));
    if (handBack) {
        std::string each;
        for (double ms : handBackMs)
            each += (each.empty() ? " (ms each: " : ", ") + std::to_string(ms).substr(0, 5);
        std::printf("memory handed back to the system %zu times%s\n", handBackMs.size(),
                    each.empty() ? "" : (each + ")").c_str());
    }
    bench::figures idle = bench::summarise(reference);
    bench::figures all = bench::summarise(ticks);
    std::string idleText = "longest of " + std::to_string(reference.size()) + " ticks before, ms";
    char tickGoal[32];
    std::snprintf(tickGoal, sizeof tickGoal, "< %g ms", tickGoalMs);
    char residentGoal[32];
    std::snprintf(residentGoal, sizeof residentGoal, "<= %gx", residentGoalRatio);
    printFigureHeader();
    if (handBack) {
        double longestHandBack = *std::max_element(handBackMs.begin(), handBackMs.end());
        double longestHandingBack = bench::summarise(handingBack).max;
        printFigure("longest hand-back, ms", longestHandBack, idleText, idle.max, tickGoal,
                    longestHandBack < tickGoalMs);
        printFigure("longest tick handing back, ms", longestHandingBack, idleText, idle.max, tickGoal,
                    longestHandingBack < tickGoalMs);
    }
    printFigure("longest tick of the drops and " + std::to_string(int(secondsAfter)) + " s after, ms", all.max,
                idleText, idle.max, tickGoal, all.max < tickGoalMs);
    printFigure("resident size after the drops, MB", megabytes(after), "before the bursts, MB", megabytes(before),
                residentGoal, after / before <= residentGoalRatio);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    const bool handBack = !(argc > arg && std::string(argv[arg]) == "keep");
    if (!handBack)
        ++arg;
    if (argc > arg)
        return runWorld(std::atoi(argv[arg]), handBack);
    int status = bench::inChild([handBack] { return runWorld(0, handBack); });
    status |= bench::inChild([handBack] { return runWorld(bigWorldBricks, handBack); });
    return status == 0 ? 0 : 1;
}
