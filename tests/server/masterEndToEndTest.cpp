// The real binary with a stand-in master server on 127.0.0.1: the operator's
// login at start-up, the listing, and players who log in with an account.

#include "boundUdpSocket.h"
#include "fakeMaster.h"
#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using testclient::gameClient;

namespace {

constexpr uint32_t waitMs = 10000;
const std::string hostingKey = "Zq8Rw2Lx5Vb7Nm1Kc4Hd6Jf9Gs3Tp0YaUeOiBcDe";
const std::string keyId = "K3yId";
const std::string playerHash = "4f2a9c0e1b7d3a5f";

using form = std::vector<std::pair<std::string, std::string>>;

std::string le32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
}

struct masterRoad : ::testing::Test {
    // Each client plays a host of its own, as players on separate hosts.
    unsigned hosts = 0;
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};
    std::unique_ptr<testsupport::fakeMaster> master;

    void SetUp() override { ASSERT_TRUE(server.seedFrom(BRICK_DATA)); }

    // Starts the stand-in and names it in config.txt.
    void useMaster(const std::string& script)
    {
        master = std::make_unique<testsupport::fakeMaster>(script);
        ASSERT_TRUE(master->ready()) << "python3 and openssl are needed for the stand-in master server";
        std::string config = testsupport::readFile(dir / "config.txt");
        testsupport::writeFile(dir / "config.txt", config + "String\tMASTERSERVER\t" + master->address() +
                                                       "\nString\tMASTERSERVERCAFILE\t" + master->caFile() + "\n");
    }

    std::string logs() const { return server.log() + testsupport::readFile(dir / "logs" / "error.txt"); }

    bool waitForCount(const std::string& text, int count)
    {
        for (int i = 0; i < 1000 && !server.exited(); ++i) {
            std::string log = server.log();
            int found = 0;
            for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++found;
            if (found >= count)
                return true;
            usleep(20000);
        }
        return false;
    }

    static bool kickedFor(gameClient& client, uint32_t reason)
    {
        return client.waitUntil([&] { return client.kicked(); }, waitMs) && client.kickReason() == reason;
    }
};

} // namespace

TEST_F(masterRoad, theOperatorLogsInOnceAndTheServerIsListed)
{
    useMaster(R"({"/getHostingKey.php": {"*": [{"body": "BAD"}, {"body": "GOOD )" + keyId + " " + hostingKey +
              R"("}]}, "/heartbeat.php": {"*": {"body": "OK"}}})");
    // The first pair with Windows line ends: neither line end enters the password.
    server.input = "alice\r\nwr0ngPass\r\nalice\nsecret pass\n";
    ASSERT_TRUE(server.start({}));
    ASSERT_TRUE(server.waitForLog("Start-up complete.")) << logs();
    ASSERT_TRUE(master->waitForRequests("/heartbeat.php", 1)) << logs();

    std::vector<testsupport::masterRecord> logins = master->requestsTo("/getHostingKey.php");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].fields(), (form{{"pass", "wr0ngPass"}, {"name", "alice"}}));
    EXPECT_EQ(logins[1].fields(), (form{{"pass", "secret pass"}, {"name", "alice"}}));
    std::string logText = logs();
    EXPECT_NE(logText.find("Incorrect password!"), std::string::npos);
    EXPECT_NE(logText.find("Welcome, alice."), std::string::npos);

    // Stored for the next start, by its owner alone.
    EXPECT_EQ(testsupport::readFile(dir / "loginInfo.bin"),
              le32(0x0249E93F) + le32(5) + "alice" + le32(5) + keyId + hostingKey);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "loginInfo.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const form listing = {{"key", hostingKey}, {"id", keyId},     {"players", "0"},     {"maxplayers", "30"},
                          {"mature", "0"},     {"servername", "My Server"}, {"bricks", "0"}};
    EXPECT_EQ(master->requestsTo("/heartbeat.php")[0].fields(), listing);

    // The next start asks nothing: its input ends at once.
    server.stop();
    server.input = "";
    ASSERT_TRUE(server.start({}));
    ASSERT_TRUE(waitForCount("Start-up complete.", 2)) << logs();
    ASSERT_TRUE(master->waitForRequests("/heartbeat.php", 2)) << logs();
    EXPECT_EQ(master->requestsTo("/heartbeat.php")[1].fields(), listing);
    EXPECT_EQ(master->requestsTo("/getHostingKey.php").size(), 2u);

    logText = logs();
    EXPECT_EQ(logText.find("Login info file existed but was invalid."), std::string::npos);
    for (const std::string& secret : {hostingKey, keyId, std::string("wr0ngPass"), std::string("secret pass")})
        EXPECT_EQ(logText.find(secret), std::string::npos) << secret;
}

