#include "inputPace.h"

#include "inputShare.h"

#include <algorithm>

namespace {

// How long an answer that passed the player's part is paid back for, and
// an answer counts towards the next: the second it came in, and the next.
constexpr uint32_t paybackMs = 2000;

// Within two parts over the last two seconds with `cost` more.
bool withinTwoParts(const inputPaces& p, uint32_t now, messageUnits cost)
{
    return p.actions.sumOfTwo(now) + cost <= 2 * p.partNow(now);
}

} // namespace

bool inputPaces::payingBack(uint32_t now) const
{
    return passedPartAt && ageAt(now, *passedPartAt) < paybackMs;
}

bool inputPaces::actionFits(uint32_t now, messageUnits cost) const
{
    if (payingBack(now) && !withinTwoParts(*this, now, cost))
        return false;
    messageUnits sent = actions.sum(now);
    // Whatever it costs, one action goes while none went this second.
    if (sent == 0)
        return true;
    return sent + cost <= budget && (!share || share->actionFits(*this, now, cost));
}

bool inputPaces::actionBegins(uint32_t now) const
{
    // Begun within the part, the expected answer's last message may pass it.
    // Expected: the largest of the last two seconds, or the last one before
    // them; a player who answered long ago answers much as it did.
    messageUnits expected = largestAnswer;
    messageUnits allButLast = expected > unitsPerMessage ? expected - unitsPerMessage : 0;
    return actions.sum(now) + allButLast < partNow(now) && withinTwoParts(*this, now, expected);
}

messageUnits inputPaces::partNow(uint32_t now) const
{
    return share ? std::min(budget, share->partNow(*this, now)) : budget;
}

bool inputPaces::decorationFits(uint32_t now, messageUnits cost) const
{
    messageUnits kept = actions.sum(now) + unitsPerMessage;
    if (used(now) + kept + cost > budget)
        return false;
    return !share || share->decorationFits(*this, now, cost);
}

void inputPaces::spendOnAction(uint32_t now, messageUnits sent)
{
    actions.add(now, sent);
    if (share)
        share->actions.add(now, sent);
}

void inputPaces::spendOnDecoration(uint32_t now, messageUnits sent)
{
    decoration.add(now, sent);
    if (share)
        share->decoration.add(now, sent);
}

void inputPaces::spendOnAnswer(uint32_t now, messageUnits sent)
{
    if (sent == 0)
        return;
    spendOnAction(now, sent);
    if (sent >= largestAnswer || ageAt(now, largestAnswerAt) >= paybackMs) {
        largestAnswerAt = now;
        largestAnswer = sent;
    }
    if (actions.sum(now) > partNow(now))
        passedPartAt = now;
}
