/*
 * Tests player movement: dynamic::control reads the keys and yaw once per call and measures
 * elapsed time from lastControlMs. It casts rays for ground, ceilings and steps, then sets
 * velocity, friction, gravity, crouch and the body's rotation. The fixture makes a box avatar and
 * static triangle-mesh blocks; each test drives control through step, which first advances the
 * manual clock by 20 ms. On the ground a step closes 0.4 of the gap to the walk target 15, so a
 * step from rest gives 6. The expected numbers below are traced from that rule, the crouch ramp of
 * 0.1 per step and the jet split. getClosestBody and sayVec3 have tests of their own at the end.
 */
#include "logCapture.h"
#include "worldFixture.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::logCapture;
using testsupport::worldFixture;

namespace {

// One flag per key, passed to control in this order; designated initialisers name only the pressed
// keys.
struct keys {
    bool forward = false;
    bool backward = false;
    bool sideA = false;
    bool sideB = false;
    bool jump = false;
    bool crouch = false;
};

// An avatar of half extents (1, 2.5, 0.5) standing on the ground plane, and
// static blocks made of triangles, whose ray hits are exact (a convex box
// is hit only to the convex cast's tolerance).
struct movementWorld : worldFixture {
    // Set in SetUp; every avatar from avatarAt uses this type.
    dynamicType* avatarType = nullptr;

    // The block owns the mesh, the shape built on it and the static body; Bullet keeps pointers to
    // each, so all three must outlive the body's time in the world.
    struct block {
        std::unique_ptr<btTriangleMesh> mesh;
        std::unique_ptr<btBvhTriangleMeshShape> shape;
        std::unique_ptr<btRigidBody> body;
    };
    // Moving a block moves only its unique_ptrs, so the pointers Bullet holds stay valid as the
    // vector grows.
    std::vector<block> blocks;

    void SetUp() override
    {
        worldFixture::SetUp();
        withPhysics();
        avatarType = boxType();
    }

    void TearDown() override
    {
        // The bodies leave the physics world before their blocks are freed, and before the base
        // fixture tears the world down.
        for (block& b : blocks)
            world->physicsWorld->removeRigidBody(b.body.get());
        blocks.clear();
        worldFixture::TearDown();
    }

    btRigidBody* addBlock(const btVector3& low, const btVector3& high)
    {
        block b;
        b.mesh = std::make_unique<btTriangleMesh>();
        // Corner i takes the high coordinate on x, y or z where bit 0, 1 or 2 of i is set, e.g.
        // corner 6 is (low.x, high.y, high.z).
        btVector3 corner[8];
        for (int i = 0; i < 8; ++i)
            corner[i] = btVector3((i & 1) ? high.x() : low.x(), (i & 2) ? high.y() : low.y(),
                                  (i & 4) ? high.z() : low.z());
        // Each face lists its four corners in order round the face and is split into (f0, f1, f2)
        // and (f0, f2, f3); {0, 2, 6, 4} is the x = low side.
        const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
        for (const auto& f : faces) {
            b.mesh->addTriangle(corner[f[0]], corner[f[1]], corner[f[2]]);
            b.mesh->addTriangle(corner[f[0]], corner[f[2]], corner[f[3]]);
        }
        b.shape = std::make_unique<btBvhTriangleMeshShape>(b.mesh.get(), true);
        // Mass 0 with no motion state makes a static body.
        b.body = std::make_unique<btRigidBody>(0.0, nullptr, b.shape.get());
        world->physicsWorld->addRigidBody(b.body.get());
        blocks.push_back(std::move(b));
        return blocks.back().body.get();
    }

    void removeBlock(btRigidBody* body)
    {
        // A linear search by body pointer; a body not found is ignored.
        for (auto it = blocks.begin(); it != blocks.end(); ++it)
            if (it->body.get() == body) {
                world->physicsWorld->removeRigidBody(body);
                blocks.erase(it);
                return;
            }
    }

