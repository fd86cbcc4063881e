/*
 * Tests the handlers for click rays, item drops, appearance preferences, ping replies and the
 * admin orb in a world that can hold brick cars. clickFixture registers sounds and tool types and
 * gives bob a player at the origin with a wrench and a hammer. Each click first refreshes
 * broadphase bounds, because tests move bodies directly with put. Recorded output is decoded as a
 * client would see it with decoded<body>, and heard extracts where each positional sound played.
 * orbFixture adds a Lua clientAdminOrb listener whose return values are steered by the globals
 * orbHandles and orbShift.
 */
#include "handlerFixture.h"

#include "adminOrb.h"
#include "brickCar.h"
#include "carFixture.h"
#include "clicksAndItems.h"
#include "emitter.h"
#include "globals.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using testsupport::recordedMessage;

namespace {

namespace tc = testclient;

// Non-finite inputs for rows that must be rejected as bad rays or landing points.
const float inf = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

tc::vec3 toVec(const btVector3& v)
{
    // btVector3 components are btScalar; they are narrowed to float for the message vector.
    return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}

// A recorded message decoded as the client would see it.
template <typename body>
struct got {
    zun::serverClientHandle* to; // null: every client
    bool reliable;
    body message;
};

// Decodes every recorded message and keeps those whose body has the requested type. Every message
// must decode without truncation, including the ones discarded.
template <typename body>
std::vector<got<body>> decoded(const std::vector<recordedMessage>& sent)
{
    std::vector<got<body>> out;
    for (const recordedMessage& m : sent) {
        tc::serverMessage d = tc::decodeServerMessage(tc::asReceived(m.message));
        EXPECT_FALSE(d.truncated);
        if (const body* b = d.get<body>())
            out.push_back({m.to, m.reliable, *b});
    }
    return out;
}

struct clickFixture : testsupport::handlerFixtureOf<testsupport::carWorld> {
    clientData* bob = nullptr;
    itemType* gun = nullptr;

    void SetUp() override
    {
        handlerFixtureOf::SetUp();
        for (const char* sound : {"Beep", "PlayerMount", "ToolSwitch"})
            world->addSoundType(sound, std::string(sound) + ".wav");
        // Sounds are registered first so findSound can resolve them in heard.
        boxType(); // the players'
        toolType("Wrench");
        toolType("Hammer");
        gun = toolType("Gun");
        bob = withPlayer("bob", btVector3(0, 0, 0));
        // Flip tests read debugYaw as the yaw the next flip uses, so it starts at zero in every
        // test.
        debugYaw = 0;
        // Drops the set-up messages so tests see only their own output.
        recorder.take();
    }

    // An admitted guest with a player at `at`: a wrench in slot 0, a hammer
    // in slot 1, slot 2 empty.
    clientData* withPlayer(const std::string& name, const btVector3& at)
    {
        clientData* client = guest(name);
        world->spawnPlayer(client, static_cast<float>(at.x()), static_cast<float>(at.y()),
                           static_cast<float>(at.z()));
        // Drops the spawn messages so the caller starts with an empty recorder.
        recorder.take();
        return client;
    }

    static void put(btRigidBody* body, const btVector3& at)
    {
        // The identity basis means put also resets the body's rotation, not just its position.
        btTransform t;
        t.setIdentity();
        t.setOrigin(at);
        body->setWorldTransform(t);
    }

    void click(clientData* client, bool primary, const btVector3& origin, tc::vec3 direction,
               unsigned slot = tc::noSlot)
    {
        // Bodies moved by hand: the broadphase learns it as a tick would.
        world->physicsWorld->updateAabbs();
        send(client, tc::clickRay(primary, toVec(origin), direction, slot));
    }

    // Where each positional sound of that name was played. A player's
    // decoration goes to each client whose link keeps up: every one here,
    // so each sound is counted at the first.
    std::vector<btVector3> heard(const std::vector<recordedMessage>& sent, const std::string& name)
    {
        std::vector<btVector3> out;
        for (const auto& s : decoded<tc::startSound>(sent)) {
            if (static_cast<int>(s.message.sound) != world->findSound(name))
                continue;
            if (s.to != world->clients.front()->handle)
                continue;
            EXPECT_EQ(s.message.form, tc::soundForm::positional);
            EXPECT_EQ(s.message.pitch, 1.0f);
            EXPECT_EQ(s.message.volume, 1.0f);
            out.emplace_back(s.message.position.x, s.message.position.y, s.message.position.z);
        }
        return out;
    }

    brickCar* carAt(int dx)
    {
        brickCar* car = standardCar(0, 0, dx);
        // Drops the messages caused by creating the car.
        recorder.take();
        return car;
    }
};

void expectNear(const btVector3& actual, const btVector3& expected, double tolerance = 1e-4)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

// The yaw of a rotation about the vertical axis.
double yawOf(const btTransform& t)
{
    // The rotated x axis must stay level, which shows the rotation is about the vertical axis
    // only. For a rotation of θ about y, x maps to (cos θ, 0, −sin θ), and atan2(sin θ, cos θ)
    // gives back θ.
    btVector3 forward = t.getBasis() * btVector3(1, 0, 0);
    EXPECT_NEAR(forward.y(), 0, 1e-9);
    return std::atan2(-forward.z(), forward.x());
}

// How far apart two angles are, either way round.
double angleGap(double a, double b)
{
    // std::remainder by 2π lands in [−π, π], so the gap is in [0, π]. For example, 0.1 and 2π−0.1
    // are 0.2 apart.
    return std::fabs(std::remainder(a - b, 2 * std::numbers::pi));
}

} // namespace

