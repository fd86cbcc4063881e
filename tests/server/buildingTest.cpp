/*
 * Tests for the server's building handlers: planting bricks and the ways a plant is refused,
 * undoing plants, removing bricks, and the wrench dialogs for wheels, steering seats, plain
 * bricks, lights and cars. Each test builds a client packet with the testclient helpers and feeds
 * it to the handler with send or receiveData. It then checks the world's brick lists, the client's
 * ownBricks and undoList, the error log and the messages captured by the recorder. Tests call
 * recorder.take() before the step under test so that only the messages from that step are counted.
 * The file-scope globals let a Lua-callable C function read this state while the plant event runs.
 */
#include "handlerFixture.h"

#include "brick.h"
#include "brickCar.h"
#include "brickLoader.h"
#include "brickType.h"
#include "buildingMessages.h"
#include "light.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using testsupport::chatLines;
using testsupport::handlerFixture;
using testsupport::listed;
using testsupport::ofType;
using testsupport::playerLists;
using testsupport::readMessage;
using testsupport::recordedMessage;

namespace {

// Fed into colours, wheel values, loop pitches and light fields to check that a NaN anywhere in a
// form is refused and logged.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Builds a non-basic (special) placement. typeId indexes catalogue->brickTypes, and an index past
// its end is still sent as is so the refusal path can be tested. material defaults to 0, which is
// in the lowest accepted material range.
zun::packet specialPlant(int typeId, int x, int y, int z, unsigned material = 0)
{
    testclient::brickPlacement b;
    b.gridX = x;
    b.gridY = static_cast<unsigned>(y);
    b.gridZ = z;
    b.basic = false;
    b.typeId = static_cast<unsigned>(typeId);
    b.material = material;
    return testclient::plantBrick(b);
}

// Plants a basic brick at height 10 with only the material changed. Callers step x so that
// successive bricks do not overlap.
zun::packet basicPlantOf(unsigned material, int x = 0)
{
    testclient::brickPlacement b = testsupport::basicBrickAt(x, 10, 0);
    b.material = material;
    return testclient::plantBrick(b);
}

// Nine values in the dialog's order.
zun::packet wheelForm(const std::vector<float>& v)
{
    // The dialog order is brake, steer, engine, rest length, stiffness, friction slip, roll
    // influence, damping compression, damping relaxation. This puts friction and roll before the
    // two dampings, unlike the order used to list wheelData at the ramp/wheel test. v.at throws if
    // fewer than nine values are given.
    return testclient::submitWheelWrench({v.at(0), v.at(1), v.at(2), v.at(3), v.at(4), v.at(5), v.at(6), v.at(7), v.at(8)});
}

// heightFix is the inverse of the stored flag: true is stored as noHeightFix false, as the
// steering clamp test shows.
zun::packet steeringForm(float mass, float damping, bool heightFix)
{
    return testclient::submitSteeringWrench({mass, damping, heightFix});
}

using brickForm = testclient::brickSettings;
using lamp = testclient::lightSettings;

// The form's fields, in the order the tests pass them, are: collides, print faces, loop sound,
// loop pitch, name, and an optional light.
zun::packet brickWrench(const brickForm& form)
{
    return testclient::submitBrickWrench(form);
}

// Reads a positional sound or loop message's fields up to its position.
struct soundMessage {
    // Both kinds of message fill sound, loop, pitch and at. loopId, onCar and carId are set only
    // for loops, and volume only for one-shot sounds.
    unsigned sound = 0;
    bool loop = false;
    unsigned loopId = 0;
    float pitch = 0;
    bool onCar = false;
    unsigned carId = 0;
    btVector3 at{0, 0, 0};
    float volume = 0;
};
// Reads a 5-bit type (which must be startSoundType), a 10-bit sound id and a loop bit. A loop then
// carries a 24-bit loop id, a pitch and an on-car bit, followed by either a 10-bit car id or three
// position floats. A one-shot sound carries two flag bits that must both be clear, then the
// position, pitch and volume. Any bits after these are left unread.
soundMessage readSound(const recordedMessage& m)
{
    readMessage r(m);
    soundMessage out;
    EXPECT_EQ(r.u(5), startSoundType);
    out.sound = r.u(10);
    out.loop = r.bit();
    if (out.loop) {
        out.loopId = r.u(24);
        out.pitch = r.f();
        out.onCar = r.bit();
        if (out.onCar) {
            out.carId = r.u(10);
        } else {
            float x = r.f(), y = r.f(), z = r.f();
            out.at = btVector3(x, y, z);
        }
        return out;
    }
    EXPECT_FALSE(r.bit()); // positional
    EXPECT_FALSE(r.bit());
    float x = r.f(), y = r.f(), z = r.f();
    out.at = btVector3(x, y, z);
    out.pitch = r.f();
    out.volume = r.f();
    return out;
}

// What the plant listener saw, through a C function it calls.
struct atPlantEvent {
    int calls = 0;
    std::size_t messages = 0;
    std::size_t newBricks = 0;
    std::size_t ownBricks = 0;
    std::size_t undoList = 0;
};
// These are globals because the probe lambda must have no captures to be usable as a Lua C
// function, so it cannot reach the fixture directly. SetUp resets all three for each test.
atPlantEvent seen;
testsupport::recorderSink* plantRecorder = nullptr;
clientData* planter = nullptr;

// The fixture turns on physics and the catalogue, adds three brick types and one guest client, and
// points the probe globals at this test's recorder and client.
struct buildFixture : handlerFixture {
    int wheelType = -1;
    int steeringType = -1;
    int plainType = -1;
    clientData* client = nullptr;

    void SetUp() override
    {
        handlerFixture::SetUp();
        // The plain handlerFixture test near the end of this file plants a brick with no rigid
        // body. Here physics is on, so planted bricks get one, which the collision and dialog
        // tests rely on.
        withPhysics();
        withCatalogue();
        // A wheel whose alias also says steering: the wheel flag wins.
        wheelType = addType("steering wheel", true, true);
        // The indexes returned by addType come after whatever types the catalogue already holds.
        // Index 0 is used elsewhere as an existing special type that is neither a wheel nor
        // steering.
        steeringType = addType("steering seat", true, false);
        plainType = addType("plate", false, false);
        client = guest("bob");
        seen = {};
        plantRecorder = &recorder;
        planter = client;
    }

    // Creates a 2x2x2 type with the given flags, which must initialise against the catalogue's box
    // shapes. The type is appended to the catalogue, and its index (the new size minus one) is
    // returned so it can be used as a special type id.
    int addType(const std::string& alias, bool special, bool wheel)
    {
        auto* type = new brickType();
        type->alias = alias;
        type->special = special;
        type->isWheel = wheel;
        EXPECT_TRUE(type->init(2, 2, 2, catalogue->boxShapes));
        catalogue->brickTypes.push_back(type);
        return static_cast<int>(catalogue->brickTypes.size()) - 1;
    }