    // A player at `at`, its last step just now, so the next step is 20 ms.
    dynamic* avatarAt(const btVector3& at)
    {
        dynamic* d = world->addDynamic(avatarType->typeIndex, 1, 1, 1);
        d->makePlayer();
        btTransform place;
        place.setIdentity();
        place.setOrigin(at);
        d->setWorldTransform(place);
        // With lastControlMs at now, the next step sees exactly the 20 ms that step adds.
        d->lastControlMs = clock.now;
        return d;
    }

    void step(dynamic* d, float yaw, keys k, bool rotation = true)
    {
        // The clock moves before control, so control measures 20 ms since the last call.
        clock.advance(20);
        d->control(yaw, k.forward, k.backward, k.sideA, k.sideB, k.jump, k.crouch, world->physicsWorld, rotation);
    }
};

// Drops the vertical part, to compare ground speeds.
btVector3 horizontal(const btVector3& v)
{
    return btVector3(v.x(), 0, v.z());
}

} // namespace

TEST_F(movementWorld, walkingForwardReachesSixThenFifteen)
{
    for (float yaw : {0.0f, 1.0f, -2.5f}) {
        SCOPED_TRACE(yaw);
        dynamic* d = avatarAt(btVector3(0, 0, 0));
        // From rest one step gives 0.4 * 15 = 6 along the look (sin yaw, 0, cos yaw); e.g. yaw 1
        // gives about (5.05, 0, 3.24).
        step(d, yaw, {.forward = true});
        const btVector3 look(std::sin(yaw), 0, std::cos(yaw));
        btVector3 v = d->getLinearVelocity();
        EXPECT_NEAR(v.x(), 6 * look.x(), 1e-5);
        EXPECT_NEAR(v.z(), 6 * look.z(), 1e-5);
        EXPECT_EQ(v.y(), 0);
        EXPECT_TRUE(d->walking);
        // While walking, friction is 0; the idle cases further down see it set back to 1.
        EXPECT_EQ(d->getFriction(), 0);
        EXPECT_EQ(d->lastControlMs, clock.now);

        // With physics between steps the gap to 15 keeps 0.6 of itself each step, so after forty
        // more steps it is far below the 1e-3 tolerance.
        for (int i = 0; i < 40; ++i) {
            stepPhysics(*world, 1.0 / 60);
            step(d, yaw, {.forward = true});
        }
        v = horizontal(d->getLinearVelocity());
        EXPECT_NEAR(v.length(), 15, 1e-3);
        EXPECT_NEAR(v.dot(look), 15, 1e-3);
        world->removeDynamic(d, false);
    }
}

TEST_F(movementWorld, inTheAirTheBlendIsSlowAndJetsDoubleTheTarget)
{
    struct airCase {
        const char* name;
        keys k;
        bool jetting;
        btVector3 before;
        btVector3 after;
    };
    // The sideB key adds (sin 1.57, 0, cos 1.57) to the forward direction without normalising the
    // sum, so the diagonal target is longer than the forward one.
    const double s = std::sin(1.57), c = std::cos(1.57);
    const airCase cases[] = {
        {"forward", {.forward = true}, false, btVector3(0, 0, 0), btVector3(0, 0, 0.5)},
        {"forward jetting", {.forward = true}, true, btVector3(0, 0, 0), btVector3(0, 0, 4)},
        {"diagonal is not normalised", {.forward = true, .sideB = true}, false, btVector3(0, 0, 0),
         btVector3(0.5 * s, 0, 0.5 * (1 + c))},
        {"from a moving start", {.forward = true}, false, btVector3(3, -10, 0), btVector3(2.9, -10, 0.5)},
    };
    for (const airCase& ac : cases) {
        SCOPED_TRACE(ac.name);
        // At height 50 no ground is found, so each case is in the air and not walking.
        dynamic* d = avatarAt(btVector3(0, 50, 0));
        d->jetting = ac.jetting;
        d->setLinearVelocity(ac.before);
        step(d, 0, ac.k);
        const btVector3 v = d->getLinearVelocity();
        EXPECT_NEAR(v.x(), ac.after.x(), 1e-5);
        // The air step leaves the vertical velocity exactly as it was.
        EXPECT_EQ(v.y(), ac.before.y());
        EXPECT_NEAR(v.z(), ac.after.z(), 1e-5);
        EXPECT_FALSE(d->walking);
        // A standing jet pushes straight up; without one the world's gravity.
        EXPECT_EQ(d->getGravity(), ac.jetting ? btVector3(0, 20, 0) : btVector3(0, -70, 0));
        world->removeDynamic(d, false);
    }
}

