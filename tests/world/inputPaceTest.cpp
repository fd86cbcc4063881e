// A pace counts events in a sliding window; a weighted take needs room for
// all of its events at once, across the ring's wrap.

#include "inputPace.h"

#include <gtest/gtest.h>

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

TEST(inputPaces, anEffectNeedsBothItsOwnPaceAndRoomInTheSharedBudget)
{
    inputPaces paces;
    // Of seven, two are kept for a build.
    paces.broadcasts = inputPace(7, 1000);
    // Drops send two messages at most: two fit.
    EXPECT_TRUE(paces.take(paces.drops, 0));
    EXPECT_TRUE(paces.take(paces.drops, 0));
    EXPECT_FALSE(paces.take(paces.drops, 0));
    // A refused effect costs nothing: the last message still fits.
    EXPECT_TRUE(paces.take(paces.typingNews, 0));
    EXPECT_FALSE(paces.take(paces.typingNews, 0)) << "the budget is spent";
    // A second on, the effect's own pace holds where the budget would not.
    paces.broadcasts = inputPace(100, 1000);
    EXPECT_TRUE(paces.take(paces.jumpSounds, 1000));
    EXPECT_FALSE(paces.take(paces.jumpSounds, 1100));
    EXPECT_TRUE(paces.take(paces.jumpSounds, 1250));
}

TEST(inputPaces, anAttemptSpendsItsPaceButOnlyWhatItSentSpendsTheBudget)
{
    inputPaces paces;
    pacedEffect& toggles = paces.emitterToggles;
    // Attempts that made nothing, then one that sent its weight.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(paces.ready(toggles, 0));
        paces.charge(toggles, 0, 0);
    }
    EXPECT_TRUE(paces.broadcasts.ready(0, 36)) << "nothing sent, nothing spent";
    ASSERT_TRUE(paces.ready(toggles, 0));
    paces.charge(toggles, 0, toggles.messages);
    EXPECT_FALSE(paces.ready(toggles, 0)) << "four attempts fill the pace";
    EXPECT_TRUE(paces.broadcasts.ready(0, 36 - toggles.messages));
    EXPECT_FALSE(paces.broadcasts.ready(0, 36 - toggles.messages + 1));
}

TEST(inputPaces, theOtherEffectsLeaveRoomForTheLastSecondsBuildsAndOneMore)
{
    inputPaces paces;
    // No build yet: room for one is kept.
    ASSERT_TRUE(paces.broadcasts.take(0, 33));
    EXPECT_TRUE(paces.ready(paces.jumpSounds, 0));
    ASSERT_TRUE(paces.broadcasts.take(0, 1));
    EXPECT_FALSE(paces.ready(paces.jumpSounds, 0)) << "only a build's room is left";
    EXPECT_TRUE(paces.ready(paces.builds, 0));

    // Three builds within the last second: room for four is kept.
    paces = inputPaces{};
    for (uint32_t at : {0u, 100u, 200u})
        paces.charge(paces.builds, at, paces.builds.messages);
    ASSERT_TRUE(paces.broadcasts.take(300, 36 - 3 * 2 - 4 * 2 - 1));
    EXPECT_TRUE(paces.take(paces.jumpSounds, 300));
    EXPECT_FALSE(paces.take(paces.typingNews, 300));
    EXPECT_TRUE(paces.ready(paces.builds, 300));
    // The first build's room goes as it leaves the window.
    EXPECT_FALSE(paces.take(paces.typingNews, 999));
    EXPECT_TRUE(paces.take(paces.typingNews, 1000));
}
