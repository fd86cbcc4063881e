// What the world sends about an object reaches each client in order, with
// the real transport in between and a client that applies every message as
// it arrives: things attached to bricks, moved between them, coloured by
// scripts and by appearances, bricks cleared, jets seen while loading. The
// client ends holding exactly the server's objects, and nothing it is sent
// names what it does not hold.

#include "emitter.h"
#include "joinTransfer.h"
#include "light.h"
#include "playedWorld.h"

#include <functional>
#include <memory>
#include <string>

using testclient::gameClient;

namespace {

constexpr unsigned watcherHost = 0;
constexpr unsigned clientPort = 3000;

// Replays what a client received into a fresh model, and tells the first
// message that names a brick, light or emitter the client did not hold then.
std::string firstMisnamed(const std::deque<testclient::serverMessage>& received)
{
    testclient::clientModel model;
    for (const testclient::serverMessage& m : received) {
        if (const auto* l = m.get<testclient::addOrRemoveLight>()) {
            if (l->add && l->attachment == 1 && !model.bricks.count(l->brickId))
                return "a light on brick " + std::to_string(l->brickId) + ", which the client does not hold";
            if (!l->add && !model.lights.count(l->lightId))
                return "the removal of light " + std::to_string(l->lightId) + ", which the client does not hold";
        } else if (const auto* e = m.get<testclient::addOrRemoveEmitter>()) {
            if (e->add && e->attachment == 0 && !model.bricks.count(e->brickId))
                return "an emitter on brick " + std::to_string(e->brickId) + ", which the client does not hold";
        } else if (const auto* u = m.get<testclient::updateBrick>()) {
            if (!model.bricks.count(u->brick.netId))
                return "an update of brick " + std::to_string(u->brick.netId) + ", which the client does not hold";
        }
        model.apply(m);
    }
    return "";
}

struct orderedWorld : testsupport::playedWorld {
    bool tickUntil(const std::function<bool()>& condition, int ticks = 3000)
    {
        for (int t = 0; t < ticks; ++t) {
            if (condition())
                return true;
            tick();
        }
        return condition();
    }

    IPaddress addressOf(unsigned host) const
    {
        return testclient::hostAddress(testclient::loopbackSource(host), clientPort);
    }

    // A client connected and logged in as a guest; with `load`, through the
    // second half of the world to its spawn.
    gameClient& join(unsigned host, bool load = true)
    {
        auto socket = net.open(addressOf(host));
        players.push_back(std::make_unique<gameClient>(
            std::make_unique<testclient::testClient>(std::move(socket), testclient::loopbackAddress(20000))));
        gameClient& p = *players.back();
        p.link().requestConnection();
        EXPECT_TRUE(tickUntil([&] { return p.link().state == testclient::connectionState::connected; }));
        p.send(testclient::guestLogin("player" + std::to_string(host), {1, 1, 1}));
        EXPECT_TRUE(tickUntil([&] { return p.waterLevel.has_value(); }));
        if (load) {
            p.send(testclient::loadingStageTwo());
            EXPECT_TRUE(tickUntil([&] { return p.controlledNetId.has_value(); }));
        }
        return p;
    }

    // Both ways between the client and the server.
    void setLink(unsigned host, const testclient::networkFaults& faults)
    {
        net.setFaults(addressOf(host), faults);
        net.setFaults(testclient::loopbackAddress(20000), faults);
    }

    zun::serverClientHandle* handleOf(gameClient& p) const { return transport->clientInSlot(p.link().slot); }
    clientData* recordOf(gameClient& p) const { return world->clientByHandle(handleOf(p)); }

    brick* publicBrick(int x, int z)
    {
        brick* b = plant(basicBrick(x, 5, z, 2, 3, 2));
        EXPECT_NE(b, nullptr);
        if (b) {
            b->ownerId = 0;
            world->announceLater(b);
        }
        return b;
    }

    uint32_t wireOf(const brick* b) const { return static_cast<uint32_t>(topicObject(topicKind::brick, b->netId)); }

    // Until nothing is held for the client, and then for a few round trips
    // of the slowest link here (pings keep one message on its way there).
    void settle(gameClient& p)
    {
        EXPECT_TRUE(tickUntil([&] { return handleOf(p)->heldCount == 0; }))
            << handleOf(p)->heldCount << " held, " << handleOf(p)->waitingCount() << " waiting";
        for (int t = 0; t < 150; ++t)
            tick();
    }

    // Tells every client of a change of the light, as the light's script
    // functions do.
    void tellEveryone(const light& l)
    {
        for (clientData* c : world->clients)
            l.sendToClient(*world, c->handle);
    }
};

} // namespace

