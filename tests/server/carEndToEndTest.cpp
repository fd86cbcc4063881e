// Cars against the real binary over 127.0.0.1: a guest loads a saved car as
// a vehicle and drives it, loads one as bricks and undoes one, and slices a
// build the compiler refuses; an add-on's listener sees each car decided.

#include "gameClient.h"
#include "guestRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

using testclient::gameClient;
using testclient::vec3;

namespace {

constexpr uint32_t waitMs = 10000;

// Logs what a car's listeners get: the car being decided, and how.
const char* const carWatcher = R"(
function watchCar(client, car, asVehicle)
    echo("clientTryLoadCar: " .. tostring(client ~= nil) .. " " .. tostring(car) .. " " ..
         tostring(car and car.type) .. " " .. tostring(asVehicle))
    return false
end
registerEventListener("clientTryLoadCar", "watchCar")
)";

struct carRoad : testsupport::guestRoad {
    void SetUp() override { startAndJoin("alice", waitMs, carWatcher); }

    // The id of the special type whose file name holds `file`.
    std::optional<unsigned> specialType(const std::string& file) const
    {
        for (const auto& m : guest->received)
            if (const auto* types = m.get<testclient::defineSpecialBrickTypes>())
                for (const auto& t : types->types)
                    if (t.name.find(file) != std::string::npos)
                        return t.id;
        return std::nullopt;
    }

    std::optional<vec3> self() const
    {
        auto it = guest->bodyPositions.find(guest->controlledNetId.value_or(0));
        if (it == guest->bodyPositions.end())
            return std::nullopt;
        return it->second;
    }

    std::size_t honksHeard() const
    {
        return static_cast<std::size_t>(std::count_if(guest->sounds.begin(), guest->sounds.end(),
                                                       [](const auto& s) { return s.name == "Honk"; }));
    }
};

testclient::carBasicBrick basicAt(vec3 position, unsigned width, unsigned heightPlates, unsigned length)
{
    testclient::carBasicBrick b;
    b.position = position;
    b.width = width;
    b.heightPlates = heightPlates;
    b.length = length;
    return b;
}

testclient::carSpecialBrick specialAt(unsigned typeId, vec3 position, unsigned angle = 0)
{
    testclient::carSpecialBrick b;
    b.typeId = typeId;
    b.position = position;
    b.angle = angle;
    return b;
}

TEST_F(carRoad, aCarLoadedAsAVehicleIsDrivenHonkedAndLeft)
{
    // The shipped Wheels add-on gives the wheel type.
    std::optional<unsigned> wheel = specialType("Wheels/wheel.blb");
    std::optional<unsigned> seat = specialType("steering_seat");
    ASSERT_TRUE(wheel && seat);
    // Spawned high above the ground, the avatar falls into the water and floats.
    ASSERT_TRUE(guest->waitUntil([&] { return self() && self()->y < 20; }, waitMs)) << server.log();
    const vec3 at = *self();

    // A floor above the water (top at 20 units) for the car to stand on.
    const int cx = static_cast<int>(std::lround(at.x)) + 40;
    const int cz = static_cast<int>(std::lround(at.z));
    testclient::brickPlacement floor;
    floor.gridX = cx;
    floor.gridY = 49;
    floor.gridZ = cz;
    floor.width = floor.length = 32;
    floor.height = 2;
    guest->send(testclient::plantBrick(floor));
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 1; }, waitMs)) << server.log();

    // A body plate with a steering seat on four wheels, dropped just above it.
    testclient::savedCar car;
    car.asVehicle = true;
    car.position = {static_cast<float>(cx), 23, static_cast<float>(cz)};
    car.basic = {basicAt({0, 0, 0}, 6, 2, 10)};
    car.special = {specialAt(*seat, {0, 0.8f, 1}, 0)};
    for (float x : {-4.0f, 4.0f})
        for (float z : {-4.0f, 4.0f}) {
            car.special.push_back(specialAt(*wheel, {x, -0.8f, z}, 1));
            testclient::carWheel w;
            w.radius = 1.2f;
            w.carPosition = {x, -0.1f, z};
            w.typeId = *wheel;
            car.wheels.push_back(w);
        }
    guest->skipReceived();
    for (const zun::packet& p : testclient::loadCarMessages(car))
        guest->send(p);
    const testclient::serverMessage* defined = guest->waitForType(testclient::serverType::defineBrickCar, waitMs);
    ASSERT_NE(defined, nullptr) << server.log();
    const unsigned carId = defined->get<testclient::defineBrickCar>()->carId;
    // The listener had the car itself, though it was in no list yet.
    EXPECT_TRUE(server.waitForLog("clientTryLoadCar: true (Brick Car -1) brickCar true")) << server.log();
    EXPECT_EQ(defined->get<testclient::defineBrickCar>()->wheels.size(), 4u);
    // Let it settle on its wheels.
    guest->waitUntil([] { return false; }, 1000);
    ASSERT_EQ(guest->carPositions.count(carId), 1u) << server.log();
    const vec3 parked = guest->carPositions[carId];
    EXPECT_GT(parked.y, 20.0f);

    // In: a secondary click down onto the car from above.
    guest->send(testclient::clickRay(false, {parked.x, parked.y + 4, parked.z}, {0, -1, 0}));
    auto controlOf = [&](testclient::controlSub sub) {
        return guest->waitForMessage(
            [sub](const testclient::serverMessage& m) {
                const auto* c = m.get<testclient::controlState>();
                return c && c->sub == sub;
            },
            waitMs);
    };
    ASSERT_NE(controlOf(testclient::controlSub::mountCar), nullptr) << server.log();

    // Forward with fire held: the car rolls off and honks at most once a second.
    guest->skipReceived();
    std::size_t honksBefore = honksHeard();
    testclient::playerInputState drive;
    drive.keys = testclient::keyForward;
    drive.fire = true;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) {
        guest->send(testclient::playerInput(drive));
        guest->waitUntil([] { return false; }, 100);
    }
    guest->waitUntil([] { return false; }, 200);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const vec3& now = guest->carPositions[carId];
    EXPECT_GT(std::hypot(now.x - parked.x, now.z - parked.z), 3.0) << server.log();
    std::size_t honks = honksHeard() - honksBefore;
    EXPECT_GE(honks, 2u);
    EXPECT_LE(static_cast<double>(honks), std::floor(seconds) + 1) << "over " << seconds << " s";

    // Out: the second secondary click hands the avatar back.
    guest->send(testclient::playerInput(testclient::playerInputState{}));
    const vec3 last = guest->carPositions[carId];
    guest->send(testclient::clickRay(false, {last.x, last.y + 4, last.z}, {0, -1, 0}));
    const testclient::serverMessage* back = controlOf(testclient::controlSub::startControlling);
    ASSERT_NE(back, nullptr) << server.log();
    EXPECT_EQ(back->get<testclient::controlState>()->netId, guest->controlledNetId.value_or(0));
    EXPECT_FALSE(server.exited());
}

