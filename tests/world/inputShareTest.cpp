// What all players' input together sends each client: each player keeps
// its own budget while the sum fits; once it is full, the share is split to
// the last message, those who want less keeping what they use; actions are
// weighed apart from decoration, which gives way first. Senders acting at
// steady rates, tick by tick on the millisecond clock.

#include "shareRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

TEST(inputShare, theWaterLevelGivesTheRestEquallyToThoseWhoWantMore)
{
    struct row {
        std::vector<messageUnits> others;
        messageUnits share;
        messageUnits level;
    };
    const row rows[] = {
        {{}, 144, 144},
        {{10, 20}, 144, 114},
        {{100, 100}, 144, 48},
        {{10, 100, 100}, 144, 44},
        {{0, 0, 0}, 144, 144},
        // Not rounded down to a whole message: 144 among 31.
        {std::vector<messageUnits>(30, messageCost(100)), messageCost(144), messageCost(144) / 31},
    };
    for (const row& r : rows)
        EXPECT_EQ(waterLevel(r.others, r.share), r.level) << r.others.size() << " others";
}

TEST(inputShare, playersKeepTheirBudgetsWhileTheSumFitsAndSplitItToTheLastMessageOnceFull)
{
    constexpr double budget = inputPaces::budgetPerSecond;
    constexpr double share = inputSharePerSecond;
    struct row {
        const char* what;
        std::size_t heavy; // senders of actions who want far more than a budget
        std::size_t light; // senders who want little
        double lightWish;  // actions a second
        double heavyGets;  // actions a second each, expected
    };
    const row rows[] = {
        {"one alone keeps its whole budget", 1, 0, 0, budget},
        {"four fit whole", 4, 0, 0, budget},
        {"sixteen split the share", 16, 0, 0, share / 16},
        {"thirty-one split the share, not rounded down", 31, 0, 0, share / 31},
        {"a builder among thirty-one who act now and then", 1, 31, 0.5, budget},
        {"fifteen floods beside an honest player under its part", 15, 1, 3, (share - 3) / 15},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<wish> wishes(r.heavy, wish{.actionsPerSecond = 100});
        wishes.insert(wishes.end(), r.light, wish{.actionsPerSecond = r.lightWish});
        shareRun run(wishes.size());
        run.play(wishes, 12, 8);
        EXPECT_LE(perSecond(run.busiestSecond, 1), share * passedForAMoment);
        for (std::size_t i = 0; i < r.heavy; ++i)
            EXPECT_NEAR(perSecond(run.actions[i], 8), r.heavyGets, 0.5) << "sender " << i;
        // Those who want little get all of it, and at once.
        for (std::size_t i = r.heavy; i < wishes.size(); ++i) {
            EXPECT_NEAR(perSecond(run.actions[i], 8), r.lightWish, 0.2) << "sender " << i;
            EXPECT_EQ(run.actionsHeld[i], 0u) << "sender " << i;
        }
    }
}

// Decoration fills only what actions leave: thirty players flooding with
// jets and sounds beside one acting at ten a second take nothing from it,
// and what they get is split between them within the share.
TEST(inputShare, decorationGivesWayToActionsAndFillsOnlyWhatIsLeft)
{
    std::vector<wish> wishes(30, wish{.decorationPerSecond = 100});
    wishes.push_back({.actionsPerSecond = 10});
    shareRun run(wishes.size());
    run.play(wishes, 12, 8);
    EXPECT_NEAR(perSecond(run.actions[30], 8), 10, 0.2);
    EXPECT_EQ(run.actionsHeld[30], 0u);
    EXPECT_LE(perSecond(run.busiestSecond, 1), inputSharePerSecond * passedForAMoment);
    messageUnits decorated = 0;
    for (std::size_t i = 0; i < 30; ++i)
        decorated += run.decoration[i];
    // The share is not left idle: the decorators take what the actor leaves.
    EXPECT_GT(perSecond(decorated, 8), inputSharePerSecond - 10 - 3);
    for (std::size_t i = 0; i < 30; ++i)
        EXPECT_NEAR(perSecond(run.decoration[i], 8), (inputSharePerSecond - 10.0) / 30, 1.5) << "sender " << i;

    // Had the decoration been weighed with the actions, the actor would
    // have waited: its part of everything is a thirty-first.
    shareRun mixed(wishes.size());
    std::vector<wish> asActions(30, wish{.actionsPerSecond = 100});
    asActions.push_back({.actionsPerSecond = 10});
    mixed.play(asActions, 12, 8);
    EXPECT_LT(perSecond(mixed.actions[30], 8), 10 - 0.2) << "the row above shows what weighing apart gives";
}

