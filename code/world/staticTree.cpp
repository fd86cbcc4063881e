#include "staticTree.h"

#include "treeSurgery.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

using namespace treeSurgery;

namespace {

// Space is halved again and again, along x, z and y in turn, from one cell
// 65,536 units on a side (the grid's whole width) down to cells of 4 units.
constexpr double widestSide = 65536;
constexpr int deepest = 3 * 14;
constexpr int halvingAxis[3] = {0, 2, 1};
// A region of more leaves than this is cut into its halves' regions, so
// that the top holds a few thousand regions in a world of a million bricks
// and a region's rebuild stays well under a millisecond.
constexpr int regionLeaves = 512;
// A region is rebuilt once this share of its leaves went in by insertion.
constexpr int regionDue = 2;
// A leaf that went in this much deeper than twice the depth of the region's
// new leaves built has a part of them above it rebuilt: bricks planted in a
// row make a chain that every later insertion walks down.
constexpr int deeperThanBuilt = 4;
// A region that took this share of its leaves by insertion is built afresh
// once it has been quiet for this many steps.
constexpr int quietDue = 4;
constexpr int64_t quietSteps = 25;
// The top is rebuilt once this share of the regions went in by insertion.
constexpr int topDue = 16;
// Leaves rebuilt in one step at most, past the first region.
constexpr int stepLeaves = 2048;
// Fewer new leaves than this share of the tree go into their regions
// instead of the whole tree being built afresh, as a load builds it.
constexpr int rebuildFraction = 8;

// A cell's key: its depth, then its place along each axis in cells of its
// size.
constexpr int placeBits = 19;
constexpr uint64_t placeMask = (uint64_t(1) << placeBits) - 1;

// The inverse of a cell's side along each axis, by depth: sides are powers
// of two, so multiplying by it divides exactly, and more cheaply.
struct cellSides {
    double perSide[deepest + 1][3];
    cellSides()
    {
        int halvings[3] = {0, 0, 0};
        for (int depth = 0; depth <= deepest; ++depth) {
            for (int axis = 0; axis < 3; ++axis)
                perSide[depth][axis] = std::ldexp(1 / widestSide, halvings[axis]);
            ++halvings[halvingAxis[depth % 3]];
        }
    }
};
const cellSides sides;

double perSideAt(int depth, int axis)
{
    return sides.perSide[depth][axis];
}

int64_t placeAlong(double coordinate, double perSide)
{
    constexpr double reach = double(int64_t(1) << (placeBits - 1));
    double place = std::floor(coordinate * perSide);
    if (std::isnan(place))
        return 0;
    return static_cast<int64_t>(std::clamp(place, -reach, reach - 1));
}

uint64_t cellKey(int depth, const int64_t place[3])
{
    return uint64_t(depth) << (3 * placeBits) | (uint64_t(place[0]) & placeMask) << (2 * placeBits) |
           (uint64_t(place[1]) & placeMask) << placeBits | (uint64_t(place[2]) & placeMask);
}

int depthOf(uint64_t key)
{
    return static_cast<int>(key >> (3 * placeBits));
}

uint64_t cellAt(int depth, const btVector3& point)
{
    int64_t place[3];
    for (int axis = 0; axis < 3; ++axis)
        place[axis] = placeAlong(point[axis], perSideAt(depth, axis));
    return cellKey(depth, place);
}

// The half of `cell` that holds a point, or the nearer one.
uint64_t halfOf(uint64_t cell, const btVector3& point)
{
    int depth = depthOf(cell);
    int64_t place[3];
    for (int axis = 0; axis < 3; ++axis) {
        uint64_t raw = cell >> ((2 - axis) * placeBits) & placeMask;
        // Back from its bits to a signed number.
        place[axis] = static_cast<int64_t>(raw ^ (uint64_t(1) << (placeBits - 1))) - (int64_t(1) << (placeBits - 1));
    }
    int axis = halvingAxis[depth % 3];
    int64_t first = 2 * place[axis];
    place[axis] = std::clamp(placeAlong(point[axis], perSideAt(depth + 1, axis)), first, first + 1);
    return cellKey(depth + 1, place);
}

bool never(const btDbvtNode*)
{
    return false;
}

// How deep the leaves of a top-down build of this many lie.
int heightOf(int leaves)
{
    return static_cast<int>(std::bit_width(static_cast<unsigned>(leaves - 1)));
}

// Twice that: how deep the leaves of a region of this many may lie before a
// part of it is rebuilt.
int depthFor(int leaves)
{
    return 2 * static_cast<int>(std::bit_width(static_cast<unsigned>(leaves)));
}

int leavesUnder(const btDbvtNode* top)
{
    int leaves = 0;
    std::vector<const btDbvtNode*> pending{top};
    while (!pending.empty()) {
        const btDbvtNode* node = pending.back();
        pending.pop_back();
        if (node->isleaf()) {
            ++leaves;
            continue;
        }
        pending.push_back(node->childs[0]);
        pending.push_back(node->childs[1]);
    }
    return leaves;
}

} // namespace

