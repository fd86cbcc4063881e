// Chat and remote evaluation against the real binary over 127.0.0.1, with
// evaluation enabled by the configuration.

#include "boundUdpSocket.h"
#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <optional>

using testclient::gameClient;
using testclient::serverMessage;
using testclient::serverType;

namespace {

// Every wait in this file shares this limit in milliseconds, so a silent server shows up as a
// failed expectation after ten seconds instead of a test that hangs.
constexpr uint32_t waitMs = 10000;
const std::string password = "correct horse battery";
// The first test expects an access request with this digest to be granted, and TearDown requires
// that neither this digest nor the password appears in either log file.
const std::string digest = "9028ea0d15decaa35b2da21c0290af3b1a5ba0a30a591906f89b5074e209ea72";

// Each test gets a fresh temporary directory and a server started from it, with evaluation access
// turned on by the configuration written before start-up.
struct evalRoad : ::testing::Test {
    // Each client plays a host of its own, as players on separate hosts.
    unsigned hosts = 0;
    testsupport::tempDir dir;
    // Members are built in declaration order, so dir must stay above server, which is constructed
    // from dir.path.
    testsupport::serverProcess server{dir.path};

    void SetUp() override
    {
        ASSERT_TRUE(server.seedFrom(BRICK_DATA));
        // The configuration is written after seeding and before start so that the server reads it
        // at start-up. Each line is a type, a name and a value, separated by tabs.
        testsupport::writeFile(dir / "config.txt",
                               "Bool\tUSEEVALPASSWORD\tTrue\nString\tEVALPASSWORD\t" + password + "\n");
        ASSERT_TRUE(server.start());
        // No client may join before this start-up line appears; the server log is printed if it
        // never does.
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
    }

    void TearDown() override
    {
        // This scan runs after every test, including failed ones. It checks both log files for a
        // leaked password or digest.
        for (const char* file : {"logs/log.txt", "logs/error.txt"}) {
            std::string written = testsupport::readFile(dir / file);
            EXPECT_EQ(written.find(password), std::string::npos) << file;
            EXPECT_EQ(written.find(digest), std::string::npos) << file;
        }
    }

    std::unique_ptr<gameClient> join(const std::string& name)
    {
        // hosts++ gives each client a distinct loopback source. In the second test, the first
        // client joined shows up in the server log as 127.0.0.2.
        auto client = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot return a value from a non-void
        // function. Callers must check for null themselves.
        EXPECT_NE(client, nullptr);
        if (client) {
            EXPECT_TRUE(client->joinAsGuest(name, {1, 1, 1}, waitMs)) << server.log();
        }
        return client;
    }

    static bool sawChat(gameClient& client, const std::string& text)
    {
        // Only lines in the "chat" category count, so an error line with the same text does not
        // satisfy the wait.
        return client.waitUntil(
            [&] {
                for (const auto& line : client.chat)
                    if (line.text == text && line.category == "chat")
                        return true;
                return false;
            },
            waitMs);
    }

    // Waits for a console line that holds the text.
    static bool sawConsole(gameClient& client, const std::string& text)
    {
        return client.waitForMessage(
                   [&](const serverMessage& m) {
                       const auto* line = m.get<testclient::textMessage>();
                       return line && line->sub == testclient::textSub::consoleLine &&
                              line->text.find(text) != std::string::npos;
                   },
                   waitMs) != nullptr;
    }

    static std::optional<bool> accessAnswer(gameClient& client)
    {
        // No answer within waitMs gives nullopt, so a silent server is told apart from a refusal,
        // which is false.
        const serverMessage* m = client.waitForType(serverType::luaAccessResult, waitMs);
        if (!m)
            return std::nullopt;
        return m->get<testclient::luaAccessResult>()->granted;
    }
};

} // namespace

TEST_F(evalRoad, guestsChatAndAPlayerWithThePasswordEvaluates)
{
    auto alice = join("alice");
    auto bob = join("bob");
    ASSERT_TRUE(alice && bob);

    alice->send(testclient::chatInput("hello [bob]"));
    bob->send(testclient::chatInput(">quite"));
    alice->pump(); // out now: the waits below pump one client each
    bob->pump();
    // The speaker's name gets a colour tag and a _Guest suffix, and the "[" in "[bob]" arrives
    // escaped as "\[".
    EXPECT_TRUE(sawChat(*bob, "[colour='FFFFFF00']alice_Guest[colour='FFFFFFFF']: hello \\[bob]"));
    // A line starting with '>' reaches the other client wrapped in a green colour tag.
    EXPECT_TRUE(sawChat(*alice, "[colour='FFFFFF00']bob_Guest[colour='FFFFFFFF']: [colour='FF00FF00']>quite"));

    alice->skipReceived();
    alice->send(testclient::luaAccessRequest(digest));
    EXPECT_EQ(accessAnswer(*alice), std::optional<bool>(true));

    alice->send(testclient::evalCode(digest, "error('[x')"));
    // The Lua error is shown in a red colour tag, with its "[" escaped.
    EXPECT_TRUE(sawConsole(*alice, "ERROR - [colour='FFFF0000']eval:1: \\[x"));

    // An endless loop is stopped, and the other player's world goes on.
    alice->send(testclient::evalCode(digest, "while true do end"));
    EXPECT_TRUE(sawConsole(*alice, "Evaluated code stopped after 10000000 instructions."));
    // Only snapshots after this index count, so object updates that arrived before the loop was
    // stopped are ignored.
    std::size_t from = bob->received.size();
    EXPECT_TRUE(bob->waitUntil(
        [&] {
            int snapshots = 0;
            for (std::size_t i = from; i < bob->received.size(); ++i)
                if (bob->received[i].is(serverType::objectUpdates))
                    ++snapshots;
            // Five object-update messages reaching bob after the stop show that the server kept
            // ticking the world.
            return snapshots >= 5;
        },
        waitMs));
    // The one without access saw none of the console.
    for (const serverMessage& m : bob->received) {
        const auto* line = m.get<testclient::textMessage>();
        EXPECT_FALSE(line && line->sub == testclient::textSub::consoleLine);
    }
    // The server process must still be running after the endless loop.
    EXPECT_FALSE(server.exited());
}

TEST_F(evalRoad, threeWrongDigestsEndAConnection)
{
    auto carol = join("carol");
    ASSERT_TRUE(carol);
    // The first two wrong digests each get an explicit refusal.
    for (int i = 0; i < 2; ++i) {
        carol->send(testclient::luaAccessRequest("guess"));
        EXPECT_EQ(accessAnswer(*carol), std::optional<bool>(false)) << i;
    }
    // The third wrong digest has the real digest's length. Instead of an answer, it ends the
    // connection.
    carol->send(testclient::luaAccessRequest(std::string(digest.size(), 'F')));
    ASSERT_TRUE(carol->waitUntil([&] { return carol->kicked(); }, waitMs));
    // The test expects this exact kick reason value.
    EXPECT_EQ(carol->kickReason(), 87654321u);
    // The log line gives the source address and the count of wrong digests against the limit.
    EXPECT_TRUE(server.waitForLog("Wrong Lua access digest from 127.0.0.2 (3 of 3)"));
}
