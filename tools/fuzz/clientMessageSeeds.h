#pragma once
// The test client's messages, as seeds: one of each kind a client sends,
// and the order in which a player joins and builds.

#include "packet.h"

#include <string>
#include <utility>
#include <vector>

namespace fuzz {

using namedMessage = std::pair<std::string, zun::packet>;

// One of every client message, each under a short name.
std::vector<namedMessage> everyClientMessage();
// After a guest login: the second loading stage, then building, its undo,
// the wrench forms, input, chat and a ping reply.
std::vector<zun::packet> joinAndBuild();

// The whole bytes a built message takes on the wire.
std::string wireBytes(const zun::packet& message);

} // namespace fuzz
