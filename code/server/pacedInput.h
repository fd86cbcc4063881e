#pragma once
// What one client's input tells the others, held to the client's paces
// (inputPace.h); the log lines its bad input causes are held in
// inputLogLimit.h.

#include "inputLogLimit.h"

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
