#pragma once
// The broadphase's static tree, kept as tight as a load builds it while
// bricks come and go a few at a time.
//
// Inserts alone, wherever they put a leaf, leave boxes that span places a
// load keeps apart, and a build that grows brick by brick ends with every
// query walking much of the tree. So space is cut into cells, each halved
// (along x, z and y in turn) once it holds more than a few hundred leaves:
// the leaves whose box's centre lies in one cell make a region, a subtree
// built top-down, and the tree's top is built top-down over the regions'
// roots. No box below the top spans two regions' places.
// A step's leaves go into their region as one subtree: beside the leaves
// put in since the region was built, which hang apart from the built ones
// below the region's root, where it widens them least. A region is built
// afresh once half of the leaves it holds came in so, or, once a quarter
// did, half a second after its last insertion (players stand on what they
// have just built); leaves taken out again no longer count. Leaves that
// went in far deeper than built ones would lie have the least part above
// them rebuilt that brings them back. A new region goes into the top where
// it widens it least, and the top is built afresh once a sixteenth of what
// it holds (regions, and leaves kept apart) is new. During play a step rebuilds a few thousand leaves at
// most; a load catches up at once.
//
// Regions are known by their roots, which Bullet frees when it takes a leaf
// out (its parent goes with it): the broadphase tells this tree first.
//
// Bodies at rest (a dropped item, a prop, a car) join the static set too,
// until they wake or go. Their boxes are no bricks' (large, far off,
// outsized, and soon gone again), so their leaves are kept apart: in the top
// beside the regions' roots, as outsized boxes are, never within a region,
// where they would count towards its rebuilding and widen its boxes.

#include "physics.h"

#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class staticTree {
public:
    explicit staticTree(btDbvt& set) : tree(set) {}

    // Puts leaves (their boxes set, no parents) into the tree: into their
    // regions or, when they are many beside the tree, by building it afresh.
    void add(std::vector<btDbvtNode*>& leaves);
    // Puts the leaf of a body at rest (its box set, no parent) into the
    // tree's top.
    void addApart(btDbvtNode* leaf);
    // Rebuilds every region that is due, and the top when it is: after a
    // load, so that the steps after it have nothing left to do.
    void catchUp();
    // Bullet is about to take this leaf out of the tree.
    void leaving(btDbvtNode* leaf);
    // One step's share of the rebuilding.
    void upkeep();
    // Bullet emptied the tree.
    void forget();

    // Each region's root and the subtree of the leaves put in since it was
    // built (null for none), for checking the tree.
    struct regionNodes {
        const btDbvtNode* root;
        const btDbvtNode* fresh;
    };
    std::vector<regionNodes> regionsForChecking() const;
    // The leaves kept in the top, apart from every region.
    std::vector<const btDbvtNode*> apartForChecking() const;
    // Leaves put through the rebuilding of regions and parts of them so far,
    // for checking the upkeep's share.
    int64_t rebuiltLeaves() const { return rebuilt; }

private:
    struct region {
        btDbvtNode* root = nullptr;
        // The subtree of the leaves put in since it was built, the root's
        // second child; null while there are none.
        btDbvtNode* fresh = nullptr;
        int leaves = 0;
        // The leaves it holds that were put in since it was last built. One
        // taken out again takes what its insertion did to the region's
        // boxes with it (Bullet shrinks them), and no longer counts.
        std::vector<const btDbvtNode*> inserted;
        int added() const { return static_cast<int>(inserted.size()); }
        // The step of the last of them.
        int64_t lastAdded = -1;
    };
    struct insertion {
        uint64_t cell;
        int64_t step;
    };

    btDbvt& tree;
    // By cell; looked up for every step's bricks.
    std::unordered_map<uint64_t, region> regions;
    std::unordered_map<const btDbvtNode*, uint64_t> roots;
    // Leaves in the top, apart from the regions: bodies at rest and outsized
    // boxes.
    std::unordered_set<const btDbvtNode*> apart;
    // Regions grown by insertion past their bounds, to be built afresh.
    std::set<uint64_t> due;
    // Cells cut in two.
    std::unordered_set<uint64_t> divided;
    // The depth of the cell cellOf found last.
    int lastDepth = 0;
    // Regions and leaves gone into the top since it was last built.
    int newRegions = 0;
    // Steps of upkeep so far.
    int64_t steps = 0;
    int64_t rebuilt = 0;
    // Regions that took leaves by insertion, oldest first; one whose last
    // insertion is quiet for a while is built afresh when a step has room.
    std::deque<insertion> settling;

    uint64_t cellOf(const btVector3& point);
    void addToRegion(uint64_t cell, std::vector<btDbvtNode*>& leaves);
    // Rebuilds the least part of a region's new leaves above a subtree of
    // `size` leaves just put in that brings them within their depth.
    void rebalanceAbove(region& r, btDbvtNode* subtree, int size);
    btDbvtNode* buildRegions(uint64_t cell, std::vector<btDbvtNode*>& leaves);
    // Builds a region afresh, with the leaves joining it.
    void rebuildRegion(uint64_t cell, const std::vector<btDbvtNode*>& joining = {});
    void rebuildTopWhenDue();
    void rebuildTop();
    // Takes the top apart, freeing its inner nodes: the regions' roots and
    // the leaves kept apart are left.
    void takeTop(std::vector<btDbvtNode*>& kept);
    void rebuildAll(std::vector<btDbvtNode*>& leaves);
    void forgetRegions();
    bool isRoot(const btDbvtNode* node) const { return roots.count(node) != 0; }
};
