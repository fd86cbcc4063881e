/*
 * Tests how the world accepts, refuses, removes and announces bricks, using a fixture that has a
 * physics world with its ground plane and a one-type catalogue. Bricks go in through plant, which
 * calls addBrick without announcing and deletes any brick the world refuses. Every message the
 * world sends lands in the recorder, so tests call take() to drop setup traffic and then decode
 * what a single step sent. Many tests end with checkReferences, which must return an empty string
 * once no object points at a removed brick.
 */
#include "brickLoader.h"
#include "brickType.h"
#include "dynamic.h"
#include "gameMessages.h"
#include "tempDir.h"
#include "worldFixture.h"

#include <filesystem>

using testsupport::recordedMessage;
using testsupport::worldFixture;

namespace {

struct brickWorld : worldFixture {
    // The base SetUp must run first because it creates the world. withPhysics and withCatalogue
    // both work on that world: one builds its physics, the other sets its loader and break sound.
    void SetUp() override
    {
        worldFixture::SetUp();
        withPhysics();
        withCatalogue();
    }

    // Captures stdout around the plant call so that tests can check for the "Didn't make it!"
    // line. plant deletes a refused brick, so b must not be touched after this returns false.
    bool accepts(brick* b)
    {
        testing::internal::CaptureStdout();
        bool ok = plant(b) != nullptr;
        lastStdout = testing::internal::GetCapturedStdout();
        return ok;
    }
    std::string lastStdout;
};

} // namespace

TEST_F(brickWorld, boundsTable)
{
    struct row {
        int x, y, z, height;
        bool halfY, accepted, didntMakeIt;
    };
    // Of these nine rows only x = 32764, x = -32764 and the half-height brick at y = 1 are
    // accepted, which is why nextBrickId ends at 3. Plain 3-plate bricks at y = 1 and y = 32765
    // are refused silently.
    const row rows[] = {
        {32764, 20, 0, 2, false, true, false},   {32765, 20, 0, 2, false, false, true},
        {-32764, 20, 0, 2, false, true, false},  {-32765, 20, 0, 2, false, false, true},
        {0, 20, 32765, 2, false, false, true},   {0, 20, -32765, 2, false, false, true},
        {0, 1, 0, 3, false, false, false},       {0, 1, 0, 3, true, true, false},
        {0, 32765, 0, 2, false, false, false},
    };
    for (const row& r : rows) {
        brick* b = basicBrick(r.x, r.y, r.z, 2, r.height, 2);
        b->halfY = r.halfY;
        EXPECT_EQ(accepts(b), r.accepted) << r.x << " " << r.y << " " << r.z;
        // Only refusals on the x and z bounds print the line; refusals on y print nothing.
        EXPECT_EQ(lastStdout == "Didn't make it!\n", r.didntMakeIt) << r.x << " " << r.z;
    }
    // A refused brick takes no id.
    EXPECT_EQ(world->nextBrickId, 3u);
}

TEST_F(brickWorld, sizesOutsideOneTo255AreRefused)
{
    // Each of width, height and length is tried at 0, 256 and -1, giving nine refusals. With the
    // single 255-cube accepted, nextBrickId reaches 1, so none of the nine took an id.
    for (int bad : {0, 256, -1}) {
        EXPECT_FALSE(accepts(basicBrick(0, 10, 0, bad, 2, 2))) << bad;
        EXPECT_FALSE(accepts(basicBrick(0, 10, 0, 2, bad, 2))) << bad;
        EXPECT_FALSE(accepts(basicBrick(0, 10, 0, 2, 2, bad))) << bad;
    }
    EXPECT_TRUE(accepts(basicBrick(0, 200, 0, 255, 255, 255)));
    EXPECT_EQ(world->nextBrickId, 1u);
}

