#include "handlerFixture.h"
#include "referenceChecker.h"

#include "brickLoader.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"
#include "light.h"
#include "login.h"
#include "serverMessages.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using testsupport::basicPlant;
using testsupport::handlerFixture;
using testsupport::keywordOf;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

// A message's type and, for a named command, its keyword: "6 environment".
std::string label(const recordedMessage& m)
{
    std::string keyword = keywordOf(m);
    return std::to_string(m.type()) + (keyword.empty() ? "" : " " + keyword);
}

struct joinFixture : handlerFixture {
    void SetUp() override
    {
        handlerFixture::SetUp();
        withPhysics();
        withCatalogue();
        boxType(); // the players' type
        toolType("Wrench");
        recorder.take();
    }

    // The messages after the "connected." chat line of a guest's admission.
    std::vector<recordedMessage> admit(clientData* client, const std::string& name)
    {
        send(client, testclient::guestLogin(name));
        std::vector<recordedMessage> sent = recorder.take();
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (sent[i].type() == textMessageType)
                return {sent.begin() + static_cast<std::ptrdiff_t>(i) + 1, sent.end()};
        ADD_FAILURE() << "no chat line";
        return {};
    }

    // The second half: what stage two sends before the spawn, which starts
    // with the new avatar's add message.
    std::vector<recordedMessage> stageTwo(clientData* client, std::vector<recordedMessage>* spawn = nullptr)
    {
        send(client, testclient::loadingStageTwo());
        std::vector<recordedMessage> sent = recorder.take();
        std::size_t split = sent.size();
        for (std::size_t i = 0; client->player && i < sent.size(); ++i) {
            if (sent[i].type() != addOrRemoveDynamicType)
                continue;
            readMessage r(sent[i]);
            r.u(5);
            if (r.u(dynamicIdBits) == static_cast<unsigned>(client->player->netId)) {
                split = i;
                break;
            }
        }
        if (spawn)
            spawn->assign(sent.begin() + static_cast<std::ptrdiff_t>(split), sent.end());
        return {sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(split)};
    }

    // A floor of bricks, enough for the second half to take several slices.
    void floorOfBricks(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_NE(plant(basicBrick((i % 100) * 4 - 200, 50 + 4 * (i / 10000), ((i / 100) % 100) * 4 - 200),
                            false),
                      nullptr);
    }

    // Ticks until no second half is under way, each slice's messages in turn.
    std::vector<std::vector<recordedMessage>> drainSlices()
    {
        std::vector<std::vector<recordedMessage>> slices;
        auto underway = [&] {
            return std::any_of(world->clients.begin(), world->clients.end(), secondHalfUnderway);
        };
        for (int tick = 0; tick < 1000 && underway(); ++tick) {
            continueLoadingStageTwo(*world);
            slices.push_back(recorder.take());
        }
        EXPECT_FALSE(underway());
        return slices;
    }

    std::vector<recordedMessage> drain()
    {
        std::vector<recordedMessage> all;
        for (auto& slice : drainSlices())
            all.insert(all.end(), slice.begin(), slice.end());
        return all;
    }
};

testclient::serverMessage decoded(const recordedMessage& m)
{
    return testclient::decodeServerMessage(testclient::asReceived(m.message));
}

// How often each brick reached `handle`, alone or with everyone.
std::map<uint32_t, int> bricksReaching(const std::vector<recordedMessage>& sent, zun::serverClientHandle* handle)
{
    std::map<uint32_t, int> seen;
    for (const recordedMessage& m : sent) {
        if (m.type() != addBricksType || (m.to && m.to != handle))
            continue;
        testclient::serverMessage d = decoded(m);
        for (const testclient::worldBrick& b : d.get<testclient::addBricks>()->bricks)
            ++seen[b.netId];
    }
    return seen;
}

// The bytes of a message as written.
std::vector<unsigned char> bytesOf(const zun::packet& p)
{
    return {p.data.begin(), p.data.begin() + p.getByteLength()};
}

} // namespace