TEST_F(clickFixture, aClickedBrickIsReportedToListenersPastTheClickersOwnBodies)
{
    ASSERT_TRUE(run(R"(
        function clicked(c, b, x, y, z, primary)
            clicks = (clicks or 0) + 1
            clickClient, clickBrick, hitX, hitY, hitZ, wasPrimary = c.id, b.id, x, y, z, primary
        end
        registerEventListener("clientClickBrick", "clicked")
    )"));
    // basicBrick's arguments are given as they stand; the comment gives the resulting centre and
    // width.
    brick* target = plant(basicBrick(10, 5, 0)); // centre (10, 2.2, 0), 2 wide
    ASSERT_NE(target, nullptr);
    const btVector3 centre = target->worldCentre();
    // On the ray, in this order: the player, a prop the camera follows, the brick.
    put(bob->player, centre - btVector3(10, 2.5, 0));
    dynamic* followed = world->addDynamic(0, 1, 1, 1);
    put(followed, centre - btVector3(5, 2.5, 0));
    bob->cameraTarget = followed;
    recorder.take();

    click(bob, false, centre - btVector3(15, 0, 0), {1000, 0, 0});
    EXPECT_EQ(number("clicks"), 1);
    EXPECT_EQ(number("clickClient"), bob->netId);
    EXPECT_EQ(number("clickBrick"), target->netId);
    // The reported hit point is on the near face, one unit before the centre, after the clicker's
    // player and camera target were passed.
    expectNear(btVector3(number("hitX"), number("hitY"), number("hitZ")), centre - btVector3(1, 0, 0));
    EXPECT_TRUE(run("assert(wasPrimary == false)"));
    // Nothing else comes of a brick click.
    EXPECT_TRUE(recorder.take().empty());

    // Anything else in the way takes the click.
    bob->cameraTarget = bob->player;
    click(bob, true, centre - btVector3(15, 0, 0), {1, 0, 0});
    EXPECT_EQ(number("clicks"), 1);
    // With the prop removed, the same ray reaches the brick again.
    world->removeDynamic(followed, false);
    click(bob, true, centre - btVector3(15, 0, 0), {1, 0, 0});
    EXPECT_EQ(number("clicks"), 2);
    EXPECT_TRUE(run("assert(wasPrimary == true)"));
}

TEST_F(clickFixture, aClickReachesThirtyUnitsAlongItsDirectionFromNearItsPlayer)
{
    ASSERT_TRUE(run(R"(
        function clicked(c) clicks = (clicks or 0) + 1 end
        registerEventListener("clientClickBrick", "clicked")
    )"));
    brick* target = plant(basicBrick(10, 5, 0)); // its near face at x 9
    ASSERT_NE(target, nullptr);
    const btVector3 face = target->worldCentre() - btVector3(1, 0, 0);
    clientData* ann = guest("ann"); // no player
    struct row {
        const char* what;
        clientData* clicker;
        btVector3 origin;
        tc::vec3 direction;
        btVector3 player; // from a point 5 units before the brick
        bool inOrb;
        bool reported;
    };
    // The player stands 3 units to the side of the ray, so it never blocks the ray; rows set how
    // far it is from the point 5 units before the brick.
    const btVector3 near(0, 0, 3);
    // A direction is rescaled to a length of 30 whatever its size: from 29.5 units away the face
    // is reached, from 31 it is not. Directions shorter than 1e-6, zero or infinite give nothing.
    // The clicker's player must be within 100 units unless in the orb, and a client without a
    // player may click from anywhere.
    const std::vector<row> rows{
        {"a long direction is cut to 30", bob, face - btVector3(29.5, 0, 0), {1e6f, 0, 0}, near, false, true},
        {"a short one is stretched to 30", bob, face - btVector3(29.5, 0, 0), {1e-3f, 0, 0}, near, false, true},
        {"the brick 31 units away", bob, face - btVector3(31, 0, 0), {1000, 0, 0}, near, false, false},
        {"direction shorter than 1e-6", bob, face - btVector3(5, 0, 0), {1e-7f, 0, 0}, near, false, false},
        {"zero direction", bob, face - btVector3(5, 0, 0), {0, 0, 0}, near, false, false},
        {"infinite direction", bob, face - btVector3(5, 0, 0), {inf, 0, 0}, near, false, false},
        {"origin not a number", bob, btVector3(notANumber, 2.2, 0), {1, 0, 0}, near, false, false},
        {"player 100 away", bob, face - btVector3(5, 0, 0), {1, 0, 0}, btVector3(0, 0, 100), false, true},
        {"player 101 away", bob, face - btVector3(5, 0, 0), {1, 0, 0}, btVector3(0, 0, 101), false, false},
        {"player 101 away, in the orb", bob, face - btVector3(5, 0, 0), {1, 0, 0}, btVector3(0, 0, 101), true,
         true},
        {"no player, from anywhere", ann, face - btVector3(5, 0, 0), {1, 0, 0}, near, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        put(bob->player, face - btVector3(5, 0, 0) + r.player);
        bob->inAdminOrb = r.inOrb;
        ASSERT_TRUE(run("clicks = 0"));
        log.clear();
        click(r.clicker, true, r.origin, r.direction);
        EXPECT_EQ(number("clicks"), r.reported ? 1 : 0);
        // No row sends any message, whether the brick was reported or not.
        EXPECT_TRUE(recorder.take().empty());
    }
    // Only a ray that is not a number is bad input worth an error line, at
    // most one a second: the row's line above was the last.
    bob->inAdminOrb = false;
    // A full second after the row's error line, so the rate limit on error lines allows the next
    // one.
    clock.advance(1000);
    log.clear();
    click(bob, true, face, {1, notANumber, 0});
    EXPECT_EQ(log.errors().size(), 1u);
}

TEST_F(clickFixture, aClickedItemGoesIntoTheFirstEmptySlot)
{
    dynamic* player = bob->player;
    struct row {
        // Slots 0 to 2, refilled with guns before each row as the row says.
        bool filled[3];
        int slot; // -1: no room
    };
    const std::vector<row> rows{
        {{true, true, false}, 2},
        {{false, true, true}, 0},
        {{true, false, true}, 1},
        {{true, true, true}, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.slot);
        for (int s = 0; s < 3; ++s) {
            if (player->inventory[s])
                world->removeItem(player->inventory[s]);
            if (r.filled[s]) {
                // Every slot is cleared first, then each filled slot gets a fresh gun at that
                // index.
                ASSERT_TRUE(world->pickUpItem(player, world->addItem(gun), s, nullptr));
            }
        }
        item* target = world->addItem(gun, 5, 1, 0); // x 4.8..5.2, y 1..1.4
        recorder.take();
        // Through the clicker's own player (x -1..1).
        click(bob, false, btVector3(-5, 1.2, 0), {1, 0, 0});
        std::vector<recordedMessage> sent = recorder.take();
        if (r.slot < 0) {
            EXPECT_EQ(target->holder, nullptr);
            EXPECT_TRUE(sent.empty());
            world->removeItem(target);
            continue;
        }
        EXPECT_EQ(player->inventory[r.slot], target);
        EXPECT_EQ(target->holder, player);
        auto slots = decoded<tc::inventorySlot>(sent);
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_EQ(slots[0].to, bob->handle);
        // The slot reported to bob is the first empty one: in the first row, slots 0 and 1 are
        // full, so the item goes to 2.
        EXPECT_EQ(slots[0].message.slot, static_cast<unsigned>(r.slot));
        EXPECT_TRUE(slots[0].message.filled);
        EXPECT_EQ(slots[0].message.itemTypeId, static_cast<unsigned>(gun->itemTypeId));
        std::vector<btVector3> beeps = heard(sent, "Beep");
        ASSERT_EQ(beeps.size(), 1u);
        // The beep plays at the hit point on the item's near face, x 4.8.
        expectNear(beeps[0], btVector3(4.8, 1.2, 0));
    }

    // A client without a player picks nothing up.
    clientData* ann = guest("ann");
    item* target = world->addItem(gun, 5, 1, 0);
    recorder.take();
    click(ann, false, btVector3(-5, 1.2, 0), {1, 0, 0});
    EXPECT_EQ(target->holder, nullptr);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(clickFixture, aPrimaryClickFlipsACarForItsOwnerOrAnAdminButNotWithTheWrench)
{
    brickCar* car = carAt(20);
    ASSERT_NE(car, nullptr);
    const btTransform start = car->chassis->getWorldTransform();
    struct row {
        const char* what;
        int accountId;
        int ownerId;
        bool evalAccess;
        unsigned slot;
        bool flips;
    };
    // The owner rule compares accountId with ownerId, so a guest with 0 may flip a car whose owner
    // is 0. evalAccess overrides ownership. Only the wrench in the clicked slot blocks the flip;
    // the hammer or an empty slot does not.
    const std::vector<row> rows{
        {"own car", 5, 5, false, tc::noSlot, true},
        {"a guest and a public car", 0, 0, false, tc::noSlot, true},
        {"another's car", 5, 7, false, tc::noSlot, false},
        {"another's car, with evalAccess", 5, 7, true, tc::noSlot, true},
        {"own car, the wrench in the clicked slot", 5, 5, false, 0, false},
        {"own car, the hammer in the clicked slot", 5, 5, false, 1, true},
        {"own car, an empty clicked slot", 5, 5, false, 2, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        placeChassis(car, start);
        car->chassis->setLinearVelocity(btVector3(1, 2, 3));
        car->chassis->setAngularVelocity(btVector3(0.5, 0, 0));
        // Each row starts with the chassis moving and asleep, so the checks below prove that a
        // flip stops it and wakes it.
        car->chassis->setActivationState(ISLAND_SLEEPING);
        bob->accountId = r.accountId;
        bob->evalAccess = r.evalAccess;
        car->ownerId = r.ownerId;
        const float yaw = debugYaw;
        click(bob, true, btVector3(10, 2.3, 0), {1, 0, 0}, r.slot);
        EXPECT_TRUE(recorder.take().empty());
        const btTransform& now = car->chassis->getWorldTransform();
        if (!r.flips) {
            EXPECT_EQ(now.getOrigin(), start.getOrigin());
            EXPECT_EQ(debugYaw, yaw);
            continue;
        }
        // A flip lifts the chassis by its half height plus 5 in y, keeping x and z.
        expectNear(now.getOrigin(), start.getOrigin() + btVector3(0, car->halfExtents[1] + 5, 0), 1e-9);
        EXPECT_NEAR(angleGap(yawOf(now), yaw), 0, 1e-6);
        EXPECT_EQ(car->chassis->getLinearVelocity(), btVector3(0, 0, 0));
        EXPECT_EQ(car->chassis->getAngularVelocity(), btVector3(0, 0, 0));
        EXPECT_TRUE(car->chassis->isActive());
        // The vehicle reads the chassis through its motion state.
        btTransform seen;
        car->chassis->getMotionState()->getWorldTransform(seen);
        EXPECT_EQ(seen.getOrigin(), now.getOrigin());
        // The car takes the yaw held before the click, and debugYaw then steps by flipYawStep,
        // ready for the next flip.
        EXPECT_NEAR(debugYaw, yaw + flipYawStep, 1e-6);
    }
}

TEST_F(clickFixture, successiveFlipsOfAnyCarFaceSuccessiveEighthsOfATurn)
{
    brickCar* first = carAt(20);
    brickCar* second = carAt(-20);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const btTransform firstStart = first->chassis->getWorldTransform();
    const btTransform secondStart = second->chassis->getWorldTransform();
    // One debugYaw is shared by every car: flips alternate between the two cars, yet flip k faces
    // k·π/4. debugYaw stays below 2π, so the ninth flip faces 0 again.
    for (int flip = 0; flip < 10; ++flip) {
        SCOPED_TRACE(flip);
        const bool right = flip % 2 == 0;
        brickCar* car = right ? first : second;
        placeChassis(car, right ? firstStart : secondStart);
        click(bob, true, btVector3(right ? 10 : -10, 2.3, 0), {right ? 1.0f : -1.0f, 0, 0});
        EXPECT_NEAR(angleGap(yawOf(car->chassis->getWorldTransform()), flip * 0.78539816339), 0, 1e-5);
        EXPECT_GE(debugYaw, 0.0f);
        EXPECT_LT(debugYaw, 2 * std::numbers::pi_v<float>);
    }
}

TEST_F(clickFixture, aSecondaryClickGetsIntoAFreeCarAndAnotherGetsOutWhereverItPoints)
{
    brickCar* car = carAt(20);
    ASSERT_NE(car, nullptr);
    clientData* ann = guest("ann"); // no player
    clientData* cid = withPlayer("cid", btVector3(0, 0, 3));
    dynamic* player = bob->player;
    const int flags = player->getCollisionFlags();
    const btVector3 origin(10, 2.3, 0);

    // ann has no player, so her click cannot seat her in the car.
    click(ann, false, origin, {1, 0, 0});
    EXPECT_FALSE(car->occupied);
    EXPECT_TRUE(recorder.take().empty());

    // The chassis sleeps before mounting, so the check below shows that getting in wakes it.
    car->chassis->setActivationState(ISLAND_SLEEPING);
    click(bob, false, origin, {1, 0, 0});
    EXPECT_TRUE(car->occupied);
    EXPECT_EQ(bob->drivenCar, car);
    EXPECT_EQ(player->seatChassis, car->chassis);
    // The player's collision flags are saved for restoring on exit and replaced by no contact
    // response while seated.
    EXPECT_EQ(player->savedCollisionFlags, flags);
    EXPECT_EQ(player->getCollisionFlags(), btCollisionObject::CF_NO_CONTACT_RESPONSE);
    EXPECT_TRUE(car->chassis->isActive());
    std::vector<recordedMessage> sent = recorder.take();
    auto controls = decoded<tc::controlState>(sent);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].to, bob->handle);
    EXPECT_TRUE(controls[0].reliable);
    EXPECT_EQ(controls[0].message.sub, tc::controlSub::mountCar);
    auto cameras = decoded<tc::cameraDetails>(sent);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].to, bob->handle);
    EXPECT_TRUE(cameras[0].message.driving);
    EXPECT_EQ(cameras[0].message.carId, static_cast<unsigned>(car->carId));
    std::vector<btVector3> mounts = heard(sent, "PlayerMount");
    ASSERT_EQ(mounts.size(), 1u);
    expectNear(mounts[0], origin);
    // The mount, the camera, and the sound to each of the three players.
    EXPECT_EQ(sent.size(), 2u + world->clients.size());

    // Taken: another player cannot get in, and the driver's own car
    // neither flips nor seats him twice.
    click(cid, false, origin, {1, 0, 0});
    EXPECT_EQ(cid->drivenCar, nullptr);
    const btTransform seated = car->chassis->getWorldTransform();
    // A primary click by the driver on his own car neither flips it nor seats him again.
    click(bob, true, origin, {1, 0, 0});
    EXPECT_EQ(car->chassis->getWorldTransform().getOrigin(), seated.getOrigin());
    EXPECT_TRUE(recorder.take().empty());

    // Out, with a ray that would hit nothing from anywhere.
    car->chassis->setLinearVelocity(btVector3(4, 5, 6));
    player->setAngularVelocity(btVector3(1, 1, 1));
    const btVector3 before = player->position();
    // Any secondary click while driving gets out, even a zero direction from far outside the
    // world.
    click(bob, false, btVector3(5000, 5000, 5000), {0, 0, 0});
    EXPECT_FALSE(car->occupied);
    EXPECT_EQ(bob->drivenCar, nullptr);
    EXPECT_EQ(player->seatChassis, nullptr);
    EXPECT_EQ(player->getCollisionFlags(), flags);
    // The player is set down half the car's height plus 0.1 above where it sat. It takes the car's
    // linear velocity, and its spin is cleared.
    expectNear(player->position(), before + btVector3(0, car->halfExtents[1] + 0.1, 0), 1e-9);
    EXPECT_EQ(player->getLinearVelocity(), btVector3(4, 5, 6));
    EXPECT_EQ(player->getAngularVelocity(), btVector3(0, 0, 0));
    // The seated player body is the same one, not a new spawn.
    EXPECT_EQ(bob->player, player);
    sent = recorder.take();
    controls = decoded<tc::controlState>(sent);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].to, bob->handle);
    EXPECT_EQ(controls[0].message.sub, tc::controlSub::startControlling);
    EXPECT_EQ(controls[0].message.netId, static_cast<unsigned>(player->netId));
    cameras = decoded<tc::cameraDetails>(sent);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_FALSE(cameras[0].message.driving);

    // Free again: the other player gets in.
    click(cid, false, origin, {1, 0, 0});
    EXPECT_EQ(cid->drivenCar, car);
}

