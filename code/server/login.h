#pragma once
// The join sequence: the login message and the request for the second half.

#include <string>

class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

void handleClientLogin(unifiedWorld& world, clientData* client, zun::packet* message);
void handleLoadingStageTwo(unifiedWorld& world, clientData* client);
// Tick step: the next slice of every second half under way; a player whose
// second half has all been queued is spawned.
void continueLoadingStageTwo(unifiedWorld& world);
// Admits a logged-in client whose name and colour are set: loginAccepted, its
// net id, the announcement, the first half of the world and `clientJoin`.
void admitPlayer(unifiedWorld& world, clientData* client, bool verified);
// `loginAccepted` for a client that is being admitted.
void sendLoginAccepted(unifiedWorld& world, clientData* client);
// Drops control bytes from a name a client chose.
std::string printableName(const std::string& name);
