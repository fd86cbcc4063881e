// The game client against a scripted server on the in-memory network, under
// a manual clock: joining, ping replies, the world model and the waits.

#include "bitLayout.h"
#include "clock.h"
#include "gameClient.h"
#include "memoryNetwork.h"
#include "server.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace testclient;
using namespace bitlayout;

namespace {

// The scripted server listens here; the client opens port 5000 on the same in-memory network.
const IPaddress serverAddress = loopbackAddress(20000);

// What the scripted server received: the client's type and a copy of the payload.
struct arrival {
    // Read from the original packet's first 4 bits, while the copy below is taken before that
    // read, so every expected payload layout starts with the U(4, type) field again.
    unsigned type;
    zun::packet payload;
};

// The client and the server share one thread: the server runs only between the client's pumps, and
// every wait advances the manual clock, so timings in the tests are exact.
struct gameClientFixture : ::testing::Test {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    memoryNetwork net{7};
    std::unique_ptr<zun::server> srv;
    std::unique_ptr<gameClient> game;
    std::vector<arrival> arrivals;
    // The script: called with each message the server receives.
    std::function<void(const arrival&)> onArrival;

    void SetUp() override
    {
        clock.now = 1000;
        srv = std::make_unique<zun::server>(zun::networkingPreferences{}, net.open(serverAddress));
        ASSERT_TRUE(srv->isUsable());
        srv->receiveCallback = [this](zun::server*, zun::serverClientHandle*, zun::packet* p) {
            zun::packet copy(*p);
            // Pushed before the script runs, so the script sees this arrival as arrivals.back()
            // and may answer at once with serverSends.
            arrivals.push_back({static_cast<unsigned>(p->readUInt(4)), copy});
            if (onArrival)
                onArrival(arrivals.back());
        };
        auto link = std::make_unique<testClient>(net.open(loopbackAddress(5000)), serverAddress);
        // The ping test counts arrivals exactly after connecting, so nothing but the tested
        // messages may reach the server.
        link->keepAliveMs = 0;
        game = std::make_unique<gameClient>(std::move(link));
        // Without this the server never runs during the client's waits, and no reply would ever
        // arrive.
        game->betweenPumps = [this] { srv->run(); };
    }

    void serverSends(const layout& fields, bool reliable = true)
    {
        // Server messages start with a 5-bit type, one bit wider than the client's 4-bit type; the
        // layout writes that type itself.
        zun::packet p;
        writeLayout(p, fields);
        srv->send(&p, reliable, game->link().slot);
    }

    // One basic brick in world form.
    static layout brickFields(uint32_t id, int x, unsigned height)
    {
        // The x field is offset by 8192 in 14 bits: x 0 is written as 8192 and x 4 as 8196, read
        // back as gridX 4; the ninth field is the height the model keeps.
        return {U(20, id), U(8, 255), U(8, 0), U(8, 0), U(8, 255), U(14, static_cast<uint64_t>(x + 8192)), B(0),
                U(16, 0), B(1), U(14, 8192), B(0), U(2, 0), U(4, 0), U(4, 0), B(0), U(8, 2), U(8, height), U(8, 2),
                B(1), B(0)};
    }

    void answerLikeAServer()
    {
        // The first join half (type 0) is answered with the login reply, the player record
        // bob_Guest with id 0 and two named messages, one setting the water level to -3; the
        // second half (type 1) is answered with the brick count 2, the two bricks and the message
        // carrying net id 77.
        onArrival = [this](const arrival& a) {
            if (a.type == 0) {
                serverSends({U(5, 0), B(1), U(32, 5), U(10, 1), U(10, 2), U(10, 3)});
                serverSends({U(5, 23), B(1), B(1), S("bob_Guest"), U(16, 0)});
                serverSends({U(5, 6), S("environment"), B(1)});
                serverSends({U(5, 6), S("setWaterLevel"), F(-3)});
            } else if (a.type == 1) {
                serverSends({U(5, 6), S("skipBricksCompile"), U(24, 2)});
                serverSends(layout{U(5, 5), U(8, 2)} + brickFields(10, 0, 3) + brickFields(11, 4, 1));
                serverSends(layout{U(5, 13), U(2, 0), U(12, 77), F(1), F(2.5f), F(0.5f), F(0), F(2.5f), F(0), F(100),
                                   F(700), F(100), B(1)});
            }
        };
    }
};

} // namespace

