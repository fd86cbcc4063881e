/*
 * Builds a dynamic as a rigid body, either from its type's shared mass, motion state, shape and
 * inertia, or from parts passed in directly (typeId -1); the body joins the world only when one is
 * given.
 */
#include "dynamic.h"

#include "dynamicType.h"

dynamic::dynamic(dynamicType* type, btDynamicsWorld* world, int id, int typeIndex)
    : btRigidBody(btRigidBodyConstructionInfo(type->mass, type->motionState, type->shape, type->inertia)),
      typeId(typeIndex), netId(id), modelType(type)
{
    setUserPointer(this);
    // dynamicTag separates this body from item, brick, chassis and ground bodies, which carry
    // other tags.
    setUserIndex(dynamicTag);
    if (world)
        world->addRigidBody(this);
}

dynamic::dynamic(double mass, btMotionState* motionState, btCollisionShape* shape, const btVector3& inertia, int id,
                 btDynamicsWorld* world)
    : btRigidBody(btRigidBodyConstructionInfo(mass, motionState, shape, inertia)), typeId(-1), netId(id),
      modelType(nullptr)
{
    setUserPointer(this);
    setUserIndex(dynamicTag);
    if (world)
        world->addRigidBody(this);
}
