/*
 * Tests slicing: a client sends a selection box, and the server either turns that player's bricks
 * inside it into one brickCar, or leaves the world as it was and says why in a bottom print, the
 * log or the console. The fixture spawns the avatar far outside the box and plants the build
 * through the client's own plantBrick messages, so the bricks land in client->ownBricks. Each
 * check reads the world's brick, car and light lists, the captured stdout of the car compiler, and
 * the messages the recorder took. A client gets at most one box a second, so every loop row resets
 * lastSelectionMs and moves the clock before it slices.
 */
#include "carLoadFixture.h"

#include "brick.h"
#include "dynamic.h"
#include "light.h"
#include "selectionSlicing.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using testsupport::bottomPrints;
using testsupport::ofType;
using testsupport::printed;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

// The print that every refused build in aBuildTheCompilerRefusesStaysAsItWas expects, shown for
// 5000 ms.
const char* const failurePrint = "Wheels must face the same direction, and you need *one* steering wheel!";

// Every id of every removeBricks message.
std::vector<uint32_t> removedIds(const std::vector<recordedMessage>& sent, std::size_t* messages = nullptr)
{
    // Ids come out in message order; callers that compare them with ownBricks sort both sides
    // first.
    std::vector<uint32_t> ids;
    std::vector<recordedMessage> removals = ofType(sent, removeBricksType);
    // The count is optional: null means the caller wants only the ids.
    if (messages)
        *messages = removals.size();
    for (const recordedMessage& m : removals) {
        readMessage r(m);
        // Each message skips five bits, then reads an 8-bit id count. At most 255 ids fit in one
        // message, which is why the limit test expects (own + 254) / 255 messages.
        r.u(5);
        unsigned count = r.u(8);
        for (unsigned i = 0; i < count; ++i)
            ids.push_back(r.u(brickIdBits));
    }
    return ids;
}

struct sliceFixture : testsupport::carLoadFixture {
    void SetUp() override
    {
        carLoadFixture::SetUp();
        boxType();
        world->spawnPlayer(client, 50, 10, 50);
        ASSERT_NE(client->player, nullptr);
        // Drops the spawn's messages so a test's first take() sees only what it caused.
        recorder.take();
    }

    // Plants through the client's own message, so the brick belongs to that client. It returns the
    // new brick, which it finds at the back of allBricks, or nullptr when the world did not grow.
    brick* plantAs(clientData* who, testclient::brickPlacement b)
    {
        std::size_t before = world->allBricks.size();
        send(who, testclient::plantBrick(b));
        EXPECT_EQ(world->allBricks.size(), before + 1) << "a brick of the build was refused";
        return world->allBricks.size() > before ? world->allBricks.back() : nullptr;
    }

    // Only grid position and angle are set; size, type and basic keep the placement's defaults.
    static testclient::brickPlacement at(int x, unsigned y, int z, unsigned angle)
    {
        testclient::brickPlacement b;
        b.gridX = x;
        b.gridY = y;
        b.gridZ = z;
        b.angle = angle;
        return b;
    }
    brick* special(int typeId, int x, unsigned y, int z, unsigned angle)
    {
        testclient::brickPlacement b = at(x, y, z, angle);
        // basic = false makes typeId count, so wheels and steering seats come from here.
        b.basic = false;
        b.typeId = static_cast<unsigned>(typeId);
        return plantAs(client, b);
    }
    brick* body()
    {
        // A 6 x 2 x 10 plate at grid (0, 5, 0), the only plain brick of the standard build.
        testclient::brickPlacement b = at(0, 5, 0, 0);
        b.width = 6;
        b.height = 2;
        b.length = 10;
        return plantAs(client, b);
    }
    void wheels()
    {
        // Four wheels at x and z of ±4 and grid height 3, all at angle 1. The refusal rows change
        // only the steering count.
        for (int x : {-4, 4})
            for (int z : {-4, 4})
                special(wheelType, x, 3, z, 1);
    }

    // The box around the build, clear of the avatar.
    void slice(btVector3 low = btVector3(-8, 0, -8), btVector3 high = btVector3(8, 4, 8))
    {
        // The box goes out as float corners; the defaults span -8..8 across and 0..4 up, far from
        // the avatar at (50, 10, 50).
        send(client, testclient::selectionBox({static_cast<float>(low.x()), static_cast<float>(low.y()),
                                               static_cast<float>(low.z())},
                                              {static_cast<float>(high.x()), static_cast<float>(high.y()),
                                               static_cast<float>(high.z())}));
    }
    std::string sliceCapturingOutput()
    {
        // The car compiler writes to stdout, so its lines are only seen through gtest's capture
        // around this one slice.
        testing::internal::CaptureStdout();
        slice();
        return testing::internal::GetCapturedStdout();
    }

