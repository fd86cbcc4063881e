#pragma once
// Worlds for benchmarks: far fuller than a test's, built and freed without
// sending anything anywhere.

#include "brick.h"
#include "brickLoader.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "messageSink.h"
#include "physicsWorld.h"
#include "unifiedWorld.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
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
    // A brick deleted leaves the list.
    while (!world.allBricks.empty()) {
        brick* b = world.allBricks.back();
        if (b->rigidBody) {
            world.physicsWorld->removeRigidBody(b->rigidBody);
            delete b->rigidBody->getMotionState();
            delete b->rigidBody;
        }
        delete b;
    }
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

// A world for the standard build, with a physics world or without one.
struct benchWorld {
    discardSink sink;
    unifiedWorld world;
    std::unique_ptr<physicsEngine> engine;
    std::unique_ptr<brickLoader> loader;

    explicit benchWorld(bool physics)
    {
        world.sink = &sink;
        world.prepareBrickTreeAndPalette();
        if (physics) {
            engine = createPhysicsWorld(world);
            addGroundPlane(*engine);
            loader = std::make_unique<brickLoader>("/nonexistent/types", "/nonexistent/prints");
            world.loader = loader.get();
        }
    }
    ~benchWorld() { freeAllBricks(world); }

    // `count` bricks of the standard build, put in as a load puts them; with
    // `wells`, none within 9 units of where benchPlayers stand, so that they
    // walk on the ground among the bricks.
    void load(int count, bool wells)
    {
        auto inWell = [](gridSpot at) {
            for (int p = 0; p < 32; ++p) {
                double dx = at.x - benchPlayerX(p), dz = at.z - benchPlayerZ(p);
                if (dx * dx + dz * dz < 81)
                    return true;
            }
            return false;
        };
        for (int i = 0, placed = 0; placed < count; ++i) {
            if (wells && inWell(gridPlace(i)))
                continue;
            brick* b = gridBrick(i);
            if (world.addBrick(b, false, true, false))
                ++placed;
            else
                delete b;
        }
        world.finishBulkAdd();
    }
};

// Plants `count` bricks of the standard build from brick `first` on, as a
// script or a crowd plants them between ticks: `perStep` at a time by
// `round(from, n)`, each round followed by the tick's physics step and the
// announcement of what it planted. Takes them out again afterwards, untimed,
// so that every run plants into the same world.
template <class roundFunction>
void plantInRounds(benchmark::State& state, benchWorld& bench, int first, int count, int perStep,
                   roundFunction round)
{
    unifiedWorld& world = bench.world;
    const std::size_t before = world.allBricks.size();
    for (int from = first; from < first + count; from += perStep) {
        round(from, std::min(perStep, first + count - from));
        stepPhysics(world, physicsSubstep);
        world.newBricks.clear();
    }
    state.PauseTiming();
    std::vector<brick*> planted(world.allBricks);
    world.removeBrickBatch(std::vector<brick*>(planted.begin() + static_cast<std::ptrdiff_t>(before), planted.end()));
    stepPhysics(world, physicsSubstep);
    state.ResumeTiming();
}
