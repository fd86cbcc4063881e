// One host's many connections against the real binary: sockets of a few
// loopback addresses that only ask to connect (and send garbage), or one
// address that logs in as many players as it can, leave a player from
// another address room to join.

#include "boundUdpSocket.h"
#include "clock.h"
#include "connectionLimits.h"
#include "gameClient.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>

using testclient::connectionState;
using testclient::gameClient;

namespace {

constexpr uint32_t waitMs = 10000;

// Sockets spread over a few loopback addresses, each sending a connection
// request (and, when asked, a datagram of garbage) once a period; whatever
// comes back is counted and dropped.
struct requestFlood {
    std::vector<std::unique_ptr<zun::datagramSocket>> sockets;
    unsigned socketsPerHost;
    uint32_t periodMs;
    bool garbage;
    uint32_t lastMs = 0;
    // Per socket, host after host: whether it was ever accepted.
    std::vector<bool> accepted;
    uint64_t fulls = 0;
    std::mt19937 random{7};

    requestFlood(unsigned firstHost, unsigned hosts, unsigned perHost, uint32_t period, bool withGarbage)
        : socketsPerHost(perHost), periodMs(period), garbage(withGarbage)
    {
        for (unsigned h = 0; h < hosts; ++h)
            for (unsigned i = 0; i < perHost; ++i)
                if (auto socket = testclient::openBoundUdpSocket(testclient::loopbackSource(firstHost + h)))
                    sockets.push_back(std::move(socket));
        accepted.assign(sockets.size(), false);
    }

    // The most sockets of one host that were ever accepted.
    unsigned mostAcceptedOfOneHost() const
    {
        unsigned most = 0;
        for (std::size_t first = 0; first < accepted.size(); first += socketsPerHost)
            most = std::max(most, static_cast<unsigned>(std::count(accepted.begin() + first,
                                                                   accepted.begin() + first + socketsPerHost, true)));
        return most;
    }

    void step()
    {
        const IPaddress server = testclient::hostAddress("127.0.0.1", 20000);
        if (zun::msSince(zun::getTicks(), lastMs) >= periodMs) {
            lastMs = zun::getTicks();
            zun::packet request;
            request.writeUInt(zun::connectionRequestCode, 32);
            for (auto& socket : sockets) {
                socket->sendTo(server, {request.data.data(), request.getByteLength()});
                if (garbage) {
                    std::vector<unsigned char> bytes(1 + random() % 64);
                    for (unsigned char& b : bytes)
                        b = static_cast<unsigned char>(random());
                    socket->sendTo(server, bytes);
                }
            }
        }
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            std::vector<zun::packet*> answers;
            sockets[i]->receive(answers, 16);
            for (zun::packet* answer : answers) {
                uint32_t code = static_cast<uint32_t>(answer->readUInt(32));
                if (code == zun::connectionAcceptCode)
                    accepted[i] = true;
                fulls += code == zun::serverFullCode && answer->receivedLength == 4;
                delete answer;
            }
        }
    }

    // Runs the flood for a while, in the test's own thread.
    void runFor(uint32_t ms)
    {
        uint32_t start = zun::getTicks();
        while (zun::msSince(zun::getTicks(), start) < ms) {
            step();
            zun::delayMs(1);
        }
    }
};

struct addressLimits : ::testing::Test {
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};

    void SetUp() override
    {
        ASSERT_TRUE(server.seedFrom(BRICK_DATA));
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
    }

    // A guest from `source` joins while `beside` runs; the time it took is
    // printed, for the figure beside the goal of 5 s.
    std::unique_ptr<gameClient> joinBeside(const std::string& source, const std::string& name,
                                           const std::function<void()>& beside)
    {
        auto player = gameClient::overUdp("127.0.0.1", 20000, source);
        EXPECT_NE(player, nullptr);
        if (!player)
            return nullptr;
        player->betweenPumps = beside;
        uint32_t start = zun::getTicks();
        EXPECT_TRUE(player->joinAsGuest(name, {1, 1, 1}, waitMs)) << server.log();
        std::cout << name << " from " << source << " joined in " << zun::msSince(zun::getTicks(), start) << " ms"
                  << std::endl;
        player->betweenPumps = nullptr;
        return player;
    }
};

} // namespace

TEST_F(addressLimits, requestsFromManySocketsOfFewAddressesKeepNoPlayerOut)
{
    struct row {
        const char* flood;
        unsigned hosts, socketsPerHost;
        uint32_t periodMs;
        bool garbage;
    };
    const row rows[] = {
        {"32 sockets of four addresses, requests only", 4, 8, 1000, false},
        {"300 sockets of four addresses, requests and garbage", 4, 75, 500, true},
        {"300 sockets of one address, requests and garbage", 1, 300, 500, true},
    };
    unsigned nextHost = 0;
    std::vector<std::unique_ptr<gameClient>> players;
    for (const row& r : rows) {
        requestFlood flood(nextHost, r.hosts, r.socketsPerHost, r.periodMs, r.garbage);
        nextHost += r.hosts;
        ASSERT_EQ(flood.sockets.size(), std::size_t(r.hosts) * r.socketsPerHost) << r.flood;
        // Two rounds of requests, well within the admission deadline: each
        // address got its connections not yet admitted, the rest the answer
        // of a full server.
        flood.runFor(2 * r.periodMs + 100);
        EXPECT_EQ(flood.mostAcceptedOfOneHost(), unsigned(zun::maxUnadmittedPerAddress)) << r.flood;
        EXPECT_GT(flood.fulls, 0u) << r.flood;
        auto player = joinBeside(testclient::loopbackSource(nextHost++), "player" + std::to_string(players.size()),
                                 [&] {
                                     flood.step();
                                     for (auto& earlier : players)
                                         earlier->pump();
                                 });
        ASSERT_TRUE(player && player->login) << r.flood;
        players.push_back(std::move(player));
    }
    // The requests alone held no slot for long.
    EXPECT_TRUE(server.waitForLog(": not admitted in time", 15000)) << server.log();
    for (auto& player : players)
        EXPECT_FALSE(player->kicked());
    EXPECT_FALSE(server.exited());
}

TEST_F(addressLimits, oneAddressLoggingInAsManyPlayersAsItCanLeavesRoomForAnother)
{
    const std::string crowdHost = testclient::loopbackSource(0);
    std::vector<std::unique_ptr<gameClient>> crowd;
    auto pumpCrowd = [&] {
        for (auto& c : crowd)
            c->pump();
    };
    for (int i = 0; i < zun::maxConnectionsPerAddress; ++i) {
        auto c = gameClient::overUdp("127.0.0.1", 20000, crowdHost);
        ASSERT_NE(c, nullptr);
        c->betweenPumps = pumpCrowd;
        ASSERT_TRUE(c->joinAsGuest("crowd" + std::to_string(i), {1, 1, 1}, waitMs)) << i << server.log();
        c->betweenPumps = nullptr;
        crowd.push_back(std::move(c));
    }
    // One more from the same address finds the server full.
    auto extra = gameClient::overUdp("127.0.0.1", 20000, crowdHost);
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(extra->link().connect(waitMs, [&] {
        extra->link().pump();
        pumpCrowd();
    }));
    EXPECT_EQ(extra->link().state, connectionState::refused);

    auto player = joinBeside(testclient::loopbackSource(1), "other", pumpCrowd);
    ASSERT_TRUE(player && player->login);
    for (auto& c : crowd)
        EXPECT_FALSE(c->kicked());
}
