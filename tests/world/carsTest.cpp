/*
 * Tests the building of brick cars by compileBrickCar, both from a sliced selection and from a
 * loaded car, along with their removal. The carWorld fixture compiles the standard bricks,
 * captures console output, and deletes a car that is refused. Captured log lines, recorded
 * outgoing messages and the physics world's object list show what each step left behind. Further
 * tests drive compiled cars through driveCar and stepped physics, and decode the description
 * messages, lights, sound loops and removal messages sent to clients.
 */
#include "carFixture.h"
#include "dynamic.h"
#include "light.h"
#include "logCapture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using testsupport::carWorld;
using testsupport::logCapture;
using testsupport::recordedMessage;

namespace {

using carCompiler = carWorld;

// Compares pointers by identity across the physics world's collision objects, since the chassis is
// deliberately kept out of world->dynamics.
bool inPhysicsWorld(const unifiedWorld& world, const btCollisionObject* body)
{
    const auto& objects = world.physicsWorld->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i)
        if (objects[i] == body)
            return true;
    return false;
}

// Message types in send order, for checking the order of a whole exchange at once.
std::vector<unsigned> typesOf(const std::vector<recordedMessage>& sent)
{
    std::vector<unsigned> out;
    for (const recordedMessage& m : sent)
        out.push_back(m.type());
    return out;
}

} // namespace

TEST_F(carCompiler, standardSelectionCompilesIntoACentredCarWithFourWheels)
{
    // A client has to be present for the compiled car to be announced; take() clears its join
    // traffic.
    clientData* watcher = addClient();
    recorder.take();
    std::vector<brick*> bricks = standardBricks();
    brick* body = bricks[0];
    auto* steering = static_cast<steeringBrick*>(bricks[2]);
    steering->angularDamping = 0.25f;
    // The wheel brick's own settings (the wheel wrench's) travel into the car.
    auto* lastWheel = static_cast<wheelBrick*>(bricks[5]);
    lastWheel->wheel.engine = 123;
    lastWheel->wheel.steer = 0;
    lastWheel->wheel.rollInfluence = 0.25f;
    // The chassis draws the next dynamic id even though it never enters world->dynamics (checked
    // further down).
    uint32_t chassisId = world->nextDynamicId;

    float shift = 0;
    brickCar* car = compileSliced(bricks, &shift);
    ASSERT_NE(car, nullptr);

    // The first car takes id 0 and advances the counter to 1.
    EXPECT_EQ(car->carId, 0);
    EXPECT_EQ(world->nextBrickCarId, 1u);
    EXPECT_EQ(world->brickCars, std::vector<brickCar*>{car});
    EXPECT_FALSE(car->reversed);
    // Wheel bricks are gone; the rest keep their order and know their car.
    ASSERT_EQ(car->carBricks, (std::vector<brick*>{body, steering}));
    for (brick* b : car->carBricks)
        EXPECT_EQ(b->parentCar, car);
    // carHeight counts grid units above the body: steering at y 7, body at y 5, so 2.
    EXPECT_EQ(body->carHeight, 0);
    EXPECT_EQ(steering->carHeight, 2);

    EXPECT_NEAR(shift, -0.1f, 1e-5);
    // The shift is subtracted from car positions: body -0.4 - (-0.1) = -0.3, steering 0.4 - (-0.1)
    // = 0.5.
    EXPECT_NEAR(body->carPosition[1], -0.3, 1e-5);
    EXPECT_NEAR(steering->carPosition[0], 0, 1e-6);
    EXPECT_NEAR(steering->carPosition[1], 0.5, 1e-5);
    EXPECT_NEAR(steering->carPosition[2], 1, 1e-6);
    EXPECT_NEAR(car->steeringPosition[1], 0.5, 1e-5);
    EXPECT_NEAR(car->steeringPosition[2], 1, 1e-6);

    // The chassis is raised by the shift, so nothing moved in the world.
    const btVector3 origin = car->chassis->getWorldTransform().getOrigin();
    EXPECT_NEAR(origin.x(), 0, 1e-6);
    // Centre y 2.4 plus the shift -0.1, so every brick keeps its world height.
    EXPECT_NEAR(origin.y(), 2.3, 1e-5);
    EXPECT_NEAR(origin.z(), 0, 1e-6);
    EXPECT_EQ(car->chassis->getWorldTransform().getRotation(), btQuaternion::getIdentity());
    // Half of the measured 6 by 1.6 by 10 box.
    EXPECT_NEAR(car->halfExtents[0], 3, 1e-5);
    EXPECT_NEAR(car->halfExtents[1], 0.8, 1e-5);
    EXPECT_NEAR(car->halfExtents[2], 5, 1e-5);

    ASSERT_EQ(car->wheels.size(), 4u);
    // Wheels keep their order among the bricks: bricks 1, 3, 4 and 5, so wheels[3] is lastWheel
    // and takes its 0.25 roll influence.
    const double wheelX[4] = {-4, 4, -4, 4}, wheelZ[4] = {-4, -4, 4, 4};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const wheelData& w = car->wheels[static_cast<std::size_t>(k)];
        EXPECT_NEAR(w.connectionPoint[0], wheelX[k], 1e-6);
        // The -0.5 wheel height, less the -0.1 shift.
        EXPECT_NEAR(w.connectionPoint[1], -0.4, 1e-5);
        EXPECT_NEAR(w.connectionPoint[2], wheelZ[k], 1e-6);
        EXPECT_NEAR(w.carPosition[0], wheelX[k], 1e-6);
        EXPECT_NEAR(w.carPosition[1], -0.4, 1e-5);
        EXPECT_NEAR(w.carPosition[2], wheelZ[k], 1e-6);
        EXPECT_DOUBLE_EQ(w.halfExtents[0], 1);
        EXPECT_DOUBLE_EQ(w.halfExtents[1], 1.2);
        EXPECT_DOUBLE_EQ(w.halfExtents[2], 1);
        EXPECT_EQ(w.axle[0], 0);
        EXPECT_EQ(w.axle[2], -1);
        EXPECT_EQ(w.wheelTypeId, wheelType);
        EXPECT_TRUE(w.inWater);

        const btWheelInfo& info = car->vehicle->getWheelInfo(k);
        // Only the two wheels at z +4 are front wheels.
        EXPECT_EQ(info.m_bIsFrontWheel, k > 1);
        EXPECT_NEAR(info.m_chassisConnectionPointCS.y(), -0.4, 1e-5);
        EXPECT_EQ(info.m_wheelDirectionCS, btVector3(0, -1, 0));
        EXPECT_EQ(info.m_wheelAxleCS, btVector3(0, 0, -1));
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_suspensionRestLength1), 0.7f);
        // The radius equals the wheel's half height of 1.2.
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_wheelsRadius), 1.2f);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_suspensionStiffness), 100);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_wheelsDampingCompression), 6);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_wheelsDampingRelaxation), 10);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_frictionSlip), 1.2f);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_rollInfluence), k == 3 ? 0.25f : 0.6f);
    }
    EXPECT_FLOAT_EQ(car->wheels[3].engine, 123);
    EXPECT_FLOAT_EQ(car->wheels[3].steer, 0);
    // A wheel left untouched keeps an engine force of 200.
    EXPECT_FLOAT_EQ(car->wheels[2].engine, 200);
    EXPECT_EQ(car->vehicle->getNumWheels(), 4);
    EXPECT_EQ(car->vehicle->getRightAxis(), 0);
    EXPECT_EQ(car->vehicle->getUpAxis(), 1);
    EXPECT_EQ(car->vehicle->getForwardAxis(), 2);
    EXPECT_EQ(car->vehicle->getRigidBody(), car->chassis);

    // The chassis: its own kind of body, in the physics world only.
    EXPECT_EQ(car->chassis->getUserIndex(), 66);
    EXPECT_EQ(car->chassis->getUserPointer(), car);
    // The chassis's netId is the dynamic id drawn at compile time.
    EXPECT_EQ(car->chassis->netId, static_cast<int32_t>(chassisId));
    EXPECT_EQ(world->nextDynamicId, chassisId + 1);
    EXPECT_TRUE(world->dynamics.empty());
    EXPECT_TRUE(inPhysicsWorld(*world, car->chassis));
    // Two bricks are left after the wheels are removed, and mass counts bricks, so the inverse
    // mass is 0.5.
    EXPECT_FLOAT_EQ(car->mass, 2);
    EXPECT_DOUBLE_EQ(car->chassis->getInvMass(), 0.5);
    EXPECT_DOUBLE_EQ(car->chassis->getFriction(), 0.9);
    // The chassis starts with an upward velocity of 20, which later tests let settle before they
    // measure anything.
    EXPECT_EQ(car->chassis->getLinearVelocity(), btVector3(0, 20, 0));
    EXPECT_DOUBLE_EQ(car->chassis->getLinearDamping(), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(car->chassis->getAngularDamping()), 0.25f);
    EXPECT_FLOAT_EQ(car->angularDamping, 0.25f);

    // Console lines: the measurements and each wheel's offset.
    EXPECT_NE(compileOutput.find("Size: 6,1.6,10\n"), std::string::npos) << compileOutput;
    EXPECT_NE(compileOutput.find("Center: 0,2.4,0\n"), std::string::npos) << compileOutput;
    EXPECT_NE(compileOutput.find("Wheel offset: -4,"), std::string::npos) << compileOutput;

    // The client present was told about the car, reliably and to itself.
    auto sent = recorder.take();
    // The two bricks fit into a single brick chunk, so the description is the wheel table plus one
    // chunk, both of type 10.
    ASSERT_EQ(sent.size(), 2u);
    for (const recordedMessage& m : sent) {
        EXPECT_EQ(m.to, watcher->handle);
        EXPECT_TRUE(m.reliable);
        EXPECT_EQ(m.type(), 10u);
    }
}