    // Returns the brick that the handler appended to allBricks, or nullptr if the count did not
    // grow, meaning the plant was refused. It relies on new bricks going to the back of the list.
    brick* planted(zun::packet message)
    {
        std::size_t before = world->allBricks.size();
        send(client, std::move(message));
        return world->allBricks.size() > before ? world->allBricks.back() : nullptr;
    }

    // Opens the wrench dialog as the server would, then drops the dialog message so that the
    // test's later recorder.take() sees only what the submission caused.
    brick* openOn(brick* b)
    {
        sendWrenchDialog(*world, client, b);
        recorder.take();
        return b;
    }
};

} // namespace

TEST_F(buildFixture, aPlantedBrickIsRecordedHeardAndReportedInOrder)
{
    // Each value is read at the moment the listener runs. lua_settop(L, 0) discards any arguments
    // passed to probe.
    define("probe", [](lua_State* L) -> int {
        lua_settop(L, 0);
        ++seen.calls;
        seen.messages = plantRecorder->sent.size();
        seen.newBricks = common_lua->newBricks.size();
        seen.ownBricks = planter->ownBricks.size();
        seen.undoList = planter->undoList.size();
        return 0;
    });
    // The listener calls probe first, then stores the client's and brick's ids in Lua globals,
    // which number() reads back below.
    ASSERT_TRUE(run(R"(
        function planted(c, b) probe() plantClient = c.id plantBrick = b.id end
        registerEventListener("clientPlantBrick", "planted")
    )"));
    // The owner id is expected to come from the planting client's account id, so a distinctive
    // value is set here.
    client->accountId = 12;
    // The colour, angle id 1 and material 7 asserted below are the defaults that basicBrickAt
    // supplies; only the position, size and half flags are chosen here.
    testclient::brickPlacement halves = testsupport::basicBrickAt(-20, 30, 40, 4, 3, 6);
    halves.halfX = true;
    halves.halfY = true;
    brick* b = planted(testclient::plantBrick(halves));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->gridX, -20);
    EXPECT_EQ(b->gridY, 30);
    EXPECT_EQ(b->gridZ, 40);
    EXPECT_TRUE(b->halfX);
    EXPECT_TRUE(b->halfY);
    EXPECT_FALSE(b->halfZ);
    EXPECT_EQ(std::vector<float>(b->color, b->color + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(b->angleId, 1);
    EXPECT_EQ(b->material, 7);
    EXPECT_FALSE(b->special);
    EXPECT_EQ(b->specialTypeId, 0);
    EXPECT_EQ(b->widthStuds, 4);
    EXPECT_EQ(b->heightPlates, 3);
    EXPECT_EQ(b->lengthStuds, 6);
    EXPECT_EQ(b->ownerId, 12);
    EXPECT_NE(b->rigidBody, nullptr);

    // Clients see the brick in the next tick's batch; they hear it at once,
    // each that takes decoration (the planter alone here).
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, client->handle);
    soundMessage click = readSound(sent[0]);
    EXPECT_EQ(static_cast<int>(click.sound), world->findSound("ClickPlant"));
    // The half flags shift the centre by half a unit on x and half a plate on y. For example, x is
    // -20 + 0.5 = -19.5, y is (30 + 0.5) plates of 0.4 each, and z stays 40 because halfZ is off.
    EXPECT_EQ(click.at, btVector3(-19.5f, 30.5f * 0.4f, 40));
    EXPECT_EQ(click.pitch, 1.0f);
    EXPECT_EQ(click.volume, 1.0f);
    EXPECT_EQ(world->newBricks, std::vector<brick*>{b});
    EXPECT_EQ(client->ownBricks, std::vector<brick*>{b});
    EXPECT_EQ(client->undoList, std::deque<int32_t>{b->netId});
    // The event comes last: everything else is done when it runs.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.messages, 1u);
    EXPECT_EQ(seen.newBricks, 1u);
    EXPECT_EQ(seen.ownBricks, 1u);
    EXPECT_EQ(seen.undoList, 1u);
    EXPECT_EQ(number("plantClient"), client->netId);
    EXPECT_EQ(number("plantBrick"), b->netId);
}

TEST_F(buildFixture, basicSizesFromOneTo255ArePlanted)
{
    // The two bricks are far apart so that the 255-size brick cannot overlap the 1-size one.
    brick* smallest = planted(testsupport::basicPlant(0, 10, 0, 1, 1, 1));
    ASSERT_NE(smallest, nullptr);
    EXPECT_EQ(smallest->widthStuds, 1);
    brick* largest = planted(testsupport::basicPlant(1000, 200, 1000, 255, 255, 255));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->heightPlates, 255);
}

