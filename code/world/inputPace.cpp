#include "inputPace.h"

#include "inputShare.h"

bool inputPaces::actionFits(uint32_t now, messageUnits cost) const
{
    messageUnits sent = actions.sum(now);
    // Whatever it costs, one action goes while none went this second.
    if (sent == 0)
        return true;
    return sent + cost <= budget && (!share || share->actionFits(*this, now, cost));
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
