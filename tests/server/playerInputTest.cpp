// The input message through the real dispatcher: tools and their owners,
// spray, jets, typing, timing rules, driving, and input that is not a number.

#include "inputWorld.h"

#include "brickCar.h"
#include "pacedInput.h"
#include "playerInput.h"
#include "worldUpkeep.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using testclient::playerInputState;
using testclient::vec3;
using testsupport::aimed;
using testsupport::hammerSlot;
using testsupport::inputWorld;
using testsupport::ofType;
using testsupport::playerLists;
using testsupport::recordedMessage;
using testsupport::wrenchSlot;

namespace {

// Non-finite values fed into single groups of the input message to show that each group is checked
// on its own before it is applied.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// Decodes a recorded outgoing message as a client would receive it. It is shared by readOutcome
// and by the per-client filters in the lag and flood tests.
testclient::serverMessage decoded(const recordedMessage& m)
{
    return testclient::decodeServerMessage(testclient::asReceived(m.message));
}

// One startSound, with its index resolved to a name, its position and its recipient. These tests
// treat a null recipient as a message to every client.
struct heard {
    std::string name;
    btVector3 at;
    zun::serverClientHandle* to;
};

// What the handler asked the clients to do, read back from the recorder.
struct outcome {
    // Sounds are kept in the order they were sent, so sounds[0] is the first sound the input
    // caused.
    std::vector<heard> sounds;
    std::vector<testclient::addOrRemoveEmitter> emitters;
    std::vector<testclient::wrenchDialog> dialogs;
    std::vector<std::string> bottomPrints;
    // Only the recipients of itemFired commands are kept; their contents are read separately where
    // a test needs them.
    std::vector<zun::serverClientHandle*> itemFiredTo;
    // Flattened net ids from every removeBricks message, so one list covers however many messages
    // the announcement was split into.
    std::vector<uint32_t> removedBricks;
    std::vector<testclient::updateBrick> brickUpdates;

    // A linear scan by name; true as soon as any recorded sound matches.
    bool hears(const std::string& name) const
    {
        for (const heard& h : sounds)
            if (h.name == name)
                return true;
        return false;
    }
    // Adds each comparison's bool as 0 or 1, so a sound repeated in one batch counts once per
    // occurrence.
    std::size_t count(const std::string& name) const
    {
        std::size_t n = 0;
        for (const heard& h : sounds)
            n += h.name == name;
        return n;
    }
};

// Each message is decoded once and filed under the first kind that matches. The else-if chain
// counts a message at most once, and kinds not listed here are dropped.
outcome readOutcome(const unifiedWorld& world, const std::vector<recordedMessage>& sent)
{
    outcome out;
    for (const recordedMessage& m : sent) {
        testclient::serverMessage d = decoded(m);
        if (const auto* s = d.get<testclient::startSound>()) {
            // An index beyond the world's sound table becomes "?". A stray index then fails name
            // comparisons instead of reading outside the table.
            std::string name = s->sound < world.soundNames.size() ? world.soundNames[s->sound] : "?";
            out.sounds.push_back({name, btVector3(s->position.x, s->position.y, s->position.z), m.to});
        } else if (const auto* e = d.get<testclient::addOrRemoveEmitter>()) {
            out.emitters.push_back(*e);
        } else if (const auto* w = d.get<testclient::wrenchDialog>()) {
            out.dialogs.push_back(*w);
        } else if (const auto* t = d.get<testclient::textMessage>()) {
            // Only bottom prints are kept, as the text, a space and the display time in ms. For
            // example, "This brick was built by ID 7! 4000" is that text shown for 4000 ms.
            if (t->sub == testclient::textSub::bottomPrint)
                out.bottomPrints.push_back(t->text + " " + std::to_string(t->ms));
        } else if (d.command("itemFired")) {
            out.itemFiredTo.push_back(m.to);
        } else if (const auto* r = d.get<testclient::removeBricks>()) {
            out.removedBricks.insert(out.removedBricks.end(), r->netIds.begin(), r->netIds.end());
        } else if (const auto* u = d.get<testclient::updateBrick>()) {
            out.brickUpdates.push_back(*u);
        }
    }
    return out;
}

// Adds inputAndRead to any input-world fixture base, so the tool tests and the driving tests read
// outcomes the same way.
template <typename base>
struct readingInputWorld : inputWorld<base> {
    // What the input sent, with the bricks it removed, which go out with the
    // next tick's announcement.
    outcome inputAndRead(const playerInputState& in)
    {
        this->input(in);
        // Removals go out only with the announcement. Without this call, removedBricks would stay
        // empty even when a brick was destroyed.
        this->world->announceNewBricks();
        // take() empties the recorder, so each call returns only what this one input and
        // announcement sent.
        return readOutcome(*this->world, this->recorder.take());
    }
};

// The plain handler world: a prepared client and player with no car.
struct playerInputFixture : readingInputWorld<testsupport::handlerFixture> {
    void SetUp() override
    {
        handlerFixture::SetUp();
        prepare();
    }
};

// A world with a standard car placed at (0, 0, 20) beside the prepared player.
struct drivingFixture : readingInputWorld<testsupport::carHandlerFixture> {
    brickCar* car = nullptr;
    void SetUp() override
    {
        carHandlerFixture::SetUp();
        prepare();
        car = standardCar(0, 0, 20);
        // A null car would make every test dereference it, so setup stops here.
        ASSERT_NE(car, nullptr);
        // Refreshes Bullet's broadphase bounds so that rays cast in the first input already find
        // the new car bodies.
        world->physicsWorld->updateAabbs();
        // Discards the messages from setup so that each test's first read sees only its own input.
        recorder.take();
    }
};

} // namespace