TEST_F(buildFixture, refusedPlantsLeaveNoTrace)
{
    // This first brick is the one the "overlap" row collides with, and it is the single brick that
    // every later row expects allBricks to still hold.
    ASSERT_NE(plant(basicBrick(50, 10, 50)), nullptr);
    // typeCount is one past the last valid index, so the row that uses it names a type that does
    // not exist.
    const std::size_t typeCount = catalogue->brickTypes.size();
    testclient::brickPlacement nanRed = testsupport::basicBrickAt(0, 10, 0);
    nanRed.colour.r = notANumber;
    const zun::packet badColour = testclient::plantBrick(nanRed);
    struct row {
        const char* what;
        zun::packet message;
        bool canBuild;
        std::string error;       // logged
        std::string bottomPrint; // told to the sender
        unsigned printMs;
    };
    const std::vector<row> rows{
        {"may not build", testsupport::basicPlant(0, 10, 0), false, "", "You cannot build!", 5000},
        {"type id past the catalogue", specialPlant(static_cast<int>(typeCount), 0, 10, 0), true,
         "Invalid type ID for client planted special brick!", "", 0},
        {"type that is not special", specialPlant(plainType, 0, 10, 0), true,
         "Client somehow planted non-special brick as special.", "", 0},
        {"width 0", testsupport::basicPlant(0, 10, 0, 0, 3, 2), true, "Client planted brick with invalid dims.", "", 0},
        {"height 0", testsupport::basicPlant(0, 10, 0, 2, 0, 2), true, "Client planted brick with invalid dims.", "", 0},
        {"length 0", testsupport::basicPlant(0, 10, 0, 2, 3, 0), true, "Client planted brick with invalid dims.", "", 0},
        {"colour not a number", badColour, true, "not a number", "", 0},
        // A save would bring these back as other materials (1000 and 44).
        {"material 232", basicPlantOf(232), true, "Client planted a brick of material 232, which is no material.", "", 0},
        {"material 300", specialPlant(0, 0, 10, 0, 300), true, "of material 300,", "", 0},
        {"material 16", basicPlantOf(16), true, "of material 16,", "", 0},
        {"material 999", basicPlantOf(999), true, "of material 999,", "", 0},
        {"material 1016", basicPlantOf(1016), true, "of material 1016,", "", 0},
        {"material 2016", basicPlantOf(2016), true, "of material 2016,", "", 0},
        {"material 65535", basicPlantOf(65535), true, "of material 65535,", "", 0},
        {"overlap", testsupport::basicPlant(50, 10, 50), true, "", "Could not plant brick!", 4000},
        {"below the ground", testsupport::basicPlant(0, 0, 0), true, "", "Could not plant brick!", 4000},
    };
    ASSERT_TRUE(run(R"(
        function planted(c, b) plants = (plants or 0) + 1 end
        registerEventListener("clientPlantBrick", "planted")
    )"));
    // Every row must leave the world, the new-brick batch, undoList and ownBricks untouched. A row
    // expects either one logged error containing its text or one bottom-print reply, depending on
    // which of its fields is set.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        client->canBuild = r.canBuild;
        // A second apart: a client's bad input logs one line of a kind a second.
        clock.advance(1000);
        log.clear();
        // The row's packet is copied and rewound so it is read from the start. receiveData is
        // called directly on that copy so that its stream position can be checked afterwards.
        zun::packet message = r.message;
        message.seek(0);
        receiveData(transport.get(), client->handle, &message);
        EXPECT_EQ(world->allBricks.size(), 1u);
        EXPECT_TRUE(world->newBricks.empty());
        EXPECT_TRUE(client->undoList.empty());
        EXPECT_TRUE(client->ownBricks.empty());
        std::vector<recordedMessage> sent = recorder.take();
        if (r.error.empty()) {
            EXPECT_TRUE(log.errors().empty());
        } else {
            ASSERT_EQ(log.errors().size(), 1u);
            EXPECT_NE(log.errors()[0].find(r.error), std::string::npos) << log.errors()[0];
        }
        if (r.bottomPrint.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].to, client->handle);
            readMessage print(sent[0]);
            EXPECT_EQ(print.u(5), textMessageType);
            EXPECT_EQ(print.u(2), static_cast<unsigned>(textSubType::bottomPrintLine));
            EXPECT_EQ(print.s(), r.bottomPrint);
            EXPECT_EQ(print.u(16), r.printMs);
        }
        // Without the right to build, nothing past the type is read.
        if (!r.canBuild) {
            EXPECT_EQ(message.getStreamPos(), 4u);
        }
    }
    // The listener set plants on every call, so 0 here means no refused row fired
    // clientPlantBrick.
    EXPECT_EQ(number("plants"), 0);
}

TEST_F(buildFixture, theEdgesOfTheThreeMaterialClassesArePlanted)
{
    int x = 0;
    // Each pair is the lowest and highest member of one accepted range: 0–15, 1000–1015 and
    // 2000–2015. The refused rows of the previous test (16, 999, 1016, 2016) lie just outside
    // these ranges.
    for (unsigned material : {0u, 15u, 1000u, 1015u, 2000u, 2015u}) {
        SCOPED_TRACE(material);
        brick* b = planted(basicPlantOf(material, x += 10));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->material, static_cast<int32_t>(material));
    }
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(buildFixture, specialTypesBecomeTheirKindOfBrick)
{
    // A special brick takes its stud and plate sizes from its catalogue type, not from the packet.
    brick* ramp = planted(specialPlant(0, 0, 10, 0));
    ASSERT_NE(ramp, nullptr);
    EXPECT_TRUE(ramp->special);
    EXPECT_EQ(ramp->specialTypeId, 0);
    EXPECT_FALSE(ramp->isWheel);
    EXPECT_FALSE(ramp->isSteering);
    const brickType* rampType = catalogue->brickTypes[0];
    EXPECT_EQ(ramp->widthStuds, rampType->widthStuds);
    EXPECT_EQ(ramp->heightPlates, rampType->heightPlates);
    EXPECT_EQ(ramp->lengthStuds, rampType->lengthStuds);

    // The wheel type was created with both the special and wheel flags, and it comes back as a
    // wheelBrick. Its wheel number is 0 because it is the first wheel, and it has the default
    // wheel settings checked here.
    auto* wheel = dynamic_cast<wheelBrick*>(planted(specialPlant(wheelType, 10, 10, 0)));
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->specialTypeId, wheelType);
    EXPECT_EQ(wheel->wheelNumber, 0);
    const wheelData& w = wheel->wheel;
    EXPECT_EQ((std::vector<float>{w.brake, w.steer, w.engine, w.suspensionRestLength, w.suspensionStiffness,
                                  w.dampingCompression, w.dampingRelaxation, w.frictionSlip, w.rollInfluence}),
              (std::vector<float>{400, 0.5f, 200, 0.7f, 100, 6, 10, 1.2f, 0.6f}));

    auto* seat = dynamic_cast<steeringBrick*>(planted(specialPlant(steeringType, 20, 10, 0)));
    ASSERT_NE(seat, nullptr);
    EXPECT_FALSE(seat->isWheel);
    EXPECT_FALSE(seat->noHeightFix);
    EXPECT_EQ(seat->angularDamping, 0.03f);
    EXPECT_EQ(seat->massPerBrick, 1.5f);
}

