#pragma once
// A crowd of guests over loopback, each from a loopback address of its own,
// against an in-process server: joining them all, and ticking the server with
// every client pumped in between. The guests live on a thread of their own;
// what else a benchmark does with them goes through `guests.run` so that it
// stays on that thread too.

#include "boundUdpSocket.h"
#include "emulatedLink.h"
#include "gameClient.h"
#include "guestThread.h"
#include "pacingClock.h"
#include "serverHarness.h"
#include "threadCpuTime.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class guestLoad {
public:
    serverHarness& server;
    std::vector<std::unique_ptr<testclient::gameClient>> clients;
    // Installed before the guests' thread starts, which reads the clock too.
    pacingClock pacing;
    guestThread guests;

    explicit guestLoad(serverHarness& s) : server(s) {}

    // The last guest to join plays behind an emulated link, whose faults the
    // benchmark sets (none at first): `lastLink` once it has joined.
    bool lastBehindLink = false;
    testclient::emulatedLink* lastLink = nullptr;

    // Each tick the pumps start one client further on. Under a flood that
    // fills the server's receive buffer, the datagrams sent last are the
    // ones the system drops; in a fixed order that is always the same client.
    bool rotatePumps = false;

    // Thread CPU seconds at the end of the last tick.
    double tickEnded = 0;

    // One server tick, timed without its pacing sleep, then one pump of
    // every client.
    double tickAndPump()
    {
        double before = threadCpuSeconds();
        double sleptBefore = pacing.sleptCpuMs;
        server.loop->tick();
        tickEnded = threadCpuSeconds();
        double spent = (tickEnded - before) * 1e3 - (pacing.sleptCpuMs - sleptBefore);
        guests.run([this] {
            std::size_t first = rotatePumps && !clients.empty() ? pumps++ % clients.size() : 0;
            for (std::size_t i = 0; i < clients.size(); ++i)
                clients[(first + i) % clients.size()]->pump();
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

    // Guests "guest0".. join and load a world of `worldBricks` bricks.
    bool joinAll(int clientCount, int worldBricks)
    {
        bool made = true;
        guests.run([&] {
            for (int i = 0; i < clientCount && made; ++i) {
                std::string source = testclient::loopbackSource(static_cast<unsigned>(clients.size()));
                std::unique_ptr<testclient::gameClient> c;
                if (lastBehindLink && i + 1 == clientCount) {
                    auto socket = testclient::openBoundUdpSocket(source);
                    if (socket) {
                        auto link = std::make_unique<testclient::emulatedLink>(std::move(socket), 1);
                        lastLink = link.get();
                        c = std::make_unique<testclient::gameClient>(std::make_unique<testclient::testClient>(
                            std::move(link), testclient::hostAddress("127.0.0.1", server.port)));
                    }
                } else {
                    c = testclient::gameClient::overUdp("127.0.0.1", server.port, source);
                }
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
        guests.run([&] {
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
        auto world = [&](testclient::gameClient& c) {
            return c.bricks.size() >= static_cast<std::size_t>(worldBricks) && c.controlledNetId.has_value();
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

private:
    std::size_t pumps = 0;
};

} // namespace bench
