#pragma once
// The input a playing client sends continually: movement keys, aim, the slot
// in hand, its camera, typing and its own idea of where it is. It moves the
// player, fires and uses the held tool, sprays paint, jets and drives.

class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

// Reach of the hammer, wrench and spray, in world units.
inline constexpr double toolReach = 30;
// A shorter aim has no direction: its ray hits nothing.
inline constexpr double shortestAim = 1e-6;

void handlePlayerInput(unifiedWorld& world, clientData* client, zun::packet* message);
