#pragma once
// Seeds that go past the handlers' first checks in a begun game session:
// Lua access with the right digest and then code and the admin orb, each
// tool fired at the kit and the wrench forms submitted, the kit sliced into
// a car that is entered, driven, left and wrenched, and a car loaded as a
// vehicle and as bricks. Every message is the guest's.

#include "gameSession.h"
#include "packet.h"

#include <string>
#include <utility>
#include <vector>

namespace fuzz {

using namedPlay = std::pair<std::string, std::vector<zun::packet>>;

// Aimed from where the guest stands once begun.
std::vector<namedPlay> deepPlays(gameSession& game);

} // namespace fuzz
