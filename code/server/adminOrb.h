#pragma once
// Entering and leaving the free admin camera.

class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

// A leave position beyond this on any axis closes the orb without moving
// the player or its car.
inline constexpr float maxOrbLeaveCoordinate = 10000;

void handleAdminOrbToggle(unifiedWorld& world, clientData* client, zun::packet* message);
