#pragma once
// What the game knows of a content client's address. Honest clients download
// after asking for the file list on their game connection, so when the
// content server's slots run short an address with a game connection takes
// the slot of one without, and a logged-in player's that of a mere list.

#include <cstdint>
#include <functional>

class unifiedWorld;

enum class contentStanding { stranger = 0, fileList = 1, player = 2 };

// By IPv4 address in network order.
using contentStandingLookup = std::function<contentStanding(uint32_t address)>;

// The best standing of the world's clients at this address.
contentStanding contentStandingIn(const unifiedWorld& world, uint32_t address);
