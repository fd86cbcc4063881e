#pragma once
// Bullet's broadphase with its static tree kept by a staticTree. Bullet takes
// a leaf out of that tree when its body leaves the world and when a body
// resting there is moved (it then goes back to the dynamic tree); both are
// told to the static tree first. Bullet's own rebalancing of the static tree
// (a leaf taken out and put back from the root each step, and nodes swapped
// with their parents) would undo its shape and move the nodes it knows, so it
// never runs.

#include "physics.h"
#include "staticTree.h"

class staticTreeBroadphase : public btDbvtBroadphase {
public:
    staticTree fixedTree{m_sets[FIXED_SET]};

    void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override;
    void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
                 btDispatcher* dispatcher) override;
    void calculateOverlappingPairs(btDispatcher* dispatcher) override;
    void resetPool(btDispatcher* dispatcher) override;
};