    std::string slicingLine(std::size_t objects) const
    {
        // The count here is every brick inside the box, not only the player's.
        return client->playerName + " is slicing: " + std::to_string(objects) + " bricks";
    }
};

TEST_F(sliceFixture, ownBricksBecomeACarAndLeaveTheWorldInOneBatch)
{
    brick* plate = body();
    light* lamp = world->addLight(btVector3(0, 1, 0), plate, true);
    wheels();
    special(steeringType, 0, 7, 1, 0);
    // plant, unlike plantAs, does not go through the client. Setting ownerId to 77 makes the brick
    // someone else's inside the box.
    brick* foreign = plant(basicBrick(6, 1, 6, 1, 1, 1));
    ASSERT_NE(foreign, nullptr);
    foreign->ownerId = 77;
    // The ids are collected now because ownBricks is empty once the slice succeeds.
    std::vector<int32_t> ownIds;
    for (const brick* b : client->ownBricks)
        ownIds.push_back(b->netId);
    // Slicing does not ask whether the player may build.
    client->canBuild = false;
    // A tick announces the plants first.
    world->announceNewBricks();
    recorder.take();

    std::string output = sliceCapturingOutput();
    EXPECT_NE(output.find("Car in slice has attached light!"), std::string::npos);
    EXPECT_NE(output.find("Center: "), std::string::npos);
    // Six of the player's bricks, the foreign one and the ground plane.
    EXPECT_TRUE(log.has(slicingLine(8)));
    ASSERT_EQ(world->brickCars.size(), 1u);
    brickCar* car = world->brickCars[0];
    // Six own bricks make the car: four end up as wheels and the other two (the plate and the
    // steering seat) as carBricks.
    EXPECT_EQ(car->ownerId, client->accountId);
    EXPECT_EQ(car->wheels.size(), 4u);
    EXPECT_EQ(car->carBricks.size(), 2u);
    // The light went with the car; the foreign brick stays.
    ASSERT_EQ(car->lights.size(), 1u);
    EXPECT_EQ(world->lights.size(), 1u);
    // The world's one light is a new one, not the lamp. The lamp moved into the car, and the
    // remaining world light has color[1] of 1.
    EXPECT_NE(world->lights[0], lamp);
    EXPECT_EQ(car->lights[0]->color[1], 1);
    EXPECT_EQ(world->allBricks, std::vector<brick*>{foreign});
    EXPECT_TRUE(client->ownBricks.empty());
    // The chassis is back in the physics world after the sources left it.
    const btCollisionObjectArray& bodies = world->physicsWorld->getCollisionObjectArray();
    EXPECT_LT(bodies.findLinearSearch(car->chassis), bodies.size());
    EXPECT_NE(car->chassis->getBroadphaseHandle(), nullptr);

    std::vector<recordedMessage> sent = recorder.take();
    // The foreign brick still earns its 7000 ms print even though the car was made.
    EXPECT_EQ(bottomPrints(sent, client), (std::vector<printed>{{"You can only slice your own bricks!", 7000}}));
    std::size_t removals = 0;
    std::vector<uint32_t> ids = removedIds(sent, &removals);
    // All six removals go out in a single message, not one per brick.
    EXPECT_EQ(removals, 1u);
    std::vector<uint32_t> expected(ownIds.begin(), ownIds.end());
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    int breaks = world->findSound("BrickBreak");
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [&](const recordedMessage& m) {
                                if (m.type() != startSoundType)
                                    return false;
                                // Sound messages skip five bits, like removals, before the sound
                                // id; exactly one BrickBreak plays for the whole batch.
                                readMessage r(m);
                                r.u(5);
                                return r.u(soundIdBits) == static_cast<unsigned>(breaks);
                            }),
              1);
}

