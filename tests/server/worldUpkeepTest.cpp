/*
 * Tests the per-tick world upkeep on car-and-body worlds. faceProjectiles turns each projectile's
 * own y axis onto its flight. removeRunawayCar removes at most one car per call, for speed, spin,
 * distance or a NaN position, and sets wheel skid flags on the cars it passes. upkeepWaterForCars
 * and upkeepWaterForDynamics lift, damp and splash things below the water level. Splashes pause
 * for a second, and that pause holds across the 32-bit millisecond clock wrap.
 */
#include "carFixture.h"
#include "dynamic.h"
#include "emitter.h"
#include "logCapture.h"
#include "worldUpkeep.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using testsupport::carWorld;
using testsupport::logCapture;
using testsupport::recordedMessage;

namespace {

struct upkeepWorld : carWorld {
    dynamicType* shell = nullptr;
    void SetUp() override
    {
        carWorld::SetUp();
        // A thin, tall box type used for both projectiles and loose bodies.
        shell = boxType(btVector3(0.1, 0.3, 0.1));
    }

    dynamic* projectile(const btQuaternion& turn, const btVector3& velocity)
    {
        // Projectiles are placed at (3, 40, -2) and put into world->projectiles by hand, as
        // faceProjectiles only visits that list.
        dynamic* d = world->addDynamic(shell->typeIndex, 1, 1, 1);
        d->setWorldTransform(btTransform(turn, btVector3(3, 40, -2)));
        d->setLinearVelocity(velocity);
        d->projectileFlag = true;
        world->projectiles.push_back(d);
        return d;
    }
};

void expectNear(const btVector3& a, const btVector3& b, double tolerance)
{
    EXPECT_LT((a - b).length(), tolerance) << "(" << a.x() << ", " << a.y() << ", " << a.z() << ") vs (" << b.x()
                                           << ", " << b.y() << ", " << b.z() << ")";
}

} // namespace

TEST_F(upkeepWorld, projectilesTurnTheirUpAxisOntoTheirFlight)
{
    const btQuaternion level = btQuaternion::getIdentity();
    const btQuaternion quarterAboutY(btVector3(0, 1, 0), SIMD_HALF_PI);
    const double tiny = 0.003; // cos = 0.9999955: too close to turn
    struct row {
        const char* name;
        btQuaternion start;
        btVector3 velocity;
        bool turns;
        btVector3 localZAfter; // where the body's own z axis ends up
    };
    // Below a speed of 8 nothing turns. A flight along ±y needs no turn either, and neither does
    // one within 0.003 rad of +y.
    for (const row& r : std::vector<row>{
             {"slower than 8", level, btVector3(7.9, 0, 0), false, {}},
             {"8 along x", level, btVector3(8, 0, 0), true, btVector3(0, 0, 1)},
             {"turn applied in world space", quarterAboutY, btVector3(8, 0, 0), true, btVector3(0, -1, 0)},
             {"along its own +y", level, btVector3(0, 30, 0), false, {}},
             {"along its own -y", level, btVector3(0, -30, 0), false, {}},
             {"almost along +y", level, btVector3(std::sin(tiny), std::cos(tiny), 0) * 50, false, {}},
             {"a little off +y", level, btVector3(std::sin(0.01), std::cos(0.01), 0) * 50, true, btVector3(0, 0, 1)},
             {"slanted", quarterAboutY, btVector3(0, -6, 9), true, btVector3(1, 0, 0)},
         }) {
        SCOPED_TRACE(r.name);
        dynamic* d = projectile(r.start, r.velocity);
        const btTransform before = d->getWorldTransform();
        faceProjectiles(*world);
        const btTransform& after = d->getWorldTransform();
        // Only the orientation may change; position and velocity stay as they were.
        EXPECT_EQ(after.getOrigin(), before.getOrigin());
        if (!r.turns) {
            EXPECT_EQ(after.getBasis(), before.getBasis());
        } else {
            expectNear(after.getBasis() * btVector3(0, 1, 0), r.velocity.normalized(), 1e-6);
            expectNear(after.getBasis() * btVector3(0, 0, 1), r.localZAfter, 1e-6);
        }
        EXPECT_EQ(d->getLinearVelocity(), r.velocity);
        // removeDynamic with true also drops the body from projectiles, which the final check
        // relies on.
        world->removeDynamic(d, true);
    }
    EXPECT_TRUE(world->projectiles.empty());
}