TEST_F(movementWorld, aCrouchedJetPushesTowardTheLook)
{
    dynamic* d = avatarAt(btVector3(0, 50, 0));
    d->jetting = true;
    d->crouch = 0.5f;
    const float yaw = 0.6f;
    step(d, yaw, {.crouch = true}); // crouch becomes 0.6
    // The jet's 20 is split by the crouch: 20 * 0.6 = 12 along the look and 20 * 0.4 = 8 up.
    const btVector3 g = d->getGravity();
    EXPECT_NEAR(g.x(), std::sin(yaw) * 12, 1e-4);
    EXPECT_NEAR(g.y(), 8, 1e-4);
    EXPECT_NEAR(g.z(), std::cos(yaw) * 12, 1e-4);
    // Once jetting stops, the next step restores the world's gravity of -70.
    d->jetting = false;
    step(d, yaw, {});
    EXPECT_EQ(d->getGravity(), btVector3(0, -70, 0));
}

TEST_F(movementWorld, oppositeKeysIdleWithFriction)
{
    dynamic* d = avatarAt(btVector3(0, 0, 0));
    d->walking = true;
    d->setFriction(0);
    d->setLinearVelocity(btVector3(5, 0, 5));
    // Opposite keys cancel to idle: walking ends, friction returns to 1 and the velocity is left
    // as it was.
    step(d, 0, {.forward = true, .backward = true});
    EXPECT_FALSE(d->walking);
    EXPECT_EQ(d->getFriction(), 1);
    EXPECT_EQ(d->getLinearVelocity(), btVector3(5, 0, 5));

    d->walking = true;
    d->setFriction(0);
    step(d, 0, {.sideA = true, .sideB = true});
    EXPECT_FALSE(d->walking);
    EXPECT_EQ(d->getFriction(), 1);
}

TEST_F(movementWorld, jumpOnlyFromTheGroundAndNotWhileRising)
{
    struct jumpCase {
        double rising;
        keys k;
        bool onGround;
        double vy;
        bool walking; // afterwards, from true before
        double friction;
    };
    // Rows: rising speed, keys, ground, then the expected vy, walking and friction. On the ground
    // a vy below 1 (0.99 and -3 included) lets the jump set vy to 45 and keep walking and
    // friction. At 1.0 the jump is refused and the step idles or walks instead; in the air nothing
    // changes.
    const jumpCase cases[] = {
        {0, {.jump = true}, true, 45, true, 0.3},
        {0.99, {.jump = true}, true, 45, true, 0.3},
        {-3, {.forward = true, .jump = true}, true, 45, true, 0.3},
        {1.0, {.jump = true}, true, 1.0, false, 1},          // idles
        {1.0, {.forward = true, .jump = true}, true, 1.0, true, 0}, // walks
        {0, {.jump = true}, false, 0, false, 1},             // in the air
    };
    for (const jumpCase& jc : cases) {
        SCOPED_TRACE(testing::Message() << jc.rising << " " << jc.k.forward << " " << jc.onGround);
        dynamic* d = avatarAt(btVector3(0, jc.onGround ? 0 : 50, 0));
        d->walking = true;
        d->setFriction(0.3);
        d->setLinearVelocity(btVector3(2, jc.rising, 3));
        step(d, 0, jc.k);
        const btVector3 v = d->getLinearVelocity();
        EXPECT_EQ(v.y(), jc.vy);
        EXPECT_EQ(d->walking, jc.walking);
        EXPECT_NEAR(d->getFriction(), jc.friction, 1e-9);
        // The refused jump with forward walks: z blends 0.6 of the old 3 with 0.4 of 15, giving
        // 7.8.
        if (jc.vy == 45 || !jc.k.forward) {
            EXPECT_EQ(v.x(), 2); // a jump leaves the horizontal velocity alone
            EXPECT_EQ(v.z(), 3);
        } else {
            EXPECT_NEAR(v.z(), 0.6 * 3 + 0.4 * 15, 1e-5);
        }
        world->removeDynamic(d, false);
    }
}

