#pragma once
// Keeping the broadphase's trees shallow when bricks arrive in numbers.
// Bullet puts every new proxy into its dynamic tree, one insert at a time,
// and moves it into the static tree once it has gone two steps without an
// update, again one insert at a time. Bricks come in grid order, which such
// inserts turn into long chains: each new brick then searches the chain.

#include "physics.h"

// Moves every proxy of a frozen object from the dynamic set into the static
// set: the dynamic tree is rebuilt from what stays, and the static tree either
// rebuilt top-down or, when the newcomers are few beside it, given them as
// one top-down subtree, with the part of the tree above it rebuilt top-down
// where that leaves a leaf too deep for the tree's size.
void settleStaticProxies(btDbvtBroadphase& broadphase);

// Takes the frozen ones among the `count` newest proxies out of the dynamic
// tree and puts them back as one balanced subtree beside its root, so that
// bricks planted by the thousand between two steps do not chain. Earlier
// batches wait beside the root as a binary counter's digits do: `merges` is
// the number of carries, the trailing ones of the batches gathered before.
void gatherNewestProxies(btDbvtBroadphase& broadphase, int count, int merges);
