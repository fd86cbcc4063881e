/*
 * Tests how the brick loader gives a brick a Bullet rigid body: boxes cached by size and shared
 * between bricks and types, the body's place and turn from grid and angle, hull shapes for special
 * types, friction and bounce by material, and sizes that get nothing. Each test builds bricks with
 * make, which the fixture keeps owning, and hands them with a bare dynamics world to
 * addPhysicsToBrick. When the fixture goes, testPhysics deletes every body left in that world
 * along with its motion state. Turns are read back from the body's basis with turnAboutY.
 */
#include "brick.h"
#include "brickLoader.h"
#include "logCapture.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::logCapture;

namespace {

// A bare physics world that frees the bodies left in it.
struct testPhysics {
    // Members are built in this order and destroyed in reverse, so the world, which holds pointers
    // to the four before it, is destroyed first.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};

    ~testPhysics()
    {
        // Walks from the last object down, so each removal takes the last entry and leaves the
        // lower indices still to visit in place.
        for (int i = world.getNumCollisionObjects() - 1; i >= 0; --i) {
            btCollisionObject* object = world.getCollisionObjectArray()[i];
            btRigidBody* body = btRigidBody::upcast(object);
            world.removeCollisionObject(object);
            // A Bullet rigid body does not delete its motion state, so it is freed here before the
            // object; plain collision objects have none.
            if (body)
                delete body->getMotionState();
            delete object;
        }
    }
};

struct brickPhysics : ::testing::Test {
    // Declared before physics, so the loader is destroyed after the world's bodies are deleted and
    // the boxes those bodies point to outlive them.
    std::unique_ptr<brickLoader> loader;
    testPhysics physics;
    std::vector<std::unique_ptr<brick>> bricks;

    void SetUp() override
    {
        // The capture lasts only through SetUp, around a loader given directories that do not
        // exist.
        logCapture quiet;
        loader = std::make_unique<brickLoader>("/nonexistent/types", "/nonexistent/prints");
    }

    // The brick stays owned by the fixture; y is stored unsigned, so every test passes a y of zero
    // or more.
    brick* make(int w, int h, int l, int x = 0, int y = 0, int z = 0, int angle = 0)
    {
        auto b = std::make_unique<brick>();
        b->widthStuds = w;
        b->heightPlates = h;
        b->lengthStuds = l;
        b->gridX = static_cast<int16_t>(x);
        b->gridY = static_cast<uint16_t>(y);
        b->gridZ = static_cast<int16_t>(z);
        b->angleId = angle;
        b->material = 0;
        bricks.push_back(std::move(b));
        return bricks.back().get();
    }

    int boxCount() const
    {
        int n = 0;
        // Counts entries by visiting each cached box once; the size arguments are ignored.
        loader->boxShapes.forEach([&](int, int, int, btBoxShape*) { ++n; });
        return n;
    }

