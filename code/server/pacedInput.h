#pragma once
// What one client's input tells the others, held to the client's paces
// (inputPace.h); the log lines its bad input causes are held in
// inputLogLimit.h.

#include "inputLogLimit.h"
#include "messageWindow.h"
#include "physics.h"

#include <cstdint>
#include <string>

class clientData;
class unifiedWorld;

// What one brick's add or removal is thought to cost before it is sent: a
// part of a full add-bricks message (about 40 basic bricks). What the tick's
// batch really made is charged when it goes out.
inline constexpr messageUnits brickChangeEstimate = unitsPerMessage / 40;

// An action of the player's that sends `cost` to each other client, when it
// fits its budget and part of the share now; when not, the player is told
// that `action` ("a paint stroke", ...) was refused, a line a second at most.
bool actionFits(clientData* client, uint32_t now, messageUnits cost, const char* action);
// An action whose cost to the others shows only once it is done (a wrench
// stroke, whose dialog's answer reaches everyone), when the player is within
// its part now; when not, the player is told as above.
bool actionBegins(clientData* client, uint32_t now, const char* action);
// The line telling the player that `action` was refused.
void tellRefused(clientData* client, uint32_t now, const char* action);
// Decoration of the player's input, each sent only while its budget and part
// have room beside its actions, and charged: a positional sound to everyone
// (or everyone but `except`), a burst of the named emitter type. A client
// whose link lags is left out of it. True when sent.
bool decorationSound(unifiedWorld& world, clientData* client, const std::string& sound, const btVector3& at,
                     const clientData* except = nullptr);
bool decorationBurst(unifiedWorld& world, clientData* client, const char* emitterType, const btVector3& at);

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
