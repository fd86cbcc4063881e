// The brick car script functions: `brickCarMETATABLE` and its two globals.

#include "carFixture.h"
#include "luaFixture.h"
#include "scriptCases.h"

using namespace scripttest;
using testclient::serverType;

namespace {

// Fixture for the brick car script cases: it builds cars through standardCar, publishes each as a
// Lua global, and keeps the first car's starting transform so that cases can check what a refused
// setter left alone.
struct carScripts : testsupport::withLua<testsupport::carWorld> {
    // Where the first car stood as the case began.
    btTransform placed;

    // A compiled car whose handle is the global `name`.
    brickCar* carNamed(const char* name, int dx = 0)
    {
        // The dx argument offsets the car's placement. twoCars passes 30 for the second car, and
        // the index cases expect that car at getBrickCarIdx(1).
        brickCar* made = standardCar(0, 0, dx);
        // The transform is recorded only for the first car made, so a second car never overwrites
        // the reference that nonFiniteNumbersAreRefusedBySetters compares against.
        if (world->brickCars.size() == 1)
            placed = made->chassis->getWorldTransform();
        // Stores the handle under the given name, so case code can refer to the car as car, other
        // or newer.
        luaPushBrickCar(L, made);
        setGlobalRaw(L, name);
        // Drains the recorder after the setup work, so a case's expected messages are matched only
        // against what its own code sends.
        recorder.take();
        return made;
    }

    // Returns the earliest car still in the world. It assumes at least one car exists; after a
    // removal it is whichever car took the front place.
    brickCar* first() { return world->brickCars.front(); }

    // Gives the new client an account id and sets its login state to 2. The builder cases match a
    // car's ownerId against these account ids.
    clientData* clientWithAccount(int32_t account)
    {
        clientData* client = addClient();
        client->accountId = account;
        client->loginState = 2;
        return client;
    }
};

// One car, reachable from Lua as car.
void oneCar(carScripts& f)
{
    f.carNamed("car");
}

// Two cars in creation order: car at index 0 and other at index 1. Only the first one sets placed.
void twoCars(carScripts& f)
{
    f.carNamed("car");
    f.carNamed("other", 30);
}

// Sets the chassis to ISLAND_SLEEPING, so the cases can tell which setters wake it: setPosition
// and setVelocity do, while setAngularVelocity and setRotation leave it asleep.
void sleeping(carScripts& f)
{
    f.carNamed("car");
    f.first()->chassis->setActivationState(ISLAND_SLEEPING);
}

// The chassis' transform, to check what a refused or partial change kept.
btTransform chassisPlace(carScripts& f)
{
    // Reads the first car's chassis, never the second's, even in two-car setups.
    return f.first()->chassis->getWorldTransform();
}

// The tolerance of 1e-4 absorbs the error from the 0.7071 quaternion components, which are not an
// exact unit quaternion.
void expectNear(const btVector3& got, const btVector3& want)
{
    EXPECT_NEAR(got.x(), want.x(), 1e-4);
    EXPECT_NEAR(got.y(), want.y(), 1e-4);
    EXPECT_NEAR(got.z(), want.z(), 1e-4);
}

// Logged when the handle resolves to no car. Stale-handle cases expect it right after gone's line.
logLine noCar(const char* scope)
{
    return {scope, "Brick car with empty pointer passed!"};
}

// Logged when a handle names a car that has been removed. Each stale call expects this line first,
// then the refusal.
logLine gone(const char* scope)
{
    return {scope, "Brick car is no longer in the world!"};
}

// Returns a checker for a single removeCar message. ASSERT_NE only leaves the lambda, so a missing
// payload skips the id comparison but still fails the case.
auto removesCar(unsigned carId)
{
    return [carId](const testclient::serverMessage& m) {
        const auto* removed = m.get<testclient::removeCar>();
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->carId, carId);
    };
}

using carCase = scriptCase<carScripts>;

