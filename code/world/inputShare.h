#pragma once
// What every player's input together has the server send each client. Each
// player's budget (inputPace.h) is sized for one player; this share sizes
// the sum to what one client can take, so that however many players use
// their budgets at once, no client is sent more than it acknowledges.

#include "inputPace.h"
#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class clientData;

// Reliable messages a second that all players' input together may send each
// client: about half of what a client takes on a local network (four
// players at their full budget), so that a player's chat (a line a second
// each, outside the share), the server's own messages, joins, scripts and a
// slower round trip keep the other half.
inline constexpr std::size_t inputSharePerSecond = 4 * inputPaces::budgetPerSecond;
static_assert(inputSharePerSecond <= zun::clientIntakePerSecond / 2);

// While the sum fits, every player uses its own budget as it likes. Once
// the share holds a player back, that player wants more than it gets: what
// the others who get all they want use stays theirs, and the rest is split
// equally between those who want more (up to one budget each): none of
// them goes past its part, and one under it has room kept for it, which
// the others cannot take. So one player alone keeps its whole budget, and
// many flooding at once each get an equal part.
class inputShare {
public:
    // What every client's input sent in the last second.
    inputPace sent{inputSharePerSecond, 1000};
    // The senders: every client record.
    const std::vector<clientData*>* senders = nullptr;

    // True when `sender` may send `count` more messages to each client now;
    // false, and the sender marked as held back, when not.
    bool allows(inputPaces& sender, uint32_t now, std::size_t count);
    void charge(uint32_t now, std::size_t count) { sent.record(now, count); }

private:
    // Marks the sender as wanting more than it gets; false.
    static bool holdBack(inputPaces& sender, uint32_t now);
};
