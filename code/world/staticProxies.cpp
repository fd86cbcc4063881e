#include "staticProxies.h"

#include "trackingDynamicsWorld.h"
#include "treeSurgery.h"

#include <algorithm>
#include <vector>

namespace {

// Makes the empty tree hold exactly these leaves.
void rebuild(btDbvt& tree, std::vector<btDbvtNode*>& leaves)
{
    tree.m_root = treeSurgery::buildOver(leaves);
    tree.m_leaves = static_cast<int>(leaves.size());
}

bool frozenProxy(const btDbvtProxy* proxy)
{
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return object && trackingDynamicsWorld::frozen(*object);
}

} // namespace

void settleStaticProxies(staticTreeBroadphase& broadphase, bool load)
{
    constexpr int fixedStage = btDbvtBroadphase::STAGECOUNT;
    btDbvt& dynamicSet = broadphase.m_sets[btDbvtBroadphase::DYNAMIC_SET];

    int moving = 0;
    for (int stage = 0; stage < fixedStage; ++stage)
        for (btDbvtProxy* proxy = broadphase.m_stageRoots[stage]; proxy; proxy = proxy->links[1])
            moving += frozenProxy(proxy) ? 1 : 0;
    if (moving > 0) {
        // The dynamic set mostly empties: it is taken apart and rebuilt from
        // the leaves that stay, rather than losing the others one removal at
        // a time.
        std::vector<btDbvtNode*> leaves;
        leaves.reserve(static_cast<std::size_t>(dynamicSet.m_leaves));
        treeSurgery::takeLeaves(dynamicSet.m_root, leaves);
        dynamicSet.m_root = nullptr;
        std::vector<btDbvtNode*> staying;
        std::vector<btDbvtNode*> settled;
        settled.reserve(static_cast<std::size_t>(moving));
        for (btDbvtNode* leaf : leaves) {
            auto* proxy = static_cast<btDbvtProxy*>(leaf->data);
            if (!frozenProxy(proxy)) {
                staying.push_back(leaf);
                continue;
            }
            broadphase.relist(proxy, fixedStage);
            // The static set holds a proxy's exact box, as Bullet's own move
            // does.
            leaf->volume = btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax);
            settled.push_back(leaf);
        }
        rebuild(dynamicSet, staying);
        broadphase.fixedTree.add(settled);
    }
    if (load)
        broadphase.fixedTree.catchUp();
    else
        broadphase.fixedTree.upkeep();
}

void gatherNewestProxies(btDbvtBroadphase& broadphase, int count, int merges)
{
    btDbvt& dynamicSet = broadphase.m_sets[btDbvtBroadphase::DYNAMIC_SET];
    // A new proxy joins the head of the current stage's list.
    std::vector<btDbvtNode*> gathered;
    btDbvtProxy* proxy = broadphase.m_stageRoots[broadphase.m_stageCurrent];
    for (int i = 0; i < count && proxy; ++i, proxy = proxy->links[1]) {
        if (!frozenProxy(proxy))
            continue;
        btDbvtVolume volume = proxy->leaf->volume;
        dynamicSet.remove(proxy->leaf);
        btDbvtNode* leaf = treeSurgery::newNode();
        leaf->volume = volume;
        leaf->data = proxy;
        proxy->leaf = leaf;
        gathered.push_back(leaf);
    }
    if (gathered.empty())
        return;
    btDbvtNode* subtree = treeSurgery::buildOver(gathered);
    // Earlier batches hang off the root one above the other; equal ones are
    // paired as a binary counter carries, so the chain stays logarithmic.
    for (int i = 0; i < merges; ++i) {
        btDbvtNode* top = dynamicSet.m_root;
        if (!top || top->isleaf())
            break;
        btDbvtNode* earlier = top->childs[1];
        dynamicSet.m_root = top->childs[0];
        dynamicSet.m_root->parent = nullptr;
        treeSurgery::freeNode(top);
        subtree = treeSurgery::joinAbove(earlier, {subtree});
    }
    dynamicSet.m_root = treeSurgery::joinAbove(dynamicSet.m_root, {subtree});
    dynamicSet.m_leaves += static_cast<int>(gathered.size());
}