const std::vector<carCase> handleCases = {
    carCase{.name = "tostringNamesTheIdAlsoAfterRemoval",
            .setup = [](carScripts& f) {
                // Setting the counter gives this car id 4. tostring and the removeCar message both
                // show that id, including after the car is gone.
                f.world->nextBrickCarId = 4;
                oneCar(f);
            },
            .code = "local before = tostring(car) car:remove() return before, tostring(car)",
            .results = {luaText("(Brick Car 4)"), luaText("(Brick Car 4)")},
            .messages = {{serverType::removeCar, everyone, true, removesCar(4)}},
            .check = [](carScripts& f) { EXPECT_TRUE(f.world->brickCars.empty()); }},
    carCase{.name = "tostringOfATableWithoutIdSaysZero",
            .code = "return brickCarMETATABLE.__tostring({})",
            .results = {luaText("(Brick Car 0)")}},
    carCase{.name = "tostringOfAValueLuaCannotIndexRaisesLuasError",
            .code = "return brickCarMETATABLE.__tostring(5)",
            .luaError = "attempt to index"},
    carCase{.name = "staleHandleLogsThePopsLineThenTheRefusal",
            .setup = oneCar,
            .code = "car:remove() return select('#', car:getNumBricks())",
            .results = {luaInt(0)},
            .errors = {gone("brickCarGetNumBricks"), noCar("brickCarGetNumBricks")},
            .messages = {{serverType::removeCar, everyone, true, removesCar(0)}}},
    carCase{.name = "handleOfARemovedCarIsRefusedWhenAnotherTakesItsPlace",
            .setup =
                [](carScripts& f) {
                    // The first car, id 0, is removed before newer is made, so the global car
                    // holds a stale handle while a live car exists.
                    oneCar(f);
                    f.world->removeBrickCar(f.first());
                    // Newer's velocity of 1, 2, 3 is the canary. If the stale car:setVelocity
                    // reached the newer car, the check would see 0, 9, 0.
                    f.carNamed("newer")->chassis->setLinearVelocity(btVector3(1, 2, 3));
                },
            .code = "car:setVelocity(0, 9, 0) return newer:getNumBricks(), select('#', car:getPosition())",
            .results = {luaFloat(2), luaInt(0)},
            .errors = {gone("brickCarSetVelocity"), noCar("brickCarSetVelocity"), gone("brickCarGetPosition"),
                       noCar("brickCarGetPosition")},
            .check = [](carScripts& f) { EXPECT_EQ(f.first()->chassis->getLinearVelocity(), btVector3(1, 2, 3)); }},
    carCase{.name = "valuesThatAreNoHandleAreReported",
            .setup = oneCar,
            .code = "brickCarMETATABLE.remove(5) brickCarMETATABLE.remove({}) car.remove() return getNumBrickCars()",
            .results = {luaFloat(1)},
            .errors = {{"removeBrickCar", "No table for brickcar argument!"}, noCar("removeBrickCar"),
                       {"removeBrickCar", "No userdata for brickcar argument!"}, noCar("removeBrickCar"),
                       {"removeBrickCar", "No table for brickcar argument!"}, noCar("removeBrickCar")}},
    carCase{.name = "anExtraArgumentShiftsTheHandle",
            .setup = oneCar,
            .code = "return select('#', car:getRotation(1))",
            .results = {luaInt(0)},
            .errors = {{"brickCarGetRotation", "No table for brickcar argument!"}, noCar("brickCarGetRotation")}},
};

// Registers each entry of handleCases as a separate test under brickCarHandles.
SCRIPT_CASE_TABLE(brickCarHandles, carScripts, handleCases);

// The count and index globals. The count comes back as a Lua float, and indices start at 0 and
// follow creation order.
const std::vector<carCase> globalCases = {
    carCase{.name = "countIsAFloat", .setup = twoCars, .code = "return getNumBrickCars()", .results = {luaFloat(2)}},
    carCase{.name = "indexFindsCarsInTheOrderMade",
            .setup = twoCars,
            .code = "return getBrickCarIdx(0), getBrickCarIdx(1)",
            .results = {luaHandle(brickCarMetatable, 0), luaHandle(brickCarMetatable, 1)}},
    carCase{.name = "negativeAndPastTheEndIndicesGiveNil",
            .setup = twoCars,
            .code = "return getBrickCarIdx(-1), getBrickCarIdx(2)",
            .results = {luaNil(), luaNil()},
            .errors = {{"getBrickCarIdx", "Brick car index out of range!"},
                       {"getBrickCarIdx", "Brick car index out of range!"}}},
    carCase{.name = "removalClosesTheGap",
            .setup = twoCars,
            .code = "getBrickCarIdx(0):remove() return getBrickCarIdx(0), getNumBrickCars()",
            .results = {luaHandle(brickCarMetatable, 1), luaFloat(1)},
            .messages = {{serverType::removeCar, everyone, true, removesCar(0)}}},
};