uint64_t staticTree::cellOf(const btVector3& point)
{
    // The cells a point lies in are divided from the widest down to one
    // depth: the first one that is not is its region's. Bricks planted
    // together mostly find it at the depth found last.
    auto dividedAt = [&](int depth) { return divided.count(cellAt(depth, point)) != 0; };
    if (!dividedAt(lastDepth) && (lastDepth == 0 || dividedAt(lastDepth - 1)))
        return cellAt(lastDepth, point);
    int low = 0;
    int high = deepest;
    while (low < high) {
        int middle = (low + high) / 2;
        if (dividedAt(middle))
            low = middle + 1;
        else
            high = middle;
    }
    lastDepth = low;
    return cellAt(low, point);
}

void staticTree::add(std::vector<btDbvtNode*>& leaves)
{
    if (leaves.empty())
        return;
    if (static_cast<std::size_t>(tree.m_leaves) < leaves.size() * rebuildFraction) {
        rebuildAll(leaves);
        return;
    }
    std::map<uint64_t, std::vector<btDbvtNode*>> byCell;
    for (btDbvtNode* leaf : leaves) {
        if (outsized(leaf->volume)) {
            addApart(leaf);
            continue;
        }
        byCell[cellOf(leaf->volume.Center())].push_back(leaf);
    }
    for (auto& [cell, inCell] : byCell)
        addToRegion(cell, inCell);
}

void staticTree::addApart(btDbvtNode* leaf)
{
    ++tree.m_leaves;
    apart.insert(leaf);
    ++newRegions;
    if (!tree.m_root || outsized(leaf->volume))
        tree.m_root = joinAbove(tree.m_root, {leaf});
    else
        insertBeside(tree, tree.m_root, leaf, [this](const btDbvtNode* n) { return isRoot(n); });
}

void staticTree::addToRegion(uint64_t cell, std::vector<btDbvtNode*>& leaves)
{
    tree.m_leaves += static_cast<int>(leaves.size());
    auto found = regions.find(cell);
    if (found == regions.end()) {
        btDbvtNode* built = buildRegions(cell, leaves);
        if (!tree.m_root)
            tree.m_root = built;
        else
            insertBeside(tree, tree.m_root, built, [this](const btDbvtNode* n) { return isRoot(n); });
        return;
    }
    region& r = found->second;
    // Many at once (a script's plants between two steps) are built in with
    // the region rather than inserted one by one down a growing chain.
    if (static_cast<int>(leaves.size()) * regionDue >= r.leaves) {
        rebuildRegion(cell, leaves);
        return;
    }
    r.leaves += static_cast<int>(leaves.size());
    r.inserted.insert(r.inserted.end(), leaves.begin(), leaves.end());
    // A step's bricks in one region go in as one subtree, beside the
    // region's new leaves: those stand apart from the built ones, below the
    // region's root, so that the search for a place walks only the few
    // lately touched, and the built boxes stay as tight as they were built.
    const int size = static_cast<int>(leaves.size());
    btDbvtNode* subtree = size == 1 ? leaves.front() : buildOver(leaves);
    if (!r.fresh) {
        place at = placeOf(r.root);
        btDbvtNode* joint = joinAbove(r.root, {subtree});
        hang(tree, at, joint);
        roots.erase(r.root);
        roots[joint] = cell;
        r.root = joint;
        r.fresh = subtree;
    } else {
        btDbvtNode* joint = insertBeside(tree, r.fresh, subtree, never);
        if (joint->childs[0] == r.fresh)
            r.fresh = joint;
        const int deepestLeaf = depthFor(r.added()) + deeperThanBuilt;
        int depth = heightOf(size) + 1;
        for (const btDbvtNode* node = joint; node != r.fresh && depth <= deepestLeaf; node = node->parent)
            ++depth;
        if (depth > deepestLeaf)
            rebalanceAbove(r, subtree, size);
    }
    if (r.lastAdded != steps) {
        r.lastAdded = steps;
        settling.push_back({cell, steps});
    }
    if (r.added() * regionDue >= r.leaves)
        due.insert(cell);
}

