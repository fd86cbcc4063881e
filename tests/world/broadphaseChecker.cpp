/*
 * Walks a staticTreeBroadphase and its collision world and reports, one line per problem, anything
 * inconsistent in the two btDbvt trees, the stage lists, the proxies of the world's objects, and
 * the regions and kept-apart leaves of the static tree. checkBroadphase builds a checker for a
 * single call. check first walks set 0 (dynamic) and set 1 (static) with checkTree, which gathers
 * every proxy found at a leaf and keeps the static tree's nodes. It then follows each stage list,
 * matches it against those proxies and the world's objects, and finally runs checkRegions on the
 * kept static nodes. The result is empty when nothing fails.
 */
#include "broadphaseChecker.h"

#include <cmath>
#include <set>
#include <vector>

namespace testsupport {

namespace {

// Boxes with a coordinate that is not a number or not finite hold nothing and
// are held by nothing; such boxes are only checked for their place.
bool finite(const btDbvtVolume& box)
{
    // Any NaN or infinity on any axis of either corner makes the box count as not finite, and
    // containment is then not tested, since comparisons with NaN are always false.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box.Mins()[i]) || !std::isfinite(box.Maxs()[i]))
            return false;
    return true;
}

class broadphaseChecker {
public:
    // Holds references only; the broadphase and world must outlive the checker, which lives for
    // one call in checkBroadphase.
    broadphaseChecker(const staticTreeBroadphase& b, const btCollisionWorld& w) : broadphase(b), world(w) {}

    std::string check()
    {
        problems.clear();
        // Every proxy reached through a leaf of either tree; the stage lists are then measured
        // against it.
        std::set<const btDbvtProxy*> inTrees;
        for (int set = 0; set < 2; ++set)
            checkTree(set, inTrees);
        std::set<const btDbvtProxy*> listed;
        // The bound is inclusive: Bullet keeps active proxies in lists 0 to STAGECOUNT − 1 and
        // static-tree proxies in list STAGECOUNT.
        for (int stage = 0; stage <= btDbvtBroadphase::STAGECOUNT; ++stage) {
            const btDbvtProxy* previous = nullptr;
            // links[1] leads to the next proxy and links[0] must name the one walked just before,
            // so the first in each list has a null back link.
            for (const btDbvtProxy* p = broadphase.m_stageRoots[stage]; p; previous = p, p = p->links[1]) {
                if (p->links[0] != previous)
                    fail("stage " + std::to_string(stage) + ": a proxy's back link is wrong");
                if (p->stage != stage)
                    fail("a proxy in list " + std::to_string(stage) + " says stage " + std::to_string(p->stage));
                // A proxy met again means the list loops, so the walk stops rather than going
                // round forever.
                if (!listed.insert(p).second) {
                    fail("a proxy is listed twice");
                    break;
                }
                if (!inTrees.count(p))
                    fail("a listed proxy has no leaf in its tree");
            }
        }
        // Together with the membership checks, equal counts mean listed proxies and tree leaves
        // match one to one.
        if (listed.size() != inTrees.size())
            fail(std::to_string(inTrees.size()) + " leaves for " + std::to_string(listed.size()) + " listed proxies");
        const btCollisionObjectArray& objects = world.getCollisionObjectArray();
        for (int i = 0; i < objects.size(); ++i)
            if (!listed.count(static_cast<const btDbvtProxy*>(objects[i]->getBroadphaseHandle())))
                fail("an object's proxy is not listed");
        // Every object's proxy is listed, so equal counts leave no listed proxy without an object.
        if (listed.size() != static_cast<std::size_t>(objects.size()))
            fail(std::to_string(listed.size()) + " proxies for " + std::to_string(objects.size()) + " objects");
        checkRegions();
        return problems;
    }

private:
    const staticTreeBroadphase& broadphase;
    const btCollisionWorld& world;
    std::string problems;
    std::set<const btDbvtNode*> staticNodes;

    void fail(const std::string& what)
    {
        // The length is tested before appending, so the report can pass 2000 by one message, but a
        // badly broken tree cannot make it grow without end.
        if (problems.size() < 2000)
            problems += what + "\n";
    }