TEST_F(movementWorld, crouchRampsAndACeilingKeepsItDown)
{
    dynamic* d = avatarAt(btVector3(0, 0, 0));
    // A held crouch adds 0.1 per step and stops at 1, so the eleventh step leaves it at exactly 1.
    for (int i = 0; i < 5; ++i)
        step(d, 0, {.crouch = true});
    EXPECT_NEAR(d->crouch, 0.5, 1e-6);
    for (int i = 0; i < 5; ++i)
        step(d, 0, {.crouch = true});
    EXPECT_NEAR(d->crouch, 1.0, 1e-6);
    step(d, 0, {.crouch = true});
    EXPECT_EQ(d->crouch, 1.0f);

    // Crouched under a ceiling between 0.1 and h_y above the origin.
    btRigidBody* ceiling = addBlock(btVector3(-3, 2, -3), btVector3(3, 3, 3));
    // Released, crouch would fall 0.1 a step, but the ceiling holds it at 1; once the ceiling is
    // gone, one step brings 0.9.
    for (int i = 0; i < 3; ++i)
        step(d, 0, {});
    EXPECT_EQ(d->crouch, 1.0f);
    removeBlock(ceiling);
    step(d, 0, {});
    EXPECT_NEAR(d->crouch, 0.9, 1e-6);

    // A roof above h_y is no ceiling.
    btRigidBody* roof = addBlock(btVector3(-3, 2.6, -3), btVector3(3, 3, 3));
    // The roof starts at 2.6, above h_y = 2.5, so standing up goes on.
    d->crouch = 1.0f;
    step(d, 0, {});
    EXPECT_NEAR(d->crouch, 0.9, 1e-6);
    removeBlock(roof);

    // At 0.5 or less the ceiling is not consulted.
    addBlock(btVector3(-3, 2, -3), btVector3(3, 3, 3));
    // From 0.5 the ceiling check is skipped, so crouch falls 0.1 per step even under the block and
    // is clamped at 0.
    d->crouch = 0.5f;
    step(d, 0, {});
    EXPECT_NEAR(d->crouch, 0.4, 1e-6);
    for (int i = 0; i < 5; ++i)
        step(d, 0, {});
    EXPECT_EQ(d->crouch, 0.0f);
}

// The outer ground rays reach to the box's sides: an avatar whose centre
// hangs over a ledge still stands, and can jump.
TEST_F(movementWorld, theOuterGroundRaysFindALedge)
{
    // The avatar's feet are on the ledge's top at y 5; a ledge from x 0.3 is within the corner
    // rays' reach of 1, one from x 1.2 is not.
    for (double ledgeStart : {0.3, 1.2}) {
        SCOPED_TRACE(ledgeStart);
        btRigidBody* ledge = addBlock(btVector3(ledgeStart, 0, -3), btVector3(3, 5, 3));
        dynamic* d = avatarAt(btVector3(0, 5, 0));
        step(d, 0, {.jump = true});
        // The slanted corner rays end h_x = 1 out to the side.
        EXPECT_EQ(d->getLinearVelocity().y(), ledgeStart < 1 ? 45 : 0);
        world->removeDynamic(d, false);
        removeBlock(ledge);
    }
}

