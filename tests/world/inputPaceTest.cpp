// A pace counts events in a sliding window; a weighted take needs room for
// all of its events at once, across the ring's wrap.

#include "inputPace.h"

#include <gtest/gtest.h>

#include <string>

TEST(inputPace, aTakeOfSeveralNeedsRoomForAllOfThemAndCountsThemAll)
{
    inputPace pace(4, 1000);
    ASSERT_TRUE(pace.take(0, 3));
    EXPECT_FALSE(pace.take(500, 2)) << "one free";
    EXPECT_TRUE(pace.take(500, 1));
    EXPECT_FALSE(pace.take(999, 1));
    EXPECT_FALSE(pace.take(1000, 4)) << "only the three of instant 0 have left the window";
    EXPECT_TRUE(pace.take(1000, 3));
    EXPECT_FALSE(pace.take(1499, 1));
    // Past the ring's wrap: the event of 500, then those of 1000.
    EXPECT_TRUE(pace.take(1500, 1));
    EXPECT_FALSE(pace.take(1999, 1));
    EXPECT_TRUE(pace.take(2000, 3));
    EXPECT_FALSE(pace.take(5000, 5)) << "more than the pace ever holds";
    EXPECT_TRUE(pace.take(5000, 0)) << "nothing always fits";
}

TEST(messageWindow, sumsWhatWasChargedWithinTheWindowAcrossTheClocksWrap)
{
    messageWindow window(1000);
    const uint32_t start = 0xFFFFFF00u;
    window.add(start, 5);
    window.add(start, 7);
    window.add(start + 500, 100);
    EXPECT_EQ(window.sum(start + 999), 112u);
    EXPECT_EQ(window.sum(start + 1000), 100u) << "the charges of the first instant have left";
    window.add(start + 1400, 1);
    EXPECT_EQ(window.sum(start + 1499), 101u);
    EXPECT_EQ(window.sum(start + 1500), 1u);
    EXPECT_EQ(window.sum(start + 5000), 0u);
    // The second before counts when it held more: a burst does not vanish at once.
    EXPECT_EQ(window.recent(start + 1499), 101u);
    EXPECT_EQ(window.recent(start + 1500), 112u);
    EXPECT_EQ(window.recent(start + 2500), 1u);
}

// The clock is read at different moments within one tick: a check made with
// a reading from before the last charge still counts that charge.
TEST(messageWindow, aChargeStampedAfterTheReadingOfACheckCountsForIt)
{
    messageWindow window(1000);
    window.add(100, 5);
    window.add(103, 7);
    EXPECT_EQ(window.sum(101), 12u);
    EXPECT_EQ(window.recent(101), 12u);
    // A late charge with an earlier stamp joins the last entry.
    window.add(102, 1);
    EXPECT_EQ(window.sum(1099), 13u);
    EXPECT_EQ(window.sum(1103), 0u);

    inputPace pace(2, 1000);
    ASSERT_TRUE(pace.take(200, 2));
    EXPECT_FALSE(pace.ready(199)) << "stamped after the reading, still within the window";
    EXPECT_EQ(pace.count(199), 2u);
}

// A stamp counts as of now only when it lies a moment after the reading:
// one from 25 days before looks later than now to a comparison over half
// the clock's range, yet has long faded, and charges after the silence
// start afresh rather than joining it.
TEST(messageWindow, chargesFadeAfterAnySilenceAndAcrossTheClocksWrap)
{
    const uint32_t day = 86'400'000;
    for (uint32_t start : {0u, 0xFFFFF000u})
        for (uint32_t silence : {2000u, 25 * day, 40 * day, 49 * day}) {
            SCOPED_TRACE(std::to_string(start) + " after " + std::to_string(silence));
            const uint32_t later = start + silence;
            messageWindow window(1000);
            window.add(start, 5);
            EXPECT_EQ(window.sum(later), 0u);
            EXPECT_EQ(window.recent(later), 0u);
            window.add(later, 7);
            EXPECT_EQ(window.sum(later), 7u);
            EXPECT_EQ(window.recent(later + 1500), 7u);
            EXPECT_EQ(window.recent(later + 2000), 0u);

            inputPace pace(2, 1000);
            ASSERT_TRUE(pace.take(start, 2));
            EXPECT_EQ(pace.count(later), 0u);
            EXPECT_TRUE(pace.take(later, 2));
            EXPECT_FALSE(pace.ready(later + 999));
        }
}

