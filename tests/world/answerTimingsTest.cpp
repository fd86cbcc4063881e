// A randomized search over the timings of one player's wrench strokes, its
// other actions and its answers, beside 31 players who fill the share: the
// strokes come at any pace the wrench allows, the player fills its part with
// actions of a message each for stretches of any length, and each answer
// (of one to four messages, or a wheel's, which sends nothing and leaves the
// dialog open) comes at once, seconds later, after the dialog was replaced
// or its brick removed, or never. Over any two seconds the player's actions
// send each other client at most two parts and one message, however late
// an answer comes, and an answer to the dialog open is never lost.
// BRICK_TIMINGS runs more timings, BRICK_TIMINGS_SEED others.

#include "environmentNumber.h"
#include "shareRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr std::size_t flooderCount = 31;
// The flooders fill the share first; the player then plays this long.
constexpr uint32_t floodFirstTicks = 100;
constexpr uint32_t playedTicks = 1500;
constexpr uint32_t secondTicks = 1000 / tickMs;

// How one timing plays: drawn from its seed.
struct timing {
    std::mt19937 random;
    // The most ticks between two strokes beyond the wrench's repeat.
    uint32_t strokeSpread;
    // Ticks an answer takes: drawn from one of these spans, or none comes.
    uint32_t answerSpans[3];
    // Every answer sends this many messages; none: each its own (1..4).
    uint32_t answerSize;
    // Of a hundred answers: a wheel's, and none at all.
    uint32_t wheelAnswers, unanswered;
    // Of ten thousand ticks with a dialog open: its brick is removed.
    uint32_t removals;
    // The longest stretch of filling, or of rest, in ticks; actions a tick.
    uint32_t stretch;
    uint32_t fillPerTick;

    explicit timing(unsigned long seed) : random(static_cast<std::mt19937::result_type>(seed))
    {
        strokeSpread = draw(0, 250);
        answerSpans[0] = draw(0, 3);
        answerSpans[1] = draw(0, 100);
        answerSpans[2] = draw(0, 1000);
        answerSize = draw(0, 4);
        wheelAnswers = draw(0, 20);
        unanswered = draw(0, 20);
        removals = draw(0, 60);
        stretch = draw(1, 300);
        fillPerTick = draw(1, 3);
    }
    uint32_t draw(uint32_t least, uint32_t most) { return std::uniform_int_distribution<uint32_t>(least, most)(random); }
    bool chance(uint32_t inHundred) { return draw(0, 99) < inHundred; }
};

// The busiest two seconds of one timing, against the most the player's
// part was within them.
struct busiest {
    messageUnits sent = 0;
    messageUnits part = 0;
    uint32_t endTick = 0;
    // What answers within them sent beyond the room their dialogs kept.
    messageUnits excess = 0;

    // Of two parts, what was sent beside what answers larger than expected
    // sent more.
    double ofTwoParts() const { return part ? double(sent - excess) / double(2 * part) : 0; }
    // Past two parts and a message.
    bool tooMuch() const { return sent - excess > 2 * part + unitsPerMessage; }
};

struct timingOutcome {
    busiest worst;
    bool tooMuch = false;
    // Its answers were all of one size (but a wheel's).
    bool alike = false;
    std::size_t strokes = 0, dialogs = 0, answersSent = 0, answersApplied = 0;
    // First answers to the dialog open, within the time it keeps room,
    // that were refused; and answers refused after that time.
    std::size_t answersLost = 0, lateAnswersRefused = 0;
};