// On a slope (normal (0.6, 0.8, 0)) walking downhill or uphill mixes the
// normal's horizontal direction into the walk.
TEST_F(movementWorld, walkingOnASlope)
{
    // The two triangles form a plane through (0, 50, 0) that drops 0.75 in y per unit of x, so its
    // normal is (0.75, 1, 0) / 1.25 = (0.6, 0.8, 0).
    auto mesh = std::make_unique<btTriangleMesh>();
    const btVector3 c[4] = {btVector3(-5, 53.75, -5), btVector3(5, 46.25, -5), btVector3(5, 46.25, 5),
                            btVector3(-5, 53.75, 5)};
    mesh->addTriangle(c[0], c[1], c[2]);
    mesh->addTriangle(c[0], c[2], c[3]);
    btBvhTriangleMeshShape shape(mesh.get(), true);
    btRigidBody ramp(0.0, nullptr, &shape);
    world->physicsWorld->addRigidBody(&ramp);

    struct slopeCase {
        float yaw;
        double vx; // 0.4 of 15 (w_x / |w|) from rest
    };
    const float quarter = 1.5707964f;
    // The expected values come to about 5.789 when walking toward +x (downhill) and -5.448 toward
    // -x (uphill).
    for (slopeCase sc : {slopeCase{quarter, 0.4 * 15 * 0.88 / std::sqrt(0.832)},
                         slopeCase{-quarter, 0.4 * 15 * -0.52 / std::sqrt(0.328)}}) {
        SCOPED_TRACE(sc.yaw);
        dynamic* d = avatarAt(btVector3(0, 50, 0));
        step(d, sc.yaw, {.forward = true});
        EXPECT_TRUE(d->walking);
        EXPECT_NEAR(d->getLinearVelocity().x(), sc.vx, 1e-4);
        EXPECT_NEAR(d->getLinearVelocity().z(), 0, 1e-4);
        // The vertical velocity stays at the 0 it started with.
        EXPECT_EQ(d->getLinearVelocity().y(), 0);
        world->removeDynamic(d, false);
    }
    world->physicsWorld->removeRigidBody(&ramp);
}

TEST_F(movementWorld, rotationControlTurnsAndTipsOrLeavesTheBasisAlone)
{
    const float yaw = 1.2f;
    dynamic* kept = avatarAt(btVector3(0, 0, 0));
    btTransform tilted = kept->getWorldTransform();
    tilted.setRotation(btQuaternion(btVector3(1, 2, 3).normalized(), 0.4));
    kept->setWorldTransform(tilted);
    for (int i = 0; i < 8; ++i)
        step(kept, yaw, {.forward = true, .crouch = true}, false);
    EXPECT_TRUE(kept->getWorldTransform().getBasis() == tilted.getBasis());

    dynamic* turned = avatarAt(btVector3(10, 0, 0));
    // With rotation on, a single step turns the body to the yaw.
    step(turned, yaw, {});
    // The local z axis points against the look.
    const btVector3 z = turned->getWorldTransform().getBasis() * btVector3(0, 0, 1);
    EXPECT_NEAR(z.x(), -std::sin(yaw), 1e-3);
    EXPECT_NEAR(z.y(), 0, 1e-9);
    EXPECT_NEAR(z.z(), -std::cos(yaw), 1e-3);

    for (int i = 0; i < 10; ++i)
        step(turned, yaw, {.crouch = true});
    // After ten held steps crouch is 1. The expected quaternion is yaw + 3.1415 about y with a
    // pitch of -1.57075 times the crouch; the absolute dot product treats q and -q as one
    // rotation.
    const btQuaternion expected(double(yaw) + 3.1415, static_cast<float>(-1.0f * 1.57075), 0);
    btQuaternion actual;
    turned->getWorldTransform().getBasis().getRotation(actual);
    EXPECT_NEAR(std::fabs(actual.dot(expected)), 1.0, 1e-9);
    // Turning and tipping leave the origin where it was.
    EXPECT_EQ(turned->position(), btVector3(10, 0, 0));
}

