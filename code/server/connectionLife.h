#pragma once
// The transport's connect and disconnect callbacks, and the log mirror to
// clients with Lua access.

#include <string>

namespace zun {
class server;
class serverClientHandle;
} // namespace zun

void onConnection(zun::server* server, zun::serverClientHandle* handle);
void onDisconnect(zun::server* server, zun::serverClientHandle* handle);
// A long line (an echoed source, a Lua error) is cut to what one reliable
// datagram carries rather than refused by the transport.
void updateClientConsoles(std::string line);
// The part of a console line that fits a payload of `payloadBits`.
std::string fitConsoleLine(std::string line, unsigned payloadBits);
