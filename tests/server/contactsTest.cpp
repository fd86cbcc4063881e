/*
 * Tests the per-tick contact scan and client upkeep. A projectile that touches a brick or dynamic
 * raises one "projectileHit" event, and removeHitProjectiles removes it afterwards. A car chassis
 * hitting something faster than 30 plays a "FastImpact" sound at most once a second, and
 * pingsAndCameras sends pings and camera details on their own schedule. Each scan runs Bullet's
 * collision detection by hand and then calls scanContacts, so manifolds reflect the bodies exactly
 * as placed, without a simulation step. The projectile fixture's Lua listener keeps the last hit's
 * target, point and tag in globals, and an optional `react` function lets a test remove things
 * from inside the event.
 */
#include "handlerFixture.h"

#include "brickCar.h"
#include "carFixture.h"
#include "dynamic.h"
#include "worldUpkeep.h"

#include <string>
#include <vector>

using testsupport::ofType;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

struct projectileWorld : testsupport::luaFixture {
    dynamicType* propType = nullptr;
    dynamicType* shellType = nullptr;

    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        withCatalogue();
        propType = boxType();
        shellType = boxType(btVector3(0.1, 0.3, 0.1));
        // Listeners can remove a dynamic by id from inside the event. lua_settop drops the
        // argument, and returning 0 gives Lua no results.
        define("removeDynamicById", [](lua_State* L) -> int {
            auto id = lua_tointeger(L, 1);
            lua_settop(L, 0);
            common_lua->removeDynamic(common_lua->dynamicByNetId(id), false);
            return 0;
        });
        define("removeBrickById", [](lua_State* L) -> int {
            auto id = lua_tointeger(L, 1);
            lua_settop(L, 0);
            common_lua->removeBrick(common_lua->brickByNetId(id), false);
            return 0;
        });
        // A target without a `type` field is reported as "dynamic", and a nil target as "nothing".
        ASSERT_TRUE(run(R"(
            hits = 0
            function hit(target, x, y, z, tag)
                hits = hits + 1
                hitId = target and target.id or -1
                hitKind = target and (target.type or "dynamic") or "nothing"
                hitX, hitY, hitZ, hitTag = x, y, z, tag
                if react then react(target) end
            end
            registerEventListener("projectileHit", "hit")
        )"));
        // Messages from set-up are set aside so each test sees only its own.
        recorder.take();
    }

    dynamic* shoot(const btVector3& at, const std::string& tag = "bullet")
    {
        // A projectile is a shell-type dynamic placed directly at `at`, flagged and tagged, and
        // added to the world's projectile list by hand.
        dynamic* d = world->addDynamic(shellType->typeIndex, 1, 1, 1);
        d->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
        d->projectileFlag = true;
        d->projectileTag = tag;
        world->projectiles.push_back(d);
        return d;
    }

    // The manifolds of the bodies as they stand, as a physics step leaves them.
    std::vector<int32_t> scan()
    {
        world->physicsWorld->performDiscreteCollisionDetection();
        // scanContacts returns the ids of the projectiles that hit something, for removal later.
        return scanContacts(*world);
    }

    // Manifolds that pair the body with anything but the ground.
    int manifoldsOf(const btCollisionObject* body)
    {
        btDispatcher* dispatcher = world->physicsWorld->getDispatcher();
        int count = 0;
        for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
            const btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
            // `other` is null when the body is in neither slot of the manifold.
            const btCollisionObject* other = m->getBody0() == body ? m->getBody1()
                                             : m->getBody1() == body ? m->getBody0()
                                                                     : nullptr;
            // Bodies whose user index is groundTag are the ground and are not counted.
            if (other && other->getUserIndex() != groundTag)
                ++count;
        }
        return count;
    }
};

} // namespace

TEST_F(projectileWorld, aProjectileInABrickIsReportedOnceAndRemovedAfterwards)
{
    brick* wall = plant(basicBrick(0, 100, 0));
    ASSERT_NE(wall, nullptr);
    dynamic* shell = shoot(btVector3(0.25, 40, 0.5), "rocket");
    const int32_t shellId = shell->netId;
    recorder.take();

    std::vector<int32_t> hit = scan();
    // The returned list names the shell, so removeHitProjectiles can remove it later.
    EXPECT_EQ(hit, std::vector<int32_t>{shellId});
    EXPECT_EQ(number("hits"), 1);
    EXPECT_EQ(text("hitKind"), "brick");
    EXPECT_EQ(number("hitId"), wall->netId);
    // The reported hit point equals where the shell was placed: 0.25, 40, 0.5.
    EXPECT_EQ(number("hitX"), 0.25);
    EXPECT_EQ(number("hitY"), 40);
    EXPECT_EQ(number("hitZ"), 0.5);
    EXPECT_EQ(text("hitTag"), "rocket");
    // Still there for this tick's snapshot.
    EXPECT_EQ(world->dynamicByNetId(shellId), shell);
    // Raising the event sends nothing.
    EXPECT_TRUE(recorder.take().empty());

    removeHitProjectiles(*world, hit);
    EXPECT_EQ(world->dynamicByNetId(shellId), nullptr);
    EXPECT_TRUE(world->projectiles.empty());
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, nullptr);
    // The removal reads as a five-bit type, the shell's id in dynamicIdBits bits, and then a
    // cleared bit.
    readMessage removal(sent[0]);
    EXPECT_EQ(removal.u(5), addOrRemoveDynamicType);
    EXPECT_EQ(static_cast<int32_t>(removal.u(dynamicIdBits)), shellId);
    EXPECT_FALSE(removal.bit());
    // Only the projectile goes; the brick it hit stays.
    EXPECT_EQ(world->allBricks, std::vector<brick*>{wall});
}

