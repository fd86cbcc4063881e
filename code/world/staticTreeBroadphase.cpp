#include "staticTreeBroadphase.h"

namespace {

btDbvtProxy* inStaticTree(btBroadphaseProxy* proxy)
{
    auto* own = static_cast<btDbvtProxy*>(proxy);
    return own->stage == btDbvtBroadphase::STAGECOUNT ? own : nullptr;
}

} // namespace

void staticTreeBroadphase::destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher)
{
    if (btDbvtProxy* leaving = inStaticTree(proxy))
        fixedTree.leaving(leaving->leaf);
    btDbvtBroadphase::destroyProxy(proxy, dispatcher);
}

void staticTreeBroadphase::setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
                                   btDispatcher* dispatcher)
{
    // Bullet moves a proxy of the static tree to the dynamic one whatever its
    // new box (it is built without DBVT_BP_PREVENTFALSEUPDATE).
    if (btDbvtProxy* leaving = inStaticTree(proxy))
        fixedTree.leaving(leaving->leaf);
    btDbvtBroadphase::setAabb(proxy, aabbMin, aabbMax, dispatcher);
}

void staticTreeBroadphase::calculateOverlappingPairs(btDispatcher* dispatcher)
{
    m_fixedleft = 0;
    btDbvtBroadphase::calculateOverlappingPairs(dispatcher);
}

void staticTreeBroadphase::resetPool(btDispatcher* dispatcher)
{
    // Bullet empties its trees only when they hold nothing.
    if (m_sets[DYNAMIC_SET].m_leaves + m_sets[FIXED_SET].m_leaves == 0)
        fixedTree.forget();
    btDbvtBroadphase::resetPool(dispatcher);
}
