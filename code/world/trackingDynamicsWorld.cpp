#include "trackingDynamicsWorld.h"

#include <algorithm>
#include <new>

namespace {

// Bullet's island manager walks every collision object twice a step to
// number the movable ones and store their islands; this one walks the
// world's moving objects, which hold every object Bullet would number.
class trackingIslandManager : public btSimulationIslandManager {
public:
    explicit trackingIslandManager(trackingDynamicsWorld& w) : world(w) {}

    void updateActivationState(btCollisionWorld* collisionWorld, btDispatcher* dispatcher) override
    {
        int index = 0;
        for (btCollisionObject* object : world.movingObjects()) {
            if (!object->isStaticOrKinematicObject())
                object->setIslandTag(index++);
            object->setCompanionId(-1);
            object->setHitFraction(1);
        }
        initUnionFind(index);
        findUnions(dispatcher, collisionWorld);
    }

    void storeIslandActivationState(btCollisionWorld*) override
    {
        int index = 0;
        for (btCollisionObject* object : world.movingObjects()) {
            if (!object->isStaticOrKinematicObject()) {
                object->setIslandTag(getUnionFind().find(index));
                // Island building finds each body by its world array index.
                getUnionFind().getElement(index).m_sz = object->getWorldArrayIndex();
                object->setCompanionId(-1);
                ++index;
            } else {
                object->setIslandTag(-1);
                object->setCompanionId(-2);
            }
        }
    }

private:
    trackingDynamicsWorld& world;
};

// What Bullet's island manager leaves in every static object after each step.
void freeze(btCollisionObject* object)
{
    object->setIslandTag(-1);
    object->setCompanionId(-2);
    object->setHitFraction(1);
}

} // namespace

trackingDynamicsWorld::trackingDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                             btConstraintSolver* solver, btCollisionConfiguration* configuration)
    : btSoftRigidDynamicsWorld(dispatcher, broadphase, solver, configuration)
{
    // The base owns its island manager and frees it as it frees this one.
    m_islandManager->~btSimulationIslandManager();
    btAlignedFree(m_islandManager);
    m_islandManager = new (btAlignedAlloc(sizeof(trackingIslandManager), 16)) trackingIslandManager(*this);
}

bool trackingDynamicsWorld::frozen(const btCollisionObject& object)
{
    return object.isStaticObject() && !object.isKinematicObject() &&
           object.getActivationState() == ISLAND_SLEEPING;
}

void trackingDynamicsWorld::track(btCollisionObject* object)
{
    // Soft bodies are read from the world's own list at every walk: they are
    // added and removed past the virtual calls.
    if (btSoftBody::upcast(object))
        return;
    if (frozen(*object)) {
        tracked.erase(object);
        freeze(object);
    } else {
        tracked.insert(object);
    }
}

void trackingDynamicsWorld::addCollisionObject(btCollisionObject* object, int group, int mask)
{
    btSoftRigidDynamicsWorld::addCollisionObject(object, group, mask);
    track(object);
}

void trackingDynamicsWorld::removeRigidBody(btRigidBody* body)
{
    tracked.erase(body);
    btSoftRigidDynamicsWorld::removeRigidBody(body);
}

void trackingDynamicsWorld::removeCollisionObject(btCollisionObject* object)
{
    tracked.erase(object);
    btSoftRigidDynamicsWorld::removeCollisionObject(object);
}

void trackingDynamicsWorld::refreshObject(btCollisionObject* object)
{
    int index = object ? object->getWorldArrayIndex() : -1;
    if (index < 0 || index >= getNumCollisionObjects() || getCollisionObjectArray()[index] != object)
        return;
    track(object);
}

bool trackingDynamicsWorld::isTracked(const btCollisionObject* object) const
{
    return tracked.count(const_cast<btCollisionObject*>(object)) > 0;
}

const std::vector<btCollisionObject*>& trackingDynamicsWorld::movingObjects()
{
    walk.assign(tracked.begin(), tracked.end());
    const btSoftBodyArray& softBodies = getSoftBodyArray();
    for (int i = 0; i < softBodies.size(); ++i)
        walk.push_back(softBodies[i]);
    // Removal swaps the last object into the gap, so the order is rebuilt
    // each time; there are only as many as things that move.
    std::sort(walk.begin(), walk.end(), [](const btCollisionObject* a, const btCollisionObject* b) {
        return a->getWorldArrayIndex() < b->getWorldArrayIndex();
    });
    return walk;
}

void trackingDynamicsWorld::updateAabbs()
{
    if (getForceUpdateAllAabbs()) {
        btSoftRigidDynamicsWorld::updateAabbs();
        return;
    }
    for (btCollisionObject* object : movingObjects())
        if (object->isActive())
            updateSingleAabb(object);
}

void trackingDynamicsWorld::saveKinematicState(btScalar timeStep)
{
    for (btCollisionObject* object : movingObjects()) {
        btRigidBody* body = btRigidBody::upcast(object);
        if (body && body->getActivationState() != ISLAND_SLEEPING && body->isKinematicObject())
            body->saveKinematicState(timeStep);
    }
}
