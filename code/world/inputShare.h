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

// Split fairly to the last message: a player's part is what it would get if
// it wanted more than everyone else, those who use less keeping what they
// use (water filling). What one leaves unused goes to the others at once,
// and a player under its part has room without first being refused: it may
// pass the share for a moment, up to an equal part, while those above their
// parts are held until it is back within. Others count with what they sent
// in the second before when that was more, so that senders who each sent
// their part in one burst do not all find the share empty together a
// second later.
// Actions are weighed against what the players' actions took (a sender's
// room kept for a wrench dialog's answer counted as taken), so that they
// never wait for decoration; decoration goes only while the share is not
// full and within the player's part of everything sent.
class inputShare {
public:
    static constexpr messageUnits perSecond = messageCost(inputSharePerSecond);
    // What every client's actions and decoration sent in the last second.
    messageWindow actions;
    messageWindow decoration;
    // The senders: every client record.
    const std::vector<clientData*>* senders = nullptr;

    bool actionFits(const inputPaces& sender, uint32_t now, messageUnits cost) const;
    bool decorationFits(const inputPaces& sender, uint32_t now, messageUnits cost) const;

    // The most `sender` may have sent in the last second: of actions alone,
    // and of everything.
    messageUnits actionPart(const inputPaces& sender, uint32_t now) const;
    messageUnits totalPart(const inputPaces& sender, uint32_t now) const;
    // What `sender`'s actions may fill in a second as the share stands, as
    // actionFits weighs them: its part while the share has room, else as
    // much of it as an equal part.
    messageUnits partNow(const inputPaces& sender, uint32_t now) const;
    // The share split equally between the senders.
    messageUnits equalPart() const;
};

// The level that `share` fills to when one more party, which wants all it can
// get, joins those whose use is `others`: each of them below the level keeps
// its use, and the level is what each of the rest, the newcomer among them,
// gets.
messageUnits waterLevel(std::vector<messageUnits> others, messageUnits share);