TEST_F(buildFixture, undoRemovesTheLastPlantAndDropsIdsOfBricksAlreadyGone)
{
    brick* a = planted(testsupport::basicPlant(0, 10, 0));
    brick* b = planted(testsupport::basicPlant(4, 10, 0));
    brick* c = planted(testsupport::basicPlant(8, 10, 0));
    ASSERT_TRUE(a && b && c);
    // The ids are copied now because the removed bricks are freed and their pointers must not be
    // read afterwards.
    const int32_t idA = a->netId, idB = b->netId, idC = c->netId;
    // This flushes the add batch so that the removal sent for the undo is not mixed with the
    // pending adds.
    world->announceNewBricks();
    recorder.take();
    // Removals go out with the next tick's announcement.
    auto removedIds = [&] {
        world->announceNewBricks();
        std::vector<unsigned> ids;
        for (const recordedMessage& m : ofType(recorder.take(), removeBricksType)) {
            readMessage r(m);
            r.u(5);
            EXPECT_EQ(r.u(8), 1u);
            ids.push_back(r.u(20));
        }
        return ids;
    };
    auto undo = [&] { send(client, testclient::undoBrick()); };

    undo();
    EXPECT_EQ(removedIds(), std::vector<unsigned>{static_cast<unsigned>(idC)});
    EXPECT_EQ(world->brickByNetId(idC), nullptr);
    EXPECT_EQ(client->undoList, (std::deque<int32_t>{idA, idB}));

    world->removeBrick(b, false); // hammered
    world->announceNewBricks();
    recorder.take();
    // b's id is still in undoList, so this undo consumes only that id. It sends nothing and leaves
    // a standing, and a is taken only by the following undo.
    undo();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(client->undoList, std::deque<int32_t>{idA});
    EXPECT_EQ(world->allBricks, std::vector<brick*>{a});

    undo();
    EXPECT_EQ(removedIds(), std::vector<unsigned>{static_cast<unsigned>(idA)});
    EXPECT_TRUE(world->allBricks.empty());
    EXPECT_TRUE(client->ownBricks.empty());
    // With undoList empty, an undo sends nothing.
    undo();
    EXPECT_TRUE(recorder.take().empty());
}

// However the player's newest brick left, the undo that names it takes
// nothing, not even a brick that took its id or its wire id since, and the
// next undo takes the brick before it.
TEST_F(buildFixture, anUndoOfABrickGoneByOtherMeansTakesNothing)
{
    // eve's plants and removals run alongside bob's undo list. When a row reissues an id, it goes
    // to eve's brick, never to bob's.
    clientData* other = guest("eve"); // a guest too: the same account id
    struct row {
        const char* how;
        std::function<void(brick*)> remove;
        int64_t reissue; // the gone brick's id plus this goes to eve's next brick; -1: none
    };
    int x = 0;
    for (const row& r : std::vector<row>{
             {"hammered by another", [&](brick* b) { world->removeBrickBy(b, other); }, -1},
             {"in a batch, as slicing takes it", [&](brick* b) { world->removeBrickBatch({b}); }, -1},
             {"its id given again", [&](brick* b) { world->removeBrick(b, false); }, 0},
             {"its wire id given again", [&](brick* b) { world->removeBrick(b, false); }, int64_t(1) << brickIdBits},
         }) {
        SCOPED_TRACE(r.how);
        clock.advance(1000); // the build pace's whole second
        brick* older = planted(testsupport::basicPlant(x, 10, 0));
        brick* newest = planted(testsupport::basicPlant(x + 4, 10, 0));
        ASSERT_TRUE(older && newest);
        const int32_t olderId = older->netId;
        const uint32_t gone = static_cast<uint32_t>(newest->netId);
        // The removal path varies by row: hammered by another client, a batch removal, or a plain
        // removal whose id is then handed out again.
        r.remove(newest);
        brick* taker = nullptr;
        if (r.reissue >= 0) {
            // Setting nextBrickId makes eve's next brick take gone + reissue. Adding 1 <<
            // brickIdBits leaves the low brickIdBits bits of the id unchanged, while adding 0
            // reuses the whole id.
            world->nextBrickId = gone + static_cast<uint32_t>(r.reissue);
            send(other, testsupport::basicPlant(x + 8, 10, 0));
            taker = world->allBricks.back();
            ASSERT_EQ(taker->netId, static_cast<int32_t>(gone + r.reissue));
        }
        world->announceNewBricks();
        recorder.take();
        // The snapshot is compared after the first undo to show it removed nothing, not even the
        // brick that took the id.
        const std::vector<brick*> standing(world->allBricks);

        send(client, testclient::undoBrick());
        world->announceNewBricks();
        EXPECT_TRUE(ofType(recorder.take(), removeBricksType).empty());
        EXPECT_EQ(world->allBricks, standing);
        // The second undo skips past the stale id and takes the older brick, which empties bob's
        // lists.
        send(client, testclient::undoBrick());
        EXPECT_EQ(world->brickByNetId(olderId), nullptr);
        EXPECT_TRUE(client->ownBricks.empty());
        EXPECT_TRUE(client->undoList.empty());
        if (taker) {
            EXPECT_EQ(other->ownBricks, std::vector<brick*>{taker});
        }
        // Clearing the world, advancing x by 20 and advancing the clock keep each row's bricks and
        // pacing apart from the previous row.
        world->clearAllBricks();
        x += 20;
    }
}

// Ids from 2^31 on are negative as the bricks hold them: the undo still
// finds its brick, and the id table lets go of every brick that leaves.
TEST_F(buildFixture, bricksWithIdsPast2To31AreUndoneAndLeaveTheIdTable)
{
    // a gets 0x80000000 and b gets 0x80000001. Both are negative when stored as int32_t netId, but
    // the unsigned lookups below must still find them or report them gone.
    world->nextBrickId = 0x80000000u;
    brick* a = planted(testsupport::basicPlant(0, 10, 0));
    brick* b = planted(testsupport::basicPlant(4, 10, 0));
    ASSERT_TRUE(a && b);
    EXPECT_LT(b->netId, 0);
    send(client, testclient::undoBrick());
    EXPECT_EQ(world->allBricks, std::vector<brick*>{a});
    EXPECT_EQ(world->brickByNetId(0x80000001u), nullptr);
    world->removeBrick(a, false);
    EXPECT_EQ(world->brickByNetId(0x80000000u), nullptr);
    // After both removals, no entry may remain in the id table.
    EXPECT_EQ(world->brickIds.size(), 0u);
}

// A brick leaves its owner's list and the world's, which keep their order,
// whoever removes it, though guests share one account id.
TEST_F(buildFixture, aBrickLeavesItsOwnersListInPlaceWhoeverRemovesIt)
{
    clientData* other = guest("eve");
    brick* a = planted(testsupport::basicPlant(0, 10, 0));
    brick* b = planted(testsupport::basicPlant(4, 10, 0));
    brick* c = planted(testsupport::basicPlant(8, 10, 0));
    send(other, testsupport::basicPlant(12, 10, 0));
    brick* d = world->allBricks.back();
    ASSERT_TRUE(a && b && c && d != c);
    // eve removes bob's brick, yet it leaves bob's list. The brick is dropped from its owner's
    // list, not from the remover's, even though guests share account id 0. a and c keep their
    // order.
    world->removeBrickBy(b, other);
    EXPECT_EQ(client->ownBricks, (std::vector<brick*>{a, c}));
    EXPECT_EQ(other->ownBricks, std::vector<brick*>{d});
    EXPECT_EQ(world->allBricks, (std::vector<brick*>{a, c, d}));
    world->removeBrick(a, false); // a script's
    EXPECT_EQ(client->ownBricks, std::vector<brick*>{c});
    // bob removing eve's brick d empties eve's list and leaves bob's own list as it was.
    world->removeBrickBy(d, client);
    EXPECT_TRUE(other->ownBricks.empty());
    EXPECT_EQ(client->ownBricks, std::vector<brick*>{c});
    EXPECT_EQ(world->allBricks, std::vector<brick*>{c});
}