// A script attaches an emitter to a brick the client has not yet
// acknowledged, then moves it onto one it has, within a round trip: the
// emitter reaches the client on the second brick, and the second brick's
// paint after it.
TEST_F(orderedWorld, anEmitterMovedOffABrickOnItsWayReachesTheClientWhereItIsNow)
{
    gameClient& watcher = join(watcherHost);
    brick* held = publicBrick(0, 50);
    ASSERT_TRUE(tickUntil([&] { return watcher.bricks.count(wireOf(held)) > 0; }));
    setLink(watcherHost, {.delayMs = 200});
    brick* onItsWay = publicBrick(10, 50);
    tick();
    ASSERT_FALSE(watcher.bricks.count(wireOf(onItsWay)));

    emitter* e = world->addEmitter(world->emitterTypes[0], 0, 0, 0, false);
    e->attachedBrick = onItsWay;
    e->sendToClient(*world, recordOf(watcher)->handle);
    e->attachedBrick = held;
    e->sendToClient(*world, recordOf(watcher)->handle);
    world->setBrickColor(held, 0.25f, 0.5f, 0.75f, 1);
    settle(watcher);

    ASSERT_TRUE(watcher.emitters.count(static_cast<uint32_t>(e->netId)));
    EXPECT_EQ(watcher.emitters[static_cast<uint32_t>(e->netId)].brickId, wireOf(held));
    EXPECT_EQ(brickDifferences(watcher), "") << "the paint reached it";
    EXPECT_EQ(handleOf(watcher)->heldCount, 0u);
    EXPECT_EQ(firstMisnamed(watcher.received), "");
}

// A light moved between two bricks sixty times while the client lags holds
// one message for it, and the client ends with it where it is.
TEST_F(orderedWorld, aLightMovedBetweenBricksAgainAndAgainEndsWhereItIs)
{
    gameClient& watcher = join(watcherHost);
    brick* a = publicBrick(0, 60);
    brick* b = publicBrick(10, 60);
    ASSERT_TRUE(tickUntil([&] { return watcher.bricks.count(wireOf(a)) && watcher.bricks.count(wireOf(b)); }));
    setLink(watcherHost, {.delayMs = 150, .jitterMs = 20});
    // What waits for the client from its join.
    const std::size_t heldBefore = handleOf(watcher)->heldCount;
    light* lamp = world->addLight(btVector3(1, 0, 0), a, false);
    ASSERT_NE(lamp, nullptr);
    std::size_t mostHeld = 0;
    for (int i = 0; i < 60; ++i) {
        brick* to = i % 2 ? a : b;
        lamp->attachedBrick->attachedLight = nullptr;
        lamp->attachedBrick = to;
        to->attachedLight = lamp;
        tellEveryone(*lamp);
        mostHeld = std::max(mostHeld, handleOf(watcher)->heldCount - heldBefore);
        if (i % 10 == 0)
            tick();
    }
    EXPECT_LE(mostHeld, 1u);
    settle(watcher);
    ASSERT_TRUE(watcher.lights.count(static_cast<uint32_t>(lamp->lightId)));
    EXPECT_EQ(watcher.lights[static_cast<uint32_t>(lamp->lightId)].brickId, wireOf(lamp->attachedBrick));
    EXPECT_EQ(firstMisnamed(watcher.received), "");
}

// A script sets a node's colour and the player changes appearance (every
// node at once), in either order and again: the client ends with each
// node's colour as the server has it, close by or a second away.
TEST_F(orderedWorld, nodeColoursEndAsTheServersWhicheverComesLast)
{
    gameClient& watcher = join(watcherHost);
    gameClient& other = join(watcherHost + 1);
    clientData* record = recordOf(other);
    dynamic* body = record->player;
    ASSERT_NE(body, nullptr);
    record->nodeNames = {"head", "chest", "hand"};
    record->nodeColorValues = {btVector3(1, 0, 0), btVector3(0, 1, 0), btVector3(0, 0, 1)};
    auto appearance = [&](double shade) {
        for (btVector3& c : record->nodeColorValues)
            c = btVector3(shade, shade, shade);
        world->applyAppearancePrefs(record, body);
    };
    auto script = [&](double red) { body->setNodeColor("head", btVector3(red, 0, 0), world.get()); };
    auto matches = [&] {
        auto heard = watcher.nodeColours.find(static_cast<unsigned>(body->netId));
        if (heard == watcher.nodeColours.end() || heard->second.nodes.size() != body->nodeNames.size())
            return std::string("not every node");
        for (std::size_t n = 0; n < body->nodeNames.size(); ++n) {
            const btVector3& c = body->nodeColorValues[n];
            const auto& node = heard->second.nodes[n];
            if (node.name != body->nodeNames[n] || node.r != colorByte(float(c.x())) ||
                node.g != colorByte(float(c.y())) || node.b != colorByte(float(c.z())))
                return "node " + body->nodeNames[n];
        }
        return std::string();
    };
    appearance(0.5);
    settle(watcher);
    ASSERT_EQ(matches(), "");
    for (uint32_t delay : {0u, 1000u}) {
        SCOPED_TRACE(delay);
        setLink(watcherHost, {.delayMs = delay / 2});
        script(0.1);
        appearance(0.2);
        script(0.3);
        tick();
        settle(watcher);
        EXPECT_EQ(matches(), "") << "a node, every node, the node again";
        script(0.4);
        appearance(0.6);
        tick();
        settle(watcher);
        EXPECT_EQ(matches(), "") << "a node, then every node";
    }
}

