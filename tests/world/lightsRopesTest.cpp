/*
 * Checks how the world adds and removes lights and ropes, and what it sends for each. The fixture
 * gives every test a world with physics and the catalogue. The recorder collects each outgoing
 * message, and each test reads the bits back field by field, in the order the add and remove
 * messages write them. Lights are tried free, on a brick and on a car; the rope runs between two
 * planted bricks.
 */
#include "worldFixture.h"

using testsupport::worldFixture;

namespace {

// Each test gets physics and the catalogue on top of the base fixture's setup, which must run
// first.
struct lightWorld : worldFixture {
    void SetUp() override
    {
        worldFixture::SetUp();
        withPhysics();
        withCatalogue();
    }
};

} // namespace

TEST_F(lightWorld, freeLightAddFormAndRemoval)
{
    clientData* a = addClient();
    clientData* b = addClient();
    // The written floats show that the first vector is the colour and the second the position;
    // false lets the world send the add.
    light* l = world->addLight(btVector3(1, 0.5, 0.25), btVector3(3, 4, 5), false);
    ASSERT_NE(l, nullptr);
    // The first light of a fresh world gets id 0.
    EXPECT_EQ(l->lightId, 0);
    auto sent = recorder.take();
    // With two clients the add goes out once to each, in the order the clients were added.
    ASSERT_EQ(sent.size(), 2u); // each client in turn
    EXPECT_EQ(sent[0].to, a->handle);
    EXPECT_EQ(sent[1].to, b->handle);
    // The add reads as a 5-bit type, the 20-bit light id, a set bit for add, 16 reserved bits, a
    // 3-bit attachment kind (0 for free), ten floats (position, then colour, then four zeros) and
    // the spotlight bit.
    zun::packet p = sent[0].reader();
    EXPECT_EQ(p.readUInt(5), 8u);
    EXPECT_EQ(p.readUInt(20), 0u);
    EXPECT_TRUE(p.readBit());
    EXPECT_EQ(p.readUInt(16), 0u); // reserved
    EXPECT_EQ(p.readUInt(3), 0u);  // free
    for (float v : {3.0f, 4.0f, 5.0f, 1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f})
        EXPECT_FLOAT_EQ(p.readFloat(), v);
    EXPECT_FALSE(p.readBit()); // not a spotlight: the message ends
    // Reading stops exactly where writing stopped, so no written field goes unchecked.
    EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());

    // Removal sends the same type and id with the add bit clear and nothing after it, and drops
    // the light from world->lights.
    world->removeLight(l);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    zun::packet r = sent[0].reader();
    EXPECT_EQ(r.readUInt(5), 8u);
    EXPECT_EQ(r.readUInt(20), 0u);
    EXPECT_FALSE(r.readBit());
    EXPECT_EQ(r.getStreamPos(), sent[0].message.getStreamPos());
    EXPECT_TRUE(world->lights.empty());
}

