// The real server binary, driven over 127.0.0.1 by the test client.

#include "boundUdpSocket.h"
#include "gameMessages.h"
#include "serverProcess.h"
#include "tempDir.h"
#include "testClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testclient::connectionState;
using testclient::testClient;

namespace {

struct endToEnd : ::testing::Test {
    // Each client plays a host of its own, as players on separate hosts.
    unsigned hosts = 0;
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
    }
};

} // namespace

TEST_F(endToEnd, startsConnectsExchangesAndDisconnects)
{
    std::string log = server.log();
    EXPECT_NE(log.find("Starting application..."), std::string::npos);
    EXPECT_NE(log.find("Silent mode activated."), std::string::npos);
    EXPECT_NE(log.find("Launching server..."), std::string::npos);
    EXPECT_EQ(log.find("tulipbox"), std::string::npos); // never logged

    struct stat info {};
    ASSERT_EQ(::stat((dir / "config.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::readFile(dir / "config.txt"),
              "String\tSERVERNAME\tMy Server!\nBool\tMATURE\tFalse\nBool\tUSEEVALPASSWORD\tFalse\n"
              "String\tEVALPASSWORD\ttulipbox\n");

    auto client = testClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->connect(5000));
    EXPECT_EQ(client->slot, 0);
    for (unsigned i = 0; i < 5; ++i) {
        zun::packet message;
        message.writeUInt(15, 4); // a type the server does not handle yet
        message.writeUInt(i, 16);
        ASSERT_TRUE(client->send(message, true));
    }
    // Every reliable message is acknowledged (within 250 ms plus a tick).
    ASSERT_TRUE(client->flush(5000));
    EXPECT_GE(client->acknowledgementsReceived, 1u);
    client->disconnect();

    // The slot was freed: the next client takes slot 0 again.
    auto next = testClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(next->connect(5000));
    EXPECT_EQ(next->slot, 0);
    EXPECT_FALSE(server.exited());
}

TEST_F(endToEnd, silentClientIsTimedOutAfterThirtySeconds)
{
    auto client = testClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(client->connect(5000));
    // Asking for the file list gives it minutes to log in, so that only its
    // silence can end it; not logged in, it is sent no world and no
    // snapshots that could fill its socket before the kick arrives.
    zun::packet asking = testclient::fileListRequest();
    ASSERT_TRUE(client->send(asking, true));
    ASSERT_TRUE(client->flush(5000));
    ASSERT_TRUE(server.waitForLog("Sending custom file list to client")) << server.log();
    // Silence: the client neither answers the server's pings nor sends
    // anything, until the server says it has dropped it.
    ASSERT_TRUE(server.waitForLog("Someone attempted to disconnect", 40000)) << server.log();
    EXPECT_EQ(server.log().find("not admitted in time"), std::string::npos);
    client->keepAliveMs = 0;
    ASSERT_TRUE(client->waitFor([&] { return client->state == connectionState::kicked; }, 5000));
    EXPECT_EQ(client->kickReason, zun::kickReasonTimeout);
}

TEST_F(endToEnd, secondServerOnTheSamePortExitsWithAnError)
{
    testsupport::tempDir otherDir;
    testsupport::serverProcess second{otherDir.path};
    ASSERT_TRUE(second.start());
    EXPECT_NE(second.waitForExit(), 0);
    EXPECT_NE(testsupport::readFile(otherDir / "logs" / "error.txt").find("Could not open the UDP server"),
              std::string::npos);
}

TEST(endToEndAddOns, addOnsLoadAndTheirSchedulesRunOnTheTick)
{
    testsupport::tempDir dir;
    std::filesystem::create_directories(dir / "add-ons/Alpha");
    testsupport::writeFile(dir / "add-ons/Alpha/server.lua", R"(
        function onJoin(client) end
        registerEventListener("clientJoin", "onJoin")
        function later(word)
            local f = io.open("ran.txt", "w")
            f:write(word)
            f:close()
        end
        schedule(100, "later", "scheduled")
    )");
    testsupport::serverProcess server{dir.path};
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
    std::string log = server.log();
    EXPECT_NE(log.find("Loading Lua libraries"), std::string::npos);
    EXPECT_NE(log.find("Loading add-ons..."), std::string::npos);
    EXPECT_NE(log.find("Alpha is new, enabling"), std::string::npos);
    EXPECT_NE(log.find("Loading Alpha"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(dir / "add-ons/add-onsList.txt"), "Bool\tAlpha\tTrue\n");
    EXPECT_EQ(server.waitForFile(dir / "ran.txt", "scheduled"), "scheduled");
    EXPECT_FALSE(server.exited());
}