TEST_F(projectileWorld, eachProjectileIsReportedOnceWhateverItTouches)
{
    struct row {
        const char* what;
        int touching; // manifolds besides the ground's
        int hits;     // events raised
        bool removed;
    };
    // Two bricks side by side, a prop, and the ground.
    ASSERT_NE(plant(basicBrick(0, 100, 0)), nullptr);
    ASSERT_NE(plant(basicBrick(2, 100, 0)), nullptr);
    dynamic* prop = world->addDynamic(propType->typeIndex, 1, 1, 1);
    prop->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(30, 40, 30)));
    // Between two bricks there are two manifolds but only one event. A manifold with the ground
    // alone is not counted as touching anything and raises nothing.
    const std::vector<std::pair<row, btVector3>> rows{
        {{"between two bricks", 2, 1, true}, btVector3(1, 40, 0)},
        {{"inside a prop", 1, 1, true}, btVector3(30, 41, 30)},
        {{"on the ground only", 0, 0, false}, btVector3(-30, 0.1, -30)},
        {{"in the air", 0, 0, false}, btVector3(-30, 60, -30)},
    };
    for (const auto& [r, at] : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(run("hits = 0"));
        dynamic* shell = shoot(at);
        const int32_t id = shell->netId;
        std::vector<int32_t> hit = scan();
        EXPECT_EQ(manifoldsOf(shell), r.touching);
        EXPECT_EQ(number("hits"), r.hits);
        EXPECT_EQ(hit.size(), r.removed ? 1u : 0u);
        // Only the prop row is checked for a dynamic target and the prop's id.
        if (r.hits && std::string(r.what) == "inside a prop") {
            EXPECT_EQ(text("hitKind"), "dynamic");
            EXPECT_EQ(number("hitId"), prop->netId);
        }
        removeHitProjectiles(*world, hit);
        EXPECT_EQ(world->dynamicByNetId(id) == nullptr, r.removed);
        if (!r.removed)
            world->removeDynamic(shell, true);
    }
}

TEST_F(projectileWorld, aListenerMayRemoveTheProjectileOrWhatItHit)
{
    brick* wall = plant(basicBrick(0, 100, 0));
    ASSERT_NE(wall, nullptr);
    dynamic* first = shoot(btVector3(0, 40, 0));
    dynamic* second = shoot(btVector3(0.5, 40, 0));
    const int32_t firstId = first->netId, secondId = second->netId, wallId = wall->netId;

    // Removing what was hit: the other projectile's report names nothing
    // that lives, and nothing is raised for it.
    ASSERT_TRUE(run("function react(target) removeBrickById(target.id) end"));
    std::vector<int32_t> hit = scan();
    EXPECT_EQ(world->brickByNetId(wallId), nullptr);
    EXPECT_TRUE(world->allBricks.empty());
    EXPECT_EQ(number("hits"), 1);
    // Both shells are still listed as hit and are both removed afterwards, although only one event
    // ran.
    EXPECT_EQ(hit.size(), 2u);
    removeHitProjectiles(*world, hit);
    EXPECT_EQ(world->dynamicByNetId(firstId), nullptr);
    EXPECT_EQ(world->dynamicByNetId(secondId), nullptr);
    // checkReferences must return an empty string after both removals.
    EXPECT_EQ(testsupport::checkReferences(*world), "");

    // Removing the projectile itself: the removal after the snapshots skips it.
    ASSERT_NE(plant(basicBrick(0, 100, 0)), nullptr);
    dynamic* third = shoot(btVector3(0, 40, 0));
    const int32_t thirdId = third->netId;
    // The listener removes the very shell that hit, before removeHitProjectiles runs.
    ASSERT_TRUE(run("hits = 0 function react(target) removeDynamicById(" + std::to_string(thirdId) + ") end"));
    hit = scan();
    EXPECT_EQ(number("hits"), 1);
    EXPECT_EQ(world->dynamicByNetId(thirdId), nullptr);
    recorder.take();
    removeHitProjectiles(*world, hit);
    // No removal message goes out for a shell that is already gone, and the projectile list is
    // left empty.
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(world->projectiles.empty());
}