TEST_F(playerInputFixture, toolsActOnBricksByOwnerAndRight)
{
    struct row {
        const char* what;
        unsigned slot;
        int32_t owner;
        int32_t account;
        bool evalAccess;
        bool removed;
        bool dialog;
        std::string sound;
        std::string print;
    };
    // Owner 0 plays the public brick and 12 matches the account, so it plays the player's own.
    // Eval access lets the wrench open another's brick but gives the hammer no extra right.
    const std::vector<row> rows{
        {"hammer, public brick", hammerSlot, 0, 12, false, true, false, "BrickBreak", ""},
        {"hammer, own brick", hammerSlot, 12, 12, false, true, false, "BrickBreak", ""},
        {"hammer, another's brick", hammerSlot, 7, 12, false, false, false, "HammerHit", ""},
        {"hammer, another's brick with eval access", hammerSlot, 7, 12, true, false, false, "HammerHit", ""},
        {"wrench, public brick", wrenchSlot, 0, 12, false, false, true, "WrenchHit", ""},
        {"wrench, own brick", wrenchSlot, 12, 12, false, false, true, "WrenchHit", ""},
        {"wrench, another's brick", wrenchSlot, 7, 12, false, false, false, "WrenchMiss",
         "This brick was built by ID 7! 4000"},
        {"wrench, another's brick with eval access", wrenchSlot, 7, 12, true, false, true, "WrenchHit", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        client->accountId = r.account;
        client->evalAccess = r.evalAccess;
        // Cleared for each row so that a dialog left over from an earlier row cannot satisfy this
        // row's check.
        client->wrenchBrick = nullptr;
        brick* target = wall(6, r.owner);
        const int32_t id = target->netId;
        // More than both the 200 ms repeat gap and the 250 ms pick-up rule, so every row's use is
        // allowed to act.
        clock.advance(300);
        outcome o = inputAndRead(aimed({1, 0, 0}, r.slot, true));

        // Removal is checked both in the world and in the removeBricks message, since a brick can
        // leave one without the other.
        EXPECT_EQ(world->brickByNetId(id) == nullptr, r.removed);
        EXPECT_EQ(o.removedBricks.size(), r.removed ? 1u : 0u);
        EXPECT_EQ(client->wrenchBrick != nullptr, r.dialog);
        ASSERT_EQ(o.dialogs.size(), r.dialog ? 1u : 0u);
        if (r.dialog) {
            EXPECT_EQ(o.dialogs[0].form, testclient::wrenchForm::brick);
        }
        EXPECT_EQ(o.bottomPrints, r.print.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.print});
        ASSERT_EQ(o.sounds.size(), 1u);
        EXPECT_EQ(o.sounds[0].name, r.sound);
        // The hammer's sounds are where the ray struck, the wrench's at the
        // ray's end, 30 units along the aim.
        btVector3 at = r.slot == wrenchSlot ? btVector3(30, 4.5, 0) : btVector3(5, 4.5, 0);
        // A removed brick's sound position is left unchecked; only the kept-brick rows pin it to
        // the expected point.
        if (!r.removed) {
            EXPECT_LT((o.sounds[0].at - at).length(), 1e-4);
        }
        // Both tool emitters burst where the ray struck the brick's face.
        ASSERT_EQ(o.emitters.size(), 2u);
        for (const auto& e : o.emitters) {
            EXPECT_EQ(e.attachment, 2u);
            EXPECT_NEAR(e.position.x, 5, 1e-4);
        }
        // The other clients hear the held tool fire; none is connected here.
        EXPECT_TRUE(o.itemFiredTo.empty());
        EXPECT_TRUE(player->inventory[r.slot]->fired);
        // Clears this row's wall, publishes the change and drains the recorder, so the next row
        // starts with no wall and no pending messages.
        if (!r.removed)
            world->removeBrick(world->brickByNetId(id), false);
        world->announceNewBricks();
        recorder.take();
    }
}

TEST_F(playerInputFixture, theWrenchOpensTheFormThatFitsTheBrickAndMissesTheSky)
{
    // A public wall whose near face the x-aimed ray strikes, which opens the brick form.
    wall(6, 0);
    clock.advance(300);
    outcome hit = inputAndRead(aimed({1, 0, 0}, wrenchSlot, true));
    ASSERT_EQ(hit.dialogs.size(), 1u);
    // 201 ms is one past the 200 ms repeat gap, so the second wrench use is allowed to act.
    clock.advance(201);
    outcome sky = inputAndRead(aimed({0, 1, 0}, wrenchSlot, true));
    EXPECT_TRUE(sky.dialogs.empty());
    ASSERT_EQ(sky.sounds.size(), 1u);
    EXPECT_EQ(sky.sounds[0].name, "WrenchMiss");
    // The eye stands at y 4.5 and the wrench reach is 30, so an upward miss sounds at 4.5 + 30 =
    // 34.5.
    EXPECT_EQ(sky.sounds[0].at, btVector3(0, 34.5, 0));
    // With nothing struck, the bursts stand at the ray's end too.
    ASSERT_EQ(sky.emitters.size(), 2u);
    EXPECT_EQ(sky.emitters[0].position, (vec3{0, 34.5f, 0}));
}

TEST_F(playerInputFixture, toolsRepeatAfterMoreThan200MsAndActOnlyMoreThan250MsAfterAPickUp)
{
    struct row {
        const char* what;
        uint32_t sincePickUp;
        uint32_t gap;
        std::size_t removed;
    };
    // Worked cases. At 300 then 200 ms apart, the first use acts and the second is refused, so one
    // brick goes. At 201 apart both act, so two go. Starting 250 after the pick-up, the first use
    // is refused and the one 1000 ms later acts, so one goes. At 251 both act, so two go.
    for (const row& r : std::vector<row>{{"200 ms apart", 300, 200, 1},
                                         {"201 ms apart", 300, 201, 2},
                                         {"250 ms after the pick-up", 250, 1000, 1},
                                         {"251 ms after the pick-up", 251, 1000, 2}}) {
        SCOPED_TRACE(r.what);
        // Two public walls in a row; each use that acts removes the nearer.
        wall(6, 0);
        wall(10, 0);
        // Makes the next 300, 250 or 251 ms count from a pick-up rather than from an earlier use.
        player->lastFireMs = clock.now; // as a pick-up sets it
        clock.advance(r.sincePickUp);
        input(aimed({1, 0, 0}, hammerSlot, true));
        clock.advance(r.gap);
        input(aimed({1, 0, 0}, hammerSlot, true));
        world->announceNewBricks();
        EXPECT_EQ(readOutcome(*world, recorder.take()).removedBricks.size(), r.removed);
        // Walks a copy because removing bricks changes the world's list while the loop would be
        // reading it.
        for (brick* b : std::vector<brick*>(world->allBricks))
            world->removeBrick(b, false);
        world->announceNewBricks();
        recorder.take();
        // Keeps this row's last use from falling within the repeat gap of the next row's first
        // use.
        clock.advance(1000);
    }
}

