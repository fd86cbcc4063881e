// Runaway evaluated code over loopback: a player with Lua access sends an
// endless loop, or a loop of pcalls around one, and waits for the stop line
// on its console while another player watches. The time from the message to
// the stop line and the longest tick around it, each beside the goal.

#include "benchFigures.h"
#include "boundUdpSocket.h"
#include "connectionLife.h"
#include "gameClient.h"
#include "serverHarness.h"
#include "smokeRun.h"
#include "threadCpuTime.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// smokeOr picks the smaller count for the smoke run.
const int runsPerSource = bench::smokeOr(20, 2);
constexpr double goalMs = 100;
// Any digest will do: the benchmark sets the server's expectation itself.
const std::string digest(64, 'a');

using steadyClock = std::chrono::steady_clock;

// Wall milliseconds from a to b. The result is negative if b comes first.
double msBetween(steadyClock::time_point a, steadyClock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// get returns null for anything other than a text message. Only console lines carrying the stop
// text count.
bool isStopLine(const testclient::serverMessage& m)
{
    const auto* line = m.get<testclient::textMessage>();
    return line && line->sub == testclient::textSub::consoleLine &&
           line->text.find("Evaluated code stopped after") != std::string::npos;
}

} // namespace

int main()
{
    // Setting evalPassword to the same digest the evaluator sends is what grants it Lua access.
    bench::serverHarness server(20971);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    server.world.useEvalPassword = true;
    server.world.evalPassword = digest;
    // The stop line reaches the evaluator's console as in the server.
    zun::logger::setCallback(updateClientConsoles);
    bench::quietStdout quiet;

    std::vector<std::unique_ptr<testclient::gameClient>> clients;
    // Guests join one at a time. The source index is the count joined so far, so each gets its own
    // loopback source. betweenPumps ticks the server while a guest waits to join.
    for (const char* name : {"evaluator", "watcher"}) {
        auto c = testclient::gameClient::overUdp("127.0.0.1", server.port,
                                                 testclient::loopbackSource(static_cast<unsigned>(clients.size())));
        c->betweenPumps = [&] { server.loop->tick(); };
        if (!c->joinAsGuest(name, {1, 1, 1}, 20000)) {
            quiet.restore();
            std::printf("%s could not join\n", name);
            return 1;
        }
        clients.push_back(std::move(c));
    }
    testclient::gameClient& evaluator = *clients[0];
    testclient::gameClient& watcher = *clients[1];
    evaluator.send(testclient::luaAccessRequest(digest));
    if (!evaluator.waitForType(testclient::serverType::luaAccessResult, 5000)) {
        quiet.restore();
        std::printf("no Lua access\n");
        return 1;
    }
    // From here the measuring loop alone ticks the server, so each tick is timed once.
    evaluator.betweenPumps = nullptr;

    struct source {
        const char* what;
        const char* code;
    };
    const source sources[] = {
        {"while true do end", "while true do end"},
        {"pcall loop", "while true do pcall(function() while true do end end) end"},
    };
    std::vector<std::string> report;
    for (const source& s : sources) {
        std::vector<double> toStop, longestTick, evalTickCpu;
        for (int run = 0; run < runsPerSource; ++run) {
            // Old messages are skipped so that a stop line from an earlier run cannot end this
            // one.
            evaluator.skipReceived();
            auto sent = steadyClock::now();
            evaluator.send(testclient::evalCode(digest, s.code));
            evaluator.pump();
            double longest = 0, longestCpu = 0;
            bool stopped = false;
            // Ticks until the stop line is back, then two more.
            for (int after = 0; after < 3;) {
                auto before = steadyClock::now();
                double cpuBefore = threadCpuSeconds();
                server.loop->tick();
                // The server ticks on this thread, so thread CPU covers the evaluated code's own
                // running. Wall time also counts waits.
                longestCpu = std::max(longestCpu, (threadCpuSeconds() - cpuBefore) * 1e3);
                longest = std::max(longest, msBetween(before, steadyClock::now()));
                evaluator.pump();
                watcher.pump();
                if (!stopped) {
                    // Received messages are scanned each tick until the first stop line. The delay
                    // is taken at the tick whose pump brought it.
                    for (std::size_t i = 0; i < evaluator.received.size(); ++i)
                        if (isStopLine(evaluator.received[i])) {
                            stopped = true;
                            toStop.push_back(msBetween(sent, steadyClock::now()));
                        }
                    if (msBetween(sent, steadyClock::now()) > 10000)
                        break;
                } else {
                    ++after;
                }
            }
            if (!stopped) {
                quiet.restore();
                std::printf("%s: no stop line within 10 s\n", s.what);
                return 1;
            }
            // Cleared so that the next run's scan starts empty.
            evaluator.received.clear();
            watcher.received.clear();
            longestTick.push_back(longest);
            evalTickCpu.push_back(longestCpu);
        }
        // Each source gives three rows, all judged against the same 100 ms goal.
        report.push_back(bench::figureLine(std::string(s.what) + ": message to stop line", toStop, goalMs));
        report.push_back(bench::figureLine(std::string(s.what) + ": longest tick (wall)", longestTick, goalMs));
        report.push_back(bench::figureLine(std::string(s.what) + ": longest tick (CPU)", evalTickCpu, goalMs));
    }
    quiet.restore();
    std::printf("%d runs of each, milliseconds\n", runsPerSource);
    bench::printFigureHeader();
    for (const std::string& line : report)
        std::printf("%s\n", line.c_str());
    return 0;
}
