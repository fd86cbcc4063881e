#pragma once
// How often one client's input may cause what every other client is sent.
// Each pace lies above anything real play reaches, so that only a flood
// meets it; input beyond a pace changes nothing that the others are sent,
// but plants and undos beyond theirs wait their turn.

#include "buildRequest.h"
#include "clock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class inputShare;

// At most `count` events in any `windowMs`: the times of the last `count`
// events, oldest next in line.
class inputPace {
public:
    inputPace(std::size_t eventCount, uint32_t window) : windowMs(window), times(eventCount) {}

    // True when `count` more events fit now.
    bool ready(uint32_t now, std::size_t count = 1) const
    {
        if (count > times.size())
            return false;
        std::size_t unused = times.size() - used;
        if (count <= unused)
            return true;
        // The times run oldest first from the oldest kept one: the newest of
        // those that must make room has to have left the window.
        std::size_t oldest = (next + times.size() - used) % times.size();
        return zun::msSince(now, times[(oldest + count - unused - 1) % times.size()]) >= windowMs;
    }
    // The events within the window before `now`.
    std::size_t count(uint32_t now) const
    {
        std::size_t within = 0;
        for (std::size_t i = 0; i < used; ++i)
            within += zun::msSince(now, times[(next + times.size() - 1 - i) % times.size()]) < windowMs;
        return within;
    }
    // Counts the events and returns true when they fit; false, uncounted, when not.
    bool take(uint32_t now, std::size_t count = 1)
    {
        if (count == 0 || !ready(now, count))
            return count == 0;
        record(now, count);
        return true;
    }
    // Counts the events whether or not they fit: those that did not push the
    // oldest out early, so that the pace stays full for a whole window.
    void record(uint32_t now, std::size_t count)
    {
        for (std::size_t i = 0; i < count && !times.empty(); ++i) {
            times[next] = now;
            next = (next + 1) % times.size();
            if (used < times.size())
                ++used;
        }
    }

private:
    uint32_t windowMs;
    std::vector<uint32_t> times;
    std::size_t next = 0;
    std::size_t used = 0;
};

// An effect of a client's input that every other client is sent: its own
// pace, and the most reliable messages one event of it sends each of the
// others.
struct pacedEffect {
    inputPace pace;
    std::size_t messages;
};

// The paces of one client, each with its limit. A pace counts each attempt
// of its effect (an attempt may cost a lookup, a ray or a log line); the
// budget counts only the messages an attempt really sent, and so does the
// share of every client's input together (inputShare.h), when there is one.
struct inputPaces {
    // Every paced effect together, plants and undos among them: at most
    // this many messages to each other client in any second. With the four
    // lines its bad input may log (which reach every client holding access),
    // one client causes at most 40 a second.
    static constexpr std::size_t budgetPerSecond = 36;
    inputPace broadcasts{budgetPerSecond, 1000};
    // Its bad input's log lines, of every kind together.
    inputPace logLines{4, 1000};
    // What every client's input sends together; none in a lone record.
    inputShare* share = nullptr;
    // When the share last held this client's input back: for a second it
    // counts among those who want more than they get.
    bool shareHeldBack = false;
    uint32_t shareHeldBackMs = 0;

    // Plants and undos together, whether or not they succeed: the brick or
    // its removal, and a sound. Building comes first: at this pace builds
    // alone fill the budget, and the other effects leave them room (`ready`).
    pacedEffect builds{{18, 1000}, 2};
    // Plants and undos beyond their pace or the budget, in the order they
    // came, applied as both allow; at most maxHeldBackBuilds.
    std::deque<buildRequest> heldBackBuilds;
    // The "Jump" sound while the jump bit is held.
    pacedEffect jumpSounds{{1, 250}, 1};
    // Typing news; the latest state goes out once the pace allows.
    pacedEffect typingNews{{2, 1000}, 1};
    // Node colours to everyone; the latest preferences go out once it allows.
    pacedEffect appearance{{1, 1000}, 1};
    // Bricks painted by the spray.
    pacedEffect paintedBricks{{20, 1000}, 1};
    // Shots; an item's own slower interval holds them back first.
    pacedEffect shots{{1, 100}, 1};
    // Hammer and wrench strokes: two bursts, and a sound or a brick removed
    // with its sound.
    pacedEffect toolStrokes{{5, 1000}, 4};
    // Jet and spray emitters made: each is sent made, attached and removed.
    // The jets make two at once.
    pacedEffect emitterToggles{{4, 1000}, 3};
    // A pick-up sends a sound; a drop a sound and perhaps the removal of the
    // client's oldest dropped item.
    pacedEffect pickUps{{4, 1000}, 1};
    pacedEffect drops{{4, 1000}, 2};
    // Getting into a car: "PlayerMount" to everyone.
    pacedEffect mounts{{4, 1000}, 1};

    // True when one more attempt of the effect fits its pace and both the
    // budget and the share have room for `messages` (the effect's own count
    // unless given). A refusal by the share is remembered (shareHeldBack).
    bool ready(const pacedEffect& effect, uint32_t now) { return ready(effect, now, effect.messages); }
    bool ready(const pacedEffect& effect, uint32_t now, std::size_t messages);
    // Counts an attempt that `ready` allowed, which sent `sent` messages
    // (at most those it was allowed).
    void charge(pacedEffect& effect, uint32_t now, std::size_t sent);
    // Both at once, for an effect that always sends its own count.
    bool take(pacedEffect& effect, uint32_t now)
    {
        if (!ready(effect, now))
            return false;
        charge(effect, now, effect.messages);
        return true;
    }
    // Counts messages sent to everyone against the budget and the share,
    // whether or not they fit: for what cannot wait, such as the one answer
    // to a dialog, which holds the client's other effects back instead.
    void spend(uint32_t now, std::size_t sent);
    // The share held this client back within the last second.
    bool wantsMore(uint32_t now) const { return shareHeldBack && zun::msSince(now, shareHeldBackMs) < 1000; }
};