TEST_F(sliceFixture, aBuildTheCompilerRefusesStaysAsItWas)
{
    struct row {
        const char* name;
        std::function<void()> extra;
        const char* console;
    };
    // Each row builds the plate, lamp and one steering seat, then adds its extra. With no wheels
    // the console shows the "Min: " line; a second seat gives "Too many steering wheels."
    const std::vector<row> rows = {
        {"no wheels", [] {}, "Min: "},
        {"two steering bricks",
         [this] {
             wheels();
             special(steeringType, 3, 7, 1, 0);
         },
         "Too many steering wheels."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        client->lastSelectionMs.reset();
        // A second apart: the slicing line is one a second from a client.
        clock.advance(1000);
        brick* plate = body();
        light* lamp = world->addLight(btVector3(0, 1, 0), plate, true);
        special(steeringType, 0, 7, 1, 0);
        r.extra();
        // A snapshot taken before the slice: a refusal must leave allBricks and ownBricks exactly
        // like this.
        std::vector<brick*> before(world->allBricks);
        recorder.take();

        std::string output = sliceCapturingOutput();
        EXPECT_NE(output.find(r.console), std::string::npos) << output;
        // The + 1 is the ground plane, which also lies in the box.
        EXPECT_TRUE(log.has(slicingLine(before.size() + 1)));
        EXPECT_TRUE(world->brickCars.empty());
        EXPECT_EQ(world->allBricks, before);
        EXPECT_EQ(client->ownBricks, before);
        // The light must still be attached in both directions, so the compile restores any link it
        // undid.
        EXPECT_EQ(plate->attachedLight, lamp);
        EXPECT_EQ(lamp->attachedBrick, plate);
        EXPECT_EQ(world->lights, std::vector<light*>{lamp});
        std::vector<recordedMessage> sent = recorder.take();
        EXPECT_EQ(bottomPrints(sent, client), (std::vector<printed>{{failurePrint, 5000}}));
        // A refused car removes no bricks and sends no light messages.
        EXPECT_TRUE(ofType(sent, removeBricksType).empty());
        EXPECT_TRUE(ofType(sent, addOrRemoveLightType).empty());
        // Clears this row's build so the next row starts from an empty client.
        world->clearBricks(client);
    }
}

TEST_F(sliceFixture, boxesThatGiveNoCarSayWhyOrNothing)
{
    struct row {
        const char* name;
        std::function<void()> build;
        bool logged;
        std::vector<printed> prints;
    };
    // Only "no avatar" logs no slicing line. The ownership row alone prints; the wheel-only and
    // script rows are silent.
    const std::vector<row> rows = {
        {"no avatar",
         [this] {
             body();
             // Removes the avatar without the flag and unsets control, so the client has no player
             // when the box arrives.
             world->removeDynamic(client->player, false);
             client->setControlling(nullptr);
         },
         false, {}},
        {"only other players' bricks",
         [this] {
             body();
             // Hands the plate to account 5, so the box holds bricks but none of the player's.
             for (brick* b : client->ownBricks)
                 b->ownerId = 5;
         },
         true, {{"You can only slice your own bricks!", 7000}}},
        {"only wheel and steering bricks",
         [this] {
             wheels();
             special(steeringType, 0, 7, 1, 0);
         },
         true, {}},
        {"a script vetoes the car",
         [this] {
             body();
             wheels();
             special(steeringType, 0, 7, 1, 0);
             // A clientTryLoadCar listener returns its asVehicle argument; the row expects no car.
             ASSERT_TRUE(run(R"(
                 function veto(client, car, asVehicle) return asVehicle end
                 registerEventListener("clientTryLoadCar", "veto"))"));
         },
         true, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        client->lastSelectionMs.reset();
        // A second apart: the slicing line is one a second from a client.
        clock.advance(1000);
        // Respawns after the "no avatar" row, since later rows need an avatar.
        if (!client->player)
            world->spawnPlayer(client, 50, 10, 50);
        r.build();
        std::vector<brick*> before(world->allBricks);
        recorder.take();
        slice();
        EXPECT_EQ(log.count(" is slicing: "), r.logged ? 1 : 0);
        EXPECT_TRUE(world->brickCars.empty());
        EXPECT_EQ(world->allBricks, before);
        EXPECT_EQ(bottomPrints(recorder.take(), client), r.prints);
        world->clearBricks(client);
        // Iterates a copy so that removing bricks does not disturb the loop; this catches bricks
        // clearBricks left, such as those handed to account 5.
        for (brick* b : std::vector<brick*>(world->allBricks))
            world->removeBrick(b, false);
    }
}

TEST_F(sliceFixture, aSlicerKickedByAScriptGetsNoCarAndKeepsTheWorldWhole)
{
    brick* plate = body();
    light* lamp = world->addLight(btVector3(0, 1, 0), plate, true);
    wheels();
    special(steeringType, 0, 7, 1, 0);
    // Makes kickClient callable from scripts before the listener uses it.
    defineKickClient();
    ASSERT_TRUE(run(R"(
        function kick(client, car, asVehicle) kickClient(client.id) return false end
        registerEventListener("clientTryLoadCar", "kick"))"));
    slice();
    // The kick empties the client list during the slice, and the world keeps its six bricks with
    // the lamp still on the plate.
    EXPECT_TRUE(world->clients.empty());
    EXPECT_TRUE(world->brickCars.empty());
    EXPECT_EQ(world->allBricks.size(), 6u);
    EXPECT_EQ(plate->attachedLight, lamp);
}

TEST_F(sliceFixture, oneBoxASecondAndOnlyFiniteOnes)
{
    const float inf = std::numeric_limits<float>::infinity();
    zun::logger::setDebug(true);
    struct row {
        uint32_t after;
        bool taken;
    };
    // 999 ms after a taken box the next one is refused; at 1000 ms it is taken.
    for (row r : {row{999, false}, row{1000, true}}) {
        SCOPED_TRACE(r.after);
        log.clear();
        slice();
        EXPECT_EQ(log.count(" is slicing: "), 1);
        clock.now += r.after;
        slice();
        EXPECT_EQ(log.count(" is slicing: "), r.taken ? 2 : 1);
        EXPECT_EQ(log.has("within a second of the last"), !r.taken);
        // Moves past the interval so the next row's first box is taken.
        clock.now += selectionIntervalMs;
    }
    log.clear();
    // One infinite corner makes the box refused as not a number, before any slicing line.
    send(client, testclient::selectionBox({0, 0, 0}, {inf, 1, 1}));
    EXPECT_FALSE(log.has(" is slicing: "));
    EXPECT_TRUE(log.has("that is not a number"));
    // An ignored box does not hold back the next one.
    slice();
    EXPECT_TRUE(log.has(" is slicing: "));
}

// 10,000 of a player's bricks make one car; 10,001 are refused.
TEST_F(sliceFixture, theSliceLimitIsTenThousandOwnBricks)
{
    for (std::size_t own : {maxSlicedBricks, maxSlicedBricks + 1}) {
        SCOPED_TRACE(own);
        log.clear();
        client->lastSelectionMs.reset();
        // A second apart: the slicing line is one a second from a client.
        clock.advance(1000);
        // Plain 1 x 1 x 1 bricks on a 25 x 25 square, 16 layers, a steering
        // seat on top and four wheels beside them.
        std::size_t plain = own - 5;
        for (std::size_t i = 0; i < plain; ++i) {
            brick* b = plant(basicBrick(static_cast<int>(i % 25) - 12, 20 + static_cast<int>(i / 625),
                                        static_cast<int>(i / 25 % 25) - 12, 1, 1, 1));
            ASSERT_NE(b, nullptr);
            // plant does not go through the client, so ownership and ownBricks are set by hand.
            b->ownerId = client->accountId;
            client->ownBricks.push_back(b);
        }
        special(steeringType, 0, 37, 0, 0);
        for (int x : {-14, 14})
            for (int z : {-10, 10})
                special(wheelType, x, 23, z, 1);
        world->announceNewBricks();
        recorder.take();
        testing::internal::CaptureStdout();
        // Console output is captured and thrown away, only so the compiler's lines stay off the
        // test output.
        slice(btVector3(-16, 7, -13), btVector3(16, 16, 13));
        testing::internal::GetCapturedStdout();
        bool sliced = own <= maxSlicedBricks;
        EXPECT_EQ(world->brickCars.size(), sliced ? 1u : 0u);
        // A taken slice removes every own brick, wheels included; a refused one leaves all own
        // bricks in place.
        EXPECT_EQ(world->allBricks.size(), sliced ? 0u : own);
        std::vector<recordedMessage> sent = recorder.take();
        if (sliced) {
            // The four wheels are not counted in carBricks.
            EXPECT_EQ(world->brickCars[0]->carBricks.size(), own - 4);
            EXPECT_EQ(removedIds(sent).size(), own);
            // (own + 254) / 255 is own / 255 rounded up: 10,000 ids need 40 messages of at most
            // 255.
            EXPECT_EQ(ofType(sent, removeBricksType).size(), (own + 254) / 255);
            // Removes the car so the refused row starts with no cars.
            world->removeBrickCar(world->brickCars[0]);
        } else {
            EXPECT_TRUE(log.has("10001 of those bricks were theirs."));
            EXPECT_EQ(bottomPrints(sent, client),
                      (std::vector<printed>{
                          {"Car brick limit reached: [colour='FFFF0000']10001[colour='FFFFFFFF']/10000", 7000}}));
        }
        world->clearBricks(client);
    }
}

} // namespace
