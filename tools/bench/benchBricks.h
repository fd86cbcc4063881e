#pragma once
// Worlds for benchmarks: far fuller than a test's, built and freed without
// sending anything anywhere.

#include "brick.h"
#include "messageSink.h"
#include "unifiedWorld.h"

#include <btBulletDynamicsCommon.h>

#include <cstdint>

class discardSink : public messageSink {
public:
    bool sendToAll(zun::packet*, bool) override { return true; }
    bool sendToClient(zun::serverClientHandle*, zun::packet*, bool) override { return true; }
};

// Frees every brick without the replication that removing each would send.
inline void freeAllBricks(unifiedWorld& world)
{
    for (brick* b : world.allBricks) {
        if (b->rigidBody) {
            world.physicsWorld->removeRigidBody(b->rigidBody);
            delete b->rigidBody->getMotionState();
            delete b->rigidBody;
        }
        delete b;
    }
    world.allBricks.clear();
}

// The standard build: 2 x 2 bricks, 3 plates high, side by side on a square,
// layer upon layer. Where brick `i` of it lies on the grid:
struct gridSpot {
    int x, y, z;
};

inline gridSpot gridPlace(int i)
{
    constexpr int side = 200;
    return {(i % side) * 2 - side, 1 + 3 * (i / (side * side)), ((i / side) % side) * 2 - side};
}

// Brick `i` of the standard build, red.
inline brick* gridBrick(int i)
{
    gridSpot at = gridPlace(i);
    brick* b = new brick();
    b->widthStuds = b->lengthStuds = 2;
    b->heightPlates = 3;
    b->halfY = true;
    b->gridX = static_cast<int16_t>(at.x);
    b->gridY = static_cast<uint16_t>(at.y);
    b->gridZ = static_cast<int16_t>(at.z);
    b->color[0] = b->color[3] = 1;
    return b;
}
