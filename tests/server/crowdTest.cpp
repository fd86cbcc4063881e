// What every player's input together sends one client, with the real
// transport in between: 32 players on an in-memory network, each
// acknowledging as the game client does (a batch every 250 ms), the main
// loop ticking on the manual clock. However many flood within their paces,
// or build at once, no player is dropped, a watching player's backlog stays
// small and its chat from another player arrives promptly, and every plant
// is applied, still waiting its turn, or refused with its player told.

#include "gameClient.h"
#include "inputWorld.h"
#include "logCapture.h"
#include "mainLoop.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testclient::gameClient;

namespace {

constexpr std::size_t playerCount = 32;
constexpr uint32_t playedMs = 30000;
constexpr uint32_t chatEveryMs = 3000;
// Well under what input beyond the share would build: hundreds a second.
constexpr std::size_t backlogBound = 4 * zun::criticalPacketsPerRun;
constexpr uint32_t chatDelayGoalMs = 2000;
const std::string refusalLine = "Building too fast: a plant or undo was refused.";

// A builder's i-th brick: a row of its own, clear of every other.
testclient::brickPlacement rowBrick(std::size_t row, std::size_t i)
{
    return testsupport::basicBrickAt(-300 + 3 * int(i % 200), 10 + 4 * int(i / 200), 60 + 6 * int(row));
}

struct crowdFixture : testsupport::inputWorld<testsupport::handlerFixture> {
    std::unique_ptr<mainLoop> loop;
    std::vector<std::unique_ptr<gameClient>> players;
    testsupport::logCapture log;

    void SetUp() override
    {
        handlerFixture::SetUp();
        prepareKit();
        // The world's messages go through the transport to the players.
        world->sink = &world->defaultSink;
        // Their avatars land on the ground, out of the water.
        world->waterLevel = -100;
        loop = std::make_unique<mainLoop>(*world);
    }

    void TearDown() override
    {
        players.clear();
        loop.reset();
        handlerFixture::TearDown();
    }

    // Players pump first, sending what they queued and their acknowledgements;
    // then a tick of the main loop, whose pacing moves the clock 20 ms.
    void tick()
    {
        for (auto& p : players)
            p->pump();
        loop->tick();
    }

    bool tickUntil(const std::function<bool(gameClient&)>& condition, int ticks = 2000)
    {
        for (int t = 0; t < ticks; ++t) {
            if (std::all_of(players.begin(), players.end(), [&](auto& p) { return condition(*p); }))
                return true;
            tick();
        }
        return false;
    }

    // Every player joins as a guest from a host of its own.
    void joinAll()
    {
        for (std::size_t i = 0; i < playerCount; ++i) {
            auto socket = net.open(testclient::hostAddress(testclient::loopbackSource(unsigned(i)), 3000));
            players.push_back(std::make_unique<gameClient>(
                std::make_unique<testclient::testClient>(std::move(socket), testclient::loopbackAddress(20000))));
            players.back()->link().requestConnection();
        }
        ASSERT_TRUE(tickUntil([](gameClient& p) { return p.link().state == testclient::connectionState::connected; }));
        for (std::size_t i = 0; i < playerCount; ++i)
            players[i]->send(testclient::guestLogin("player" + std::to_string(i), {1, 1, 1}));
        ASSERT_TRUE(tickUntil([](gameClient& p) { return p.waterLevel.has_value(); }));
        for (auto& p : players)
            p->send(testclient::loadingStageTwo());
        ASSERT_TRUE(tickUntil([](gameClient& p) { return p.controlledNetId.has_value(); }));
        ASSERT_EQ(world->clients.size(), playerCount);
    }

