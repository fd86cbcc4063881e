#include "staticProxies.h"

#include "trackingDynamicsWorld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <vector>

namespace {

// Leaves per bucket of Bullet's top-down build: its bottom-up pass within a
// bucket costs the cube of its size.
constexpr int bucketSize = 8;
// Fewer new leaves than this fraction of the static tree go in as one subtree
// instead of rebuilding the whole tree.
constexpr int rebuildFraction = 8;

// The broadphase's stage lists are linked through links[0] (previous) and
// links[1] (next); a proxy joins at the head.
void unlink(btDbvtProxy* proxy, btDbvtProxy*& list)
{
    if (proxy->links[0])
        proxy->links[0]->links[1] = proxy->links[1];
    else
        list = proxy->links[1];
    if (proxy->links[1])
        proxy->links[1]->links[0] = proxy->links[0];
}

void pushFront(btDbvtProxy* proxy, btDbvtProxy*& list)
{
    proxy->links[0] = nullptr;
    proxy->links[1] = list;
    if (list)
        list->links[0] = proxy;
    list = proxy;
}

// Nodes are allocated as btDbvt allocates its own, so that it can free them.
btDbvtNode* newNode()
{
    return new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
}

// Takes the leaves out from under a node, freeing the inner nodes.
void takeLeaves(btDbvtNode* top, std::vector<btDbvtNode*>& leaves)
{
    std::vector<btDbvtNode*> pending;
    if (top)
        pending.push_back(top);
    while (!pending.empty()) {
        btDbvtNode* node = pending.back();
        pending.pop_back();
        if (node->isleaf()) {
            leaves.push_back(node);
            continue;
        }
        pending.push_back(node->childs[1]);
        pending.push_back(node->childs[0]);
        btAlignedFree(node);
    }
}

// Empties a tree into its leaves, freeing its inner nodes.
void takeLeaves(btDbvt& tree, std::vector<btDbvtNode*>& leaves)
{
    takeLeaves(tree.m_root, leaves);
    tree.m_root = nullptr;
    tree.m_leaves = 0;
}

// Any tree over the leaves, in their order: only a frame for Bullet's
// top-down rebuild, which keeps the leaves and replaces the inner nodes.
btDbvtNode* frame(std::vector<btDbvtNode*>& leaves, std::size_t first, std::size_t last)
{
    if (last - first == 1)
        return leaves[first];
    std::size_t middle = first + (last - first) / 2;
    btDbvtNode* node = newNode();
    node->childs[0] = frame(leaves, first, middle);
    node->childs[1] = frame(leaves, middle, last);
    node->childs[0]->parent = node;
    node->childs[1]->parent = node;
    Merge(node->childs[0]->volume, node->childs[1]->volume, node->volume);
    return node;
}

// Widens the boxes from `node` up until one already holds its changed child.
void widenAbove(btDbvtNode* node, const btDbvtNode* changed)
{
    for (; node && !node->volume.Contain(changed->volume); node = node->parent) {
        Merge(node->childs[0]->volume, node->childs[1]->volume, node->volume);
        changed = node;
    }
}

// Bullet's leaf insertion, for the root of a whole subtree: it goes beside
// the leaf nearest to it and the boxes above are widened. Returns how deep
// the subtree's root now lies.
int insertSubtree(btDbvt& tree, btDbvtNode* subtree, int leafCount)
{
    tree.m_leaves += leafCount;
    if (!tree.m_root) {
        tree.m_root = subtree;
        subtree->parent = nullptr;
        return 0;
    }
    int depth = 1;
    btDbvtNode* sibling = tree.m_root;
    for (; sibling->isinternal(); ++depth)
        sibling = sibling->childs[Select(subtree->volume, sibling->childs[0]->volume, sibling->childs[1]->volume)];
    btDbvtNode* above = sibling->parent;
    btDbvtNode* joint = newNode();
    joint->parent = above;
    Merge(subtree->volume, sibling->volume, joint->volume);
    joint->childs[0] = sibling;
    joint->childs[1] = subtree;
    sibling->parent = joint;
    subtree->parent = joint;
    if (!above) {
        tree.m_root = joint;
        return depth;
    }
    above->childs[above->childs[0] == sibling ? 0 : 1] = joint;
    widenAbove(above, joint);
    return depth;
}

// Bullet's top-down build joins the leaves whose merged box is smallest and
// splits them by their centres. A box with a coordinate that is not a number
// or not finite has neither a size nor a side: the build then finds no pair
// to join and writes a node before its own array of leaves, over the address
// that its aligned allocation keeps there to be freed. Such leaves (a body
// whose motion broke down, put back into the world) go in after the build,
// one at a time, by Bullet's insertion rule. Within BT_LARGE_FLOAT, the
// ground plane's reach, every merged box has a finite size.
bool orderable(const btDbvtNode* leaf)
{
    auto tame = [](double v) { return std::fabs(v) <= BT_LARGE_FLOAT; };
    for (int i = 0; i < 3; ++i)
        if (!tame(leaf->volume.Mins()[i]) || !tame(leaf->volume.Maxs()[i]))
            return false;
    return true;
}

void buildTopDown(btDbvt& tree, std::vector<btDbvtNode*>& leaves)
{
    if (leaves.empty())
        return;
    tree.m_root = frame(leaves, 0, leaves.size());
    tree.m_root->parent = nullptr;
    tree.m_leaves = static_cast<int>(leaves.size());
    tree.optimizeTopDown(bucketSize);
}

// Makes the empty tree hold exactly these leaves, built top-down.
void rebuild(btDbvt& tree, std::vector<btDbvtNode*>& leaves)
{
    if (std::all_of(leaves.begin(), leaves.end(), orderable)) {
        buildTopDown(tree, leaves);
        return;
    }
    std::vector<btDbvtNode*> orderly;
    std::vector<btDbvtNode*> wild;
    for (btDbvtNode* leaf : leaves)
        (orderable(leaf) ? orderly : wild).push_back(leaf);
    buildTopDown(tree, orderly);
    for (btDbvtNode* leaf : wild)
        insertSubtree(tree, leaf, 1);
}

// The leaves as one subtree, built top-down; null for none.
btDbvtNode* subtreeOf(std::vector<btDbvtNode*>& leaves)
{
    btDbvt scratch;
    rebuild(scratch, leaves);
    btDbvtNode* root = scratch.m_root;
    scratch.m_root = nullptr;
    scratch.m_leaves = 0;
    return root;
}

// How many leaves hang below a node, and how far below it the deepest does.
struct subtreeShape {
    int leaves = 0;
    int height = 0;
};

subtreeShape shapeOf(const btDbvtNode* top)
{
    subtreeShape shape;
    std::vector<std::pair<const btDbvtNode*, int>> pending{{top, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->isleaf()) {
            ++shape.leaves;
            shape.height = std::max(shape.height, depth);
            continue;
        }
        pending.push_back({node->childs[0], depth + 1});
        pending.push_back({node->childs[1], depth + 1});
    }
    return shape;
}

// Twice the binary logarithm of a tree's size: how deep its leaves may lie
// before a part of it is rebuilt top-down.
int depthBound(int leaves)
{
    return 2 * static_cast<int>(std::bit_width(static_cast<unsigned>(leaves)));
}

// Bullet's insertion puts bricks planted side by side beside one another, so
// a growing build becomes a chain that every later brick and every query
// walks. As in a scapegoat tree, an insert that leaves a leaf too deep for
// the tree has the lowest subtree above it that is too deep for its own size
// rebuilt top-down: the leaves stay within about twice the logarithm of the
// tree's size, and a rebuild is paid for by the inserts that unbalanced it.
void insertBalanced(btDbvt& tree, btDbvtNode* subtree)
{
    subtreeShape shape = shapeOf(subtree);
    int depth = insertSubtree(tree, subtree, shape.leaves) + shape.height;
    // A top-down build leaves up to a bucket's bottom-up levels below its
    // balanced part, and fewer levels than that are not worth a rebuild.
    if (depth <= depthBound(tree.m_leaves) + bucketSize)
        return;
    int leaves = shape.leaves;
    int up = shape.height;
    btDbvtNode* node = subtree;
    while (node->parent) {
        btDbvtNode* above = node->parent;
        leaves += shapeOf(above->childs[above->childs[0] == node ? 1 : 0]).leaves;
        node = above;
        if (++up > depthBound(leaves))
            break;
    }
    btDbvtNode* above = node->parent;
    int side = above && above->childs[1] == node ? 1 : 0;
    std::vector<btDbvtNode*> gathered;
    gathered.reserve(static_cast<std::size_t>(leaves));
    takeLeaves(node, gathered);
    btDbvtNode* fresh = subtreeOf(gathered);
    fresh->parent = above;
    if (!above) {
        tree.m_root = fresh;
        return;
    }
    above->childs[side] = fresh;
    // The same leaves: the same box, unless one is not a number.
    widenAbove(above, fresh);
}

// The subtree and the tree's old root become the two children of a new root.
void joinAtRoot(btDbvt& tree, btDbvtNode* subtree, int leafCount)
{
    tree.m_leaves += leafCount;
    subtree->parent = nullptr;
    if (!tree.m_root) {
        tree.m_root = subtree;
        return;
    }
    btDbvtNode* joint = newNode();
    joint->childs[0] = tree.m_root;
    joint->childs[1] = subtree;
    Merge(tree.m_root->volume, subtree->volume, joint->volume);
    tree.m_root->parent = joint;
    subtree->parent = joint;
    tree.m_root = joint;
}

bool frozenProxy(const btDbvtProxy* proxy)
{
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return object && trackingDynamicsWorld::frozen(*object);
}

} // namespace

