/*
 * Checks that a newly connected client record starts with the expected defaults, and that its
 * control, transform, ping and text calls each send the expected bit-packed message to that
 * client. Each message is read back field by field from the fixture's recorder. Every `take()`
 * empties the recorder, so each count covers only the messages sent since the previous take. A
 * local box type gives the dynamics a known collision box, so the extents and centre in the
 * control message can be worked out by hand.
 */
#include "worldFixture.h"

#include "dynamic.h"
#include "dynamicType.h"

#include <cmath>
#include <cstring>

using testsupport::worldFixture;

namespace {

// The box runs from (-1,0,-0.5) to (1,4,0.5), so its half extents are (1,2,0.5) and its centre is
// (0,2,0). These are the first six floats the start-controlling message is expected to carry.
struct localBoxType {
    dynamicType type{0, btVector3(1, 1, 1)};
    localBoxType() { type.setCollisionBox(btVector3(-1, 0, -0.5), btVector3(1, 4, 0.5)); }
};

float readFloat(zun::packet& p)
{
    return p.readFloat();
}

} // namespace

TEST_F(worldFixture, recordDefaultsAtConnection)
{
    clientData* c = addClient(false);
    EXPECT_TRUE(c->canBuild);
    EXPECT_TRUE(c->awaitingLogin);
    EXPECT_TRUE(c->canJet);
    EXPECT_TRUE(c->freeLook);
    EXPECT_FALSE(c->evalAccess);
    EXPECT_EQ(c->playerName, "Unnamed");
    EXPECT_EQ(c->loginState, 0);
    EXPECT_EQ(c->accountId, 0);
    EXPECT_EQ(c->player, nullptr);
    EXPECT_EQ(c->drivenCar, nullptr);
    EXPECT_EQ(c->playerColor[0], 1.0f);
    EXPECT_TRUE(c->ownBricks.empty());
    EXPECT_NE(c->handle, nullptr);
}

TEST_F(worldFixture, setControllingMessages)
{
    clientData* c = addClient();
    localBoxType box;
    dynamic* a = new dynamic(&box.type, nullptr, 5, 0);
    // 4095 is the largest value that fits the 12-bit id field, so this checks the field's upper
    // end.
    dynamic* b = new dynamic(&box.type, nullptr, 4095, 0);
    btTransform at;
    at.setIdentity();
    at.setOrigin(btVector3(1.5, 2.5, -3.5));
    a->setWorldTransform(at);

    c->setControlling(a);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, c->handle);
    zun::packet p = sent[0].reader();
    EXPECT_EQ(p.readUInt(5), 13u);
    EXPECT_EQ(p.readUInt(2), 0u); // startControlling
    EXPECT_EQ(p.readUInt(12), 5u);
    const float expected[] = {1, 2, 0.5f, 0, 2, 0, 1.5f, 2.5f, -3.5f}; // half extents, centre, position
    for (float e : expected)
        EXPECT_FLOAT_EQ(readFloat(p), e);
    EXPECT_TRUE(p.readBit()); // canJet
    // Expected length: 5 type bits + 2 subtype bits + 12 id bits + nine 32-bit floats + the canJet
    // bit = 308 bits, with nothing after them.
    EXPECT_EQ(p.getStreamPos(), 5u + 2 + 12 + 9 * 32 + 1);
    EXPECT_TRUE(a->playerFlag);

    // Again the same: only the start message.
    c->setControlling(a);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    // Reading 7 bits at once gives type | subtype << 5. With subtype 0 the value is just 13.
    EXPECT_EQ(sent[0].reader().readUInt(7), 13u); // type 13, sub-type 0

    // Another: stop for the old, start for the new.
    c->setControlling(b);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    zun::packet stop = sent[0].reader();
    EXPECT_EQ(stop.readUInt(5), 13u);
    EXPECT_EQ(stop.readUInt(2), 2u);
    EXPECT_EQ(stop.readUInt(12), 5u);
    // The stop message ends right after the 12-bit id, at 19 bits, with no box or position data.
    EXPECT_EQ(stop.getStreamPos(), sent[0].message.getStreamPos());
    EXPECT_FALSE(a->playerFlag);
    EXPECT_TRUE(b->playerFlag);

    c->setControlling(nullptr);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    // 13 | (2 << 5) = 77 is the stop message for b. Passing null also clears the client's player.
    EXPECT_EQ(sent[0].reader().readUInt(7), 13u | (2u << 5));
    EXPECT_EQ(c->player, nullptr);
    // A second null sends nothing, because nothing is being controlled any more.
    c->setControlling(nullptr);
    EXPECT_TRUE(recorder.take().empty());
    delete a;
    delete b;
}

