// Chat flood over loopback: 32 guests each send 100 chat lines per run while
// one clientChat listener is installed. The server's thread CPU time per
// tick, beside the same crowd idle and the same flood of ping replies; the
// goal is on the 99th percentile.

#include "benchFigures.h"
#include "guestLoad.h"
#include "protectedCall.h"
#include "smokeRun.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const int clientCount = bench::smokeOr(32, 6);
constexpr int linesPerRun = 100;
const int idleTicks = bench::smokeOr(250, 20);
const int floodTicks = bench::smokeOr(500, 30);
const int drainTicks = bench::smokeOr(300, 50);
constexpr double goalMs = 5;
// Reliable lines a client keeps unacknowledged at most, so that memory stays
// bounded while the server reads only its per-run share.
constexpr std::size_t maxInFlight = 1000;

} // namespace

int main()
{
    bench::serverHarness server(20970);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    luaCallResult installed = runString(server.world.luaState, R"(
        seen = 0
        function onChat(client, line) seen = seen + 1 return line, false end
        registerEventListener("clientChat", "onChat")
    )", "bench");
    if (!installed.ok) {
        std::printf("listener: %s\n", installed.errorText.c_str());
        return 1;
    }
    bench::quietStdout quiet;
    bench::guestLoad run(server);
    if (!run.joinAll(clientCount, 0)) {
        quiet.restore();
        std::printf("the %d guests did not all join in time\n", clientCount);
        return 1;
    }

    std::vector<double> idle;
    for (int i = 0; i < idleTicks; ++i) {
        idle.push_back(run.tickAndPump());
        if (i % 50 == 0)
            run.forgetReceived();
    }
    // The same flood of datagrams through a handler that does next to
    // nothing (ping replies), then of chat lines.
    auto floodWith = [&](const std::function<zun::packet(int)>& message, int& sent) {
        std::vector<double> ticks;
        for (int i = 0; i < floodTicks; ++i) {
            run.guests.run([&] {
                for (auto& c : run.clients)
                    for (int n = 0; n < linesPerRun && c->link().link->criticalPackets.size() < maxInFlight; ++n)
                        c->send(message(sent++));
            });
            ticks.push_back(run.tickAndPump());
            if (i % 50 == 0)
                run.forgetReceived();
        }
        // Let the backlog drain before the next phase.
        for (int i = 0; i < drainTicks; ++i)
            run.tickAndPump();
        run.forgetReceived();
        return ticks;
    };
    int pings = 0, sent = 0;
    std::vector<double> pingFlood = floodWith([](int n) { return testclient::pingReply(static_cast<uint32_t>(n)); }, pings);
    std::vector<double> flood =
        floodWith([](int n) { return testclient::chatInput("line " + std::to_string(n) + " of the flood"); }, sent);
    lua_getglobal(server.world.luaState, "seen");
    double seen = lua_tonumber(server.world.luaState, -1);
    lua_pop(server.world.luaState, 1);
    quiet.restore();

    std::printf("%d guests; %d ping replies, then %d chat lines, sent in %d ticks each; the listener saw %.0f lines "
                "(%.1f per tick)\n",
                clientCount, pings, sent, floodTicks, seen, seen / floodTicks);
    std::printf("server CPU per tick, milliseconds\n");
    bench::printFigureHeader();
    const std::string guests = std::to_string(clientCount);
    std::printf("%s\n", bench::figureLine("idle (" + guests + " guests)", idle, goalMs, bench::goalOn::p99).c_str());
    std::printf("%s\n", bench::figureLine("ping-reply flood (same datagrams)", pingFlood, goalMs,
                                          bench::goalOn::p99).c_str());
    std::printf("%s\n",
                bench::figureLine("chat flood (" + guests + " x 100 lines per run)", flood, goalMs, bench::goalOn::p99)
                    .c_str());
    bench::figures chat = bench::summarise(flood), baseline = bench::summarise(pingFlood);
    std::printf("chat flood against the ping-reply flood: median %.2fx, p99 %.2fx\n", chat.median / baseline.median,
                chat.p99 / baseline.p99);
    return 0;
}