TEST_F(carRoad, aCarLoadedAsBricksLandsBrickByBrickAndCanBeUndone)
{
    testclient::savedCar car;
    car.asVehicle = false;
    car.position = {20, 4, -20};
    for (int i = 0; i < 3; ++i) {
        testclient::carBasicBrick b;
        b.position = {static_cast<float>(3 * i), 0, 0};
        b.width = b.length = 2;
        b.heightPlates = 3;
        b.halfPlate = true;
        car.basic.push_back(b);
    }
    // Bricks first, the header last.
    std::vector<zun::packet> parts = testclient::loadCarMessages(car);
    std::rotate(parts.begin(), parts.begin() + 1, parts.end());
    for (const zun::packet& p : parts)
        guest->send(p);
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 3; }, waitMs)) << server.log();
    EXPECT_TRUE(server.waitForLog("clientTryLoadCar: true (Brick Car -1) brickCar false")) << server.log();
    for (const auto& [id, b] : guest->bricks) {
        EXPECT_EQ(b.gridZ, -20);
        EXPECT_EQ(b.gridY, 10u);
        EXPECT_TRUE(b.gridX == 20 || b.gridX == 23 || b.gridX == 26) << b.gridX;
    }
    // Undo takes the last brick placed, the one with the highest id.
    uint32_t last = guest->bricks.rbegin()->first;
    guest->send(testclient::undoBrick());
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 2; }, waitMs));
    EXPECT_EQ(guest->bricks.count(last), 0u);
}

TEST_F(carRoad, aSlicedBuildWithoutWheelsStaysWhereItIs)
{
    std::optional<unsigned> seat = specialType("steering_seat");
    ASSERT_TRUE(seat.has_value());
    testclient::brickPlacement body;
    body.gridX = 40;
    body.gridY = 1;
    body.gridZ = 40;
    body.width = body.length = 4;
    body.height = 2;
    guest->send(testclient::plantBrick(body));
    testclient::brickPlacement steering;
    steering.gridX = 40;
    steering.gridY = 3;
    steering.gridZ = 40;
    steering.basic = false;
    steering.typeId = *seat;
    guest->send(testclient::plantBrick(steering));
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 2; }, waitMs)) << server.log();

    guest->send(testclient::selectionBox({36, 0, 36}, {44, 2, 44}));
    ASSERT_TRUE(guest->waitUntil(
        [&] {
            return guest->lastBottomPrint &&
                   guest->lastBottomPrint->text ==
                       "Wheels must face the same direction, and you need *one* steering wheel!";
        },
        waitMs))
        << server.log();
    // The two bricks and the ground plane.
    EXPECT_TRUE(server.waitForLog("alice_Guest is slicing: 3 bricks")) << server.log();
    EXPECT_TRUE(server.waitForLog("clientTryLoadCar: true (Brick Car -1) brickCar true")) << server.log();
    EXPECT_NE(server.console().find("Min: "), std::string::npos) << server.console();
    EXPECT_EQ(guest->bricks.size(), 2u);
    for (const auto& m : guest->received) {
        EXPECT_FALSE(m.is(testclient::serverType::removeBricks));
        EXPECT_FALSE(m.is(testclient::serverType::defineBrickCar));
    }
}

} // namespace
