#pragma once
// Reshaping a Bullet box tree (btDbvt) in place: its leaves stay where their
// proxies point, only the inner nodes above them are replaced. Nodes are
// allocated as btDbvt allocates its own, so that the tree can free them.

#include "physics.h"

#include <functional>
#include <vector>

namespace treeSurgery {

btDbvtNode* newNode();
// Frees an inner node, or keeps it for the next newNode().
void freeNode(btDbvtNode* node);

// Takes the leaves out from under a node, freeing the inner nodes.
void takeLeaves(btDbvtNode* top, std::vector<btDbvtNode*>& leaves);

// A box no brick can have: a side longer than the world, or a coordinate that
// is not a number or lies beyond BT_LARGE_FLOAT (the ground plane's, or a body
// whose motion broke down). Every box above such a leaf holds the whole world.
bool outsized(const btDbvtVolume& box);

// A top-down build over the given nodes, each kept whole (a leaf, or a
// subtree that stays as it is), with the outsized ones joined above it, where
// a query passes them once; null for none.
btDbvtNode* buildOver(std::vector<btDbvtNode*>& nodes);
// The subtree with each of the nodes joined above it in turn.
btDbvtNode* joinAbove(btDbvtNode* subtree, const std::vector<btDbvtNode*>& nodes);

// Where a node hangs: below `above`, as its child `side`; the root when
// `above` is null.
struct place {
    btDbvtNode* above = nullptr;
    int side = 0;
};
place placeOf(const btDbvtNode* node);
// Hangs `node` there and widens the boxes above it as far as it needs.
void hang(btDbvt& tree, place at, btDbvtNode* node);

// Puts a subtree beside a node found from `from` down: the node whose box it
// widens least, counting the boxes above that it widens too, as an insertion
// by the surface area heuristic does; never under an outsized box unless it
// is one. The search does not go below a node for which `whole` holds.
// Returns the node made to hold the two.
btDbvtNode* insertBeside(btDbvt& tree, btDbvtNode* from, btDbvtNode* subtree,
                         const std::function<bool(const btDbvtNode*)>& whole);

} // namespace treeSurgery
