#pragma once
// A player's chat line: cut, escaped, coloured, offered to the scripts,
// filtered, rate-limited and broadcast.

#include <cstddef>
#include <cstdint>

class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

inline constexpr std::size_t maxChatLineLength = 200;
// Least time between two broadcast lines of one player.
inline constexpr uint32_t chatIntervalMs = 1000;

void handleChatInput(unifiedWorld& world, clientData* client, zun::packet* message);
