#pragma once
// Benchmarks fill worlds far past what a test would; they free them without
// the replication that removing each brick would send.

#include "brick.h"
#include "unifiedWorld.h"

#include <btBulletDynamicsCommon.h>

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