TEST_F(upkeepWorld, runawayCarsAreRemovedWithTheirReason)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        const char* name;
        btVector3 linear;
        btVector3 angular;
        btVector3 position;
        const char* line; // null: the car stays
    };
    // The limits are inclusive: a speed of exactly 1000 (600, 0, 800), a spin of 300 and a
    // distance of 10,000 all stay, and anything beyond goes.
    for (const row& r : std::vector<row>{
             {"calm", btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(5, 5, 5), nullptr},
             {"linear 1000", btVector3(600, 0, 800), btVector3(0, 0, 0), btVector3(5, 5, 5), nullptr},
             {"linear above 1000", btVector3(600, 0, 800.1), btVector3(0, 0, 0), btVector3(5, 5, 5),
              "Remove car: lin vel > 1000"},
             {"angular 300", btVector3(0, 0, 0), btVector3(0, 300, 0), btVector3(5, 5, 5), nullptr},
             {"angular above 300", btVector3(0, 0, 0), btVector3(180, 0, 240.1), btVector3(5, 5, 5),
              "Remove car: ang vel > 300"},
             {"10000 away", btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(6000, 0, 8000), nullptr},
             {"further", btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(6000, 0, 8000.1), "Remove car: dist > 10000"},
             {"infinitely far", btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(0, inf, 0), "Remove car: dist > 10000"},
             {"x not a number", btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(nan, 0, 0), "Remove car: nan position"},
             {"z not a number", btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(0, 0, nan), "Remove car: nan position"},
             {"fast and far: the first test wins", btVector3(2000, 0, 0), btVector3(500, 0, 0),
              btVector3(20000, 0, 0), "Remove car: lin vel > 1000"},
         }) {
        SCOPED_TRACE(r.name);
        brickCar* car = standardCar();
        ASSERT_NE(car, nullptr);
        car->chassis->setLinearVelocity(r.linear);
        car->chassis->setAngularVelocity(r.angular);
        placeChassis(car, btTransform(btQuaternion::getIdentity(), r.position));
        int32_t carId = car->carId;
        recorder.take();
        logCapture log;
        removeRunawayCar(*world);
        if (r.line) {
            // Each removal logs exactly one error that names its reason.
            ASSERT_EQ(log.errors().size(), 1u);
            EXPECT_NE(log.errors()[0].find(r.line), std::string::npos) << log.errors()[0];
            EXPECT_TRUE(world->brickCars.empty());
            auto sent = recorder.take();
            ASSERT_EQ(sent.size(), 1u);
            // Removal sends a single message of type 15.
            EXPECT_EQ(sent[0].type(), 15u);
            EXPECT_EQ(world->carByCarId(carId), nullptr);
        } else {
            EXPECT_TRUE(log.errors().empty());
            EXPECT_EQ(world->brickCars, std::vector<brickCar*>{car});
            // The car that stays is removed here so the next row's standardCar is the only car.
            world->removeBrickCar(car);
        }
    }
}

TEST_F(upkeepWorld, atMostOneCarGoesPerTickAndLaterCarsWait)
{
    brickCar* calm = standardCar(0, 0, 0);
    brickCar* fast = standardCar(0, 0, 50);
    brickCar* after = standardCar(0, 0, 100);
    brickCar* fastToo = standardCar(0, 0, 150);
    ASSERT_TRUE(calm && fast && after && fastToo);
    // Every wheel starts as skidding, so the flags show which cars the pass reached.
    for (brickCar* car : {calm, fast, after, fastToo}) {
        car->chassis->setLinearVelocity(btVector3(0, 0, 0));
        for (wheelData& w : car->wheels)
            w.skidding = true;
    }
    fast->chassis->setLinearVelocity(btVector3(1500, 0, 0));
    fastToo->chassis->setLinearVelocity(btVector3(0, -1500, 0));

    logCapture log;
    removeRunawayCar(*world);
    // The first call removes only the first runaway; fastToo stays until the next call.
    EXPECT_EQ(world->brickCars, (std::vector<brickCar*>{calm, after, fastToo}));
    EXPECT_EQ(log.errors().size(), 1u);
    // The car before the runaway got its flags; the one after was not visited.
    for (const wheelData& w : calm->wheels)
        EXPECT_FALSE(w.skidding);
    for (const wheelData& w : after->wheels)
        EXPECT_TRUE(w.skidding);

    removeRunawayCar(*world);
    EXPECT_EQ(world->brickCars, (std::vector<brickCar*>{calm, after}));
    EXPECT_EQ(log.errors().size(), 2u);
    for (const wheelData& w : after->wheels)
        EXPECT_FALSE(w.skidding);

    removeRunawayCar(*world);
    // With no runaway left, the third call removes nothing and logs nothing.
    EXPECT_EQ(world->brickCars.size(), 2u);
    EXPECT_EQ(log.errors().size(), 2u);
}