void staticTree::rebalanceAbove(region& r, btDbvtNode* subtree, int size)
{
    // As in a scapegoat tree, the lowest node above them that lies deeper
    // than a built subtree of its size would is built afresh (at the most,
    // the region's new leaves): the leaves come back within their bound at
    // the cost of that subtree alone, and bricks planted in a row are rebuilt
    // a short piece at a time rather than with their whole region.
    int below = heightOf(size);
    btDbvtNode* node = subtree;
    while (node != r.fresh && below <= depthFor(size)) {
        btDbvtNode* above = node->parent;
        size += leavesUnder(above->childs[above->childs[0] == node ? 1 : 0]);
        node = above;
        ++below;
    }
    const bool allNew = node == r.fresh;
    place at = placeOf(node);
    std::vector<btDbvtNode*> gathered;
    takeLeaves(node, gathered);
    rebuilt += static_cast<int64_t>(gathered.size());
    btDbvtNode* built = buildOver(gathered);
    hang(tree, at, built);
    if (allNew)
        r.fresh = built;
}

btDbvtNode* staticTree::buildRegions(uint64_t cell, std::vector<btDbvtNode*>& leaves)
{
    if (static_cast<int>(leaves.size()) <= regionLeaves || depthOf(cell) == deepest) {
        btDbvtNode* root = buildOver(leaves);
        region& made = regions[cell] = region{};
        made.root = root;
        made.leaves = static_cast<int>(leaves.size());
        roots[root] = cell;
        ++newRegions;
        return root;
    }
    divided.insert(cell);
    std::map<uint64_t, std::vector<btDbvtNode*>> byHalf;
    for (btDbvtNode* leaf : leaves)
        byHalf[halfOf(cell, leaf->volume.Center())].push_back(leaf);
    std::vector<btDbvtNode*> built;
    for (auto& [half, inHalf] : byHalf)
        built.push_back(buildRegions(half, inHalf));
    return buildOver(built);
}

void staticTree::upkeep()
{
    ++steps;
    int spent = 0;
    while (!due.empty()) {
        uint64_t cell = *due.begin();
        int leaves = regions[cell].leaves;
        if (spent > 0 && spent + leaves > stepLeaves)
            return;
        spent += leaves;
        rebuildRegion(cell);
    }
    while (!settling.empty() && settling.front().step + quietSteps <= steps) {
        const insertion last = settling.front();
        auto found = regions.find(last.cell);
        if (found == regions.end() || found->second.added() * quietDue < found->second.leaves ||
            found->second.lastAdded != last.step) {
            settling.pop_front();
            continue;
        }
        if (spent > 0 && spent + found->second.leaves > stepLeaves)
            break;
        settling.pop_front();
        spent += found->second.leaves;
        rebuildRegion(last.cell);
    }
    rebuildTopWhenDue();
}

void staticTree::catchUp()
{
    while (!due.empty())
        rebuildRegion(*due.begin());
    rebuildTopWhenDue();
}

void staticTree::rebuildRegion(uint64_t cell, const std::vector<btDbvtNode*>& joining)
{
    region r = std::move(regions[cell]);
    regions.erase(cell);
    due.erase(cell);
    roots.erase(r.root);
    place at = placeOf(r.root);
    std::vector<btDbvtNode*> leaves;
    takeLeaves(r.root, leaves);
    leaves.insert(leaves.end(), joining.begin(), joining.end());
    rebuilt += static_cast<int64_t>(leaves.size());
    int before = newRegions;
    btDbvtNode* built = buildRegions(cell, leaves);
    // The same region again is nothing new for the top.
    if (newRegions == before + 1 && isRoot(built))
        --newRegions;
    hang(tree, at, built);
}

