#pragma once
// The one physics world: Bullet's soft-rigid world with gravity (0, -70, 0)
// and the ground plane at y = 0.

#include "physics.h"

#include <memory>

class unifiedWorld;

inline constexpr double worldGravity = -70.0;
// Each tick advances the physics by at most one substep of this length.
inline constexpr double physicsSubstep = 1.0 / 60.0;

// Owns the physics engine's parts. The server's lives for the whole process;
// tests build and tear down their own.
struct physicsEngine {
    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btGhostPairCallback> ghostPairCallback;
    std::unique_ptr<btSoftRigidDynamicsWorld> world;
    std::unique_ptr<btStaticPlaneShape> groundShape;
    std::unique_ptr<btDefaultMotionState> groundMotion;
    std::unique_ptr<btRigidBody> ground;

    ~physicsEngine();
};

// Builds the physics world, points the world's `physicsWorld` at it and
// completes `softBodyInfo`.
std::unique_ptr<physicsEngine> createPhysicsWorld(unifiedWorld& world);
// Points the world at an engine that already stands, as createPhysicsWorld
// does: for short-lived worlds (a fuzz input's) that share one engine.
void usePhysicsWorld(unifiedWorld& world, physicsEngine& engine);
// The static plane y = 0, tagged 88, friction 1.
void addGroundPlane(physicsEngine& engine);
// One tick's step: the elapsed seconds, at most one fixed substep.
void stepPhysics(unifiedWorld& world, double elapsedSeconds);
