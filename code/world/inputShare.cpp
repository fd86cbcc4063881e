#include "inputShare.h"

#include "clientData.h"

#include <algorithm>

bool inputShare::allows(inputPaces& sender, uint32_t now, std::size_t count)
{
    if (count == 0)
        return true;
    // The others held back within the last second, and what each sent in it.
    std::vector<std::size_t> wanting;
    if (senders)
        for (const clientData* client : *senders)
            if (&client->paces != &sender && client->paces.wantsMore(now))
                wanting.push_back(client->paces.broadcasts.count(now));
    std::size_t reserved = 0;
    if (!wanting.empty()) {
        std::size_t theirs = 0;
        for (std::size_t used : wanting)
            theirs += used;
        std::size_t mine = sender.broadcasts.count(now);
        std::size_t total = sent.count(now);
        std::size_t satisfied = total > theirs + mine ? total - theirs - mine : 0;
        std::size_t left = inputSharePerSecond > satisfied ? inputSharePerSecond - satisfied : 0;
        // The sender wants more too, or it would not ask.
        std::size_t part = std::min(left / (wanting.size() + 1), inputPaces::budgetPerSecond);
        for (std::size_t used : wanting)
            reserved += part > used ? part - used : 0;
        // Past its part, what it would take the others want.
        if (mine + count > part)
            return holdBack(sender, now);
    }
    if (sent.ready(now, count + reserved))
        return true;
    return holdBack(sender, now);
}

bool inputShare::holdBack(inputPaces& sender, uint32_t now)
{
    sender.shareHeldBack = true;
    sender.shareHeldBackMs = now;
    return false;
}
