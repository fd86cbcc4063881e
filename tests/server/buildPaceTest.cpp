// Plants and undos beside everything else a player's input does, through the
// real dispatcher on the manual clock, tick by tick as the main loop runs:
// no plant is lost to another effect's budget; those beyond the pace wait
// their turn in order; past the line the player is told; and what one
// player's input sends another client stays within the budget.

#include "inputWorld.h"
#include "logCapture.h"

#include "inputShare.h"
#include "pacedInput.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

using testclient::playerInputState;
using testsupport::aimed;
using testsupport::hammerSlot;
using testsupport::recordedMessage;
using testsupport::wrenchSlot;

namespace {

constexpr uint32_t tickMs = 20;
constexpr std::size_t ticksASecond = 1000 / tickMs;
// What one client's input may send each other client in a second, its bad
// input's log lines aside.
constexpr std::size_t budget = 36;
const std::string refusalLine = "Building too fast: a plant or undo was refused.";

// A planter's i-th brick: a row of its own, clear of the walls and avatars.
testclient::brickPlacement rowBrick(int row, int i)
{
    return testsupport::basicBrickAt(-300 + 3 * (i % 200), 10 + 4 * (i / 200), 60 + 6 * row);
}

using place = std::pair<int, int>;
place placeOf(const testclient::brickPlacement& b)
{
    return {b.gridX, b.gridZ};
}

std::vector<place> rowPlaces(int row, int from, int to)
{
    std::vector<place> out;
    for (int i = from; i < to; ++i)
        out.push_back(placeOf(rowBrick(row, i)));
    return out;
}

// True at the ticks at which a steady rhythm of `perSecond` plants.
bool plantsAt(std::size_t tick, std::size_t perSecond)
{
    return (tick + 1) * perSecond / ticksASecond > tick * perSecond / ticksASecond;
}

// The player bob (with an avatar) builds; eve only looks on.
struct buildPaceFixture : testsupport::inputWorld<testsupport::handlerFixture> {
    clientData* onlooker = nullptr;
    // The reliable messages that reached the onlooker, by the tick whose
    // input caused them: an announcement counts for the tick before it. And
    // of them, those of actions: all but the sounds and emitters.
    std::vector<std::size_t> reached, reachedActions;
    // The bricks announced to the onlooker, in order, each with the tick
    // that caused its announcement.
    std::vector<std::pair<place, std::size_t>> announced;
    // The tick each brick was sent in.
    std::map<place, std::size_t> sentAt;
    // What was sent to bob alone, by its handle: a test may see bob go.
    std::vector<recordedMessage> toBob;
    const zun::serverClientHandle* bob = nullptr;

    void SetUp() override
    {
        handlerFixture::SetUp();
        prepare();
        onlooker = guest("eve");
        bob = client->handle;
        recorder.take();
    }

    std::size_t now() const { return reached.size() - 1; }

    void plantAs(clientData* who, const testclient::brickPlacement& b)
    {
        sentAt.emplace(placeOf(b), now());
        send(who, testclient::plantBrick(b));
    }

    // One tick: the last tick's plants are announced, held-back input goes
    // out, then `act` sends this tick's input.
    void tick(const std::function<void()>& act)
    {
        clock.advance(tickMs);
        world->announceNewBricks();
        read(recorder.take());
        reached.push_back(0);
        reachedActions.push_back(0);
        sendHeldBackInput(*world);
        act();
        read(recorder.take());
    }

    void read(const std::vector<recordedMessage>& sent)
    {
        for (const recordedMessage& m : sent) {
            if (m.to == bob)
                toBob.push_back(m);
            if (reached.empty() || !m.reliable || (m.to != nullptr && m.to != onlooker->handle))
                continue;
            ++reached.back();
            testclient::serverMessage d = testclient::decodeServerMessage(testclient::asReceived(m.message));
            reachedActions.back() += !d.get<testclient::startSound>() && !d.get<testclient::addOrRemoveEmitter>();
            if (const auto* bricks = d.get<testclient::addBricks>())
                for (const testclient::worldBrick& b : bricks->bricks)
                    announced.push_back({{b.gridX, b.gridZ}, reached.size() - 1});
        }
    }

