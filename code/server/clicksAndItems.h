#pragma once
// Clicks into the world (bricks, items, cars), dropping items, the avatar's
// appearance and ping replies.

class brickCar;
class btTransform;
class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

// How far a click reaches along its direction.
inline constexpr double clickReach = 30;
// A click from further away than this from the clicker's own player (outside
// the admin orb) is ignored: room for any camera, no reach across the map.
inline constexpr double maxClickDistance = 100;
// Each flip turns the next flipped car by another eighth of a turn.
inline constexpr float flipYawStep = 0.78539816339f;

// Puts a car's chassis at the transform, motion state included (its vehicle
// reads the wheels' frame from there), still and awake.
void placeChassis(brickCar* car, const btTransform& to);

void handleClickRay(unifiedWorld& world, clientData* client, zun::packet* message);
void handleDropHeldItem(unifiedWorld& world, clientData* client, zun::packet* message);
void handleAppearancePrefs(unifiedWorld& world, clientData* client, zun::packet* message);
void handlePingReply(clientData* client, zun::packet* message);
