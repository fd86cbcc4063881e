#pragma once
// The one physics world: Bullet's soft-rigid world with gravity (0, -70, 0)
// and the ground plane at y = 0.

#include "physics.h"
#include "staticTreeBroadphase.h"
#include "trackingDynamicsWorld.h"

#include <memory>
#include <vector>

class unifiedWorld;

inline constexpr double worldGravity = -70.0;
// Each tick advances the physics by at most one substep of this length.
inline constexpr double physicsSubstep = 1.0 / 60.0;

// The collision filter of a brick that does not collide.
inline constexpr int nonCollidingGroup = 16;
inline constexpr int nonCollidingMask = 16;

// Decides which broadphase overlaps become pairs: Bullet's group and mask
// test, except that two bricks that do not collide never pair. Their filter
// (16 and 16) lets them meet each other and nothing else, so every such pair
// was pure cost, and touching bricks make millions of them.
struct brickPairFilter : btOverlapFilterCallback {
    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;
};

// Owns the physics engine's parts. The server's lives for the whole process;
// tests build and tear down their own.
struct physicsEngine {
    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<staticTreeBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btGhostPairCallback> ghostPairCallback;
    std::unique_ptr<brickPairFilter> pairFilter;
    std::unique_ptr<btSoftRigidDynamicsWorld> world;
    std::unique_ptr<btStaticPlaneShape> groundShape;
    std::unique_ptr<btDefaultMotionState> groundMotion;
    std::unique_ptr<btRigidBody> ground;

    ~physicsEngine();
};

// Builds the physics world, points the world's `physicsWorld` at it and
// completes `softBodyInfo`. The world is a trackingDynamicsWorld; with
// `bulletOwnWorld` it is Bullet's soft-rigid world itself, everything else
// the same, for the tests that compare the two.
std::unique_ptr<physicsEngine> createPhysicsWorld(unifiedWorld& world, bool bulletOwnWorld = false);
// Points the world at an engine that already stands, as createPhysicsWorld
// does: for short-lived worlds (a fuzz input's) that share one engine.
void usePhysicsWorld(unifiedWorld& world, physicsEngine& engine);
// The static plane y = 0, tagged 88, friction 1.
void addGroundPlane(physicsEngine& engine);
// What a sphere overlaps the moment it enters the world, in the order the
// broadphase reports them: the pairs a ghost object is given on being added.
std::vector<btCollisionObject*> sphereOverlaps(btCollisionWorld& world, const btVector3& centre, double radius);
// One tick's step: the elapsed seconds, at most one fixed substep.
void stepPhysics(unifiedWorld& world, double elapsedSeconds);
