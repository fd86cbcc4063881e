#pragma once
// Bullet's broadphase with its static tree kept by a staticTree. Bullet takes
// a leaf out of that tree when its body leaves the world and when a body
// resting there is moved (it then goes back to the dynamic tree); both are
// told to the static tree first. Bullet's own rebalancing of the static tree
// (a leaf taken out and put back from the root each step, and nodes swapped
// with their parents) would undo its shape and move the nodes it knows, so it
// never runs. Nor does its own insert into the static tree, which hangs a
// proxy left alone for a few steps (a body asleep) beside the nearest leaf,
// within a region as like as not: such proxies are moved by this tree first.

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

    // Moves a proxy to another stage, at the head of its list as Bullet
    // lists them; its leaf stays where it is.
    void relist(btDbvtProxy* proxy, int stage);

private:
    // What Bullet's collide would do next to the stage it comes to: each of
    // its proxies leaves the dynamic tree and goes into the static one, at
    // its exact box.
    void settleResting();
};