TEST_F(carCompiler, wheelsAndSteeringMustBeAQuarterTurnApart)
{
    struct selection {
        const char* name;
        int steeringAngle;
        std::vector<int> wheelAngles;
        bool compiles;
    };
    // Wheels and steering must differ in parity, and all the wheels must share one parity. A wheel
    // turned like the steering brick, or any mixed set of wheels, is refused.
    for (const selection& s : std::vector<selection>{
             {"odd wheels, even steering", 0, {1, 3, 1, 3}, true},
             {"even wheels, odd steering", 3, {0, 2, 2, 0}, true},
             {"one wheel turned like the steering brick", 0, {1, 1, 1, 2}, false},
             {"all wheels turned like the steering brick", 1, {3, 3, 1, 1}, false},
             {"mixed parities, the first wheel right", 0, {1, 0, 1, 1}, false},
             {"mixed parities, the first wheel wrong", 0, {0, 1, 1, 1}, false},
         }) {
        SCOPED_TRACE(s.name);
        std::vector<brick*> bricks = standardBricks(s.steeringAngle);
        int next = 0;
        // Angles are handed to the wheels in brick order; other bricks keep theirs.
        for (brick* b : bricks)
            if (b->isWheel)
                b->angleId = s.wheelAngles[static_cast<std::size_t>(next++)];
        logCapture log;
        uint32_t idBefore = world->nextBrickCarId;
        brickCar* car = compileSliced(bricks);
        EXPECT_EQ(car != nullptr, s.compiles);
        // A refusal still uses up a car id.
        EXPECT_EQ(world->nextBrickCarId, idBefore + 1);
        if (!car) {
            // A parity refusal logs no error, and the failed car is not left in the world's list.
            EXPECT_TRUE(log.errors().empty());
            EXPECT_TRUE(world->brickCars.empty());
        } else {
            // Removed so the next case starts from an empty world.
            world->removeBrickCar(car);
        }
    }
    EXPECT_EQ(world->physicsWorld->getNumCollisionObjects(), 1); // the ground alone
}

TEST_F(carCompiler, selectionRefusals)
{
    addClient();
    recorder.take();
    struct refusal {
        const char* name;
        std::vector<brick*> bricks;
        const char* errorLine; // null: no log line; empty: any one line
        const char* consoleLine;
    };
    std::vector<brick*> twoSteering = standardBricks();
    twoSteering.push_back(steeringAt(0, 9, -2, 0));
    std::vector<brick*> noSteering = standardBricks();
    // A brick taken out of the selection is deleted here, since nothing else holds it any longer.
    delete noSteering[2];
    noSteering.erase(noSteering.begin() + 2);
    std::vector<brick*> twentyFive = standardBricks();
    // The four standard wheels plus 21 make 25.
    for (int i = 0; i < 21; ++i)
        twentyFive.push_back(wheelAt(-8 + i, 3, 0, 1));
    std::vector<brick*> noWheels = standardBricks();
    std::erase_if(noWheels, [](brick* b) {
        if (!b->isWheel)
            return false;
        delete b;
        return true;
    });
    std::vector<refusal> cases;
    cases.push_back({"no bricks", {}, nullptr, nullptr});
    cases.push_back({"no wheels", noWheels, "", nullptr});
    // Two steering bricks are refused with a console line rather than a log error.
    cases.push_back({"two steering bricks", twoSteering, nullptr, "Too many steering wheels.\n"});
    cases.push_back({"no steering brick", noSteering, nullptr, nullptr});
    cases.push_back({"25 wheels", twentyFive, "More than 2 dozen wheels on car!", nullptr});
    for (refusal& r : cases) {
        SCOPED_TRACE(r.name);
        logCapture log;
        EXPECT_EQ(compileSliced(r.bricks), nullptr);
        if (r.errorLine) {
            ASSERT_EQ(log.errors().size(), 1u);
            EXPECT_NE(log.errors()[0].find(r.errorLine), std::string::npos);
        } else {
            EXPECT_TRUE(log.errors().empty());
        }
        if (r.consoleLine) {
            EXPECT_NE(compileOutput.find(r.consoleLine), std::string::npos) << compileOutput;
        }
    }
    // Every refusal took an id and left nothing behind.
    EXPECT_EQ(world->nextBrickCarId, 5u);
    EXPECT_TRUE(world->brickCars.empty());
    // A refused car sends nothing to the client and adds nothing to physics.
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(world->physicsWorld->getNumCollisionObjects(), 1);

    // Two dozen wheels are still a car.
    std::vector<brick*> twentyFour = standardBricks();
    // 4 + 20 = 24 wheels, still within the limit.
    for (int i = 0; i < 20; ++i)
        twentyFour.push_back(wheelAt(-8 + i, 3, 0, 1));
    brickCar* car = compileSliced(twentyFour);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->wheels.size(), 24u);
    EXPECT_EQ(car->vehicle->getNumWheels(), 24);
}