    void checkTree(int set, std::set<const btDbvtProxy*>& proxies)
    {
        const btDbvt& tree = broadphase.m_sets[set];
        const std::string name = set == 0 ? "dynamic tree: " : "static tree: ";
        std::set<const btDbvtNode*> nodes;
        int leaves = 0;
        // An explicit stack walks the tree depth first without recursion.
        std::vector<const btDbvtNode*> pending;
        if (tree.m_root) {
            if (tree.m_root->parent)
                fail(name + "the root has a parent");
            pending.push_back(tree.m_root);
        }
        while (!pending.empty()) {
            const btDbvtNode* node = pending.back();
            pending.pop_back();
            // A node reached twice means a cycle or a shared child; the walk of this tree stops
            // there so it cannot loop.
            if (!nodes.insert(node).second) {
                fail(name + "a node is reached twice");
                return;
            }
            if (node->isinternal()) {
                for (const btDbvtNode* child : node->childs) {
                    if (!child) {
                        fail(name + "an inner node lacks a child");
                        continue;
                    }
                    if (child->parent != node)
                        fail(name + "a child does not point back to its parent");
                    // A parent's box must contain its child's, checked only when both are finite.
                    if (finite(node->volume) && finite(child->volume) && !node->volume.Contain(child->volume))
                        fail(name + "a box does not hold its child's");
                    pending.push_back(child);
                }
                continue;
            }
            ++leaves;
            const auto* proxy = static_cast<const btDbvtProxy*>(node->data);
            if (!proxy) {
                fail(name + "a leaf without a proxy");
                continue;
            }
            if (proxy->leaf != node)
                fail(name + "a leaf's proxy points elsewhere");
            // A proxy's leaf lies in the static tree exactly when the proxy sits in list
            // STAGECOUNT.
            if ((proxy->stage == btDbvtBroadphase::STAGECOUNT) != (set == 1))
                fail(name + "a leaf's proxy is listed in stage " + std::to_string(proxy->stage));
            // The leaf's box may be larger than the proxy's own box but must contain it.
            btDbvtVolume own = btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax);
            if (finite(node->volume) && finite(own) && !node->volume.Contain(own))
                fail(name + "a leaf's box does not hold its proxy's");
            if (!proxies.insert(proxy).second)
                fail(name + "a proxy has two leaves");
        }
        if (leaves != tree.m_leaves)
            fail(name + std::to_string(leaves) + " leaves, counted " + std::to_string(tree.m_leaves));
        // Only the static tree's nodes are kept, for checkRegions, which check runs after both
        // trees are walked.
        if (set == btDbvtBroadphase::FIXED_SET)
            staticNodes = nodes;
        // m_free is the one released node a btDbvt keeps for reuse; it must be linked into neither
        // tree.
        if (tree.m_free && nodes.count(tree.m_free))
            fail(name + "the spare node is in the tree");
        const btDbvt& other = broadphase.m_sets[1 - set];
        if (other.m_free && nodes.count(other.m_free))
            fail(name + "the other tree's spare node is in this one");
    }

    // Each region's root is a node of the static tree, and no region lies
    // within another; its new leaves, when it has any, hang as the root's
    // second child. The leaves kept apart from the regions are leaves of
    // the tree outside every region, and every body's leaf is among them.
    void checkRegions()
    {
        std::vector<staticTree::regionNodes> regions = broadphase.fixedTree.regionsForChecking();
        std::set<const btDbvtNode*> rootSet;
        for (const staticTree::regionNodes& r : regions)
            rootSet.insert(r.root);
        // A set smaller than the list means two regions name the same root.
        if (rootSet.size() != regions.size())
            fail("static tree: two regions share a root");
        for (const staticTree::regionNodes& r : regions) {
            if (!staticNodes.count(r.root)) {
                fail("static tree: a region's root is not in the tree");
                continue;
            }
            // Climbs from the root's parent to the top of the tree; meeting another region's root
            // on the way means this region is nested.
            for (const btDbvtNode* above = r.root->parent; above; above = above->parent)
                if (rootSet.count(above))
                    fail("static tree: a region lies within another");
            // fresh, when set, must be a static node hanging as childs[1] of a root that is not a
            // leaf, and must point back to that root.
            if (r.fresh && (!staticNodes.count(r.fresh) || r.root->isleaf() || r.root->childs[1] != r.fresh ||
                            r.fresh->parent != r.root))
                fail("static tree: a region's new leaves are not its root's second child");
        }
        std::vector<const btDbvtNode*> apart = broadphase.fixedTree.apartForChecking();
        std::set<const btDbvtNode*> apartSet(apart.begin(), apart.end());
        for (const btDbvtNode* leaf : apart) {
            if (!staticNodes.count(leaf) || !leaf->isleaf()) {
                fail("static tree: a leaf kept apart is not a leaf of the tree");
                continue;
            }
            for (const btDbvtNode* above = leaf->parent; above; above = above->parent)
                if (rootSet.count(above))
                    fail("static tree: a leaf kept apart lies within a region");
        }
        // Any static leaf whose object is not a static object is a body placed in the static tree
        // and must be among the leaves kept apart.
        for (const btDbvtNode* node : staticNodes) {
            if (!node->isleaf())
                continue;
            const auto* proxy = static_cast<const btDbvtProxy*>(node->data);
            const auto* object = proxy ? static_cast<const btCollisionObject*>(proxy->m_clientObject) : nullptr;
            if (object && !object->isStaticObject() && !apartSet.count(node))
                fail("static tree: a body's leaf is not kept apart");
        }
    }
};

} // namespace

std::string checkBroadphase(const staticTreeBroadphase& broadphase, const btCollisionWorld& world)
{
    // A new checker each call, so no problems or kept nodes carry over between calls.
    return broadphaseChecker(broadphase, world).check();
}

} // namespace testsupport