TEST_F(upkeepWorld, wheelsSkidWhenFastSteeringOrBrakingAndOnTheGround)
{
    brickCar* car = standardCar(3);
    ASSERT_NE(car, nullptr);
    run(1.0);
    struct row {
        const char* name;
        double speed; // along the car's forward axis
        bool steeringOrBraking;
        int lifted; // a wheel whose ray finds no ground, or -1
        bool skids;
    };
    // The speed is in world units per second against km/h: 20 gives 72 km/h, while 13 gives 46.8
    // km/h, below 50. Backward speed counts like forward.
    for (const row& r : std::vector<row>{
             {"fast and steering", 20, true, -1, true},
             {"backward works too", -20, true, -1, true},
             {"not steering", 20, false, -1, false},
             {"below 50 km/h", 13, true, -1, false},
             {"a wheel in the air", 20, true, 2, true},
         }) {
        SCOPED_TRACE(r.name);
        car->chassis->setLinearVelocity(btVector3(0, 0, r.speed));
        car->chassis->setAngularVelocity(btVector3(0, 0, 0));
        // One vehicle update refreshes the speed and the wheels' ground contact before the flag is
        // tested.
        car->vehicle->updateVehicle(physicsSubstep);
        ASSERT_NEAR(std::fabs(car->vehicle->getCurrentSpeedKmHour()), 3.6 * std::fabs(r.speed), 2);
        if (r.lifted >= 0)
            car->vehicle->getWheelInfo(r.lifted).m_raycastInfo.m_isInContact = false;
        car->steeringOrBraking = r.steeringOrBraking;
        removeRunawayCar(*world);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(car->vehicle->getWheelInfo(i).m_raycastInfo.m_isInContact || i == r.lifted);
            // A wheel out of contact never skids, but the others still do.
            EXPECT_EQ(car->wheels[static_cast<std::size_t>(i)].skidding, r.skids && i != r.lifted) << i;
        }
    }
}

namespace {

// A car standing 20 units up, still, with water around its wheels.
struct carInWater : upkeepWorld {
    brickCar* car = nullptr;
    double wheelHeight = 0;
    emitterType* bubbles = nullptr;

    void SetUp() override
    {
        upkeepWorld::SetUp();
        world->addSoundType("Splash", "splash.wav");
        bubbles = namedEmitterType("playerBubbleEmitter");
        car = standardCar(0, 50);
        ASSERT_NE(car, nullptr);
        // All four wheels share one height above 18, so one water level sets all of them equally
        // deep.
        wheelHeight = wheelPosition(0).y();
        for (int i = 1; i < 4; ++i)
            ASSERT_NEAR(wheelPosition(i).y(), wheelHeight, 1e-9);
        ASSERT_GT(wheelHeight, 18);
        // Starts the clock well above zero, so splash times are plain numbers.
        clock.now = 50000;
    }

    btVector3 wheelPosition(int i) const { return car->vehicle->getWheelInfo(i).m_worldTransform.getOrigin(); }

    // A loose body at the wheels' height, clear of the car.
    dynamic* bodyBeside()
    {
        // The body stands at x = 30, at the wheels' height, so its splash does not mix with the
        // car's.
        dynamic* d = world->addDynamic(shell->typeIndex, 1, 1, 1);
        d->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(30, wheelHeight, 0)));
        return d;
    }

    void still()
    {
        car->chassis->setLinearVelocity(btVector3(0, 0, 0));
        car->chassis->setAngularVelocity(btVector3(0, 0, 0));
    }
};

} // namespace