    zun::serverClientHandle* handleOf(gameClient& p) const
    {
        return transport->clientInSlot(p.link().slot);
    }
};

// What the crowd does: some flood every effect their input can send
// everyone, some plant ten bricks a second in rows of their own; the last
// player only watches. The first player also chats every three seconds.
struct crowd {
    const char* what;
    std::size_t flooders;
    std::size_t builders;
};

struct crowdTest : crowdFixture, testing::WithParamInterface<crowd> {};

TEST_P(crowdTest, noPlayerIsDroppedTheWatchersBacklogStaysSmallAndEveryPlantIsAccountedFor)
{
    const crowd c = GetParam();
    joinAll();
    ASSERT_FALSE(HasFatalFailure());
    for (auto& p : players)
        p->received.clear();
    gameClient& watcher = *players.back();
    zun::serverClientHandle* watcherHandle = handleOf(watcher);
    ASSERT_NE(watcherHandle, nullptr);

    const uint32_t start = clock.now;
    std::size_t largestBacklog = 0;
    // Chat lines by number: when sent, and when they reached the watcher.
    std::map<int, uint32_t> chatSent, chatReached;
    std::vector<std::size_t> plantsSent(c.builders, 0);
    // When each builder's plants were refused, and when it was told.
    std::vector<std::vector<uint32_t>> refusedAt(c.builders), toldAt(c.builders);
    std::vector<std::size_t> refusedBefore(c.builders, 0);

    for (uint32_t t = 0; zun::msSince(clock.now, start) < playedMs; ++t) {
        const uint32_t elapsed = zun::msSince(clock.now, start);
        for (std::size_t i = 0; i < c.flooders; ++i) {
            testclient::playerInputState in;
            in.jump = true;
            in.typing = t % 2 == 0;
            in.jet = t % 2 == 0;
            players[i]->send(testclient::playerInput(in), false);
            players[i]->send(testclient::plantBrick(rowBrick(i, 0)), false);
            players[i]->send(testclient::undoBrick(), false);
        }
        // Ten a second: every fifth tick.
        for (std::size_t b = 0; b < c.builders && t % 5 == 0; ++b)
            players[b]->send(testclient::plantBrick(rowBrick(b, plantsSent[b]++)), false);
        if (elapsed % chatEveryMs == 0) {
            int n = int(chatSent.size());
            chatSent[n] = clock.now;
            players[0]->send(testclient::chatInput("line " + std::to_string(n)));
        }
        tick();

        largestBacklog = std::max(largestBacklog, watcherHandle->unacknowledgedCount);
        for (const testclient::serverMessage& m : watcher.received)
            if (const auto* text = m.get<testclient::textMessage>())
                if (auto at = text->text.find("line "); at != std::string::npos)
                    chatReached.emplace(std::stoi(text->text.substr(at + 5)), clock.now);
        for (std::size_t b = 0; b < c.builders; ++b) {
            for (const testclient::serverMessage& m : players[b]->received)
                if (const auto* text = m.get<testclient::textMessage>(); text && text->text == refusalLine)
                    toldAt[b].push_back(clock.now);
            clientData* record = world->clientByHandle(handleOf(*players[b]));
            ASSERT_NE(record, nullptr);
            std::size_t refused = plantsSent[b] - record->undoList.size() - record->paces.heldBackBuilds.size();
            if (refused > refusedBefore[b])
                refusedAt[b].push_back(clock.now);
            refusedBefore[b] = refused;
        }
        for (auto& p : players)
            p->received.clear();
    }
    // The last messages reach the watcher.
    for (int t = 0; t < 50; ++t)
        tick();

    EXPECT_FALSE(log.has("send backlog")) << "no player is dropped for its backlog";
    EXPECT_EQ(world->clients.size(), playerCount);
    for (auto& p : players)
        EXPECT_EQ(p->link().state, testclient::connectionState::connected);
    EXPECT_LE(largestBacklog, backlogBound);

    for (const auto& [n, sent] : chatSent) {
        ASSERT_TRUE(chatReached.count(n)) << "chat line " << n;
        EXPECT_LE(zun::msSince(chatReached[n], sent), chatDelayGoalMs) << "chat line " << n;
    }

    // Every brick applied reached the watcher; the rest wait or were refused
    // with their player told.
    std::size_t applied = 0;
    for (std::size_t b = 0; b < c.builders; ++b)
        applied += world->clientByHandle(handleOf(*players[b]))->undoList.size();
    if (c.builders > 0) {
        EXPECT_EQ(watcher.bricks.size(), world->allBricks.size());
        EXPECT_EQ(world->allBricks.size(), applied);
        EXPECT_GT(applied, 0u);
        // Each refusal within a second of a line telling its player (which
        // arrives a tick or two after the refusal that caused it).
        for (std::size_t b = 0; b < c.builders; ++b) {
            EXPECT_FALSE(refusedAt[b].empty());
            for (uint32_t refusal : refusedAt[b]) {
                bool told = std::any_of(toldAt[b].begin(), toldAt[b].end(), [&](uint32_t at) {
                    return zun::msAfter(at + 1000 + tickMs, refusal) && zun::msAfter(refusal + 5 * tickMs, at);
                });
                ASSERT_TRUE(told) << "builder " << b << " refused at " << zun::msSince(refusal, start) << " ms";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(crowds, crowdTest,
                         testing::Values(crowd{"oneFlooder", 1, 0}, crowd{"sixteenFlooders", 16, 0},
                                         crowd{"thirtyOneFlooders", 31, 0},
                                         crowd{"thirtyOneBuildersAtTenASecond", 0, 31}),
                         [](const testing::TestParamInfo<crowd>& info) { return std::string(info.param.what); });

} // namespace