TEST_F(masterRoad, inputThatEndsBeforeTheLoginEndsStartUp)
{
    useMaster(R"({"/getHostingKey.php": {"*": {"body": "BAD"}}})");
    server.input = "alice\n";
    ASSERT_TRUE(server.start({}));
    EXPECT_EQ(server.waitForExit(), 1);
    EXPECT_NE(logs().find("Standard input ended before the login finished; start with -silent to run unlisted."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "loginInfo.bin"));
    EXPECT_TRUE(master->requests().empty());
}

TEST_F(masterRoad, playersWithAnAccountAreVerifiedEvenWhenSilent)
{
    useMaster(R"({"/verifyPlayer.php": {"alice": {"body": "GOOD 1234"}, "mallory": {"body": "BAD"},
                                         "slow": {"body": "GOOD 5", "delay": 30}}})");
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLog("Start-up complete.")) << logs();

    // Leaves while the master server still thinks.
    auto slow = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(slow->connect(waitMs));
    slow->send(testclient::verifiedLogin("slow", playerHash, {1, 1, 1}));
    ASSERT_TRUE(slow->waitUntil([&] { return !master->requestsTo("/verifyPlayer.php").empty(); }, waitMs)) << logs();
    slow->link().disconnect();
    ASSERT_TRUE(server.waitForLog("slow left.")) << logs();

    auto alice = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(alice->join(testclient::verifiedLogin("alice", playerHash, {1, 0.5f, 0.25f}), waitMs)) << logs();
    ASSERT_TRUE(alice->login.has_value());
    ASSERT_EQ(alice->players.size(), 1u);
    EXPECT_EQ(alice->players.begin()->second.name, "alice");

    auto mallory = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(mallory->connect(waitMs));
    mallory->send(testclient::verifiedLogin("mallory", playerHash, {1, 1, 1}));
    EXPECT_TRUE(kickedFor(*mallory, 87654321u)) << logs();

    // Still serving, and never listed.
    auto late = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    EXPECT_TRUE(late->joinAsGuest("late", {1, 1, 1}, waitMs)) << logs();
    EXPECT_FALSE(server.exited());
    EXPECT_TRUE(master->requestsTo("/heartbeat.php").empty());
    EXPECT_EQ(logs().find(playerHash), std::string::npos);
}

TEST_F(masterRoad, withoutAMasterServerLoggedInPlayersAreRefused)
{
    ASSERT_TRUE(server.start({}));
    ASSERT_TRUE(server.waitForLog("No master server set (MASTERSERVER in config.txt): the server is not listed and "
                                  "logged-in players are refused."))
        << logs();
    ASSERT_TRUE(server.waitForLog("Start-up complete.")) << logs();
    auto alice = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(alice->connect(waitMs));
    alice->send(testclient::verifiedLogin("alice", playerHash, {1, 1, 1}));
    EXPECT_TRUE(kickedFor(*alice, 87654321u));
    EXPECT_TRUE(server.waitForLog("Refusing a logged-in login from ")) << logs();
    EXPECT_NE(logs().find(": no master server is set."), std::string::npos);
    // Neither setting is added to a new configuration.
    EXPECT_EQ(testsupport::readFile(dir / "config.txt").find("MASTERSERVER"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "loginInfo.bin"));
}