TEST_F(carInWater, wheelsBelowTheSurfaceLiftTheChassis)
{
    struct row {
        const char* name;
        double levelAboveWheels;
        float lift; // per wheel, 0: none
    };
    // Lift per wheel is clamp((level - wheel y) * 0.7 + 2, 0, 7). At 1.9 below the surface that
    // gives 3.33, at the surface 2, and 10 deep it reaches the cap of 7. At 2.01 above the surface
    // the formula would still give 0.593, but the wheel is out of the water, so the row expects 0.
    for (const row& r : std::vector<row>{
             {"just below L + 2", 1.9, static_cast<float>(1.9 * 0.7 + 2)},
             {"at the surface", 0, 2},
             {"deep: at most 7", 10, 7},
             {"just above L + 2", -2.01, 0},
         }) {
        SCOPED_TRACE(r.name);
        world->waterLevel = static_cast<float>(wheelHeight + r.levelAboveWheels);
        float level = world->waterLevel;
        still();
        const btVector3 centre = car->chassis->getWorldTransform().getOrigin();
        btVector3 torque(0, 0, 0);
        float perWheel[4];
        for (int i = 0; i < 4; ++i) {
            btVector3 p = wheelPosition(i);
            // The expected lift is worked out again here, so the torque it makes about the chassis
            // centre can be predicted.
            perWheel[i] = r.lift == 0 ? 0 : std::clamp(static_cast<float>((level - p.y()) * 0.7 + 2), 0.0f, 7.0f);
            torque += (p - centre).cross(btVector3(0, perWheel[i], 0));
        }
        for (float b : perWheel)
            EXPECT_NEAR(b, r.lift, 1e-4);
        upkeepWaterForCars(*world);
        double total = perWheel[0] + perWheel[1] + perWheel[2] + perWheel[3];
        // The checks treat each lift as an impulse at its wheel: one call adds total times inverse
        // mass upward, plus inverse inertia times the torque.
        expectNear(car->chassis->getLinearVelocity(), btVector3(0, total * car->chassis->getInvMass(), 0), 1e-9);
        expectNear(car->chassis->getAngularVelocity(), car->chassis->getInvInertiaTensorWorld() * torque, 1e-9);
    }
}

TEST_F(carInWater, chassisDampingFollowsTheWaterLevel)
{
    car->angularDamping = 0.125f;
    const double chassisY = car->chassis->getWorldTransform().getOrigin().y();
    // A level just above the chassis origin sets damping to 0.3 and 0.2; just below it, linear
    // damping goes back to 0 and angular to the car's own angularDamping.
    world->waterLevel = static_cast<float>(chassisY + 0.01);
    upkeepWaterForCars(*world);
    EXPECT_DOUBLE_EQ(car->chassis->getLinearDamping(), 0.3);
    EXPECT_DOUBLE_EQ(car->chassis->getAngularDamping(), 0.2);
    world->waterLevel = static_cast<float>(chassisY - 0.01);
    upkeepWaterForCars(*world);
    EXPECT_DOUBLE_EQ(car->chassis->getLinearDamping(), 0);
    EXPECT_DOUBLE_EQ(car->chassis->getAngularDamping(), 0.125);
}

TEST_F(carInWater, noWaterNoEffect)
{
    // A level of 0 or below means no water, even for a car placed under it.
    for (float level : {0.0f, -3.0f}) {
        SCOPED_TRACE(level);
        world->waterLevel = level;
        // Even a car below the surface of a negative level is left alone.
        placeChassis(car, btTransform(btQuaternion::getIdentity(), btVector3(0, -10, 0)));
        // Moves the first wheel along with the chassis, so its position matches the new place.
        car->vehicle->updateWheelTransform(0, false);
        still();
        car->chassis->setDamping(0.7, 0.6);
        for (wheelData& w : car->wheels)
            w.inWater = false;
        // Along with the unchanged velocities and damping, no messages and no emitters must come
        // of the call.
        recorder.take();
        upkeepWaterForCars(*world);
        EXPECT_EQ(car->chassis->getLinearVelocity(), btVector3(0, 0, 0));
        EXPECT_EQ(car->chassis->getAngularVelocity(), btVector3(0, 0, 0));
        EXPECT_DOUBLE_EQ(car->chassis->getLinearDamping(), 0.7);
        EXPECT_DOUBLE_EQ(car->chassis->getAngularDamping(), 0.6);
        for (const wheelData& w : car->wheels)
            EXPECT_FALSE(w.inWater);
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_TRUE(world->emitters.empty());
    }
}

