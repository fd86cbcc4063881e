#include "inputPace.h"

#include "inputShare.h"

bool inputPaces::ready(const pacedEffect& effect, uint32_t now, std::size_t messages)
{
    // The others leave room for the builds that wait, and for as many
    // again as the last second saw and one more: a builder keeps its
    // rhythm, and may double it, whatever else its input does.
    std::size_t room = messages;
    if (&effect != &builds)
        room += builds.messages * (heldBackBuilds.size() + builds.pace.count(now) + 1);
    if (!effect.pace.ready(now) || !broadcasts.ready(now, room))
        return false;
    return !share || share->allows(*this, now, room);
}

void inputPaces::charge(pacedEffect& effect, uint32_t now, std::size_t sent)
{
    effect.pace.take(now);
    spend(now, sent);
}

void inputPaces::spend(uint32_t now, std::size_t sent)
{
    broadcasts.record(now, sent);
    if (share)
        share->charge(now, sent);
}