TEST_F(carCompiler, sizeLimitIsFortyUnitsOnEachAxis)
{
    struct sized {
        const char* name;
        std::vector<brick*> body;
        const char* errorLine; // null: compiles
    };
    auto rotated = [](brick* b, int angle) {
        b->angleId = angle;
        return b;
    };
    std::vector<sized> cases;
    cases.push_back({"40 wide", {basicBrick(0, 5, 0, 40, 2, 10)}, nullptr});
    // The body spans x -20..20, and a one-stud brick centred at 20 reaches 20.5, so the whole car
    // spans 40.5.
    cases.push_back({"40.5 wide", {basicBrick(0, 5, 0, 40, 2, 10), basicBrick(20, 5, 0, 1, 2, 1)}, "SizeX of car > 40"});
    cases.push_back({"40 high", {basicBrick(0, 0, 0, 6, 100, 10)}, nullptr});
    // 100 plates measure 40 and 101 measure 40.4, so a plate counts 0.4.
    cases.push_back({"40.4 high", {basicBrick(0, 0, 0, 6, 101, 10)}, "SizeY of car > 40"});
    cases.push_back({"40 long", {basicBrick(0, 5, 0, 6, 2, 40)}, nullptr});
    cases.push_back({"40.5 long", {basicBrick(0, 5, 0, 6, 2, 40), basicBrick(0, 5, 20, 1, 2, 1)}, "SizeZ of car > 40"});
    // A quarter turn measures the brick's length along x.
    cases.push_back({"40 long, turned", {rotated(basicBrick(0, 5, 0, 2, 2, 40), 1)}, nullptr});
    // Turned, the 41-stud length lies along x.
    cases.push_back({"41 long, turned", {rotated(basicBrick(0, 5, 0, 2, 2, 41), 3)}, "SizeX of car > 40"});
    // When several axes are too large, only the x error is logged.
    cases.push_back({"41 long and 41 wide", {basicBrick(0, 5, 0, 41, 2, 41)}, "SizeX of car > 40"});
    for (sized& s : cases) {
        SCOPED_TRACE(s.name);
        // Swaps the standard body for the case's bricks, keeping its wheels and steering brick.
        std::vector<brick*> bricks = standardBricks();
        delete bricks[0];
        bricks.erase(bricks.begin());
        bricks.insert(bricks.begin(), s.body.begin(), s.body.end());
        logCapture log;
        brickCar* car = compileSliced(bricks);
        if (s.errorLine) {
            EXPECT_EQ(car, nullptr);
            ASSERT_EQ(log.errors().size(), 1u);
            EXPECT_NE(log.errors()[0].find(s.errorLine), std::string::npos) << log.errors()[0];
        } else {
            ASSERT_NE(car, nullptr);
            EXPECT_TRUE(log.errors().empty());
            world->removeBrickCar(car);
        }
    }
}

TEST_F(carCompiler, steeringAngleOneReversesTheCar)
{
    for (int angle : {0, 1, 2, 3}) {
        SCOPED_TRACE(angle);
        brickCar* car = standardCar(angle);
        ASSERT_NE(car, nullptr);
        // Of the four angles, only steering angle 1 reverses the car.
        EXPECT_EQ(car->reversed, angle == 1);
        // The axle follows the wheels' parity.
        double axleX = angle % 2 == 0 ? 0 : -1;
        EXPECT_EQ(car->wheels[0].axle[0], axleX);
        // The axle lies either along -z (wheels at an odd angle) or along -x (wheels at an even
        // angle).
        EXPECT_EQ(car->wheels[0].axle[2], -1 - axleX);
        world->removeBrickCar(car);
    }
}

TEST_F(carCompiler, carIdsGrowOnRefusalsAndNeverShareAWireIdWithALiveCar)
{
    std::vector<brick*> refused = standardBricks();
    refused.push_back(steeringAt(0, 9, -2, 0));
    // The refused compile uses id 0, so the first car gets 1.
    EXPECT_EQ(compileSliced(refused), nullptr);
    brickCar* first = standardCar();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->carId, 1);
    EXPECT_EQ(world->carByCarId(1), first);

    // 1025 travels as 1 in ten bits: the live car's wire id is skipped.
    world->nextBrickCarId = 1025;
    // Raised 50 grid units so it is built well clear of the first car.
    brickCar* second = standardCar(0, 50);
    ASSERT_NE(second, nullptr);
    // 1025 would share wire id 1 with the live car, so it is skipped: the car takes 1026 and the
    // counter moves to 1027.
    EXPECT_EQ(second->carId, 1026);
    EXPECT_EQ(world->nextBrickCarId, 1027u);

    world->removeBrickCar(first);
    EXPECT_EQ(world->carByCarId(1), nullptr);
    world->nextBrickCarId = 1025;
    brickCar* third = standardCar(0, 100);
    ASSERT_NE(third, nullptr);
    // With wire id 1 free again, 1025 is taken as it is.
    EXPECT_EQ(third->carId, 1025);
}

// Ids from 2^31 on are negative as the car holds them: its removal still
// frees its wire id.
TEST_F(carCompiler, aCarPastTwoToTheThirtyFirstLeavesTheIdTable)
{
    // The low ten bits of this id are zero, so it travels as wire id 0.
    world->nextBrickCarId = 0x80000000u;
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(world->carByCarId(0x80000000u), car);
    world->removeBrickCar(car);
    EXPECT_EQ(world->carByCarId(0x80000000u), nullptr);
    // Removal frees wire id 0 and empties the table, even though the id is negative as a signed
    // car id.
    EXPECT_FALSE(world->carIds.wireInUse(0));
    EXPECT_EQ(world->carIds.size(), 0u);
}

TEST_F(carCompiler, heightShiftAndNoHeightFix)
{
    for (bool noFix : {false, true}) {
        SCOPED_TRACE(noFix);
        std::vector<brick*> bricks = standardBricks();
        static_cast<steeringBrick*>(bricks[2])->noHeightFix = noFix;
        float shift = 0;
        brickCar* car = compileSliced(bricks, &shift);
        ASSERT_NE(car, nullptr);
        // noHeightFix leaves the shift at 0. Otherwise it is -0.1, and every position below moves
        // by minus the shift while the chassis moves by plus the shift.
        float expected = noFix ? 0.0f : -0.1f;
        EXPECT_NEAR(shift, expected, 1e-5);
        EXPECT_NEAR(car->chassis->getWorldTransform().getOrigin().y(), 2.4 + expected, 1e-5);
        EXPECT_NEAR(car->carBricks[0]->carPosition[1], -0.4 - expected, 1e-5);
        EXPECT_NEAR(car->wheels[0].carPosition[1], -0.5 - expected, 1e-5);
        EXPECT_NEAR(car->wheels[0].connectionPoint[1], -0.5 - expected, 1e-5);
        EXPECT_NEAR(car->steeringPosition[1], 0.4 - expected, 1e-5);
        world->removeBrickCar(car);
    }
}