SCRIPT_CASE_TABLE(brickCarGlobals, carScripts, globalCases);

const std::vector<carCase> motionCases = {
    carCase{.name = "setPositionKeepsRotationAndVelocitiesAndWakes",
            .setup =
                [](carScripts& f) {
                    // Starts asleep and turned 0.5 radians about the vertical, with both
                    // velocities set, so the check can show that setPosition changes only the
                    // origin and wakes the body.
                    sleeping(f);
                    btTransform turned = chassisPlace(f);
                    turned.setRotation(btQuaternion(btVector3(0, 1, 0), 0.5));
                    f.first()->chassis->setWorldTransform(turned);
                    f.first()->chassis->setLinearVelocity(btVector3(1, 2, 3));
                    f.first()->chassis->setAngularVelocity(btVector3(0, 0.5, 0));
                },
            .code = "car:setPosition(1.5, 20, -3) return car:getPosition()",
            .results = {luaFloat(1.5), luaFloat(20), luaFloat(-3)},
            .check =
                [](carScripts& f) {
                    // After setPosition the car must be awake, its rotation angle must still be
                    // 0.5, and both velocities must be exactly as set up.
                    dynamic* chassis = f.first()->chassis;
                    EXPECT_TRUE(chassis->isActive());
                    btQuaternion kept = chassisPlace(f).getRotation();
                    EXPECT_NEAR(kept.getAngle(), 0.5, 1e-9);
                    EXPECT_EQ(chassis->getLinearVelocity(), btVector3(1, 2, 3));
                    EXPECT_EQ(chassis->getAngularVelocity(), btVector3(0, 0.5, 0));
                }},
    carCase{.name = "velocitiesReadBackAsSet",
            .setup = oneCar,
            .code = "car:setVelocity(1, -2.5, 3) car:setAngularVelocity(0.25, 0, -4)"
                    " local x, y, z = car:getVelocity() local a, b, c = car:getAngularVelocity()"
                    " return x, y, z, a, b, c",
            .results = {luaFloat(1), luaFloat(-2.5), luaFloat(3), luaFloat(0.25), luaFloat(0), luaFloat(-4)}},
    carCase{.name = "angularVelocityDoesNotWakeASleepingCar",
            .setup = sleeping,
            .code = "car:setAngularVelocity(0, 5, 0) return car:getAngularVelocity()",
            .results = {luaFloat(0), luaFloat(5), luaFloat(0)},
            .check = [](carScripts& f) { EXPECT_FALSE(f.first()->chassis->isActive()); }},
    carCase{.name = "velocityWakesASleepingCar",
            .setup = sleeping,
            .code = "car:setVelocity(0, 5, 0)",
            .check =
                [](carScripts& f) {
                    // Setting a linear velocity both stores it and wakes the chassis, unlike
                    // setAngularVelocity in the case above.
                    EXPECT_TRUE(f.first()->chassis->isActive());
                    EXPECT_EQ(f.first()->chassis->getLinearVelocity(), btVector3(0, 5, 0));
                }},
    carCase{.name = "gravityIsThisCarsOnly",
            .setup = twoCars,
            .code = "car:setGravity(0, 0, 0)",
            .check =
                [](carScripts& f) {
                    // The first chassis gets zero gravity. The world's gravity must not be zero,
                    // or the case would prove nothing, and the second car keeps that world value.
                    EXPECT_EQ(f.first()->chassis->getGravity(), btVector3(0, 0, 0));
                    btVector3 world = f.world->physicsWorld->getGravity();
                    EXPECT_NE(world, btVector3(0, 0, 0));
                    EXPECT_EQ(f.world->brickCars[1]->chassis->getGravity(), world);
                }},
    carCase{.name = "nonFiniteNumbersAreRefusedBySetters",
            .setup =
                [](carScripts& f) {
                    // Known velocities are set before the four non-finite calls. 1e39 is outside
                    // float range, so it counts as non-finite too.
                    oneCar(f);
                    f.first()->chassis->setLinearVelocity(btVector3(1, 2, 3));
                    f.first()->chassis->setAngularVelocity(btVector3(0, 0.5, 0));
                },
            .code = "car:setVelocity(0/0, 0, 0) car:setPosition(1, math.huge, 1)"
                    " car:setAngularVelocity(0, 0, -math.huge) car:setGravity(1e39, 0, 0)",
            .errors = {{"brickCarSetVelocity", "Non-finite number passed!"},
                       {"brickCarSetPosition", "Non-finite number passed!"},
                       {"brickCarSetAngularVelocity", "Non-finite number passed!"},
                       {"brickCarSetGravity", "Non-finite number passed!"}},
            .check =
                [](carScripts& f) {
                    // Every refused setter left its target untouched: velocities as in setup,
                    // origin as stored in placed, gravity equal to the world's.
                    dynamic* chassis = f.first()->chassis;
                    EXPECT_EQ(chassis->getLinearVelocity(), btVector3(1, 2, 3));
                    EXPECT_EQ(chassis->getAngularVelocity(), btVector3(0, 0.5, 0));
                    EXPECT_EQ(chassis->getWorldTransform().getOrigin(), f.placed.getOrigin());
                    EXPECT_EQ(chassis->getGravity(), f.world->physicsWorld->getGravity());
                }},
};

