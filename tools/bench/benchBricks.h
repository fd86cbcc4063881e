#pragma once
// Worlds for benchmarks: far fuller than a test's, built and freed without
// sending anything anywhere.

#include "brick.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "messageSink.h"
#include "unifiedWorld.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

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

// The top of the standard build's first `count` bricks: layers are 1.2 high.
inline double gridTop(int count)
{
    return count > 0 ? 1.2 * std::ceil(count / 40000.0) : 0;
}

// Where benchPlayers' avatar `p` stands.
inline double benchPlayerX(int p)
{
    return -150 + (p % 8) * 40;
}
inline double benchPlayerZ(int p)
{
    return -150 + (p / 8) * 40;
}

// 32 avatars, eight by four, 40 units apart, standing at height `y` over the
// standard build. They leave the physics world with the group.
struct benchPlayers {
    dynamicType type{0, btVector3(1, 1, 1)};
    btDynamicsWorld* world;
    std::vector<std::unique_ptr<dynamic>> bodies;

    benchPlayers(btDynamicsWorld* physics, double y) : world(physics)
    {
        type.setCollisionBox(btVector3(-1, 0, -0.5), btVector3(1, 5, 0.5));
        for (int p = 0; p < 32; ++p) {
            bodies.push_back(std::make_unique<dynamic>(&type, world, p, 0));
            btTransform at;
            at.setIdentity();
            at.setOrigin(btVector3(benchPlayerX(p), y, benchPlayerZ(p)));
            bodies.back()->setWorldTransform(at);
            bodies.back()->makePlayer();
        }
    }
    ~benchPlayers()
    {
        for (auto& body : bodies)
            world->removeRigidBody(body.get());
    }
    benchPlayers(const benchPlayers&) = delete;
    benchPlayers& operator=(const benchPlayers&) = delete;
};