TEST_F(movementWorld, theStepIsNeverLongerThanSixtyMilliseconds)
{
    struct dtCase {
        const char* name;
        int64_t sinceLast; // how long ago the last step was
        double vz;
    };
    // In the air 20 ms of forward gives z 0.5, so 1.5 is a 60 ms step: both a 5 s pause and a last
    // step at 0 are clamped to it. A last step 100 ms in the future gives no time and no change.
    for (const dtCase& dc : {dtCase{"a long pause", 5000, 1.5}, dtCase{"never stepped", -1, 1.5},
                             dtCase{"a step from the future", -100, 0}}) {
        SCOPED_TRACE(dc.name);
        dynamic* d = avatarAt(btVector3(0, 50, 0));
        clock.advance(20);
        // -1 means lastControlMs 0; otherwise the last step is put sinceLast ms before now.
        d->lastControlMs = dc.sinceLast == -1 ? 0 : static_cast<uint32_t>(clock.now - dc.sinceLast);
        d->control(0, true, false, false, false, false, false, world->physicsWorld, true);
        EXPECT_NEAR(d->getLinearVelocity().z(), dc.vz, 1e-5);
        // Every case, clamped or not, ends with lastControlMs at now.
        EXPECT_EQ(d->lastControlMs, clock.now);
        world->removeDynamic(d, false);
    }
}

TEST_F(movementWorld, stepUpOntoLowBlocks)
{
    struct stepCase {
        const char* name;
        keys k;
        double top;           // block top above the origin
        double frontDistance; // from the origin to the block's near face
        bool sideways;        // the block stands to the strafing side (+x)
        bool coveredAbove;    // another body over the block's top
        double rise;          // expected lift of the origin, 0 for none
        double base = 0;      // origin height: a deep crouch stands on the tipped box
    };
    // A forward walker with a block face within 2 h_z = 1 of its origin is lifted to the top plus
    // 0.4 (0.5 gives 0.9, 1.7 gives 2.1). From 1.75 up it is a wall, and a cover, a jump or a
    // crouch stops the lift; strafing reaches 2 h_x = 2.
    const stepCase cases[] = {
        {"half a unit", {.forward = true}, 0.5, 0.8, false, false, 0.9},
        {"one unit", {.forward = true}, 1.0, 0.8, false, false, 1.4},
        {"just under the limit", {.forward = true}, 1.7, 0.8, false, false, 2.1},
        {"at the limit", {.forward = true}, 1.75, 0.8, false, false, 0},
        {"a wall", {.forward = true}, 3.0, 0.8, false, false, 0},
        {"covered", {.forward = true}, 0.5, 0.8, false, true, 0},
        {"beyond the reach of 2 h_z", {.forward = true}, 0.5, 1.5, false, false, 0},
        {"strafing reaches 2 h_x", {.sideB = true}, 0.5, 1.5, true, false, 0.9},
        {"a jump does not step", {.forward = true, .jump = true}, 0.5, 0.8, false, false, 0},
        {"crouched does not step", {.forward = true, .crouch = true}, 0.5, 0.8, false, false, 0, 0.5},
    };
    for (const stepCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        dynamic* d = avatarAt(btVector3(0, sc.base, 0));
        if (sc.k.crouch)
            d->crouch = 0.55f;
        const double top = sc.base + sc.top;
        btRigidBody* step1 =
            sc.sideways ? addBlock(btVector3(sc.frontDistance, 0, -3), btVector3(sc.frontDistance + 3, top, 3))
                        : addBlock(btVector3(-3, 0, sc.frontDistance), btVector3(3, top, sc.frontDistance + 3));
        // The cover spans y 3 to 3.5 from z 0.7, leaving 2.5 above a 0.5 top, half the avatar's
        // height of 5.
        btRigidBody* cover = sc.coveredAbove ? addBlock(btVector3(-3, 3, 0.7), btVector3(3, 3.5, 4)) : nullptr;

        step(d, 0, sc.k);
        if (sc.k.crouch) { // it found the ground, so only the crouch kept it down
            EXPECT_TRUE(d->walking);
        }
        EXPECT_NEAR(d->position().y(), sc.base + sc.rise, 1e-6);
        // No physics step runs, so only the lift can move the origin, and only upward.
        EXPECT_EQ(d->position().x(), 0);
        EXPECT_EQ(d->position().z(), 0);
        if (!sc.k.jump && !sc.k.crouch && sc.rise > 0) { // the lift leaves the velocity alone
            // After a lift the horizontal speed is the usual first-step 6.
            EXPECT_NEAR(horizontal(d->getLinearVelocity()).length(), 6, 1e-3);
        }

        removeBlock(step1);
        if (cover)
            removeBlock(cover);
        world->removeDynamic(d, false);
    }
}