    // A special type whose hull is a small cube.
    int addHullType()
    {
        brickType* type = new brickType();
        type->special = true;
        type->hull = new btConvexHullShape();
        // Bits 0, 1 and 2 of i pick the sign on x, y and z, so the eight points are the corners of
        // a cube of side 2 around the origin.
        for (int i = 0; i < 8; ++i)
            type->hull->addPoint(btVector3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
        type->hasHull = true;
        loader->brickTypes.push_back(type);
        // The id is the type's index in the catalogue, which a brick then carries in
        // specialTypeId.
        return static_cast<int>(loader->brickTypes.size()) - 1;
    }
};

double turnAboutY(const btRigidBody* body)
{
    // atan2 gives a result in (−π, π], so a turn past π comes back negative.
    const btMatrix3x3& basis = body->getWorldTransform().getBasis();
    return std::atan2(basis[0][2], basis[0][0]); // row 0 is (cos t, 0, sin t)
}

} // namespace

TEST_F(brickPhysics, sameSizeBricksShareOneBox)
{
    // The box is keyed by width, height and length alone: b differs from a in place and angle yet
    // gets the same shape, while the 1x1x1 brick adds a second entry.
    brick* a = make(2, 3, 4, 0, 0, 0);
    brick* b = make(2, 3, 4, 40, 7, -20, 1);
    brick* c = make(1, 1, 1);
    ASSERT_TRUE(loader->addPhysicsToBrick(a, &physics.world));
    ASSERT_TRUE(loader->addPhysicsToBrick(b, &physics.world));
    EXPECT_EQ(boxCount(), 1);
    EXPECT_EQ(a->rigidBody->getCollisionShape(), b->rigidBody->getCollisionShape());
    EXPECT_EQ(a->rigidBody->getCollisionShape(), loader->boxShapes.at(2, 3, 4));
    ASSERT_TRUE(loader->addPhysicsToBrick(c, &physics.world));
    EXPECT_EQ(boxCount(), 2);
    EXPECT_NE(c->rigidBody->getCollisionShape(), a->rigidBody->getCollisionShape());

    // A type of the same size takes the very same box.
    brickType type;
    ASSERT_TRUE(type.init(2, 3, 4, loader->boxShapes));
    EXPECT_EQ(type.shape, a->rigidBody->getCollisionShape());
    EXPECT_EQ(boxCount(), 2);
}

TEST_F(brickPhysics, theTwoByFourExample)
{
    brick* b = make(2, 3, 4, 5, 10, -3, 1);
    ASSERT_TRUE(loader->addPhysicsToBrick(b, &physics.world));
    btRigidBody* body = b->rigidBody;
    ASSERT_NE(body, nullptr);
    const btTransform& t = body->getWorldTransform();
    // Grid y 10 gives a centre height of 4.0, at 0.4 a step; half extents are half the studs
    // across and 0.2 per plate, so 2 x 3 x 4 gives 1, 0.6 and 2.
    EXPECT_EQ(t.getOrigin(), btVector3(5, 4.0f, -3));
    // Met to within 1e-12, so the turn for angle 1 is 1.57 itself and not π/2.
    EXPECT_NEAR(turnAboutY(body), 1.57, 1e-12);
    btVector3 half = static_cast<const btBoxShape*>(body->getCollisionShape())->getHalfExtentsWithMargin();
    EXPECT_NEAR(half.x(), 1, 1e-6);
    EXPECT_NEAR(half.y(), 0.6, 1e-6);
    EXPECT_NEAR(half.z(), 2, 1e-6);

    // The motion state starts at the same place.
    btTransform start;
    body->getMotionState()->getWorldTransform(start);
    EXPECT_EQ(start.getOrigin(), t.getOrigin());

    // In Bullet, collision flag 1 is CF_STATIC_OBJECT and activation state 2 is ISLAND_SLEEPING;
    // an inverse mass of 0 makes the body immovable.
    EXPECT_EQ(body->getCollisionFlags(), 1);
    EXPECT_EQ(body->getActivationState(), 2);
    EXPECT_EQ(body->getUserIndex(), 55);
    EXPECT_EQ(body->getUserPointer(), b);
    EXPECT_EQ(body->getInvMass(), 0);
    EXPECT_EQ(physics.world.getNumCollisionObjects(), 1);
}

TEST_F(brickPhysics, halfStepsAndBoxTurns)
{
    struct row {
        bool halfX, halfY, halfZ;
        int angle;
        btVector3 centre;
        double turn;
    };
    // halfX or halfZ moves the centre half a stud, 1 to 1.5 or 3 to 3.5; halfY raises grid y 2 to
    // 2.5 before the 0.4 step, 0.8 to 1.0. Angles 0 and 2 leave a box unturned and 1 and 3 turn it
    // by 1.57, since a box turned half round fills the same space.
    const row rows[] = {
        {true, false, false, 0, btVector3(1.5, 0.8f, 3), 0},
        {false, true, false, 2, btVector3(1, 2.5f * 0.4f, 3), 0},
        {false, false, true, 3, btVector3(1, 0.8f, 3.5), 1.57},
        {true, true, true, 1, btVector3(1.5, 2.5f * 0.4f, 3.5), 1.57},
    };
    for (const row& r : rows) {
        brick* b = make(1, 3, 2, 1, 2, 3, r.angle);
        b->halfX = r.halfX;
        b->halfY = r.halfY;
        b->halfZ = r.halfZ;
        ASSERT_TRUE(loader->addPhysicsToBrick(b, &physics.world));
        SCOPED_TRACE(r.angle);
        EXPECT_EQ(b->rigidBody->getWorldTransform().getOrigin(), r.centre);
        EXPECT_NEAR(turnAboutY(b->rigidBody), r.turn, 1e-12);
    }
}

TEST_F(brickPhysics, hullBricksTurnByTheirAngleAndBoxesOtherwise)
{
    int hullType = addHullType();
    // Unlike a box, a hull turns a further quarter for each angle step, and angle 3 is read back
    // as 4.7122 − 2π, about −1.571.
    const double turns[4] = {0, 1.5708, 3.1415, 4.7122 - 2 * M_PI};
    for (int angle = 0; angle < 4; ++angle) {
        brick* b = make(2, 2, 2, 0, 0, 0, angle);
        b->special = true;
        b->specialTypeId = hullType;
        ASSERT_TRUE(loader->addPhysicsToBrick(b, &physics.world));
        EXPECT_EQ(b->rigidBody->getCollisionShape(), loader->brickTypes[hullType]->hull);
        EXPECT_NEAR(turnAboutY(b->rigidBody), turns[angle], 1e-12) << angle;
    }
    // Hull bricks take the type's hull itself, so no box is cached for them.
    EXPECT_EQ(boxCount(), 0);

    // Without a hull, or with an id the catalogue does not have, the brick's
    // own size makes a box.
    loader->brickTypes.push_back(new brickType());
    // The type just added has no hull, 999 lies past the catalogue's end and −1 before its start.
    for (int id : {static_cast<int>(loader->brickTypes.size()) - 1, 999, -1}) {
        brick* b = make(1, 2, 3, 0, 0, 0, 3);
        b->special = true;
        b->specialTypeId = id;
        ASSERT_TRUE(loader->addPhysicsToBrick(b, &physics.world));
        EXPECT_EQ(b->rigidBody->getCollisionShape(), loader->boxShapes.at(1, 2, 3));
        // Falling back to a box also brings back the box rule for turns, so angle 3 gives 1.57
        // rather than a hull's three quarters.
        EXPECT_NEAR(turnAboutY(b->rigidBody), 1.57, 1e-12);
    }
    // A plain brick never takes a hull, whatever its type id says.
    brick* plain = make(1, 2, 3);
    plain->specialTypeId = hullType;
    ASSERT_TRUE(loader->addPhysicsToBrick(plain, &physics.world));
    EXPECT_EQ(plain->rigidBody->getCollisionShape(), loader->boxShapes.at(1, 2, 3));
}

TEST_F(brickPhysics, materialsGiveFrictionAndBounce)
{
    struct row {
        int material;
        double friction, restitution;
    };
    // Among these rows only materials 8 and 2000 move friction or restitution away from 1 and 0;
    // 0, 1008, 2008 and 15 leave both as they are.
    const row rows[] = {{8, 0.3, 0}, {2000, 1.0, 2.0}, {0, 1.0, 0}, {1008, 1.0, 0}, {2008, 1.0, 0}, {15, 1.0, 0}};
    for (const row& r : rows) {
        brick* b = make(1, 1, 1);
        b->material = r.material;
        ASSERT_TRUE(loader->addPhysicsToBrick(b, &physics.world));
        EXPECT_EQ(b->rigidBody->getFriction(), r.friction) << r.material;
        EXPECT_EQ(b->rigidBody->getRestitution(), r.restitution) << r.material;
    }
}

TEST_F(brickPhysics, sizesTheCacheCannotHoldGiveNoBody)
{
    logCapture log;
    // Width 256, height −1 and length 1000 are each refused by the box cache.
    const int sizes[3][3] = {{256, 1, 1}, {1, -1, 1}, {1, 1, 1000}};
    for (const auto& size : sizes) {
        brick* b = make(size[0], size[1], size[2]);
        EXPECT_FALSE(loader->addPhysicsToBrick(b, &physics.world));
        EXPECT_EQ(b->rigidBody, nullptr);
    }
    EXPECT_EQ(log.count("No box shape for brick size 256 x 1 x 1"), 1);
    EXPECT_EQ(log.count("No box shape for brick size 1 x -1 x 1"), 1);
    // Each refusal logs one no-body line; the exact size message is matched for the first two
    // sizes only.
    EXPECT_EQ(log.count("gets no physics body"), 3);
    // A refused size leaves nothing behind: no body in the world and no box in the cache.
    EXPECT_EQ(physics.world.getNumCollisionObjects(), 0);
    EXPECT_EQ(boxCount(), 0);

    brickType type;
    EXPECT_FALSE(type.init(0, 1, 1, loader->boxShapes));
    EXPECT_FALSE(type.init(1, 256, 1, loader->boxShapes));
    // A failed init leaves the type as built, with no shape and zero width.
    EXPECT_EQ(type.shape, nullptr);
    EXPECT_EQ(type.widthStuds, 0);
    EXPECT_EQ(boxCount(), 0);
}

TEST_F(brickPhysics, aTypeWithAShapeKeepsIt)
{
    brickType type;
    ASSERT_TRUE(type.init(1, 3, 1, loader->boxShapes));
    btBoxShape* first = type.shape;
    // A second init with another size still succeeds but changes nothing: shape, width and height
    // stay from the first and no second box is made.
    EXPECT_TRUE(type.init(4, 1, 4, loader->boxShapes));
    EXPECT_EQ(type.shape, first);
    EXPECT_EQ(type.widthStuds, 1);
    EXPECT_EQ(type.heightPlates, 3);
    EXPECT_EQ(boxCount(), 1);
}
