#pragma once
// The only header that includes Bullet. The world runs in double precision;
// a file compiled without BT_USE_DOUBLE_PRECISION would disagree on every
// Bullet type's layout, so refuse to build rather than corrupt memory.

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/Gimpact/btGImpactCollisionAlgorithm.h>
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

static_assert(sizeof(btScalar) == 8, "Bullet must be built and used in double precision");
