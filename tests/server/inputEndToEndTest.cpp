// A guest's hands, against the real binary over 127.0.0.1: walking, the
// wrench on a brick and at the sky, and a flood of jumps beside another guest.

#include "clock.h"
#include "gameClient.h"
#include "guestRoad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

using testclient::gameClient;
using testclient::playerInputState;
using testclient::vec3;

namespace {

constexpr uint32_t waitMs = 10000;

struct inputRoad : testsupport::guestRoad {
    void SetUp() override { startAndJoin("walker", waitMs); }

    // The guest's own body as the last snapshot placed it.
    std::optional<vec3> self() const
    {
        auto it = guest->bodyPositions.find(*guest->controlledNetId);
        if (it == guest->bodyPositions.end())
            return std::nullopt;
        return it->second;
    }

    bool heard(const std::string& name, std::size_t from)
    {
        return guest->waitUntil(
            [&] {
                for (std::size_t i = from; i < guest->sounds.size(); ++i)
                    if (guest->sounds[i].name == name)
                        return true;
                return false;
            },
            waitMs);
    }
};

} // namespace

TEST_F(inputRoad, aGuestWalksThenWrenchesABrickAndMissesTheSky)
{
    // Spawned high above the ground, it falls into the water and floats.
    ASSERT_TRUE(guest->waitUntil([&] { return self() && self()->y < 20; }, waitMs)) << server.log();
    guest->waitUntil([] { return false; }, 500);
    std::optional<vec3> landed = self();

    playerInputState walk;
    walk.direction = {0, 0, 1};
    walk.keys = testclient::keyForward;
    guest->send(testclient::playerInput(walk));
    ASSERT_TRUE(guest->waitUntil(
        [&] {
            std::optional<vec3> at = self();
            return at && std::hypot(at->x - landed->x, at->z - landed->z) > 3;
        },
        waitMs));
    walk.keys = 0;
    guest->send(testclient::playerInput(walk));
    // Afloat it never quite stands still; a wide wall leaves room for drift.
    guest->waitUntil([] { return false; }, 500);
    std::optional<vec3> stood = self();
    ASSERT_TRUE(stood);

    // A wall eight studs along x, eight wide, from the ground up past any
    // height a floating guest's eye may bob at.
    testclient::brickPlacement wall;
    wall.gridX = static_cast<int>(std::lround(stood->x)) + 8;
    wall.gridZ = static_cast<int>(std::lround(stood->z));
    wall.gridY = 127;
    wall.halfY = true;
    wall.width = 2;
    wall.length = 8;
    wall.height = 255;
    guest->send(testclient::plantBrick(wall));
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 1; }, waitMs));

    std::size_t soundsBefore = guest->sounds.size();
    playerInputState aim;
    aim.direction = {static_cast<float>(wall.gridX) - stood->x, 0, static_cast<float>(wall.gridZ) - stood->z};
    aim.slot = 0;
    aim.fire = true;
    guest->skipReceived();
    guest->send(testclient::playerInput(aim));
    const testclient::serverMessage* dialog = guest->waitForType(testclient::serverType::wrenchDialog, waitMs);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->get<testclient::wrenchDialog>()->form, testclient::wrenchForm::brick);
    EXPECT_TRUE(heard("WrenchHit", soundsBefore));

    // Past the wrench's repeat time, at the sky.
    guest->waitUntil([] { return false; }, 300);
    soundsBefore = guest->sounds.size();
    aim.direction = {0, 1, 0};
    guest->send(testclient::playerInput(aim));
    EXPECT_TRUE(heard("WrenchMiss", soundsBefore));
    EXPECT_EQ(guest->bricks.size(), 1u);
    EXPECT_FALSE(server.exited());
}

TEST_F(inputRoad, aJumpFloodReachesAnotherGuestOnlyAtThePaceAndCostsItNothing)
{
    // The watcher pumps all along and so acknowledges as the transport does,
    // one batch every 250 ms; it never jumps, so each "Jump" is the flooder's.
    guest->soundLimit = std::size_t(1) << 20;
    std::unique_ptr<gameClient> flooder = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
    ASSERT_NE(flooder, nullptr);
    flooder->betweenPumps = [&] { guest->pump(); };
    ASSERT_TRUE(flooder->joinAsGuest("flooder", {1, 1, 1}, waitMs)) << server.log();
    const std::size_t jumpsBefore = guest->sounds.size();

    playerInputState jump;
    jump.jump = true;
    constexpr uint32_t floodMs = 30000;
    constexpr uint32_t inputsPerSecond = 2000;
    const uint32_t start = zun::getTicks();
    uint64_t sent = 0;
    for (uint32_t elapsed = 0; elapsed < floodMs && !guest->kicked(); elapsed = zun::msSince(zun::getTicks(), start)) {
        for (; sent < uint64_t(elapsed) * inputsPerSecond / 1000; ++sent)
            flooder->send(testclient::playerInput(jump), false);
        flooder->pump();
        guest->pump();
        zun::delayMs(1);
    }

    EXPECT_FALSE(guest->kicked()) << "reason " << guest->kickReason() << "\n" << server.log();
    EXPECT_FALSE(server.exited());
    EXPECT_GE(sent, uint64_t(floodMs) * inputsPerSecond / 1000 - inputsPerSecond);
    std::size_t jumps = 0;
    for (std::size_t i = jumpsBefore; i < guest->sounds.size(); ++i)
        jumps += guest->sounds[i].name == "Jump";
    EXPECT_GT(jumps, 0u) << "the flood reached the server";
    EXPECT_LE(jumps, std::size_t(40) * floodMs / 1000);
}
