/*
 * Drives the server's car-load handling through the car handler fixture with one guest, checking
 * how the load messages (header, lights, basic bricks, special bricks, wheels) build a pending car
 * on the sending client and how the last part to arrive turns it into a brickCar or, when not
 * loading as a vehicle, into plain bricks. Each test sends packets, then inspects the world, the
 * client's pending fields, the log and what the recorder caught; recorder.take() returns and
 * clears those messages, so tests call it before a step to see only that step. The fake clock
 * drives the five-second spacing between accepted loads, the stall timeout and the once-a-second
 * log limiter, so rows advance it between loads. Rows that leave a load pending call
 * dropPendingCar before the next row.
 */
#include "carLoadFixture.h"

#include "brick.h"
#include "brickType.h"
#include "dynamic.h"
#include "light.h"
#include "worldUpkeep.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using testclient::carBasicBrick;
using testclient::carLight;
using testclient::carSpecialBrick;
using testclient::carWheel;
using testclient::savedCar;
using testsupport::bottomPrints;
using testsupport::ofType;
using testsupport::printed;

namespace {

// Fed into positions, colours, cosines and wheel settings to show that a load carrying any number
// that is not finite is dropped.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// Builds a basic brick at a car-local position; w, h and l fill width, heightPlates and length,
// while `height` is a separate field set as given (0 for most bricks here, the layer number in the
// size-cap test).
carBasicBrick basicAt(float x, float y, float z, unsigned height, unsigned w, unsigned h, unsigned l)
{
    carBasicBrick b;
    b.position = {x, y, z};
    b.height = height;
    b.width = w;
    b.heightPlates = h;
    b.length = l;
    return b;
}

// The fixture's type ids are signed ints and are cast into the message's unsigned field; the angle
// defaults to 0, and the wheel bricks below use 1.
carSpecialBrick specialAt(int typeId, float x, float y, float z, unsigned height, unsigned angle = 0)
{
    carSpecialBrick b;
    b.typeId = static_cast<unsigned>(typeId);
    b.position = {x, y, z};
    b.height = height;
    b.angle = angle;
    return b;
}

// Adds two ready-made saved cars to the one-guest fixture; both sit at (0, 10, 0), so the expected
// grid places and the height shift are measured from that origin.
struct loadFixture : testsupport::carLoadFixture {
    // A body plate, a brick on it, a steering seat, four wheel bricks with
    // their four wheel records, and one spotlight; at (0, 10, 0).
    savedCar smallCar(bool asVehicle = true)
    {
        savedCar car;
        car.asVehicle = asVehicle;
        car.position = {0, 10, 0};
        // The 6x2x10 body plate at the car origin and a small half-plate brick on it, 3 units
        // along z.
        car.basic = {basicAt(0, 0, 0, 0, 6, 2, 10), basicAt(0, 0.6f, 3, 2, 2, 1, 2)};
        car.basic[1].halfPlate = true;
        car.special = {specialAt(steeringType, 0, 0.8f, 1, 4)};
        for (float x : {-4.0f, 4.0f})
            for (float z : {-4.0f, 4.0f}) {
                // One wheel brick per corner at x and z of plus or minus 4, angle 1; the outer
                // loop runs over x, so the first two wheels have x of -4, which the as-bricks test
                // checks by wheel number.
                car.special.push_back(specialAt(wheelType, x, -0.8f, z, 0, 1));
                // Each wheel brick has a matching wheel record of radius 1.2, which the compiled
                // car reports as that wheel's second half-extent.
                carWheel w;
                w.radius = 1.2f;
                w.carPosition = {x, -0.1f, z};
                w.typeId = static_cast<unsigned>(wheelType);
                car.wheels.push_back(w);
            }
        // A red spotlight with cosine 0.5, so the compiled light's spot angle should be acos(0.5),
        // about 1.047 radians.
        carLight lamp;
        lamp.colour = {1, 0, 0};
        lamp.offset = {0, 1, 2};
        lamp.spotlight = true;
        lamp.cosine = 0.5f;
        car.lights = {lamp};
        return car;
    }

    // A car that is only bricks: no wheels, no lights.
    savedCar brickPair(bool asVehicle = false)
    {
        savedCar car;
        car.asVehicle = asVehicle;
        car.position = {0, 10, 0};
        // Two 2x3x2 basic bricks 4 units apart along x, with no wheels, special bricks or lights;
        // cut to one brick it gets the no-bricks refusal instead.
        car.basic = {basicAt(0, 0, 0, 0, 2, 3, 2), basicAt(4, 0, 0, 0, 2, 3, 2)};
        return car;
    }