TEST_F(clickFixture, gettingInAndOutInALoopIsHeardByEveryoneAtMostFourTimesASecond)
{
    brickCar* car = carAt(20);
    ASSERT_NE(car, nullptr);
    const btVector3 origin(10, 2.3, 0);
    std::size_t mounts = 0;
    // 100 rounds of in and out, 5 ms apart: a second of a flood.
    for (int i = 0; i < 100; ++i) {
        // The player is put back each round so every mount starts from the same place.
        put(bob->player, btVector3(0, 0, 0));
        click(bob, false, origin, {1, 0, 0});
        clock.advance(5);
        click(bob, false, origin, {1, 0, 0});
        EXPECT_EQ(bob->drivenCar, nullptr);
        clock.advance(5);
        mounts += heard(recorder.take(), "PlayerMount").size();
    }
    // Over 1000 ms of 200 mounts and exits, the mount sound is heard only 4 times.
    EXPECT_EQ(mounts, 4u);
}

TEST_F(clickFixture, droppingTakesAnItemOutOfAFilledSlotOfAPlayer)
{
    clientData* ann = guest("ann");
    dynamic* player = bob->player;
    item* wrench = player->inventory[0];
    ASSERT_NE(wrench, nullptr);
    ASSERT_EQ(player->inventory[2], nullptr);
    struct row {
        const char* what;
        clientData* client;
        unsigned slot;
    };
    // An empty slot, slot 5 (past the three slots) and a client without a player each drop nothing
    // and send nothing.
    for (const row& r : std::vector<row>{{"empty slot", bob, 2}, {"slot 5", bob, 5}, {"no player", ann, 0}}) {
        SCOPED_TRACE(r.what);
        send(r.client, tc::dropHeldItem(r.slot));
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_EQ(player->inventory[0], wrench);
    }

    send(bob, tc::dropHeldItem(0));
    EXPECT_EQ(player->inventory[0], nullptr);
    EXPECT_EQ(wrench->holder, nullptr);
    std::vector<recordedMessage> sent = recorder.take();
    std::vector<btVector3> switches = heard(sent, "ToolSwitch");
    ASSERT_EQ(switches.size(), 1u);
    // The tool-switch sound plays where the player stands, not where the item lands.
    expectNear(switches[0], player->position());
    auto slots = decoded<tc::inventorySlot>(sent);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].to, bob->handle);
    EXPECT_EQ(slots[0].message.slot, 0u);
    EXPECT_FALSE(slots[0].message.filled);
}