TEST_F(worldFixture, transformUpdateCarriesPositionRotationAndVelocity)
{
    clientData* c = addClient();
    c->forceTransformUpdate();
    EXPECT_TRUE(recorder.take().empty()); // no player

    localBoxType box;
    dynamic* d = new dynamic(&box.type, nullptr, 1, 0);
    btTransform at;
    at.setIdentity();
    at.setOrigin(btVector3(10, 20, 30));
    // A quarter turn about y gives a quaternion with w = cos 45° and y = sin 45°, both √0.5. The
    // message carries it in the order w, x, y, z.
    at.setRotation(btQuaternion(btVector3(0, 1, 0), SIMD_HALF_PI));
    d->setWorldTransform(at);
    d->setLinearVelocity(btVector3(1, -2, 3));
    c->player = d;
    // canJet is set false here, so the trailing bit reading 0 shows it comes from the client and
    // is not a constant.
    c->canJet = false;
    c->forceTransformUpdate();
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    zun::packet p = sent[0].reader();
    EXPECT_EQ(p.readUInt(5), 13u);
    EXPECT_EQ(p.readUInt(2), 3u);
    EXPECT_FLOAT_EQ(p.readFloat(), 10);
    EXPECT_FLOAT_EQ(p.readFloat(), 20);
    EXPECT_FLOAT_EQ(p.readFloat(), 30);
    float w = p.readFloat(), x = p.readFloat(), y = p.readFloat(), z = p.readFloat();
    EXPECT_NEAR(w, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(z, 0, 1e-6);
    EXPECT_FLOAT_EQ(p.readFloat(), 1);
    EXPECT_FLOAT_EQ(p.readFloat(), -2);
    EXPECT_FLOAT_EQ(p.readFloat(), 3);
    EXPECT_FALSE(p.readBit());
    EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());
    c->player = nullptr;
    delete d;
}

TEST_F(worldFixture, pingAndTextMessages)
{
    clientData* c = addClient();
    clock.now = 4321;
    c->sendPing();
    // Two pings raise pingId to 2. sent[1] is the second ping, 5 type bits plus a 32-bit id = 37
    // bits.
    c->sendPing();
    EXPECT_EQ(c->pingId, 2u);
    EXPECT_EQ(c->pingSentMs, 4321u);
    EXPECT_TRUE(c->awaitingPing);
    c->message("hi [there]", "chat");
    c->bottomPrint("respawn", 65534);
    c->consoleLine("a log line\n");
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 5u);

    zun::packet ping = sent[1].reader();
    EXPECT_EQ(ping.readUInt(5), 14u);
    EXPECT_EQ(ping.readUInt(32), 2u);
    EXPECT_EQ(sent[1].message.getStreamPos(), 37u);

    zun::packet chat = sent[2].reader();
    EXPECT_EQ(chat.readUInt(5), 27u);
    EXPECT_EQ(chat.readUInt(2), 0u);
    EXPECT_EQ(std::string(chat.readString()), "hi [there]");
    EXPECT_EQ(std::string(chat.readString()), "chat");

    zun::packet bottom = sent[3].reader();
    EXPECT_EQ(bottom.readUInt(7), 27u | (1u << 5));
    EXPECT_EQ(std::string(bottom.readString()), "respawn");
    // 65534 is 0xFFFE, which fits the 16-bit field that follows the text.
    EXPECT_EQ(bottom.readUInt(16), 0xFFFEu);
    EXPECT_EQ(bottom.getStreamPos(), sent[3].message.getStreamPos());

    zun::packet console = sent[4].reader();
    EXPECT_EQ(console.readUInt(7), 27u | (2u << 5));
    EXPECT_EQ(std::string(console.readString()), "a log line\n");
    for (const auto& m : sent) {
        EXPECT_EQ(m.to, c->handle);
        EXPECT_TRUE(m.reliable);
    }
}
