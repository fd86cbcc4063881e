// Bricks planted by an add-on reach the guests, against the real binary over
// 127.0.0.1: those planted at start-up with the world a guest loads, one
// planted later with the tick's batch.

#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

using testclient::gameClient;
using testclient::worldBrick;

namespace {

// The limit for each wait on the guest: the join and each wait for bricks to arrive.
constexpr uint32_t waitMs = 10000;

// Finds the first brick the guest holds at grid column x and row z by a linear scan, or gives null
// if it holds none there.
const worldBrick* brickAt(const gameClient& client, int x, int z)
{
    for (const auto& [id, b] : client.bricks)
        if (b.gridX == x && b.gridZ == z)
            return &b;
    return nullptr;
}

} // namespace

TEST(scriptBricksEndToEnd, bricksAnAddOnPlantsReachTheGuests)
{
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};
    ASSERT_TRUE(server.seedFrom(BRICK_DATA));
    std::filesystem::create_directories(dir / "add-ons/Planter");
    // The brick that lies off the grid is refused and goes only to the error log. The file records
    // getNumBricks and getNumNamedBricks("gate") through Lua's tostring, and the join's schedule
    // plants one more brick a second later.
    testsupport::writeFile(dir / "add-ons/Planter/server.lua", R"(
        local plain = addBasicBrick(5, 3, -7, 0, 1, 0, 1, 2, 4, 3, 1, 0)
        plain:setName("gate")
        addSpecialBrick(-10, 2, 12, 1, 0, 0, 1, getSpecialType("Ramp 2x2"), 2, 0)
        -- refused: nothing reaches anyone
        addBasicBrick(40000, 3, 0, 1, 1, 1, 1, 2, 2, 3, 0, 0)
        local f = io.open("planted.txt", "w")
        f:write(tostring(getNumBricks()), " ", tostring(getNumNamedBricks("gate")))
        f:close()
        -- once a guest is in, through the tick's batch of new bricks
        function plantLater() addBasicBrick(0, 3, 20, 0, 0, 1, 1, 2, 2, 3, 0, 0) end
        function onJoin(client) schedule(1000, "plantLater") end
        registerEventListener("clientJoin", "onJoin")
    )");
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
    // Two bricks and one named "gate", written as numbers in Lua's float form; the refused brick
    // counts in neither.
    EXPECT_EQ(testsupport::readFile(dir / "planted.txt"), "2.0 1.0");

    auto guest = gameClient::overUdp("127.0.0.1", 20000);
    ASSERT_NE(guest, nullptr);
    ASSERT_TRUE(guest->joinAsGuest("visitor", {1, 1, 1}, waitMs)) << server.log();
    // Only the two start-up bricks are announced, because the scheduled brick is planted a second
    // after the join.
    EXPECT_EQ(guest->announcedBricks, std::optional<uint32_t>(2));
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 2; }, waitMs));

    const worldBrick* plain = brickAt(*guest, 5, -7);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->gridY, 3u);
    EXPECT_EQ(plain->colour, (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(plain->width, 2u);
    EXPECT_EQ(plain->length, 4u);
    EXPECT_EQ(plain->height, 3u);
    EXPECT_EQ(plain->angle, 1u);
    // A quarter turn swaps width and length: neither is odd, the height is.
    EXPECT_FALSE(plain->halfX);
    EXPECT_FALSE(plain->halfZ);
    EXPECT_TRUE(plain->halfY);
    EXPECT_FALSE(plain->special);
    EXPECT_TRUE(plain->colliding);

    const worldBrick* ramp = brickAt(*guest, -10, 12);
    ASSERT_NE(ramp, nullptr);
    EXPECT_TRUE(ramp->special);
    EXPECT_EQ(ramp->typeId, 7u);
    EXPECT_EQ(ramp->angle, 2u);

    // The third brick reaches the guest through the tick's batch of new bricks, not with the world
    // it loaded.
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 3; }, waitMs));
    const worldBrick* later = brickAt(*guest, 0, 20);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->colour, (std::array<uint8_t, 4>{0, 0, 255, 255}));

    // The refused brick is reported in error.txt, and the server keeps running after it.
    EXPECT_NE(testsupport::readFile(dir / "logs/error.txt").find("addBasicBrick - Brick position outside the grid!"),
              std::string::npos);
    EXPECT_FALSE(server.exited());
}
