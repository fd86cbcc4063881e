#pragma once
// Players' input on the millisecond clock, tick by tick: senders sharing what
// every client is sent, each acting at steady rates.

#include "clientData.h"
#include "inputShare.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace testsupport {

constexpr uint32_t tickMs = 20;
// Players under their parts may pass the share for a moment; with every
// sender sending all it may in one burst, the busiest second stays within
// this much of it.
constexpr double passedForAMoment = 1.1;

// A sender's wish from a given second on: actions of a cost, and decoration
// messages, a second each.
struct wish {
    double actionsPerSecond = 0;
    double decorationPerSecond = 0;
    uint32_t fromMs = 0;
    messageUnits actionCost = unitsPerMessage;
    // Actions wanted all at once at fromMs, beside the steady ones.
    double burstActions = 0;
    // When set, the actions are wrench strokes, at most one each time the
    // wrench may strike again: each opens a dialog while the sender is
    // within its part, and its answer then sends this much.
    messageUnits answerCost = 0;
};

// The ticks between two strokes of the wrench (more than 200 ms).
constexpr uint32_t strokeTicks = 11;

struct shareRun {
    inputShare share;
    std::vector<clientData*> senders;
    std::vector<std::unique_ptr<clientData>> records;
    // What each sender was let send in the measured window.
    std::vector<messageUnits> actions, decoration;
    // Actions that did not go at once.
    std::vector<std::size_t> actionsHeld;
    // The most sent in any second: of everything, and of actions alone.
    messageUnits busiestSecond = 0;
    messageUnits busiestActionSecond = 0;

    explicit shareRun(std::size_t count)
    {
        share.senders = &senders;
        for (std::size_t i = 0; i < count; ++i) {
            records.push_back(std::make_unique<clientData>(nullptr, nullptr));
            records.back()->paces.share = &share;
            senders.push_back(records.back().get());
        }
    }

    // Plays `seconds` from the clock reading `startMs`, measuring over the
    // last `measuredSeconds`. Senders go in a turning order, so that nobody
    // is always first in line.
    void play(const std::vector<wish>& wishes, uint32_t seconds, uint32_t measuredSeconds, uint32_t startMs = 0)
    {
        std::vector<double> owedActions(wishes.size(), 0), owedDecoration(wishes.size(), 0);
        std::vector<messageUnits> sentPerTick, actionsPerTick;
        actions.assign(senders.size(), 0);
        decoration.assign(senders.size(), 0);
        actionsHeld.assign(senders.size(), 0);
        busiestSecond = busiestActionSecond = 0;
        const uint32_t end = seconds * 1000, measureFrom = end - measuredSeconds * 1000;
        for (uint32_t since = tickMs, tick = 0; since <= end; since += tickMs, ++tick) {
            const uint32_t now = startMs + since;
            messageUnits thisTick = 0, actionsThisTick = 0;
            for (std::size_t k = 0; k < senders.size(); ++k) {
                std::size_t i = (k + tick) % senders.size();
                const wish& w = wishes[i];
                if (since < w.fromMs)
                    continue;
                inputPaces& paces = senders[i]->paces;
                const bool measured = since > measureFrom;
                owedActions[i] += w.actionsPerSecond * tickMs / 1000.0;
                if (since - w.fromMs < tickMs)
                    owedActions[i] += w.burstActions;
                const messageUnits cost = w.answerCost ? w.answerCost : w.actionCost;
                const bool mayStrike = (since - w.fromMs) / tickMs % strokeTicks == 0;
                for (std::size_t n = 0; owedActions[i] >= 1 && (!w.answerCost || (n == 0 && mayStrike)); ++n) {
                    if (w.answerCost ? !paces.actionBegins(now) : !paces.actionFits(now, cost))
                        break;
                    if (w.answerCost)
                        paces.spendOnAnswer(now, cost);
                    else
                        paces.spendOnAction(now, cost);
                    owedActions[i] -= 1;
                    thisTick += cost;
                    actionsThisTick += cost;
                    actions[i] += measured ? cost : 0;
                }
                // An action that could not go waits; decoration that could
                // not is left out.
                actionsHeld[i] += measured && owedActions[i] >= 1;
                owedDecoration[i] += w.decorationPerSecond * tickMs / 1000.0;
                while (owedDecoration[i] >= 1 && paces.decorationFits(now, unitsPerMessage)) {
                    paces.spendOnDecoration(now, unitsPerMessage);
                    owedDecoration[i] -= 1;
                    thisTick += unitsPerMessage;
                    decoration[i] += measured ? unitsPerMessage : 0;
                }
                owedDecoration[i] = std::min(owedDecoration[i], 1.0);
            }
            if (since > measureFrom) {
                sentPerTick.push_back(thisTick);
                actionsPerTick.push_back(actionsThisTick);
            }
        }
        busiestSecond = busiest(sentPerTick);
        busiestActionSecond = busiest(actionsPerTick);
    }

    static messageUnits busiest(const std::vector<messageUnits>& perTick)
    {
        messageUnits most = 0, window = 0;
        for (std::size_t t = 0; t < perTick.size(); ++t) {
            window += perTick[t];
            if (t >= 1000 / tickMs)
                window -= perTick[t - 1000 / tickMs];
            most = std::max(most, window);
        }
        return most;
    }
};

inline double perSecond(messageUnits units, uint32_t seconds)
{
    return double(units) / unitsPerMessage / seconds;
}

} // namespace testsupport