TEST_F(brickWorld, overlapRefusesAfterTakingAnId)
{
    brick* a = plant(basicBrick(0, 10, 0));
    // a spans x 0 to 2 and b starts at x 2, so faces that only touch do not count as overlap.
    brick* b = plant(basicBrick(2, 10, 0)); // touching faces
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Unlike bound and size refusals, an overlap refusal comes after an id has been handed out.
    EXPECT_EQ(plant(basicBrick(0, 10, 0)), nullptr);
    brick* c = plant(basicBrick(0, 30, 0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a->netId, 0);
    EXPECT_EQ(b->netId, 1);
    EXPECT_EQ(c->netId, 3); // id 2 was used up by the refused brick
    // Without the check, overlapping is allowed.
    EXPECT_NE(plant(basicBrick(0, 10, 0), false), nullptr);
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

TEST_F(brickWorld, wheelBricksAreNeverInTheTree)
{
    auto wheelAt = [](int x) {
        wheelBrick* wheel = new wheelBrick();
        wheel->gridX = static_cast<int16_t>(x);
        wheel->gridY = 10;
        // An odd plate height with halfY set, matching what basicBrick would set for height 3.
        wheel->halfY = true;
        wheel->widthStuds = wheel->lengthStuds = 2;
        wheel->heightPlates = 3;
        return wheel;
    };
    ASSERT_NE(plant(basicBrick(0, 10, 0)), nullptr);
    brick* wheel = plant(wheelAt(0)); // where a brick stands
    ASSERT_NE(wheel, nullptr);
    // The wheel was accepted on top of an existing brick because it never enters the tree, so it
    // never blocks a place.
    EXPECT_FALSE(wheel->inTree);
    ASSERT_NE(plant(wheelAt(20)), nullptr);
    // A brick where only a wheel stands is accepted.
    EXPECT_NE(plant(basicBrick(20, 10, 0)), nullptr);
    // The wheel is removed while the bricks stay, to show that removing a brick kept out of the
    // tree leaves no stale references.
    world->removeBrick(wheel, false);
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

TEST_F(brickWorld, specialBricksTakeTheirTypesSize)
{
    brick* b = new brick();
    b->special = true;
    // Type 0 is the catalogue's only type, the ramp described as "2 4 3" in withCatalogue. Its
    // size overwrites the brick's zero sizes.
    b->specialTypeId = 0;
    b->gridY = 10;
    b->halfY = true;
    ASSERT_NE(plant(b), nullptr);
    EXPECT_EQ(b->widthStuds, 2);
    EXPECT_EQ(b->lengthStuds, 4);
    EXPECT_EQ(b->heightPlates, 3);
    brick* unknown = new brick();
    unknown->special = true;
    // Id 7 names no type in the one-type catalogue, so the brick is refused.
    unknown->specialTypeId = 7;
    unknown->gridY = 40;
    EXPECT_EQ(plant(unknown), nullptr);
}

TEST_F(brickWorld, nonCollidingBricksLiveInGroupSixteen)
{
    brick* b = basicBrick(0, 10, 0);
    // The third argument false makes the brick non-colliding; the fourth false stops it from being
    // sent.
    ASSERT_TRUE(world->addBrick(b, true, false, false));
    EXPECT_FALSE(b->colliding);
    ASSERT_NE(b->rigidBody, nullptr);
    EXPECT_EQ(b->rigidBody->getBroadphaseHandle()->m_collisionFilterGroup, 16);
    // Group and mask are both 16, so these bodies only meet other group-16 objects.
    EXPECT_EQ(b->rigidBody->getBroadphaseHandle()->m_collisionFilterMask, 16);
    brick* c = plant(basicBrick(10, 10, 0));
    EXPECT_TRUE(c->colliding);
}

TEST_F(brickWorld, announceSendsOneBrickInWorldForm)
{
    brick* b = basicBrick(1, 10, 2);
    // With the last argument true the brick is sent at once and not queued in newBricks.
    ASSERT_TRUE(world->addBrick(b, true, true, true));
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    zun::packet p = sent[0].reader();
    // Header: type 5 in 5 bits, then a count of 1 in 8 bits. These 13 bits plus the brick's own
    // world form make up the whole message.
    EXPECT_EQ(p.readUInt(5), 5u);
    EXPECT_EQ(p.readUInt(8), 1u);
    zun::packet expected;
    b->addToPacket(&expected, false);
    EXPECT_EQ(sent[0].message.getStreamPos(), 13u + expected.getStreamPos());
    EXPECT_TRUE(world->newBricks.empty()); // callers announce later through newBricks
}

TEST_F(brickWorld, removalClearsEveryReferenceAndTellsClients)
{
    clientData* owner = addClient();
    owner->accountId = 0;
    clientData* other = addClient();
    brick* b = basicBrick(0, 10, 0);
    b->ownerId = 0;
    ASSERT_NE(plant(b), nullptr);
    owner->ownBricks.push_back(b);
    other->wrenchBrick = b;
    world->newBricks.push_back(b);
    world->setBrickName(b, "door");
    world->addLight(btVector3(1, 1, 1), b, true);
    world->addSoundType("hum", "hum.wav");
    // The loop is tied to the brick through loopId, so removing the brick has to stop the loop.
    b->loopId = world->startSoundLoop(1, 0, 4, 0, 1.0f);
    brick* anchor = plant(basicBrick(10, 10, 0));
    world->addRope(b->rigidBody, anchor->rigidBody, btVector3(10, 4, 0), btVector3(0, 4, 0), 3, 0);
    // Drops the setup messages so that only what the removal itself sends is checked.
    recorder.take();

    world->removeBrick(b, false);
    EXPECT_EQ(testsupport::checkReferences(*world), "");
    EXPECT_TRUE(owner->ownBricks.empty());
    EXPECT_EQ(other->wrenchBrick, nullptr);
    EXPECT_TRUE(world->newBricks.empty()); // never announced with an add message
    EXPECT_TRUE(world->goneBrickIds.empty()); // nor with a removal
    EXPECT_TRUE(world->namedBricks.empty());
    EXPECT_TRUE(world->lights.empty());
    EXPECT_TRUE(world->ropes.empty());
    EXPECT_TRUE(world->positionalSoundLoops.empty());

    std::vector<unsigned> types;
    for (const recordedMessage& m : recorder.take())
        types.push_back(m.type());
    // rope removed (to each client), the loop stopped, the break sound; the
    // light was never told, so no word of it.
    EXPECT_EQ(types, (std::vector<unsigned>{26, 26, 6, 20}));

    // The place is free again.
    EXPECT_NE(plant(basicBrick(0, 10, 0)), nullptr);
}

TEST_F(brickWorld, removalMessageAndBreakSound)
{
    brick* b = basicBrick(4, 10, -6);
    ASSERT_NE(plant(b), nullptr);
    int id = b->netId;
    world->removeBrick(b, false);
    // The sound at once, the removal with the next announcement.
    auto sent = recorder.take();
    // Only the break sound goes out at once; the removal waits in goneBrickIds until
    // announceNewBricks.
    ASSERT_EQ(sent.size(), 1u);
    world->announceNewBricks();
    for (recordedMessage& m : recorder.take())
        sent.push_back(std::move(m));
    ASSERT_EQ(sent.size(), 2u);
    zun::packet sound = sent[0].reader();
    EXPECT_EQ(sound.readUInt(5), 20u);
    EXPECT_EQ(sound.readUInt(10), 0u);
    // After the 5-bit type come 10 and 3 bits, both zero here; the batch test skips the same 13
    // bits.
    EXPECT_EQ(sound.readUInt(3), 0u);
    EXPECT_FLOAT_EQ(sound.readFloat(), 4.0f);
    // y is taken from the brick's centre at 10.5 and scaled by 0.4 to 4.2, while x and z are sent
    // unscaled as 4 and -6.
    EXPECT_FLOAT_EQ(sound.readFloat(), 10.5f * 0.4f);
    EXPECT_FLOAT_EQ(sound.readFloat(), -6.0f);
    zun::packet removal = sent[1].reader();
    EXPECT_EQ(removal.readUInt(5), 9u);
    EXPECT_EQ(removal.readUInt(8), 1u);
    EXPECT_EQ(removal.readUInt(20), static_cast<unsigned>(id));
    // The read position matches the message length, so nothing follows the single id.
    EXPECT_EQ(removal.getStreamPos(), sent[1].message.getStreamPos());
}

TEST_F(brickWorld, aBatchRemovesEachBrickAsRemovalDoesWithFewerMessages)
{
    clientData* owner = addClient();
    owner->accountId = 3;
    clientData* other = addClient();
    std::vector<brick*> gone;
    for (int i = 0; i < 300; ++i) {
        // 20 columns 2 studs apart and 15 layers 3 plates apart: 300 bricks that touch but never
        // overlap, at x 0 to 38 and y 10 to 52.
        brick* b = plant(basicBrick(i % 20 * 2, 10 + 3 * (i / 20), 0));
        ASSERT_NE(b, nullptr);
        b->ownerId = 3;
        owner->ownBricks.push_back(b);
        gone.push_back(b);
    }
    // At x 100 it lies clear of the whole grid and is the only brick meant to survive.
    brick* kept = plant(basicBrick(100, 10, 0));
    kept->ownerId = 3;
    owner->ownBricks.push_back(kept);
    other->wrenchBrick = gone[7];
    world->newBricks = {gone[1], kept};
    world->setBrickName(gone[2], "door");
    world->addLight(btVector3(1, 1, 1), gone[3], false);
    world->addRope(gone[4]->rigidBody, kept->rigidBody, btVector3(100, 4, 0), btVector3(8, 4, 0), 3, 0);
    // The one still waiting to be announced leaves without a word.
    std::vector<uint32_t> ids;
    // gone[1] is still waiting in newBricks, so its id is left out: 299 ids are expected.
    for (const brick* b : gone)
        if (b != gone[1])
            ids.push_back(static_cast<uint32_t>(b->netId));
    recorder.take();

    world->removeBrickBatch(gone);
    EXPECT_EQ(testsupport::checkReferences(*world), "");
    EXPECT_EQ(owner->ownBricks, std::vector<brick*>{kept});
    EXPECT_EQ(other->wrenchBrick, nullptr);
    // Clients hear of the batch at once, after what waited: the new brick too.
    EXPECT_TRUE(world->newBricks.empty());
    EXPECT_EQ(world->allBricks, std::vector<brick*>{kept});
    EXPECT_TRUE(world->namedBricks.empty());
    EXPECT_TRUE(world->lights.empty());
    EXPECT_TRUE(world->ropes.empty());

    std::vector<uint32_t> told;
    std::vector<unsigned> counts;
    int breaks = 0, adds = 0;
    for (const recordedMessage& m : recorder.take()) {
        zun::packet p = m.reader();
        unsigned type = static_cast<unsigned>(p.readUInt(5));
        if (type == addBricksType) {
            EXPECT_EQ(counts.size(), 2u) << "after the removals";
            ++adds;
        } else if (type == removeBricksType) {
            // The count has 8 bits, so one removal message holds at most 255 ids. The 299 ids
            // therefore split into 255 and 44.
            counts.push_back(static_cast<unsigned>(p.readUInt(8)));
            for (unsigned i = 0; i < counts.back(); ++i)
                told.push_back(static_cast<uint32_t>(p.readUInt(20)));
        } else if (type == 20) {
            ++breaks;
            // Skips the same two zero fields that removalMessageAndBreakSound reads, landing on
            // the position.
            p.readUInt(13);
            // The middle of the batch's brick centres.
            EXPECT_FLOAT_EQ(p.readFloat(), 19.0f);
            // Halfway between the lowest centre, 10.5, and the highest, 52.5, giving 31.5 and then
            // 12.6 after scaling. Likewise x 19 is halfway between 0 and 38.
            EXPECT_NEAR(p.readFloat(), (10.5 + 52.5) / 2 * 0.4, 1e-4);
            EXPECT_FLOAT_EQ(p.readFloat(), 0.0f);
        }
    }
    EXPECT_EQ(counts, (std::vector<unsigned>{255, 44}));
    EXPECT_EQ(told, ids);
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(adds, 1);
    // Their places are free again.
    EXPECT_NE(plant(basicBrick(0, 10, 0)), nullptr);
}

// What one tick's changes send: the removals in as few messages as they
// fit, then the new bricks, so that an id freed and taken again within the
// tick reaches clients in the order it happened; a brick that came and went
// before the announcement is never sent at all.
TEST_F(brickWorld, aTicksRemovalsGoOutTogetherBeforeItsNewBricks)
{
    brick* a = plant(basicBrick(0, 10, 0));
    brick* b = plant(basicBrick(4, 10, 0));
    // Both ids are kept so they can be compared with the decoded removal message and with the
    // reused id.
    const uint32_t idA = static_cast<uint32_t>(a->netId), idB = static_cast<uint32_t>(b->netId);
    recorder.take();

    world->removeBrick(a, false);
    world->removeBrick(b, false);
    // The next brick takes the id the first one freed.
    world->nextBrickId = idA;
    brick* reused = plant(basicBrick(0, 10, 0));
    ASSERT_EQ(reused->netId, static_cast<int32_t>(idA));
    world->announceLater(reused);
    brick* fleeting = plant(basicBrick(8, 10, 0));
    world->announceLater(fleeting);
    world->removeBrick(fleeting, false);
    // Drops the break sounds so that only the announcement's messages remain.
    recorder.take();

    world->announceNewBricks();
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    testclient::serverMessage first = testclient::decodeServerMessage(sent[0].message);
    testclient::serverMessage second = testclient::decodeServerMessage(sent[1].message);
    ASSERT_NE(first.get<testclient::removeBricks>(), nullptr);
    EXPECT_EQ(first.get<testclient::removeBricks>()->netIds, (std::vector<uint32_t>{idA, idB}));
    ASSERT_NE(second.get<testclient::addBricks>(), nullptr);
    ASSERT_EQ(second.get<testclient::addBricks>()->bricks.size(), 1u);
    EXPECT_EQ(second.get<testclient::addBricks>()->bricks[0].netId, idA);
    EXPECT_TRUE(world->goneBrickIds.empty());
    EXPECT_TRUE(world->newBricks.empty());
    world->announceNewBricks();
    // The first announcement cleared both queues, so a second call has nothing to send.
    EXPECT_TRUE(recorder.take().empty()) << "nothing twice";
}

// Each player whose action made a tick's changes pays its part of the
// messages of each kind; a script's changes are nobody's.
TEST_F(brickWorld, eachPlayerPaysItsPartOfTheMessagesItsChangesMade)
{
    clientData* ann = addClient();
    clientData* bob = addClient();
    world->admitClient(ann);
    world->admitClient(bob);
    std::vector<brick*> planted;
    for (int i = 0; i < 4; ++i)
        planted.push_back(plant(basicBrick(4 * i, 10, 0)));
    // Two of ann's old bricks leave; three of hers, one of bob's and one
    // of a script's arrive: one message of each kind.
    world->removeBrickBy(planted[0], ann);
    world->removeBrickBy(planted[1], ann);
    for (int i = 0; i < 3; ++i)
        world->announceLater(plant(basicBrick(4 * i, 20, 0)), ann);
    world->announceLater(plant(basicBrick(20, 20, 0)), bob);
    world->announceLater(plant(basicBrick(24, 20, 0)));
    world->announceNewBricks();
    const uint32_t now = zun::getTicks();
    // The removal message carries only ann's two removals, so she pays all of it. The add message
    // holds five bricks, three of them hers, so she also pays 3/5 of a message. The expected sums
    // leave the break sounds out.
    EXPECT_EQ(ann->paces.actions.sum(now), unitsPerMessage + 3 * unitsPerMessage / 5);
    EXPECT_EQ(bob->paces.actions.sum(now), unitsPerMessage / 5);
    // The shared total equals ann's plus bob's charges, so the script brick's fifth is charged
    // nowhere.
    EXPECT_EQ(world->sharedInput.actions.sum(now), ann->paces.actions.sum(now) + bob->paces.actions.sum(now));
}

TEST_F(brickWorld, clearBricksRemovesTheClientsOwnList)
{
    clientData* c = addClient();
    for (int i = 0; i < 3; ++i) {
        brick* b = plant(basicBrick(i * 4, 10, 0));
        b->ownerId = 0;
        c->ownBricks.push_back(b);
    }
    brick* kept = plant(basicBrick(40, 10, 0));
    kept->ownerId = 0; // same account, not in the list
    // Only the bricks in the client's ownBricks list are removed; ownerId alone does not mark a
    // brick for removal.
    world->clearBricks(c);
    EXPECT_TRUE(c->ownBricks.empty());
    EXPECT_EQ(world->allBricks, (std::vector<brick*>{kept}));
}

TEST_F(brickWorld, changesAreSentButTheTreeKeepsThePlantedPlace)
{
    brick* b = plant(basicBrick(0, 10, 0));
    recorder.take();
    world->setBrickAngleID(b, 7);
    // The two cases pin the ends of the range: 7 gives 3 and -2 gives 0.
    EXPECT_EQ(b->angleId, 3);
    world->setBrickAngleID(b, -2);
    EXPECT_EQ(b->angleId, 0);
    world->setBrickColor(b, 0, 1, 0, 0.5f);
    world->setBrickPosition(b, 100, 20, 100);
    auto sent = recorder.take();
    // Two angle changes, one colour change and one move: each sends its own message of type 24.
    ASSERT_EQ(sent.size(), 4u);
    for (const recordedMessage& m : sent)
        EXPECT_EQ(m.type(), 24u);
    EXPECT_EQ(b->gridX, 100);
    // Still blocks its old place; removal finds its entry all the same.
    EXPECT_EQ(plant(basicBrick(0, 10, 0)), nullptr);
    world->removeBrick(b, false);
    EXPECT_EQ(testsupport::checkReferences(*world), "");
    EXPECT_NE(plant(basicBrick(0, 10, 0)), nullptr);
}

TEST_F(brickWorld, namedGroups)
{
    brick* a = plant(basicBrick(0, 10, 0));
    brick* b = plant(basicBrick(4, 10, 0));
    world->setBrickName(a, "a");
    world->setBrickName(a, "b");
    // Renaming a to "b" leaves group "a" empty, and the empty group is dropped.
    ASSERT_EQ(world->namedBricks.size(), 1u);
    EXPECT_EQ(world->namedBricks[0].groupName, "b");
    world->setBrickName(b, "b");
    world->setBrickName(a, "b"); // same name: the order stays
    EXPECT_EQ(world->namedBricks[0].members, (std::vector<brick*>{a, b}));
    world->setBrickName(a, "B"); // case-sensitive: a new group
    EXPECT_EQ(world->namedBricks.size(), 2u);
    world->setBrickName(a, "");
    world->setBrickName(b, "");
    // Clearing the last member's name removes its group, so no empty groups remain.
    EXPECT_TRUE(world->namedBricks.empty());
    EXPECT_TRUE(recorder.take().empty()); // names are not sent
}

TEST_F(brickWorld, brickBodiesRestOnTheGroundPlane)
{
    // A dropped ball lands on the plane y = 0 under gravity.
    btSphereShape shape(0.5);
    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(0, 2, 0));
    btDefaultMotionState motion(start);
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(1, &motion, &shape, inertia));
    world->physicsWorld->addRigidBody(&body);
    // 300 steps at 1/60 s give 5 simulated seconds for the ball to settle. Its centre then rests
    // at its 0.5 radius above y = 0.
    for (int i = 0; i < 300; ++i)
        stepPhysics(*world, 1.0 / 60.0);
    EXPECT_NEAR(body.getWorldTransform().getOrigin().y(), 0.5, 0.05);
    world->physicsWorld->removeRigidBody(&body);

    btCollisionWorld::ClosestRayResultCallback ray(btVector3(50, 10, 50), btVector3(50, -10, 50));
    world->physicsWorld->rayTest(btVector3(50, 10, 50), btVector3(50, -10, 50), ray);
    ASSERT_TRUE(ray.hasHit());
    // The ground is told apart by its user index and a null user pointer, not by a brick.
    EXPECT_EQ(ray.m_collisionObject->getUserIndex(), groundTag);
    EXPECT_EQ(ray.m_collisionObject->getUserPointer(), nullptr);
    // Gravity along y is -70.
    EXPECT_NEAR(world->physicsWorld->getGravity().y(), -70.0, 1e-9);
}

TEST_F(brickWorld, clearAllBricksSendsOneCommandAndForgetsEverything)
{
    clientData* c = addClient();
    brick* a = plant(basicBrick(0, 10, 0));
    brick* b = plant(basicBrick(4, 10, 0));
    c->ownBricks.push_back(a);
    c->ownBricks.push_back(b);
    c->wrenchBrick = b;
    world->newBricks = {a, b};
    world->setBrickName(a, "x");
    world->addLight(btVector3(1, 1, 1), a, false);
    world->addRope(a->rigidBody, b->rigidBody, btVector3(4, 4, 0), btVector3(0, 4, 0), 2, 0);
    recorder.take();

    world->clearAllBricks();
    EXPECT_EQ(testsupport::checkReferences(*world), "");
    EXPECT_TRUE(world->allBricks.empty());
    EXPECT_TRUE(world->newBricks.empty());
    EXPECT_TRUE(world->namedBricks.empty());
    EXPECT_TRUE(c->ownBricks.empty());
    EXPECT_EQ(c->wrenchBrick, nullptr);
    EXPECT_EQ(world->brickTree->Count(), 0);
    auto sent = recorder.take();
    ASSERT_FALSE(sent.empty());
    zun::packet command = sent[0].reader();
    // The first message is type 6 carrying the command string, in place of one removal per brick.
    EXPECT_EQ(command.readUInt(5), 6u);
    EXPECT_EQ(std::string(command.readString()), "clearAllBricks");
    for (const recordedMessage& m : sent)
        EXPECT_NE(m.type(), 9u); // no per-brick removal
    // Numbering goes on; the place is free.
    brick* again = plant(basicBrick(0, 10, 0));
    ASSERT_NE(again, nullptr);
    // a and b took ids 0 and 1; clearing resets neither the counter nor frees the old ids, so the
    // next brick gets 2.
    EXPECT_EQ(again->netId, 2);
}