TEST_F(carCompiler, massPerBrickScalesTheInertiaOnly)
{
    btVector3 inverse[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<brick*> bricks = standardBricks();
        // Only the inertia depends on massPerBrick: doubling it from 1.5 to 3 halves the inverse
        // inertia on each axis.
        static_cast<steeringBrick*>(bricks[2])->massPerBrick = i == 0 ? 1.5f : 3.0f;
        brickCar* car = compileSliced(bricks);
        ASSERT_NE(car, nullptr);
        // The mass stays at the two kept bricks whatever massPerBrick is.
        EXPECT_DOUBLE_EQ(car->chassis->getInvMass(), 0.5); // the brick count
        inverse[i] = car->chassis->getInvInertiaDiagLocal();
        world->removeBrickCar(car);
    }
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GT(inverse[0][axis], 0);
        EXPECT_NEAR(inverse[1][axis], inverse[0][axis] / 2, inverse[0][axis] * 1e-9);
    }
}

TEST_F(carCompiler, lightsOfSlicedBricksBecomeCarLights)
{
    clientData* watcher = addClient();
    std::vector<brick*> bricks = standardBricks();
    brick* steering = bricks[2];
    // The light is attached to the steering brick before the car exists.
    light* old = world->addLight(btVector3(0.25, 0.5, 1), steering, true);
    ASSERT_NE(old, nullptr);
    // The watcher holds it, as it would a world brick's light.
    old->told = true;
    old->toldUpTo = world->connectionsSoFar;
    old->spotlight = true;
    old->spotDirection[0] = 0;
    old->spotDirection[1] = -1;
    old->spotDirection[2] = 0.5;
    old->spotDirection[3] = 0.75;
    old->blinkSpeeds[0] = 3;
    old->yawVel = 2;
    int32_t oldId = old->lightId;
    recorder.take();

    float shift = 0;
    brickCar* car = compileSliced(bricks, &shift);
    ASSERT_NE(car, nullptr);
    ASSERT_EQ(world->lights.size(), 1u);
    light* moved = world->lights[0];
    // The brick's light is replaced, not moved: the car's light has a new id, and the old id no
    // longer resolves.
    EXPECT_NE(moved->lightId, oldId);
    EXPECT_EQ(world->lightByLightId(oldId), nullptr);
    EXPECT_EQ(steering->attachedLight, nullptr);
    EXPECT_EQ(car->lights, std::vector<light*>{moved});
    EXPECT_EQ(moved->attachedCar, car);
    EXPECT_EQ(moved->attachedBrick, nullptr);
    // At the brick's place in the car, lowered with it.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(moved->carOffset[i], steering->carPosition[i], 1e-6) << i;
    EXPECT_NEAR(moved->carOffset[1], 0.5, 1e-5);
    EXPECT_EQ(moved->color[2], 1);
    EXPECT_TRUE(moved->spotlight);
    EXPECT_EQ(moved->spotDirection[2], 0.5);
    EXPECT_EQ(moved->spotDirection[3], 0.75);
    // Spotlight settings carry over, while blink speed and yaw velocity start again from 0.
    EXPECT_EQ(moved->blinkSpeeds[0], 0);
    EXPECT_EQ(moved->yawVel, 0);

    // The old light goes, the car light comes (shifted), then the car.
    auto sent = recorder.take();
    // Two light messages, then the two car description messages.
    ASSERT_EQ(typesOf(sent), (std::vector<unsigned>{8, 8, 10, 10}));
    for (const recordedMessage& m : sent)
        EXPECT_EQ(m.to, watcher->handle);
    // Removal: a 20-bit light id followed by a clear bit.
    zun::packet removal = sent[0].reader();
    removal.readUInt(5);
    EXPECT_EQ(removal.readUInt(20), static_cast<unsigned>(oldId));
    EXPECT_FALSE(removal.readBit());
    // Addition: a 20-bit id and a set bit. After 16 skipped bits come a three-bit field that is 2
    // here, the car's ten-bit id, and the three floats of the car offset.
    zun::packet add = sent[1].reader();
    add.readUInt(5);
    EXPECT_EQ(add.readUInt(20), static_cast<unsigned>(moved->lightId));
    EXPECT_TRUE(add.readBit());
    add.readUInt(16);
    EXPECT_EQ(add.readUInt(3), 2u);
    EXPECT_EQ(add.readUInt(10), static_cast<unsigned>(car->carId));
    EXPECT_FLOAT_EQ(add.readFloat(), 0);
    EXPECT_NEAR(add.readFloat(), 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(add.readFloat(), 1);

    world->removeBrickCar(car);
    // Removing the car also removes its lights.
    EXPECT_TRUE(world->lights.empty());
}

TEST_F(carCompiler, loadedCarDropsItsWheelBricksAndKeepsItsPositions)
{
    auto* car = new brickCar();
    steeringBrick* steering = steeringAt(0, 0, 0, 0);
    steering->angularDamping = 0.5f;
    steering->carPosition[1] = 1;
    steering->carPosition[2] = 2;
    brick* body = basicBrick(0, 0, 0, 4, 2, 8);
    body->carPosition[1] = -1;
    body->carHeight = 0;
    steering->carHeight = 5;
    // A second steering brick is no refusal here; the first one rules.
    steeringBrick* spare = steeringAt(0, 0, 0, 0);
    spare->angularDamping = 0.9f;
    spare->noHeightFix = true;
    // Wheel bricks in a loaded car are only dropped; the wheels come from car->wheels.
    car->carBricks = {steering, wheelAt(0, 0, 0, 1), body, spare, wheelAt(0, 0, 0, 1)};
    for (int k = 0; k < 3; ++k) {
        wheelData w;
        w.connectionPoint[0] = k - 1.0;
        w.connectionPoint[1] = -0.3;
        w.connectionPoint[2] = 2.0 * k;
        w.carPosition[0] = static_cast<float>(k - 1.0);
        w.carPosition[1] = -1.0f;
        w.carPosition[2] = 2.0f * k;
        w.halfExtents[1] = 1.0;
        w.axle[0] = -1;
        car->wheels.push_back(w);
    }

    float shift = 0;
    ASSERT_EQ(compile(car, true, btVector3(10, 5, -3), &shift), car);
    EXPECT_EQ(car->carBricks, (std::vector<brick*>{steering, body, spare}));
    for (brick* b : car->carBricks)
        EXPECT_EQ(b->parentCar, car);
    // Loaded bricks keep their uploaded carHeight and are not recomputed.
    EXPECT_EQ(steering->carHeight, 5); // kept from the upload
    EXPECT_FLOAT_EQ(car->angularDamping, 0.5f);
    // Mean wheel height -1, mean brick height 0: shift -1 + 0 + 0.4.
    EXPECT_NEAR(shift, -0.6f, 1e-6);
    // Brick heights 1, -1 and 0 give a mean of 0, and each is raised by 0.6: 1.6 for steering and
    // -0.4 for the body.
    EXPECT_NEAR(car->steeringPosition[1], 1.6, 1e-6);
    EXPECT_NEAR(car->steeringPosition[2], 2, 1e-6);
    EXPECT_NEAR(body->carPosition[1], -0.4, 1e-6);
    // No centring: the connection points are only lowered.
    EXPECT_NEAR(car->wheels[2].connectionPoint[0], 1, 1e-9);
    EXPECT_NEAR(car->wheels[2].connectionPoint[1], 0.3, 1e-6);
    EXPECT_NEAR(car->wheels[2].connectionPoint[2], 4, 1e-9);
    EXPECT_NEAR(car->vehicle->getWheelInfo(2).m_chassisConnectionPointCS.x(), 1, 1e-9);
    EXPECT_NEAR(car->wheels[2].carPosition[1], -0.4, 1e-6);
    // The stored axle (-1, 0, 0) becomes the wheel's axle as it is.
    EXPECT_EQ(car->vehicle->getWheelInfo(2).m_wheelAxleCS, btVector3(-1, 0, 0));
    const btVector3 origin = car->chassis->getWorldTransform().getOrigin();
    EXPECT_NEAR(origin.x(), 10, 1e-9);
    // The given y of 5 plus the shift of -0.6.
    EXPECT_NEAR(origin.y(), 4.4, 1e-6);
    EXPECT_NEAR(origin.z(), -3, 1e-9);
    // Three bricks are kept, so the mass is 3.
    EXPECT_FLOAT_EQ(car->mass, 3);
}

TEST_F(carCompiler, loadedCarRefusals)
{
    addClient();
    recorder.take();
    struct refusal {
        const char* name;
        int bricks;
        int wheels;
        // When not 0, this value replaces the number named by badPlace.
        double badNumber; // put into the named place below, when not 0
        int badPlace;     // 0 position, 1 brick, 2 wheel connection, 3 wheel radius
    };
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    for (const refusal& r : std::vector<refusal>{
             {"no bricks", 0, 4, 0, 0},
             {"no wheels", 3, 0, 0, 0},
             {"32 wheels", 3, 32, 0, 0},
             {"28 wheels: the wheel table outgrows a datagram", 3, 28, 0, 0},
             {"65536 bricks", 65536, 4, 0, 0},
             {"position not a number", 3, 4, nan, 0},
             {"brick position infinite", 3, 4, inf, 1},
             {"wheel connection not a number", 3, 4, nan, 2},
             {"wheel radius infinite", 3, 4, inf, 3},
         }) {
        SCOPED_TRACE(r.name);
        auto* car = new brickCar();
        car->carBricks.push_back(steeringAt(0, 0, 0, 0));
        for (int i = 1; i < r.bricks; ++i)
            car->carBricks.push_back(basicBrick(0, 0, 0, 1, 1, 1));
        // The zero-brick case deletes the steering brick, which would otherwise be pushed in
        // anyway.
        if (r.bricks == 0) {
            delete car->carBricks[0];
            car->carBricks.clear();
        }
        car->wheels.resize(static_cast<std::size_t>(r.wheels));
        // A finite wheel half height, so only the planted bad value can trip the check.
        for (wheelData& w : car->wheels)
            w.halfExtents[1] = 1;
        btVector3 at(0, 10, 0);
        if (r.badNumber != 0) {
            if (r.badPlace == 0)
                at.setY(r.badNumber);
            else if (r.badPlace == 1)
                car->carBricks[1]->carPosition[0] = static_cast<float>(r.badNumber);
            else if (r.badPlace == 2)
                car->wheels[1].connectionPoint[1] = r.badNumber;
            else
                car->wheels[1].halfExtents[1] = r.badNumber;
        }
        logCapture log;
        uint32_t idBefore = world->nextBrickCarId;
        EXPECT_EQ(compile(car, true, at), nullptr);
        // Each loaded refusal logs exactly one error and still uses up an id.
        EXPECT_EQ(log.errors().size(), 1u);
        EXPECT_EQ(world->nextBrickCarId, idBefore + 1);
    }
    EXPECT_TRUE(world->brickCars.empty());
    EXPECT_TRUE(world->lights.empty());
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(world->physicsWorld->getNumCollisionObjects(), 1);

    // 27 wheels still fit: the first description message stays in one datagram.
    auto* car = new brickCar();
    car->carBricks.push_back(steeringAt(0, 0, 0, 0));
    car->wheels.resize(27);
    for (wheelData& w : car->wheels)
        w.halfExtents[1] = 1;
    ASSERT_EQ(compile(car, true, btVector3(0, 10, 0)), car);
    auto sent = recorder.take();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_LT(sent[0].message.getByteLength(), 1500u);
}

TEST_F(carCompiler, engineLoopStartsOnTheFirstSoundNamedEngine)
{
    brickCar* silent = standardCar();
    ASSERT_NE(silent, nullptr);
    // With no sound named Engine, no loop is made and the loop id stays -1.
    EXPECT_EQ(silent->engineLoopId, -1);
    EXPECT_TRUE(world->carSoundLoops.empty());
    world->removeBrickCar(silent);

    addClient();
    // The lowercase name does not match.
    world->addSoundType("engine", "quiet.wav"); // names are case-sensitive
    world->addSoundType("Engine", "engine.wav");
    world->addSoundType("Engine", "other.wav");
    // Pins the loop id the car will take.
    world->nextLoopId = 7;
    recorder.take();
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    // The first exact match wins, so the later other.wav registration is not used.
    EXPECT_EQ(car->engineSound, 2);
    EXPECT_FLOAT_EQ(car->enginePitch, 1);
    EXPECT_EQ(car->engineLoopId, 7);
    ASSERT_EQ(world->carSoundLoops.size(), 1u);
    EXPECT_EQ(world->carSoundLoops[0].carId, car->carId);
    EXPECT_EQ(world->carSoundLoops[0].sound, 2);
    // The loop starts after the clients know the car.
    auto sent = recorder.take();
    ASSERT_FALSE(sent.empty());
    // The loop start is broadcast (to null) after the description.
    EXPECT_EQ(sent.back().type(), 20u);
    EXPECT_EQ(sent.back().to, nullptr);
    EXPECT_EQ(sent.front().type(), 10u);
}

TEST_F(carCompiler, makeRotateMatrixHoldsTheRowsAsColumns)
{
    const btVector3 axis(1, 2, 2); // normalised to (1/3, 2/3, 2/3)
    const float angle = 0.7f;
    btMatrix3x3 m = makeRotateMatrix(axis, angle).getBasis();
    // The Rodrigues rotation for a unit axis; the test checks that makeRotateMatrix stores its
    // transpose.
    double x = 1.0 / 3, y = 2.0 / 3, z = 2.0 / 3, c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                      {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                      {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[j][i], r[i][j], 1e-6) << i << "," << j;
    EXPECT_EQ(makeRotateMatrix(axis, angle).getOrigin(), btVector3(0, 0, 0));
}

TEST_F(carCompiler, loadedBrickOfASizeNoBoxCanHoldIsRefused)
{
    // One width too wide for any box and one negative; each must be refused with at least one log
    // error.
    for (int width : {256, -1}) {
        SCOPED_TRACE(width);
        auto* car = new brickCar();
        car->carBricks.push_back(steeringAt(0, 0, 0, 0));
        car->carBricks.push_back(basicBrick(0, 0, 0, width, 2, 2));
        car->wheels.resize(4);
        for (wheelData& w : car->wheels)
            w.halfExtents[1] = 1;
        logCapture log;
        EXPECT_EQ(compile(car, true, btVector3(0, 10, 0)), nullptr);
        EXPECT_FALSE(log.errors().empty());
    }
    EXPECT_TRUE(world->brickCars.empty());
    EXPECT_EQ(world->physicsWorld->getNumCollisionObjects(), 1);
}

namespace {

struct keys {
    bool forward = false;
    bool backward = false;
    bool left = false;
    bool right = false;
    bool brake = false;
};

// Cars for the driving tests, and a loop that applies each car's keys before every physics
// substep.
struct carDriving : carWorld {
    // A car gentle enough to stay on its wheels: its engine pushes 10 per
    // wheel against a chassis of mass 2.
    brickCar* gentleCar(int steeringAngle, int dx = 0)
    {
        std::vector<brick*> bricks = standardBricks(steeringAngle, 0, dx);
        for (brick* b : bricks)
            if (b->isWheel)
                static_cast<wheelBrick*>(b)->wheel.engine = 10;
        brickCar* car = compileSliced(bricks);
        EXPECT_NE(car, nullptr);
        return car;
    }

    // Each tick's input, as the driver's keys arrive, for `seconds`.
    void drive(const std::vector<brickCar*>& cars, const std::vector<keys>& input, double seconds)
    {
        // The substep count is rounded to the nearest whole number, as in run().
        for (int i = 0; i < static_cast<int>(seconds / physicsSubstep + 0.5); ++i) {
            for (std::size_t c = 0; c < cars.size(); ++c) {
                const keys& k = input[c];
                // Keys are given again on every substep, as a held key would be.
                cars[c]->driveCar(k.forward, k.backward, k.left, k.right, k.brake);
            }
            stepPhysics(*world, physicsSubstep);
        }
    }
};

} // namespace

TEST_F(carDriving, keysSetEngineSteeringAndBrakeOfEveryWheel)
{
    struct row {
        const char* name;
        keys k;
        bool reversed;
        float engine, steering, brake;
    };
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    car->chassis->setLinearVelocity(btVector3(0, 0, 0));
    // Backward beats forward and right beats left. reversed flips the engine's sign. Steering is
    // ±0.5 and the brake is 400.
    for (const row& r : std::vector<row>{
             {"nothing", {}, false, 0, 0, 0},
             {"forward", {.forward = true}, false, 200, 0, 0},
             {"backward", {.backward = true}, false, -200, 0, 0},
             {"forward and backward drive backward", {.forward = true, .backward = true}, false, -200, 0, 0},
             {"forward, reversed", {.forward = true}, true, -200, 0, 0},
             {"backward, reversed", {.backward = true}, true, 200, 0, 0},
             {"left", {.left = true}, false, 0, -0.5f, 0},
             {"right", {.right = true}, false, 0, 0.5f, 0},
             {"left and right steer right", {.left = true, .right = true}, false, 0, 0.5f, 0},
             {"brake", {.brake = true}, false, 0, 0, 400},
         }) {
        SCOPED_TRACE(r.name);
        car->reversed = r.reversed;
        // false means below the speed limit.
        EXPECT_FALSE(car->driveCar(r.k.forward, r.k.backward, r.k.left, r.k.right, r.k.brake));
        // Set only while steering or braking.
        EXPECT_EQ(car->steeringOrBraking, r.k.left || r.k.right || r.k.brake);
        for (int i = 0; i < 4; ++i) {
            const btWheelInfo& info = car->vehicle->getWheelInfo(i);
            EXPECT_FLOAT_EQ(static_cast<float>(info.m_engineForce), r.engine) << i;
            EXPECT_FLOAT_EQ(static_cast<float>(info.m_steering), r.steering) << i;
            EXPECT_FLOAT_EQ(static_cast<float>(info.m_brake), r.brake) << i;
        }
    }
}

TEST_F(carDriving, wheelsWithoutSteeringOrBrakeAreLeftAlone)
{
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    car->wheels[0].steer = 0;
    car->wheels[0].brake = 0;
    car->wheels[1].steer = 0.01f;
    car->wheels[1].brake = -0.01f;
    // 0.01 in magnitude still counts as none, so wheels 0 and 1 keep their old steering and brake.
    // Wheel 2 takes its own -0.25 and -50 from the pressed keys. The engine is written to every
    // wheel, so engine 0 gives a force of 0.
    car->wheels[2].steer = -0.25f; // a magnitude counts, not a sign
    car->wheels[2].brake = -50;
    car->wheels[3].engine = 0;
    for (int i = 0; i < 4; ++i) {
        car->vehicle->setSteeringValue(0.125, i);
        car->vehicle->setBrake(7, i);
        car->vehicle->applyEngineForce(3, i);
    }
    car->driveCar(true, false, false, true, true);
    const float steering[4] = {0.125f, 0.125f, -0.25f, 0.5f};
    const float brake[4] = {7, 7, -50, 400};
    const float engine[4] = {200, 200, 200, 0};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const btWheelInfo& info = car->vehicle->getWheelInfo(i);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_steering), steering[i]);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_brake), brake[i]);
        EXPECT_FLOAT_EQ(static_cast<float>(info.m_engineForce), engine[i]);
    }
}

