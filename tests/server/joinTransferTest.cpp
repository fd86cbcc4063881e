#include "handlerFixture.h"

#include "brickLoader.h"
#include "dynamic.h"
#include "emitter.h"
#include "item.h"
#include "light.h"

#include <string>
#include <vector>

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
};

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
    world->addLight(btVector3(1, 1, 1), btVector3(0, 20, 0), true);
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