TEST_F(joinFixture, theFirstHalfDescribesWhatCanExist)
{
    auto* particles = new particleType();
    world->particleTypes.push_back(particles);
    world->decals = {"grass.png"};
    world->palette[0] = vec4{2.0f, -0.5f, 0.5f, 1.0f};
    world->addMusicType("Song", "song.ogg");
    world->waterLevel = 42.5f;
    clientData* ann = guest("ann");
    connect(); // has not logged in: not listed
    clientData* client = connect();
    std::vector<recordedMessage> half = admit(client, "zed");

    std::vector<std::string> expected{"6 environment", "23", "23", "30", "6 sendDecals", "3", "2", "2", "17", "12"};
    for (std::size_t i = 0; i < world->soundNames.size(); ++i)
        expected.push_back("19");
    expected.push_back("6 setWaterLevel");
    std::vector<std::string> labels;
    for (const recordedMessage& m : half) {
        labels.push_back(label(m));
        EXPECT_EQ(m.to, client->handle);
        EXPECT_TRUE(m.reliable);
    }
    ASSERT_EQ(labels, expected);

    // The player list: every client that has logged in, the new one too.
    for (auto [index, who] : {std::pair<std::size_t, clientData*>{1, ann}, {2, client}}) {
        readMessage r(half[index]);
        r.u(5);
        EXPECT_TRUE(r.bit());
        EXPECT_TRUE(r.bit());
        EXPECT_EQ(r.s(), who->playerName);
        EXPECT_EQ(r.u(16), static_cast<unsigned>(who->netId));
    }

    // The palette: 64 slots in order, channels as the low byte of x 255.
    readMessage palette(half[9]);
    palette.u(5);
    ASSERT_EQ(palette.u(8), 64u);
    for (unsigned slot = 0; slot < 64; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(palette.u(6), slot);
        std::vector<unsigned> channels;
        for (int c = 0; c < 4; ++c)
            channels.push_back(palette.u(8));
        const std::vector<unsigned> expected =
            slot == 0 ? std::vector<unsigned>{254, 129, 127, 255} : std::vector<unsigned>{255, 0, 0, 255};
        EXPECT_EQ(channels, expected);
    }
    EXPECT_EQ(palette.p.getStreamPos(), half[9].message.getStreamPos());

    for (std::size_t b = 0; b < world->soundNames.size(); ++b) {
        SCOPED_TRACE(b);
        readMessage sound(half[10 + b]);
        sound.u(5);
        EXPECT_EQ(sound.s(), world->soundFiles[b]);
        EXPECT_EQ(sound.s(), world->soundNames[b]);
        EXPECT_EQ(sound.u(10), b);
        EXPECT_EQ(sound.bit(), world->soundNames[b] == "Song");
    }

    readMessage water(half.back());
    water.u(5);
    water.s();
    EXPECT_EQ(water.f(), 42.5f);
}

TEST_F(joinFixture, theSecondHalfDescribesWhatExistsThenThePlayerSpawns)
{
    namedEmitterType("sparks");
    for (int x : {0, 4, 8})
        ASSERT_NE(plant(basicBrick(x, 50, 0)), nullptr);
    dynamic* prop = world->addDynamic(0, 1, 1, 1);
    world->setShapeName(prop, "crate", 1, 0, 0);
    world->startSoundLoop(0, 1, 2, 3, 1.5f);
    world->addLight(btVector3(1, 1, 1), btVector3(0, 20, 0), false);
    itemType* gun = toolType("Gun");
    world->addItem(gun, 5, 5, 5); // every setting at its default
    item* configured = world->addItem(gun, 6, 5, 5);
    configured->fireAnim = 2;
    configured->fireSound = 1;
    configured->fireEmitter = 0;
    configured->cooldownMs = 300;
    configured->bulletTrail = false;
    clientData* client = guest("zed");
    log.clear();

    std::vector<recordedMessage> spawn;
    std::vector<recordedMessage> half = stageTwo(client, &spawn);
    std::vector<std::string> labels;
    for (const recordedMessage& m : half) {
        labels.push_back(label(m));
        EXPECT_EQ(m.to, client->handle);
        EXPECT_TRUE(m.reliable);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"30", "6 skipBricksCompile", "5", "1", "18", "18", "16", "20", "8",
                                                "6 setItemBulletTrail", "6 setItemFireAnim", "6 setItemFireSound",
                                                "6 setItemFireEmitter", "6 setItemCooldown"}));
    ASSERT_EQ(labels.size(), 14u);
    readMessage skip(half[1]);
    skip.u(5);
    skip.s();
    EXPECT_EQ(skip.u(24), 3u);
    readMessage bricks(half[2]);
    bricks.u(5);
    EXPECT_EQ(bricks.u(8), 3u);

    EXPECT_TRUE(log.has("Client zed_Guest started stage two of loading."));
    ASSERT_NE(client->player, nullptr);
    EXPECT_EQ(client->player->position(), btVector3(100, 700, 100));
    EXPECT_FALSE(spawn.empty());
}

