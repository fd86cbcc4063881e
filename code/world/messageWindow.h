#pragma once
// Reliable messages sent to each client in a sliding window, counted in
// thousandths: a brick rides in the tick's batched message beside others,
// so what one player is charged for it is a part of one message.

#include "clock.h"

#include <algorithm>
#include <cstdint>
#include <deque>

using messageUnits = uint64_t;
inline constexpr messageUnits unitsPerMessage = 1000;

constexpr messageUnits messageCost(uint64_t messages)
{
    return messages * unitsPerMessage;
}

// How far a stamp may lie after a clock reading and still be of that
// instant: a caller may have read the clock before another charged within
// the same tick. Anything further ahead is a stamp from long ago that the
// 32-bit clock has gone more than halfway round from.
inline constexpr uint32_t stampLeadToleranceMs = 100;

// How long before `now` an event at `at` was: 0 for one stamped within the
// tolerance after `now`; otherwise up to the clock's full range, so that
// charges fade after any silence shorter than 49.7 days.
inline uint32_t ageAt(uint32_t now, uint32_t at)
{
    return zun::msSince(at, now) <= stampLeadToleranceMs ? 0 : zun::msSince(now, at);
}

class messageWindow {
public:
    messageWindow() = default;
    explicit messageWindow(uint32_t window) : windowMs(window) {}

    void add(uint32_t now, messageUnits amount)
    {
        if (amount == 0)
            return;
        dropFaded(now);
        // Charges of one instant share an entry, so that the window holds
        // at most one entry a millisecond however often it is charged; one
        // stamped before the last entry joins it, keeping the entries in order.
        if (!entries.empty() && ageAt(now, entries.back().at) == 0)
            entries.back().amount += amount;
        else
            entries.push_back({now, amount});
    }

    // What was charged within the window before `now`.
    messageUnits sum(uint32_t now) const
    {
        messageUnits within = 0;
        for (auto e = entries.rbegin(); e != entries.rend() && ageAt(now, e->at) < windowMs; ++e)
            within += e->amount;
        return within;
    }

    // What was charged within the window before `now` and the one before that.
    messageUnits sumOfTwo(uint32_t now) const
    {
        messageUnits within = 0;
        for (const entry& e : entries)
            within += ageAt(now, e.at) < 2 * windowMs ? e.amount : 0;
        return within;
    }

    // The more of what was charged within the window before `now` and
    // within the window before that: what others sent in one burst does not
    // vanish at once a second later, when every sender would find the share
    // empty together, while a steady flow counts as it is.
    messageUnits recent(uint32_t now) const
    {
        messageUnits last = 0, before = 0;
        for (const entry& e : entries) {
            uint32_t age = ageAt(now, e.at);
            if (age < windowMs)
                last += e.amount;
            else if (age < 2 * windowMs)
                before += e.amount;
        }
        return std::max(last, before);
    }

private:
    struct entry {
        uint32_t at;
        messageUnits amount;
    };
    uint32_t windowMs = 1000;
    std::deque<entry> entries;

    void dropFaded(uint32_t now)
    {
        while (!entries.empty() && ageAt(now, entries.front().at) >= 2 * windowMs)
            entries.pop_front();
    }
};