TEST_F(movementWorld, aSeatedPlayerNeitherWalksNorJumpsButCrouchesAndTurns)
{
    dynamic* seat = world->addDynamic(avatarType->typeIndex, 1, 1, 1);
    dynamic* d = avatarAt(btVector3(0, 0, 0));
    // Any dynamic serves as the seat; seatChassis is set directly here and cleared at the end.
    d->seatChassis = seat;
    d->walking = true;
    d->setFriction(0);
    const float yaw = 2.0f;
    step(d, yaw, {.forward = true, .sideA = true, .jump = true, .crouch = true});
    // The seated player's walk and jump keys give no velocity and idle it with friction 1, but the
    // crouch still rises to 0.1 and the basis turns to the yaw, tipped by -crouch * 1.57075.
    EXPECT_EQ(d->getLinearVelocity(), btVector3(0, 0, 0));
    EXPECT_FALSE(d->walking);
    EXPECT_EQ(d->getFriction(), 1);
    EXPECT_NEAR(d->crouch, 0.1, 1e-6);
    btQuaternion actual;
    d->getWorldTransform().getBasis().getRotation(actual);
    const btQuaternion expected(double(yaw) + 3.1415, static_cast<float>(-d->crouch * 1.57075), 0);
    EXPECT_NEAR(std::fabs(actual.dot(expected)), 1.0, 1e-9);
    d->seatChassis = nullptr;
}

TEST_F(movementWorld, aBodyWithoutATypeIsRefusedAfterCrouchAndGravity)
{
    // A dynamic built directly, with no type, which the test deletes itself.
    dynamic* chassis = new dynamic(1.0, avatarType->motionState, avatarType->shape, btVector3(1, 1, 1), 9, nullptr);
    chassis->jetting = true;
    chassis->lastControlMs = clock.now;
    {
        logCapture log;
        // Before control logs the error and returns, the crouch and jet have been applied: crouch
        // 0.1 splits the jet into 18 up and 2 along z. lastControlMs keeps its old value, 20 ms
        // behind, and the velocity stays zero.
        step(chassis, 0, {.forward = true, .crouch = true});
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_NE(log.errors()[0].find("Tried to control (i.e. like a player) dynamic without a type (i.e. a vehicle)?"),
                  std::string::npos);
    }
    EXPECT_NEAR(chassis->crouch, 0.1, 1e-6);
    EXPECT_NEAR(chassis->getGravity().y(), 18, 1e-5);
    EXPECT_NEAR(chassis->getGravity().z(), 2, 1e-5);
    EXPECT_EQ(chassis->lastControlMs, clock.now - 20);
    EXPECT_EQ(chassis->getLinearVelocity(), btVector3(0, 0, 0));

    // Standing up from a deep crouch must not need the missing type.
    chassis->crouch = 0.9f;
    logCapture log;
    step(chassis, 0, {});
    // Standing up from 0.9 logs nothing more, so the error count stays at one.
    EXPECT_EQ(log.errors().size(), 1u);
    delete chassis;
}

