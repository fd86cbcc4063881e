// What talking to the master server costs the tick: the CPU time of the
// tick's master-server steps (the heartbeat when due, driving every open
// request, admitting or refusing) on the server's thread, with logged-in
// players whose verification waits at a stand-in master server on 127.0.0.1.
// First one player whose verification is never answered, then 32 whose
// answers take 5 s and who are then admitted. The ticks in which the
// requests are still on their way to the master server (TCP and TLS set-up)
// are reported apart, against a goal of their own: logins that arrive
// together must not make one long tick. The rest of each 20 ms tick is the
// transport's run and the clients' pumps, outside the measurement.

#include "benchFigures.h"
#include "boundUdpSocket.h"
#include "fakeMaster.h"
#include "gameClient.h"
#include "globals.h"
#include "masterServer.h"
#include "playerVerification.h"
#include "serverHarness.h"
#include "smokeRun.h"
#include "threadCpuTime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t benchPort = 20962;
const int clientCount = bench::smokeOr(32, 4);
const int unansweredTicks = bench::smokeOr(250, 20);
// Seconds the stand-in master server takes to answer a verification.
const int answerDelay = bench::smokeOr(5, 1);
constexpr double goalP99Ms = 0.2;
constexpr double goalSetUpMaxMs = 20;

// A series without a goal of its own, in the same columns.
void printFigures(const std::string& name, const std::vector<double>& samples)
{
    bench::figures f = bench::summarise(samples);
    std::printf("%-52s %9.3f %9.3f %9.3f\n", name.c_str(), f.median, f.p99, f.max);
}

class run {
public:
    bench::serverHarness& server;
    std::vector<std::unique_ptr<testclient::gameClient>> clients;
    std::chrono::steady_clock::time_point nextTick = std::chrono::steady_clock::now();

    explicit run(bench::serverHarness& s) : server(s) {}

    // One paced tick: the master-server steps timed, then the transport and
    // every client.
    double tick()
    {
        std::this_thread::sleep_until(nextTick);
        nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        double before = threadCpuSeconds();
        server.loop->masterServerSteps();
        double spent = (threadCpuSeconds() - before) * 1e3;
        server.world.udpServer->run();
        for (auto& c : clients)
            c->pump();
        return spent;
    }

    bool tickUntil(const std::function<bool()>& condition, double seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            tick();
        }
        return true;
    }

    // Connects `names.size()` clients and sends each its verified login.
    bool logIn(const std::vector<std::string>& names)
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto c = testclient::gameClient::overUdp("127.0.0.1", benchPort,
                                                     testclient::loopbackSource(static_cast<unsigned>(clients.size())));
            if (!c)
                return false;
            c->link().requestConnection();
            clients.push_back(std::move(c));
        }
        auto connected = [&] {
            return std::all_of(clients.begin(), clients.end(), [](auto& c) {
                return c->link().state == testclient::connectionState::connected;
            });
        };
        if (!tickUntil(connected, 30))
            return false;
        for (std::size_t i = 0; i < names.size(); ++i)
            clients[i]->send(testclient::verifiedLogin(names[i], "0123456789abcdef", {1, 1, 1}));
        return tickUntil([&] { return countIn(loginPending) == static_cast<int>(names.size()); }, 30);
    }

    int countIn(int32_t state) const
    {
        return static_cast<int>(std::count_if(server.world.clients.begin(), server.world.clients.end(),
                                              [&](const clientData* c) { return c->loginState == state; }));
    }

    void dropEveryone()
    {
        while (!server.world.clients.empty())
            server.world.udpServer->kick(server.world.clients.front()->handle, zun::kickReasonGame);
        clients.clear();
        for (int i = 0; i < 5; ++i)
            tick();
    }
};

} // namespace

int main()
{
    testsupport::fakeMaster master(R"({"/verifyPlayer.php": {"mute": {"none": true},
                                                            "*": {"body": "GOOD 1", "delay": )" +
                                   std::to_string(answerDelay) + R"(}},
                                       "/heartbeat.php": {"*": {"body": "OK"}}})");
    if (!master.ready()) {
        std::printf("the stand-in master server did not start (python3 and openssl are needed)\n");
        return 1;
    }
    // The server's console mirror is not the report.
    bench::quietStdout quiet;
    auto fail = [&](const char* why) {
        quiet.restore();
        std::printf("%s\n", why);
        return 1;
    };
    bench::serverHarness server(benchPort);
    if (!server.ready())
        return fail("could not open the benchmark port");
    masterSettings().address = master.address();
    masterSettings().caFile = master.caFile();
    key = "0123456789abcdefghij0123456789abcdefghij";
    keyID = "7";
    server.world.curlMulti = createCurlMulti();
    server.loop->postFirstHeartbeat();
    run load(server);

    auto askedAtMaster = [&](std::size_t count) {
        return [&master, count] { return master.requestsTo("/verifyPlayer.php").size() >= count; };
    };
    // Ticks until the requests have reached the master server: connections
    // and TLS handshakes.
    std::vector<double> settingUp;
    auto setUp = [&](std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!askedAtMaster(count)() && std::chrono::steady_clock::now() < deadline)
            settingUp.push_back(load.tick());
        return askedAtMaster(count)();
    };

    // One verification that is never answered.
    if (!load.logIn({"mute"}) || !setUp(1))
        return fail("the unanswered player did not get to wait");
    std::vector<double> unanswered;
    for (int i = 0; i < unansweredTicks; ++i)
        unanswered.push_back(load.tick());
    load.dropEveryone();

    // 32 answered after 5 s, then admitted.
    std::vector<std::string> names;
    for (int i = 0; i < clientCount; ++i)
        names.push_back("player" + std::to_string(i));
    if (!load.logIn(names) || !setUp(1 + clientCount))
        return fail("the players did not get to wait");
    std::vector<double> waiting, answering;
    auto admitted = [&] { return load.countIn(loginAdmitted) == clientCount; };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!admitted() && std::chrono::steady_clock::now() < deadline) {
        bool allWaiting = load.countIn(loginPending) == clientCount;
        double spent = load.tick();
        (allWaiting && load.countIn(loginPending) == clientCount ? waiting : answering).push_back(spent);
    }
    if (!admitted())
        return fail("not every player was admitted");

    quiet.restore();
    std::printf("CPU ms per tick of the master-server steps (heartbeat, driving requests, admission):\n");
    bench::printFigureHeader();
    auto withGoal = [&](const std::string& name, const std::vector<double>& samples, double goal = goalP99Ms,
                        bench::goalOn on = bench::goalOn::p99) {
        std::string line =
            bench::figureLine(name + " (" + std::to_string(samples.size()) + ")", samples, goal, on);
        std::printf("%s\n", line.c_str());
    };
    withGoal("1 verification never answered", unanswered);
    withGoal(std::to_string(clientCount) + " verifications waiting at the master", waiting);
    printFigures("ticks with answers and admissions (" + std::to_string(answering.size()) + ")", answering);
    withGoal("ticks connecting, TLS handshakes", settingUp, goalSetUpMaxMs, bench::goalOn::max);
    return 0;
}