TEST_F(playerInputFixture, theSlotInHandIsTheOnlyItemOutAndNoneForSlotsFrom3)
{
    item* wrenchItem = player->inventory[wrenchSlot];
    item* hammerItem = player->inventory[hammerSlot];
    wall(6, 0);
    struct row {
        unsigned slot;
        int32_t held;
        bool wrenchOut;
        bool hammerOut;
    };
    // Slot 0 holds the wrench and slot 1 the hammer. Slots 3 and 5 leave nothing in hand, which
    // reads back as held slot -1.
    for (const row& r : std::vector<row>{{0, 0, true, false}, {1, 1, false, true}, {5, -1, false, false},
                                         {3, -1, false, false}}) {
        SCOPED_TRACE(r.slot);
        // Both items are marked fired first, so the check below shows that the unused one is
        // actively cleared rather than merely left alone.
        wrenchItem->fired = hammerItem->fired = true;
        clock.advance(300);
        // The aim points away from the wall; the final check confirms that no row removed it.
        outcome o = inputAndRead(aimed({-1, 0, 0}, r.slot, true));
        EXPECT_EQ(player->heldSlot, r.held);
        EXPECT_EQ(wrenchItem->holstered, !r.wrenchOut);
        EXPECT_EQ(hammerItem->holstered, !r.hammerOut);
        // Only the item that was used is marked as in use.
        EXPECT_EQ(wrenchItem->fired, r.wrenchOut);
        EXPECT_EQ(hammerItem->fired, r.hammerOut);
        // With nothing in hand, no tool sound may come out of the use.
        if (r.held == -1) {
            EXPECT_TRUE(o.sounds.empty());
        }
    }
    EXPECT_EQ(world->allBricks.size(), 1u) << "aimed away";
}

TEST_F(playerInputFixture, heldFireSpraysPaintOnEveryOtherMessageOnBricksItMayPaint)
{
    struct row {
        const char* what;
        int32_t owner;
        bool painted;
    };
    for (const row& r : std::vector<row>{{"public", 0, true}, {"own", 12, true}, {"another's", 7, false}}) {
        SCOPED_TRACE(r.what);
        // Rows a second apart: the spray emitter is made at most four times a second.
        clock.advance(1000);
        client->accountId = 12;
        brick* b = wall(6, r.owner);
        playerInputState spray = aimed({1, 0, 0}, testclient::noSlot, true);
        // The green component of 0.25 is what the emitter override colour and the painted brick
        // are checked against.
        spray.paint = testclient::colour4{0.5f, 0.25f, 1, 1};

        outcome first = inputAndRead(spray);
        ASSERT_NE(client->paintEmitter, nullptr);
        EXPECT_EQ(client->paintEmitter->attachedDynamic, player);
        EXPECT_EQ(client->paintEmitter->nodeName, "Right_Hand");
        EXPECT_TRUE(client->paintEmitter->hasOverrideColor);
        EXPECT_EQ(client->paintEmitter->overrideColor[1], 0.25);
        // Made at the origin, then attached: every client hears of it twice.
        ASSERT_EQ(first.emitters.size(), 2u);
        EXPECT_EQ(first.emitters[0].attachment, 2u);
        EXPECT_EQ(first.emitters[1].attachment, 1u);
        EXPECT_EQ(first.emitters[1].nodeName, "Right_Hand");
        EXPECT_EQ(first.brickUpdates.size(), r.painted ? 1u : 0u);
        // An unpainted wall keeps its starting colour, with red at 1 and green at 0. Those are the
        // values the refused row must still show.
        EXPECT_EQ(b->color[0], r.painted ? 0.5f : 1.0f);
        EXPECT_EQ(b->color[1], r.painted ? 0.25f : 0.0f);

        // The second held message removes the spray emitter and applies no paint. The colour is
        // changed so that any paint applied would show as a brick update.
        spray.paint = testclient::colour4{0, 0, 0, 1};
        outcome second = inputAndRead(spray);
        EXPECT_EQ(client->paintEmitter, nullptr);
        ASSERT_EQ(second.emitters.size(), 1u);
        EXPECT_FALSE(second.emitters[0].add);
        EXPECT_TRUE(second.brickUpdates.empty());

        // The third message makes the emitter again, confirming the every-other-message rhythm.
        inputAndRead(spray);
        EXPECT_NE(client->paintEmitter, nullptr);
        // Letting go of the button takes the spray away.
        outcome released = inputAndRead(aimed({1, 0, 0}));
        EXPECT_EQ(client->paintEmitter, nullptr);
        ASSERT_EQ(released.emitters.size(), 1u);
        // Removes this row's wall and drains the recorder before the next owner is tried.
        world->removeBrick(b, false);
        recorder.take();
    }
}

TEST_F(playerInputFixture, jetsFollowTheKeyWhileJettingIsAllowed)
{
    playerInputState jet = aimed({1, 0, 0});
    jet.jet = true;
    input(jet);
    EXPECT_TRUE(player->jetting);
    ASSERT_TRUE(client->leftJetEmitter && client->rightJetEmitter);
    EXPECT_EQ(client->leftJetEmitter->nodeName, "Left_Foot");
    EXPECT_EQ(client->rightJetEmitter->nodeName, "Right_Foot");
    EXPECT_TRUE(client->leftJetEmitter->heldByClient);
    EXPECT_EQ(client->rightJetEmitter->attachedDynamic, player);
    EXPECT_EQ(world->emitters.size(), 2u);
    // A second message with the key still down must not add another pair of emitters.
    input(jet);
    EXPECT_EQ(world->emitters.size(), 2u) << "made once while the key is held";

    // With jetting forbidden, the held key turns jetting off and removes both foot emitters from
    // the world.
    client->canJet = false;
    input(jet);
    EXPECT_FALSE(player->jetting);
    EXPECT_EQ(client->leftJetEmitter, nullptr);
    EXPECT_EQ(client->rightJetEmitter, nullptr);
    EXPECT_TRUE(world->emitters.empty());

    client->canJet = true;
    input(jet);
    EXPECT_EQ(world->emitters.size(), 2u);
    // An input without the jet key ends jetting and removes the emitters even while jetting is
    // allowed.
    input(aimed({1, 0, 0}));
    EXPECT_FALSE(player->jetting);
    EXPECT_TRUE(world->emitters.empty());
}

