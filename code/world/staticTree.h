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
// A leaf goes into its region where it widens it least, and a region is
// built afresh once half of its leaves came in so, or one went in far deeper
// than a built region's leaves lie, or, once a quarter came in so, half a
// second after its last insertion (players stand on what they have just
// built); a new region goes into the top the same way, and the top is built
// afresh once a sixteenth of the regions are new. During play a step
// rebuilds a few thousand leaves at most; a load catches up at once.
//
// Regions are known by their roots, which Bullet frees when it takes a leaf
// out (its parent goes with it): the broadphase tells this tree first.

#include "physics.h"

#include <cstdint>
#include <deque>
#include <map>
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
    // Rebuilds every region that is due, and the top when it is: after a
    // load, so that the steps after it have nothing left to do.
    void catchUp();
    // Bullet is about to take this leaf out of the tree.
    void leaving(btDbvtNode* leaf);
    // One step's share of the rebuilding.
    void upkeep();
    // Bullet emptied the tree.
    void forget();

    // The regions' roots, for checking the tree.
    std::vector<const btDbvtNode*> regionRoots() const;

private:
    struct region {
        btDbvtNode* root = nullptr;
        int leaves = 0;
        // Leaves put in since the region was last built.
        int added = 0;
        // The step of the last of them.
        int64_t lastAdded = -1;
    };
    struct insertion {
        uint64_t cell;
        int64_t step;
    };

    btDbvt& tree;
    std::map<uint64_t, region> regions;
    std::unordered_map<const btDbvtNode*, uint64_t> roots;
    // Regions grown by insertion past their bounds, to be built afresh.
    std::set<uint64_t> due;
    // Cells cut in two.
    std::unordered_set<uint64_t> divided;
    // Regions gone into the top since it was last built.
    int newRegions = 0;
    // Steps of upkeep so far.
    int64_t steps = 0;
    // Regions that took leaves by insertion, oldest first; one whose last
    // insertion is quiet for a while is built afresh when a step has room.
    std::deque<insertion> settling;

    uint64_t cellOf(const btVector3& point) const;
    void addToRegion(uint64_t cell, std::vector<btDbvtNode*>& leaves);
    btDbvtNode* buildRegions(uint64_t cell, std::vector<btDbvtNode*>& leaves);
    // Builds a region afresh, with the leaves joining it.
    void rebuildRegion(uint64_t cell, const std::vector<btDbvtNode*>& joining = {});
    void rebuildTopWhenDue();
    void rebuildTop();
    void rebuildAll(std::vector<btDbvtNode*>& leaves);
    bool isRoot(const btDbvtNode* node) const { return roots.count(node) != 0; }
};