SCRIPT_CASE_TABLE(brickCarMotion, carScripts, motionCases);

// setRotation takes w first, then x, y, z: (1, 0, 0, 0) is the identity, and (2, 0, 0, 0) reads
// back normalised to it.
const std::vector<carCase> rotationCases = {
    carCase{.name = "identityReadsBack",
            .setup = oneCar,
            .code = "car:setRotation(1, 0, 0, 0) return car:getRotation()",
            .results = {luaFloat(1), luaFloat(0), luaFloat(0), luaFloat(0)}},
    carCase{.name = "theQuaternionIsNormalised",
            .setup = oneCar,
            .code = "car:setRotation(2, 0, 0, 0) return car:getRotation()",
            .results = {luaFloat(1), luaFloat(0), luaFloat(0), luaFloat(0)}},
    carCase{.name = "aQuarterTurnAboutTheVerticalKeepsThePositionAndSleep",
            .setup = sleeping,
            .code = "local x, y, z = car:getPosition() car:setRotation(0.7071, 0, 0.7071, 0)"
                    " local a, b, c = car:getPosition() return a == x and b == y and c == z",
            .results = {luaBool(true)},
            .check =
                [](carScripts& f) {
                    // w = y = 0.7071 is a quarter turn about y: the x axis maps to (0, 0, -1), y
                    // stays put, and the car keeps sleeping.
                    btMatrix3x3 basis = chassisPlace(f).getBasis();
                    expectNear(basis * btVector3(1, 0, 0), btVector3(0, 0, -1));
                    expectNear(basis * btVector3(0, 1, 0), btVector3(0, 1, 0));
                    EXPECT_FALSE(f.first()->chassis->isActive());
                }},
    carCase{.name = "zeroAndNonFiniteQuaternionsAreRefused",
            .setup = oneCar,
            .code = "car:setRotation(1, 0, 0, 0) car:setRotation(0, 0, 0, 0) car:setRotation(0/0, 0, 0, 1) car:setRotation(1, math.huge, 0, 0)"
                    " return car:getRotation()",
            .results = {luaFloat(1), luaFloat(0), luaFloat(0), luaFloat(0)},
            .errors = {{"brickCarSetRotation", "Invalid rotation!"},
                       {"brickCarSetRotation", "Invalid rotation!"},
                       {"brickCarSetRotation", "Invalid rotation!"}}},
};

// The refusal case makes one valid call first, so the identity read back afterwards shows that
// none of the three refused calls changed it.
SCRIPT_CASE_TABLE(brickCarRotation, carScripts, rotationCases);

// Marks the car occupied and points the client's drivenCar at it, as getDriver and remove read it.
void drivenBy(carScripts& f, clientData* driver)
{
    f.first()->occupied = true;
    driver->drivenCar = f.first();
}