    // The most reliable messages that reached the onlooker in any second:
    // of everything, or of actions alone.
    std::size_t busiestSecond(bool actionsOnly = false) const
    {
        const std::vector<std::size_t>& counted = actionsOnly ? reachedActions : reached;
        std::size_t most = 0, window = 0;
        for (std::size_t i = 0; i < counted.size(); ++i) {
            window += counted[i];
            if (i >= ticksASecond)
                window -= counted[i - ticksASecond];
            most = std::max(most, window);
        }
        return most;
    }

    // Actions alone keep within the budget; decoration fills what they leave,
    // but a burst of actions never waits for decoration already sent.
    void expectWithinTheBudget(const char* what) const
    {
        EXPECT_LE(busiestSecond(true), budget) << what;
        EXPECT_LE(busiestSecond(), 2 * budget) << what;
    }

    std::vector<place> announcedInRow(int row) const
    {
        std::vector<place> out;
        for (const auto& [at, tick] : announced)
            if (at.second == rowBrick(row, 0).gridZ)
                out.push_back(at);
        return out;
    }

    // The most ticks a brick waited after the one it was planted in.
    std::size_t longestWait() const
    {
        std::size_t most = 0;
        for (const auto& [at, tick] : announced)
            if (auto sent = sentAt.find(at); sent != sentAt.end())
                most = std::max(most, tick - sent->second);
        return most;
    }

    std::size_t refusalsTold(const std::string& line = refusalLine) const
    {
        std::size_t told = 0;
        for (const testsupport::printed& p : testsupport::bottomPrints(toBob, client))
            told += p.text == line;
        return told;
    }

    // Bob answers the open wrench dialog: lit, the brick gets a light and a
    // loop and, unless it keeps colliding, stops colliding (three messages
    // to everyone from a plain brick, and out of the wrench's reach then);
    // unlit, all of it is undone.
    void answerWrench(bool lit, bool keepsColliding = false)
    {
        const int loop = world->findSound("WrenchHit");
        ASSERT_GE(loop, 0);
        testclient::brickSettings form;
        form.colliding = keepsColliding || !lit;
        form.loopSound = lit ? static_cast<unsigned>(loop) : 0;
        if (lit)
            form.light = testclient::lightSettings{.colour = {1, 0, 0}};
        send(client, testclient::submitBrickWrench(form));
    }

    std::size_t actionsReached() const
    {
        std::size_t all = 0;
        for (std::size_t n : reachedActions)
            all += n;
        return all;
    }
};

// The issue's reproduction: two players planting at a third of the pace, one
// of them holding the jet key half a second in every two.
struct jetReproduction : buildPaceFixture, testing::WithParamInterface<bool> {};

TEST_P(jetReproduction, everyPlantOfBothPlayersIsAnnouncedInTheNextTick)
{
    if (!GetParam())
        world->getEmitterType("playerJetEmitter")->dbName = "notTheJets";
    clientData* ann = guest("ann");
    recorder.take();
    int bobPlants = 0, annPlants = 0;
    for (std::size_t t = 0; t < 30 * ticksASecond; ++t)
        tick([&] {
            playerInputState in = aimed({1, 0, 0});
            in.jet = t % 100 < 25;
            input(in);
            if (plantsAt(t, 6))
                plantAs(client, rowBrick(0, bobPlants++));
            if (plantsAt(t + 3, 6))
                plantAs(ann, rowBrick(1, annPlants++));
        });
    tick([] {});
    ASSERT_EQ(bobPlants + annPlants, 360);
    EXPECT_EQ(announced.size(), 360u);
    EXPECT_EQ(announcedInRow(0), rowPlaces(0, 0, 180));
    EXPECT_EQ(announcedInRow(1), rowPlaces(1, 0, 180));
    EXPECT_EQ(longestWait(), 0u);
    EXPECT_EQ(client->undoList.size(), 180u);
    EXPECT_EQ(ann->undoList.size(), 180u);
}

INSTANTIATE_TEST_SUITE_P(jets, jetReproduction, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "withAJetEmitterType" : "withoutOneAsShipped";
});

// One thing a player does on every input while it plants ten bricks a second.
struct effect {
    const char* name;
    // The owner of the wall in front of bob, which its tools strike.
    int32_t wallOwner;
    std::function<void(buildPaceFixture&, std::size_t tick)> act;
};