// Drop, drop, respawn, repeat once piled up free items for as long as a
// client liked. Past its limit, a client's oldest drop still lying free is
// removed as the world removes items, and every client is told.
TEST_F(clickFixture, aClientsDroppedItemsAreBoundedAndTheOldestGoes)
{
    clientData* ann = withPlayer("ann", btVector3(20, 0, 0));
    // Holds bob's items, as its join transfer would have copied them.
    ann->bodiesCopiedBelow = UINT32_MAX;
    item* annsDrop = ann->player->inventory[0];
    send(ann, tc::dropHeldItem(0));

    std::vector<item*> dropped;
    std::vector<int32_t> ids;
    // Each round drops both tools and respawns bob, who gets a fresh wrench and hammer, so each
    // round adds two drops.
    auto dropBoth = [&] {
        for (unsigned slot : {0u, 1u}) {
            dropped.push_back(bob->player->inventory[slot]);
            ids.push_back(dropped.back()->netId);
            send(bob, tc::dropHeldItem(slot));
        }
        world->spawnPlayer(bob, 0, 0, 0);
        // Within the drop pace, so that every drop lands.
        clock.advance(1000);
    };
    // Half the limit in rounds, so every drop up to the limit is still in the world.
    for (std::size_t i = 0; i < maxDroppedItemsPerClient / 2; ++i)
        dropBoth();
    recorder.take();
    for (item* it : dropped)
        EXPECT_EQ(world->itemByNetId(it->netId), it);

    // One more drop than the limit: the first goes, with a removal to everyone.
    dropped.push_back(bob->player->inventory[0]);
    ids.push_back(dropped.back()->netId);
    send(bob, tc::dropHeldItem(0));
    EXPECT_EQ(world->itemByNetId(ids[0]), nullptr);
    EXPECT_EQ(world->itemByNetId(ids[1]), dropped[1]);
    auto removals = decoded<tc::addOrRemoveItem>(recorder.take());
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].to, nullptr);
    EXPECT_FALSE(removals[0].message.add);
    EXPECT_EQ(removals[0].message.netId, static_cast<unsigned>(ids[0]));
    // The list stays at its limit after removing the oldest to make room.
    EXPECT_EQ(bob->droppedItems.size(), maxDroppedItemsPerClient);

    // Another client's drop is its own; an item picked up again no longer
    // counts, so the next drop removes nothing.
    EXPECT_EQ(world->itemByNetId(annsDrop->netId), annsDrop);
    // Picking dropped[1] up again takes it off bob's list, so the drop below fills the freed place
    // instead of removing ids[2].
    ASSERT_TRUE(world->pickUpItem(bob->player, dropped[1], 0, bob));
    recorder.take();
    send(bob, tc::dropHeldItem(1));
    EXPECT_TRUE(decoded<tc::addOrRemoveItem>(recorder.take()).empty());
    EXPECT_EQ(world->itemByNetId(ids[2]), dropped[2]);
    EXPECT_EQ(bob->droppedItems.size(), maxDroppedItemsPerClient);
}