namespace {

struct carImpacts : testsupport::carWorld {
    void SetUp() override
    {
        carWorld::SetUp();
        // common_lua is pointed at this world during each test and cleared after the base
        // fixture's TearDown.
        common_lua = world.get();
        // The sound type is registered so that findSound gives an index to match against.
        world->addSoundType("FastImpact", "impact.wav");
        recorder.take();
    }
    void TearDown() override
    {
        carWorld::TearDown();
        common_lua = nullptr;
    }

    brickCar* carAt(const btVector3& at, const btVector3& velocity, int dx = 0)
    {
        // Returns null when the car cannot be built. Otherwise the chassis is placed, given the
        // velocity and force-activated, so Bullet treats it as moving.
        brickCar* car = standardCar(0, 0, dx);
        if (!car)
            return nullptr;
        placeChassis(car, btTransform(btQuaternion::getIdentity(), at));
        car->chassis->setLinearVelocity(velocity);
        car->chassis->activate(true);
        return car;
    }

    // The positions of the "FastImpact" sounds one scan plays.
    std::vector<btVector3> impacts()
    {
        // Earlier messages are set aside so only this scan's sounds are collected.
        recorder.take();
        world->physicsWorld->performDiscreteCollisionDetection();
        scanContacts(*world);
        std::vector<btVector3> out;
        const int sound = world->findSound("FastImpact");
        for (const recordedMessage& m : recorder.take()) {
            readMessage r(m);
            if (r.u(5) != startSoundType || static_cast<int>(r.u(10)) != sound)
                continue;
            // After the type and sound index, three bits are skipped. Then come the position as
            // three floats, followed by two floats that must each be 1.
            r.bit(), r.bit(), r.bit();
            float x = r.f(), y = r.f(), z = r.f();
            out.emplace_back(x, y, z);
            EXPECT_EQ(r.f(), 1.0f);
            EXPECT_EQ(r.f(), 1.0f);
            EXPECT_EQ(m.to, nullptr);
        }
        return out;
    }

    // The first body of the manifold between the two objects.
    btVector3 firstBodyOf(const btCollisionObject* a, const btCollisionObject* b)
    {
        btDispatcher* dispatcher = world->physicsWorld->getDispatcher();
        for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
            const btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
            if ((m->getBody0() == a && m->getBody1() == b) || (m->getBody0() == b && m->getBody1() == a))
                return m->getBody0()->getWorldTransform().getOrigin();
        }
        ADD_FAILURE() << "no manifold between the two";
        return btVector3(0, 0, 0);
    }
};

} // namespace

TEST_F(carImpacts, aCarHittingSomethingFasterThan30IsHeard)
{
    brick* wall = plant(basicBrick(50, 25, 0));
    ASSERT_NE(wall, nullptr);
    brickCar* car = carAt(btVector3(50, 10, 0), btVector3(30, 0, 0));
    ASSERT_NE(car, nullptr);
    // A speed of exactly 30 plays nothing, so the limit is strict.
    EXPECT_TRUE(impacts().empty()) << "30 is not faster than 30";

    // A speed of 31 along -z counts as well, so the direction does not matter.
    car->chassis->setLinearVelocity(btVector3(0, 0, -31));
    clock.now = 5000;
    std::vector<btVector3> heard = impacts();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], firstBodyOf(car->chassis, wall->rigidBody));
    // Both bodies record the impact's time in their second user index.
    EXPECT_EQ(car->chassis->getUserIndex2(), 5000);
    EXPECT_EQ(wall->rigidBody->getUserIndex2(), 5000);
}

TEST_F(carImpacts, aCarIsHeardAtMostOnceASecondWhateverItHits)
{
    brick* wall = plant(basicBrick(50, 25, 0));
    brick* other = plant(basicBrick(50, 25, 4));
    ASSERT_TRUE(wall && other);
    brickCar* car = carAt(btVector3(50, 10, 0), btVector3(40, 0, 0));
    ASSERT_NE(car, nullptr);
    clock.now = 5000;
    // The car touches two bricks at 5000 but is heard once. At 5001 and 5999 it is silent, and at
    // 6000, exactly 1000 ms later, it is heard again.
    EXPECT_EQ(impacts().size(), 1u);
    for (uint32_t now : {5001u, 5999u}) {
        clock.now = now;
        EXPECT_TRUE(impacts().empty()) << now;
    }
    clock.now = 6000;
    EXPECT_EQ(impacts().size(), 1u);
    EXPECT_EQ(car->chassis->getUserIndex2(), 6000);
    // Heard again after 25 days, when the last impact lies more than half
    // the clock's range back.
    clock.now = 6000 + 25u * 86'400'000u;
    EXPECT_EQ(impacts().size(), 1u);
}