TEST_F(carDriving, engineCutsOutAboveTwoHundred)
{
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    struct row {
        btVector3 velocity;
        bool fast;
        float engine;
    };
    // The engine is cut from speed 200 (including length 200 from (120, 160, 0)), but driveCar
    // returns true only strictly above it.
    for (const row& r : {row{btVector3(0, 0, 199.9), false, 200}, row{btVector3(0, 0, 200), false, 0},
                         row{btVector3(120, 160, 0), false, 0}, row{btVector3(0, -200.001, 0), true, 0},
                         row{btVector3(300, 0, 0), true, 0}}) {
        SCOPED_TRACE(r.velocity.length());
        car->chassis->setLinearVelocity(r.velocity);
        EXPECT_EQ(car->driveCar(true, false, false, false, false), r.fast);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(static_cast<float>(car->vehicle->getWheelInfo(i).m_engineForce), r.engine) << i;
        // The brake and steering still work at any speed.
        car->driveCar(false, false, true, false, true);
        EXPECT_FLOAT_EQ(static_cast<float>(car->vehicle->getWheelInfo(0).m_brake), 400);
        EXPECT_FLOAT_EQ(static_cast<float>(car->vehicle->getWheelInfo(0).m_steering), -0.5f);
    }
}

TEST_F(carDriving, throttleMovesTheCarAndReversedCarsGoTheOtherWay)
{
    // Angles 3 and 1 both put the wheels at an even angle; only 1 reverses.
    brickCar* plain = gentleCar(3, 0);
    // Set 100 studs along x so the two cars cannot touch.
    brickCar* reversed = gentleCar(1, 100);
    ASSERT_TRUE(plain && reversed);
    EXPECT_TRUE(reversed->reversed);
    // One idle second lets the chassis settle after its upward start velocity of 20.
    drive({plain, reversed}, {{}, {}}, 1.0);
    btVector3 start[2] = {plain->chassis->position(), reversed->chassis->position()};
    EXPECT_LT(plain->chassis->getLinearVelocity().length(), 2);

    drive({plain, reversed}, {{.forward = true}, {.forward = true}}, 0.5);
    btVector3 moved[2] = {plain->chassis->position() - start[0], reversed->chassis->position() - start[1]};
    EXPECT_GT(moved[0].z(), 0.5);
    EXPECT_LT(moved[1].z(), -0.5);
    for (const btVector3& m : moved) {
        // The motion stays along z: sideways drift under 5% of the travel and almost no height
        // change.
        EXPECT_NEAR(m.x(), 0, 0.05 * std::fabs(m.z()));
        EXPECT_NEAR(m.y(), 0, 0.1);
    }
    // Backward undoes it.
    drive({plain, reversed}, {{.backward = true}, {.backward = true}}, 1.0);
    EXPECT_LT(plain->chassis->getLinearVelocity().z(), 0);
    EXPECT_GT(reversed->chassis->getLinearVelocity().z(), 0);
}