TEST_F(buildFixture, undoTakesOnlyTheSendersOwnBricks)
{
    clientData* other = guest("eve");
    brick* mine = planted(testsupport::basicPlant(0, 10, 0));
    ASSERT_NE(mine, nullptr);
    // Another guest has the same account id (0) but planted nothing.
    send(other, testclient::undoBrick());
    EXPECT_EQ(world->allBricks, std::vector<brick*>{mine});
}

TEST_F(buildFixture, wheelSettingsAreClampedAndTheDialogStaysOpen)
{
    // The wheel dialog is open for the whole loop, and each submission must leave it open.
    auto* wheel = static_cast<wheelBrick*>(openOn(planted(specialPlant(wheelType, 0, 10, 0))));
    struct row {
        const char* what;
        std::vector<float> sent;
        std::vector<float> stored;
    };
    // The clamp ranges implied by the rows, in form order, are: brake 0–2000, steer ±3.1415,
    // engine ±2000, rest length 0.1–5, stiffness 1–1000, friction slip and roll influence 0.1–10,
    // and both dampings 1–100. For example, a sent friction of 0.05 is stored as 0.1 and a sent
    // damping of 101 as 100.
    for (const row& r : std::vector<row>{
             {"below", {-5, -4, -3000, 0.05f, 0.5f, 0.05f, 0.05f, 0.5f, 0.5f},
              {0, -3.1415f, -2000, 0.1f, 1, 0.1f, 0.1f, 1, 1}},
             {"above", {3000, 4, 3000, 6, 2000, 11, 11, 101, 101}, {2000, 3.1415f, 2000, 5, 1000, 10, 10, 100, 100}},
             {"inside", {100, 0.3f, -50, 1, 50, 2, 3, 7, 8}, {100, 0.3f, -50, 1, 50, 2, 3, 7, 8}},
         }) {
        SCOPED_TRACE(r.what);
        send(client, wheelForm(r.sent));
        const wheelData& w = wheel->wheel;
        EXPECT_EQ((std::vector<float>{w.brake, w.steer, w.engine, w.suspensionRestLength, w.suspensionStiffness,
                                      w.frictionSlip, w.rollInfluence, w.dampingCompression, w.dampingRelaxation}),
                  r.stored);
        EXPECT_EQ(client->wrenchBrick, wheel);
    }
    // Clamping sends nothing back to any client.
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(buildFixture, steeringSettingsAreClampedAndTheDialogStaysOpen)
{
    auto* seat = static_cast<steeringBrick*>(openOn(planted(specialPlant(steeringType, 0, 10, 0))));
    struct row {
        float mass, damping;
        bool heightFix;
        float storedMass, storedDamping;
        bool noHeightFix;
    };
    // The mass is clamped to 1.5–30 (0.5 becomes 1.5, 100 becomes 30) and the damping to 0–1.
    // heightFix is stored inverted as noHeightFix.
    for (const row& r : std::vector<row>{{0.5f, -1, true, 1.5f, 0, false},
                                         {100, 2, false, 30, 1, true},
                                         {10, 0.5f, true, 10, 0.5f, false}}) {
        SCOPED_TRACE(r.mass);
        send(client, steeringForm(r.mass, r.damping, r.heightFix));
        EXPECT_EQ(seat->massPerBrick, r.storedMass);
        EXPECT_EQ(seat->angularDamping, r.storedDamping);
        EXPECT_EQ(seat->noHeightFix, r.noHeightFix);
        EXPECT_EQ(client->wrenchBrick, seat);
    }
}

TEST_F(buildFixture, aSubmissionThatDoesNotFitItsTargetChangesNothing)
{
    brick* plain = planted(testsupport::basicPlant(0, 10, 0));
    auto* wheel = static_cast<wheelBrick*>(planted(specialPlant(wheelType, 10, 10, 0)));
    // Nine values of 1 are all within the wheel ranges, so the only thing wrong in that row is the
    // type of the target brick.
    const std::vector<float> nine{1, 1, 1, 1, 1, 1, 1, 1, 1};
    struct row {
        const char* what;
        brick* target;
        zun::packet message;
        std::string error;
    };
    const std::vector<row> rows{
        {"wheel form on a plain brick", plain, wheelForm(nine),
         "Client submitted wheel wrench data for non-wheel brick!"},
        {"steering form on a wheel", wheel, steeringForm(5, 0.5f, true),
         "Client submitted steering wrench data for non-steering brick!"},
        {"wheel value not a number", wheel, wheelForm({1, 1, notANumber, 1, 1, 1, 1, 1, 1}), "not a number"},
        {"loop pitch not a number", plain, brickWrench({false, 63, 1, notANumber, "x", {}}), "not a number"},
        {"light colour not a number", plain, brickWrench({false, 63, 1, 2, "x", lamp{{notANumber, 1, 1}}}),
         "not numbers"},
        {"spotlight angle not a number", plain,
         brickWrench({false, 63, 1, 2, "x", lamp{{1, 1, 1}, true, 1, notANumber, 0}}), "not numbers"},
    };
    // Each row reopens the dialog on its own target and advances the clock by a second so that its
    // error is not rate-limited. It then expects one logged error, no message sent, and the
    // wheel's and plain brick's default values left untouched.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        openOn(r.target);
        clock.advance(1000);
        log.clear();
        send(client, r.message);
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_NE(log.errors()[0].find(r.error), std::string::npos) << log.errors()[0];
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_EQ(wheel->wheel.engine, 200);
        EXPECT_EQ(plain->printFaces, 0);
        EXPECT_EQ(plain->loopPitch, 1.0f);
        EXPECT_EQ(plain->loopSound, 0);
        EXPECT_EQ(plain->brickName, "");
        EXPECT_TRUE(plain->colliding);
        EXPECT_EQ(plain->attachedLight, nullptr);
    }

    // A dialog whose brick has gone is closed with it.
    openOn(plain);
    world->removeBrick(plain, false);
    plain = planted(testsupport::basicPlant(0, 10, 0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(client->wrenchBrick, nullptr);

    // With no dialog open, nothing is read or done.
    client->wrenchBrick = nullptr;
    zun::packet message = brickWrench({false, 63, 1, 2, "x", {}});
    message.seek(0);
    receiveData(transport.get(), client->handle, &message);
    EXPECT_EQ(message.getStreamPos(), 4u);
    EXPECT_EQ(plain->printFaces, 0);
}

TEST_F(buildFixture, theBrickFormSetsFacesPitchNameAndLoop)
{
    brick* b = openOn(planted(testsupport::basicPlant(3, 10, -2)));
    // Bit 64 is set outside the six face bits the form carries. It survives the submission: 64 | 5
    // becomes 64 | 34.
    b->printFaces = 64 | 5;
    const int loopSound = world->findSound("PlayerLeave");
    // The pitch of 10 is clamped to 4. collides is true, the same as before, so no brick update is
    // sent.
    send(client, brickWrench({true, 34, static_cast<unsigned>(loopSound), 10, "door", {}}));
    EXPECT_EQ(b->printFaces, 64 | 34);
    EXPECT_EQ(b->loopPitch, 4.0f);
    EXPECT_EQ(b->brickName, "door");
    EXPECT_EQ(b->loopSound, loopSound);
    EXPECT_EQ(client->wrenchBrick, nullptr);
    std::vector<recordedMessage> sent = recorder.take();
    EXPECT_TRUE(ofType(sent, updateBrickType).empty()); // collision unchanged
    std::vector<recordedMessage> loops = ofType(sent, startSoundType);
    ASSERT_EQ(loops.size(), 1u);
    soundMessage started = readSound(loops[0]);
    EXPECT_TRUE(started.loop);
    EXPECT_FALSE(started.onCar);
    EXPECT_EQ(static_cast<int>(started.sound), loopSound);
    EXPECT_EQ(static_cast<int>(started.loopId), b->loopId);
    EXPECT_EQ(started.pitch, 4.0f);
    // The loop plays at the brick's world centre under the brick's new loop id.
    EXPECT_EQ(started.at, b->worldCentre());

    // Sound 0 stops the loop; the pitch is clamped from below.
    const int oldLoop = b->loopId;
    openOn(b);
    // A pitch of 0.1 is raised to 0.25. Sound 0 clears loopSound, sets loopId to -1, removes the
    // world's loop and sends one stopLoop message.
    send(client, brickWrench({true, 34, 0, 0.1f, "door", {}}));
    EXPECT_EQ(b->loopId, -1);
    EXPECT_EQ(b->loopSound, 0);
    EXPECT_EQ(b->loopPitch, 0.25f);
    EXPECT_TRUE(world->positionalSoundLoops.empty());
    std::vector<recordedMessage> stops;
    for (const recordedMessage& m : recorder.take())
        if (testsupport::keywordOf(m) == "stopLoop")
            stops.push_back(m);
    ASSERT_EQ(stops.size(), 1u);
    // The stop message is read as a 5-bit type, its keyword string and the 24-bit id of the loop
    // that was stopped.
    readMessage stop(stops[0]);
    stop.u(5);
    stop.s();
    EXPECT_EQ(static_cast<int>(stop.u(24)), oldLoop);

    // A sound that is not registered keeps its number but starts nothing.
    openOn(b);
    // Sound 999 is stored as given, but because it is not registered no loop id is assigned and no
    // start message goes out.
    send(client, brickWrench({true, 0, 999, 1, "door", {}}));
    EXPECT_EQ(b->loopSound, 999);
    EXPECT_EQ(b->loopId, -1);
    EXPECT_TRUE(ofType(recorder.take(), startSoundType).empty());
}

TEST_F(buildFixture, theBrickFormSetsAndRemovesTheLight)
{
    clientData* other = guest("eve");
    brick* b = openOn(planted(testsupport::basicPlant(0, 10, 0)));
    // The light form carries a colour, a spotlight flag, then three floats: one that ends up in
    // spotDirection[3], a yaw of 0.5 and a pitch of 0.25. The colour 20000 is clamped to 10000 and
    // -20000 to -10000.
    send(client, brickWrench({true, 0, 0, 1, "", lamp{{20000, -20000, 0.5f}, true, 0.7f, 0.5f, 0.25f}}));
    light* made = b->attachedLight;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->attachedBrick, b);
    EXPECT_EQ(made->color[0], 10000);
    EXPECT_EQ(made->color[1], -10000);
    EXPECT_EQ(made->color[2], 0.5f);
    EXPECT_TRUE(made->spotlight);
    // The direction is built from the yaw and pitch as x = sin(yaw)·cos(pitch), y = sin(pitch), z
    // = cos(yaw)·cos(pitch).
    EXPECT_FLOAT_EQ(made->spotDirection[0], std::sin(0.5f) * std::cos(0.25f));
    EXPECT_FLOAT_EQ(made->spotDirection[1], std::sin(0.25f));
    EXPECT_FLOAT_EQ(made->spotDirection[2], std::cos(0.5f) * std::cos(0.25f));
    EXPECT_FLOAT_EQ(made->spotDirection[3], 0.7f);
    // Sent once to every client, one by one.
    std::vector<recordedMessage> lights = ofType(recorder.take(), addOrRemoveLightType);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].to, client->handle);
    EXPECT_EQ(lights[1].to, other->handle);

    // A second submission changes the same light.
    openOn(b);
    // The light already exists, so this submission updates it in place rather than adding a second
    // one. It still sends the light again to both clients.
    send(client, brickWrench({true, 0, 0, 1, "", lamp{{1, 0.5f, 0.25f}}}));
    EXPECT_EQ(b->attachedLight, made);
    EXPECT_EQ(world->lights.size(), 1u);
    EXPECT_EQ(made->color[1], 0.5f);
    EXPECT_FALSE(made->spotlight);
    EXPECT_EQ(ofType(recorder.take(), addOrRemoveLightType).size(), 2u);

    openOn(b);
    // A form without a light removes the brick's light from the brick and from the world.
    send(client, brickWrench({true, 0, 0, 1, "", {}}));
    EXPECT_EQ(b->attachedLight, nullptr);
    EXPECT_TRUE(world->lights.empty());
}

