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
    brickType* type = nullptr;
    if (target->special && target->specialTypeId >= 0 &&
        static_cast<std::size_t>(target->specialTypeId) < brickTypes.size())
        type = brickTypes[static_cast<std::size_t>(target->specialTypeId)];
    bool useHull = type && type->hasHull && type->hull;

    btCollisionShape* shape = nullptr;
    if (useHull) {
        shape = type->hull;
    } else {
        shape = cachedBoxShape(boxShapes, target->widthStuds, target->heightPlates, target->lengthStuds);
        if (!shape) {
            zun::error("Brick " + std::to_string(target->netId) + " gets no physics body");
            return false;
        }
    }

    // The centre in single precision, as clients compute it.
    float x = static_cast<float>(target->gridX) + (target->halfX ? 0.5f : 0.0f);
    float z = static_cast<float>(target->gridZ) + (target->halfZ ? 0.5f : 0.0f);
    float y = (static_cast<float>(target->gridY) + (target->halfY ? 0.5f : 0.0f)) * 0.4f;

    double turn = 0;
    if (useHull)
        turn = hullTurns[((target->angleId % 4) + 4) % 4];
    else if (target->angleId % 2 != 0)
        turn = boxQuarterTurn;

    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(x, y, z));
    start.setRotation(btQuaternion(btVector3(0, 1, 0), turn));

    btDefaultMotionState* motion = new btDefaultMotionState(start);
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