TEST_F(playerInputFixture, typingNewsGoesToEveryoneOncePerChangeAndJumpsToTheOthers)
{
    // A second client, spawned, so there is another avatar to hear the jump.
    clientData* other = guest("eve");
    spawn(other);
    recorder.take();
    playerInputState in = aimed({1, 0, 0});
    // Two changes across four inputs: on, on, off, off. Only the first of each repeated state
    // makes news, so exactly two updates go out.
    for (bool typing : {true, true, false, false}) {
        in.typing = typing;
        input(in);
    }
    auto news = playerLists(recorder.take());
    ASSERT_EQ(news.size(), 2u);
    for (std::size_t i = 0; i < news.size(); ++i) {
        EXPECT_EQ(news[i].to, nullptr) << "the typist too";
        EXPECT_FALSE(news[i].listChange);
        // The joined field carries the typing state, so the first update is on and the second off.
        EXPECT_EQ(news[i].joined, i == 0) << "the typing flag";
        EXPECT_EQ(news[i].name, client->playerName);
        EXPECT_EQ(news[i].id, static_cast<unsigned>(client->netId));
    }

    in.jump = true;
    outcome o = inputAndRead(in);
    ASSERT_EQ(o.sounds.size(), 1u);
    EXPECT_EQ(o.sounds[0].name, "Jump");
    // The jump sound goes only to the other client, never back to the jumper.
    EXPECT_EQ(o.sounds[0].to, other->handle);
}

TEST_F(playerInputFixture, inputIsStoredOnThePlayerAndTheReportCorrectsItOver200Ms)
{
    playerInputState in = aimed({0.5f, -2, 3});
    in.keys = testclient::keyForward | testclient::keyCrouch;
    in.reported = playerInputState::motion{{4, 0, 0}, {1, 2, 3}};
    // Near the end of the clock's range: the spread must survive the wrap.
    clock.now = 0xFFFFFFFFu - 50;
    input(in);
    EXPECT_EQ(std::vector<float>(player->lookDirection, player->lookDirection + 3),
              (std::vector<float>{0.5f, -2, 3}))
        << "stored as sent";
    EXPECT_EQ(player->inputKeys, testclient::keyForward | testclient::keyCrouch);
    // The reported position (4, 0, 0) is stored as an offset from where the server had the player.
    // Here the player starts at that reference point.
    EXPECT_EQ(client->positionCorrection, btVector3(4, 0, 0));
    EXPECT_EQ(client->correctionTime, clock.now);
    EXPECT_EQ(player->getLinearVelocity(), btVector3(1, 2, 3));

    // Nine ticks of 20 ms share out 180 of the 200 ms; the tenth is past them.
    player->setLinearVelocity(btVector3(0, 0, 0));
    player->inputKeys = 0;
    double start = player->position().x();
    for (int tick = 0; tick < 10; ++tick) {
        clock.advance(20);
        upkeepPlayers(*world);
    }
    // Nine ticks deliver 180 of 200 ms, that is 0.9 of the 4-unit offset: 3.6 units.
    EXPECT_NEAR(player->position().x() - start, 0.9 * 4, 1e-3);
}