TEST_F(gameClientFixture, joinsAsAGuestThroughBothHalves)
{
    answerLikeAServer();
    ASSERT_TRUE(game->joinAsGuest("bob", {1, 0, 0}, 2000));

    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].type, 0u);
    // The name goes out as given, and the colour {1, 0, 0} appears as three floats after it.
    expectLayout(arrivals[0].payload, layout{U(4, 0), U(32, 10018), B(0), B(0), S("bob"), F(1), F(0), F(0)});
    EXPECT_EQ(arrivals[1].type, 1u);

    ASSERT_TRUE(game->login.has_value());
    EXPECT_EQ(game->login->itemTypes, 3u);
    ASSERT_EQ(game->players.count(0), 1u);
    EXPECT_EQ(game->players[0].name, "bob_Guest");
    EXPECT_EQ(game->waterLevel, std::optional<float>(-3));
    EXPECT_EQ(game->announcedBricks, std::optional<uint32_t>(2));
    ASSERT_EQ(game->bricks.size(), 2u);
    EXPECT_EQ(game->bricks[11].gridX, 4);
    EXPECT_EQ(game->controlledNetId, std::optional<unsigned>(77));
    EXPECT_FALSE(game->kicked());
}

TEST_F(gameClientFixture, joinEndsAtOnceWhenKicked)
{
    // Kicks in answer to the first arrival; the join must end within 100 ms of clock time although
    // it was allowed 5000.
    onArrival = [this](const arrival&) { srv->kick(srv->clientInSlot(game->link().slot), zun::kickReasonGame); };
    uint32_t before = clock.now;
    EXPECT_FALSE(game->joinAsGuest("bob", {1, 1, 1}, 5000));
    EXPECT_TRUE(game->kicked());
    EXPECT_EQ(game->kickReason(), zun::kickReasonGame);
    EXPECT_LT(clock.now - before, 100u);
}

TEST_F(gameClientFixture, joinGivesUpWhenTheSecondHalfNeverComes)
{
    answerLikeAServer();
    // The full script is kept but only type 0 is forwarded, so the login arrives and the net id
    // never does.
    auto firstHalfOnly = onArrival;
    onArrival = [&](const arrival& a) {
        if (a.type == 0)
            firstHalfOnly(a);
    };
    uint32_t before = clock.now;
    EXPECT_FALSE(game->joinAsGuest("bob", {1, 1, 1}, 3000));
    EXPECT_TRUE(game->login.has_value());
    EXPECT_FALSE(game->controlledNetId.has_value());
    // A miss of the second half uses up the full 3000 ms, with under 100 ms of overshoot.
    EXPECT_GE(clock.now - before, 3000u) << "the whole join shares one deadline";
    EXPECT_LT(clock.now - before, 3100u);
}

TEST_F(gameClientFixture, answersPingsWithTheirIdUnlessTurnedOff)
{
    ASSERT_TRUE(game->connect(1000));
    // A ping (type 14) must be echoed as type 15 with the same 32-bit id.
    serverSends({U(5, 14), U(32, 0xCAFEBABE)});
    ASSERT_TRUE(game->waitUntil([&] { return !arrivals.empty(); }, 1000));
    ASSERT_EQ(arrivals.size(), 1u);
    expectLayout(arrivals[0].payload, {U(4, 15), U(32, 0xCAFEBABE)});

    game->answerPings = false;
    serverSends({U(5, 14), U(32, 2)});
    ASSERT_NE(game->waitForType(serverType::ping, 1000), nullptr);
    // A predicate that never holds turns the wait into 300 ms of pumping, time for an answer to
    // arrive if one were sent.
    game->waitUntil([] { return false; }, 300);
    EXPECT_EQ(arrivals.size(), 1u);
}