TEST_F(buildFixture, aCollisionChangeRebuildsTheBodyAndTellsEveryone)
{
    brick* b = planted(testsupport::basicPlant(0, 10, 0));
    // Announced: a brick still waiting for its add takes the change into it.
    world->announceNewBricks();
    // Reads the rigid body's collision filter group and mask. A non-colliding brick is expected to
    // have 16 for both.
    auto group = [&] {
        const btBroadphaseProxy* proxy = b->rigidBody->getBroadphaseHandle();
        return std::pair<int, int>(proxy->m_collisionFilterGroup, proxy->m_collisionFilterMask);
    };
    const std::pair<int, int> colliding = group();
    struct row {
        bool collides;
        bool update;
    };
    // The rows alternate between changing the collision flag and repeating it. An update is
    // expected only when the value changes, and it is broadcast (to is nullptr) with the brick's
    // 20-bit net id after the 5-bit type.
    for (const row& r : std::vector<row>{{false, true}, {false, false}, {true, true}, {true, false}}) {
        SCOPED_TRACE(testing::Message() << r.collides << r.update);
        openOn(b);
        send(client, brickWrench({r.collides, 0, 0, 1, "", {}}));
        EXPECT_EQ(b->colliding, r.collides);
        const std::pair<int, int> expected = r.collides ? colliding : std::pair<int, int>(16, 16);
        EXPECT_EQ(group(), expected);
        std::vector<recordedMessage> updates = ofType(recorder.take(), updateBrickType);
        ASSERT_EQ(updates.size(), r.update ? 1u : 0u);
        if (r.update) {
            EXPECT_EQ(updates[0].to, nullptr);
            readMessage u(updates[0]);
            u.u(5);
            EXPECT_EQ(static_cast<int>(u.u(20)), b->netId);
        }
    }
}