    // One past the highest valid type id, so it serves as a type the catalogue does not have.
    std::size_t typeCount() const { return catalogue->brickTypes.size(); }
};

TEST_F(loadFixture, thePartsCompleteACarInAnyOrderOnTheLastToArrive)
{
    // The orders end on part 4, 0 or 1 and put the others in varied sequences, so completion
    // cannot rest on a fixed order.
    const std::vector<std::vector<std::size_t>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 2, 3, 4, 0}, {3, 0, 4, 2, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        // A new guest per order, so the spacing after an accepted load never refuses the next
        // order's car; it leaves at the end of the iteration.
        clientData* loader = guest("loader");
        // This account id should come back as the compiled car's ownerId.
        loader->accountId = 42;
        std::vector<zun::packet> parts = testclient::loadCarMessages(smallCar());
        ASSERT_EQ(parts.size(), 5u);
        std::size_t carsBefore = world->brickCars.size();
        // All parts but the last: the car must stay pending and stay out of the world's car list.
        for (std::size_t i = 0; i + 1 < order.size(); ++i)
            send(loader, parts[order[i]]);
        ASSERT_NE(loader->pendingCar, nullptr);
        EXPECT_EQ(world->brickCars.size(), carsBefore);
        // The pending light is in the world's list but nobody has heard of it.
        EXPECT_TRUE(ofType(recorder.take(), addOrRemoveLightType).empty());

        // The last part starts compiling, which prints to standard output, so the print is
        // captured and checked for the wheel-offset line.
        std::string output = sendCapturingOutput(loader, {parts[order.back()]});
        EXPECT_NE(output.find("Wheel offset: "), std::string::npos);
        ASSERT_EQ(world->brickCars.size(), carsBefore + 1);
        EXPECT_EQ(loader->pendingCar, nullptr);
        EXPECT_TRUE(loader->pendingLights.empty());
        brickCar* car = world->brickCars.back();
        EXPECT_EQ(car->ownerId, 42);
        // The wheel bricks became the four wheel records' wheels.
        ASSERT_EQ(car->wheels.size(), 4u);
        for (const wheelData& w : car->wheels) {
            EXPECT_EQ(w.wheelTypeId, wheelType);
            EXPECT_FLOAT_EQ(static_cast<float>(w.halfExtents[1]), 1.2f);
        }
        // Body plate, top brick and steering seat: the four wheel bricks became wheels and are not
        // car bricks.
        ASSERT_EQ(car->carBricks.size(), 3u);
        EXPECT_EQ(std::count_if(car->carBricks.begin(), car->carBricks.end(), [](brick* b) { return b->isSteering; }),
                  1);
        // The light rides on the car, lowered by the height shift, and is
        // told to every client now.
        ASSERT_EQ(car->lights.size(), 1u);
        light* lamp = car->lights[0];
        EXPECT_EQ(lamp->attachedCar, car);
        // Compiling moves the chassis away from the requested y of 10; the light's stored y offset
        // is 1 minus that shift, so a chassis at y 10.4 would give an offset of 0.6.
        double shift = car->chassis->getWorldTransform().getOrigin().y() - 10;
        EXPECT_NEAR(lamp->carOffset[1], 1 - shift, 1e-5);
        EXPECT_TRUE(lamp->spotlight);
        EXPECT_NEAR(lamp->spotDirection[3], std::acos(0.5), 1e-6);
        // Only now is the light announced, one add message per connected client.
        EXPECT_EQ(ofType(recorder.take(), addOrRemoveLightType).size(), world->clients.size());
        leave(loader);
    }
}

TEST_F(loadFixture, aLoadWaitsForALightsAndAWheelsMessageEvenWhenEmpty)
{
    savedCar car = brickPair();
    // A header announcing two basic and no special bricks; the load still waits for a wheels and a
    // lights message, empty or not.
    send(client, testclient::loadCarHeader(2, 0, false, car.position));
    send(client, testclient::loadCarBasicBricks(car.basic));
    send(client, testclient::loadCarWheels({}));
    EXPECT_NE(client->pendingCar, nullptr);
    send(client, testclient::loadCarLights({}));
    // Loaded as bricks, the two bricks go straight into the world.
    EXPECT_EQ(client->pendingCar, nullptr);
    EXPECT_EQ(world->allBricks.size(), 2u);
}