// A jet started while a player loads reaches it at once; the join transfer
// sends it again, and the jet stops before that copy has left: the player
// hears that it stopped.
TEST_F(orderedWorld, aJetSeenWhileLoadingAndStoppedBeforeItsCopyLeftIsGoneAtTheJoiner)
{
    gameClient& joiner = join(watcherHost, false);
    emitter* jet = world->addDecorationEmitter(world->emitterTypes[0], 0, 5, 0);
    ASSERT_NE(jet, nullptr);
    const uint32_t jetId = static_cast<uint32_t>(jet->netId);
    ASSERT_TRUE(tickUntil([&] { return joiner.emitters.count(jetId) > 0; })) << "it reached the joiner at once";
    ASSERT_TRUE(tickUntil([&] { return handleOf(joiner)->waitingCount() == 0; })) << "and was acknowledged";
    // A window's worth on its way to the joiner keeps the transfer's copy of
    // the jet from leaving at once.
    setLink(watcherHost, {.delayMs = 300});
    clientData* record = recordOf(joiner);
    for (int i = 0; i < zun::criticalPacketsPerRun; ++i)
        record->bottomPrint("loading", 100);
    tick();
    joiner.send(testclient::loadingStageTwo());
    ASSERT_TRUE(tickUntil([&] { return record->secondHalfSent && !secondHalfUnderway(record); }));
    ASSERT_GT(handleOf(joiner)->waitingCount(), std::size_t(zun::criticalPacketsPerRun));
    world->removeEmitter(jet);
    settle(joiner);
    EXPECT_FALSE(joiner.emitters.count(jetId)) << "the joiner keeps a jet that stopped";
}

// Bricks planted in one tick, a light put on one of them in the same tick,
// then every brick cleared: the client ends with no brick, and never hears
// of a light on a brick it does not hold.
TEST_F(orderedWorld, aClearAfterALightOnANewBrickLeavesNoBrickBehind)
{
    gameClient& watcher = join(watcherHost);
    const testclient::networkFaults links[] = {{.delayMs = 100}, {.loss = 0.1, .delayMs = 50, .jitterMs = 40}};
    for (const testclient::networkFaults& link : links) {
        for (int round = 0; round < 8; ++round) {
            setLink(watcherHost, link);
            std::vector<brick*> planted;
            for (int i = 0; i < 300; ++i)
                planted.push_back(publicBrick(-200 + 3 * (i % 100), 80 + 3 * (i / 100)));
            ASSERT_NE(world->addLight(btVector3(0, 1, 0), planted[150], false), nullptr);
            tick();
            world->clearAllBricks();
            tick();
            setLink(watcherHost, {});
            settle(watcher);
            EXPECT_TRUE(watcher.bricks.empty()) << watcher.bricks.size() << " bricks the server cleared";
            EXPECT_TRUE(watcher.lights.empty());
        }
    }
    EXPECT_EQ(firstMisnamed(watcher.received), "");
}

// Two bricks planted, a light put on the first and moved to the second,
// the first removed, all before the client heard of any: it is told of the
// second brick and of the light on it, and of nothing on the first.
TEST_F(orderedWorld, aLightMovedOffABrickRemovedBeforeItLeftNamesNoMissingBrick)
{
    gameClient& watcher = join(watcherHost);
    setLink(watcherHost, {.delayMs = 100});
    // Something on its way keeps the tick's messages from leaving at once.
    for (int i = 0; i < 2 * zun::criticalPacketsPerRun; ++i)
        recordOf(watcher)->bottomPrint("busy", 100);
    brick* first = publicBrick(0, 90);
    brick* second = publicBrick(10, 90);
    light* lamp = world->addLight(btVector3(0, 0, 1), first, false);
    ASSERT_NE(lamp, nullptr);
    first->attachedLight = nullptr;
    lamp->attachedBrick = second;
    second->attachedLight = lamp;
    tellEveryone(*lamp);
    world->removeBrick(first, false);
    setLink(watcherHost, {});
    settle(watcher);
    EXPECT_EQ(brickDifferences(watcher), "");
    ASSERT_TRUE(watcher.lights.count(static_cast<uint32_t>(lamp->lightId)));
    EXPECT_EQ(watcher.lights[static_cast<uint32_t>(lamp->lightId)].brickId, wireOf(second));
    EXPECT_EQ(firstMisnamed(watcher.received), "");
}