TEST_F(joinFixture, anEmptyWorldSendsOnlyTheBrickCount)
{
    clientData* client = guest("zed");
    std::vector<recordedMessage> half = stageTwo(client);
    ASSERT_EQ(half.size(), 1u);
    readMessage skip(half[0]);
    skip.u(5);
    EXPECT_EQ(skip.s(), "skipBricksCompile");
    EXPECT_EQ(skip.u(24), 0u);
    EXPECT_EQ(skip.p.getStreamPos(), half[0].message.getStreamPos());
}

TEST_F(joinFixture, theSecondHalfGoesOutOncePerAdmission)
{
    clientData* client = guest("zed");
    stageTwo(client);
    dynamic* avatar = client->player;
    ASSERT_NE(avatar, nullptr);
    send(client, testclient::loadingStageTwo());
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(client->player, avatar);
    EXPECT_EQ(world->dynamicByNetId(avatar->netId), avatar);
}

// Emitters placed before a client joined reach it after the lights, each in
// its add form with its attachment.
TEST_F(joinFixture, aLateJoinerSeesEveryPlacedEmitter)
{
    emitterType* sparks = namedEmitterType("sparks");
    emitterType* smoke = namedEmitterType("smoke");
    brick* base = plant(basicBrick(0, 50, 0));
    ASSERT_NE(base, nullptr);
    dynamic* prop = world->addDynamic(0, 1, 1, 1);
    world->addLight(btVector3(1, 1, 1), btVector3(0, 20, 0), false);

    emitter* loose = world->addEmitter(sparks, 1.5f, -2.25f, 300.0f, false);
    loose->overrideColor[0] = 0.25;
    loose->overrideColor[1] = 0.5;
    loose->overrideColor[2] = 0.75;
    loose->hasOverrideColor = true;
    emitter* onBrick = world->addEmitter(smoke, 0, 0, 0, false);
    onBrick->attachedBrick = base;
    emitter* onProp = world->addEmitter(sparks, 0, 0, 0, false);
    onProp->attachedDynamic = prop;
    onProp->nodeName = "head";
    clientData* client = guest("zed");

    std::vector<recordedMessage> half = stageTwo(client);
    std::vector<std::string> labels;
    for (const recordedMessage& m : half)
        labels.push_back(label(m));
    EXPECT_EQ(labels, (std::vector<std::string>{"30", "30", "6 skipBricksCompile", "5", "1", "8", "31", "31", "31"}));
    ASSERT_EQ(half.size(), 9u);

    struct expectedEmitter {
        const emitter* e;
        const emitterType* type;
        std::vector<float> color;
        bool override;
        unsigned attachment;
    };
    const expectedEmitter rows[] = {
        {loose, sparks, {0.25f, 0.5f, 0.75f}, true, 2},
        {onBrick, smoke, {1, 1, 1}, false, 0},
        {onProp, sparks, {1, 1, 1}, false, 1},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const expectedEmitter& row = rows[i];
        SCOPED_TRACE(i);
        const recordedMessage& m = half[6 + i];
        EXPECT_EQ(m.to, client->handle);
        EXPECT_TRUE(m.reliable);
        readMessage r(m);
        EXPECT_EQ(r.u(5), 31u);
        EXPECT_TRUE(r.bit()); // add
        EXPECT_EQ(r.u(20), static_cast<unsigned>(row.e->netId));
        EXPECT_EQ(r.u(10), static_cast<unsigned>(row.type->emitterTypeId));
        for (float c : row.color)
            EXPECT_EQ(r.f(), c);
        EXPECT_EQ(r.bit(), row.override);
        ASSERT_EQ(r.u(2), row.attachment);
        if (row.attachment == 0) {
            EXPECT_EQ(r.u(20), static_cast<unsigned>(base->netId));
        } else if (row.attachment == 1) {
            EXPECT_EQ(r.u(12), static_cast<unsigned>(prop->netId));
            EXPECT_EQ(r.s(), "head");
        } else {
            for (float v : {1.5f, -2.25f, 300.0f})
                EXPECT_EQ(r.f(), v);
        }
        EXPECT_EQ(r.p.getStreamPos(), m.message.getStreamPos());
    }
}