TEST_F(buildFixture, wrenchDialogFormsBitForBit)
{
    // Checks that the reader consumed exactly as many bits as the dialog wrote, so no field is
    // missing or extra.
    auto endsHere = [](readMessage& r, const recordedMessage& m) {
        EXPECT_EQ(r.p.getStreamPos(), m.message.getStreamPos());
    };
    auto dialogOf = [&](brick* b) {
        recorder.take();
        sendWrenchDialog(*world, client, b);
        EXPECT_EQ(client->wrenchBrick, b);
        std::vector<recordedMessage> sent = recorder.take();
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].to, client->handle);
        EXPECT_TRUE(sent[0].reliable);
        return sent[0];
    };

    {
        SCOPED_TRACE("wheel");
        auto* wheel = static_cast<wheelBrick*>(planted(specialPlant(wheelType, 0, 10, 0)));
        wheel->wheel.frictionSlip = 3.5f;
        recordedMessage m = dialogOf(wheel);
        readMessage r(m);
        // A wheel dialog is its type, a set wheel bit, and the nine values in form order. The
        // friction of 3.5 set above shows up in the sixth place.
        EXPECT_EQ(r.u(5), wrenchDialogType);
        EXPECT_TRUE(r.bit());
        std::vector<float> values;
        for (int i = 0; i < 9; ++i)
            values.push_back(r.f());
        EXPECT_EQ(values, (std::vector<float>{400, 0.5f, 200, 0.7f, 100, 3.5f, 0.6f, 6, 10}));
        endsHere(r, m);
    }
    {
        SCOPED_TRACE("steering");
        auto* seat = static_cast<steeringBrick*>(planted(specialPlant(steeringType, 10, 10, 0)));
        seat->massPerBrick = 2;
        seat->noHeightFix = true;
        recordedMessage m = dialogOf(seat);
        readMessage r(m);
        r.u(5);
        // A steering dialog has a clear wheel bit, a set steering bit, the mass, the damping, and
        // a heightFix bit, which is clear because noHeightFix is set.
        EXPECT_FALSE(r.bit());
        EXPECT_TRUE(r.bit());
        EXPECT_EQ(r.f(), 2.0f);
        EXPECT_EQ(r.f(), 0.03f);
        EXPECT_FALSE(r.bit());
        endsHere(r, m);
    }

    brick* b = planted(testsupport::basicPlant(20, 10, 0));
    b->printFaces = 64 | 9;
    b->loopSound = 3;
    b->loopPitch = 1.5f;
    world->setBrickName(b, "door");
    // A plain brick's dialog has two clear kind bits, a body bit, the six face bits (64 | 9 is
    // sent as 9), a 10-bit loop sound, the pitch and the name. It is followed by a light bit.
    auto brickHeader = [&](readMessage& r) {
        r.u(5);
        EXPECT_FALSE(r.bit());
        EXPECT_FALSE(r.bit());
        EXPECT_TRUE(r.bit()); // it has a body
        EXPECT_EQ(r.u(6), 9u);
        EXPECT_EQ(r.u(10), 3u);
        EXPECT_EQ(r.f(), 1.5f);
        EXPECT_EQ(r.s(), "door");
    };
    {
        SCOPED_TRACE("brick without a light");
        recordedMessage m = dialogOf(b);
        readMessage r(m);
        brickHeader(r);
        EXPECT_FALSE(r.bit());
        endsHere(r, m);
    }
    light* lamp = world->addLight(btVector3(1, 0.5, 0.25), b, false);
    {
        SCOPED_TRACE("point light");
        recordedMessage m = dialogOf(b);
        readMessage r(m);
        brickHeader(r);
        EXPECT_TRUE(r.bit());
        const float red = r.f(), green = r.f(), blue = r.f();
        EXPECT_EQ((std::vector<float>{red, green, blue}), (std::vector<float>{1, 0.5f, 0.25f}));
        EXPECT_FALSE(r.bit());
        endsHere(r, m);
    }
    {
        SCOPED_TRACE("spotlight pointing down and to -x");
        lamp->spotlight = true;
        lamp->spotDirection[0] = -0.6;
        lamp->spotDirection[1] = -0.5;
        lamp->spotDirection[2] = 0.62;
        lamp->spotDirection[3] = 0.8;
        recordedMessage m = dialogOf(b);
        readMessage r(m);
        brickHeader(r);
        EXPECT_TRUE(r.bit());
        // After the colour comes the spotlight bit, then spotDirection[3], then yaw and pitch
        // taken back from the direction. A negative angle is sent plus 6.28: atan2(-0.6, 0.62) ≈
        // -0.769 goes out as ≈ 5.511, and asin(-0.5) ≈ -0.524 as ≈ 5.756.
        r.f(), r.f(), r.f();
        EXPECT_TRUE(r.bit());
        EXPECT_EQ(r.f(), 0.8f);
        EXPECT_NEAR(r.f(), std::atan2(-0.6, 0.62) + 6.28, 1e-5);
        EXPECT_NEAR(r.f(), std::asin(-0.5) + 6.28, 1e-5);
        endsHere(r, m);
    }
    {
        SCOPED_TRACE("spotlight pointing up");
        lamp->spotDirection[0] = 0.6;
        lamp->spotDirection[1] = 0.5;
        recordedMessage m = dialogOf(b);
        readMessage r(m);
        brickHeader(r);
        // When the direction points up and to +x, both angles are positive and are sent without
        // the 6.28 shift.
        r.bit(), r.f(), r.f(), r.f(), r.bit(), r.f();
        EXPECT_NEAR(r.f(), std::atan2(0.6, 0.62), 1e-5);
        EXPECT_NEAR(r.f(), std::asin(0.5), 1e-5);
    }
}

