#pragma once
// What one client's input tells the others, held to the client's paces
// (inputPace.h), and the log lines its bad input causes, held to one a
// second of a kind.

#include <string>

class clientData;
class unifiedWorld;

// Typing news to everyone when the state others last heard differs and the
// pace allows; otherwise it waits for a later call.
void sendTypingNews(unifiedWorld& world, clientData* client);
// The client's appearance on its player, to everyone, when the pace allows;
// otherwise the latest preferences wait for a later tick.
void applyAppearanceAtPace(unifiedWorld& world, clientData* client);
// Each tick: held-back typing news and appearance go out as the paces allow,
// counts of left-out log lines are reported once their second is over, and
// plants and undos that waited are applied as the build pace allows.
void sendHeldBackInput(unifiedWorld& world);

enum class inputLogLevel { debug, error };
// Logs a line that the client's bad input caused, unless a line of the same
// kind from it was logged within the last second; a logged line tells how
// many were left out since, as does the tick once the client falls quiet.
void logBadInput(clientData* client, inputLogLevel level, const std::string& kind, const std::string& line);
