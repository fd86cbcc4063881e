#include "treeSurgery.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace treeSurgery {

namespace {

// Longer than any brick or build can be (the grid spans 65,536 units).
constexpr double outsizedSide = 1e6;
// Inner nodes freed by a rebuild serve the next one: a region's rebuild
// would otherwise spend most of its time in the allocator.
constexpr std::size_t spareKept = 1 << 16;

struct spareNodes {
    std::vector<btDbvtNode*> nodes;
    ~spareNodes()
    {
        for (btDbvtNode* node : nodes)
            btAlignedFree(node);
    }
};
thread_local spareNodes spare;

// Half a box's surface: what a box's share of queries grows with.
double area(const btDbvtVolume& box)
{
    btVector3 s = box.Lengths();
    return s.x() * s.y() + s.y() * s.z() + s.z() * s.x();
}

double mergedArea(const btDbvtVolume& a, const btDbvtVolume& b)
{
    btDbvtVolume merged;
    Merge(a, b, merged);
    return area(merged);
}

// Widens the boxes from `node` up until one already holds its changed child.
void widenAbove(btDbvtNode* node, const btDbvtNode* changed)
{
    for (; node && !node->volume.Contain(changed->volume); node = node->parent) {
        Merge(node->childs[0]->volume, node->childs[1]->volume, node->volume);
        changed = node;
    }
}

// A node to build over, with its centre at hand: the build reorders these
// many times, and reaching into the nodes each time would miss the cache.
struct buildItem {
    btVector3 centre;
    btDbvtNode* node;
};

// A top-down build: the nodes are split at the median of their centres
// along the axis where the centres spread widest, as far down as they go.
btDbvtNode* buildRange(buildItem* first, buildItem* last)
{
    const std::ptrdiff_t count = last - first;
    if (count == 1)
        return first->node;
    btVector3 low = first->centre;
    btVector3 high = low;
    for (buildItem* item = first + 1; item != last; ++item) {
        low.setMin(item->centre);
        high.setMax(item->centre);
    }
    const int axis = (high - low).maxAxis();
    buildItem* middle = first + count / 2;
    std::nth_element(first, middle, last,
                     [axis](const buildItem& a, const buildItem& b) { return a.centre[axis] < b.centre[axis]; });
    btDbvtNode* node = newNode();
    node->childs[0] = buildRange(first, middle);
    node->childs[1] = buildRange(middle, last);
    node->childs[0]->parent = node;
    node->childs[1]->parent = node;
    Merge(node->childs[0]->volume, node->childs[1]->volume, node->volume);
    return node;
}

} // namespace

btDbvtNode* newNode()
{
    if (spare.nodes.empty())
        return new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
    btDbvtNode* node = spare.nodes.back();
    spare.nodes.pop_back();
    return new (node) btDbvtNode();
}

void freeNode(btDbvtNode* node)
{
    if (spare.nodes.size() < spareKept)
        spare.nodes.push_back(node);
    else
        btAlignedFree(node);
}

void takeLeaves(btDbvtNode* top, std::vector<btDbvtNode*>& leaves)
{
    std::vector<btDbvtNode*> pending;
    if (top)
        pending.push_back(top);
    while (!pending.empty()) {
        btDbvtNode* node = pending.back();
        pending.pop_back();
        if (node->isleaf()) {
            node->parent = nullptr;
            leaves.push_back(node);
            continue;
        }
        pending.push_back(node->childs[1]);
        pending.push_back(node->childs[0]);
        freeNode(node);
    }
}

bool outsized(const btDbvtVolume& box)
{
    auto tame = [](double v) { return std::fabs(v) <= BT_LARGE_FLOAT; };
    for (int i = 0; i < 3; ++i) {
        double low = box.Mins()[i];
        double high = box.Maxs()[i];
        if (!tame(low) || !tame(high) || !(high - low <= outsizedSide))
            return true;
    }
    return false;
}

btDbvtNode* joinAbove(btDbvtNode* subtree, const std::vector<btDbvtNode*>& nodes)
{
    for (btDbvtNode* node : nodes) {
        if (!subtree) {
            subtree = node;
            subtree->parent = nullptr;
            continue;
        }
        btDbvtNode* joint = newNode();
        joint->childs[0] = subtree;
        joint->childs[1] = node;
        subtree->parent = joint;
        node->parent = joint;
        Merge(subtree->volume, node->volume, joint->volume);
        subtree = joint;
    }
    return subtree;
}

// An outsized box's centre may not be a number: the median split could not
// order it.
btDbvtNode* buildOver(std::vector<btDbvtNode*>& nodes)
{
    std::vector<buildItem> orderly;
    std::vector<btDbvtNode*> wide;
    orderly.reserve(nodes.size());
    for (btDbvtNode* node : nodes) {
        if (outsized(node->volume))
            wide.push_back(node);
        else
            orderly.push_back({node->volume.Center(), node});
    }
    btDbvtNode* built = nullptr;
    if (!orderly.empty()) {
        built = buildRange(orderly.data(), orderly.data() + orderly.size());
        built->parent = nullptr;
    }
    return joinAbove(built, wide);
}

place placeOf(const btDbvtNode* node)
{
    btDbvtNode* above = node->parent;
    return {above, above && above->childs[1] == node ? 1 : 0};
}

void hang(btDbvt& tree, place at, btDbvtNode* node)
{
    node->parent = at.above;
    if (!at.above) {
        tree.m_root = node;
        return;
    }
    at.above->childs[at.side] = node;
    widenAbove(at.above, node);
}

btDbvtNode* insertBeside(btDbvt& tree, btDbvtNode* from, btDbvtNode* subtree,
                         const std::function<bool(const btDbvtNode*)>& whole)
{
    const btDbvtVolume& box = subtree->volume;
    const bool wideSubtree = outsized(box);
    btDbvtNode* sibling = from;
    while (sibling->isinternal() && !whole(sibling)) {
        bool wide[2] = {outsized(sibling->childs[0]->volume), outsized(sibling->childs[1]->volume)};
        if (!wideSubtree && wide[0] != wide[1]) {
            sibling = sibling->childs[wide[0] ? 1 : 0];
            continue;
        }
        // A node made here costs its own area and the growth of the box it
        // replaces; one made below costs its area, or its child's growth,
        // besides that growth.
        double combined = mergedArea(sibling->volume, box);
        double here = 2 * combined;
        double inherited = 2 * (combined - area(sibling->volume));
        double down[2];
        for (int i = 0; i < 2; ++i) {
            const btDbvtNode* child = sibling->childs[i];
            double grown = mergedArea(child->volume, box);
            down[i] = (child->isleaf() || whole(child) ? grown : grown - area(child->volume)) + inherited;
        }
        if (here < down[0] && here < down[1])
            break;
        sibling = sibling->childs[down[0] <= down[1] ? 0 : 1];
    }
    place at = placeOf(sibling);
    btDbvtNode* joint = newNode();
    Merge(sibling->volume, box, joint->volume);
    joint->childs[0] = sibling;
    joint->childs[1] = subtree;
    sibling->parent = joint;
    subtree->parent = joint;
    hang(tree, at, joint);
    return joint;
}

} // namespace treeSurgery
