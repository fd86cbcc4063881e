#pragma once
// Slicing: a player draws a box (type 5) and the bricks of their own inside
// it become a brick car; on success the source bricks leave the world.

#include "physics.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class brick;
class brickCar;
class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

// A player's own bricks one car may take.
inline constexpr std::size_t maxSlicedBricks = 10000;
// One box per client in this time; a sooner one is dropped.
inline constexpr uint32_t selectionIntervalMs = 1000;

// Collects the collision object of every broadphase proxy that overlaps the
// box, but `excludedObject`.
class AllButMeAabbResultCallback : public btBroadphaseAabbCallback {
public:
    const btCollisionObject* excludedObject = nullptr;
    std::vector<btCollisionObject*> collisionObjects;

    bool process(const btBroadphaseProxy* proxy) override;
};

// One of the player's bricks in the box, with its id: scripts run before the
// bricks are removed and may have removed some themselves.
struct slicedSource {
    brick* source;
    int32_t netId;
};

// What a box holds of the player's own, once it has passed the checks.
struct sliceSelection {
    bool proceed = false;
    std::vector<slicedSource> own;
};

// The steps of clientDrewSelection, in order.
// The player's own bricks in the box; `proceed` false when the player has no
// avatar, the box is empty or holds more than 10,000 of them.
sliceSelection scanSelection(const btVector3& cornerA, const btVector3& cornerB, unifiedWorld& world,
                             clientData* client);
// Copies the bricks into a new car, asks the scripts and compiles it. The
// car, in the world, or null when it was given up (the world unchanged).
brickCar* buildSlicedCar(unifiedWorld& world, clientData* client, const sliceSelection& selection);
// Removes the source bricks still in the world, in one batch, once `car` is
// built from them.
void removeSlicedBricks(unifiedWorld& world, const sliceSelection& selection, brickCar* car);

// Turns the client's own bricks in the box into a car. cornerA is the box's
// minimum and cornerB its maximum, as sent.
void clientDrewSelection(const btVector3& cornerA, const btVector3& cornerB, unifiedWorld& world,
                         clientData* client);

void handleSelectionBox(unifiedWorld& world, clientData* client, zun::packet* message);