const std::vector<carCase> peopleCases = {
    carCase{.name = "aCarNobodyDrivesHasNoDriver",
            .setup = oneCar,
            .code = "return car:getDriver()",
            .results = {luaNil()}},
    carCase{.name = "theDriverIsTheClientDrivingIt",
            .setup =
                [](carScripts& f) {
                    // The idle client is clients[0] and the driver is clients[1], which is why the
                    // expected handle carries index 1.
                    oneCar(f);
                    f.addClient();
                    drivenBy(f, f.addClient());
                },
            .code = "return car:getDriver()",
            .results = {luaHandle(clientMetatable, 1)}},
    carCase{.name = "getDriverTakesTheHandleAlone",
            .setup = oneCar,
            .code = "return car:getDriver(1), brickCarMETATABLE.getDriver()",
            .results = {luaNil(), luaNil()},
            .errors = {{"brickCarGetDriver", "Function passed with too many args, expected 1"},
                       {"brickCarGetDriver", "Function passed with too many args, expected 1"}}},
    carCase{.name = "getDriverOfAStaleHandle",
            .setup = oneCar,
            .code = "car:remove() return car:getDriver()",
            .results = {luaNil()},
            .errors = {gone("brickCarGetDriver"), {"brickCarGetDriver", "Invalid pointer to brick car!"}},
            .messages = {{serverType::removeCar, everyone, true, removesCar(0)}}},
    carCase{.name = "builderIsTheClientWithTheOwnersAccount",
            .setup =
                [](carScripts& f) {
                    // Account 3 is clients[0] and account 55 is clients[1]. ownerId 55 matches the
                    // second client, so getBuilder returns handle 1.
                    oneCar(f);
                    f.clientWithAccount(3);
                    f.clientWithAccount(55);
                    f.first()->ownerId = 55;
                },
            .code = "return car:getBuilder(), car:getOwnerID()",
            .results = {luaHandle(clientMetatable, 1), luaFloat(55)}},
    carCase{.name = "builderWhoLeftIsNotFoundButTheOwnerIdStays",
            .setup =
                [](carScripts& f) {
                    // No client holds account 55. getBuilder logs and returns nil, while
                    // getOwnerID still returns the stored 55.
                    oneCar(f);
                    f.clientWithAccount(3);
                    f.first()->ownerId = 55;
                },
            .code = "return car:getBuilder(), car:getOwnerID()",
            .results = {luaNil(), luaFloat(55)},
            .errors = {{"brickCarGetOwner", "Car owner not found, maybe they left the game?"}}},
    carCase{.name = "aGuestsCarHasNoBuilderAndNoLine",
            .setup =
                [](carScripts& f) {
                    // A client with no account is present. The car's default owner id reads as 0,
                    // and getBuilder logs nothing.
                    oneCar(f);
                    f.addClient();
                },
            .code = "return car:getBuilder(), car:getOwnerID()",
            .results = {luaNil(), luaFloat(0)}},
    carCase{.name = "aCarWithoutAnOwner",
            .setup =
                [](carScripts& f) {
                    // An ownerId of -1 gets its own log line, separate from the owner-left case.
                    oneCar(f);
                    f.first()->ownerId = -1;
                },
            .code = "return car:getBuilder()",
            .results = {luaNil()},
            .errors = {{"brickCarGetOwner", "Car never had an owner? (Made by script?"}}},
    carCase{.name = "getOwnerIdRefusals",
            .setup = oneCar,
            .code = "local extra = car:getOwnerID(1) car:remove() return extra, car:getOwnerID(),"
                    " select('#', car:getBuilder())",
            .results = {luaFloat(0), luaFloat(0), luaInt(0)},
            .errors = {{"getBrickcarOwnerID", "Wrong amount of arguments!"}, gone("getBrickcarOwnerID"),
                       {"getBrickcarOwnerID", "Invalid brick!"}, gone("brickCarGetOwner"),
                       noCar("brickCarGetOwner")},
            .messages = {{serverType::removeCar, everyone, true, removesCar(0)}}},
    carCase{.name = "removingADrivenCarReleasesTheDriver",
            .setup =
                [](carScripts& f) {
                    // The driver is the only client, clients[0], which is what the check reads
                    // after removal.
                    oneCar(f);
                    clientData* driver = f.addClient();
                    // Holds the car, as its join transfer would have copied it.
                    driver->carsCopiedBelow = UINT32_MAX;
                    drivenBy(f, driver);
                },
            .code = "car:remove() return getNumBrickCars()",
            .results = {luaFloat(0)},
            .messages = {{serverType::removeCar, everyone, true, removesCar(0)}},
            .check = [](carScripts& f) { EXPECT_EQ(f.world->clients[0]->drivenCar, nullptr); }},
};

SCRIPT_CASE_TABLE(brickCarPeople, carScripts, peopleCases);

// standardCar's chassis counts 2 bricks, returned as a float like the other counts.
const std::vector<carCase> countCases = {
    // The wheels are no bricks of the car's.
    carCase{.name = "numBricksIsAFloat", .setup = oneCar, .code = "return car:getNumBricks()", .results = {luaFloat(2)}},
};

SCRIPT_CASE_TABLE(brickCarCounts, carScripts, countCases);

} // namespace