TEST_F(loadFixture, aBadSizeDropsItsBrickAndTheRestOfTheMessageButCountsThemAll)
{
    struct row {
        const char* name;
        std::function<void(std::vector<carBasicBrick>&)> spoil;
        std::size_t kept;
    };
    // Sizes up to 254 are kept; a width or length of 255, or a height of 0, drops that brick and
    // every brick after it in the same message, so a bad second brick keeps one and a bad first
    // brick keeps none.
    const std::vector<row> rows = {
        {"all 254", [](auto& b) { b[1].width = b[1].heightPlates = b[1].length = 254; }, 3},
        {"second width 255", [](auto& b) { b[1].width = 255; }, 1},
        {"second height 0", [](auto& b) { b[1].heightPlates = 0; }, 1},
        {"first length 255", [](auto& b) { b[0].length = 255; }, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<carBasicBrick> bricks = {basicAt(0, 0, 0, 0, 2, 3, 2), basicAt(3, 0, 0, 0, 2, 3, 2),
                                             basicAt(6, 0, 0, 0, 2, 3, 2)};
        r.spoil(bricks);
        send(client, testclient::loadCarHeader(3, 0, false, {0, 10, 0}));
        send(client, testclient::loadCarBasicBricks(bricks));
        ASSERT_NE(client->pendingCar, nullptr);
        EXPECT_EQ(client->pendingCar->carBricks.size(), r.kept);
        // The dropped bricks still count against the header's three, so nothing is left to wait
        // for.
        EXPECT_EQ(client->pendingBasicLeft, 0);
        dropPendingCar(*world, client);
    }

    // A special brick of a type the catalogue does not have: an error line,
    // and the bricks after it are not read.
    send(client, testclient::loadCarHeader(0, 3, false, {0, 10, 0}));
    // Three special bricks with the unknown type in the middle: the first is kept, the other two
    // are lost but counted.
    carSpecialBrick unknown = specialAt(0, 0, 0, 0, 0);
    unknown.typeId = static_cast<unsigned>(typeCount());
    send(client, testclient::loadCarSpecialBricks(
                     {specialAt(steeringType, 0, 0, 0, 0), unknown, specialAt(steeringType, 3, 0, 0, 0)}));
    EXPECT_EQ(client->pendingCar->carBricks.size(), 1u);
    EXPECT_EQ(client->pendingSpecialLeft, 0);
    EXPECT_TRUE(log.has("Invalid typeID " + std::to_string(typeCount()) + " on special brick carPlant request."));
}

TEST_F(loadFixture, wheelRecordsKeepTheirPlaceWithTypeZeroWhenTheTypeIsNoWheelAndAreClamped)
{
    // Each row holds a wheel type id, the id the stored wheel should carry, and the log line
    // expected for it, empty when there is none.
    struct row {
        int typeId;
        int stored;
        std::string errorLine;
    };
    const int missing = static_cast<int>(typeCount());
    const std::vector<row> rows = {
        {wheelType, wheelType, ""},
        {missing, 0, "Invalid typeID " + std::to_string(missing) + " on special brick carPlant request."},
        {steeringType, 0,
         "Wheel brick data type " + std::to_string(steeringType) + "/steering seat from loaded car is not wheel?"},
    };
    std::vector<carWheel> wheels;
    for (const row& r : rows) {
        carWheel w;
        w.radius = 1;
        w.typeId = static_cast<unsigned>(r.typeId);
        // Out-of-range settings on every record: the stored wheels show brake -5 raised to 0,
        // steer 4 lowered to 3.1415 and a rest length of 0.05 raised to 0.1.
        w.settings.brake = -5;
        w.settings.steer = 4;
        w.settings.suspensionRestLength = 0.05f;
        wheels.push_back(w);
    }
    // A wheels message with no header before it still starts a pending car; each record keeps its
    // index as wheelNumber even when its type is replaced by 0.
    send(client, testclient::loadCarWheels(wheels));
    ASSERT_NE(client->pendingCar, nullptr);
    ASSERT_EQ(client->pendingCar->wheels.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const wheelData& w = client->pendingCar->wheels[i];
        EXPECT_EQ(w.wheelTypeId, rows[i].stored);
        EXPECT_EQ(w.wheelNumber, static_cast<int32_t>(i));
        EXPECT_FLOAT_EQ(w.brake, 0);
        EXPECT_FLOAT_EQ(w.steer, 3.1415f);
        EXPECT_FLOAT_EQ(w.suspensionRestLength, 0.1f);
        // Every loaded wheel is expected to have axle[0] of -1.
        EXPECT_EQ(w.axle[0], -1);
        if (!rows[i].errorLine.empty()) {
            EXPECT_TRUE(log.has(rows[i].errorLine)) << rows[i].errorLine;
        }
    }
}

TEST_F(loadFixture, aStalledLoadIsDroppedOnlyAfterMoreThanTenSeconds)
{
    // A silence of 10000 ms is kept and 10001 ms is dropped: the drop needs the silence to exceed
    // stalledCarLoadMs, as the expected value below is computed.
    for (uint32_t silence : {10000u, 10001u}) {
        SCOPED_TRACE(silence);
        log.clear();
        // Lights go first, so a pending light sits in the world's list and must leave with the
        // drop.
        send(client, testclient::loadCarLights(smallCar().lights));
        send(client, testclient::loadCarBasicBricks(smallCar().basic));
        ASSERT_EQ(world->lights.size(), 1u);
        clock.now += silence;
        // The stall check runs in the players' upkeep, not when the clock moves.
        upkeepPlayers(*world);
        bool dropped = silence > stalledCarLoadMs;
        EXPECT_EQ(client->pendingCar == nullptr, dropped);
        EXPECT_EQ(log.has("User: " + client->playerName + " has a partially loaded car that will now be deleted."),
                  dropped);
        EXPECT_EQ(world->lights.empty(), dropped);
        if (dropped) {
            // A dropped load also clears the lights-done flag and the brick counter, so a later
            // load starts from nothing.
            EXPECT_FALSE(client->pendingLightsDone);
            EXPECT_EQ(client->pendingBasicLeft, 0);
        }
        // Clears the load kept in the 10000 ms row, so the next row starts empty.
        dropPendingCar(*world, client);
    }
}

TEST_F(loadFixture, aSecondCarNeedsFiveSecondsAfterTheFirstWasAccepted)
{
    // The first accepted load sets lastCarLoadMs, which the rows measure from.
    sendAll(client, testclient::loadCarMessages(brickPair()));
    ASSERT_EQ(world->allBricks.size(), 2u);
    struct row {
        uint32_t after;
        bool accepted;
    };
    int x = 10;
    for (row r : {row{4999, false}, row{5000, true}}) {
        SCOPED_TRACE(r.after);
        uint32_t start = client->lastCarLoadMs;
        // 4999 ms after that load is refused and 5000 ms is accepted, so the spacing of 5000 ms
        // counts as enough.
        clock.now = start + r.after;
        recorder.take();
        savedCar car = brickPair();
        // Each row moves the car 10 further along x, to 20 and then 30, so its bricks do not land
        // on earlier ones.
        car.position.x = static_cast<float>(x += 10);
        std::size_t before = world->allBricks.size();
        sendAll(client, testclient::loadCarMessages(car));
        EXPECT_EQ(world->allBricks.size(), before + (r.accepted ? 2 : 0));
        std::vector<printed> prints = bottomPrints(recorder.take(), client);
        if (r.accepted)
            EXPECT_TRUE(prints.empty());
        else
            EXPECT_EQ(prints, (std::vector<printed>{{"Please wait a bit longer before planting another car!", 5000}}));
        // Only an accepted load moves lastCarLoadMs; a refused one leaves it where it was.
        EXPECT_EQ(client->lastCarLoadMs, r.accepted ? clock.now : start);
    }
}

TEST_F(loadFixture, refusalsPrintTheirReasonAndBuildNothing)
{
    struct row {
        const char* name;
        std::function<savedCar()> car;
        std::function<void(clientData*)> before;
        std::vector<printed> prints;
    };
    // A single basic brick gets the no-bricks refusal.
    auto oneBrick = [this] {
        savedCar car = brickPair();
        car.basic.resize(1);
        return car;
    };
    // Clearing canBuild refuses the load both as bricks and as a vehicle.
    auto noBuilding = [](clientData* c) { c->canBuild = false; };
    const std::vector<row> rows = {
        {"one brick", oneBrick, [](clientData*) {}, {{"There were no bricks in your car to load!", 5000}}},
        {"no building, as bricks", [this] { return smallCar(false); }, noBuilding, {{"You cannot build!", 5000}}},
        {"no building, as a vehicle", [this] { return smallCar(); }, noBuilding, {{"You cannot build!", 5000}}},
        {"a listener cancels", [this] { return smallCar(); },
         [this](clientData*) {
             // A listener returning true cancels the load with no bottom print; it stores
             // asVehicle as 1 or 0 in a global checked after the loop.
             ASSERT_TRUE(run(R"(
                 function refuse(client, car, asVehicle) seenAsVehicle = asVehicle and 1 or 0 return true end
                 registerEventListener("clientTryLoadCar", "refuse"))"));
         },
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh guest per row, so each starts with lastCarLoadMs of 0, which a refusal must
        // leave unchanged.
        clientData* loader = guest("loader");
        r.before(loader);
        recorder.take();
        sendAll(loader, testclient::loadCarMessages(r.car()));
        EXPECT_EQ(loader->pendingCar, nullptr);
        EXPECT_TRUE(world->brickCars.empty());
        EXPECT_TRUE(world->allBricks.empty());
        EXPECT_TRUE(world->lights.empty());
        EXPECT_EQ(loader->lastCarLoadMs, 0u);
        EXPECT_EQ(bottomPrints(recorder.take(), loader), r.prints);
        leave(loader);
    }
    // The cancelling listener, registered only in the last row, was called and saw the load as a
    // vehicle.
    EXPECT_EQ(number("seenAsVehicle"), 1);
}

TEST_F(loadFixture, tryLoadCarListenersGetAHandleOfTheCarThatNamesNoCarOutsideTheWorld)
{
    // Per call the listener records the client's name, the car handle, asVehicle and what
    // getNumBricks returns while the load is decided; returning refuseNext refuses or allows it.
    ASSERT_TRUE(run(R"(
        seen = {}
        function watch(client, car, asVehicle)
            seen[#seen + 1] = {name = client:getName(), car = car, asVehicle = asVehicle, bricks = car:getNumBricks()}
            return refuseNext
        end
        registerEventListener("clientTryLoadCar", "watch"))")) << lastError;
    clientData* loader = guest("loader");
    // Refused first, then accepted and compiled.
    for (const char* refuse : {"refuseNext = true", "refuseNext = false"}) {
        ASSERT_TRUE(run(refuse)) << lastError;
        sendAll(loader, testclient::loadCarMessages(smallCar()));
    }
    ASSERT_EQ(world->brickCars.size(), 1u);
    // The compiled car, reached by index 0, has the three non-wheel bricks, unlike the handle the
    // listener was given.
    ASSERT_TRUE(run(R"(
        assert(#seen == 2)
        for _, s in ipairs(seen) do
            assert(s.name == "loader_Guest" and s.asVehicle == true)
            assert(type(s.car) == "table" and s.car.type == "brickCar" and s.car.id == -1)
            -- Being decided, the car is in no list; dropped or compiled, the
            -- handle still names none.
            assert(s.bricks == nil)
            assert(s.car:getNumBricks() == nil)
        end
        assert(getBrickCarIdx(0):getNumBricks() == 3)
    )")) << lastError;
}

TEST_F(loadFixture, asBricksEachBrickLandsAtThePositionPlusItsOwnAndCanBeUndone)
{
    // A brick already where the second car brick goes.
    brick* blocker = plant(basicBrick(0, 27, 3, 2, 1, 2));
    ASSERT_NE(blocker, nullptr);
    savedCar car = smallCar(false);
    // Material class 1 and value 5 show up on the body as 1005, and colour 51 of 255 as 0.2.
    car.basic[0].materialClass = 1;
    car.basic[0].materialValue = 5;
    car.basic[0].colour = {255, 0, 51, 255};
    // Only wheel record 2 gets a brake of 123, so wheel brick 2 alone shows it while the others
    // keep 400.
    car.wheels[2].settings.brake = 123;
    client->accountId = 9;
    recorder.take();
    sendAll(client, testclient::loadCarMessages(car));
    ASSERT_EQ(client->pendingCar, nullptr);
    EXPECT_TRUE(world->brickCars.empty());
    // Body, steering seat and four wheel bricks; the blocked brick is gone.
    ASSERT_EQ(client->ownBricks.size(), 6u);
    ASSERT_EQ(world->allBricks.size(), 7u);
    EXPECT_TRUE(world->lights.empty());
    // ownBricks holds the placed bricks in load order: body first, steering seat second, then the
    // four wheels.
    brick* body = client->ownBricks[0];
    EXPECT_EQ(body->gridX, 0);
    EXPECT_EQ(body->gridY, 25);
    EXPECT_EQ(body->gridZ, 0);
    EXPECT_EQ(body->material, 1005);
    EXPECT_FLOAT_EQ(body->color[2], 0.2f);
    EXPECT_EQ(body->ownerId, 9);
    EXPECT_TRUE(client->ownBricks[1]->isSteering);
    EXPECT_EQ(client->ownBricks[1]->gridY, 29);
    // Wheel bricks take the settings of the wheel record with their number.
    for (int i = 0; i < 4; ++i) {
        auto* w = dynamic_cast<wheelBrick*>(client->ownBricks[static_cast<std::size_t>(2 + i)]);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->wheelNumber, i);
        EXPECT_FLOAT_EQ(w->wheel.brake, i == 2 ? 123.0f : 400.0f);
        EXPECT_EQ(w->gridX, i < 2 ? -4 : 4);
    }
    // Announced in the next tick's batch, not one message per brick.
    EXPECT_TRUE(ofType(recorder.take(), addBricksType).empty());
    EXPECT_EQ(world->newBricks.size(), 6u);
    world->announceNewBricks();
    EXPECT_EQ(ofType(recorder.take(), addBricksType).size(), 1u);

    // Each placed brick is on the undo list; undo takes the last one, which is then gone from the
    // world by its net id.
    ASSERT_EQ(client->undoList.size(), 6u);
    int32_t lastId = client->undoList.back();
    send(client, testclient::undoBrick());
    EXPECT_EQ(world->brickByNetId(lastId), nullptr);
    EXPECT_EQ(client->ownBricks.size(), 5u);
}

// A car at x = 1e9 with a brick at car-local x = 3e9 once overflowed the
// grid sum (undefined behaviour) and placed the brick at a wrapped x. A
// brick whose place lies outside the grid is refused as the world refuses
// it; the others of the load are placed.
TEST_F(loadFixture, asBricksAPlaceOutsideTheGridIsRefused)
{
    // A car-local offset of exactly maxCarLocalOffset is allowed, as the last row places both
    // bricks, so rows pair it with car positions far out.
    const float edge = maxCarLocalOffset;
    struct row {
        const char* what;
        testclient::vec3 position;
        float localX;
        std::size_t placed;
    };
    // With the car at x 32760 the first brick is placed and the second, 10 further at 32770, is
    // refused; at 3e9, at 1e9 with the full offset, or a million units below ground, neither is.
    const std::vector<row> rows{
        {"the sum beyond 32 bits", {3e9f, 10, 0}, 1, 0},
        {"1e9 along x", {1e9f, 10, 0}, edge, 0},
        {"past the 16-bit edge", {32760, 10, 0}, 10, 1},
        {"below the ground", {0, -1e6f, 0}, 0, 0},
        {"the car's reach from the origin", {0, 10, 0}, edge, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row waits out the spacing between loads and clears the last row's bricks.
        clock.advance(carLoadIntervalMs);
        world->clearAllBricks();
        client->ownBricks.clear();
        savedCar car = brickPair();
        car.position = r.position;
        car.basic[1].position.x = r.localX;
        sendAll(client, testclient::loadCarMessages(car));
        EXPECT_EQ(client->pendingCar, nullptr);
        EXPECT_EQ(world->allBricks.size(), r.placed);
        for (const brick* b : world->allBricks)
            EXPECT_LT(std::abs(b->gridX - r.position.x), 2 * edge);
    }
}

// Loaded cars stay when their loader leaves: each connection may have a few
// in the world at once, counted by address so that a reconnect does not
// start afresh, and the next is refused with a line to it.
TEST_F(loadFixture, aClientsLoadedCarsInTheWorldAreBounded)
{
    // Each load waits out the spacing, sends the car with compiler output captured and returns
    // only the bottom prints the loader got, empty when accepted.
    auto load = [this](clientData* c, float x, bool asVehicle = true) {
        clock.advance(carLoadIntervalMs);
        savedCar car = smallCar(asVehicle);
        car.position.x = x;
        recorder.take();
        sendCapturingOutput(c, testclient::loadCarMessages(car));
        return bottomPrints(recorder.take(), c);
    };
    for (std::size_t i = 0; i < maxLoadedCarsPerClient; ++i)
        EXPECT_TRUE(load(client, 30.0f * i).empty());
    ASSERT_EQ(world->brickCars.size(), maxLoadedCarsPerClient);

    uint32_t lastAccepted = client->lastCarLoadMs;
    // The fourth car is refused, and lastCarLoadMs stays at the last accepted load.
    EXPECT_EQ(load(client, 200), (std::vector<printed>{{"You already have 3 cars in the world!", 5000}}));
    EXPECT_EQ(world->brickCars.size(), maxLoadedCarsPerClient);
    EXPECT_EQ(client->lastCarLoadMs, lastAccepted);
    EXPECT_TRUE(world->lights.size() == maxLoadedCarsPerClient) << "the refused load's lamp is gone";

    // Bricks are not a car; another connection has its own allowance.
    EXPECT_TRUE(load(client, 300, false).empty());
    clientData* ann = guest("ann");
    // Ann shares the first guest's address: with two connections the address may hold six cars,
    // and it now holds four.
    EXPECT_TRUE(load(ann, 400).empty());
    EXPECT_EQ(world->brickCars.size(), maxLoadedCarsPerClient + 1);

    // A car gone from the world no longer counts.
    world->removeBrickCar(world->brickCars.front());
    EXPECT_TRUE(load(client, 500).empty());
    EXPECT_EQ(world->brickCars.size(), maxLoadedCarsPerClient + 1);

    // Ann leaves her car behind and comes back from the same address: the
    // address's cars still count, for one allowance each connection.
    leave(ann);
    // With ann gone her car still counts, and one connection's allowance of three is below the
    // address's four cars.
    EXPECT_EQ(load(client, 600), (std::vector<printed>{{"You already have 3 cars in the world!", 5000}}));
    // Bob's pings, which these messages bypass, keep him through the
    // transport's run that admits the new connection.
    client->handle->lastHeardMs = zun::getTicks();
    clientData* again = guest("ann");
    // Two connections allow six: the first guest's three, ann's left car and two for the new
    // connection, whose third is refused.
    EXPECT_TRUE(load(again, 700).empty());
    EXPECT_TRUE(load(again, 800).empty());
    EXPECT_FALSE(load(again, 900).empty());
    EXPECT_EQ(world->brickCars.size(), 2 * maxLoadedCarsPerClient);

    // Another address has its own.
    clientData* far = guest("far");
    // Flipping one bit of the host puts this guest on a different address with its own allowance.
    far->handle->clientAddress.host ^= 0x01000000;
    EXPECT_TRUE(load(far, 1000).empty());
}

TEST_F(loadFixture, aTypeThatIsBothSteeringAndWheelLoadsAsASteeringBrick)
{
    // With both flags, the loaded brick is steering and not a wheel; special bricks are read
    // without any header.
    int both = testsupport::addSpecialType(*catalogue, "steering wheel", 2, 2, 2, true);
    send(client, testclient::loadCarSpecialBricks({specialAt(both, 0, 0, 0, 0)}));
    ASSERT_EQ(client->pendingCar->carBricks.size(), 1u);
    EXPECT_TRUE(client->pendingCar->carBricks[0]->isSteering);
    EXPECT_FALSE(client->pendingCar->carBricks[0]->isWheel);
}

TEST_F(loadFixture, loadsPastTheCapsAreDropped)
{
    struct row {
        const char* name;
        std::function<std::vector<zun::packet>()> messages;
        bool dropped;
    };
    // Builds `count` 1x1x1 bricks, 25 along x, 25 rows along z, then the next height value every
    // 625, and returns only the messages after the first headers + 2, so no header is sent.
    auto bricks = [](std::size_t count) {
        savedCar car;
        for (std::size_t i = 0; i < count; ++i)
            car.basic.push_back(basicAt(static_cast<float>(i % 25), 0, static_cast<float>(i / 25 % 25),
                                        static_cast<unsigned>(i / 625), 1, 1, 1));
        std::vector<zun::packet> all = testclient::loadCarMessages(car);
        // Only the brick messages: the headers come last.
        std::size_t headers = (count + 1022) / 1023;
        return std::vector<zun::packet>(all.begin() + static_cast<std::ptrdiff_t>(headers + 2), all.end());
    };
    auto wheels = [this](std::size_t count) {
        carWheel w;
        w.radius = 1;
        w.typeId = static_cast<unsigned>(wheelType);
        return std::vector<carWheel>(count, w);
    };
    // The brick cap is 10000: 10001 received bricks drop the load, as do headers announcing 9 x
    // 1023 + 794 = 10001, adding special to basic; wheels stop at 31, counted across messages.
    const std::vector<row> rows = {
        {"10,000 bricks", [&] { return bricks(10000); }, false},
        {"10,001 bricks", [&] { return bricks(10001); }, true},
        {"headers announcing 10,001",
         [] {
             std::vector<zun::packet> m;
             for (int i = 0; i < 9; ++i)
                 m.push_back(testclient::loadCarHeader(1023, 0, true, {}));
             m.push_back(testclient::loadCarHeader(0, 794, true, {}));
             return m;
         },
         true},
        {"31 wheels", [&] { return std::vector<zun::packet>{testclient::loadCarWheels(wheels(31))}; }, false},
        {"32 wheels",
         [&] {
             return std::vector<zun::packet>{testclient::loadCarWheels(wheels(31)),
                                             testclient::loadCarWheels(wheels(1))};
         },
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        // Past the second that holds the last row's line back.
        clock.advance(1000);
        sendAll(client, r.messages());
        EXPECT_EQ(client->pendingCar == nullptr, r.dropped);
        EXPECT_EQ(log.has("Car load from " + client->playerName + " dropped: too large."), r.dropped);
        dropPendingCar(*world, client);
    }
    // Ten thousand received bricks still make a car once a header arrives.
    sendAll(client, bricks(10000));
    send(client, testclient::loadCarLights({}));
    carWheel w;
    w.radius = 1;
    w.typeId = static_cast<unsigned>(wheelType);
    send(client, testclient::loadCarWheels({w}));
    // This header's count of 1023 does not cut the bricks already received: the car gets all
    // 10000.
    sendCapturingOutput(client, {testclient::loadCarHeader(1023, 0, true, {0, 20, 0})});
    ASSERT_EQ(world->brickCars.size(), 1u);
    EXPECT_EQ(world->brickCars[0]->carBricks.size(), 10000u);
}

TEST_F(loadFixture, aNumberThatIsNotUsableDropsTheLoad)
{
    struct row {
        const char* name;
        std::function<zun::packet(savedCar&)> message;
    };
    // Each row spoils one number in a message sent after the lights and basic bricks, so a pending
    // light must go with the drop; a wheel radius of 0 or -1 counts as unusable too.
    const std::vector<row> rows = {
        {"header position", [](savedCar&) { return testclient::loadCarHeader(2, 0, true, {notANumber, 0, 0}); }},
        {"light colour",
         [](savedCar& c) {
             c.lights[0].colour.g = infinity;
             return testclient::loadCarLights(c.lights);
         }},
        {"spotlight cosine",
         [](savedCar& c) {
             c.lights[0].cosine = notANumber;
             return testclient::loadCarLights(c.lights);
         }},
        {"wheel radius 0",
         [](savedCar& c) {
             c.wheels[1].radius = 0;
             return testclient::loadCarWheels(c.wheels);
         }},
        {"wheel radius -1",
         [](savedCar& c) {
             c.wheels[1].radius = -1;
             return testclient::loadCarWheels(c.wheels);
         }},
        {"wheel setting",
         [](savedCar& c) {
             c.wheels[3].settings.frictionSlip = infinity;
             return testclient::loadCarWheels(c.wheels);
         }},
        {"basic brick x",
         [](savedCar& c) {
             c.basic[1].position.x = -infinity;
             return testclient::loadCarBasicBricks(c.basic);
         }},
        {"special brick z",
         [](savedCar& c) {
             c.special[2].position.z = notANumber;
             return testclient::loadCarSpecialBricks(c.special);
         }},
        // Once accepted and described to everyone.
        {"basic brick at 3e38",
         [](savedCar& c) {
             c.basic[0].position = {3e38f, -3e38f, 3e38f};
             return testclient::loadCarBasicBricks(c.basic);
         }},
        {"special brick beyond the car's reach",
         [](savedCar& c) {
             // Just 0.01 past maxCarLocalOffset below the car drops the load.
             c.special[1].position.y = -(maxCarLocalOffset + 0.01f);
             return testclient::loadCarSpecialBricks(c.special);
         }},
        {"wheel beyond the car's reach",
         [](savedCar& c) {
             c.wheels[0].carPosition.x = 3e38f;
             return testclient::loadCarWheels(c.wheels);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        // Past the one-second log limit, so each row's line is written.
        clock.advance(1000);
        savedCar car = smallCar();
        send(client, testclient::loadCarLights(car.lights));
        send(client, testclient::loadCarBasicBricks(car.basic));
        send(client, r.message(car));
        EXPECT_EQ(client->pendingCar, nullptr);
        EXPECT_TRUE(world->lights.empty());
        EXPECT_TRUE(log.has("Car load from " + client->playerName + " dropped: a number in it is not usable."));
    }
    // A flood of them logs one line a second.
    log.clear();
    clock.advance(1000);
    savedCar car = smallCar();
    // A hundred bad headers within one second: each is dropped, but only one line is logged.
    for (int i = 0; i < 100; ++i)
        send(client, rows[0].message(car));
    EXPECT_EQ(log.lines.size(), 1u);
}

// Pending lights are in the world's light list: every way a load ends
// takes them out of it (AddressSanitizer sees any that leak or dangle),
// without telling clients of lights they never had.
TEST_F(loadFixture, everyEndOfALoadTakesItsLightsOutOfTheWorld)
{
    struct row {
        const char* name;
        std::function<void(clientData*)> end;
        std::size_t lightsLeft;
    };
    // Default lamps; only their count matters here.
    auto lamps = [](std::size_t n) { return std::vector<carLight>(n); };
    // The car's messages but its lights: the two lamps sent first stay pending.
    auto keepingLamps = [](const savedCar& car) {
        std::vector<zun::packet> m = testclient::loadCarMessages(car);
        // Index 1 is the lights message; without it the lamps sent earlier stay the car's lights.
        m.erase(m.begin() + 1);
        return m;
    };
    // A second lights message replaces the two pending lamps with one.
    const std::vector<row> rows = {
        {"a second lights message", [&](clientData* c) { send(c, testclient::loadCarLights(lamps(1))); }, 1},
        {"placed as bricks", [&](clientData* c) { sendAll(c, keepingLamps(brickPair())); }, 0},
        {"refused",
         [&](clientData* c) {
             savedCar car = brickPair();
             car.basic.resize(1);
             sendAll(c, keepingLamps(car));
         },
         0},
        {"stalled",
         [&](clientData*) {
             clock.now += stalledCarLoadMs + 1;
             upkeepPlayers(*world);
         },
         0},
        {"the client leaves", [&](clientData* c) { leave(c); }, 0},
        {"too large",
         [&](clientData* c) {
             // Five headers of 1023 basic and 1023 special announce 10230 bricks, past the 10000
             // cap.
             for (int i = 0; i < 5; ++i)
                 send(c, testclient::loadCarHeader(1023, 1023, false, {}));
         },
         0},
        {"not a number", [&](clientData* c) { send(c, testclient::loadCarHeader(1, 1, false, {0, infinity, 0})); }, 0},
        {"a listener kicks the client",
         [&](clientData* c) {
             // The listener kicks the loader while its car is decided; it is unregistered
             // afterwards so later rows run without it.
             defineKickClient();
             ASSERT_TRUE(run(R"(
                 function kick(client, car, asVehicle) kickClient(client.id) return false end
                 registerEventListener("clientTryLoadCar", "kick"))"));
             sendAll(c, keepingLamps(brickPair()));
             ASSERT_TRUE(run(R"(unregisterEventListener("clientTryLoadCar", "kick"))"));
         },
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clientData* loader = guest("loader");
        // The net id is kept because some rows end with the loader gone, so it is looked up again
        // before leaving.
        int32_t id = loader->netId;
        send(loader, testclient::loadCarLights(lamps(2)));
        ASSERT_EQ(world->lights.size(), 2u);
        recorder.take();
        r.end(loader);
        EXPECT_EQ(world->lights.size(), r.lightsLeft);
        // Nobody heard of them, so nobody is told they are gone.
        EXPECT_TRUE(ofType(recorder.take(), addOrRemoveLightType).empty());
        // checkReferences is expected to report nothing, an empty string.
        EXPECT_EQ(testsupport::checkReferences(*world), "");
        if (clientData* still = world->clientByNetId(id))
            leave(still);
        EXPECT_TRUE(world->lights.empty());
        // A copy is iterated because removeBrick changes allBricks; this clears bricks placed by
        // the as-bricks row.
        for (brick* b : std::vector<brick*>(world->allBricks))
            world->removeBrick(b, false);
    }
}

TEST_F(loadFixture, theNumberedPartsPastSpecialBricksCarryNothing)
{
    // Parts 5 to 7 start the pending car and stamp lastCarPacketMs with the current time, but add
    // no bricks.
    for (unsigned part : {5u, 6u, 7u})
        send(client, testclient::loadCarEmptyPart(part));
    ASSERT_NE(client->pendingCar, nullptr);
    EXPECT_TRUE(client->pendingCar->carBricks.empty());
    EXPECT_EQ(client->lastCarPacketMs, clock.now);
}

} // namespace
