// The main road, against the real binary over 127.0.0.1: joining as a guest,
// building, undoing, seeing others build and leave.

#include "boundUdpSocket.h"
#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

using testclient::brickPlacement;
using testclient::gameClient;

namespace {

constexpr uint32_t waitMs = 10000;

struct joinRoad : ::testing::Test {
    // Each client plays a host of its own, as players on separate hosts.
    unsigned hosts = 0;
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};

    void SetUp() override
    {
        ASSERT_TRUE(server.seedFrom(BRICK_DATA));
        testsupport::writeFile(dir / "assets/nonowords.txt", "darn\tgosh\n");
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
    }

    std::unique_ptr<gameClient> join(const std::string& name)
    {
        auto client = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
        EXPECT_NE(client, nullptr);
        if (client) {
            EXPECT_TRUE(client->joinAsGuest(name, {1, 0.5f, 0.25f}, waitMs)) << server.log();
        }
        return client;
    }

    static brickPlacement twoByTwo(int x, int z)
    {
        brickPlacement b;
        b.gridX = x;
        b.gridZ = z;
        b.gridY = 1;
        b.halfY = true;
        b.width = b.length = 2;
        b.height = 3;
        b.colour = {0, 1, 0, 1};
        return b;
    }

    // Waits until every client's model holds exactly `count` bricks.
    static bool allSee(std::initializer_list<gameClient*> clients, std::size_t count)
    {
        for (gameClient* c : clients)
            if (!c->waitUntil([&] { return c->bricks.size() == count; }, waitMs))
                return false;
        return true;
    }
};

} // namespace

TEST_F(joinRoad, twoGuestsBuildUndoAndLeave)
{
    auto alice = join("alice");
    ASSERT_TRUE(alice && alice->login);
    EXPECT_EQ(alice->announcedBricks, 0u);
    for (int i = 0; i < 3; ++i)
        alice->send(testclient::plantBrick(twoByTwo(i * 4, 0)));
    ASSERT_TRUE(allSee({alice.get()}, 3));

    // A later guest receives the world's bricks in its second half.
    auto bob = join("bob");
    ASSERT_TRUE(bob && bob->login);
    EXPECT_EQ(bob->announcedBricks, 3u);
    ASSERT_TRUE(allSee({bob.get()}, 3));
    EXPECT_TRUE(alice->waitUntil([&] { return alice->players.size() == 2; }, waitMs));

    // One plants; both see it in the next tick.
    alice->send(testclient::plantBrick(twoByTwo(0, 20)));
    ASSERT_TRUE(allSee({alice.get(), bob.get()}, 4));
    bool found = false;
    for (const auto& [id, b] : bob->bricks)
        if (b.gridZ == 20 && b.width == 2 && b.colour[1] == 255)
            found = true;
    EXPECT_TRUE(found);

    // Overlapping is refused and said to the planter only.
    alice->send(testclient::plantBrick(twoByTwo(0, 20)));
    ASSERT_TRUE(alice->waitUntil([&] { return alice->lastBottomPrint.has_value(); }, waitMs));
    EXPECT_EQ(alice->lastBottomPrint->text, "Could not plant brick!");

    // Undo removes the last brick for everyone.
    alice->send(testclient::undoBrick());
    ASSERT_TRUE(allSee({alice.get(), bob.get()}, 3));

    // Leaving is announced to the one who stays.
    alice->link().disconnect();
    ASSERT_TRUE(bob->waitUntil(
        [&] {
            for (const auto& line : bob->chat)
                if (line.text.find("alice_Guest has disconnected.") != std::string::npos)
                    return true;
            return false;
        },
        waitMs));
    EXPECT_TRUE(bob->waitUntil([&] { return bob->players.size() == 1; }, waitMs));
    EXPECT_FALSE(server.exited());
}

TEST_F(joinRoad, anUnadmittedClientCannotBuild)
{
    auto watcher = join("watcher");
    auto stranger = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(stranger->connect(waitMs));
    stranger->send(testclient::plantBrick(twoByTwo(40, 40)));
    // The watcher's own plant shows the tick has passed; the stranger's never lands.
    watcher->send(testclient::plantBrick(twoByTwo(-40, -40)));
    ASSERT_TRUE(allSee({watcher.get()}, 1));
    watcher->waitUntil([] { return false; }, 300);
    EXPECT_EQ(watcher->bricks.size(), 1u);
    EXPECT_EQ(watcher->bricks.begin()->second.gridX, -40);
}

TEST_F(joinRoad, guestNames)
{
    struct row {
        std::string asked;
        std::string listed; // empty: the client is kicked
    };
    const std::vector<row> rows = {
        {"carol", "carol_Guest"},
        {"Darn it", "gosh it_Guest"},          // the filtered word, the name lowered
        {std::string(30, 'n'), std::string(30, 'n') + "_G"},
        {std::string(249, 'm'), std::string(32, 'm')},
        {std::string(250, 'm'), ""},
        {"", ""},
    };
    std::vector<std::unique_ptr<gameClient>> keep;
    for (const row& r : rows) {
        auto client = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
        ASSERT_TRUE(client->connect(waitMs));
        client->send(testclient::guestLogin(r.asked, {1, 1, 1}));
        if (r.listed.empty()) {
            EXPECT_TRUE(client->waitUntil([&] { return client->kicked(); }, waitMs)) << r.asked.size();
            continue;
        }
        ASSERT_TRUE(client->waitUntil(
            [&] {
                for (const auto& [id, p] : client->players)
                    if (p.name == r.listed)
                        return true;
                return false;
            },
            waitMs))
            << r.asked;
        keep.push_back(std::move(client));
    }
    // A second carol gets a suffix that makes her name unique.
    auto second = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_TRUE(second->connect(waitMs));
    second->send(testclient::guestLogin("carol", {1, 1, 1}));
    ASSERT_TRUE(second->waitUntil([&] { return second->players.size() >= 4; }, waitMs));
    int carols = 0;
    for (const auto& [id, p] : second->players)
        if (p.name.rfind("carol_Guest", 0) == 0)
            ++carols;
    EXPECT_EQ(carols, 2);
}

// A connection request that reaches the server twice (a repeating network, or
// a client whose accept was lost) holds one slot: the one client record gets
// every message, and the next client takes the next slot.
TEST_F(joinRoad, aRequestSentTwiceHoldsOneSlot)
{
    auto alice = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_NE(alice, nullptr);
    alice->link().requestConnection();
    alice->link().requestConnection();
    ASSERT_TRUE(alice->waitUntil([&] { return alice->link().state == testclient::connectionState::connected; },
                                 waitMs));
    ASSERT_TRUE(alice->joinAsGuest("alice", {1, 0.5f, 0.25f}, waitMs)) << server.log();
    EXPECT_EQ(alice->link().slot, 0);
    // Within the build pace of 20 plants a second.
    for (int i = 0; i < 40; ++i) {
        alice->send(testclient::plantBrick(twoByTwo(i * 4, 8)));
        alice->waitUntil([] { return false; }, 60);
    }
    ASSERT_TRUE(allSee({alice.get()}, 40));

    auto bob = join("bob");
    ASSERT_TRUE(bob && bob->login);
    EXPECT_EQ(bob->link().slot, 1);
    ASSERT_TRUE(allSee({bob.get()}, 40));
    std::string log = server.log();
    std::size_t connections = 0;
    for (std::size_t at = log.find("Someone attempted to connect"); at != std::string::npos;
         at = log.find("Someone attempted to connect", at + 1))
        ++connections;
    EXPECT_EQ(connections, 2u);
    EXPECT_FALSE(alice->kicked());
}
