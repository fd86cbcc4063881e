#pragma once
// The transport's receive callback: finds the sender's record and hands the
// message to the handler of its type.

#include "protocol.h"

#include <cstddef>
#include <cstdint>

namespace zun {
class packet;
class server;
class serverClientHandle;
} // namespace zun

inline constexpr uint32_t acceptedClientVersion = 10018;
inline constexpr uint32_t silentlyRefusedVersion = 500;
inline constexpr std::size_t maxGuestNameLength = 32;
inline constexpr std::size_t maxGuestNameWithSuffix = 255;

void receiveData(zun::server* server, zun::serverClientHandle* handle, zun::packet* packet);

using zun::clientMessage;