// Floods fill the share; a player who starts later, wanting less than its
// equal part, has it at once, without first being refused.
TEST(inputShare, aLatecomerUnderItsPartGetsAllItWantsAtOnce)
{
    std::vector<wish> wishes(16, wish{.actionsPerSecond = 100});
    wishes.push_back({.actionsPerSecond = 4, .fromMs = 5000});
    shareRun run(wishes.size());
    run.play(wishes, 7, 2);
    EXPECT_NEAR(perSecond(run.actions[16], 2), 4, 0.1);
    EXPECT_EQ(run.actionsHeld[16], 0u);
}

// An action dearer than an equal part still goes once a second, for one
// that has used nothing of its part.
TEST(inputShare, anActionDearerThanAnEqualPartGoesWhenTheSecondIsUnused)
{
    std::vector<wish> wishes(31, wish{.actionsPerSecond = 100});
    wishes.push_back({.actionsPerSecond = 1, .actionCost = messageCost(8)});
    shareRun run(wishes.size());
    run.play(wishes, 10, 5);
    EXPECT_NEAR(perSecond(run.actions[31], 5), 8, 1.7);
}

// What players sent before a long silence counts for nothing after it, on
// either side of the clock's wrap: a stamp 25 days old looks later than now
// to a comparison over half the clock's range.
TEST(inputShare, aLongSilenceLeavesTheShareAsFreshAsANewServers)
{
    std::vector<wish> wishes(4, wish{.actionsPerSecond = 100, .decorationPerSecond = 100});
    wishes.push_back({.actionsPerSecond = 3, .decorationPerSecond = 3});
    shareRun fresh(wishes.size());
    fresh.play(wishes, 4, 3);
    const uint32_t day = 86'400'000;
    for (uint32_t start : {0u, 0xFFFFF000u})
        for (uint32_t silence : {25 * day, 49 * day}) {
            SCOPED_TRACE(std::to_string(start) + " after " + std::to_string(silence));
            shareRun run(wishes.size());
            run.play(wishes, 4, 3, start);
            run.play(wishes, 4, 3, start + 4000 + silence);
            EXPECT_EQ(run.actions, fresh.actions);
            EXPECT_EQ(run.decoration, fresh.decoration);
            EXPECT_EQ(run.actionsHeld, fresh.actionsHeld);
        }
}