TEST_F(clickFixture, appearancePreferencesReplaceTheClientsAndReachItsPlayer)
{
    send(bob, tc::appearancePrefs(5, {{"Head", 255, 0, 51}, {"Torso", 0, 128, 255}}));
    EXPECT_EQ(bob->appearance, 5);
    EXPECT_EQ(bob->nodeNames, (std::vector<std::string>{"Head", "Torso"}));
    ASSERT_EQ(bob->nodeColorValues.size(), 2u);
    // Colour bytes are divided by 255: 255, 0, 51 become 1, 0, 0.2.
    expectNear(bob->nodeColorValues[0], btVector3(1, 0, 0.2), 1e-12);
    expectNear(bob->nodeColorValues[1], btVector3(0, 128 / 255.0, 1), 1e-12);
    EXPECT_EQ(bob->player->appearance, 5);
    EXPECT_EQ(bob->player->nodeNames, bob->nodeNames);
    auto colours = decoded<tc::nodeColors>(recorder.take());
    ASSERT_EQ(colours.size(), 1u);
    // The colours of the player's nodes are broadcast to every client.
    EXPECT_EQ(colours[0].to, nullptr);
    EXPECT_EQ(colours[0].message.netId, static_cast<unsigned>(bob->player->netId));
    ASSERT_EQ(colours[0].message.nodes.size(), 2u);
    EXPECT_EQ(colours[0].message.nodes[1].g, 128);

    // Count 0 clears the client's choice; a fresh player then shows none.
    send(bob, tc::appearancePrefs(2, {}));
    EXPECT_TRUE(bob->nodeNames.empty());
    EXPECT_TRUE(bob->nodeColorValues.empty());
    recorder.take();
    // After a respawn with no colours chosen, the new player carries the appearance number but no
    // nodes, and no nodeColors message is sent.
    world->spawnPlayer(bob, 0, 0, 0);
    EXPECT_TRUE(bob->player->nodeNames.empty());
    EXPECT_EQ(bob->player->appearance, 2);
    EXPECT_TRUE(decoded<tc::nodeColors>(recorder.take()).empty());

    // Without a player the choice waits for the next one.
    clientData* ann = guest("ann");
    send(ann, tc::appearancePrefs(1, {{"Head", 1, 2, 3}}));
    EXPECT_EQ(ann->nodeNames, std::vector<std::string>{"Head"});
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(clickFixture, aPingReplyClearsTheWaitButOnlyTheCurrentIdTimesIt)
{
    struct row {
        uint32_t reply;
        uint32_t replyMs;
    };
    bob->pingId = 9;
    bob->pingReplyMs = 100;
    clock.now = 5000;
    // Any reply clears the wait. Replies 8 and 10 leave pingReplyMs at 100; only the current id 9
    // records the clock, 5000.
    for (const row& r : std::vector<row>{{8, 100}, {10, 100}, {9, 5000}}) {
        SCOPED_TRACE(r.reply);
        bob->awaitingPing = true;
        send(bob, tc::pingReply(r.reply));
        EXPECT_FALSE(bob->awaitingPing);
        EXPECT_EQ(bob->pingReplyMs, r.replyMs);
    }
}

namespace {

struct orbFixture : clickFixture {
    emitterType* camera = nullptr;
    void SetUp() override
    {
        clickFixture::SetUp();
        // The type whose name the orb looks up for its marker emitter.
        camera = namedEmitterType("CameraEmitter");
        // Each listener counts its calls, returns orbHandles and moves the
        // point by orbShift.
        ASSERT_TRUE(run(R"(
            orbHandles, orbShift = false, 0
            function orb(c, start, handled, x, y, z)
                orbCalls = (orbCalls or 0) + 1
                orbStart, orbHandledIn, orbX, orbY, orbZ = start, handled, x, y, z
                return orbHandles, x + orbShift, y, z
            end
            registerEventListener("clientAdminOrb", "orb")
        )"));
    }
};

} // namespace

TEST_F(orbFixture, anAdminEntersAndLeavesTheOrb)
{
    bob->evalAccess = true;
    put(bob->player, btVector3(3, 4, 5));
    send(bob, tc::adminOrbEnter());
    EXPECT_EQ(number("orbCalls"), 1);
    // The listener is offered the enter with start true and handled false, together with the
    // player's position.
    EXPECT_TRUE(run("assert(orbStart == true and orbHandledIn == false)"));
    EXPECT_EQ(btVector3(number("orbX"), number("orbY"), number("orbZ")), btVector3(3, 4, 5));
    EXPECT_TRUE(bob->inAdminOrb);
    ASSERT_NE(bob->orbEmitter, nullptr);
    EXPECT_TRUE(bob->orbEmitter->heldByClient);
    std::vector<recordedMessage> sent = recorder.take();
    auto cameras = decoded<tc::cameraDetails>(sent);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].to, bob->handle);
    EXPECT_TRUE(cameras[0].message.orb);
    auto emitters = decoded<tc::addOrRemoveEmitter>(sent);
    ASSERT_EQ(emitters.size(), 1u);
    EXPECT_EQ(emitters[0].to, bob->handle); // the world sends to each client
    EXPECT_TRUE(emitters[0].message.add);
    EXPECT_EQ(emitters[0].message.typeId, static_cast<unsigned>(camera->emitterTypeId));
    // The marker is attached with mode 2 at a zero offset.
    EXPECT_EQ(emitters[0].message.attachment, 2u);
    EXPECT_EQ(emitters[0].message.position, (tc::vec3{0, 0, 0}));

    // In already: a second enter is not even offered to listeners.
    emitter* orbEmitter = bob->orbEmitter;
    send(bob, tc::adminOrbEnter());
    EXPECT_EQ(number("orbCalls"), 1);
    EXPECT_EQ(bob->orbEmitter, orbEmitter);
    EXPECT_TRUE(recorder.take().empty());

    // A turn is set before leaving, to show that leaving keeps the player's rotation. fabs of the
    // dot product is used because q and −q are the same rotation.
    const btQuaternion turned(btVector3(0, 1, 0), 1.0);
    btTransform t = bob->player->getWorldTransform();
    t.setRotation(turned);
    bob->player->setWorldTransform(t);
    send(bob, tc::adminOrbLeave({7, 8, 9}));
    EXPECT_EQ(number("orbCalls"), 2);
    EXPECT_TRUE(run("assert(orbStart == false)"));
    EXPECT_FALSE(bob->inAdminOrb);
    EXPECT_EQ(bob->orbEmitter, nullptr);
    EXPECT_TRUE(world->emitters.empty());
    EXPECT_EQ(bob->player->position(), btVector3(7, 8, 9));
    EXPECT_NEAR(std::fabs(bob->player->getWorldTransform().getRotation().dot(turned)), 1, 1e-9);
    sent = recorder.take();
    cameras = decoded<tc::cameraDetails>(sent);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_FALSE(cameras[0].message.orb);
    emitters = decoded<tc::addOrRemoveEmitter>(sent);
    ASSERT_EQ(emitters.size(), 1u);
    EXPECT_FALSE(emitters[0].message.add);
    auto controls = decoded<tc::controlState>(sent);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].to, bob->handle);
    EXPECT_EQ(controls[0].message.sub, tc::controlSub::transformUpdate);
    EXPECT_EQ(controls[0].message.position, (tc::vec3{7, 8, 9}));
}