void staticTree::rebuildTopWhenDue()
{
    if (newRegions > 0 && static_cast<std::size_t>(newRegions) * topDue >= regions.size() + apart.size())
        rebuildTop();
}

void staticTree::rebuildTop()
{
    newRegions = 0;
    std::vector<btDbvtNode*> kept;
    takeTop(kept);
    tree.m_root = buildOver(kept);
}

void staticTree::takeTop(std::vector<btDbvtNode*>& kept)
{
    std::vector<btDbvtNode*> pending;
    if (tree.m_root)
        pending.push_back(tree.m_root);
    while (!pending.empty()) {
        btDbvtNode* node = pending.back();
        pending.pop_back();
        if (isRoot(node) || node->isleaf()) {
            kept.push_back(node);
            continue;
        }
        pending.push_back(node->childs[1]);
        pending.push_back(node->childs[0]);
        freeNode(node);
    }
    tree.m_root = nullptr;
}

void staticTree::rebuildAll(std::vector<btDbvtNode*>& added)
{
    // The regions' leaves go into the cells afresh; the leaves of the top
    // stay apart.
    std::vector<btDbvtNode*> top;
    takeTop(top);
    std::vector<btDbvtNode*> leaves;
    leaves.reserve(static_cast<std::size_t>(tree.m_leaves) + added.size());
    std::vector<btDbvtNode*> parts;
    for (btDbvtNode* node : top) {
        if (isRoot(node)) {
            takeLeaves(node, leaves);
        } else {
            apart.insert(node);
            parts.push_back(node);
        }
    }
    const int total = static_cast<int>(leaves.size() + parts.size() + added.size());
    leaves.insert(leaves.end(), added.begin(), added.end());
    forgetRegions();
    std::map<uint64_t, std::vector<btDbvtNode*>> byCell;
    for (btDbvtNode* leaf : leaves) {
        if (outsized(leaf->volume)) {
            apart.insert(leaf);
            parts.push_back(leaf);
        } else {
            byCell[cellOf(leaf->volume.Center())].push_back(leaf);
        }
    }
    for (auto& [cell, inCell] : byCell)
        parts.push_back(buildRegions(cell, inCell));
    // Any frame will do: the top is built over the regions' roots next.
    tree.m_root = joinAbove(nullptr, parts);
    tree.m_leaves = total;
    rebuildTop();
}

void staticTree::leaving(btDbvtNode* leaf)
{
    // Its parent is a node of the top, which no region knows.
    if (apart.erase(leaf) != 0)
        return;
    auto own = roots.find(leaf);
    if (own != roots.end()) {
        regions.erase(own->second);
        due.erase(own->second);
        roots.erase(own);
        return;
    }
    auto counted = regions.find(cellOf(leaf->volume.Center()));
    // Bullet frees the leaf's parent and hangs its sibling in its place.
    if (btDbvtNode* parent = leaf->parent) {
        btDbvtNode* sibling = parent->childs[parent->childs[0] == leaf ? 1 : 0];
        auto above = roots.find(parent);
        if (above != roots.end()) {
            uint64_t cell = above->second;
            roots.erase(above);
            roots[sibling] = cell;
            region& r = regions[cell];
            r.root = sibling;
            // Its built and its new leaves were the two sides: one side is
            // all there is now.
            r.fresh = nullptr;
        } else if (counted != regions.end() && counted->second.fresh == parent) {
            counted->second.fresh = sibling;
        }
    }
    if (counted == regions.end())
        return;
    region& r = counted->second;
    if (r.leaves > 1)
        --r.leaves;
    auto inserted = std::find(r.inserted.begin(), r.inserted.end(), leaf);
    if (inserted != r.inserted.end()) {
        *inserted = r.inserted.back();
        r.inserted.pop_back();
    }
}

void staticTree::forget()
{
    forgetRegions();
    apart.clear();
}

void staticTree::forgetRegions()
{
    regions.clear();
    roots.clear();
    due.clear();
    divided.clear();
    settling.clear();
    newRegions = 0;
}

std::vector<staticTree::regionNodes> staticTree::regionsForChecking() const
{
    std::vector<regionNodes> out;
    for (const auto& [cell, r] : regions)
        out.push_back({r.root, r.fresh});
    return out;
}

std::vector<const btDbvtNode*> staticTree::apartForChecking() const
{
    return {apart.begin(), apart.end()};
}