TEST_F(carImpacts, theCarsPairsThatMakeNoSound)
{
    dynamicType* avatar = boxType();
    brickCar* car = carAt(btVector3(50, 10, 0), btVector3(40, 0, 0));
    ASSERT_NE(car, nullptr);
    dynamic* driver = world->addDynamic(avatar->typeIndex, 1, 1, 1);
    driver->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(50, 9, 0)));
    // A body seated in this chassis counts as its driver.
    driver->seatChassis = car->chassis;
    EXPECT_TRUE(impacts().empty()) << "a driver against his own car";
    driver->seatChassis = nullptr;
    clock.now = 5000;
    EXPECT_EQ(impacts().size(), 1u) << "anyone else against the car";
    // The driver is removed so it cannot touch the car in the ground check below.
    world->removeDynamic(driver, true);

    // On the ground at speed: the ground plane is never an impact.
    clock.now = 10000;
    // The chassis is set at a height of 0.5, against the ground plane.
    placeChassis(car, btTransform(btQuaternion::getIdentity(), btVector3(0, 0.5, 0)));
    EXPECT_TRUE(impacts().empty());
}

TEST_F(carImpacts, twoCarsMeetingAreHeardOnce)
{
    brickCar* moving = carAt(btVector3(50, 10, 0), btVector3(31, 0, 0));
    brickCar* still = carAt(btVector3(55, 10, 0), btVector3(0, 0, 0), 20);
    ASSERT_TRUE(moving && still);
    clock.now = 5000;
    // One sound is played for the two chassis, and the still car also records the time.
    EXPECT_EQ(impacts().size(), 1u);
    EXPECT_EQ(still->chassis->getUserIndex2(), 5000);
}

namespace {

struct upkeepClients : testsupport::worldFixture {};

} // namespace

TEST_F(upkeepClients, pingsGoOutWhenMoreThanASecondHasPassed)
{
    clientData* a = addClient();
    clientData* b = addClient();
    a->pingSentMs = 0;
    b->pingSentMs = 500;
    b->awaitingPing = true; // unanswered: pinged all the same
    struct row {
        uint32_t now;
        std::vector<clientData*> pinged;
    };
    // a was pinged at 0 and b at 500, so a is due at 1001, not 1000, and b at 1501. After a's ping
    // at 1001, its next one is due at 2002.
    for (const row& r : std::vector<row>{{1000, {}}, {1001, {a}}, {1500, {}}, {1501, {b}}, {2001, {}}, {2002, {a}}}) {
        SCOPED_TRACE(r.now);
        clock.now = r.now;
        pingsAndCameras(*world);
        std::vector<recordedMessage> pings = ofType(recorder.take(), pingType);
        ASSERT_EQ(pings.size(), r.pinged.size());
        for (std::size_t i = 0; i < pings.size(); ++i) {
            clientData* c = r.pinged[i];
            EXPECT_EQ(pings[i].to, c->handle);
            EXPECT_TRUE(pings[i].reliable);
            readMessage p(pings[i]);
            p.u(5);
            // After the five-bit type, the ping carries the record's 32-bit pingId, and pingSentMs
            // is set to the current time.
            EXPECT_EQ(p.u(32), c->pingId);
            EXPECT_EQ(c->pingSentMs, r.now);
        }
    }

    // Across the wrap of the 32-bit clock.
    a->pingSentMs = 0xFFFFFF00u;
    clock.now = 0xFFFFFF00u + 1000u;
    pingsAndCameras(*world);
    EXPECT_TRUE(ofType(recorder.take(), pingType).empty());
    clock.now = 0xFFFFFF00u + 1001u;
    pingsAndCameras(*world);
    std::vector<recordedMessage> pings = ofType(recorder.take(), pingType);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].to, a->handle);
}

TEST_F(upkeepClients, cameraDetailsGoOutOnceForADirtyRecord)
{
    clientData* a = addClient();
    clientData* b = addClient();
    // Both records were just pinged, so no ping gets in the way of the camera check.
    a->pingSentMs = b->pingSentMs = clock.now;
    b->cameraDirty = true;
    b->cameraPosition[1] = 7;
    pingsAndCameras(*world);
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), cameraDetailsType);
    EXPECT_EQ(sent[0].to, b->handle);
    // Sending clears the flag, so the second call below sends nothing.
    EXPECT_FALSE(b->cameraDirty);
    pingsAndCameras(*world);
    EXPECT_TRUE(recorder.take().empty());
}