// A large world goes out over several ticks, each slice within its budget,
// in exactly the add-bricks messages one call would have written; the
// player spawns after the last of them.
TEST_F(joinFixture, aLargeWorldGoesOutSliceBySliceAsOneCallWouldWriteIt)
{
    floorOfBricks(12000);
    std::vector<zun::packet*> whole;
    addBrickPacketsFromVector(std::vector<brick*>(world->allBricks), whole);
    clientData* client = guest("zed");

    send(client, testclient::loadingStageTwo());
    std::vector<std::vector<recordedMessage>> slices{recorder.take()};
    EXPECT_EQ(client->player, nullptr);
    EXPECT_TRUE(secondHalfUnderway(client));
    for (auto& slice : drainSlices())
        slices.push_back(slice);
    ASSERT_NE(client->player, nullptr);
    EXPECT_GT(slices.size(), 2u);

    std::vector<recordedMessage> bricks;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<recordedMessage> ofJoin = ofType(slices[i], addBricksType);
        if (i + 1 < slices.size()) {
            EXPECT_LE(ofJoin.size(), static_cast<std::size_t>(secondHalfMessagesPerSlice));
        }
        bricks.insert(bricks.end(), ofJoin.begin(), ofJoin.end());
    }
    EXPECT_EQ(keywordOf(slices[0][0]), "skipBricksCompile");
    EXPECT_EQ(decoded(slices[0][0]).get<testclient::namedCommand>()->count, 12000u);
    ASSERT_EQ(bricks.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(bytesOf(bricks[i].message), bytesOf(*whole[i])) << "message " << i;
        EXPECT_EQ(bricks[i].to, client->handle);
        delete whole[i];
    }
    // The spawn (the avatar's add message) follows the last brick.
    std::vector<unsigned> lastTypes;
    for (const recordedMessage& m : slices.back())
        lastTypes.push_back(m.type());
    auto lastBrick = std::find(lastTypes.rbegin(), lastTypes.rend(), addBricksType);
    auto avatar = std::find(lastTypes.begin(), lastTypes.end(), addOrRemoveDynamicType);
    ASSERT_NE(avatar, lastTypes.end());
    EXPECT_LE(lastBrick.base(), avatar);
}

// A world built with undos goes out with each message naming its bricks to
// the ordering as one run over the ids no brick holds any more, so that it
// keeps one line for the message rather than one for every stretch between
// two undos. A long gap (a cleared part) ends a run; the brick waiting for
// its own announcement is named by no copy.
TEST_F(joinFixture, eachCopyNamesItsBricksAsOneRunOverTheIdsOfUndoneOnes)
{
    floorOfBricks(1500);
    std::vector<brick*> undone;
    for (std::size_t i = 11; i < 1500; i += 12)
        undone.push_back(world->allBricks[i]);
    for (std::size_t i = 701; i < 800; ++i)
        if (i % 12 != 11)
            undone.push_back(world->allBricks[i]);
    for (brick* b : undone)
        world->removeBrick(b, false);
    world->announceNewBricks();
    clientData* builder = guest("builder");
    clientData* client = guest("zed");
    send(builder, basicPlant(300, 50, 300));
    const uint32_t waitingId = static_cast<uint32_t>(world->newBricks.back()->netId);
    recorder.take();
    send(client, testclient::loadingStageTwo());
    std::vector<recordedMessage> sent = recorder.take();
    for (const std::vector<recordedMessage>& slice : drainSlices())
        sent.insert(sent.end(), slice.begin(), slice.end());

    const uint32_t longestGap = 64;
    std::size_t bridged = 0, copies = 0, longGapsInside = 0;
    for (const recordedMessage& m : ofType(sent, addBricksType)) {
        if (m.to != client->handle)
            continue;
        ++copies;
        std::vector<zun::objectRun> expected;
        const testclient::serverMessage copy = decoded(m);
        for (const testclient::worldBrick& b : copy.get<testclient::addBricks>()->bricks) {
            const uint64_t id = topicObject(topicKind::brick, static_cast<int32_t>(b.netId));
            if (!expected.empty() && id - expected.back().end() <= longestGap) {
                bridged += id > expected.back().end();
                expected.back().count = id + 1 - expected.back().first;
            } else {
                longGapsInside += !expected.empty();
                expected.push_back({id, 1});
            }
        }
        auto runs = m.message.topic.objects.runs();
        EXPECT_EQ(std::vector<zun::objectRun>(runs.begin(), runs.end()), expected) << "copy " << copies;
        for (const zun::objectRun& run : runs)
            EXPECT_FALSE(topicObject(topicKind::brick, static_cast<int32_t>(waitingId)) >= run.first &&
                         topicObject(topicKind::brick, static_cast<int32_t>(waitingId)) < run.end());
    }
    EXPECT_GT(copies, 10u);
    EXPECT_GT(bridged, copies) << "the undone bricks' ids lie within the runs";
    EXPECT_EQ(longGapsInside, 1u) << "the cleared part ends a run";
    EXPECT_EQ(bricksReaching(sent, client->handle).size(), 1500u - undone.size());
}