void everyEffect(buildPaceFixture& f, std::size_t t)
{
    playerInputState in = aimed({1, 0, 0}, hammerSlot, true);
    in.jet = t % 10 < 5;
    in.typing = t % 2 == 1;
    in.jump = true;
    if (t % 3 == 0)
        in.paint = testclient::colour4{0.5f, 0, 0, 1};
    f.input(in);
    f.send(f.client, testclient::appearancePrefs(static_cast<unsigned>(t % 100), {{"Head", 255, 0, 0}}));
}

const std::vector<effect> effects{
    {"jet held half a second in every two", 7,
     [](buildPaceFixture& f, std::size_t t) {
         playerInputState in = aimed({1, 0, 0});
         in.jet = t % 100 < 25;
         f.input(in);
     }},
    {"jet tapped five times a second", 7,
     [](buildPaceFixture& f, std::size_t t) {
         playerInputState in = aimed({1, 0, 0});
         in.jet = t % 10 < 5;
         f.input(in);
     }},
    {"typing toggled on every input", 7,
     [](buildPaceFixture& f, std::size_t t) {
         playerInputState in = aimed({1, 0, 0});
         in.typing = t % 2 == 1;
         f.input(in);
     }},
    {"jump held", 7,
     [](buildPaceFixture& f, std::size_t) {
         playerInputState in = aimed({1, 0, 0});
         in.jump = true;
         f.input(in);
     }},
    {"hammer held on another's wall", 7,
     [](buildPaceFixture& f, std::size_t) { f.input(aimed({1, 0, 0}, hammerSlot, true)); }},
    {"wrench held on a public wall", 0,
     [](buildPaceFixture& f, std::size_t) { f.input(aimed({1, 0, 0}, wrenchSlot, true)); }},
    {"spray held on a public wall", 0,
     [](buildPaceFixture& f, std::size_t t) {
         playerInputState in = aimed({1, 0, 0}, testclient::noSlot, true);
         in.paint = testclient::colour4{static_cast<float>(t % 100) / 100, 0, 0, 1};
         f.input(in);
     }},
    {"appearance resent on every input", 7,
     [](buildPaceFixture& f, std::size_t t) {
         f.input(aimed({1, 0, 0}));
         f.send(f.client, testclient::appearancePrefs(static_cast<unsigned>(t % 100), {{"Head", 255, 0, 0}}));
     }},
    {"all of them at once", 7, everyEffect},
};

struct plantingBeside : buildPaceFixture, testing::WithParamInterface<effect> {};

TEST_P(plantingBeside, tenPlantsASecondAreAllAppliedAndAnnouncedInOrder)
{
    wall(6, GetParam().wallOwner);
    int plants = 0;
    for (std::size_t t = 0; t < 10 * ticksASecond; ++t)
        tick([&] {
            GetParam().act(*this, t);
            if (plantsAt(t, 10))
                plantAs(client, rowBrick(0, plants++));
        });
    for (std::size_t t = 0; t < ticksASecond; ++t)
        tick([&] { input(aimed({1, 0, 0})); });
    ASSERT_EQ(plants, 100);
    EXPECT_EQ(announcedInRow(0), rowPlaces(0, 0, 100));
    EXPECT_EQ(client->undoList.size(), 100u);
    EXPECT_EQ(refusalsTold(), 0u);
    // Only while the effects' messages of the first second leave the budget
    // may a plant wait; after that none does.
    EXPECT_LE(longestWait(), ticksASecond);
    for (const auto& [at, tick] : announced) {
        if (sentAt.at(at) >= ticksASecond) {
            EXPECT_EQ(tick, sentAt.at(at)) << "a plant of the second " << sentAt.at(at) / ticksASecond;
        }
    }
    expectWithinTheBudget("from the plants and the effect");
}

