#include "staticTreeBroadphase.h"

#include "treeSurgery.h"

#include <vector>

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
    settleResting();
    btDbvtBroadphase::calculateOverlappingPairs(dispatcher);
}

void staticTreeBroadphase::settleResting()
{
    // Bullet's collide turns to the next stage, whose proxies went
    // STAGECOUNT steps without an update, and moves them: it finds none.
    const int next = (m_stageCurrent + 1) % STAGECOUNT;
    if (!m_stageRoots[next])
        return;
    while (btDbvtProxy* proxy = m_stageRoots[next]) {
        relist(proxy, STAGECOUNT);
        m_sets[DYNAMIC_SET].remove(proxy->leaf);
        btDbvtNode* leaf = treeSurgery::newNode();
        leaf->volume = btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax);
        leaf->data = proxy;
        proxy->leaf = leaf;
        fixedTree.addApart(leaf);
    }
    // As after Bullet's move: pairs whose boxes no longer meet go.
    m_needcleanup = true;
}

void staticTreeBroadphase::relist(btDbvtProxy* proxy, int stage)
{
    // The lists are linked through links[0] (previous) and links[1] (next).
    btDbvtProxy*& from = m_stageRoots[proxy->stage];
    if (proxy->links[0])
        proxy->links[0]->links[1] = proxy->links[1];
    else
        from = proxy->links[1];
    if (proxy->links[1])
        proxy->links[1]->links[0] = proxy->links[0];
    btDbvtProxy*& to = m_stageRoots[stage];
    proxy->links[0] = nullptr;
    proxy->links[1] = to;
    if (to)
        to->links[0] = proxy;
    to = proxy;
    proxy->stage = stage;
}

void staticTreeBroadphase::resetPool(btDispatcher* dispatcher)
{
    // Bullet empties its trees only when they hold nothing.
    if (m_sets[DYNAMIC_SET].m_leaves + m_sets[FIXED_SET].m_leaves == 0)
        fixedTree.forget();
    btDbvtBroadphase::resetPool(dispatcher);
}
