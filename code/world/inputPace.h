#pragma once
// How often one client's input may cause what every other client is sent.
// Each pace lies above anything real play reaches, so that only a flood
// meets it; input beyond a pace changes nothing that the others are sent,
// but plants and undos beyond theirs wait their turn.

#include "buildRequest.h"
#include "clock.h"
#include "messageWindow.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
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
        return ageAt(now, times[(oldest + count - unused - 1) % times.size()]) >= windowMs;
    }
    // The events within the window before `now`.
    std::size_t count(uint32_t now) const
    {
        std::size_t within = 0;
        for (std::size_t i = 0; i < used; ++i)
            within += ageAt(now, times[(next + times.size() - 1 - i) % times.size()]) < windowMs;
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

// The paces of one client, and what its input sent each other client.
// Players' actions (plants, undos, paint, hammer and wrench strokes, pick-ups,
// drops, getting into a car, a wrench answer, shots, typing news and
// appearance) are data: one waits or is refused only when the actions alone
// are past the player's budget or its part of the share. The sounds, sparks
// and emitters their input makes are decoration: sent only while the budget
// and the part have room beside what the player's actions take, and left
// out first. A pace counts each attempt (an attempt may cost a lookup, a ray
// or a log line); the budget and the share count only what was sent.
struct inputPaces {
    // Actions and decoration together, at most this many messages to each
    // other client in any second while play is steady; with the four lines
    // its bad input may log (which reach every client holding access), one
    // client causes at most 40 a second. Actions never wait for decoration
    // already sent, so a burst of them may pass it for a moment.
    static constexpr std::size_t budgetPerSecond = 36;
    messageUnits budget = messageCost(budgetPerSecond);
    // What its actions and its decoration sent each other client.
    messageWindow actions;
    messageWindow decoration;
    // Its bad input's log lines, of every kind together.
    inputPace logLines{4, 1000};
    // What every client's input sends together; none in a lone record.
    inputShare* share = nullptr;
    // The most the answer to a wrench dialog sends each other client: a
    // light, a loop stopped and another started, and the brick's update.
    static constexpr messageUnits mostAnAnswerSends = messageCost(4);
    // How long an open dialog keeps room for its answer: an answer later
    // than that is weighed as any action, so that a dialog left unanswered
    // does not hold the player's part for ever.
    static constexpr uint32_t answerRoomMs = 10000;
    // The largest answer of about the last two seconds (a later one
    // replaces it once it is that old; with none since, the last one), and
    // what it sent each other client; none before the first.
    uint32_t largestAnswerAt = 0;
    messageUnits largestAnswer = 0;
    // The room the open dialog keeps for the answer it awaits (none while
    // it awaits none), and when the stroke opened it.
    std::optional<messageUnits> answerRoom;
    uint32_t answerRoomFrom = 0;
    // When an answer last took its actions past its part (payingBack).
    std::optional<uint32_t> passedPartAt;

    // Plants and undos together, whether or not they succeed.
    inputPace builds{18, 1000};
    // Plants and undos beyond their pace or the budget, in the order they
    // came, applied as both allow; at most maxHeldBackBuilds.
    std::deque<buildRequest> heldBackBuilds;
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
    // Hammer and wrench strokes.
    inputPace toolStrokes{5, 1000};
    // Jet and spray emitters made; the jets make two at once.
    inputPace emitterToggles{4, 1000};
    inputPace pickUps{4, 1000};
    inputPace drops{4, 1000};
    // Getting into a car.
    inputPace mounts{4, 1000};

    // True when an action that sends `cost` fits the budget and the
    // player's part of the share, counting actions alone and the room an
    // open dialog keeps for its answer as taken (all of it but its last
    // message within the second, and all of it within two parts over two
    // seconds); one always fits while its actions sent nothing in the last
    // second, no dialog keeps room and it is not paying back an answer.
    bool actionFits(uint32_t now, messageUnits cost) const;
    // True when an action whose cost shows only once it is done (a wrench
    // stroke, whose dialog's answer reaches everyone and cannot wait) may
    // begin: when there is room for an answer as large as the largest of
    // the last two seconds (the last one when there was none; none before
    // the first answer). A dialog it opens replaces the one open, and the
    // room that one kept.
    bool actionBegins(uint32_t now) const;
    // Room for an answer that sends `answer`, begun within the budget and
    // the player's part of the share: all of it but its last message fits
    // them, so that it passes them by one message at most; and all of it
    // fits within two parts over the last two seconds.
    bool roomForAnswer(uint32_t now, messageUnits answer) const;
    // A stroke opened a dialog: until it is answered, its brick goes, the
    // player leaves or answerRoomMs pass, the dialog awaits its answer and
    // keeps room in the player's part for it, which other actions may not
    // take: as much as actionBegins expected; before the first answer, as
    // much of the most an answer sends as the part and the two seconds
    // leave room for.
    void holdAnswerRoom(uint32_t now);
    // True while the open dialog awaits its answer.
    bool awaitsAnswer(uint32_t now) const;
    // The room the open dialog keeps now; none once it awaits no answer.
    messageUnits heldAnswerRoom(uint32_t now) const;
    // The open dialog closed unanswered (its brick went).
    void giveUpAnswerRoom() { answerRoom.reset(); }
    // What its actions took of the second, the room kept counted in.
    messageUnits actionsTaken(uint32_t now) const;
    // True when an answer may apply now: its dialog awaits it, or (an
    // answer to a dialog answered before, or one come after answerRoomMs)
    // there is room for the most an answer sends.
    bool answerFits(uint32_t now) const;
    // The most its actions may send in a second as the share stands now
    // (inputShare::partNow), within the budget.
    messageUnits partNow(uint32_t now) const;
    // For two seconds after an answer took its actions past its part: the
    // second it passed its part in is paid back by the next, as every
    // action must also fit within two parts over the last two seconds. With
    // the room an open dialog keeps, a player answering every dialog alike
    // sends no more than two parts and a message over any two seconds,
    // however late its answers come; an answer larger than the room its
    // dialog kept may pass them by what it sent more.
    bool payingBack(uint32_t now) const;
    // True when decoration that sends `cost` fits the budget beside the room
    // kept for the player's actions (as much again as they sent in the last
    // second, and one message more) and fits the share.
    bool decorationFits(uint32_t now, messageUnits cost) const;
    // Counts what was sent, whether or not it fitted.
    void spendOnAction(uint32_t now, messageUnits sent);
    void spendOnDecoration(uint32_t now, messageUnits sent);
    // Counts what the answer to a begun action sent, and ends the room its
    // dialog kept, whatever its form (a wheel's sends nothing and leaves
    // the dialog open); one that took the player past its part is paid
    // back (payingBack).
    void spendOnAnswer(uint32_t now, messageUnits sent);
    // Everything it sent in the last second.
    messageUnits used(uint32_t now) const { return actions.sum(now) + decoration.sum(now); }
};
