#pragma once
// The world sent to a joining client in two halves: first what can exist
// (types, palette, sounds), then what does (bricks, bodies, cars, lights,
// emitters).

#include <string>

class clientData;
class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr unsigned loginAcceptedType = 0;
inline constexpr unsigned playerListUpdateType = 23;

void sendInitalDataFirstHalf(unifiedWorld& world, clientData* client, zun::serverClientHandle* handle);
void sendInitialDataSecondHalf(unifiedWorld& world, clientData* client, zun::serverClientHandle* handle);

// `playerListUpdate` in its joined or left form.
zun::packet playerListMessage(bool joined, const std::string& name, int32_t netId);
// `playerListUpdate` in its typing form: the player's new typing flag.
zun::packet playerTypingMessage(bool typing, const std::string& name, int32_t netId);
