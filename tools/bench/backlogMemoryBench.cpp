// The server's resident size through a script's huge bursts to players that
// have stopped acknowledging: ten guests over loopback, each sent 150,000
// lines of 190 characters by an add-on script, which they never acknowledge (they go on
// sending keep-alives, so that only their backlogs drop them). The resident
// size before the bursts, at its peak, and 10 s after the last of them was
// dropped, against the goal of falling back within 2x of where it was; and
// how long each hand-back of the freed memory to the system took.
// `backlogMemoryBench keep` runs the same with the hand-back turned off.

#include "boundUdpSocket.h"
#include "gameClient.h"
#include "protectedCall.h"
#include "serverHarness.h"
#include "smokeRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr double dropDeadlineSeconds = 120;
constexpr double goalRatio = 2;

using steadyClock = std::chrono::steady_clock;

double secondsSince(steadyClock::time_point start)
{
    return std::chrono::duration<double>(steadyClock::now() - start).count();
}

// The process's resident size in bytes, or 0 when it cannot be read.
double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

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

} // namespace

int main(int argc, char** argv)
{
    const bool handBack = !(argc > 1 && std::string(argv[1]) == "keep");
    bench::serverHarness server(benchPort);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    zun::server& transport = *server.world.udpServer;
    std::vector<double> handBackMs;
    if (handBack) {
        std::function<void()> returnFreedMemory = transport.returnFreedMemory;
        transport.returnFreedMemory = [&handBackMs, returnFreedMemory] {
            auto start = steadyClock::now();
            returnFreedMemory();
            handBackMs.push_back(secondsSince(start) * 1e3);
        };
    } else {
        transport.returnFreedMemory = nullptr;
    }
    luaCallResult installed = runString(server.world.luaState, burstScript, "bench");
    if (!installed.ok) {
        std::printf("script: %s\n", installed.errorText.c_str());
        return 1;
    }

    std::vector<std::unique_ptr<testclient::gameClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto c = testclient::gameClient::overUdp("127.0.0.1", benchPort,
                                                 testclient::loopbackSource(static_cast<unsigned>(i)));
        if (!c) {
            std::printf("could not bind a loopback address\n");
            return 1;
        }
        c->betweenPumps = [&] { server.loop->tick(); };
        if (!c->joinAsGuest("listener" + std::to_string(i), {1, 1, 1}, 30000)) {
            std::printf("guest %d did not join in time\n", i);
            return 1;
        }
        c->betweenPumps = nullptr;
        clients.push_back(std::move(c));
    }
    // Settled: every join acknowledged.
    for (int t = 0; t < 50; ++t) {
        server.loop->tick();
        for (auto& c : clients)
            c->pump();
    }
    const double before = residentBytes();

    auto burstStart = steadyClock::now();
    luaCallResult burst = runString(server.world.luaState, "burst(" + std::to_string(linesPerClient) + ")", "bench");
    if (!burst.ok) {
        std::printf("burst: %s\n", burst.errorText.c_str());
        return 1;
    }
    double burstSeconds = secondsSince(burstStart);
    double peak = residentBytes();
    // From now on the clients read nothing and acknowledge nothing, but the
    // server still hears from them.
    auto sendKeepAlives = [&] {
        for (auto& c : clients)
            c->link().sendKeepAlive();
    };
    auto dropsStart = steadyClock::now();
    while (transport.connectedClients > 0 && secondsSince(dropsStart) < dropDeadlineSeconds) {
        sendKeepAlives();
        server.loop->tick();
        peak = std::max(peak, residentBytes());
    }
    if (transport.connectedClients > 0) {
        std::printf("the clients were not dropped within %.0f s of the burst\n", dropDeadlineSeconds);
        return 1;
    }
    double dropSeconds = secondsSince(dropsStart);
    auto afterStart = steadyClock::now();
    while (secondsSince(afterStart) < secondsAfter)
        server.loop->tick();
    const double after = residentBytes();
    if (before <= 0 || after <= 0) {
        std::printf("the resident size could not be read\n");
        return 1;
    }

    std::printf("%d guests, each sent %d chat lines by a script in %.1f s, acknowledging none; dropped %.1f s "
                "later; the hand-back of freed memory %s\n",
                clientCount, linesPerClient, burstSeconds, dropSeconds, handBack ? "on" : "off");
    std::printf("%-44s %10s\n", "resident size", "MB");
    std::printf("%-44s %10.1f\n", "before the bursts", megabytes(before));
    std::printf("%-44s %10.1f\n", "at the peak", megabytes(peak));
    std::printf("%-44s %10.1f\n", ("after the drops, " + std::to_string(int(secondsAfter)) + " s later").c_str(),
                megabytes(after));
    std::printf("after against before: %.2fx (goal <= %.0fx: %s)\n", after / before, goalRatio,
                after / before <= goalRatio ? "ok" : "MISSED");
    if (handBack) {
        std::string each;
        for (double ms : handBackMs)
            each += (each.empty() ? " (ms of its tick each: " : ", ") + std::to_string(ms).substr(0, 5);
        std::printf("memory handed back to the system %zu times%s\n", handBackMs.size(),
                    each.empty() ? "" : (each + ")").c_str());
    }
    return 0;
}