TEST_F(orbFixture, listenersComeFirstAndOnlyEvalAccessOpensTheOrbWithoutThem)
{
    // Debug logging is turned on here, since the refusal line is checked below.
    zun::logger::setDebug(true);
    struct row {
        const char* what;
        bool evalAccess;
        bool handled;
        bool inOrb;
        bool refusalLogged;
    };
    // The listener is always called first. If it reports the event handled, nothing else happens.
    // Otherwise, only evalAccess opens the orb, and a refusal is logged.
    const std::vector<row> rows{
        {"no evalAccess", false, false, false, true},
        {"no evalAccess, a listener handles it", false, true, false, false},
        {"evalAccess, a listener handles it", true, true, false, false},
        {"evalAccess", true, false, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        bob->evalAccess = r.evalAccess;
        ASSERT_TRUE(run(std::string("orbCalls = 0 orbHandles = ") + (r.handled ? "true" : "false")));
        log.clear();
        send(bob, tc::adminOrbEnter());
        EXPECT_EQ(number("orbCalls"), 1);
        EXPECT_EQ(bob->inAdminOrb, r.inOrb);
        EXPECT_EQ(bob->orbEmitter != nullptr, r.inOrb);
        EXPECT_EQ(log.has("may not use the admin orb"), r.refusalLogged);
        if (!r.inOrb) {
            EXPECT_TRUE(recorder.take().empty());
        }
    }

    // In the orb now; leaving works the same way.
    recorder.take();
    const btVector3 at = bob->player->position();
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("leaving: ") + r.what);
        if (r.inOrb)
            continue;
        bob->evalAccess = r.evalAccess;
        ASSERT_TRUE(run(std::string("orbHandles = ") + (r.handled ? "true" : "false")));
        send(bob, tc::adminOrbLeave({1, 2, 3}));
        EXPECT_TRUE(bob->inAdminOrb);
        EXPECT_NE(bob->orbEmitter, nullptr);
        EXPECT_EQ(bob->player->position(), at);
        EXPECT_TRUE(recorder.take().empty());
    }
}