timingOutcome play(unsigned long seed)
{
    timing t(seed);
    shareRun run(flooderCount + 1);
    inputPaces& player = run.senders.back()->paces;
    timingOutcome outcome;
    outcome.alike = t.answerSize != 0;

    // The dialog as the server holds it, and the answer on its way.
    bool dialogOpen = false;
    uint32_t openedTick = 0;
    // The answer its stroke expected: none before the first.
    messageUnits expected = 0;
    // No answer came yet to the dialog open.
    bool firstAnswer = false;
    bool answerComing = false;
    uint32_t answerDueTick = 0;
    messageUnits answerCost = 0;
    uint32_t nextStrokeTick = floodFirstTicks;
    bool filling = false;
    uint32_t stretchEndTick = floodFirstTicks;

    std::vector<messageUnits> sentByTick, partByTick, excessByTick;
    auto scheduleAnswer = [&](uint32_t tick) {
        answerComing = !t.chance(t.unanswered);
        const uint32_t span = t.answerSpans[t.draw(0, 2)];
        answerDueTick = tick + 1 + t.draw(0, span);
        answerCost = t.chance(t.wheelAnswers) ? 0 : messageCost(t.answerSize ? t.answerSize : t.draw(1, 4));
    };
    for (uint32_t tick = 0; tick < floodFirstTicks + playedTicks; ++tick) {
        const uint32_t now = (tick + 1) * tickMs;
        messageUnits sentNow = 0, excessNow = 0;
        for (std::size_t k = 0; k < run.senders.size(); ++k) {
            std::size_t i = (k + tick) % run.senders.size();
            inputPaces& paces = run.senders[i]->paces;
            if (i < flooderCount) {
                for (int n = 0; n < 3 && paces.actionFits(now, unitsPerMessage); ++n)
                    paces.spendOnAction(now, unitsPerMessage);
                continue;
            }
            if (tick < floodFirstTicks)
                continue;
            // The dialog's brick removed: a later answer finds nothing.
            if (dialogOpen && t.draw(0, 9999) < t.removals) {
                run.senders[i]->closeWrenchDialog();
                dialogOpen = false;
            }
            if (tick >= nextStrokeTick) {
                ++outcome.strokes;
                nextStrokeTick = tick + strokeTicks + t.draw(0, t.strokeSpread);
                if (paces.actionBegins(now)) {
                    ++outcome.dialogs;
                    expected = paces.largestAnswer;
                    paces.holdAnswerRoom(now);
                    dialogOpen = true;
                    openedTick = tick;
                    firstAnswer = true;
                    scheduleAnswer(tick);
                }
            }
            if (tick >= stretchEndTick) {
                filling = !filling;
                stretchEndTick = tick + t.draw(1, t.stretch);
            }
            for (uint32_t n = 0; filling && n < t.fillPerTick && paces.actionFits(now, unitsPerMessage); ++n) {
                paces.spendOnAction(now, unitsPerMessage);
                sentNow += unitsPerMessage;
            }
            if (answerComing && tick >= answerDueTick) {
                answerComing = false;
                ++outcome.answersSent;
                if (!dialogOpen)
                    continue;
                // A wheel's answer leaves the dialog open, to be answered again.
                if (answerCost == 0) {
                    paces.spendOnAnswer(now, 0);
                    firstAnswer = false;
                    scheduleAnswer(tick);
                    continue;
                }
                const bool awaited = paces.awaitsAnswer(now);
                const messageUnits room = paces.heldAnswerRoom(now);
                if (!paces.answerFits(now)) {
                    // Refused and told; only an answer that came late, or
                    // after another, may be. The player may send it again.
                    const bool late = (tick - openedTick) * tickMs >= inputPaces::answerRoomMs;
                    outcome.answersLost += firstAnswer && !late;
                    outcome.lateAnswersRefused += late;
                    answerComing = t.chance(50);
                    answerDueTick = tick + 1 + t.draw(0, t.answerSpans[1]);
                    continue;
                }
                ++outcome.answersApplied;
                paces.spendOnAnswer(now, answerCost);
                sentNow += answerCost;
                // An answer larger than its stroke expected may pass the
                // bound by what it sent more than the room kept, which
                // holds the expected answer at least.
                const messageUnits allowed = std::max(room, expected);
                excessNow += awaited && answerCost > allowed ? answerCost - allowed : 0;
                dialogOpen = false;
            }
        }
        if (tick >= floodFirstTicks) {
            sentByTick.push_back(sentNow);
            excessByTick.push_back(excessNow);
            partByTick.push_back(player.partNow(now));
        }
    }

    for (std::size_t end = 0; end < sentByTick.size(); ++end) {
        const std::size_t from = end + 1 >= 2 * secondTicks ? end + 1 - 2 * secondTicks : 0;
        busiest here{0, *std::max_element(partByTick.begin() + from, partByTick.begin() + end + 1), uint32_t(end)};
        for (std::size_t k = from; k <= end; ++k) {
            here.sent += sentByTick[k];
            here.excess += excessByTick[k];
        }
        outcome.tooMuch = outcome.tooMuch || here.tooMuch();
        if (here.ofTwoParts() > outcome.worst.ofTwoParts())
            outcome.worst = here;
    }
    return outcome;
}

std::string described(unsigned long seed, const timingOutcome& o)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "timing %lu: %.3g messages in two seconds to %u ms (%.3g of them beyond answers expected), %.3gx "
                  "two parts of %.3g",
                  seed, double(o.worst.sent) / unitsPerMessage, o.worst.endTick * tickMs,
                  double(o.worst.excess) / unitsPerMessage, o.worst.ofTwoParts(),
                  double(o.worst.part) / unitsPerMessage);
    return text;
}

} // namespace

TEST(answerTimings, noTimingPassesTwoPartsAndAMessageOverTwoSeconds)
{
    const unsigned long timings = environmentNumber("BRICK_TIMINGS", 50);
    const unsigned long firstSeed = environmentNumber("BRICK_TIMINGS_SEED", 1);
    // The worst timing of answers alike, and of answers of any size.
    std::pair<unsigned long, timingOutcome> worst[2];
    std::size_t dialogs = 0, answersApplied = 0, lateAnswersRefused = 0;
    for (unsigned long seed = firstSeed; seed < firstSeed + timings; ++seed) {
        const timingOutcome o = play(seed);
        EXPECT_FALSE(o.tooMuch) << described(seed, o);
        EXPECT_EQ(o.answersLost, 0u) << "timing " << seed;
        dialogs += o.dialogs;
        answersApplied += o.answersApplied;
        lateAnswersRefused += o.lateAnswersRefused;
        auto& [worstSeed, worstOutcome] = worst[o.alike ? 0 : 1];
        if (o.worst.ofTwoParts() >= worstOutcome.worst.ofTwoParts())
            worst[o.alike ? 0 : 1] = {seed, o};
    }
    // The search reached what it searches: dialogs opened and answered.
    EXPECT_GT(dialogs, timings);
    EXPECT_GT(answersApplied, timings);
    std::printf("of %lu timings, with answers alike: %s\n", timings, described(worst[0].first, worst[0].second).c_str());
    std::printf("of %lu timings, with answers of any size: %s\n", timings,
                described(worst[1].first, worst[1].second).c_str());
    std::printf("%zu dialogs, %zu answers applied, %zu refused after %u ms\n", dialogs, answersApplied,
                lateAnswersRefused, inputPaces::answerRoomMs);
}
