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
// A position report farther than this from where the server has the player,
// or with a velocity faster than this (units a second), is ignored whole:
// each correction is spread over 200 ms, and a wild one would throw the
// player out of the world on every tick of it.
inline constexpr double maxReportedOffset = 20;
inline constexpr double maxReportedSpeed = 200;

void handlePlayerInput(unifiedWorld& world, clientData* client, zun::packet* message);