TEST_F(orbFixture, theLandingPointIsTheOneListenersLeaveAndMustLieInTheWorld)
{
    bob->evalAccess = true;
    ASSERT_TRUE(run("orbShift = 10"));
    struct row {
        tc::vec3 sent;
        bool moves;
    };
    // The listener adds 10 to x before the check, so the landing point must lie within ±10000 on
    // each axis: 9990 becomes 10000 and passes.
    const std::vector<row> rows{
        {{1, 2, 3}, true},
        {{9990, -10000, 10000}, true},
        {{9991, 0, 0}, false}, // 10,001 once the listener has moved it
        {{0, 0, -10001}, false},
        {{notANumber, 0, 0}, false},
        {{0, inf, 0}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sent.x);
        put(bob->player, btVector3(0, 0, 0));
        send(bob, tc::adminOrbEnter());
        ASSERT_TRUE(bob->inAdminOrb);
        recorder.take();
        // A second apart: one error line of a kind a second.
        clock.advance(1000);
        log.clear();
        send(bob, tc::adminOrbLeave(r.sent));
        EXPECT_FALSE(bob->inAdminOrb);
        EXPECT_EQ(bob->orbEmitter, nullptr);
        // A rejected point still ends the orb but leaves the player where it was, without a
        // transform update.
        EXPECT_EQ(bob->player->position(),
                  r.moves ? btVector3(r.sent.x + 10, r.sent.y, r.sent.z) : btVector3(0, 0, 0));
        EXPECT_EQ(log.errors().size(), r.moves ? 0u : 1u);
        EXPECT_EQ(decoded<tc::controlState>(recorder.take()).size(), r.moves ? 1u : 0u);
    }
}

