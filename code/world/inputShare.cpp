#include "inputShare.h"

#include "clientData.h"

#include <algorithm>

messageUnits waterLevel(std::vector<messageUnits> others, messageUnits share)
{
    std::sort(others.begin(), others.end());
    messageUnits left = share;
    for (std::size_t i = 0; i < others.size(); ++i) {
        // Those not yet counted, and the newcomer, at an equal level.
        messageUnits level = left / (others.size() - i + 1);
        if (others[i] >= level)
            return level;
        left -= others[i];
    }
    return left;
}

namespace {

template <typename use>
messageUnits partOf(const std::vector<clientData*>* senders, const inputPaces& sender, uint32_t now, use of)
{
    std::vector<messageUnits> others;
    if (senders)
        for (const clientData* client : *senders)
            if (&client->paces != &sender)
                others.push_back(of(client->paces, now));
    return waterLevel(std::move(others), inputShare::perSecond);
}

} // namespace

messageUnits inputShare::actionPart(const inputPaces& sender, uint32_t now) const
{
    return partOf(senders, sender, now, [](const inputPaces& p, uint32_t at) { return p.actions.recent(at); });
}

messageUnits inputShare::totalPart(const inputPaces& sender, uint32_t now) const
{
    return partOf(senders, sender, now,
                  [](const inputPaces& p, uint32_t at) { return p.actions.recent(at) + p.decoration.recent(at); });
}

messageUnits inputShare::partNow(const inputPaces& sender, uint32_t now) const
{
    messageUnits part = actionPart(sender, now);
    return actions.sum(now) < perSecond ? part : std::min(part, equalPart());
}

messageUnits inputShare::equalPart() const
{
    return perSecond / std::max<std::size_t>(senders ? senders->size() : 1, 1);
}

bool inputShare::actionFits(const inputPaces& sender, uint32_t now, messageUnits cost) const
{
    messageUnits sent = sender.actionsTaken(now), part = actionPart(sender, now);
    // Within both its part and an equal one, whatever the share holds: one
    // under its part may pass the share for a moment, so that nobody waits
    // for its own part; those above theirs are held until it is back within.
    if (sent + cost <= std::min(part, equalPart()))
        return true;
    // Otherwise while the share has room, for an action begun within the
    // part: whole messages do not round a part down to waste.
    return sent < part && actions.sum(now) + cost <= perSecond;
}

bool inputShare::decorationFits(const inputPaces& sender, uint32_t now, messageUnits cost) const
{
    // Never past the share, actions of the second before counted when they
    // were more: actions sent in bursts leave the last second empty for a
    // moment each second, which is no room to fill. And begun within the
    // part of everything sent.
    if (actions.recent(now) + decoration.sum(now) + cost > perSecond)
        return false;
    return sender.used(now) < totalPart(sender, now);
}
