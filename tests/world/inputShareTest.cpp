// What all players' input together sends each client: each player keeps
// its own budget while the sum fits, the sum never passes the share, and
// once it is full the players who want more split it equally while those
// who want less keep what they use. Senders planting at steady rates, tick
// by tick on the millisecond clock.

#include "clientData.h"
#include "inputShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t tickMs = 20;

// A sender's wish: plants a second (each two messages), from a given second on.
struct wish {
    double plantsPerSecond;
    uint32_t fromMs = 0;
};

struct shareRun {
    inputShare share;
    std::vector<clientData*> senders;
    std::vector<std::unique_ptr<clientData>> records;
    // Messages each sender was let send in the measured window.
    std::vector<std::size_t> measured;
    std::size_t busiestSecond = 0;

    explicit shareRun(const std::vector<wish>& wishes)
    {
        share.senders = &senders;
        for (std::size_t i = 0; i < wishes.size(); ++i) {
            records.push_back(std::make_unique<clientData>(nullptr, nullptr));
            records.back()->paces.share = &share;
            senders.push_back(records.back().get());
        }
        measured.assign(wishes.size(), 0);
    }

    // Plays `seconds`, counting what each sent over the last `measuredSeconds`.
    void play(const std::vector<wish>& wishes, uint32_t seconds, uint32_t measuredSeconds)
    {
        std::vector<double> owed(wishes.size(), 0);
        std::vector<std::size_t> sentPerTick;
        const uint32_t end = seconds * 1000, measureFrom = end - measuredSeconds * 1000;
        for (uint32_t now = tickMs; now <= end; now += tickMs) {
            std::size_t thisTick = 0;
            // The same sender goes first every tick: the first in line must
            // not take what the others want.
            for (std::size_t i = 0; i < senders.size(); ++i) {
                if (now < wishes[i].fromMs)
                    continue;
                inputPaces& paces = senders[i]->paces;
                owed[i] += wishes[i].plantsPerSecond * tickMs / 1000.0;
                while (owed[i] >= 1 && paces.ready(paces.builds, now)) {
                    paces.charge(paces.builds, now, paces.builds.messages);
                    owed[i] -= 1;
                    thisTick += paces.builds.messages;
                    if (now > measureFrom)
                        measured[i] += paces.builds.messages;
                }
                // What could not go now is lost to this sender: a plant
                // would wait in its line, another effect would not be sent.
                owed[i] = std::min(owed[i], 1.0);
            }
            sentPerTick.push_back(thisTick);
        }
        std::size_t window = 0;
        for (std::size_t t = 0; t < sentPerTick.size(); ++t) {
            window += sentPerTick[t];
            if (t >= 1000 / tickMs)
                window -= sentPerTick[t - 1000 / tickMs];
            busiestSecond = std::max(busiestSecond, window);
        }
    }

    double perSecond(std::size_t i, uint32_t measuredSeconds) const { return double(measured[i]) / measuredSeconds; }
};

} // namespace

TEST(inputShare, playersKeepTheirBudgetsWhileTheSumFitsAndSplitItFairlyOnceFull)
{
    constexpr double budget = inputPaces::budgetPerSecond;
    constexpr double share = inputSharePerSecond;
    struct row {
        const char* what;
        std::size_t heavy;   // senders who want far more than a budget
        double heavyWish;    // plants a second
        std::size_t light;   // senders who want little
        double lightWish;
        double heavyGets;    // messages a second each, expected
    };
    const row rows[] = {
        {"one alone keeps its whole budget", 1, 100, 0, 0, budget},
        {"four fit whole", 4, 100, 0, 0, budget},
        {"sixteen split the share", 16, 100, 0, 0, share / 16},
        {"thirty-one split the share", 31, 100, 0, 0, share / 31},
        {"a builder among thirty-one who jump now and then", 1, 100, 31, 0.5, budget},
        {"fifteen floods beside an honest builder under its part", 15, 100, 1, 3, (share - 6) / 15},
        {"thirty-one builders at ten a second", 31, 10, 0, 0, share / 31},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<wish> wishes(r.heavy, wish{r.heavyWish});
        wishes.insert(wishes.end(), r.light, wish{r.lightWish});
        shareRun run(wishes);
        run.play(wishes, 12, 8);
        EXPECT_LE(run.busiestSecond, inputSharePerSecond);
        for (std::size_t i = 0; i < r.heavy; ++i)
            EXPECT_NEAR(run.perSecond(i, 8), r.heavyGets, 2.5) << "sender " << i;
        // Those who want little get all of it.
        for (std::size_t i = r.heavy; i < wishes.size(); ++i)
            EXPECT_NEAR(run.perSecond(i, 8), 2 * r.lightWish, 0.5) << "sender " << i;
    }
}

// Floods fill the share; a player who starts later, wanting less than its
// equal part, has it within a second: the floods cannot take its room.
TEST(inputShare, aLatecomerUnderItsPartGetsAllItWantsWithinASecond)
{
    std::vector<wish> wishes(16, wish{100});
    wishes.push_back({4, 5000});
    shareRun run(wishes);
    run.play(wishes, 7, 1);
    EXPECT_NEAR(run.perSecond(16, 1), 8, 1);
    EXPECT_LE(run.busiestSecond, inputSharePerSecond);
}