TEST_F(gameClientFixture, modelFollowsBricksPlayersAndChat)
{
    ASSERT_TRUE(game->connect(1000));
    // With three chat lines below and a limit of 2, only "two" and "three" stay, oldest first.
    game->chatLimit = 2;
    serverSends(layout{U(5, 5), U(8, 2)} + brickFields(1, 0, 3) + brickFields(2, 5, 3));
    // Moved and recoloured; the update carries no shape.
    serverSends({U(5, 24), U(20, 1), U(8, 0), U(8, 255), U(8, 0), U(8, 255), U(14, 8192 + 3), B(0), U(16, 9), B(1),
                 U(14, 8192), B(0), U(2, 1), U(4, 0), U(4, 4), B(1), B(0)});
    // An update for brick 99, never added, must leave the model unchanged.
    serverSends({U(5, 24), U(20, 99), U(8, 0), U(8, 0), U(8, 0), U(8, 0), U(14, 0), B(0), U(16, 0), B(0), U(14, 0),
                 B(0), U(2, 0), U(4, 0), U(4, 0), B(1), B(0)});
    // Removes one brick: a count of 1, then id 2.
    serverSends({U(5, 9), U(8, 1), U(20, 2)});
    // Both players are added, then player 1 is changed and player 2 dropped: only player 1
    // remains, and it is typing.
    serverSends({U(5, 23), B(1), B(1), S("a"), U(16, 1)});
    serverSends({U(5, 23), B(1), B(1), S("b"), U(16, 2)});
    serverSends({U(5, 23), B(0), B(1), S("a"), U(16, 1)});
    serverSends({U(5, 23), B(1), B(0), S("b"), U(16, 2)});
    for (const char* line : {"one", "two", "three"})
        serverSends({U(5, 27), U(2, 0), S(line), S("chat")});
    // A bottom print lasting 4000 ms, sent last; the wait below is on it.
    serverSends({U(5, 27), U(2, 1), S("Could not plant brick!"), U(16, 4000)});
    ASSERT_TRUE(game->waitUntil([&] { return game->lastBottomPrint.has_value(); }, 2000));

    ASSERT_EQ(game->bricks.size(), 1u) << "brick 2 was removed and brick 99 never existed";
    const worldBrick& moved = game->bricks.at(1);
    EXPECT_EQ(moved.gridX, 3);
    EXPECT_EQ(moved.gridY, 9u);
    EXPECT_EQ(moved.angle, 1u);
    EXPECT_EQ(moved.colour[1], 255);
    EXPECT_EQ(moved.height, 3u) << "the shape it was added with";
    ASSERT_EQ(game->players.size(), 1u);
    EXPECT_TRUE(game->players.at(1).typing);
    ASSERT_EQ(game->chat.size(), 2u);
    EXPECT_EQ(game->chat.front().text, "two");
    EXPECT_EQ(game->lastBottomPrint->ms, 4000u);

    // A named message that empties the whole brick model.
    serverSends({U(5, 6), S("clearAllBricks")});
    ASSERT_TRUE(game->waitUntil([&] { return game->bricks.empty(); }, 1000));
}