// An action is weighed against what the player's actions sent alone:
// decoration, however much, never holds one back; decoration leaves room for
// as many actions again as the last second saw, and one message more.
TEST(inputPaces, decorationGivesWayToActionsAndNeverHoldsThemBack)
{
    inputPaces paces;
    const messageUnits one = unitsPerMessage;
    // Decoration up to the budget less one message kept for an action.
    ASSERT_TRUE(paces.decorationFits(0, paces.budget - one));
    paces.spendOnDecoration(0, paces.budget - one);
    EXPECT_FALSE(paces.decorationFits(0, 1));
    EXPECT_TRUE(paces.actionFits(0, one));
    paces.spendOnAction(0, one);
    // Actions still fit up to the budget of actions alone.
    EXPECT_TRUE(paces.actionFits(0, paces.budget - one));
    EXPECT_FALSE(paces.actionFits(0, paces.budget - one + 1));

    // Ten actions in the last second keep room for ten more and one.
    paces = inputPaces{};
    paces.spendOnAction(0, messageCost(10));
    EXPECT_TRUE(paces.decorationFits(0, paces.budget - messageCost(10 + 10 + 1)));
    EXPECT_FALSE(paces.decorationFits(0, paces.budget - messageCost(10 + 10 + 1) + 1));
    // The room goes as the actions leave the window.
    EXPECT_TRUE(paces.decorationFits(1000, paces.budget - one));
}

TEST(inputPaces, oneActionGoesWhateverItCostsWhileNoneWentThisSecond)
{
    inputPaces paces;
    paces.budget = messageCost(2);
    EXPECT_TRUE(paces.actionFits(0, messageCost(5)));
    paces.spendOnAction(0, messageCost(5));
    EXPECT_FALSE(paces.actionFits(999, 1));
    EXPECT_TRUE(paces.actionFits(1000, messageCost(5)));
}

namespace {

// A lone player's paces with a budget of ten messages a second.
inputPaces budgetOfTen()
{
    inputPaces paces;
    paces.budget = messageCost(10);
    return paces;
}

} // namespace

// A wrench stroke begins an action whose cost shows only once its answer
// comes: it begins while the player is within its budget with all but the
// last message of an answer as large as the largest of the last two
// seconds (the last one when there was none; none before the first), and
// while those two seconds leave room within two budgets for all of it.
TEST(inputPaces, anActionOfUnknownCostBeginsWithinThePartAndRoomForItsLikeOverTwoSeconds)
{
    inputPaces paces = budgetOfTen();
    paces.spendOnAction(0, messageCost(9));
    EXPECT_TRUE(paces.actionBegins(0)) << "within its budget, though the most an answer sends is not";
    paces.spendOnAction(0, messageCost(1));
    EXPECT_FALSE(paces.actionBegins(999)) << "its budget spent";

    paces = budgetOfTen();
    paces.spendOnAnswer(0, messageCost(4));
    paces.spendOnAction(0, messageCost(2));
    EXPECT_TRUE(paces.actionBegins(0)) << "6 and 3 of the next answer";
    paces.spendOnAction(0, messageCost(1));
    EXPECT_FALSE(paces.actionBegins(0)) << "7 and 3 of the next answer";

    paces = budgetOfTen();
    paces.spendOnAnswer(0, messageCost(4));
    paces.spendOnAction(50, messageCost(6));
    ASSERT_FALSE(paces.payingBack(50)) << "the answer stayed within the budget";
    paces.spendOnAction(1060, messageCost(7));
    // 17 in the last two seconds, and 4 to come, past 20.
    EXPECT_FALSE(paces.actionBegins(1060));
    EXPECT_TRUE(paces.actionFits(1060, messageCost(3))) << "an action of known cost is weighed on one second";
    EXPECT_FALSE(paces.actionBegins(2000)) << "the answer has left the two seconds, but one like it is expected: 7 "
                                              "and 3 of it fill the budget";
    EXPECT_TRUE(paces.actionBegins(2061)) << "the 7 have left the second";
}

// An answer that took the player past its part is paid back in the next
// second: for two seconds every action must fit within two budgets over
// the last two seconds, even one in a second in which nothing went.
TEST(inputPaces, anAnswerPastThePartIsPaidBackInTheNextSecond)
{
    inputPaces paces = budgetOfTen();
    paces.spendOnAction(0, messageCost(8));
    ASSERT_TRUE(paces.actionBegins(0));
    paces.spendOnAnswer(0, messageCost(4));
    EXPECT_TRUE(paces.payingBack(0));
    EXPECT_FALSE(paces.actionBegins(999));
    // Nothing went in this second, and 12 in the one before: 8 are left.
    EXPECT_TRUE(paces.actionFits(1000, messageCost(8)));
    EXPECT_FALSE(paces.actionFits(1000, messageCost(8) + 1));
    EXPECT_TRUE(paces.actionBegins(1000));
    paces.spendOnAnswer(1000, messageCost(4));
    EXPECT_TRUE(paces.actionBegins(1500)) << "16 and room for 4";
    paces.spendOnAction(1500, 1);
    EXPECT_FALSE(paces.actionBegins(1500));
    EXPECT_FALSE(paces.actionFits(1500, messageCost(4)));
    // Two seconds after the answer that passed: weighed on one second again.
    EXPECT_FALSE(paces.payingBack(2000));
    EXPECT_TRUE(paces.actionFits(2000, messageCost(6)));
    // An answer that sends nothing passes nothing.
    paces = budgetOfTen();
    paces.spendOnAction(0, messageCost(12));
    paces.spendOnAnswer(0, 0);
    EXPECT_FALSE(paces.payingBack(0));
}