// One report of 1e30 once threw the player out of the world on every tick of
// the 200 ms correction: nine respawns from one datagram. A report too far
// from the server's own position, or too fast, is ignored whole.
// A finite but huge aim once sent everyone a trail ending at infinity, and
// a look up beyond 1 a head pitch that was not a number.
TEST_F(playerInputFixture, hugeAimsGiveFiniteTrailsAndHeadPitches)
{
    // A second client, so that the itemFired trail sent to others can be captured.
    clientData* other = guest("ann");
    recorder.take();
    // A finite but huge aim straight along z, with the hammer firing.
    input(aimed({0, 0, 1e38f}, hammerSlot, true));
    std::vector<float> trail;
    for (const recordedMessage& m : recorder.take()) {
        if (m.to != other->handle || !decoded(m).command("itemFired"))
            continue;
        // Reads past the fields that precede the trail, using the same reads the packet layout
        // needs, then takes the six floats of its start and end.
        zun::packet fired = m.reader();
        fired.readUInt(5);
        fired.readString();
        fired.readUInt(12);
        for (int i = 0; i < 6; ++i)
            trail.push_back(fired.readFloat());
    }
    const btVector3 eye = player->eyePoint();
    ASSERT_EQ(trail.size(), 6u);
    EXPECT_NEAR(trail[3], eye.x(), 1e-3);
    EXPECT_NEAR(trail[4], eye.y(), 1e-3);
    // The trail ends 50 units from the eye along the normalised aim (0, 0, 1), so the huge length
    // never reaches the packet.
    EXPECT_NEAR(trail[5], eye.z() + 50, 1e-3);

    // An aim component above 1 and a huge negative one; both must clamp the pitch rather than pass
    // a value outside asin's domain.
    for (float up : {2.0f, -1e30f}) {
        SCOPED_TRACE(up);
        input(aimed({0, up, 1}));
        bool seen = false;
        // Head pitch reaches clients in the snapshot's object updates, so the snapshot is built
        // and searched for this player's body.
        for (const zun::packet& m : world->snapshotMessages()) {
            testclient::serverMessage d = testclient::decodeServerMessage(testclient::asReceived(m));
            if (const auto* updates = d.get<testclient::objectUpdates>())
                for (const auto& body : updates->bodies)
                    if (body.netId == static_cast<unsigned>(player->netId)) {
                        // The pitch sign is the inverse of the aim: looking up with 2 clamps to
                        // asin(-1), about -1.571 radians, and looking down to asin(1).
                        EXPECT_EQ(body.headPitch, std::asin(up > 0 ? -1.0f : 1.0f));
                        seen = true;
                    }
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(playerInputFixture, reportsOutOfReachAreIgnoredAndARespawnEndsTheCorrection)
{
    const btVector3 at = player->position();
    struct row {
        const char* what;
        btVector3 offset, velocity;
        bool applied;
    };
    // Each bound is tried 0.01 past its limit and 0.01 within it, plus two extremes. A report must
    // be within both bounds to be applied at all.
    const std::vector<row> rows{
        {"1e30 away", {1e30, 0, 0}, {0, 0, 0}, false},
        {"just beyond the reach", {0, 0, maxReportedOffset + 0.01}, {0, 0, 0}, false},
        {"too fast", {1, 0, 0}, {0, -(maxReportedSpeed + 0.01), 0}, false},
        {"a huge velocity", {1, 0, 0}, {3e38, 3e38, 3e38}, false},
        {"within both", {0, 0, maxReportedOffset - 0.01}, {0, maxReportedSpeed - 0.01, 0}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Reset for each row, so a rejected row is seen to leave both the correction and the
        // velocity at zero.
        client->positionCorrection = btVector3(0, 0, 0);
        player->setLinearVelocity(btVector3(0, 0, 0));
        playerInputState in = aimed({1, 0, 0});
        btVector3 to = at + r.offset;
        in.reported = playerInputState::motion{{float(to.x()), float(to.y()), float(to.z())},
                                               {float(r.velocity.x()), float(r.velocity.y()), float(r.velocity.z())}};
        input(in);
        // Sent as floats.
        EXPECT_LT((client->positionCorrection - (r.applied ? to - at : btVector3(0, 0, 0))).length(), 1e-3);
        EXPECT_LT((player->getLinearVelocity() - (r.applied ? r.velocity : btVector3(0, 0, 0))).length(), 1e-3);
    }

    // The first report: its 200 ms of ticks leave the player where it was.
    client->positionCorrection = btVector3(0, 0, 0);
    player->setLinearVelocity(btVector3(0, 0, 0));
    playerInputState wild = aimed({1, 0, 0});
    wild.reported = playerInputState::motion{{1e30f, 0, 0}, {0, 0, 0}};
    // A report 1e30 away, which the ignoring rule must drop before any ticks apply it.
    input(wild);
    recorder.take();
    for (int tick = 0; tick < 10; ++tick) {
        clock.advance(20);
        upkeepPlayers(*world);
    }
    // The same client player object means the ticks neither threw the player out of the world nor
    // respawned it.
    EXPECT_EQ(client->player, player) << "not respawned";
    EXPECT_LT((player->position() - at).length(), 1e-3);
    // No messages at all over the ten ticks: no respawn, no teleport news.
    EXPECT_TRUE(recorder.take().empty());

    // A respawn during a correction: the new avatar stays at the spawn point.
    playerInputState near = aimed({1, 0, 0});
    // A correction that is within reach, 4 units along x, started one tick before the respawn.
    near.reported = playerInputState::motion{{float(at.x()) + 4, float(at.y()), float(at.z())}, {0, 0, 0}};
    input(near);
    clock.advance(20);
    upkeepPlayers(*world);
    // A new avatar replaces the old one while part of the correction is still pending.
    world->spawnPlayer(client, 50, 10, 50);
    // Cleared so that no held keys move the new avatar; any drift left would then come from the
    // old correction.
    client->player->inputKeys = 0;
    for (int tick = 0; tick < 10; ++tick) {
        clock.advance(20);
        upkeepPlayers(*world);
    }
    EXPECT_LT((client->player->position() - btVector3(50, 10, 50)).length(), 1e-3);
}

TEST_F(playerInputFixture, groupsThatAreNotNumbersAreNotApplied)
{
    brick* b = wall(6, 0);
    // An orb emitter held by the client, which the camera position drives.
    client->orbEmitter = world->addEmitter(world->getEmitterType("playerJetEmitter"), 0, 0, 0, true);
    client->orbEmitter->heldByClient = true;
    // A marked camera height and a zero correction, so that any group applied by mistake is
    // visible after each row.
    client->cameraPosition[1] = 2;
    client->positionCorrection = btVector3(0, 0, 0);

    struct row {
        const char* what;
        playerInputState in;
        bool cameraStored;
    };
    playerInputState paint = aimed({1, 0, 0}, testclient::noSlot, true);
    paint.paint = testclient::colour4{0, infinity, 0, 1};
    playerInputState camera = aimed({1, 0, 0});
    camera.camera = vec3{7, notANumber, 9};
    playerInputState report = aimed({1, 0, 0});
    report.reported = playerInputState::motion{{4, 0, 0}, {0, infinity, 0}};
    playerInputState goodCamera = aimed({1, 0, 0});
    goodCamera.camera = vec3{7, 8, 9};
    // Each row spoils a single group with an infinity or a NaN. The last row is fully finite, so
    // the camera must then be stored.
    for (const row& r : std::vector<row>{{"paint", paint, false},
                                         {"camera", camera, false},
                                         {"position report", report, false},
                                         {"finite camera", goodCamera, true}}) {
        SCOPED_TRACE(r.what);
        outcome o = inputAndRead(r.in);
        EXPECT_EQ(client->paintEmitter, nullptr);
        EXPECT_TRUE(o.brickUpdates.empty());
        // The wall starts with green 0, so an applied infinite paint would show here.
        EXPECT_EQ(b->color[1], 0.0f);
        EXPECT_EQ(client->positionCorrection, btVector3(0, 0, 0));
        EXPECT_EQ(player->getLinearVelocity().y(), 0);
        EXPECT_EQ(client->cameraPosition[1], r.cameraStored ? 8.0f : 2.0f);
        // The admin orb's emitter follows the camera to every client.
        EXPECT_EQ(o.emitters.size(), r.cameraStored ? 1u : 0u);
        // The orb moves only with a stored camera, to z 9, and is otherwise left at the origin
        // where it was made.
        EXPECT_EQ(client->orbEmitter->position[2], r.cameraStored ? 9.0 : 0.0);
    }
}

TEST_F(playerInputFixture, aimsThatAreNotNumbersStopTheMessageAndShortAimsHitNothing)
{
    client->accountId = 12;
    struct row {
        const char* what;
        vec3 direction;
        bool stored;
        std::string sound;
        btVector3 at;
    };
    // Non-finite aims stop the whole message after typing. Zero and near-zero aims are kept but
    // strike nothing, so the wrench misses at the eye, (0, 4.5, 0). Longer aims are normalised to
    // the 30-unit reach.
    const std::vector<row> rows{
        {"not a number", {notANumber, 0, 0}, false, "", {}},
        {"infinite", {infinity, 0, 0}, false, "", {}},
        {"zero", {0, 0, 0}, true, "WrenchMiss", {0, 4.5, 0}},
        {"shorter than 1e-6", {1e-7f, 0, 0}, true, "WrenchMiss", {0, 4.5, 0}},
        {"long: the reach stays 30", {0, 0, 2}, true, "WrenchMiss", {0, 4.5, 30}},
        {"short but long enough", {1e-5f, 0, 0}, true, "WrenchHit", {30, 4.5, 0}},
    };
    // One within the reach along x, one along z that only an aim of length 2
    // would reach if it were not normalised.
    brick* near = wall(6, 12);
    // Placed 44 along z: out of reach for a normalised aim, and reachable only by an unnormalised
    // aim of length 2.
    wall(0, 12, 44);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A value no row sends, so an unchanged 9 shows that the aim was not stored.
        player->lookDirection[0] = 9;
        player->inputKeys = 0;
        clock.advance(300);
        playerInputState in = aimed(r.direction, wrenchSlot, true);
        // Backward is sent so that the stored keys show whether the message went past the aim
        // check.
        in.keys = testclient::keyBackward;
        in.typing = true;
        outcome o = inputAndRead(in);
        EXPECT_TRUE(client->typing) << "applied before the aim is read";
        client->typing = false;
        EXPECT_EQ(player->inputKeys, r.stored ? testclient::keyBackward : 0u);
        EXPECT_EQ(player->lookDirection[0], r.stored ? r.direction.x : 9.0f) << "stored as sent";
        if (r.sound.empty()) {
            EXPECT_TRUE(o.sounds.empty());
            EXPECT_TRUE(o.itemFiredTo.empty());
            continue;
        }
        ASSERT_EQ(o.sounds.size(), 1u);
        EXPECT_EQ(o.sounds[0].name, r.sound);
        EXPECT_LT((o.sounds[0].at - r.at).length(), 1e-3);
        // Only the one hit, from the 1e-5 aim, opens the near wall; misses must leave no wrench
        // target.
        EXPECT_EQ(client->wrenchBrick, r.sound == "WrenchHit" ? near : nullptr);
        client->wrenchBrick = nullptr;
    }
}

TEST_F(playerInputFixture, listenersOfTheShotMayRemoveTheItemOrKickTheShooter)
{
    defineKickClient();
    // A script callback that removes the item with the given net id. The stack is cleared because
    // it returns no values.
    define("removeItemById", [](lua_State* L) -> int {
        auto id = lua_tointeger(L, 1);
        lua_settop(L, 0);
        common_lua->removeItem(common_lua->itemByNetId(id));
        return 0;
    });
    wall(6, 0);
    // The weapon-fire listener either drops the firing item or kicks the client named by
    // shooterClient, depending on the global action.
    ASSERT_TRUE(run(R"(
        function fired(shooter, it)
            if action == "drop" then removeItemById(it.id) else kickClient(shooterClient) end
        end
        registerEventListener("weaponFire", "fired")
    )"));
    ASSERT_TRUE(run("shooterClient = " + std::to_string(client->netId) + " action = 'drop'"));
    clock.advance(300);
    input(aimed({1, 0, 0}, hammerSlot, true));
    // The listener ran before the hammer acted: the item is gone and the wall still stands.
    EXPECT_EQ(player->inventory[hammerSlot], nullptr);
    EXPECT_EQ(world->allBricks.size(), 1u) << "the hammer was gone before it struck";

    ASSERT_TRUE(run("action = 'kick'"));
    clock.advance(300);
    // Kept before the kick, because the client record is not used once the world has let it go.
    zun::serverClientHandle* handle = client->handle;
    input(aimed({1, 0, 0}, wrenchSlot, true));
    EXPECT_EQ(world->clientByHandle(handle), nullptr);
    EXPECT_EQ(world->allBricks.size(), 1u);
    // The world no longer holds this client, so the fixture's pointer to it is dropped.
    client = nullptr;
}

TEST_F(drivingFixture, theDriverHonksAtMostOncePerSecondAndIsToldOfTheTopSpeed)
{
    client->drivenCar = car;
    car->occupied = true;
    struct row {
        uint32_t gap;
        std::size_t honks;
    };
    // Honks 1000 ms apart yield one and 1001 ms apart yield two, so a honk needs more than a
    // second since the last.
    for (const row& r : std::vector<row>{{1000, 1}, {1001, 2}}) {
        SCOPED_TRACE(r.gap);
        // Five seconds clear of the previous row's honk, so the first input of each row always
        // honks.
        clock.advance(5000);
        outcome first = inputAndRead(aimed({0, 1, 0}, testclient::noSlot, true));
        clock.advance(r.gap);
        outcome second = inputAndRead(aimed({0, 1, 0}, testclient::noSlot, true));
        EXPECT_EQ(first.count("Honk") + second.count("Honk"), r.honks);
        ASSERT_TRUE(first.hears("Honk"));
        // The honk sounds at the car's chassis, not at the driver.
        EXPECT_LT((first.sounds[0].at - car->chassis->position()).length(), 1e-3);
    }

    // The keys steer every wheel; faster than the top speed, the driver is told.
    playerInputState in = aimed({0, 1, 0});
    in.keys = testclient::keyLeft;
    input(in);
    EXPECT_TRUE(car->steeringOrBraking);
    // 250 is treated here as above this car's top speed. The forward key then produces the bottom
    // print, shown for 5000 ms.
    car->chassis->setLinearVelocity(btVector3(250, 0, 0));
    in.keys = testclient::keyForward;
    outcome fast = inputAndRead(in);
    EXPECT_FALSE(car->steeringOrBraking);
    EXPECT_EQ(fast.bottomPrints, std::vector<std::string>{"You have reached this car's max speed! 5000"});

    // A driver without a player still drives.
    world->removeDynamic(player, false);
    player = nullptr;
    // Once the player is removed, the car still takes the driver's keys, with jump as the brake.
    in.keys = testclient::keyJump; // the brake bit
    car->chassis->setLinearVelocity(btVector3(0, 0, 0));
    input(in);
    EXPECT_TRUE(car->steeringOrBraking);
}

TEST_F(drivingFixture, theWrenchOpensAnyCarsDialog)
{
    car->ownerId = 7;
    client->accountId = 12;
    // The aim runs from the eye to the chassis, so the ray strikes the car.
    btVector3 toCar = car->chassis->position() - player->eyePoint();
    outcome o = inputAndRead(aimed({static_cast<float>(toCar.x()), static_cast<float>(toCar.y()),
                                    static_cast<float>(toCar.z())},
                                   wrenchSlot, true));
    ASSERT_EQ(o.dialogs.size(), 1u);
    EXPECT_EQ(o.dialogs[0].form, testclient::wrenchForm::car);
    // The dialog opens for another owner's car as well, and it targets the first car brick.
    EXPECT_EQ(client->wrenchBrick, car->carBricks[0]);
    ASSERT_EQ(o.sounds.size(), 1u);
    EXPECT_EQ(o.sounds[0].name, "WrenchHit");
}

// A client whose link lags behind what it is sent is left out of the
// decoration of players' input while it catches up (sounds, sparks, jet
// emitters, and then their removal, and the tools' firing animations), and
// still gets every action; the others still get all of it.
TEST_F(playerInputFixture, aLaggingClientIsLeftOutOfDecorationButGetsEveryAction)
{
    clientData* eve = guest("eve");
    clientData* ann = guest("ann");
    const int32_t targetId = wall(6, 0)->netId;
    recorder.take();
    struct reach {
        std::size_t sounds = 0, emittersMade = 0, emittersGone = 0, actions = 0;
    };
    // Counts what reaches one client: messages addressed to it or to everyone. Sounds and
    // itemFired count as sounds, emitters split by add, and anything else counts as an action.
    auto reaching = [&](const std::vector<recordedMessage>& sent, const clientData* to) {
        reach r;
        for (const recordedMessage& m : sent) {
            if (m.to != nullptr && m.to != to->handle)
                continue;
            testclient::serverMessage d = decoded(m);
            // The shot's firing animation only shows it, as sounds do.
            if (d.get<testclient::startSound>() || d.command("itemFired"))
                ++r.sounds;
            else if (const auto* e = d.get<testclient::addOrRemoveEmitter>())
                ++(e->add ? r.emittersMade : r.emittersGone);
            else
                ++r.actions;
        }
        return r;
    };
    // One datagram past the backlog limit, so eve counts as lagging for every input below.
    eve->handle->unacknowledgedCount = zun::decorationBacklogDatagrams + 1;

    // Jets on, then the hammer on the public wall: its sparks and sound, and
    // the removal in the next tick's announcement.
    playerInputState jet = aimed({1, 0, 0});
    jet.jet = true;
    input(jet);
    clock.advance(300);
    playerInputState strike = aimed({1, 0, 0}, hammerSlot, true);
    strike.jet = true;
    // The strike also holds the jet key, so the jets stay on and are not removed until the last
    // input.
    input(strike);
    world->announceNewBricks();
    // An input with no keys ends the jets, so their removal is part of what eve must not get.
    input(aimed({1, 0, 0}));
    std::vector<recordedMessage> sent = recorder.take();
    EXPECT_EQ(world->brickByNetId(targetId), nullptr);
    reach atEve = reaching(sent, eve), atAnn = reaching(sent, ann);
    EXPECT_EQ(atEve.sounds + atEve.emittersMade + atEve.emittersGone, 0u);
    EXPECT_EQ(atAnn.sounds, 2u) << "the hammer's sound and its firing animation";
    // Two jets, each made and attached, and two sparks; the jets removed.
    EXPECT_EQ(atAnn.emittersMade, 2u * 2 + 2);
    EXPECT_EQ(atAnn.emittersGone, 2u);
    EXPECT_GT(atEve.actions, 0u);
    EXPECT_EQ(atEve.actions, atAnn.actions) << "every action reaches both";

    // Caught up, it gets decoration again.
    eve->handle->unacknowledgedCount = 0;
    clock.advance(1000);
    input(jet);
    atEve = reaching(recorder.take(), eve);
    EXPECT_EQ(atEve.emittersMade, 2u * 2);
}

TEST_F(playerInputFixture, aFloodOfInputReachesAnotherClientNoFasterThanItsPace)
{
    // Without a player of its own, so that clicks pass where it would stand.
    clientData* other = guest("eve");
    // Holds bob's body, as its join transfer would have copied it.
    other->bodiesCopiedBelow = UINT32_MAX;
    // Registered so the pick-up and drop rows have named sounds to look for.
    for (const char* sound : {"Beep", "ToolSwitch"})
        world->addSoundType(sound, std::string(sound) + ".wav");
    itemType* gun = toolType("Gun");
    const btVector3 itemSpot(5, 1, 0);
    item* loose = nullptr;
    // Builds a predicate that matches a startSound by its resolved name. An out-of-range index
    // matches nothing.
    auto soundIs = [this](const char* name) {
        return [this, name](const testclient::serverMessage& m) {
            const auto* s = m.get<testclient::startSound>();
            return s && s->sound < world->soundNames.size() && world->soundNames[s->sound] == name;
        };
    };
    // Matches only player-list updates that carry a typing change.
    auto typingNews = [](const testclient::serverMessage& m) {
        const auto* u = m.get<testclient::playerListUpdate>();
        return u && u->typingChange();
    };
    auto nodeColours = [](const testclient::serverMessage& m) { return m.get<testclient::nodeColors>() != nullptr; };

    struct row {
        const char* what;
        // The most that may reach another client in one second.
        std::size_t pace;
        std::function<void(int)> act;
        std::function<bool(const testclient::serverMessage&)> effect;
        // Checks what reaches the other client once the next second's tick
        // has run, when the effect carries a state.
        std::function<void(const std::vector<testclient::serverMessage>&)> latest;
    };
    std::vector<row> rows{
        {"jump held", 4,
         [&](int) {
             playerInputState in = aimed({1, 0, 0});
             in.jump = true;
             input(in);
         },
         soundIs("Jump"), nullptr},
        {"typing toggled", 2,
         [&](int i) {
             playerInputState in = aimed({1, 0, 0});
             // Odd inputs type, so the flood's last input, 199, leaves typing on; the latest check
             // expects that.
             in.typing = i % 2 == 1;
             input(in);
         },
         typingNews,
         [&](const std::vector<testclient::serverMessage>& after) {
             ASSERT_EQ(after.size(), 1u);
             EXPECT_TRUE(after[0].get<testclient::playerListUpdate>()->state) << "the last input's";
         }},
        {"paint sprayed at a public brick", 20,
         [&](int i) {
             playerInputState in = aimed({1, 0, 0}, testclient::noSlot, true);
             // A different red for each input, so each spray is a real change of colour.
             in.paint = testclient::colour4{static_cast<float>(i) / 200, 0, 0, 1};
             input(in);
         },
         [](const testclient::serverMessage& m) { return m.get<testclient::updateBrick>() != nullptr; }, nullptr},
        {"appearance resent", 1,
         [&](int i) {
             // The appearance number is i mod 100, so the last of the 200, i = 199, gives 99.
             send(client, testclient::appearancePrefs(static_cast<unsigned>(i % 100),
                                                      {{"Head", static_cast<uint8_t>(i), 0, 0}}));
         },
         nodeColours,
         [&](const std::vector<testclient::serverMessage>& after) {
             ASSERT_EQ(after.size(), 1u);
             EXPECT_EQ(after[0].get<testclient::nodeColors>()->appearance, 99u) << "the last message's";
         }},
        {"fire held with the wrench", 10, [&](int) { input(aimed({0, 1, 0}, wrenchSlot, true)); },
         [](const testclient::serverMessage& m) { return m.command("itemFired") != nullptr; }, nullptr},
        // Each toggle on makes two emitters, each sent made and then attached.
        {"jet toggled", 4 * 4,
         [&](int i) {
             playerInputState in = aimed({1, 0, 0});
             // Even inputs press the jet key, toggling jets on and off across the flood.
             in.jet = i % 2 == 0;
             input(in);
         },
         [](const testclient::serverMessage& m) {
             const auto* e = m.get<testclient::addOrRemoveEmitter>();
             return e && e->add;
         },
         nullptr},
        {"item picked up", 4,
         [&](int) {
             // Clears any loose gun or held gun from the previous input, then lays a new gun at
             // the item spot for the click ray to pick up.
             if (loose && !loose->holder)
                 world->removeItem(loose);
             if (player->inventory[2])
                 world->removeItem(player->inventory[2]);
             loose = world->addItem(gun, static_cast<float>(itemSpot.x()), static_cast<float>(itemSpot.y()),
                                    static_cast<float>(itemSpot.z()));
             world->physicsWorld->updateAabbs();
             recorder.take();
             // A click ray from x -5 along x passes the gun at x 5; with no player of its own, the
             // other client does not block it.
             send(client, testclient::clickRay(false, {-5, 1.2f, 0}, {1, 0, 0}));
         },
         soundIs("Beep"), nullptr},
        {"item dropped", 4,
         [&](int) {
             // Puts a gun in slot 2 whenever the last drop emptied it, so every input has
             // something to drop.
             if (!player->inventory[2])
                 world->pickUpItem(player, world->addItem(gun), 2, nullptr);
             recorder.take();
             send(client, testclient::dropHeldItem(2));
         },
         soundIs("ToolSwitch"), nullptr},
        {"bricks planted", 20, [&](int i) { send(client, testsupport::basicPlant(-300 + 3 * i, 10, 60)); },
         soundIs("ClickPlant"), nullptr},
        {"plants undone", 20, [&](int) { send(client, testclient::undoBrick()); }, soundIs("BrickBreak"), nullptr},
    };
    // Each within its own pace, together within the client's budget: 36
    // messages a second of actions and four log lines, and decoration
    // beside them (as much again at most, as actions never wait for it).
    const std::size_t effects = rows.size();
    // Cycles through the effects in turn; each effect's act gets i divided by the number of
    // effects, so its own count rises by one per full cycle. The pace is 2 × 36 + 4 = 76.
    rows.push_back({"every effect in turn", 2 * 36 + 4,
                    [&](int i) { rows[static_cast<std::size_t>(i) % effects].act(i / static_cast<int>(effects)); },
                    [](const testclient::serverMessage&) { return true; }, nullptr});

    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string what = r.what;
        // These rows spray or strike the public wall, which the cleanup at the end of each row
        // removes.
        if (what == "paint sprayed at a public brick" || what == "every effect in turn")
            wall(6, 0);
        if (what == "plants undone" || what == "every effect in turn") {
            // Enough to undo, planted within the pace.
            const std::size_t before = client->undoList.size();
            // Forty plants 60 ms apart spread over 2.4 s, which keeps them within the plant pace
            // so all are accepted.
            for (int i = 0; i < 40; ++i) {
                send(client, testsupport::basicPlant(-300 + 3 * i, 10, 90));
                clock.advance(60);
            }
            ASSERT_EQ(client->undoList.size(), before + 40);
        }
        // Lets the paces recover from any setup sending before the flood is measured.
        clock.advance(2000);
        recorder.take();

        // 200 inputs, 5 ms apart: a second of a flood.
        // What the flood sent; an act takes what its own set-up sent first.
        std::vector<recordedMessage> sent;
        // 200 inputs 5 ms apart, one second in all. Messages are taken after each act, so an act's
        // own setup output is counted with it.
        for (int i = 0; i < 200; ++i) {
            r.act(i);
            for (recordedMessage& m : recorder.take())
                sent.push_back(std::move(m));
            clock.advance(5);
        }
        auto reaching = [&](const std::vector<recordedMessage>& sent) {
            std::vector<testclient::serverMessage> out;
            for (const recordedMessage& m : sent) {
                if (m.to != nullptr && m.to != other->handle)
                    continue;
                testclient::serverMessage d = decoded(m);
                if (r.effect(d))
                    out.push_back(d);
            }
            return out;
        };
        std::size_t reached = reaching(sent).size();
        // At most the pace and at least one: the effect is limited but not silenced.
        EXPECT_LE(reached, r.pace);
        EXPECT_GE(reached, 1u) << "the effect itself still works";
        std::size_t reliable = 0, actions = 0;
        for (const recordedMessage& m : sent) {
            if (!m.reliable || (m.to != nullptr && m.to != other->handle))
                continue;
            ++reliable;
            testclient::serverMessage d = decoded(m);
            // Only reliable messages that are neither sounds nor emitters count as actions toward
            // the 40 limit.
            actions += !d.get<testclient::startSound>() && !d.get<testclient::addOrRemoveEmitter>();
        }
        EXPECT_LE(actions, 40u) << "the flood's actions sent the other client";
        EXPECT_LE(reliable, 2 * 36 + 4u) << "everything the flood sent the other client";

        clock.advance(1000);
        // A second later the held-back input is sent, so the last state of a throttled effect
        // reaches the others.
        sendHeldBackInput(*world);
        if (r.latest)
            r.latest(reaching(recorder.take()));
        // Plants and undos that waited for their pace are applied in the
        // ticks that follow, and their second passes.
        while (!client->paces.heldBackBuilds.empty()) {
            clock.advance(1000);
            sendHeldBackInput(*world);
        }
        clock.advance(1000);
        if (loose && !loose->holder)
            world->removeItem(loose);
        loose = nullptr;
        // Clears every brick from this row, over a copy, then sends an empty input so held fire,
        // jets and typing end before the next row.
        for (brick* b : std::vector<brick*>(world->allBricks))
            world->removeBrick(b, false);
        input(aimed({1, 0, 0}));
        recorder.take();
    }
}
