// What every player's input together sends one client, with the real
// transport in between: 32 players on an in-memory network, each
// acknowledging as the game client does (a batch every 250 ms), the main
// loop ticking on the manual clock. However many flood within their paces,
// or build at once, no player is dropped, a watching player's backlog stays
// small and its chat from another player arrives promptly; honest play
// (building, undoing, painting, the tools, clicks, jets, players coming and
// going) is never refused, and what it does reaches the others at once.

#include "brick.h"
#include "brickCar.h"
#include "clicksAndItems.h"
#include "item.h"
#include "light.h"
#include "logCapture.h"
#include "emitter.h"
#include "messageSink.h"
#include "playedWorld.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

using testclient::gameClient;
using testclient::playerInputState;

namespace {

constexpr std::size_t playerCount = 32;
constexpr uint32_t chatEveryMs = 3000;
// Well under what input beyond the share would build: hundreds a second.
constexpr std::size_t backlogBound = 4 * zun::criticalPacketsPerRun;
constexpr uint32_t chatDelayGoalMs = 2000;
// An honest plant or undo reaches the others within this.
constexpr uint32_t honestAppearGoalMs = 500;
const std::string buildRefusal = "Building too fast: a plant or undo was refused.";
const std::string actionRefusal = "Acting too fast: ";

// A builder's i-th brick: a row of its own, clear of every other.
testclient::brickPlacement rowBrick(std::size_t row, std::size_t i)
{
    return testsupport::basicBrickAt(-300 + 3 * int(i % 200), 10 + 4 * int(i / 200), 60 + 6 * int(row));
}

using place = std::pair<int, int>;
place placeOf(const testclient::brickPlacement& b)
{
    return {b.gridX, b.gridZ};
}

// True at the ticks at which a steady rhythm of `perSecond` acts.
bool actsAt(uint32_t tick, uint32_t perSecond)
{
    return (tick + 1) * perSecond / 50 > tick * perSecond / 50;
}

// What each player does. Idle ones only watch; joiners come and go.
struct crowd {
    const char* what;
    std::size_t flooders = 0;
    // The flooders also hold the spray on a wall of their own, in a new
    // colour each time, which fills the share.
    bool floodersPaint = false;
    // Planting ten bricks a second in rows of their own.
    std::size_t builders = 0;
    // An honest mix: three plants a second with an undo now and then, paint,
    // the wrench (each dialog answered), the hammer, the jets and chat.
    std::size_t soakers = 0;
    // Pressing and releasing the jet key, nothing else.
    std::size_t jetPressers = 0;
    // Hammering, wrenching (each dialog answered), picking up and getting
    // into a car once a second.
    std::size_t actors = 0;
    // Joining, playing three seconds and leaving, over and over.
    std::size_t joiners = 0;
    // Planting a brick and undoing it a quarter second later, four a second.
    std::size_t quickUndoers = 0;
    // Planting a brick in reach, painting it twice as soon as it is there,
    // and undoing it, once a second.
    std::size_t painters = 0;
    uint32_t playedMs = 30000;
    // Every player's link, each way (set once all have joined), and what the
    // watcher may wait for a chat line and for a plant behind it.
    testclient::networkFaults link{};
    uint32_t chatGoalMs = chatDelayGoalMs;
    uint32_t appearGoalMs = honestAppearGoalMs;
};

enum class role { idle, flooder, builder, soaker, jetPresser, actor, joiner, quickUndoer, painter };

// A soaker's or an actor's own corner of the world, clear of the rows and of
// each other: its avatar stands at `home`, facing a public wall at +x and a
// public brick to hammer at -x.
struct corner {
    btVector3 home;
    brick* wall = nullptr;
    // The target while it stands, and its id, which outlives it.
    brick* target = nullptr;
    int32_t targetId = -1;

    void setTarget(brick* b)
    {
        target = b;
        targetId = b ? b->netId : -1;
    }
};

struct crowdFixture : testsupport::playedWorld {
    // Joiners' clients that have left, kept so that nothing they were sent
    // goes to a closed socket.
    std::vector<std::unique_ptr<gameClient>> gone;
    testsupport::logCapture log;
    unsigned joinerPort = 4000;

