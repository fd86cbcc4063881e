#pragma once
// Moving bricks into the broadphase's static tree. Bullet puts every new
// proxy into its dynamic tree, one insert at a time, and moves it into the
// static tree once it has gone two steps without an update, again one insert
// at a time. Bricks come in grid order, which such inserts turn into long
// chains, and a brick at rest has nothing to do in the dynamic tree: frozen
// proxies move before every step, into a static tree kept by staticTree.

#include "physics.h"
#include "staticTreeBroadphase.h"

// Moves every proxy of a frozen object from the dynamic set into the static
// set: the dynamic tree is rebuilt from what stays, and the static tree takes
// the newcomers (see staticTree). Then the static tree's rebuilding: after a
// load all that is due, before a step the step's share.
void settleStaticProxies(staticTreeBroadphase& broadphase, bool load);

// Takes the frozen ones among the `count` newest proxies out of the dynamic
// tree and puts them back as one balanced subtree beside its root, so that
// bricks planted by the thousand between two steps do not chain. Earlier
// batches wait beside the root as a binary counter's digits do: `merges` is
// the number of carries, the trailing ones of the batches gathered before.
void gatherNewestProxies(btDbvtBroadphase& broadphase, int count, int merges);
