// Cars against the real binary over 127.0.0.1: a guest loads a saved car as
// bricks and undoes one; a guest slices a build the compiler refuses.

#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using testclient::gameClient;

namespace {

constexpr uint32_t waitMs = 10000;

struct carRoad : ::testing::Test {
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};
    std::unique_ptr<gameClient> guest;

    void SetUp() override
    {
        ASSERT_TRUE(server.seedFrom(BRICK_DATA));
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
        guest = gameClient::overUdp("127.0.0.1", 20000);
        ASSERT_NE(guest, nullptr);
        ASSERT_TRUE(guest->joinAsGuest("alice", {1, 1, 1}, waitMs)) << server.log();
    }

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
};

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
    EXPECT_NE(server.console().find("Min: "), std::string::npos) << server.console();
    EXPECT_EQ(guest->bricks.size(), 2u);
    for (const auto& m : guest->received) {
        EXPECT_FALSE(m.is(testclient::serverType::removeBricks));
        EXPECT_FALSE(m.is(testclient::serverType::defineBrickCar));
    }
}

} // namespace