TEST_F(carDriving, steeringTurnsTheCarOneWayOrTheOther)
{
    brickCar* toLeft = gentleCar(3, 0);
    // This car presses left and right together, which steers right, so its yaw has the opposite
    // sign.
    brickCar* toRight = gentleCar(3, 100);
    ASSERT_TRUE(toLeft && toRight);
    // Only the front wheels steer, as the wheel wrench would set them.
    for (brickCar* car : {toLeft, toRight})
        car->wheels[0].steer = car->wheels[1].steer = 0;
    drive({toLeft, toRight}, {{}, {}}, 1.0);
    drive({toLeft, toRight}, {{.forward = true}, {.forward = true}}, 0.5);
    drive({toLeft, toRight}, {{.forward = true, .left = true}, {.forward = true, .left = true, .right = true}}, 0.5);
    double yawLeft = toLeft->chassis->getAngularVelocity().y();
    double yawRight = toRight->chassis->getAngularVelocity().y();
    EXPECT_GT(std::fabs(yawLeft), 0.1);
    EXPECT_GT(std::fabs(yawRight), 0.1);
    EXPECT_LT(yawLeft * yawRight, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(static_cast<float>(toLeft->vehicle->getSteeringValue(i)), i > 1 ? -0.5f : 0) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(toRight->vehicle->getSteeringValue(i)), i > 1 ? 0.5f : 0) << i;
    }
}

