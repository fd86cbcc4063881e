#pragma once
// The join sequence: the login message and the request for the second half.

#include <cstdint>
#include <string>

class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

// A connection must log in within the transport's admission deadline, except
// where an honest client waits on something else than itself:
// after asking for the custom-file list it downloads the files before its
// login, and an answer may hold 64 MiB, minutes on a slow home link;
inline constexpr uint32_t fileDownloadAdmissionMs = 300000;
// and a logged-in player waits for the master server, whose answer is given
// up at the verification time-out; the margin covers the turn the request
// waits to start and the tick that admits the player.
inline constexpr uint32_t verificationAdmissionMarginMs = 10000;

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