TEST_F(movementWorld, closestBodySkipsTheIgnoredOneAndLooksNoFurtherThan100)
{
    btRigidBody* a = addBlock(btVector3(-1, 9, 10), btVector3(1, 11, 12));
    btRigidBody* b = addBlock(btVector3(-1, 9, 40), btVector3(1, 11, 42));
    btVector3 point(7, 7, 7), normal(7, 7, 7);

    // The ray along z meets a's near face at z 10 with normal -z; ignoring a, it meets b at 40.
    EXPECT_EQ(getClosestBody(btVector3(0.2, 10.3, -40), btVector3(0.2, 10.3, 200), world->physicsWorld, nullptr, point,
                             normal),
              a);
    EXPECT_NEAR(point.z(), 10, 1e-9);
    EXPECT_NEAR(normal.z(), -1, 1e-9);
    EXPECT_EQ(getClosestBody(btVector3(0.2, 10.3, -40), btVector3(0.2, 10.3, 200), world->physicsWorld, a, point, normal),
              b);
    EXPECT_NEAR(point.z(), 40, 1e-9);
    // From further back, the next body is 115 away: nothing, and the
    // out-arguments keep what they held.
    point = normal = btVector3(7, 7, 7);
    EXPECT_EQ(getClosestBody(btVector3(0.2, 10.3, -75), btVector3(0.2, 10.3, 200), world->physicsWorld, a, point, normal),
              nullptr);
    EXPECT_EQ(point, btVector3(7, 7, 7));
    EXPECT_EQ(normal, btVector3(7, 7, 7));
    // From z -75, a is 85 away, within the reach of 100; this overload without a normal still
    // fills point.
    EXPECT_EQ(getClosestBody(btVector3(0.2, 10.3, -75), btVector3(0.2, 10.3, 200), world->physicsWorld, nullptr, point), a);
    EXPECT_NEAR(point.z(), 10, 1e-9);
    // A ray that meets nothing.
    EXPECT_EQ(getClosestBody(btVector3(50, 10, 0), btVector3(50, 10, 20), world->physicsWorld, nullptr, point),
              nullptr);
}

TEST_F(movementWorld, aVelocityThatIsNotANumberIsNeverStored)
{
    for (double height : {50.0, 0.0}) {
        SCOPED_TRACE(height);
        // The NaN yaw makes the walk velocity NaN both in the air and on the ground.
        dynamic* d = avatarAt(btVector3(0, height, 0));
        d->setLinearVelocity(btVector3(1, 2, 3));
        testing::internal::CaptureStdout();
        step(d, std::numeric_limits<float>::quiet_NaN(), {.forward = true});
        const std::string out = testing::internal::GetCapturedStdout();
        // The bad result is printed and the velocity keeps its old (1, 2, 3).
        EXPECT_EQ(d->getLinearVelocity(), btVector3(1, 2, 3));

        std::istringstream lines(out);
        std::vector<std::string> said;
        for (std::string line; std::getline(lines, line);)
            said.push_back(line);
        // There are five lines: the heading, the normal, the walk velocity, the end vector with
        // nan, and an empty one.
        ASSERT_EQ(said.size(), 5u) << out;
        EXPECT_EQ(said[0], "Player walking bad result...");
        EXPECT_EQ(said[1].rfind("Normal ", 0), 0u);
        EXPECT_EQ(said[2].rfind("Walk vel ", 0), 0u);
        EXPECT_EQ(said[3].rfind("End ", 0), 0u);
        EXPECT_NE(said[3].find("nan"), std::string::npos);
        EXPECT_EQ(said[4], "");
        if (height == 0) { // the ground's normal
            EXPECT_NE(said[1].find(",1.0000,"), std::string::npos);
        }
        world->removeDynamic(d, false);
    }
}

TEST(sayVec3, fourDecimalsAndTheStreamStaysFixed)
{
    const std::ios::fmtflags flags = std::cout.flags();
    const std::streamsize precision = std::cout.precision();
    testing::internal::CaptureStdout();
    sayVec3(btVector3(1.23456, -2, 1e6));
    std::cout << 0.5 << "\n";
    std::cout.flush();
    const std::string out = testing::internal::GetCapturedStdout();
    std::cout.flags(flags);
    std::cout.precision(precision);
    // sayVec3 writes x,y,z in fixed notation with four decimals and leaves cout that way, so the
    // next 0.5 prints as 0.5000; this is why the test saves and restores cout's flags and
    // precision.
    EXPECT_EQ(out, "1.2346,-2.0000,1000000.0000\n0.5000\n");
}