void settleStaticProxies(btDbvtBroadphase& broadphase)
{
    constexpr int fixedStage = btDbvtBroadphase::STAGECOUNT;
    btDbvt& dynamicSet = broadphase.m_sets[btDbvtBroadphase::DYNAMIC_SET];
    btDbvt& staticSet = broadphase.m_sets[btDbvtBroadphase::FIXED_SET];

    int moving = 0;
    for (int stage = 0; stage < fixedStage; ++stage)
        for (btDbvtProxy* proxy = broadphase.m_stageRoots[stage]; proxy; proxy = proxy->links[1])
            moving += frozenProxy(proxy) ? 1 : 0;
    if (moving == 0)
        return;

    // The dynamic set mostly empties: it is taken apart and rebuilt from the
    // leaves that stay, rather than losing the others one removal at a time.
    std::vector<btDbvtNode*> leaves;
    leaves.reserve(static_cast<std::size_t>(dynamicSet.m_leaves));
    takeLeaves(dynamicSet, leaves);
    std::vector<btDbvtNode*> staying;
    std::vector<btDbvtNode*> settled;
    settled.reserve(static_cast<std::size_t>(moving));
    for (btDbvtNode* leaf : leaves) {
        auto* proxy = static_cast<btDbvtProxy*>(leaf->data);
        leaf->parent = nullptr;
        if (!frozenProxy(proxy)) {
            staying.push_back(leaf);
            continue;
        }
        unlink(proxy, broadphase.m_stageRoots[proxy->stage]);
        pushFront(proxy, broadphase.m_stageRoots[fixedStage]);
        proxy->stage = fixedStage;
        // The static set holds a proxy's exact box, as Bullet's own move does.
        leaf->volume = btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax);
        settled.push_back(leaf);
    }
    rebuild(dynamicSet, staying);

    if (static_cast<std::size_t>(staticSet.m_leaves) < settled.size() * rebuildFraction) {
        takeLeaves(staticSet, settled);
        rebuild(staticSet, settled);
        // Freshly built: nothing left for the per-step rebalancing to do.
        broadphase.m_fixedleft = 0;
        return;
    }
    insertBalanced(staticSet, subtreeOf(settled));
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
        btDbvtNode* leaf = newNode();
        leaf->volume = volume;
        leaf->data = proxy;
        proxy->leaf = leaf;
        gathered.push_back(leaf);
    }
    if (gathered.empty())
        return;
    btDbvtNode* subtree = subtreeOf(gathered);
    // Earlier batches hang off the root one above the other; equal ones are
    // paired as a binary counter carries, so the chain stays logarithmic.
    for (int i = 0; i < merges; ++i) {
        btDbvtNode* top = dynamicSet.m_root;
        if (!top || top->isleaf())
            break;
        btDbvtNode* earlier = top->childs[1];
        dynamicSet.m_root = top->childs[0];
        dynamicSet.m_root->parent = nullptr;
        btAlignedFree(top);
        btDbvtNode* joint = newNode();
        joint->childs[0] = earlier;
        joint->childs[1] = subtree;
        earlier->parent = joint;
        subtree->parent = joint;
        Merge(earlier->volume, subtree->volume, joint->volume);
        subtree = joint;
    }
    joinAtRoot(dynamicSet, subtree, static_cast<int>(gathered.size()));
}