// Messages that take the clock a millisecond each to build: the joins'
// slices stop at their share of the tick, counted for all joiners together,
// and each world still arrives whole and in order, the player after it.
TEST_F(joinFixture, slicesStopAtTheTicksShareOfTimeAndEveryJoinStillCompletesInOrder)
{
    struct costlySink : messageSink {
        messageSink& next;
        zun::manualClock& clock;
        costlySink(messageSink& n, zun::manualClock& c) : next(n), clock(c) {}
        bool sendToAll(zun::packet* message, bool reliable) override { return next.sendToAll(message, reliable); }
        bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override
        {
            clock.advance(1);
            return next.sendToClient(handle, message, reliable);
        }
    } costly{recorder, clock};
    floorOfBricks(12000);
    std::vector<zun::packet*> whole;
    addBrickPacketsFromVector(std::vector<brick*>(world->allBricks), whole);
    clientData* ann = guest("ann");
    clientData* bob = guest("bob");
    world->sink = &costly;

    // Read before the first message and then every few: a slice may overrun
    // its share by less than one interval.
    constexpr std::size_t mostInATick = secondHalfMsPerTick + secondHalfMessagesPerClockCheck - 1;
    std::vector<std::vector<recordedMessage>> ticks;
    for (clientData* client : {ann, bob}) {
        send(client, testclient::loadingStageTwo());
        ticks.push_back(recorder.take());
    }
    for (auto& slice : drainSlices())
        ticks.push_back(slice);
    world->sink = &recorder;
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_LE(ofType(ticks[i], addBricksType).size(), mostInATick) << "tick " << i;

    for (clientData* client : {ann, bob}) {
        SCOPED_TRACE(client->playerName);
        ASSERT_NE(client->player, nullptr);
        std::vector<recordedMessage> bricks;
        for (const auto& tick : ticks)
            for (const recordedMessage& m : ofType(tick, addBricksType))
                if (m.to == client->handle)
                    bricks.push_back(m);
        ASSERT_EQ(bricks.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
            EXPECT_EQ(bytesOf(bricks[i].message), bytesOf(*whole[i])) << "message " << i;
    }
    for (zun::packet* p : whole)
        delete p;
}

// Bricks that change while the second half is going out: each reaches the
// joining client exactly once, as it is at its turn, and none that is gone.
TEST_F(joinFixture, bricksChangingDuringTheSecondHalfReachTheJoinerOnceAsTheyAre)
{
    floorOfBricks(12000);
    clientData* builder = guest("builder");
    clientData* client = guest("zed");
    // Planted in the same run as the request: it waits for its announcement.
    send(builder, basicPlant(300, 50, 300));
    ASSERT_EQ(world->newBricks.size(), 1u);
    const uint32_t waitingId = static_cast<uint32_t>(world->newBricks.back()->netId);
    send(client, testclient::loadingStageTwo());
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_TRUE(secondHalfUnderway(client));

    brick* sentThenRemoved = world->allBricks.front();
    const uint32_t sentThenRemovedId = static_cast<uint32_t>(sentThenRemoved->netId);
    brick* removedBeforeItsTurn = world->allBricks[world->allBricks.size() - 3];
    const uint32_t removedId = static_cast<uint32_t>(removedBeforeItsTurn->netId);
    brick* repainted = world->allBricks[world->allBricks.size() - 4];
    const uint32_t repaintedId = static_cast<uint32_t>(repainted->netId);
    world->removeBrick(sentThenRemoved, false);
    world->removeBrick(removedBeforeItsTurn, false);
    world->setBrickColor(repainted, 0, 1, 0, 1);
    // A batch, one brick before the cursor and one after.
    std::vector<brick*> batch{world->allBricks[10], world->allBricks[world->allBricks.size() - 10]};
    const uint32_t batchSentId = static_cast<uint32_t>(batch[0]->netId);
    const uint32_t batchUnsentId = static_cast<uint32_t>(batch[1]->netId);
    world->removeBrickBatch(batch);
    world->announceNewBricks();
    send(builder, basicPlant(320, 50, 300));
    ASSERT_EQ(world->newBricks.size(), 1u);
    const uint32_t addedId = static_cast<uint32_t>(world->newBricks.back()->netId);
    continueLoadingStageTwo(*world);
    world->announceNewBricks();
    std::vector<recordedMessage> rest = drain();
    sent.insert(sent.end(), rest.begin(), rest.end());
    ASSERT_NE(client->player, nullptr);

    std::map<uint32_t, int> seen = bricksReaching(sent, client->handle);
    EXPECT_EQ(seen[waitingId], 1);
    EXPECT_EQ(seen[addedId], 1);
    EXPECT_EQ(seen[sentThenRemovedId], 1);
    EXPECT_EQ(seen.count(removedId), 0u);
    EXPECT_EQ(seen[repaintedId], 1);
    EXPECT_EQ(seen[batchSentId], 1);
    EXPECT_EQ(seen.count(batchUnsentId), 0u);
    EXPECT_EQ(seen.size(), 12000u + 2 - 2);
    for (const auto& [id, times] : seen)
        EXPECT_EQ(times, 1) << id;

    // A client hears only of the removals of bricks it was sent: the joiner
    // of those whose copies went, the builder (which never loaded the world
    // there before it connected) of none.
    auto removedFor = [&](const clientData* to) {
        std::vector<uint32_t> removed;
        for (const recordedMessage& m : ofType(sent, removeBricksType)) {
            if (m.to && m.to != to->handle)
                continue;
            testclient::serverMessage d = decoded(m);
            for (uint32_t id : d.get<testclient::removeBricks>()->netIds)
                removed.push_back(id);
        }
        return removed;
    };
    EXPECT_EQ(removedFor(builder), std::vector<uint32_t>{});
    EXPECT_EQ(removedFor(client), (std::vector<uint32_t>{sentThenRemovedId, batchSentId}));

    // The repainted brick went out in its new colour.
    for (const recordedMessage& m : ofType(sent, addBricksType)) {
        testclient::serverMessage d = decoded(m);
        for (const testclient::worldBrick& b : d.get<testclient::addBricks>()->bricks)
            if (b.netId == repaintedId) {
                EXPECT_EQ(b.colour, (std::array<uint8_t, 4>{0, 255, 0, 255}));
            }
    }
}

// The joiner's cursor names the next brick to send and the last brick there
// when the transfer began bounds it by when it came. Bricks leave at and
// around the cursor, at the end, in batches and a player's clear, while
// new ones come; each brick still there reaches every joiner once, one that
// left before its turn never, and the new ones once, by their announcement.
namespace {

struct leavingCase {
    const char* name;
    // The bricks to take away, given the world and the first joiner.
    std::vector<brick*> (*pick)(unifiedWorld&, const clientData&);
    enum { oneByOne, batch, clear } how;
};

void PrintTo(const leavingCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<brick*> runFrom(unifiedWorld& w, const brick* first, std::size_t count)
{
    std::vector<brick*> run;
    for (auto at = w.allBricks.find(first); at != w.allBricks.end() && run.size() < count; ++at)
        run.push_back(*at);
    return run;
}

const leavingCase leavingCases[] = {
    {"cursorsBrick", [](unifiedWorld&, const clientData& c) { return std::vector<brick*>{c.joinNext}; },
     leavingCase::oneByOne},
    {"cursorAndTheNext300OneByOne", [](unifiedWorld& w, const clientData& c) { return runFrom(w, c.joinNext, 301); },
     leavingCase::oneByOne},
    {"cursorAndTheNext300AsABatch", [](unifiedWorld& w, const clientData& c) { return runFrom(w, c.joinNext, 301); },
     leavingCase::batch},
    {"lastThereWhenItBegan",
     [](unifiedWorld& w, const clientData&) { return std::vector<brick*>{w.allBricks.back()}; },
     leavingCase::oneByOne},
    {"everythingFromTheCursorOn",
     [](unifiedWorld& w, const clientData& c) { return runFrom(w, c.joinNext, w.allBricks.size()); },
     leavingCase::batch},
    {"aPlayersBricksFromTheCursorOnCleared",
     [](unifiedWorld& w, const clientData& c) {
         std::vector<brick*> every;
         for (auto at = w.allBricks.find(c.joinNext); at != w.allBricks.end(); ++at)
             if (every.empty() || (*at)->worldOrder % 7 == 0)
                 every.push_back(*at);
         return every;
     },
     leavingCase::clear},
};

struct bricksLeavingMidJoin : joinFixture, ::testing::WithParamInterface<leavingCase> {};

} // namespace

TEST_P(bricksLeavingMidJoin, eachBrickStillThereReachesEachJoinerOnce)
{
    constexpr std::size_t floor = 12000;
    floorOfBricks(floor);
    clientData* builder = guest("builder");
    clientData* clearer = guest("clearer");
    clientData* ann = guest("ann");
    clientData* bob = guest("bob");
    send(ann, testclient::loadingStageTwo());
    std::vector<recordedMessage> sent = recorder.take();
    // Bob starts a slice later, further back.
    continueLoadingStageTwo(*world);
    send(bob, testclient::loadingStageTwo());
    std::vector<recordedMessage> more = recorder.take();
    sent.insert(sent.end(), more.begin(), more.end());
    ASSERT_TRUE(secondHalfUnderway(ann));
    ASSERT_TRUE(secondHalfUnderway(bob));
    ASSERT_NE(ann->joinNext, nullptr);

    std::map<uint32_t, int> sentBefore = bricksReaching(sent, ann->handle);
    std::vector<brick*> gone = GetParam().pick(*world, *ann);
    std::set<uint32_t> goneIds;
    for (const brick* b : gone)
        goneIds.insert(static_cast<uint32_t>(b->netId));
    // New bricks come before and after the removals.
    send(builder, basicPlant(300, 50, 300));
    switch (GetParam().how) {
    case leavingCase::oneByOne:
        for (brick* b : gone)
            world->removeBrick(b, false);
        break;
    case leavingCase::batch:
        world->removeBrickBatch(gone);
        break;
    case leavingCase::clear:
        for (brick* b : gone)
            clearer->ownBricks.push_back(b);
        world->clearBricks(clearer);
        break;
    }
    send(builder, basicPlant(320, 50, 300));
    world->announceNewBricks();
    std::vector<recordedMessage> rest = drain();
    sent.insert(sent.end(), rest.begin(), rest.end());
    EXPECT_EQ(testsupport::checkReferences(*world), "");
    ASSERT_EQ(world->allBricks.size(), floor + 2 - gone.size());

    for (clientData* joiner : {ann, bob}) {
        SCOPED_TRACE(joiner->playerName);
        std::map<uint32_t, int> seen = bricksReaching(sent, joiner->handle);
        for (const brick* b : world->allBricks)
            EXPECT_EQ(seen[static_cast<uint32_t>(b->netId)], 1) << b->netId;
        for (const auto& [id, times] : seen) {
            EXPECT_EQ(times, 1) << id;
            if (goneIds.count(id) && joiner == ann)
                EXPECT_EQ(sentBefore.count(id), 1u) << id << " reached it after it left";
        }
        EXPECT_NE(joiner->player, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, bricksLeavingMidJoin, ::testing::ValuesIn(leavingCases),
                         [](const ::testing::TestParamInfo<leavingCase>& info) { return info.param.name; });

// Clearing every brick mid-way ends the bricks; the rest of the second half
// and the spawn still come.
TEST_F(joinFixture, clearingTheBricksMidWayEndsThemAndTheRestStillComes)
{
    floorOfBricks(12000);
    world->addLight(btVector3(1, 1, 1), btVector3(0, 20, 0), false);
    clientData* client = guest("zed");
    send(client, testclient::loadingStageTwo());
    std::size_t first = bricksReaching(recorder.take(), client->handle).size();
    world->clearAllBricks();
    std::vector<recordedMessage> rest = drain();
    EXPECT_TRUE(bricksReaching(rest, client->handle).empty());
    EXPECT_GT(first, 0u);
    EXPECT_EQ(ofType(rest, 8).size(), 1u); // the light
    EXPECT_NE(client->player, nullptr);
}

// A joiner that leaves mid-way takes its cursor with it; another joiner's
// second half goes on.
TEST_F(joinFixture, aJoinerThatLeavesMidWayIsSentNoMore)
{
    floorOfBricks(12000);
    clientData* leaver = guest("leaver");
    clientData* stayer = guest("stayer");
    send(leaver, testclient::loadingStageTwo());
    send(stayer, testclient::loadingStageTwo());
    zun::serverClientHandle* gone = leaver->handle;
    recorder.take();
    leave(leaver);
    recorder.take();
    std::vector<recordedMessage> rest = drain();
    for (const recordedMessage& m : rest)
        EXPECT_NE(m.to, gone);
    EXPECT_FALSE(bricksReaching(rest, stayer->handle).empty());
    EXPECT_NE(stayer->player, nullptr);
}

// Over the transport, a joiner that acknowledges nothing is sent the window
// and no more; each acknowledgement lets as much again go out, a slice a
// tick.
TEST_F(joinFixture, theSecondHalfWaitsForTheClientsAcknowledgements)
{
    floorOfBricks(24000);
    clientData* client = guest("zed");
    world->sink = &world->defaultSink;
    zun::serverClientHandle* handle = client->handle;
    send(client, testclient::loadingStageTwo());
    for (int tick = 0; tick < 20; ++tick)
        continueLoadingStageTwo(*world);
    EXPECT_EQ(handle->unacknowledgedCount, zun::reliableWindow);
    EXPECT_TRUE(secondHalfUnderway(client));

    zun::packet ack;
    ack.writeUInt(zun::criticalPacketsPerRun, zun::idCountBits);
    for (int i = 0; i < zun::criticalPacketsPerRun; ++i)
        ack.writeUInt(handle->criticalPackets[static_cast<std::size_t>(i)]->packetId, handle->link.packetIdBits);
    ack.seek(0);
    ASSERT_TRUE(handle->acceptAcknowledge(&ack));
    ASSERT_EQ(handle->unacknowledgedCount, zun::reliableWindow - zun::criticalPacketsPerRun);
    continueLoadingStageTwo(*world);
    EXPECT_EQ(handle->unacknowledgedCount,
              zun::reliableWindow - zun::criticalPacketsPerRun + std::size_t(secondHalfMessagesPerSlice));
    for (int tick = 0; tick < zun::criticalPacketsPerRun / secondHalfMessagesPerSlice; ++tick)
        continueLoadingStageTwo(*world);
    EXPECT_EQ(handle->unacknowledgedCount, zun::reliableWindow);
    world->sink = &recorder;
}

// Lights and emitters, like bricks: one removed before its turn is not sent,
// one made mid-way arrives once, through its own announcement.
TEST_F(joinFixture, lightsAndEmittersChangingDuringTheSecondHalfReachTheJoinerOnce)
{
    floorOfBricks(12000);
    emitterType* sparks = namedEmitterType("sparks");
    light* keptLight = world->addLight(btVector3(1, 1, 1), btVector3(0, 20, 0), false);
    light* goneLight = world->addLight(btVector3(1, 1, 1), btVector3(0, 30, 0), false);
    emitter* keptEmitter = world->addEmitter(sparks, 1, 2, 3, true);
    emitter* goneEmitter = world->addEmitter(sparks, 4, 5, 6, true);
    const std::vector<uint32_t> lightIds{static_cast<uint32_t>(keptLight->lightId),
                                         static_cast<uint32_t>(goneLight->lightId)};
    const std::vector<uint32_t> emitterIds{static_cast<uint32_t>(keptEmitter->netId),
                                           static_cast<uint32_t>(goneEmitter->netId)};
    clientData* client = guest("zed");
    send(client, testclient::loadingStageTwo());
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_TRUE(secondHalfUnderway(client));

    world->removeLight(goneLight);
    world->removeEmitter(goneEmitter);
    light* newLight = world->addLight(btVector3(1, 1, 1), btVector3(0, 40, 0), false);
    emitter* newEmitter = world->addEmitter(sparks, 7, 8, 9, false);
    std::vector<recordedMessage> rest = drain();
    sent.insert(sent.end(), rest.begin(), rest.end());

    std::map<uint32_t, int> lightsAdded, emittersAdded;
    for (const recordedMessage& m : sent) {
        if (m.to && m.to != client->handle)
            continue;
        testclient::serverMessage d = decoded(m);
        if (auto* l = d.get<testclient::addOrRemoveLight>(); l && l->add)
            ++lightsAdded[l->lightId];
        if (auto* e = d.get<testclient::addOrRemoveEmitter>(); e && e->add)
            ++emittersAdded[e->netId];
    }
    EXPECT_EQ(lightsAdded, (std::map<uint32_t, int>{{lightIds[0], 1}, {static_cast<uint32_t>(newLight->lightId), 1}}));
    EXPECT_EQ(emittersAdded,
              (std::map<uint32_t, int>{{emitterIds[0], 1}, {static_cast<uint32_t>(newEmitter->netId), 1}}));
}

// A joiner whose link lagged when a jet started was left out of it; once
// the second half sends it the jet, it hears of the jet's removal too.
TEST_F(joinFixture, aJoinerSentAnEmitterItWasLeftOutOfHearsOfItsRemoval)
{
    emitterType* jets = namedEmitterType("playerJetEmitter");
    clientData* zed = guest("zed");
    testclient::clientModel atZed;
    recorder.applyTo(atZed, zed->handle);
    zed->handle->unacknowledgedCount = zun::decorationBacklogDatagrams + 1;
    emitter* jet = world->addDecorationEmitter(jets, 1, 2, 3);
    emitter* unheard = world->addDecorationEmitter(jets, 4, 5, 6);
    zed->handle->unacknowledgedCount = 0;
    // One it is left out of and never sent goes without a word to it.
    world->removeEmitter(unheard);
    send(zed, testclient::loadingStageTwo());
    drain();
    world->removeEmitter(jet);
    recorder.applyTo(atZed, zed->handle);
    EXPECT_TRUE(atZed.emitters.empty());
}