TEST_F(lightWorld, spotlightAndAttachments)
{
    addClient();
    brick* b = plant(basicBrick(0, 10, 0));
    ASSERT_NE(b, nullptr);
    // With dontSend set nothing goes out, and the brick records the light in attachedLight.
    light* onBrick = world->addLight(btVector3(1, 1, 1), b, true);
    EXPECT_TRUE(recorder.take().empty()); // dontSend
    testing::internal::CaptureStdout();
    // A brick that already has a light refuses a second one, prints the message below and keeps
    // the first; a null brick is refused as well.
    EXPECT_EQ(world->addLight(btVector3(1, 0, 0), b, false), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Brick already has light!"), std::string::npos);
    EXPECT_EQ(b->attachedLight, onBrick);
    EXPECT_EQ(world->addLight(btVector3(1, 0, 0), static_cast<brick*>(nullptr), false), nullptr);

    // Setting spotlight by hand makes writeAdd end with a set bit and four floats, taken from
    // spotDirection in index order.
    onBrick->spotlight = true;
    onBrick->spotDirection[0] = 0;
    onBrick->spotDirection[1] = -1;
    onBrick->spotDirection[3] = 0.5;
    zun::packet p;
    onBrick->writeAdd(p);
    // This skips type, id, add bit and reserved bits to reach the kind: 1 for a brick, followed by
    // the brick's 20-bit netId and seven floats, which move steps over.
    p.seek(5 + 20 + 1 + 16);
    EXPECT_EQ(p.readUInt(3), 1u);
    EXPECT_EQ(p.readUInt(20), static_cast<unsigned>(b->netId));
    p.move(32 * 7);
    EXPECT_TRUE(p.readBit());
    for (float v : {0.0f, -1.0f, 0.0f, 0.5f})
        EXPECT_FLOAT_EQ(p.readFloat(), v);
    // The total is 42 header bits + 3 + 20 + 7*32 + 1 + 4*32 = 418 bits.
    EXPECT_EQ(p.getStreamPos(), 5u + 20 + 1 + 16 + 3 + 20 + 7 * 32 + 1 + 4 * 32);

    // Removing the light clears attachedLight, so the brick takes a new light afterwards.
    world->removeLight(onBrick);
    EXPECT_EQ(b->attachedLight, nullptr);
    EXPECT_NE(world->addLight(btVector3(1, 1, 1), b, true), nullptr);

    brickCar car;
    car.carId = 9;
    // On a car the light goes into car.lights; kind 2 is followed by the 10-bit carId, and the
    // first float is the offset's x, 1.
    light* carLight = world->addLight(btVector3(0, 1, 0), &car, btVector3(1, 2, 3), true);
    EXPECT_EQ(car.lights, (std::vector<light*>{carLight}));
    zun::packet c;
    carLight->writeAdd(c);
    c.seek(5 + 20 + 1 + 16);
    EXPECT_EQ(c.readUInt(3), 2u);
    EXPECT_EQ(c.readUInt(10), 9u);
    EXPECT_FLOAT_EQ(c.readFloat(), 1.0f);
    world->removeLight(carLight);
    EXPECT_TRUE(car.lights.empty());
    // Three lights got ids here (the first brick light, its replacement and the car light); the
    // two refused calls did not advance the counter.
    EXPECT_EQ(world->nextLightId, 3u); // the refused light took no id
}

TEST_F(lightWorld, ropeBetweenTwoBricks)
{
    addClient();
    brick* a = plant(basicBrick(0, 10, 0));
    brick* b = plant(basicBrick(10, 10, 0));
    recorder.take();
    // With these arguments the rope is built with five nodes.
    rope* r = world->addRope(a->rigidBody, b->rigidBody, btVector3(10, 4, 0), btVector3(0, 4, 0), 3, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nodeCount(), 5);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    zun::packet add = sent[0].reader();
    // The rope add is type 26, a set add bit, the 12-bit rope id and the 8-bit node count.
    EXPECT_EQ(add.readUInt(5), 26u);
    EXPECT_TRUE(add.readBit());
    EXPECT_EQ(add.readUInt(12), 0u);
    EXPECT_EQ(add.readUInt(8), 5u);

    // addToPacket writes only the rope's entry: 12-bit id, 8-bit count and three floats per node,
    // 12 + 8 + 5*96 = 500 bits.
    zun::packet entry;
    r->addToPacket(&entry);
    EXPECT_EQ(entry.getStreamPos(), 12u + 8 + 5 * 96);
    entry.seek(0);
    EXPECT_EQ(entry.readUInt(12), 0u);
    EXPECT_EQ(entry.readUInt(8), 5u);
    EXPECT_FLOAT_EQ(entry.readFloat(), 0.0f); // first node at endA
    EXPECT_FLOAT_EQ(entry.readFloat(), 4.0f);
    // This skips the first node's z, then the nine floats of the three middle nodes, landing on
    // the last node's x.
    entry.readFloat();
    entry.move(32 * 9);
    EXPECT_FLOAT_EQ(entry.readFloat(), 10.0f); // last at endB

    // Passing true sends one removal message and empties world->ropes; the rope id follows the
    // clear bit.
    world->removeRope(r, true);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    zun::packet removal = sent[0].reader();
    EXPECT_EQ(removal.readUInt(6), 26u); // type, then the 0 bit
    EXPECT_EQ(removal.readUInt(12), 0u);
    EXPECT_TRUE(world->ropes.empty());
}