TEST_F(carInWater, wheelsSplashOnceUntilTheyRiseAgain)
{
    clientData* watcher = addClient();
    world->waterLevel = static_cast<float>(wheelHeight + 5);
    float level = world->waterLevel;
    recorder.take();

    // A new car's wheels count as in the water already.
    upkeepWaterForCars(*world);
    EXPECT_TRUE(world->emitters.empty());
    EXPECT_TRUE(recorder.take().empty());

    // Marking the wheels dry makes the next call a fresh entry, so each wheel splashes once at the
    // current 50000 ms.
    for (wheelData& w : car->wheels)
        w.inWater = false;
    upkeepWaterForCars(*world);
    ASSERT_EQ(world->emitters.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const wheelData& w = car->wheels[static_cast<std::size_t>(i)];
        EXPECT_TRUE(w.inWater);
        EXPECT_EQ(w.lastSplashMs.value_or(0), 50000u);
        const emitter* e = world->emitters[static_cast<std::size_t>(i)];
        EXPECT_EQ(e->emitterKind, bubbles);
        EXPECT_FLOAT_EQ(static_cast<float>(e->position[0]), static_cast<float>(wheelPosition(i).x()));
        EXPECT_FLOAT_EQ(static_cast<float>(e->position[1]), level);
        EXPECT_FLOAT_EQ(static_cast<float>(e->position[2]), static_cast<float>(wheelPosition(i).z()));
    }
    // Per wheel: the sound for everyone, the emitter for each client.
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 8u);
    for (std::size_t i = 0; i < 8; i += 2) {
        // Type 20 has no recipient, so it goes to everyone; type 31 goes to the watcher's handle.
        EXPECT_EQ(sent[i].type(), 20u);
        EXPECT_EQ(sent[i].to, nullptr);
        EXPECT_EQ(sent[i + 1].type(), 31u);
        EXPECT_EQ(sent[i + 1].to, watcher->handle);
    }

    // In the water, a wheel splashes no more.
    clock.advance(5000);
    upkeepWaterForCars(*world);
    EXPECT_EQ(world->emitters.size(), 4u);

    // Out of the water only above L + 2; a new splash waits for a second.
    clock.now = 50000;
    world->waterLevel = static_cast<float>(wheelHeight - 1.9);
    upkeepWaterForCars(*world);
    for (const wheelData& w : car->wheels)
        EXPECT_TRUE(w.inWater);
    world->waterLevel = static_cast<float>(wheelHeight - 2.1);
    upkeepWaterForCars(*world);
    for (const wheelData& w : car->wheels)
        EXPECT_FALSE(w.inWater);
    world->waterLevel = level;
    // The last splash was at 50000, so at exactly 1000 ms later a wheel does not splash again; at
    // 1001 ms all four do.
    clock.now = 51000;
    upkeepWaterForCars(*world);
    EXPECT_EQ(world->emitters.size(), 4u);
    clock.now = 51001;
    upkeepWaterForCars(*world);
    EXPECT_EQ(world->emitters.size(), 8u);
}

// "Never splashed" is its own state, not time 0: a fresh body or wheel
// splashes whatever the 32-bit clock shows, also in its upper half.
TEST_F(carInWater, neverSplashedBodiesAndWheelsSplashAtAnyClock)
{
    world->waterLevel = static_cast<float>(wheelHeight + 5);
    // The clock values cover both halves of the 32-bit range, up to its maximum.
    for (uint32_t now : {500u, 0x80000001u, 0x80000000u + 1001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(now);
        clock.now = now;
        for (wheelData& w : car->wheels) {
            w.inWater = false;
            w.lastSplashMs.reset();
        }
        dynamic* body = bodyBeside();
        ASSERT_FALSE(body->lastSplashMs.has_value());
        upkeepWaterForCars(*world);
        // One emitter per wheel and one for the body makes five.
        upkeepWaterForDynamics(*world);
        EXPECT_EQ(world->emitters.size(), 5u);
        EXPECT_TRUE(body->inWater);
        EXPECT_EQ(body->lastSplashMs.value_or(0), now);
        for (const wheelData& w : car->wheels) {
            EXPECT_TRUE(w.inWater);
            EXPECT_EQ(w.lastSplashMs.value_or(0), now);
        }
        world->removeDynamic(body, false);
        // Iterates a copy, as removeEmitter changes world->emitters.
        for (emitter* e : std::vector<emitter*>(world->emitters))
            world->removeEmitter(e);
    }
}

TEST_F(carInWater, theSplashPauseHoldsAcrossTheClockWrap)
{
    world->waterLevel = static_cast<float>(wheelHeight + 5);
    dynamic* body = bodyBeside();
    // The splash is 500 ms before the wrap. A clock of 499 is 999 ms later, 500 is 1000 ms and 501
    // is 1001 ms.
    clock.now = 0xFFFFFFFFu - 499; // the splash 500 ms before the wrap
    upkeepWaterForDynamics(*world);
    ASSERT_EQ(world->emitters.size(), 1u);
    const struct {
        uint32_t now;
        std::size_t emitters;
    } rows[] = {{499, 1}, {500, 1}, {501, 2}, // 999, 1000 and 1001 ms later
                {501 + 3000000000u, 3}};    // and a splash long ago (over 2^31 ms)
    for (const auto& r : rows) {
        SCOPED_TRACE(r.now);
        // Each row marks the body dry again, so only the time since its last splash decides
        // whether it splashes.
        body->inWater = false; // as if it had risen above L + 2
        clock.now = r.now;
        upkeepWaterForDynamics(*world);
        EXPECT_EQ(world->emitters.size(), r.emitters);
    }
}
