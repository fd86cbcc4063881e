// What the world sends about an object reaches each client in order, with
// the real transport in between and a client that applies every message as
// it arrives: things attached to bricks, moved between them, coloured by
// scripts and by appearances, bricks cleared, jets seen while loading. The
// client ends holding exactly the server's objects, and nothing it is sent
// names what it does not hold.

#include "brickCar.h"
#include "emitter.h"
#include "item.h"
#include "joinTransfer.h"
#include "light.h"
#include "playedWorld.h"
#include "rope.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

using testclient::gameClient;

namespace {

constexpr unsigned watcherHost = 0;
constexpr unsigned clientPort = 3000;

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

    // A client connected, not yet logged in.
    gameClient& connect(unsigned host)
    {
        auto socket = net.open(addressOf(host));
        players.push_back(std::make_unique<gameClient>(
            std::make_unique<testclient::testClient>(std::move(socket), testclient::loopbackAddress(20000))));
        gameClient& p = *players.back();
        p.link().requestConnection();
        EXPECT_TRUE(tickUntil([&] { return p.link().state == testclient::connectionState::connected; }));
        return p;
    }

    // Logged in as a guest, up to the first half of the world.
    void logIn(gameClient& p, unsigned host)
    {
        p.send(testclient::guestLogin("player" + std::to_string(host), {1, 1, 1}));
        EXPECT_TRUE(tickUntil([&] { return p.waterLevel.has_value(); }));
    }

    // A client connected and logged in as a guest; with `load`, through the
    // second half of the world to its spawn.
    gameClient& join(unsigned host, bool load = true)
    {
        gameClient& p = connect(host);
        logIn(p, host);
        if (load) {
            p.send(testclient::loadingStageTwo());
            EXPECT_TRUE(tickUntil([&] { return p.controlledNetId.has_value(); }));
        }
        return p;
    }

    // A reliable window's worth on its way to the client over a slow link:
    // what is queued for it next waits unsent.
    void busy(gameClient& p, unsigned host)
    {
        setLink(host, {.delayMs = 300});
        for (int i = 0; i < zun::criticalPacketsPerRun; ++i)
            recordOf(p)->bottomPrint("busy", 100);
        tick();
    }