// This uses the bare handlerFixture without withPhysics, so the planted brick has no rigid body
// and the dialog's third bit is clear.
TEST_F(handlerFixture, aBrickWithoutABodyIsSaidToHaveNone)
{
    clientData* client = guest("bob");
    send(client, testsupport::basicPlant(0, 10, 0));
    ASSERT_EQ(world->allBricks.size(), 1u);
    brick* b = world->allBricks[0];
    ASSERT_EQ(b->rigidBody, nullptr);
    recorder.take();
    sendWrenchDialog(*world, client, b);
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    readMessage r(sent[0]);
    r.u(5);
    r.bit();
    r.bit();
    EXPECT_FALSE(r.bit());
}

namespace {

// Each test starts with one guest and the fixture's standard car, with the messages from building
// it discarded.
struct carWrench : testsupport::carHandlerFixture {
    clientData* client = nullptr;
    brickCar* car = nullptr;
    void SetUp() override
    {
        carHandlerFixture::SetUp();
        client = guest("bob");
        car = standardCar();
        recorder.take();
    }
};

} // namespace

TEST_F(carWrench, theCarFormOpensOnTheChosenBrick)
{
    ASSERT_NE(car, nullptr);
    // The first car brick is not steering, so the car dialog opens on it. The form carries its
    // faces and the car's engine sound and pitch in the loop fields, with the name sent as a
    // single space.
    brick* body = car->carBricks[0];
    ASSERT_FALSE(body->isSteering);
    body->printFaces = 5;
    car->engineSound = 2;
    car->enginePitch = 1.25f;
    sendCarWrenchDialog(*world, client, car);
    EXPECT_EQ(client->wrenchBrick, body);
    std::vector<recordedMessage> sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, client->handle);
    readMessage r(sent[0]);
    EXPECT_EQ(r.u(5), wrenchDialogType);
    EXPECT_FALSE(r.bit());
    EXPECT_FALSE(r.bit());
    EXPECT_TRUE(r.bit());
    EXPECT_EQ(r.u(6), 5u);
    EXPECT_EQ(r.u(10), 2u);
    EXPECT_EQ(r.f(), 1.25f);
    EXPECT_EQ(r.s(), " ");
    EXPECT_EQ(r.p.getStreamPos(), sent[0].message.getStreamPos());

    // A steering brick in front gives way to the next brick.
    std::swap(car->carBricks[0], car->carBricks[2]);
    ASSERT_TRUE(car->carBricks[0]->isSteering);
    sendCarWrenchDialog(*world, client, car);
    EXPECT_EQ(client->wrenchBrick, car->carBricks[1]);
    std::swap(car->carBricks[0], car->carBricks[2]);
}

TEST_F(carWrench, aDialogOnACarThatIsRemovedIsClosed)
{
    ASSERT_NE(car, nullptr);
    sendCarWrenchDialog(*world, client, car);
    ASSERT_NE(client->wrenchBrick, nullptr);
    // Removing the car clears the open dialog, so a later brick form is ignored and sends nothing.
    world->removeBrickCar(car);
    car = nullptr;
    EXPECT_EQ(client->wrenchBrick, nullptr);
    recorder.take();
    send(client, brickWrench({false, 3, 1, 2, "name", {}}));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(carWrench, aLightFromTheCarFormLeavesWithTheCar)
{
    ASSERT_NE(car, nullptr);
    const std::size_t before = world->lights.size();
    sendCarWrenchDialog(*world, client, car);
    // The light made from the car form goes into the world's list and must leave it when the car
    // is removed.
    send(client, brickWrench({false, 3, 0, 1, "", lamp{{1, 0.5f, 0}}}));
    ASSERT_EQ(world->lights.size(), before + 1);
    world->removeBrickCar(car);
    car = nullptr;
    // Nothing left pointing at the car's freed bricks.
    EXPECT_EQ(world->lights.size(), before);
    // Any light still in the world must not point at one of the removed car's bricks.
    for (const light* l : world->lights)
        EXPECT_EQ(l->attachedBrick, nullptr);
}

TEST_F(carWrench, theBrickFormOfACarBrickSetsOnlyTheEngineSound)
{
    ASSERT_NE(car, nullptr);
    brick* body = car->carBricks[0];
    const int horn = world->findSound("PlayerLeave");
    const int engine = world->findSound("PlayerConnect");
    sendCarWrenchDialog(*world, client, car);
    // On a car brick, only the sound and pitch of the form apply, and they go to the car's engine
    // loop. A sound of 0 stops that loop.
    send(client, brickWrench({false, 3, static_cast<unsigned>(horn), 2, "name", {}}));
    EXPECT_EQ(car->engineSound, horn);
    EXPECT_EQ(car->enginePitch, 2.0f);
    EXPECT_NE(car->engineLoopId, -1);
    EXPECT_EQ(client->wrenchBrick, nullptr);
    // Name, collision and the brick's own loop stay as they were.
    EXPECT_EQ(body->brickName, "");
    EXPECT_TRUE(body->colliding);
    EXPECT_EQ(body->loopSound, 0);
    EXPECT_EQ(body->loopId, -1);
    std::vector<recordedMessage> sent = recorder.take();
    EXPECT_TRUE(ofType(sent, updateBrickType).empty());
    std::vector<recordedMessage> loops = ofType(sent, startSoundType);
    ASSERT_EQ(loops.size(), 1u);
    soundMessage started = readSound(loops[0]);
    // The engine loop is tied to the car by its car id rather than played at a position.
    EXPECT_TRUE(started.onCar);
    EXPECT_EQ(static_cast<int>(started.carId), car->carId);
    EXPECT_EQ(static_cast<int>(started.loopId), car->engineLoopId);
    EXPECT_EQ(started.pitch, 2.0f);

    // Another sound replaces the loop; sound 0 stops it.
    const int first = car->engineLoopId;
    sendCarWrenchDialog(*world, client, car);
    send(client, brickWrench({false, 3, static_cast<unsigned>(engine), 1, "", {}}));
    // A new sound replaces the loop under a new id, and exactly one car loop remains.
    EXPECT_NE(car->engineLoopId, first);
    ASSERT_EQ(world->carSoundLoops.size(), 1u);
    EXPECT_EQ(world->carSoundLoops[0].sound, engine);
    sendCarWrenchDialog(*world, client, car);
    send(client, brickWrench({false, 3, 0, 1, "", {}}));
    EXPECT_EQ(car->engineLoopId, -1);
    EXPECT_EQ(car->engineSound, 0);
    EXPECT_TRUE(world->carSoundLoops.empty());
}