TEST_F(orbFixture, leavingWhileDrivingMovesTheCarToo)
{
    brickCar* car = carAt(20);
    ASSERT_NE(car, nullptr);
    click(bob, false, btVector3(10, 2.3, 0), {1, 0, 0});
    ASSERT_EQ(bob->drivenCar, car);
    bob->evalAccess = true;
    send(bob, tc::adminOrbEnter());
    btTransform turned = car->chassis->getWorldTransform();
    // The car's rotation is set to a turn before leaving, to show that the move keeps it.
    turned.setRotation(btQuaternion(btVector3(0, 1, 0), 2.0));
    placeChassis(car, turned);
    car->chassis->setLinearVelocity(btVector3(3, 3, 3));
    car->chassis->setActivationState(ISLAND_SLEEPING);

    // Leaving the orb while driving moves the car to the landing point, keeping its rotation. It
    // stops the car, wakes it, and puts the player there too.
    send(bob, tc::adminOrbLeave({50, 10, -50}));
    const btTransform& now = car->chassis->getWorldTransform();
    EXPECT_EQ(now.getOrigin(), btVector3(50, 10, -50));
    EXPECT_NEAR(std::fabs(now.getRotation().dot(turned.getRotation())), 1, 1e-9);
    EXPECT_EQ(car->chassis->getLinearVelocity(), btVector3(0, 0, 0));
    EXPECT_TRUE(car->chassis->isActive());
    EXPECT_EQ(bob->player->position(), btVector3(50, 10, -50));
}

TEST_F(orbFixture, aListenerMayKickTheClient)
{
    defineKickClient();
    ASSERT_TRUE(run(R"(
        function kick(c) kickClient(c.id) return false, 0, 0, 0 end
        registerEventListener("clientAdminOrb", "kick")
    )"));
    clientData* ann = withPlayer("ann", btVector3(0, 0, 5));
    ann->evalAccess = true;
    bob->evalAccess = true;
    const int32_t annId = ann->netId, bobId = bob->netId;
    // The listener's kick removes ann during her enter; bob's leave is offered to the listener
    // too, and he is removed the same way.
    send(ann, tc::adminOrbEnter());
    EXPECT_EQ(world->clientByNetId(annId), nullptr);
    send(bob, tc::adminOrbLeave({1, 1, 1}));
    EXPECT_EQ(world->clientByNetId(bobId), nullptr);
    EXPECT_TRUE(world->emitters.empty());
}

TEST_F(orbFixture, withoutTheCameraEmitterTypeTheOrbHasNoMarkAndEntersAgain)
{
    // With the type renamed, the name lookup finds no marker type.
    camera->dbName = "SomethingElse";
    bob->evalAccess = true;
    for (int i = 1; i <= 2; ++i) {
        send(bob, tc::adminOrbEnter());
        // Without an emitter, each enter is offered to the listener again and sends a camera
        // message, unlike the repeated enter with a marker.
        EXPECT_EQ(number("orbCalls"), i);
        EXPECT_TRUE(bob->inAdminOrb);
        EXPECT_EQ(bob->orbEmitter, nullptr);
        EXPECT_EQ(decoded<tc::cameraDetails>(recorder.take()).size(), 1u);
    }
}

TEST_F(orbFixture, anOrbEmitterThatExpiresLeavesNoMarkBehind)
{
    camera->lifetimeMS = 100;
    bob->evalAccess = true;
    send(bob, tc::adminOrbEnter());
    ASSERT_NE(bob->orbEmitter, nullptr);
    // 101 ms exceeds the 100 ms lifetime, so expireEmitters removes the marker. The client's
    // pointer is cleared, but the client stays in the orb.
    clock.advance(101);
    world->expireEmitters();
    EXPECT_EQ(bob->orbEmitter, nullptr);
    EXPECT_TRUE(bob->inAdminOrb);
}
