#pragma once
// The soft-rigid world, stepped so that bricks cost nothing while they rest.
// Bullet walks every collision object several times a step (saving kinematic
// state, refreshing bounding boxes, numbering and storing islands), although
// for static bodies at rest each of those walks does nothing. This world
// keeps the objects that can move apart and walks only them, in the order
// Bullet would, so every step computes exactly what Bullet's own would.

#include "physics.h"

#include <unordered_set>
#include <vector>

class trackingDynamicsWorld : public btSoftRigidDynamicsWorld {
public:
    trackingDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
                          btCollisionConfiguration* configuration);

    // Static, not kinematic and asleep: nothing in a step changes such an
    // object or reads what a step would have written into it.
    static bool frozen(const btCollisionObject& object);

    // The default arguments are the base's: they bind by the static type.
    void addCollisionObject(btCollisionObject* object, int group = btBroadphaseProxy::StaticFilter,
                            int mask = btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter) override;
    // The base removes rigid bodies past the virtual removeCollisionObject,
    // so both ways out are watched.
    void removeRigidBody(btRigidBody* body) override;
    void removeCollisionObject(btCollisionObject* object) override;

    void updateAabbs() override;
    void saveKinematicState(btScalar timeStep) override;

    // To be called after an object in this world has its collision flags or
    // activation state changed: it may have frozen or thawed.
    void refreshObject(btCollisionObject* object);

    // The objects a step must visit: every object that is not frozen and
    // every soft body, in world array order.
    const std::vector<btCollisionObject*>& movingObjects();
    bool isTracked(const btCollisionObject* object) const;

private:
    std::unordered_set<btCollisionObject*> tracked;
    std::vector<btCollisionObject*> walk;

    void track(btCollisionObject* object);
};
