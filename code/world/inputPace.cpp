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

// Of an answer, what must fit within the part: its last message may pass it.
messageUnits allButLast(messageUnits answer)
{
    return answer > unitsPerMessage ? answer - unitsPerMessage : 0;
}

} // namespace

bool inputPaces::payingBack(uint32_t now) const
{
    return passedPartAt && ageAt(now, *passedPartAt) < paybackMs;
}

bool inputPaces::actionFits(uint32_t now, messageUnits cost) const
{
    // The answer an open dialog awaits may come at any moment: each action
    // leaves it the room it would have had at the stroke.
    messageUnits held = heldAnswerRoom(now);
    if ((payingBack(now) || held) && !withinTwoParts(*this, now, cost + held))
        return false;
    // Whatever it costs, one action goes while none went this second.
    if (actions.sum(now) == 0 && held == 0)
        return true;
    return actionsTaken(now) + cost <= budget && (!share || share->actionFits(*this, now, cost));
}

bool inputPaces::actionBegins(uint32_t now) const
{
    // A player who answered long ago answers much as it did.
    return roomForAnswer(now, largestAnswer);
}

bool inputPaces::roomForAnswer(uint32_t now, messageUnits answer) const
{
    // Within the part, the answer's last message may pass it.
    return actions.sum(now) + allButLast(answer) < partNow(now) && withinTwoParts(*this, now, answer);
}

void inputPaces::holdAnswerRoom(uint32_t now)
{
    answerRoomFrom = now;
    if (largestAnswer) {
        answerRoom = largestAnswer;
        return;
    }
    // Of a player that never answered nothing is known: the most an answer
    // sends, where the stroke left room for it; else all that is left.
    messageUnits sent = actions.sum(now), part = partNow(now);
    messageUnits withinPart = sent < part ? part - sent + unitsPerMessage - 1 : 0;
    messageUnits sentOfTwo = actions.sumOfTwo(now);
    messageUnits withinTwo = sentOfTwo < 2 * part ? 2 * part - sentOfTwo : 0;
    answerRoom = std::min({mostAnAnswerSends, withinPart, withinTwo});
}

bool inputPaces::awaitsAnswer(uint32_t now) const
{
    return answerRoom && ageAt(now, answerRoomFrom) < answerRoomMs;
}

messageUnits inputPaces::heldAnswerRoom(uint32_t now) const
{
    return awaitsAnswer(now) ? *answerRoom : 0;
}

messageUnits inputPaces::actionsTaken(uint32_t now) const
{
    return actions.sum(now) + allButLast(heldAnswerRoom(now));
}

bool inputPaces::answerFits(uint32_t now) const
{
    return awaitsAnswer(now) || roomForAnswer(now, mostAnAnswerSends);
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
    answerRoom.reset();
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
