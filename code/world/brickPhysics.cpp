// A placed brick's static body.

#include "brick.h"
#include "brickLoader.h"
#include "logger.h"

bool brickLoader::addPhysicsToBrick(brick* target, btDynamicsWorld* world)
{
    if (!target || !world) {
        zun::error("addPhysicsToBrick needs a brick and a physics world");
        return false;
    }
    // Only a special brick whose type id is in range can get a hull; any other brick falls back to
    // a cached box.
    const brickType* type = target->special ? typeAt(target->specialTypeId) : nullptr;
    bool useHull = type && type->hasHull && type->hull;

    btCollisionShape* shape = nullptr;
    if (useHull) {
        shape = type->hull;
    } else {
        // The box is shared with every brick of the same size and is deleted only by the loader's
        // destructor.
        shape = cachedBoxShape(boxShapes, target->widthStuds, target->heightPlates, target->lengthStuds);
        if (!shape) {
            zun::error("Brick " + std::to_string(target->netId) + " gets no physics body");
            return false;
        }
    }

    double turn = 0;
    // angleId is brought into 0 to 3 even when negative: -1 gives ((-1 % 4) + 4) % 4 = 3, a turn
    // of 4.7122.
    if (useHull)
        turn = hullTurns[((target->angleId % 4) + 4) % 4];
    else if (target->angleId % 2 != 0)
        turn = boxQuarterTurn;

    btTransform start;
    start.setIdentity();
    start.setOrigin(target->worldCentre());
    start.setRotation(btQuaternion(btVector3(0, 1, 0), turn));

    btDefaultMotionState* motion = new btDefaultMotionState(start);
    // Zero mass and zero inertia make the body static.
    btRigidBody::btRigidBodyConstructionInfo info(0, motion, shape, btVector3(0, 0, 0));
    btRigidBody* body = new btRigidBody(info);
    body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    body->setFriction(target->material == 8 ? 0.3 : 1.0);
    body->setRestitution(target->material == 2000 ? 2.0 : 0.0);
    body->forceActivationState(ISLAND_SLEEPING);
    world->addRigidBody(body);
    body->setUserPointer(target);
    body->setUserIndex(55);
    target->rigidBody = body;
    return true;
}