    // The client leaves and the server lets its record go.
    void leave(gameClient& p)
    {
        const clientData* record = recordOf(p);
        p.link().disconnect();
        EXPECT_TRUE(tickUntil([&] {
            return std::find(world->clients.begin(), world->clients.end(), record) == world->clients.end();
        }));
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
    void tellEveryone(light& l) { world->tellLight(l); }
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
    EXPECT_EQ(watcher.firstMisnamed, "");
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
    EXPECT_EQ(watcher.firstMisnamed, "");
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
    EXPECT_EQ(watcher.firstMisnamed, "");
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
    EXPECT_EQ(watcher.firstMisnamed, "");
}

// A player joins and leaves while another client logs in over a busy link,
// the leaving before the login's list has left: once its link is quiet the
// client lists nobody who left, and hears nothing of a player it never
// listed. It connected before the player joined (it heard of it then) or
// after; the player leaves before its login or after.
TEST_F(orderedWorld, aPlayerWhoLeftIsListedByNoClientHoweverBusyItsLinkWasAtLogin)
{
    struct timing {
        bool connectedBeforeTheJoin;
        bool leftBeforeTheLogin;
    };
    const timing cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    unsigned host = 10;
    for (const timing& when : cases) {
        SCOPED_TRACE(std::to_string(when.connectedBeforeTheJoin) + std::to_string(when.leftBeforeTheLogin));
        const unsigned watcherAt = host++, leaverAt = host++;
        gameClient* watcher = when.connectedBeforeTheJoin ? &connect(watcherAt) : nullptr;
        gameClient& leaver = join(leaverAt);
        const unsigned leaverId = static_cast<unsigned>(recordOf(leaver)->netId);
        if (!watcher)
            watcher = &connect(watcherAt);
        ASSERT_TRUE(tickUntil([&] { return handleOf(*watcher)->waitingCount() == 0; }));
        busy(*watcher, watcherAt);
        if (when.leftBeforeTheLogin)
            leave(leaver);
        watcher->send(testclient::guestLogin("player" + std::to_string(watcherAt), {1, 1, 1}));
        ASSERT_TRUE(tickUntil([&] { return recordOf(*watcher)->admitted(); }));
        if (!when.leftBeforeTheLogin)
            leave(leaver);
        setLink(watcherAt, {});
        settle(*watcher);
        EXPECT_FALSE(watcher->players.count(leaverId)) << "it lists a player who left";
        EXPECT_TRUE(watcher->players.count(static_cast<unsigned>(recordOf(*watcher)->netId)));
        EXPECT_EQ(watcher->firstMisnamed, "");
        leave(*watcher);
    }
}

// A light or emitter there before a client connected is removed (or a light
// changed) while the client loads, before its copy has left or before the
// join transfer reached it, a brick painted and another removed with it; a
// light made untold and removed before its first form left. The client
// hears of none that is gone, of nothing it does not hold, and ends with
// what the server has.
TEST_F(orderedWorld, lightsAndEmittersGoneBeforeTheirFormLeftReachNoClient)
{
    enum class change { removed, moved };
    struct shape {
        const char* name;
        bool emitterToo;
        change what;
        // Removed once the transfer has queued its copy (else before it began).
        bool afterTheCopyWasQueued;
    };
    const shape cases[] = {
        {"removed before the transfer", true, change::removed, false},
        {"removed behind its copy", true, change::removed, true},
        {"a light moved before the transfer", false, change::moved, false},
    };
    unsigned host = 30;
    for (const shape& s : cases) {
        SCOPED_TRACE(s.name);
        brick* on = publicBrick(0, 100 + 10 * static_cast<int>(host - 30));
        brick* elsewhere = publicBrick(10, 100 + 10 * static_cast<int>(host - 30));
        brick* doomed = publicBrick(20, 100 + 10 * static_cast<int>(host - 30));
        tick();
        light* lamp = world->addLight(btVector3(1, 1, 0), on, false);
        ASSERT_NE(lamp, nullptr);
        emitter* jet = s.emitterToo ? world->addEmitter(world->emitterTypes[0], 0, 5, 0, false) : nullptr;
        const unsigned at = host++;
        gameClient& joiner = join(at, false);
        busy(joiner, at);
        clientData* record = recordOf(joiner);
        joiner.send(testclient::loadingStageTwo());
        if (s.afterTheCopyWasQueued) {
            ASSERT_TRUE(tickUntil([&] { return record->secondHalfSent && !secondHalfUnderway(record); }));
            ASSERT_GT(handleOf(joiner)->waitingCount(), std::size_t(zun::criticalPacketsPerRun));
        }
        world->setBrickColor(elsewhere, 0.5f, 0.25f, 0.125f, 1);
        world->removeBrick(doomed, false);
        if (s.what == change::removed) {
            world->removeLight(lamp);
            lamp = nullptr;
            if (jet)
                world->removeEmitter(jet);
        } else {
            on->attachedLight = nullptr;
            lamp->attachedBrick = elsewhere;
            elsewhere->attachedLight = lamp;
            world->tellLight(*lamp);
        }
        setLink(at, {});
        ASSERT_TRUE(tickUntil([&] { return joiner.controlledNetId.has_value(); }));
        settle(joiner);
        EXPECT_EQ(joiner.firstMisnamed, "");
        EXPECT_EQ(brickDifferences(joiner), "");
        EXPECT_EQ(joiner.lights.size(), world->lights.size());
        if (lamp) {
            ASSERT_TRUE(joiner.lights.count(static_cast<uint32_t>(lamp->lightId)));
            EXPECT_EQ(joiner.lights[static_cast<uint32_t>(lamp->lightId)].brickId, wireOf(elsewhere));
            world->removeLight(lamp);
        }
        EXPECT_EQ(joiner.emitters.size(), world->emitters.size());
        leave(joiner);
    }

    // Made untold, as a wrench answer or a car's lights are, told, and
    // removed while the form waits behind a busy link.
    gameClient& watcher = join(host);
    brick* target = publicBrick(20, 200);
    ASSERT_TRUE(tickUntil([&] { return watcher.bricks.count(wireOf(target)) > 0; }));
    busy(watcher, host);
    light* lamp = world->addLight(btVector3(0, 1, 1), target, true);
    ASSERT_NE(lamp, nullptr);
    world->tellLight(*lamp);
    world->removeLight(lamp);
    setLink(host, {});
    settle(watcher);
    EXPECT_TRUE(watcher.lights.empty());
    EXPECT_EQ(watcher.firstMisnamed, "");
}

// A brick planted and changed in the same tick (painted, moved, turned)
// reaches the client as one add carrying the change, with no update before
// it or after.
TEST_F(orderedWorld, aBrickChangedInTheTickItWasPlantedArrivesAsOneAddWithTheChange)
{
    gameClient& watcher = join(watcherHost);
    const std::function<void(brick*)> changes[] = {
        [&](brick* b) { world->setBrickColor(b, 0.1f, 0.2f, 0.3f, 1); },
        [&](brick* b) { world->setBrickPosition(b, b->gridX + 40, b->gridY, b->gridZ); },
        [&](brick* b) { world->setBrickAngleID(b, 1); },
    };
    int x = 0;
    for (const auto& changeIt : changes) {
        const std::size_t before = watcher.received.size();
        brick* b = publicBrick(x, 300);
        x += 10;
        changeIt(b);
        tick();
        settle(watcher);
        std::size_t adds = 0, updates = 0;
        for (std::size_t i = before; i < watcher.received.size(); ++i) {
            const testclient::serverMessage& m = watcher.received[i];
            if (const auto* added = m.get<testclient::addBricks>())
                for (const auto& heard : added->bricks)
                    adds += heard.netId == wireOf(b);
            if (const auto* update = m.get<testclient::updateBrick>())
                updates += update->brick.netId == wireOf(b);
        }
        EXPECT_EQ(adds, 1u);
        EXPECT_EQ(updates, 0u);
        EXPECT_EQ(brickDifferences(watcher), "");
    }
    EXPECT_EQ(watcher.firstMisnamed, "");
}

// A dynamic, an item, a car, a rope and sound loops there before a client
// connected, removed (or a dynamic renamed or recoloured) while the join
// transfer has not reached them: the client hears nothing of them but their
// copy as they are now. Once its copy went, it hears the change.
TEST_F(orderedWorld, objectsChangedBeforeTheirCopyReachTheJoinerOnlyThroughIt)
{
    // Makes the object; returns the change, and whether the client holds
    // the object as the server now has it.
    struct made {
        std::function<void()> change;
        std::function<bool(const gameClient&)> heldAsNow;
    };
    using maker = std::function<made(int place)>;
    auto gone = [](auto held, unsigned id) {
        return [held, id](const gameClient& p) { return (p.*held).count(id) == 0; };
    };
    const std::pair<const char*, maker> cases[] = {
        {"a dynamic removed",
         [&](int) {
             dynamic* d = world->addDynamic(0, 1, 1, 1);
             return made{[this, d] { world->removeDynamic(d, false); },
                         gone(&gameClient::bodies, static_cast<unsigned>(d->netId))};
         }},
        {"a dynamic renamed",
         [&](int) {
             dynamic* d = world->addDynamic(0, 1, 1, 1);
             const unsigned id = static_cast<unsigned>(d->netId);
             return made{[this, d] { world->setShapeName(d, "crate", 1, 0, 0); },
                         [id](const gameClient& p) {
                             auto named = p.shapeNames.find(id);
                             return p.bodies.count(id) && named != p.shapeNames.end() && named->second == "crate";
                         }};
         }},
        {"a dynamic recoloured",
         [&](int) {
             dynamic* d = world->addDynamic(0, 1, 1, 1);
             const unsigned id = static_cast<unsigned>(d->netId);
             return made{[this, d] { d->setNodeColor("head", btVector3(1, 0, 0), world.get()); },
                         [id](const gameClient& p) {
                             auto held = p.nodeColours.find(id);
                             return p.bodies.count(id) && held != p.nodeColours.end() &&
                                    std::any_of(held->second.nodes.begin(), held->second.nodes.end(),
                                                [](const auto& n) { return n.name == "head" && n.r == 255; });
                         }};
         }},
        {"an item removed",
         [&](int place) {
             item* it = world->addItem(world->itemTypes[0], 200, 5, static_cast<float>(place));
             return made{[this, it] { world->removeItem(it); },
                         gone(&gameClient::bodies, static_cast<unsigned>(it->netId))};
         }},
        {"a car removed",
         [&](int place) {
             brickCar* car = standardCar(0, 0, place);
             return made{[this, car] { world->removeBrickCar(car); },
                         gone(&gameClient::cars, static_cast<unsigned>(car->carId))};
         }},
        {"a rope removed",
         [&](int) {
             dynamic* a = world->addDynamic(0, 1, 1, 1);
             dynamic* b = world->addDynamic(0, 1, 1, 1);
             rope* r = world->addRope(a, b, btVector3(10, 4, 0), btVector3(0, 4, 0), 3, 0);
             const unsigned id = static_cast<unsigned>(r->ropeId);
             return made{[this, r] { world->removeRope(r, true); },
                         [id](const gameClient& p) { return p.ropes.count(id) == 0; }};
         }},
        {"a positional loop stopped",
         [&](int place) {
             const int loop = world->startSoundLoop(0, 1, 2, static_cast<float>(place), 1);
             return made{[this, loop] { world->stopSoundLoop(loop); },
                         [loop](const gameClient& p) { return p.loops.count(static_cast<uint32_t>(loop)) == 0; }};
         }},
        {"a car's loop stopped",
         [&](int place) {
             const int loop = world->startSoundLoop(0, standardCar(0, 0, place), 1);
             return made{[this, loop] { world->stopSoundLoop(loop); },
                         [loop](const gameClient& p) { return p.loops.count(static_cast<uint32_t>(loop)) == 0; }};
         }},
    };
    unsigned host = 40;
    for (bool copied : {false, true}) {
        for (const auto& [name, make] : cases) {
            SCOPED_TRACE(std::string(name) + (copied ? ", after its copy" : ", before its copy"));
            const unsigned at = host++;
            made object = make(40 * static_cast<int>(at - 39));
            tick();
            // Logged in, its join transfer not begun: a change sent to it
            // leaves at once, before any copy could.
            gameClient& joiner = join(at, copied);
            if (copied)
                settle(joiner);
            object.change();
            if (!copied)
                joiner.send(testclient::loadingStageTwo());
            ASSERT_TRUE(tickUntil([&] { return joiner.controlledNetId.has_value(); }));
            settle(joiner);
            EXPECT_EQ(joiner.firstMisnamed, "");
            EXPECT_TRUE(object.heldAsNow(joiner));
            leave(joiner);
        }
    }
}