TEST_F(gameClientFixture, modelKeepsWhereBodiesAndCarsWereLastAndTheSoundsHeard)
{
    ASSERT_TRUE(game->connect(1000));
    const zun::quaternion still{1, 0, 0, 0};
    auto player = [&](unsigned id, vec3 at) {
        return layout{U(12, id), B(0), F(at.x), F(at.y), F(at.z), Q(still), B(1), B(1), F(0)};
    };
    auto car = [&](unsigned id, vec3 at) { return layout{U(10, id), F(at.x), F(at.y), F(at.z), F(0), Q(still), U(5, 0)}; };
    // A player, a held item (no position) and a car; then the player moves.
    serverSends(layout{U(5, 7), U(32, 1), U(8, 2)} + player(4, {1, 2, 3}) + layout{U(12, 5), B(1), B(1), U(12, 4), B(0), B(0)} +
                layout{U(8, 1)} + car(2, {7, 8, 9}) + layout{U(8, 0)});
    serverSends(layout{U(5, 7), U(32, 2), U(8, 1)} + player(4, {1, 2, 4}) + layout{U(8, 0), U(8, 0)});
    // Sound index 0 is defined as Honk and 1 as Jump; the plays below use the indices, so the kept
    // order is play order: Jump, Honk, then index 9, never defined.
    serverSends({U(5, 19), S("a.wav"), S("Honk"), U(10, 0), B(0)});
    serverSends({U(5, 19), S("b.wav"), S("Jump"), U(10, 1), B(0)});
    serverSends({U(5, 20), U(10, 1), B(0), B(0), B(0), F(5), F(6), F(7), F(1), F(1)});
    serverSends({U(5, 20), U(10, 0), B(0), B(1), F(1), F(1)});
    serverSends({U(5, 20), U(10, 9), B(0), B(1), F(1), F(1)});
    ASSERT_TRUE(game->waitUntil([&] { return game->sounds.size() == 3; }, 2000));

    EXPECT_EQ(game->bodyPositions, (std::map<unsigned, vec3>{{4, {1, 2, 4}}}));
    EXPECT_EQ(game->carPositions, (std::map<unsigned, vec3>{{2, {7, 8, 9}}}));
    EXPECT_EQ(game->sounds[0].name, "Jump");
    EXPECT_EQ(game->sounds[0].form, soundForm::positional);
    EXPECT_EQ(game->sounds[0].position, (vec3{5, 6, 7}));
    EXPECT_EQ(game->sounds[1].name, "Honk");
    EXPECT_EQ(game->sounds[1].form, soundForm::plain);
    EXPECT_EQ(game->sounds[2].name, "") << "an index never defined";

    // Removed objects are forgotten.
    serverSends({U(5, 1), U(12, 4), B(0)});
    serverSends({U(5, 15), U(10, 2)});
    ASSERT_TRUE(game->waitUntil([&] { return game->bodyPositions.empty() && game->carPositions.empty(); }, 2000));
}

TEST_F(gameClientFixture, waitForMessageFindsMessagesInArrivalOrder)
{
    ASSERT_TRUE(game->connect(1000));
    for (uint32_t id : {1u, 2u, 3u})
        serverSends({U(5, 14), U(32, id)});
    auto pingId = [](uint32_t id) {
        return [id](const serverMessage& m) { return m.get<ping>() && m.get<ping>()->id == id; };
    };
    // Finding ping 2 puts the search mark after it, so ping 1, received earlier, is not found
    // again.
    const serverMessage* second = game->waitForMessage(pingId(2), 1000);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get<ping>()->id, 2u);
    // Ping 1 came before the mark; ping 3 after it.
    uint32_t before = clock.now;
    EXPECT_EQ(game->waitForMessage(pingId(1), 200), nullptr);
    // A message that is not found uses up the whole timeout.
    EXPECT_GE(clock.now - before, 200u);
    // A timeout of 0 still finds a message that has already arrived.
    EXPECT_NE(game->waitForMessage(pingId(3), 0), nullptr);
    EXPECT_EQ(second->get<ping>()->id, 2u) << "pointers stay valid as messages arrive";

    serverSends({U(5, 14), U(32, 4)});
    game->waitUntil([&] { return game->received.size() == 4; }, 1000);
    // Moves the mark past all four pings, so no ping is left to find.
    game->skipReceived();
    EXPECT_EQ(game->waitForType(serverType::ping, 100), nullptr);
}