INSTANTIATE_TEST_SUITE_P(effects, plantingBeside, testing::ValuesIn(effects),
                         [](const testing::TestParamInfo<effect>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// Data an add-on may leave out: then the effect sends nothing, and costs
// the player's budget nothing either.
TEST_F(buildPaceFixture, anEffectThatSendsNothingSpendsNothingOfTheBudget)
{
    auto renameSound = [this](const char* name) {
        for (std::string& sound : world->soundNames)
            if (sound == name)
                sound = std::string(name) + "Gone";
    };
    auto renameEmitter = [this](const char* name) { world->getEmitterType(name)->dbName = std::string(name) + "Gone"; };
    struct row {
        const char* what;
        std::function<void()> leaveOut;
        playerInputState in;
    };
    playerInputState jet = aimed({1, 0, 0}), spray = aimed({0, 1, 0}, testclient::noSlot, true),
                     jump = aimed({1, 0, 0});
    jet.jet = true;
    spray.paint = testclient::colour4{1, 0, 0, 1};
    jump.jump = true;
    const std::vector<row> rows{
        {"jet held without the jet emitter type", [&] { renameEmitter("playerJetEmitter"); }, jet},
        {"spray held at the sky without the jet emitter type", [] {}, spray},
        {"jump held without the Jump sound", [&] { renameSound("Jump"); }, jump},
        {"hammer held at the sky without its bursts",
         [&] {
             renameEmitter("hammerExplosionEmitter");
             renameEmitter("hammerSparkEmitter");
         },
         aimed({0, 1, 0}, hammerSlot, true)},
        {"wrench held at the sky without its bursts or the WrenchMiss sound",
         [&] {
             renameEmitter("wrenchExplosionEmitter");
             renameEmitter("wrenchSparkEmitter");
             renameSound("WrenchMiss");
         },
         aimed({0, 1, 0}, wrenchSlot, true)},
    };
    // Each row leaves out one more piece; shots still go out, and count.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.leaveOut();
        clock.advance(2000);
        reached.clear();
        std::size_t shots = 0;
        for (std::size_t t = 0; t < ticksASecond; ++t)
            tick([&] {
                input(r.in);
                for (const recordedMessage& m : recorder.sent)
                    shots += testclient::decodeServerMessage(testclient::asReceived(m.message)).command("itemFired") !=
                             nullptr;
            });
        EXPECT_EQ(busiestSecond(), shots);
        EXPECT_EQ(client->paces.used(zun::getTicks()), messageCost(shots)) << "only the shots were counted";
        input(aimed({1, 0, 0}));
    }
}

TEST_F(buildPaceFixture, aFloodBeyondThePaceWaitsInOrderAndPastTheLineIsRefusedAndTold)
{
    testsupport::logCapture log;
    zun::logger::setDebug(true);
    wall(6, 7);
    // In one tick: plants 0 to 19, two undos, plants 20 to 40, then
    // everything else at once.
    tick([&] {
        for (int i = 0; i < 20; ++i)
            plantAs(client, rowBrick(0, i));
        send(client, testclient::undoBrick());
        send(client, testclient::undoBrick());
        for (int i = 20; i < 41; ++i)
            plantAs(client, rowBrick(0, i));
        everyEffect(*this, now());
    });
    // A second's worth at once; as many wait; the rest are refused, and the
    // player is told once.
    EXPECT_EQ(client->ownBricks.size(), 18u);
    EXPECT_EQ(client->paces.heldBackBuilds.size(), maxHeldBackBuilds);
    EXPECT_EQ(refusalsTold(), 1u);
    EXPECT_EQ(log.count("Refusing a plant or undo from bob_Guest: 18 already wait for its pace."), 1);

    // Whatever else the player does, the waiting ones go out as the pace
    // allows: the two plants before the undos, which the undos remove
    // before anyone is told of them, then 20 to 33.
    for (std::size_t t = 0; t < 2 * ticksASecond; ++t)
        tick([&] { everyEffect(*this, now()); });
    EXPECT_TRUE(client->paces.heldBackBuilds.empty());
    std::vector<place> kept = rowPlaces(0, 0, 18), later = rowPlaces(0, 20, 34);
    kept.insert(kept.end(), later.begin(), later.end());
    EXPECT_EQ(announcedInRow(0), kept);
    std::vector<place> own;
    for (const brick* b : client->ownBricks)
        own.push_back({b->gridX, b->gridZ});
    EXPECT_EQ(own, kept);
    EXPECT_EQ(client->undoList.size(), kept.size());
    EXPECT_EQ(refusalsTold(), 1u);

    // A flood that goes on is told once a second.
    toBob.clear();
    for (std::size_t t = 0; t < 3 * ticksASecond; ++t)
        tick([&] {
            everyEffect(*this, now());
            plantAs(client, rowBrick(1, static_cast<int>(t)));
        });
    EXPECT_EQ(refusalsTold(), 3u);
    expectWithinTheBudget("from everything the player did");
}

// Once the player's part is used up its decoration is left out and its
// actions still go; an action past the part is refused, and the player is
// told, a line a second however many are refused.
TEST_F(buildPaceFixture, decorationIsLeftOutFirstAndARefusedActionIsTold)
{
    brick* target = wall(6, 0);
    const int32_t targetId = target->netId;
    auto decorationReached = [this] {
        std::size_t all = 0, actions = 0;
        for (std::size_t n : reached)
            all += n;
        for (std::size_t n : reachedActions)
            actions += n;
        return all - actions;
    };
    client->paces.spendOnDecoration(zun::getTicks(), client->paces.budget);
    tick([&] { plantAs(client, rowBrick(0, 0)); });
    tick([] {});
    EXPECT_EQ(announcedInRow(0), rowPlaces(0, 0, 1)) << "the plant goes";
    EXPECT_EQ(decorationReached(), 0u) << "without its sound";

    const std::string refused = "Acting too fast: a hammer stroke was refused.";
    auto told = [&] {
        std::size_t n = 0;
        for (const testsupport::printed& p : testsupport::bottomPrints(toBob, client))
            n += p.text == refused;
        return n;
    };
    clock.advance(1000);
    client->paces.spendOnAction(zun::getTicks(), client->paces.budget);
    for (int i = 0; i < 3; ++i) {
        tick([&] { input(aimed({1, 0, 0}, hammerSlot, true)); });
        clock.advance(300);
    }
    EXPECT_EQ(world->brickByNetId(targetId), target);
    EXPECT_EQ(told(), 1u);
    // A second on, the stroke goes.
    clock.advance(1000);
    tick([&] { input(aimed({1, 0, 0}, hammerSlot, true)); });
    EXPECT_EQ(world->brickByNetId(targetId), nullptr);
    EXPECT_EQ(told(), 1u);
}

// A wrench dialog's answer cannot wait, so a stroke opens one only while
// the player is within its part: with the share full and the player's
// budget spent, strokes open nothing within that second, answers change
// nothing the others see, and the player is told. A second on, stroke and
// answer go.
TEST_F(buildPaceFixture, wrenchAnswersStayWithinTheBudgetAndTheShare)
{
    brick* target = wall(6, 0);
    const std::string refused = "Acting too fast: a wrench stroke was refused.";
    auto told = [&] { return refusalsTold(refused); };
    tick([] {});
    const uint32_t start = zun::getTicks();
    client->paces.spendOnAction(start, client->paces.budget);
    world->sharedInput.actions.add(start, inputShare::perSecond);
    const std::size_t before = actionsReached();
    for (int i = 0; i < 5; ++i) {
        tick([&] { input(aimed({1, 0, 0}, wrenchSlot, true)); });
        tick([&] { answerWrench(i % 2 == 0); });
        tick([&] { input(aimed({1, 0, 0}, wrenchSlot, false)); });
        clock.advance(150);
    }
    EXPECT_EQ(actionsReached(), before);
    EXPECT_EQ(told(), 1u);
    EXPECT_EQ(target->attachedLight, nullptr);

    clock.advance(1000);
    tick([&] { input(aimed({1, 0, 0}, wrenchSlot, true)); });
    tick([&] { answerWrench(true); });
    EXPECT_NE(target->attachedLight, nullptr);
    EXPECT_EQ(actionsReached(), before + 3) << "the light, the loop's start and the brick's update";
    EXPECT_EQ(told(), 1u);
}

// An open dialog keeps room in the player's part for the answer it expects
// (before the first, the most an answer sends): other actions may not take
// it, however long the answer takes, and the answer always applies. The
// room ends with the answer, the brick's removal, or answerRoomMs after
// the stroke; an answer after that must find room as a stroke would, and
// is refused and told when it does not.
TEST_F(buildPaceFixture, anOpenDialogKeepsRoomForItsAnswerHoweverLateItComes)
{
    brick* target = wall(6, 0);
    const std::string refused = "Acting too fast: a wrench answer was refused.";
    // A stroke, whose shot sends a message of its own.
    auto stroke = [&] {
        tick([&] { input(aimed({1, 0, 0}, wrenchSlot, true)); });
        tick([&] { input(aimed({1, 0, 0}, wrenchSlot, false)); });
    };
    // The player's other actions of a message each, as many as fit now.
    auto fill = [&] {
        const uint32_t now = zun::getTicks();
        std::size_t n = 0;
        for (; client->paces.actionFits(now, unitsPerMessage); ++n)
            client->paces.spendOnAction(now, unitsPerMessage);
        return n;
    };
    // The light and the loop's start.
    const std::size_t answerSends = 2;
    tick([] {});
    stroke();
    ASSERT_EQ(client->wrenchBrick, target);
    EXPECT_EQ(client->paces.heldAnswerRoom(zun::getTicks()), inputPaces::mostAnAnswerSends) << "none answered before";
    // Seconds on, the player fills its part; the answer then comes.
    clock.advance(3000);
    EXPECT_EQ(fill(), budget - 3) << "all but the last message of the answer's room stays free";
    tick([&] { answerWrench(true, true); });
    EXPECT_NE(target->attachedLight, nullptr);
    EXPECT_EQ(client->wrenchBrick, nullptr);
    EXPECT_EQ(reached.back(), answerSends);
    EXPECT_LE(client->paces.actions.sum(zun::getTicks()), messageCost(budget)) << "within the part";
    EXPECT_FALSE(client->paces.awaitsAnswer(zun::getTicks()));

    // The brick removed: the dialog closes, and its room with it.
    clock.advance(2000);
    stroke();
    ASSERT_EQ(client->wrenchBrick, target);
    EXPECT_EQ(client->paces.heldAnswerRoom(zun::getTicks()), messageCost(answerSends)) << "as large as the last answer";
    world->removeBrick(target, false);
    EXPECT_FALSE(client->paces.awaitsAnswer(zun::getTicks()));
    EXPECT_EQ(fill(), budget - 1) << "beside the stroke's shot";

    // Unanswered for answerRoomMs, the dialog awaits its answer no more; an
    // answer after that, with the part used, is refused and told, and the
    // dialog stays open for one that finds room.
    clock.advance(2000);
    target = wall(6, 0);
    stroke();
    ASSERT_EQ(client->wrenchBrick, target);
    clock.advance(inputPaces::answerRoomMs);
    EXPECT_FALSE(client->paces.awaitsAnswer(zun::getTicks()));
    EXPECT_EQ(fill(), budget);
    tick([&] { answerWrench(true, true); });
    EXPECT_EQ(reached.back(), 0u);
    EXPECT_EQ(target->attachedLight, nullptr);
    EXPECT_EQ(refusalsTold(refused), 1u);
    EXPECT_EQ(client->wrenchBrick, target);
    clock.advance(1000);
    tick([&] { answerWrench(true, true); });
    EXPECT_NE(target->attachedLight, nullptr);
    EXPECT_EQ(reached.back(), answerSends);
}

TEST_F(buildPaceFixture, waitingPlantsGoWithTheirClientWhomeverAListenerRemoves)
{
    defineKickClient();
    const int32_t bobId = client->netId;
    ASSERT_TRUE(run("victim = " + std::to_string(bobId) + R"(
        function planted(c, b)
            plants = (plants or 0) + 1
            if c.id == victim then
                victimPlants = (victimPlants or 0) + 1
                if victimPlants == 20 then kickClient(c.id) end
            end
        end
        registerEventListener("clientPlantBrick", "planted")
    )"));
    clientData* ann = guest("ann");
    tick([&] {
        for (int i = 0; i < 30; ++i)
            plantAs(client, rowBrick(0, i));
        for (int i = 0; i < 25; ++i)
            plantAs(ann, rowBrick(1, i));
    });
    // 18 of each planted at once (the listener counts them all); bob's 19th
    // and 20th come a second later, and the 20th has it kicked.
    EXPECT_EQ(number("plants"), 36);
    for (std::size_t t = 0; t < 2 * ticksASecond; ++t)
        tick([] {});
    EXPECT_EQ(world->clientByNetId(bobId), nullptr);
    EXPECT_EQ(number("plants"), 36 + 2 + 7);
    EXPECT_EQ(announcedInRow(0), rowPlaces(0, 0, 20));
    EXPECT_EQ(announcedInRow(1), rowPlaces(1, 0, 25));
    EXPECT_TRUE(ann->paces.heldBackBuilds.empty());
}

} // namespace
