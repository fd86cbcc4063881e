#pragma once
// The transport's receive callback: finds the sender's record and hands the
// message to the handler of its type. Also wires all the transport's callbacks.

#include "protocol.h"

#include <cstddef>
#include <cstdint>

namespace zun {
class packet;
class server;
class serverClientHandle;
} // namespace zun

class clientData;
class unifiedWorld;

inline constexpr uint32_t acceptedClientVersion = 10018;
inline constexpr uint32_t silentlyRefusedVersion = 500;
inline constexpr std::size_t maxGuestNameLength = 32;
inline constexpr std::size_t maxGuestNameWithSuffix = 255;

void receiveData(zun::server* server, zun::serverClientHandle* handle, zun::packet* packet);

// True when a read of the message went past its end: reads there yield
// zeros, which must not be taken for what the client sent. Logs the client's
// bad-input line; the handler then drops the message before it has any
// effect. Its end is what arrived, or the buffer's for a packet built here.
bool endedEarly(clientData* client, zun::packet* message, zun::clientMessage type);

// Points the transport's receive, connect and disconnect callbacks at the
// server's handlers, with `world` as their user data.
void wireTransport(zun::server& transport, unifiedWorld& world);

using zun::clientMessage;