TEST_F(carDriving, brakeSlowsTheCar)
{
    brickCar* braked = gentleCar(3, 0);
    brickCar* coasting = gentleCar(3, 100);
    ASSERT_TRUE(braked && coasting);
    drive({braked, coasting}, {{}, {}}, 1.0);
    drive({braked, coasting}, {{.forward = true}, {.forward = true}}, 1.0);
    double before = braked->chassis->getLinearVelocity().length();
    EXPECT_GT(before, 5);
    // Both cars are built alike and driven alike, so they match closely until the brake is
    // applied.
    EXPECT_NEAR(coasting->chassis->getLinearVelocity().length(), before, 1e-6 * before);
    drive({braked, coasting}, {{.brake = true}, {}}, 0.5);
    EXPECT_LT(braked->chassis->getLinearVelocity().length(), 0.5 * coasting->chassis->getLinearVelocity().length());
    // Letting go of the brake frees the wheels.
    braked->driveCar(false, false, false, false, false);
    EXPECT_FLOAT_EQ(static_cast<float>(braked->vehicle->getWheelInfo(0).m_brake), 0);
}

namespace {

// Reads a `defineBrickCar` header: type, car id, wheel count.
unsigned readDescriptionHeader(zun::packet& p, unsigned carId)
{
    // The header is a 5-bit type (10), a 10-bit car id and a 5-bit wheel count.
    EXPECT_EQ(p.readUInt(5), 10u);
    EXPECT_EQ(p.readUInt(10), carId);
    return static_cast<unsigned>(p.readUInt(5));
}

} // namespace

TEST_F(carCompiler, descriptionSendsTheWheelTableThenBricksThirtyAtATime)
{
    clientData* joiner = addClient();
    recorder.take();
    brickCar car;
    car.carId = 1000;
    for (int k = 0; k < 4; ++k) {
        wheelData w;
        w.halfExtents[1] = 1.5 + k;
        w.carPosition[0] = static_cast<float>(k);
        w.carPosition[1] = -0.25f * static_cast<float>(k);
        w.carPosition[2] = 2.0f * static_cast<float>(k);
        w.brake = 100.0f + static_cast<float>(k);
        w.steer = 0.1f * static_cast<float>(k);
        w.engine = 300.0f + static_cast<float>(k);
        w.suspensionRestLength = 0.5f + static_cast<float>(k);
        w.suspensionStiffness = 50.0f + static_cast<float>(k);
        w.dampingCompression = 4.0f + static_cast<float>(k);
        w.dampingRelaxation = 8.0f + static_cast<float>(k);
        w.frictionSlip = 1.0f + static_cast<float>(k);
        w.rollInfluence = 0.125f * static_cast<float>(k);
        // Close to the top of the 20-bit field while still fitting in it.
        w.wheelTypeId = 0xFFFF0 + k;
        car.wheels.push_back(w);
    }
    // 65 bricks split into chunks of 30, 30 and 5 after the wheel table message.
    for (int i = 0; i < 65; ++i) {
        brick* b = basicBrick(0, 0, 0, 1 + i % 4, 1 + i % 3, 2);
        b->netId = 7 * i;
        b->carPosition[0] = 0.5f * static_cast<float>(i);
        b->carPosition[1] = -1.0f * static_cast<float>(i);
        b->carHeight = i;
        b->angleId = i % 4;
        car.carBricks.push_back(b);
    }

    std::vector<zun::packet> messages = car.descriptionMessages();
    ASSERT_EQ(messages.size(), 4u);
    zun::packet first = messages[0];
    first.seek(0);
    ASSERT_EQ(readDescriptionHeader(first, 1000), 4u);
    for (const wheelData& w : car.wheels) {
        const float expected[13] = {static_cast<float>(w.halfExtents[1]), w.carPosition[0], w.carPosition[1],
                                    w.carPosition[2], w.brake, w.steer, w.engine, w.suspensionRestLength,
                                    w.suspensionStiffness, w.dampingCompression, w.dampingRelaxation,
                                    w.frictionSlip, w.rollInfluence};
        for (float v : expected)
            EXPECT_EQ(first.readFloat(), v);
        EXPECT_EQ(first.readUInt(20), static_cast<unsigned>(w.wheelTypeId));
    }
    // The wheel table message also carries the total brick count of 65 and an empty chunk of 0
    // bricks.
    EXPECT_EQ(first.readUInt(16), 65u);
    EXPECT_EQ(first.readUInt(8), 0u);
    EXPECT_EQ(first.getStreamPos(), messages[0].getStreamPos());

    const unsigned chunkSizes[3] = {30, 30, 5};
    std::size_t nextBrick = 0;
    for (int m = 1; m < 4; ++m) {
        SCOPED_TRACE(m);
        zun::packet p = messages[static_cast<std::size_t>(m)];
        p.seek(0);
        // Brick messages repeat the header with a wheel count of 0.
        EXPECT_EQ(readDescriptionHeader(p, 1000), 0u);
        EXPECT_EQ(p.readUInt(16), 65u);
        ASSERT_EQ(p.readUInt(8), chunkSizes[m - 1]);
        for (unsigned i = 0; i < chunkSizes[m - 1]; ++i, ++nextBrick) {
            zun::packet form;
            // Each brick must match its own addToPacket encoding bit for bit.
            car.carBricks[nextBrick]->addToPacket(&form, true);
            unsigned bits = form.getStreamPos();
            form.seek(0);
            for (unsigned bit = 0; bit < bits; ++bit)
                ASSERT_EQ(p.readBit(), form.readBit()) << "brick " << nextBrick << " bit " << bit;
        }
        EXPECT_EQ(p.getStreamPos(), messages[static_cast<std::size_t>(m)].getStreamPos());
    }
    EXPECT_EQ(nextBrick, 65u);

    // Sent as made, reliably, to the one client.
    car.sendBricksToClient(*world, joiner->handle);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].to, joiner->handle);
        EXPECT_TRUE(sent[i].reliable);
        ASSERT_EQ(sent[i].message.getStreamPos(), messages[i].getStreamPos());
        // The bytes sent are the bytes descriptionMessages built.
        EXPECT_TRUE(std::equal(messages[i].data.begin(), messages[i].data.begin() + messages[i].getByteLength(),
                               sent[i].message.data.begin()));
    }

    // Without bricks: the wheel table alone.
    brickCar empty;
    empty.carId = 3;
    std::vector<zun::packet> lone = empty.descriptionMessages();
    ASSERT_EQ(lone.size(), 1u);
    lone[0].seek(0);
    EXPECT_EQ(readDescriptionHeader(lone[0], 3), 0u);
    EXPECT_EQ(lone[0].readUInt(16), 0u);
    EXPECT_EQ(lone[0].readUInt(8), 0u);
    // 5 + 10 + 5 + 16 + 8 = 44 bits.
    EXPECT_EQ(lone[0].getStreamPos(), 44u);
}