    void TearDown() override
    {
        gone.clear();
        playedWorld::TearDown();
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

    std::unique_ptr<gameClient> clientFrom(std::size_t host, unsigned port)
    {
        auto socket = net.open(testclient::hostAddress(testclient::loopbackSource(unsigned(host)), uint16_t(port)));
        auto c = std::make_unique<gameClient>(
            std::make_unique<testclient::testClient>(std::move(socket), testclient::loopbackAddress(20000)));
        c->link().requestConnection();
        return c;
    }

    // Every player joins as a guest from a host of its own.
    void joinAll()
    {
        for (std::size_t i = 0; i < playerCount; ++i)
            players.push_back(clientFrom(i, 3000));
        ASSERT_TRUE(tickUntil([](gameClient& p) { return p.link().state == testclient::connectionState::connected; }));
        for (std::size_t i = 0; i < playerCount; ++i)
            players[i]->send(testclient::guestLogin("player" + std::to_string(i), {1, 1, 1}));
        ASSERT_TRUE(tickUntil([](gameClient& p) { return p.waterLevel.has_value(); }));
        for (auto& p : players)
            p->send(testclient::loadingStageTwo());
        ASSERT_TRUE(tickUntil([](gameClient& p) { return p.controlledNetId.has_value(); }));
        ASSERT_EQ(world->clients.size(), playerCount);
    }

    zun::serverClientHandle* handleOf(gameClient& p) const { return transport->clientInSlot(p.link().slot); }
    clientData* recordOf(gameClient& p) const { return world->clientByHandle(handleOf(p)); }

    // A public brick that everyone is told of, as a script's would be.
    brick* publicBrick(int x, int y, int z, int width, int height, int length)
    {
        brick* b = plant(basicBrick(x, y, z, width, height, length));
        EXPECT_NE(b, nullptr);
        if (b) {
            b->ownerId = 0;
            world->announceLater(b);
        }
        return b;
    }

    // Puts the player's avatar at `home` with its wall and a target in reach.
    corner settle(clientData* record, double z)
    {
        corner c;
        c.home = btVector3(-400, 0, z);
        world->spawnPlayer(record, static_cast<float>(c.home.x()), 0, static_cast<float>(z));
        c.wall = publicBrick(-394, 11, int(z), 2, 15, 2);
        c.setTarget(publicBrick(-406, 11, int(z), 2, 15, 2));
        return c;
    }

    btVector3 eyeOf(clientData* record) const { return record->player->eyePoint(); }
    playerInputState aimAt(clientData* record, const btVector3& to, unsigned slot, bool fire) const
    {
        btVector3 d = (to - eyeOf(record)).normalized();
        return testsupport::aimed({float(d.x()), float(d.y()), float(d.z())}, slot, fire);
    }

    // A flooder's input of tick `t`, unreliable and within its paces: jumps,
    // typing toggled, new colours, a plant and its undo, and the jets; or,
    // standing at `home`, the spray held on its wall instead of the jets,
    // which would carry it out of reach.
    void flood(std::size_t i, uint32_t t, const corner* home)
    {
        gameClient& p = *players[i];
        playerInputState in;
        if (home) {
            in = aimAt(recordOf(p), home->wall->worldCentre(), testclient::noSlot, true);
            in.paint = testclient::colour4{float(t % 101) / 101, float(i) / 32, 0.5f, 1};
        } else {
            in.jet = t % 2 == 0;
        }
        in.jump = true;
        in.typing = t % 2 == 0;
        p.send(testclient::playerInput(in), false);
        p.send(testclient::plantBrick(rowBrick(i, 0)), false);
        p.send(testclient::undoBrick(), false);
        p.send(testclient::appearancePrefs(1, {{"head", uint8_t(t), uint8_t(i), 7}, {"torso", 9, uint8_t(t), 3}}), false);
    }

    // Back home, still: a car it got out of leaves it elsewhere.
    void sendHome(clientData* record, const corner& c)
    {
        dynamic* avatar = record->player;
        btTransform at;
        at.setIdentity();
        at.setOrigin(c.home);
        avatar->setWorldTransform(at);
        if (btMotionState* motion = avatar->getMotionState())
            motion->setWorldTransform(at);
        avatar->setLinearVelocity(btVector3(0, 0, 0));
    }
};

struct crowdTest : crowdFixture, testing::WithParamInterface<crowd> {};

// A client that lags (more waits for it than goes in one window) is sent the
// latest state of a brick once it has room, not every change: one update for
// a brick painted 50 times meanwhile, none for a brick removed meanwhile.
TEST_F(crowdFixture, aLaggingClientGetsTheLatestStateNotEveryChange)
{
    players.push_back(clientFrom(0, 3000));
    gameClient& watcher = *players.back();
    ASSERT_TRUE(tickUntil([](gameClient& p) { return p.link().state == testclient::connectionState::connected; }));
    watcher.send(testclient::guestLogin("watcher", {1, 1, 1}));
    ASSERT_TRUE(tickUntil([](gameClient& p) { return p.waterLevel.has_value(); }));
    watcher.send(testclient::loadingStageTwo());
    ASSERT_TRUE(tickUntil([](gameClient& p) { return p.controlledNetId.has_value(); }));
    brick* painted = publicBrick(0, 5, 100, 2, 3, 2);
    brick* removed = publicBrick(10, 5, 100, 2, 3, 2);
    const uint32_t paintedId = static_cast<uint32_t>(painted->netId), removedId = static_cast<uint32_t>(removed->netId);
    ASSERT_TRUE(tickUntil([&](gameClient& p) { return p.bricks.count(paintedId) && p.bricks.count(removedId); }));
    watcher.received.clear();

    clientData* record = recordOf(watcher);
    for (int i = 0; i < 5 * zun::criticalPacketsPerRun; ++i)
        record->bottomPrint("busy " + std::to_string(i), 100);
    ASSERT_FALSE(world->takesDecoration(record)) << "it lags";
    for (int i = 1; i <= 50; ++i) {
        world->setBrickColor(painted, float(i) / 50, 0.5f, 0.25f, 1);
        if (i <= 3)
            world->setBrickColor(removed, float(i) / 4, 0, 0, 1);
        if (i == 3)
            world->removeBrick(removed, false);
        if (i % 10 == 0)
            tick();
    }
    ASSERT_TRUE(tickUntil([&](gameClient&) { return handleOf(watcher)->waitingCount() == 0; }));
    for (int t = 0; t < 50; ++t)
        tick();
    std::map<uint32_t, int> updates;
    int removals = 0;
    for (const testclient::serverMessage& m : watcher.received) {
        if (const auto* u = m.get<testclient::updateBrick>())
            ++updates[u->brick.netId];
        if (const auto* r = m.get<testclient::removeBricks>())
            removals += static_cast<int>(std::count(r->netIds.begin(), r->netIds.end(), removedId));
    }
    EXPECT_EQ(updates, (std::map<uint32_t, int>{{paintedId, 1}}));
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(brickDifferences(watcher), "");
}

TEST_P(crowdTest, nobodyIsDroppedAndHonestPlayIsNeverRefusedAndReachesTheOthersAtOnce)
{
    const crowd c = GetParam();
    joinAll();
    ASSERT_FALSE(HasFatalFailure());

    std::vector<role> roles(playerCount, role::idle);
    {
        std::size_t at = 0;
        const std::vector<std::pair<role, std::size_t>> counts{{role::flooder, c.flooders},
                                                               {role::builder, c.builders},
                                                               {role::soaker, c.soakers},
                                                               {role::jetPresser, c.jetPressers},
                                                               {role::actor, c.actors},
                                                               {role::quickUndoer, c.quickUndoers},
                                                               {role::painter, c.painters}};
        for (auto [r, count] : counts)
            for (std::size_t k = 0; k < count; ++k)
                roles[at++] = r;
        for (std::size_t k = 0; k < c.joiners; ++k)
            roles[playerCount - 1 - k] = role::joiner;
    }
    // The watcher: the last player who stays.
    std::size_t watcherIndex = playerCount - 1 - c.joiners;
    auto honest = [&](std::size_t i) { return roles[i] != role::flooder && roles[i] != role::joiner; };

    // Corners for those who use the tools, 40 units apart.
    std::map<std::size_t, corner> corners;
    for (std::size_t i = 0; i < playerCount; ++i)
        if (roles[i] == role::soaker || roles[i] == role::actor || roles[i] == role::painter ||
            (roles[i] == role::flooder && c.floodersPaint))
            corners[i] = settle(recordOf(*players[i]), -600.0 + 40.0 * double(i));
    // The actor's car and the item it picks up, beside its corner.
    const std::size_t actorIndex = std::size_t(std::find(roles.begin(), roles.end(), role::actor) - roles.begin());
    brickCar* car = nullptr;
    item* loose = nullptr;
    itemType* gun = c.actors ? toolType("Gun") : nullptr;
    if (c.actors) {
        car = standardCar();
        ASSERT_NE(car, nullptr);
        const corner& home = corners[actorIndex];
        placeChassis(car, btTransform(btQuaternion::getIdentity(), home.home + btVector3(0, 3, 14)));
    }
    auto placeItem = [&] {
        const corner& home = corners[actorIndex];
        btVector3 at = home.home + btVector3(0, 1, -10);
        loose = world->addItem(gun, static_cast<float>(at.x()), static_cast<float>(at.y()), static_cast<float>(at.z()));
    };
    if (c.actors)
        placeItem();
    world->physicsWorld->updateAabbs();
    for (int t = 0; t < 100; ++t)
        tick();
    // Every link as the row has it, both ways.
    net.setFaults(testclient::loopbackAddress(20000), c.link);
    for (std::size_t i = 0; i < playerCount; ++i)
        net.setFaults(testclient::hostAddress(testclient::loopbackSource(unsigned(i)), 3000), c.link);
    for (auto& p : players)
        p->received.clear();

    gameClient& watcher = *players[watcherIndex];
    zun::serverClientHandle* watcherHandle = handleOf(watcher);
    ASSERT_NE(watcherHandle, nullptr);

    const uint32_t start = clock.now;
    std::size_t largestBacklog = 0;
    // Chat lines by number: when sent, and when they reached the watcher.
    std::map<int, uint32_t> chatSent, chatReached;
    // Honest plants by place: when sent, and when the watcher heard of them.
    std::map<place, uint32_t> plantSent, plantReached;
    std::vector<std::size_t> plantsSent(playerCount, 0), undosSent(playerCount, 0);
    std::vector<std::size_t> wrenchStrokes(playerCount, 0), dialogs(playerCount, 0), answersApplied(playerCount, 0);
    // Each dialog is answered as a player does: the brick's settings as
    // shown, its lamp lit in a colour of the player's choosing. By player,
    // the colour of the answer sent before the tick.
    std::map<std::size_t, testclient::colour3> answered;
    std::vector<std::vector<std::string>> refusalsTold(playerCount);
    std::vector<std::string> firstTriesMissed;
    // Joiners: where each is in its round, and when it next leaves or comes back.
    enum class joinStep { playing, away, connecting, loggingIn, loading };
    struct joiner {
        joinStep step = joinStep::playing;
        uint32_t due = 0;
    };
    std::map<std::size_t, joiner> joiners;
    std::map<std::size_t, std::size_t> joinRounds;
    for (std::size_t k = 0; k < c.joiners; ++k)
        joiners[playerCount - 1 - k] = {joinStep::playing, clock.now + 500 + 700 * uint32_t(k)};

    auto chat = [&](gameClient& from) {
        int n = int(chatSent.size());
        chatSent[n] = clock.now;
        from.send(testclient::chatInput("line " + std::to_string(n)));
    };
    // The stroke removed the target, and a new one stands in its place.
    auto hammered = [&](std::size_t i, const std::string& what) {
        corner& home = corners[i];
        if (world->brickByNetId(home.targetId)) {
            firstTriesMissed.push_back(what);
            return;
        }
        home.setTarget(publicBrick(-406, 11, int(home.home.z()), 2, 15, 2));
    };
    auto plantNext = [&](std::size_t i) {
        testclient::brickPlacement b = rowBrick(i, plantsSent[i]++);
        plantSent.emplace(placeOf(b), clock.now);
        players[i]->send(testclient::plantBrick(b));
    };

    // What reached the players in the last tick.
    auto read = [&] {
        largestBacklog = std::max(largestBacklog, watcherHandle->waitingCount());
        for (const testclient::serverMessage& m : watcher.received) {
            if (const auto* text = m.get<testclient::textMessage>())
                if (auto at = text->text.find("line "); at != std::string::npos)
                    chatReached.emplace(std::stoi(text->text.substr(at + 5)), clock.now);
            if (const auto* bricks = m.get<testclient::addBricks>())
                for (const testclient::worldBrick& b : bricks->bricks)
                    plantReached.emplace(place{b.gridX, b.gridZ}, clock.now);
        }
        for (std::size_t i = 0; i < playerCount; ++i) {
            if (!players[i])
                continue;
            for (const testclient::serverMessage& m : players[i]->received) {
                if (const auto* text = m.get<testclient::textMessage>();
                    text && (text->text == buildRefusal || text->text.rfind(actionRefusal, 0) == 0))
                    refusalsTold[i].push_back(text->text);
                if (const auto* shown = m.get<testclient::wrenchDialog>()) {
                    ++dialogs[i];
                    testclient::brickSettings settings = shown->brick;
                    testclient::colour3 lamp{float(dialogs[i] % 7) / 7, 0.5f, float(i) / 32};
                    settings.light = testclient::lightSettings{.colour = lamp};
                    players[i]->send(testclient::submitBrickWrench(settings));
                    answered[i] = lamp;
                }
            }
            players[i]->received.clear();
        }
    };

    // The answers sent before the last tick went through and closed their dialogs.
    auto answersWentThrough = [&] {
        for (const auto& [i, lamp] : answered) {
            const clientData* record = recordOf(*players[i]);
            const light* lit = corners[i].wall->attachedLight;
            answersApplied[i] += !record->wrenchBrick && lit && lit->color[0] == lamp.r && lit->color[1] == lamp.g &&
                                 lit->color[2] == lamp.b;
        }
        answered.clear();
    };

    for (uint32_t t = 0; zun::msSince(clock.now, start) < c.playedMs; ++t) {
        const uint32_t elapsed = zun::msSince(clock.now, start);
        if (elapsed % chatEveryMs == 0)
            chat(*players[0]);
        // What each player does before the tick; checks after it.
        std::vector<std::function<void()>> afterTick;
        for (std::size_t i = 0; i < playerCount; ++i) {
            gameClient* p = players[i].get();
            // The soakers and actors act out of step with one another.
            const uint32_t phase = (t + 7 * uint32_t(i)) % 200;
            switch (roles[i]) {
            case role::idle:
                break;
            case role::flooder:
                flood(i, t, c.floodersPaint ? &corners[i] : nullptr);
                break;
            case role::builder:
                // Ten a second: every fifth tick.
                if (t % 5 == 0)
                    plantNext(i);
                break;
            case role::jetPresser: {
                playerInputState in;
                in.jet = t % 2 == 0;
                p->send(testclient::playerInput(in), false);
                break;
            }
            case role::quickUndoer:
                // Each brick lives a quarter second.
                if ((t + i) % 12 == 0) {
                    if (plantsSent[i] > undosSent[i]) {
                        p->send(testclient::undoBrick());
                        ++undosSent[i];
                    }
                    p->send(testclient::plantBrick(rowBrick(i, plantsSent[i]++ % 2)));
                }
                break;
            case role::painter: {
                clientData* record = recordOf(*p);
                const corner& home = corners[i];
                // Beside the wall, in reach, clear of the avatar.
                const testclient::brickPlacement spot =
                    testsupport::basicBrickAt(int(home.home.x()) + 5, 5, int(home.home.z()) + 4);
                const uint32_t second = (t + uint32_t(i)) % 50;
                if (second == 0) {
                    ++plantsSent[i];
                    p->send(testclient::plantBrick(spot));
                } else if (second == 2 || second == 3) {
                    // Painted as soon as it is there, and again.
                    for (const brick* b : record->ownBricks)
                        if (b->gridX == spot.gridX && b->gridZ == spot.gridZ) {
                            playerInputState in = aimAt(record, b->worldCentre(), testclient::noSlot, true);
                            in.paint = testclient::colour4{float(t % 89) / 89, float(second) / 4, float(i) / 32, 1};
                            p->send(testclient::playerInput(in));
                        }
                } else if (second == 4) {
                    p->send(testclient::playerInput(aimAt(record, home.wall->worldCentre(), testclient::noSlot, false)));
                } else if (second == 30) {
                    p->send(testclient::undoBrick());
                    ++undosSent[i];
                }
                break;
            }
            case role::soaker: {
                clientData* record = recordOf(*p);
                const corner& home = corners[i];
                if (actsAt(phase, 3))
                    plantNext(i);
                // An undo of its last plant now and then, once others saw it.
                if (phase == 20) {
                    p->send(testclient::undoBrick());
                    ++undosSent[i];
                }
                // Jets carry it off; it walks back before each stroke.
                if (phase == 29 || phase == 59 || phase == 89 || phase == 129 || phase == 159)
                    sendHome(record, home);
                playerInputState in = aimAt(record, home.wall->worldCentre(), testclient::noSlot, false);
                in.jet = phase < 25 || (phase >= 100 && phase < 125);
                bool changed = phase == 0 || phase == 25 || phase == 100 || phase == 125;
                if (phase == 30 || phase == 130) {
                    in.fire = true;
                    in.paint = testclient::colour4{float(t % 97) / 97, 0.5f, float(i) / 32, 1};
                    changed = true;
                }
                if (phase == 60 || phase == 160) {
                    in = aimAt(record, home.wall->worldCentre(), testsupport::wrenchSlot, true);
                    ++wrenchStrokes[i];
                    changed = true;
                }
                if (phase == 90) {
                    in = aimAt(record, home.target->worldCentre(), testsupport::hammerSlot, true);
                    changed = true;
                    afterTick.push_back([&, i] { hammered(i, "hammer of player " + std::to_string(i)); });
                }
                if (changed)
                    p->send(testclient::playerInput(in));
                // The first player chats every three seconds already.
                if (phase == 180 && i != 0)
                    chat(*p);
                break;
            }
            case role::actor: {
                clientData* record = recordOf(*p);
                const corner& home = corners[i];
                const uint32_t second = t % 50;
                if (second == 0) {
                    p->send(testclient::playerInput(aimAt(record, home.target->worldCentre(), testsupport::hammerSlot, true)));
                    afterTick.push_back([&, i] { hammered(i, "hammer at " + std::to_string(clock.now)); });
                } else if (second == 10) {
                    p->send(testclient::playerInput(aimAt(record, home.wall->worldCentre(), testsupport::wrenchSlot, true)));
                    ++wrenchStrokes[i];
                    afterTick.push_back([&, record] {
                        if (!record->wrenchBrick)
                            firstTriesMissed.push_back("wrench at " + std::to_string(clock.now));
                    });
                } else if (second == 20) {
                    btVector3 eye = eyeOf(record);
                    btVector3 d = (loose->position() - eye).normalized();
                    p->send(testclient::clickRay(false, {float(eye.x()), float(eye.y()), float(eye.z())},
                                                 {float(d.x()), float(d.y()), float(d.z())}));
                    afterTick.push_back([&, record] {
                        if (record->player->inventory[2] != loose)
                            firstTriesMissed.push_back("pick-up at " + std::to_string(clock.now));
                        else
                            world->removeItem(loose);
                        placeItem();
                    });
                } else if (second == 30 || second == 40) {
                    btVector3 eye = eyeOf(record);
                    btVector3 d = (car->chassis->getWorldTransform().getOrigin() - eye).normalized();
                    p->send(testclient::clickRay(false, {float(eye.x()), float(eye.y()), float(eye.z())},
                                                 {float(d.x()), float(d.y()), float(d.z())}));
                    bool in = second == 30;
                    afterTick.push_back([&, record, in, i] {
                        if ((record->drivenCar == car) != in)
                            firstTriesMissed.push_back(std::string(in ? "getting in" : "getting out") + " at " +
                                                       std::to_string(clock.now));
                        if (!in)
                            sendHome(record, corners[i]);
                    });
                }
                break;
            }
            case role::joiner: {
                joiner& j = joiners[i];
                switch (j.step) {
                case joinStep::playing:
                    if (zun::msReached(clock.now, j.due)) {
                        p->link().disconnect();
                        gone.push_back(std::move(players[i]));
                        j = {joinStep::away, clock.now + 1000};
                    }
                    break;
                case joinStep::away:
                    if (zun::msReached(clock.now, j.due)) {
                        net.setFaults(testclient::hostAddress(testclient::loopbackSource(unsigned(i)), uint16_t(joinerPort)),
                                      c.link);
                        players[i] = clientFrom(i, joinerPort++);
                        j.step = joinStep::connecting;
                    }
                    break;
                case joinStep::connecting:
                    if (p->link().state == testclient::connectionState::connected) {
                        p->send(testclient::guestLogin("joiner" + std::to_string(i), {1, 1, 1}));
                        j.step = joinStep::loggingIn;
                    }
                    break;
                case joinStep::loggingIn:
                    if (p->waterLevel) {
                        p->send(testclient::loadingStageTwo());
                        j.step = joinStep::loading;
                    }
                    break;
                case joinStep::loading:
                    if (p->controlledNetId) {
                        j = {joinStep::playing, clock.now + 3000};
                        ++joinRounds[i];
                    }
                    break;
                }
                break;
            }
            }
        }
        tick();
        answersWentThrough();
        for (auto& check : afterTick)
            check();

        read();
    }
    // The last messages reach the watcher; behind a lossy or far link, the
    // resends of the last ones and the backlog too.
    const int drainTicks = c.link.loss > 0 || c.link.delayMs > 100 ? 1500 : 50;
    for (int t = 0; t < drainTicks; ++t) {
        tick();
        answersWentThrough();
        read();
    }

    EXPECT_FALSE(log.has("send backlog")) << "no player is dropped for its backlog";
    for (std::size_t i = 0; i < playerCount; ++i)
        if (roles[i] != role::joiner) {
            ASSERT_NE(players[i], nullptr);
            EXPECT_EQ(players[i]->link().state, testclient::connectionState::connected) << "player " << i;
            EXPECT_NE(recordOf(*players[i]), nullptr) << "player " << i;
        }
    EXPECT_LE(largestBacklog, backlogBound);

    for (const auto& [n, sent] : chatSent) {
        ASSERT_TRUE(chatReached.count(n)) << "chat line " << n;
        EXPECT_LE(zun::msSince(chatReached[n], sent), c.chatGoalMs) << "chat line " << n;
    }

    // Honest play is never refused, and no plant is lost: every one was
    // applied, and the watcher holds the world's bricks.
    for (std::size_t i = 0; i < playerCount; ++i) {
        if (honest(i)) {
            EXPECT_TRUE(refusalsTold[i].empty()) << "player " << i << ": " << refusalsTold[i].front();
        }
    }
    EXPECT_TRUE(firstTriesMissed.empty()) << firstTriesMissed.size() << " missed, the first: " << firstTriesMissed.front();
    // The row did what it says.
    std::size_t strokes = 0;
    for (std::size_t n : wrenchStrokes)
        strokes += n;
    EXPECT_EQ(strokes > 0, c.soakers + c.actors > 0);
    for (const auto& [i, j] : joiners)
        EXPECT_GT(joinRounds[i], 2u) << "joiner " << i;
    // (Behind loss a player's undo may reach the server before the plant it
    // follows: the players' own reliable messages are handed on as they
    // arrive, so the quick undoers and painters are left out of the count.)
    for (std::size_t i = 0; i < playerCount; ++i) {
        if (roles[i] != role::builder && roles[i] != role::soaker)
            continue;
        clientData* record = recordOf(*players[i]);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->paces.heldBackBuilds.empty()) << "player " << i;
        EXPECT_EQ(record->undoList.size(), plantsSent[i] - undosSent[i]) << "player " << i;
    }
    for (std::size_t i = 0; i < playerCount; ++i) {
        if (roles[i] == role::soaker || roles[i] == role::actor) {
            EXPECT_EQ(wrenchStrokes[i], dialogs[i]) << "player " << i;
            EXPECT_EQ(answersApplied[i], dialogs[i]) << "player " << i;
        }
    }
    // The watcher holds the world as the server does, however lossy its
    // link: each brick as it is now, the lasting emitters it was told of,
    // and each player's typing flag and colours.
    EXPECT_EQ(brickDifferences(watcher), "");
    const clientData* watcherRecord = recordOf(watcher);
    auto lasting = [&](unsigned typeId) {
        return typeId < world->emitterTypes.size() && world->emitterTypes[typeId]->lifetimeMS == 0;
    };
    std::set<uint32_t> emittersHeld, emittersTold;
    for (const auto& [id, e] : watcher.emitters)
        if (lasting(e.typeId))
            emittersHeld.insert(id);
    for (const emitter* e : world->emitters)
        if (lasting(static_cast<unsigned>(e->emitterKind->emitterTypeId)) &&
            std::find(e->leftOut.begin(), e->leftOut.end(), watcherRecord) == e->leftOut.end())
            emittersTold.insert(static_cast<uint32_t>(topicObject(topicKind::emitter, e->netId)));
    EXPECT_EQ(emittersHeld, emittersTold);
    for (const clientData* record : world->clients) {
        auto listed = watcher.players.find(static_cast<unsigned>(record->netId));
        ASSERT_NE(listed, watcher.players.end()) << record->playerName;
        EXPECT_EQ(listed->second.typing, record->typingTold) << record->playerName;
        if (!record->player || record->player->nodeNames.empty())
            continue;
        auto colours = watcher.nodeColours.find(static_cast<unsigned>(record->player->netId));
        ASSERT_NE(colours, watcher.nodeColours.end()) << record->playerName;
        ASSERT_EQ(colours->second.nodes.size(), record->player->nodeNames.size()) << record->playerName;
        for (std::size_t n = 0; n < colours->second.nodes.size(); ++n) {
            const btVector3& c = record->player->nodeColorValues[n];
            const testclient::nodeColors::node& heard = colours->second.nodes[n];
            EXPECT_EQ(heard.name, record->player->nodeNames[n]) << record->playerName;
            EXPECT_EQ((std::array<uint8_t, 3>{heard.r, heard.g, heard.b}),
                      (std::array<uint8_t, 3>{colorByte(float(c.x())), colorByte(float(c.y())), colorByte(float(c.z()))}))
                << record->playerName << " " << heard.name;
        }
    }
    // Each honest plant appeared to the watcher at once, its own included.
    std::vector<uint32_t> delays;
    for (const auto& [at, sent] : plantSent) {
        auto reached = plantReached.find(at);
        ASSERT_NE(reached, plantReached.end()) << "a plant at " << at.first << ", " << at.second << " sent at "
                                               << zun::msSince(sent, start) << " ms";
        delays.push_back(zun::msSince(reached->second, sent));
    }
    if (!delays.empty()) {
        EXPECT_LE(*std::max_element(delays.begin(), delays.end()), c.appearGoalMs);
    }
}

// The crowds behind links of a round trip and loss, each way, with 10 ms of
// jitter: the watcher keeps up, every chat line comes back.
std::vector<crowd> behindLinks()
{
    // A plant crosses two lossy links (to the server and on to the watcher),
    // so it may wait for a resend on each.
    struct link {
        const char* name;
        uint32_t roundTripMs;
        double loss;
        uint32_t chatGoalMs;
        uint32_t appearGoalMs;
    };
    const link links[] = {{"100msAnd1PercentLoss", 100, 0.01, 1000, 3000},
                          {"100msAnd5PercentLoss", 100, 0.05, 6000, 6000},
                          {"300msAnd2PercentLoss", 300, 0.02, 6000, 6000},
                          {"300msAnd3PercentLoss", 300, 0.03, 6000, 6000},
                          {"500ms", 500, 0, 6000, 6000}};
    std::vector<crowd> rows;
    static std::vector<std::string> names;
    names.reserve(2 * std::size(links) + 2);
    for (const link& l : links) {
        testclient::networkFaults faults;
        faults.loss = l.loss;
        faults.delayMs = l.roundTripMs / 2 - 5;
        faults.jitterMs = 10;
        names.push_back(std::string("sixteenFloodersBehind") + l.name);
        rows.push_back({.what = names.back().c_str(), .flooders = 16, .playedMs = 20000, .link = faults,
                        .chatGoalMs = l.chatGoalMs, .appearGoalMs = l.appearGoalMs});
        names.push_back(std::string("thirtyOneBuildersBehind") + l.name);
        rows.push_back({.what = names.back().c_str(), .builders = 31, .playedMs = 20000, .link = faults,
                        .chatGoalMs = l.chatGoalMs, .appearGoalMs = l.appearGoalMs});
    }
    // Objects made and gone again quickly, whose messages a resend after a
    // loss would bring in the wrong order: jets pressed and released, bricks
    // planted and undone, bricks painted as soon as they are there.
    for (double loss : {0.01, 0.05}) {
        names.push_back(std::string("objectsComingAndGoingBehind100msAnd") + (loss < 0.02 ? "1" : "5") +
                        "PercentLoss");
        rows.push_back({.what = names.back().c_str(), .jetPressers = 4, .quickUndoers = 4, .painters = 4,
                        .playedMs = 20000, .link = {.loss = loss, .delayMs = 45, .jitterMs = 10},
                        .chatGoalMs = 6000, .appearGoalMs = 6000});
    }
    return rows;
}

std::string rowName(const testing::TestParamInfo<crowd>& info)
{
    return std::string(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(crowds, crowdTest,
                         testing::Values(crowd{.what = "oneFlooder", .flooders = 1},
                                         crowd{.what = "sixteenFlooders", .flooders = 16},
                                         crowd{.what = "thirtyOneFlooders", .flooders = 31},
                                         crowd{.what = "thirtyOneBuildersAtTenASecond", .builders = 31},
                                         crowd{.what = "theSoakMixBesideFourJoiningAndLeaving", .soakers = 28,
                                               .joiners = 4},
                                         // Fails when decoration is charged before actions: the jets
                                         // would take the builder's part.
                                         crowd{.what = "aBuilderBesideThirtyJetPressers", .builders = 1,
                                               .jetPressers = 30},
                                         crowd{.what = "anActorBesideThirtyOneFloodersFillingTheShare", .flooders = 31,
                                               .floodersPaint = true, .actors = 1}),
                         rowName);
INSTANTIATE_TEST_SUITE_P(links, crowdTest, testing::ValuesIn(behindLinks()), rowName);

// Stands between the world and the transport while it lives, counting the
// reliable messages of one player's actions that reach another: shots,
// lights, sound loops and updates of its brick (decoration aside: the flood
// leaves it none).
struct actionsCounter : messageSink {
    unifiedWorld& world;
    messageSink* next;
    zun::serverClientHandle* to;
    int32_t brickId;
    std::size_t thisTick = 0;

    actionsCounter(unifiedWorld& w, zun::serverClientHandle* watcher, int32_t brick)
        : world(w), next(w.sink), to(watcher), brickId(brick)
    {
        world.sink = this;
    }
    ~actionsCounter() override { world.sink = next; }
    actionsCounter(const actionsCounter&) = delete;
    actionsCounter& operator=(const actionsCounter&) = delete;

    bool sendToAll(zun::packet* message, bool reliable) override
    {
        count(*message, reliable);
        return next->sendToAll(message, reliable);
    }
    bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override
    {
        if (handle == to)
            count(*message, reliable);
        return next->sendToClient(handle, message, reliable);
    }
    void count(const zun::packet& message, bool reliable)
    {
        if (!reliable)
            return;
        testclient::serverMessage m = testclient::decodeServerMessage(testclient::asReceived(message));
        const auto* sound = m.get<testclient::startSound>();
        const auto* update = m.get<testclient::updateBrick>();
        thisTick += m.get<testclient::addOrRemoveLight>() || m.command("itemFired") || m.command("stopLoop") ||
                    (sound && sound->form == testclient::soundForm::positionalLoop) ||
                    (update && update->brick.netId == uint32_t(brickId));
    }
};

// How a player answers its n-th dialog, from the settings it showed, given
// two loop sounds; by what each answer sends everyone. (A brick made not to
// collide is out of the wrench's reach, so the collision stays.)
struct answering {
    const char* what;
    testclient::brickSettings (*answer)(testclient::brickSettings shown, std::size_t n, unsigned loop, unsigned other);
};

const answering answerings[] = {
    // One message: the lamp's colour.
    {"aLampRecoloured",
     [](testclient::brickSettings shown, std::size_t n, unsigned, unsigned) {
         shown.light = testclient::lightSettings{.colour = {float(n % 7) / 7, 0.5f, 0.25f}};
         return shown;
     }},
    // Two: the lamp and a loop, on and off in turn.
    {"litAndUnlitInTurn",
     [](testclient::brickSettings shown, std::size_t n, unsigned loop, unsigned) {
         bool lit = n % 2 == 0;
         shown.loopSound = lit ? loop : 0;
         shown.light = lit ? std::optional(testclient::lightSettings{.colour = {1, 0, 0}}) : std::nullopt;
         return shown;
     }},
    // Three, the most a brick it can strike again takes each time: the
    // lamp's colour, and one loop stopped for another.
    {"theLampAndTheLoopChanged",
     [](testclient::brickSettings shown, std::size_t n, unsigned loop, unsigned other) {
         shown.loopSound = n % 2 == 0 ? loop : other;
         shown.light = testclient::lightSettings{.colour = {float(n % 7) / 7, 1, 0}};
         return shown;
     }},
};

// One player wrenching its wall beside 30 players who fill the share with
// their sprays, answering every dialog as the row does; a watcher counts
// what the wrencher's actions send it.
struct wrencherBesideFlooders : crowdFixture, testing::WithParamInterface<answering> {
    static constexpr std::size_t flooders = 30, wrencherIndex = 30, watcherIndex = 31;
    // The flooders fill the share this long before the wrencher starts.
    static constexpr uint32_t floodTicks = 150;

    // What the wrencher did and sent, by tick from its start.
    struct played {
        std::size_t strokes = 0;
        std::vector<uint32_t> dialogTicks;
        // Strokes at which the dialog before was still open.
        std::size_t strokesBeforeAnAnswer = 0;
        // Refusals it was told of.
        std::size_t refusals = 0;
        // What reached the watcher, and the wrencher's part then.
        std::vector<std::size_t> reached;
        std::vector<messageUnits> parts;
    };

    // Clicks every `strokeTicks` for `playedTicks`, its budget spent at the
    // start when `spentFirst`.
    played play(uint32_t strokeTicks, uint32_t playedTicks, bool spentFirst)
    {
        played out;
        joinAll();
        if (HasFatalFailure())
            return out;
        std::map<std::size_t, corner> corners;
        for (std::size_t i = 0; i <= wrencherIndex; ++i)
            corners[i] = settle(recordOf(*players[i]), -600.0 + 40.0 * double(i));
        world->physicsWorld->updateAabbs();
        clientData* wrencher = recordOf(*players[wrencherIndex]);
        const brick* wall = corners[wrencherIndex].wall;
        const int loop = world->findSound("WrenchHit"), other = world->findSound("Honk");
        EXPECT_GE(loop, 0);
        EXPECT_GE(other, 0);
        actionsCounter counter(*world, handleOf(*players[watcherIndex]), wall->netId);
        for (uint32_t t = 0; t < floodTicks + playedTicks; ++t) {
            for (std::size_t i = 0; i < flooders; ++i)
                flood(i, t, &corners[i]);
            if (t == floodTicks && spentFirst)
                wrencher->paces.spendOnAction(zun::getTicks(), wrencher->paces.budget);
            const uint32_t since = t - floodTicks;
            if (t >= floodTicks && since % strokeTicks <= 1) {
                const bool press = since % strokeTicks == 0;
                out.strokes += press;
                out.strokesBeforeAnAnswer += press && wrencher->wrenchBrick;
                players[wrencherIndex]->send(
                    testclient::playerInput(aimAt(wrencher, wall->worldCentre(), testsupport::wrenchSlot, press)));
            }
            counter.thisTick = 0;
            tick();
            if (t >= floodTicks) {
                out.reached.push_back(counter.thisTick);
                out.parts.push_back(
                    std::min(wrencher->paces.budget, world->sharedInput.actionPart(wrencher->paces, zun::getTicks())));
            }
            for (const testclient::serverMessage& m : players[wrencherIndex]->received) {
                if (const auto* shown = m.get<testclient::wrenchDialog>()) {
                    players[wrencherIndex]->send(testclient::submitBrickWrench(GetParam().answer(
                        shown->brick, out.dialogTicks.size(), unsigned(loop), unsigned(other))));
                    out.dialogTicks.push_back(since);
                }
                if (const auto* text = m.get<testclient::textMessage>())
                    out.refusals += text->text.rfind(actionRefusal, 0) == 0;
            }
            for (auto& p : players)
                p->received.clear();
        }
        return out;
    }

    // Over every two seconds: what reached the watcher against the
    // wrencher's part, which moves with what the others use: at most twice
    // the most it was then, and `beyond`.
    static void expectWithinTwoParts(const played& p, messageUnits beyond)
    {
        constexpr std::size_t window = 2 * 1000 / 20;
        for (std::size_t end = window; end <= p.reached.size(); ++end) {
            std::size_t sent = std::accumulate(p.reached.begin() + (end - window), p.reached.begin() + end, std::size_t(0));
            messageUnits part = *std::max_element(p.parts.begin() + (end - window), p.parts.begin() + end);
            EXPECT_LE(messageCost(sent), 2 * part + beyond) << "the two seconds to " << end * 20 << " ms";
        }
    }
};

using fastWrencher = wrencherBesideFlooders;

// A player wrenching as fast as the wrench repeats (a click every 11 ticks,
// more than 200 ms), answering every dialog: its stroke opens a dialog while
// it is within its part, and once an answer passed its part it pays it back
// in the next second, so that over any two seconds it sends the others no
// more than its part of them; with its budget spent, nothing in that second.
TEST_P(fastWrencher, sendsTheOthersNoMoreThanItsPartOverAnyTwoSeconds)
{
    const uint32_t spentTicks = 50;
    const played p = play(11, 1000, true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(p.dialogTicks.empty() || p.dialogTicks.front() >= spentTicks) << "with its budget spent";
    EXPECT_EQ(std::accumulate(p.reached.begin(), p.reached.begin() + spentTicks, std::size_t(0)), 0u)
        << "with its budget spent";
    expectWithinTwoParts(p, 0);
    // Held to its part, not shut out, though its own shots (a message each,
    // five a second) fill most of it.
    EXPECT_GE(p.dialogTicks.size(), 1u) << "of " << p.strokes << " strokes";
    EXPECT_FALSE(log.has("send backlog"));
}

using honestWrencher = wrencherBesideFlooders;

// A player wrenching once a second beside them, answering each dialog at
// once: every stroke opens a dialog, every answer applies before the next
// stroke, and over any two seconds it sends no more than two parts.
TEST_P(honestWrencher, getsADialogAtEveryStroke)
{
    const played p = play(50, 60 * 50, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(p.strokes, 60u);
    EXPECT_EQ(p.dialogTicks.size(), p.strokes);
    EXPECT_EQ(p.strokesBeforeAnAnswer, 0u);
    EXPECT_EQ(p.refusals, 0u);
    expectWithinTwoParts(p, 0);
    EXPECT_FALSE(log.has("send backlog"));
}

std::string answeringName(const testing::TestParamInfo<answering>& info)
{
    return std::string(info.param.what);
}

INSTANTIATE_TEST_SUITE_P(answers, fastWrencher, testing::ValuesIn(answerings), answeringName);
// Answers of one and two messages: one of three, beside the stroke's shot,
// is still within the last second at the next stroke and leaves no room
// for another like it (every other stroke opens a dialog then).
INSTANTIATE_TEST_SUITE_P(answers, honestWrencher, testing::Values(answerings[0], answerings[1]), answeringName);

} // namespace
