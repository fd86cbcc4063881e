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
void updateClientConsoles(std::string line);