namespace {

struct carRemoval : carWorld {
    dynamicType* avatar = nullptr;
    void SetUp() override
    {
        carWorld::SetUp();
        avatar = boxType();
    }
    dynamic* bodyAt(const btVector3& at)
    {
        dynamic* d = world->addDynamic(avatar->typeIndex, 1, 1, 1);
        // A turn of 0.5 about y, so a kept rotation can be told apart from identity.
        btTransform place(btQuaternion(btVector3(0, 1, 0), 0.5), at);
        d->setWorldTransform(place);
        return d;
    }
};

} // namespace

TEST_F(carRemoval, liftsEveryoneSeatedRestoresTheDriverAndTellsEveryClient)
{
    world->addSoundType("Engine", "engine.wav");
    clientData* driver = addClient();
    clientData* passenger = addClient();
    clientData* bystander = addClient();
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    int loop = car->engineLoopId;
    ASSERT_NE(loop, -1);
    world->addLight(btVector3(1, 1, 1), car, btVector3(0, 1, 0), false);
    world->addLight(btVector3(1, 0, 0), car, btVector3(0, 1, 2), false);

    dynamic* driverBody = bodyAt(btVector3(0, 3, 1));
    dynamic* passengerBody = bodyAt(btVector3(1, 3, -1));
    dynamic* prop = bodyAt(btVector3(-1, 3, -2));
    dynamic* outside = bodyAt(btVector3(30, 0, 0));
    driver->setControlling(driverBody);
    passenger->setControlling(passengerBody);
    for (dynamic* d : {driverBody, passengerBody, prop})
        d->seatChassis = car->chassis;
    driver->drivenCar = car;
    driverBody->savedCollisionFlags = driverBody->getCollisionFlags();
    driverBody->setCollisionFlags(driverBody->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    passenger->wrenchBrick = car->carBricks[1];
    // The velocity that seated bodies should inherit.
    car->chassis->setLinearVelocity(btVector3(5, -2, 7));
    std::vector<btTransform> before;
    for (dynamic* d : {driverBody, passengerBody, prop, outside})
        before.push_back(d->getWorldTransform());
    int32_t carId = car->carId;
    recorder.take();

    world->removeBrickCar(car);

    auto sent = recorder.take();
    ASSERT_GE(sent.size(), 2u);
    zun::packet stop = sent.front().reader();
    // The first message is a broadcast type 6 carrying the string "stopLoop" and the 24-bit loop
    // id.
    EXPECT_EQ(stop.readUInt(5), 6u);
    EXPECT_EQ(std::string(stop.readString()), "stopLoop");
    EXPECT_EQ(stop.readUInt(24), static_cast<unsigned>(loop));
    EXPECT_EQ(sent.front().to, nullptr);
    zun::packet removal = sent.back().reader();
    // The last is a broadcast, reliable type 15 carrying only the 10-bit car id.
    EXPECT_EQ(removal.readUInt(5), 15u);
    EXPECT_EQ(removal.readUInt(10), static_cast<unsigned>(carId));
    EXPECT_EQ(removal.getStreamPos(), sent.back().message.getStreamPos());
    EXPECT_EQ(sent.back().to, nullptr);
    EXPECT_TRUE(sent.back().reliable);

    // What each client hears, in its own order.
    auto heardBy = [&](const zun::serverClientHandle* to) {
        std::vector<std::string> out;
        for (const recordedMessage& m : sent)
            if (m.to == to) {
                zun::packet p = m.reader();
                unsigned type = static_cast<unsigned>(p.readUInt(5));
                out.push_back(type == 13 ? "13/" + std::to_string(p.readUInt(2)) : std::to_string(type));
            }
        return out;
    };
    // Every client hears both light removals. The two controllers of seated bodies also get a type
    // 4, and the driver alone gets the two type 13 messages.
    EXPECT_EQ(heardBy(driver->handle), (std::vector<std::string>{"8", "8", "4", "13/0", "13/3"}));
    EXPECT_EQ(heardBy(passenger->handle), (std::vector<std::string>{"8", "8", "4"}));
    EXPECT_EQ(heardBy(bystander->handle), (std::vector<std::string>{"8", "8"}));
    EXPECT_EQ(heardBy(nullptr), (std::vector<std::string>{"6", "15"}));

    std::vector<dynamic*> bodies{driverBody, passengerBody, prop, outside};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        dynamic* d = bodies[i];
        EXPECT_EQ(d->seatChassis, nullptr);
        // Seated bodies are lifted 10 in y, keep their rotation, and take the chassis velocity.
        // The body outside the car is not touched.
        EXPECT_EQ(d->position(), before[i].getOrigin() + btVector3(0, 10, 0));
        EXPECT_EQ(d->getWorldTransform().getBasis(), before[i].getBasis());
        EXPECT_EQ(d->getLinearVelocity(), btVector3(5, -2, 7));
    }
    EXPECT_EQ(outside->position(), before[3].getOrigin());
    EXPECT_EQ(outside->getLinearVelocity(), btVector3(0, 0, 0));

    EXPECT_EQ(driver->drivenCar, nullptr);
    EXPECT_EQ(driver->player, driverBody);
    // The driver's body gets back the collision flags saved when it was seated.
    EXPECT_EQ(driverBody->getCollisionFlags(), driverBody->savedCollisionFlags);
    EXPECT_EQ(passenger->wrenchBrick, nullptr);
    EXPECT_TRUE(world->brickCars.empty());
    EXPECT_EQ(world->carByCarId(carId), nullptr);
    EXPECT_TRUE(world->carSoundLoops.empty());
    EXPECT_TRUE(world->lights.empty());
    // The chassis leaves physics; the ground and the four bodies remain.
    EXPECT_EQ(world->physicsWorld->getNumCollisionObjects(), 5); // the ground and four bodies
    EXPECT_EQ(testsupport::checkReferences(*world), "");
    // The vehicle is no longer stepped.
    run(0.1);

    // A null car is ignored and sends nothing.
    world->removeBrickCar(nullptr);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(carRemoval, carWithoutLoopLightsOrRidersSendsOnlyItsRemoval)
{
    addClient();
    brickCar* car = standardCar();
    ASSERT_NE(car, nullptr);
    recorder.take();
    world->removeBrickCar(car);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    // Without a sound loop, lights or riders, only the type 15 removal is sent.
    EXPECT_EQ(sent[0].type(), 15u);
    EXPECT_EQ(world->physicsWorld->getNumCollisionObjects(), 1);
}