// Players under their parts may pass the share for a moment: when every
// player acts at once right after a few filled the share, one second of
// actions can reach twice the share (each under its part has an equal part
// of room whatever the share holds), and decoration let out before them
// comes on top, at most the share. Once the burst has gone out the sum is
// back within the share. Rows: how many fill it, with or without decoration
// of their own or of eight others, how much each of the rest wants at once,
// and whether those are actions of one message or wrench strokes whose
// answers send the most one sends: one action more a player, either way,
// and the last message of an answer each once the burst has gone out.
TEST(inputShare, aBurstOfEveryPlayerAtOnceStaysWithinTwiceTheShareOfActions)
{
    constexpr double share = inputSharePerSecond;
    for (int heavy : {1, 4, 16})
        for (int decoration : {0, 1, 2})
            for (double burst : {1.0, 10.0, 40.0})
                for (messageUnits answer : {messageUnits(0), messageCost(4)}) {
                    SCOPED_TRACE(std::to_string(heavy) + " fill it, decoration " + std::to_string(decoration) +
                                 ", each of the rest wants " + std::to_string(burst) + (answer ? " strokes" : ""));
                    const double oneActionEach = 32.0 * double(std::max(answer, unitsPerMessage)) / unitsPerMessage;
                    std::vector<wish> wishes(heavy, wish{.actionsPerSecond = 100,
                                                         .decorationPerSecond = decoration == 1 ? 100.0 : 0.0});
                    if (decoration == 2)
                        wishes.insert(wishes.end(), 8, wish{.decorationPerSecond = 100});
                    wishes.resize(32, wish{.fromMs = 5000, .burstActions = burst, .answerCost = answer});
                    shareRun run(wishes.size());
                    run.play(wishes, 8, 8);
                    EXPECT_LE(perSecond(run.busiestActionSecond, 1), 2 * share + oneActionEach);
                    EXPECT_LE(perSecond(run.busiestSecond, 1), 3 * share + oneActionEach);
                    // Once each has sent what it wanted.
                    shareRun after(wishes.size());
                    after.play(wishes, 20, 3);
                    EXPECT_LE(perSecond(after.busiestSecond, 1), share * passedForAMoment + (answer ? 32 : 0));
                }
}

// Players wrenching as fast as the wrench repeats, all in step, each
// answering every dialog alike: a stroke opens a dialog while the player is
// within its part, so each may pass it by the last message of an answer,
// and all together the share by a message a player; the answers of one
// second are paid back in the next, so over two seconds they keep to it.
TEST(inputShare, playersWrenchingAsFastAsTheyCanPassTheShareByAMessageEachAtMost)
{
    constexpr double share = inputSharePerSecond;
    for (messageUnits answer : {messageCost(1), messageCost(3), messageCost(4)}) {
        SCOPED_TRACE(std::to_string(answer / unitsPerMessage) + " an answer");
        std::vector<wish> wishes(1, wish{.actionsPerSecond = 100});
        wishes.resize(32, wish{.actionsPerSecond = 5, .fromMs = 2000, .answerCost = answer});
        shareRun run(wishes.size());
        run.play(wishes, 12, 8);
        EXPECT_LE(perSecond(run.busiestActionSecond, 1), share + 32);
        messageUnits all = 0;
        for (messageUnits sent : run.actions)
            all += sent;
        EXPECT_LE(perSecond(all, 8), share * passedForAMoment);
        // None is shut out.
        for (std::size_t i = 1; i < wishes.size(); ++i)
            EXPECT_GE(perSecond(run.actions[i], 8), 2.0) << "sender " << i;
    }
}

// An action whose cost shows only once it is done, with no answer before it,
// begins as one of no cost would fit: under an equal part whatever the
// share holds, as the others' floods may keep it full; above one, within
// its part only while the share has room; never at its part.
TEST(inputShare, anActionOfUnknownCostBeginsWithinThePartAsOneOfNoCost)
{
    shareRun run(8);
    inputPaces& sender = run.senders[0]->paces;
    const messageUnits equal = run.share.equalPart();
    ASSERT_EQ(equal, messageCost(18));
    struct row {
        const char* what;
        messageUnits sent;
        bool shareFull;
        bool begins;
    };
    const row rows[] = {
        {"under an equal part, the share full", equal - 1, true, true},
        {"at an equal part, the share full", equal, true, false},
        {"above an equal part, the share with room", equal + messageCost(5), false, true},
        {"at its part (the budget), the share with room", inputPaces{}.budget, false, false},
    };
    uint32_t now = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        now += 5000;
        sender.spendOnAction(now, r.sent);
        if (r.shareFull)
            run.share.actions.add(now, inputShare::perSecond);
        EXPECT_EQ(sender.actionBegins(now), r.begins);
    }
}
