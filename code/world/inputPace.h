#pragma once
// How often one client's input may cause what every other client is sent.
// Each pace lies above anything real play reaches, so that only a flood
// meets it; input beyond a pace changes nothing that the others are sent.

#include "clock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// At most `count` events in any `windowMs`: the times of the last `count`
// events, oldest next in line.
class inputPace {
public:
    inputPace(std::size_t eventCount, uint32_t window) : windowMs(window), times(eventCount) {}

    // True when one more event fits now.
    bool ready(uint32_t now) const
    {
        return used < times.size() || zun::msSince(now, times[next]) >= windowMs;
    }
    // Counts the event and returns true when it fits; false, uncounted, when not.
    bool take(uint32_t now)
    {
        if (times.empty() || !ready(now))
            return false;
        times[next] = now;
        next = (next + 1) % times.size();
        if (used < times.size())
            ++used;
        return true;
    }

private:
    uint32_t windowMs;
    std::vector<uint32_t> times;
    std::size_t next = 0;
    std::size_t used = 0;
};

// The paces of one client, each with its limit.
struct inputPaces {
    // Plants and undos together: two messages to everyone each.
    inputPace builds{20, 1000};
    // The "Jump" sound while the jump bit is held.
    inputPace jumpSounds{1, 250};
    // Typing news; the latest state goes out once the pace allows.
    inputPace typingNews{2, 1000};
    // Node colours to everyone; the latest preferences go out once it allows.
    inputPace appearance{1, 1000};
    // Bricks painted by the spray.
    inputPace paintedBricks{20, 1000};
    // Shots; an item's own slower interval holds them back first.
    inputPace shots{1, 100};
    // Jet and spray emitters made (each is sent to everyone).
    inputPace emitterToggles{4, 1000};
    inputPace pickUps{4, 1000};
    inputPace drops{4, 1000};
    // Getting into a car: "PlayerMount" to everyone.
    inputPace mounts{4, 1000};
};
