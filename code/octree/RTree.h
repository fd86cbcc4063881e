#pragma once
// Guttman's R-tree with the quadratic split, every box measured by the volume
// of its bounding sphere. The world indexes its bricks in it. Which node an
// entry lands in, how a node splits and the order a search visits entries are
// all observable (search order, early stop), so the choices and their tie
// rules below are deliberate and must not be "improved".

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace rtreeDetail {

[[noreturn]] inline void checkFailed(const char* expression, int line)
{
    std::fprintf(stderr, "code/octree/RTree.h:%d: internal check failed: %s\n", line, expression);
    std::fflush(stderr);
    std::abort();
}

} // namespace rtreeDetail

// Unlike assert this stays on in release builds: a corrupted index must stop
// the server rather than hand out wrong bricks.
#define BRICK_RTREE_CHECK(expression) \
    ((expression) ? static_cast<void>(0) : ::rtreeDetail::checkFailed(#expression, __LINE__))

template <class DATATYPE, class ELEMTYPE, int NUMDIMS, class ELEMTYPEREAL = ELEMTYPE, int TMAXNODES = 8,
          int TMINNODES = TMAXNODES / 2>
class RTree {
public:
    enum { MAXNODES = TMAXNODES, MINNODES = TMINNODES };
    static_assert(NUMDIMS >= 1 && NUMDIMS <= 4, "unit sphere volumes are tabled for 1 to 4 dimensions");
    static_assert(MINNODES >= 1 && 2 * MINNODES <= MAXNODES + 1, "a split must be able to fill both nodes");

    // Takes the data item; returning false ends the search. May be empty.
    using searchCallback = std::function<bool(const DATATYPE&)>;

    struct Node;

    struct Rect {
        ELEMTYPE m_min[NUMDIMS];
        ELEMTYPE m_max[NUMDIMS];
    };

    // Inner nodes use m_child, leaves m_data.
    struct Branch {
        Rect m_rect;
        Node* m_child = nullptr;
        DATATYPE m_data{};
    };

    struct Node {
        int m_count = 0;
        int m_level = -1; // 0 for a leaf; -1 until placed
        Branch m_branch[MAXNODES];

        bool IsInternalNode() const { return m_level > 0; }
        bool IsLeaf() const { return m_level == 0; }
    };

    RTree() : m_root(allocNode()) { m_root->m_level = 0; }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;
    virtual ~RTree() { RemoveAllRec(m_root); }

    // --- Convenience interface used by the world ---

    void Insert(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS], const DATATYPE& a_dataId)
    {
        Branch branch;
        branch.m_rect = makeRect(a_min, a_max);
        branch.m_data = a_dataId;
        InsertRect(branch, &m_root, 0);
    }

    // Returns true when the item was found and removed; this is the inverse
    // of RemoveRect's result. The box only steers the descent: the item is
    // missed when an inner Rect on its path does not overlap the box.
    bool Remove(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS], const DATATYPE& a_dataId)
    {
        Rect rect = makeRect(a_min, a_max);
        return !RemoveRect(&rect, a_dataId, &m_root);
    }

    // Returns the number of overlapping entries visited, including the one
    // whose callback returned false.
    int Search(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS], searchCallback a_callback) const
    {
        Rect rect = makeRect(a_min, a_max);
        int foundCount = 0;
        searchRec(m_root, rect, foundCount, a_callback);
        return foundCount;
    }

    // Walks the whole tree.
    int Count() const { return countRec(m_root); }

    void RemoveAll()
    {
        RemoveAllRec(m_root);
        m_root = allocNode();
        m_root->m_level = 0;
    }

    // For tests: levels, fill bounds and covers. Inner Rects may be larger
    // than their child's cover (an insertion only ever widens them), so
    // containment is what holds.
    bool checkInvariants(std::string* a_problem = nullptr) const
    {
        if (!m_root || m_root->m_level < 0)
            return fail(a_problem, "root missing or unplaced");
        if (m_root->IsInternalNode() && m_root->m_count < 2)
            return fail(a_problem, "inner root with fewer than two branches");
        return checkNode(m_root, true, a_problem);
    }

    // --- The tree's own interface ---

    // Inserts a branch at a_level (0 for items); returns whether the root split.
    bool InsertRect(const Branch& a_branch, Node** a_root, int a_level)
    {
        BRICK_RTREE_CHECK(a_root && *a_root);
        BRICK_RTREE_CHECK(a_level >= 0 && a_level <= (*a_root)->m_level);
        Node* newNode = nullptr;
        if (!InsertRectRec(a_branch, *a_root, &newNode, a_level))
            return false;
        Node* newRoot = allocNode();
        newRoot->m_level = (*a_root)->m_level + 1;
        Branch branch;
        branch.m_rect = nodeCover(*a_root);
        branch.m_child = *a_root;
        addBranch(branch, newRoot, nullptr);
        branch.m_rect = nodeCover(newNode);
        branch.m_child = newNode;
        addBranch(branch, newRoot, nullptr);
        *a_root = newRoot;
        return true;
    }

    // Returns false when the entry was found and removed, true when not found.
    bool RemoveRect(Rect* a_rect, const DATATYPE& a_id, Node** a_root)
    {
        BRICK_RTREE_CHECK(a_rect && a_root && *a_root);
        std::vector<Node*> reInsertList;
        if (RemoveRectRec(a_rect, a_id, *a_root, reInsertList))
            return true;
        for (auto it = reInsertList.rbegin(); it != reInsertList.rend(); ++it) {
            Node* tempNode = *it;
            for (int index = 0; index < tempNode->m_count; ++index)
                InsertRect(tempNode->m_branch[index], a_root, tempNode->m_level);
            freeNode(tempNode);
        }
        if ((*a_root)->m_count == 1 && (*a_root)->IsInternalNode()) {
            Node* tempNode = (*a_root)->m_branch[0].m_child;
            BRICK_RTREE_CHECK(tempNode);
            freeNode(*a_root);
            *a_root = tempNode;
        }
        return false;
    }

    void RemoveAllRec(Node* a_node)
    {
        BRICK_RTREE_CHECK(a_node);
        BRICK_RTREE_CHECK(a_node->m_level >= 0);
        if (a_node->IsInternalNode())
            for (int index = 0; index < a_node->m_count; ++index)
                RemoveAllRec(a_node->m_branch[index].m_child);
        freeNode(a_node);
    }

    // Public so that InsertRect and RemoveRect can be given it by address.
    Node* m_root;

protected:
    struct PartitionVars {
        enum { NOT_TAKEN = -1 };

        int m_partition[MAXNODES + 1];
        int m_total;
        int m_minFill;
        int m_count[2];
        Rect m_cover[2];
        ELEMTYPEREAL m_area[2];

        Branch m_branchBuf[MAXNODES + 1];
        int m_branchCount;
        Rect m_coverSplit;
        ELEMTYPEREAL m_coverSplitArea;
    };

    // Single-precision constants widened to double (4.1887898445129395 in
    // three dimensions): volumes, and with them every tie, depend on the
    // exact bits.
    static constexpr float unitSphereVolumes[] = {0.0f, 2.0f, 3.141593f, 4.188790f, 4.934802f};
    const ELEMTYPEREAL m_unitSphereVolume = static_cast<ELEMTYPEREAL>(unitSphereVolumes[NUMDIMS]);

    // Plain new and delete: nodes handed in through InsertRect's branches
    // (or linked in by hand) are freed like the tree's own.
    static Node* allocNode() { return new Node; }
    static void freeNode(Node* a_node) { delete a_node; }

    static Rect makeRect(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS])
    {
        Rect rect;
        for (int axis = 0; axis < NUMDIMS; ++axis) {
            rect.m_min[axis] = a_min[axis];
            rect.m_max[axis] = a_max[axis];
        }
        return rect;
    }

    // Returns whether a_node was split; the second half goes to *a_newNode.
    bool InsertRectRec(const Branch& a_branch, Node* a_node, Node** a_newNode, int a_level)
    {
        BRICK_RTREE_CHECK(a_node && a_newNode);
        BRICK_RTREE_CHECK(a_level >= 0 && a_level <= a_node->m_level);
        if (a_node->m_level == a_level)
            return addBranch(a_branch, a_node, a_newNode);
        int index = pickBranch(a_branch.m_rect, a_node);
        Branch& chosen = a_node->m_branch[index];
        Node* otherNode = nullptr;
        if (!InsertRectRec(a_branch, chosen.m_child, &otherNode, a_level)) {
            chosen.m_rect = combineRect(a_branch.m_rect, chosen.m_rect);
            return false;
        }
        chosen.m_rect = nodeCover(chosen.m_child);
        Branch branch;
        branch.m_child = otherNode;
        branch.m_rect = nodeCover(otherNode);
        return addBranch(branch, a_node, a_newNode);
    }

    // Appends, or splits a full node; a_newNode may be null only when the
    // caller knows the node has room.
    bool addBranch(const Branch& a_branch, Node* a_node, Node** a_newNode)
    {
        BRICK_RTREE_CHECK(a_node);
        if (a_node->m_count < MAXNODES) {
            a_node->m_branch[a_node->m_count++] = a_branch;
            return false;
        }
        BRICK_RTREE_CHECK(a_newNode);
        SplitNode(a_node, a_branch, a_newNode);
        return true;
    }

    // Least volume increase, then smaller volume, then first in order.
    int pickBranch(const Rect& a_rect, const Node* a_node) const
    {
        int best = 0;
        ELEMTYPEREAL bestIncrease = 0;
        ELEMTYPEREAL bestVolume = 0;
        for (int index = 0; index < a_node->m_count; ++index) {
            const Rect& current = a_node->m_branch[index].m_rect;
            ELEMTYPEREAL volume = calcRectVolume(current);
            ELEMTYPEREAL increase = calcRectVolume(combineRect(a_rect, current)) - volume;
            if (index == 0 || increase < bestIncrease || (increase == bestIncrease && volume < bestVolume)) {
                best = index;
                bestIncrease = increase;
                bestVolume = volume;
            }
        }
        return best;
    }

    void SplitNode(Node* a_node, const Branch& a_branch, Node** a_newNode)
    {
        BRICK_RTREE_CHECK(a_node && a_newNode);
        PartitionVars parVars;
        int level = a_node->m_level;
        getBranches(a_node, a_branch, parVars);
        ChoosePartition(parVars, MINNODES);
        *a_newNode = allocNode();
        (*a_newNode)->m_level = a_node->m_level = level;
        loadNodes(a_node, *a_newNode, parVars);
        BRICK_RTREE_CHECK(a_node->m_count + (*a_newNode)->m_count == parVars.m_total);
    }

    void getBranches(Node* a_node, const Branch& a_branch, PartitionVars& a_parVars) const
    {
        BRICK_RTREE_CHECK(a_node->m_count == MAXNODES);
        for (int index = 0; index < MAXNODES; ++index)
            a_parVars.m_branchBuf[index] = a_node->m_branch[index];
        a_parVars.m_branchBuf[MAXNODES] = a_branch;
        a_parVars.m_branchCount = MAXNODES + 1;
        a_parVars.m_coverSplit = a_parVars.m_branchBuf[0].m_rect;
        for (int index = 1; index < MAXNODES + 1; ++index)
            a_parVars.m_coverSplit = combineRect(a_parVars.m_coverSplit, a_parVars.m_branchBuf[index].m_rect);
        a_parVars.m_coverSplitArea = calcRectVolume(a_parVars.m_coverSplit);
        a_node->m_count = 0;
        a_node->m_level = -1;
    }

    void ChoosePartition(PartitionVars& a_parVars, int a_minFill) const
    {
        initParVars(a_parVars, a_parVars.m_branchCount, a_minFill);
        PickSeeds(a_parVars);
        const int limit = a_parVars.m_total - a_parVars.m_minFill;
        while (a_parVars.m_count[0] + a_parVars.m_count[1] < a_parVars.m_total && a_parVars.m_count[0] < limit &&
               a_parVars.m_count[1] < limit) {
            ELEMTYPEREAL biggestDiff = -1;
            int chosen = -1;
            int betterGroup = 0;
            for (int index = 0; index < a_parVars.m_total; ++index) {
                if (a_parVars.m_partition[index] != PartitionVars::NOT_TAKEN)
                    continue;
                const Rect& current = a_parVars.m_branchBuf[index].m_rect;
                ELEMTYPEREAL growth0 = calcRectVolume(combineRect(current, a_parVars.m_cover[0])) - a_parVars.m_area[0];
                ELEMTYPEREAL growth1 = calcRectVolume(combineRect(current, a_parVars.m_cover[1])) - a_parVars.m_area[1];
                ELEMTYPEREAL diff = growth1 - growth0;
                int group = 0;
                if (diff < 0) {
                    group = 1;
                    diff = -diff;
                }
                if (diff > biggestDiff) {
                    biggestDiff = diff;
                    chosen = index;
                    betterGroup = group;
                } else if (diff == biggestDiff && a_parVars.m_count[group] < a_parVars.m_count[betterGroup]) {
                    chosen = index;
                    betterGroup = group;
                }
            }
            BRICK_RTREE_CHECK(chosen >= 0);
            classify(chosen, betterGroup, a_parVars);
        }
        if (a_parVars.m_count[0] + a_parVars.m_count[1] < a_parVars.m_total) {
            int group = a_parVars.m_count[0] >= limit ? 1 : 0;
            for (int index = 0; index < a_parVars.m_total; ++index)
                if (a_parVars.m_partition[index] == PartitionVars::NOT_TAKEN)
                    classify(index, group, a_parVars);
        }
        BRICK_RTREE_CHECK(a_parVars.m_count[0] + a_parVars.m_count[1] == a_parVars.m_total);
        BRICK_RTREE_CHECK(a_parVars.m_count[0] >= a_parVars.m_minFill &&
                          a_parVars.m_count[1] >= a_parVars.m_minFill);
    }

    // The pair that would waste the most volume together starts the groups.
    void PickSeeds(PartitionVars& a_parVars) const
    {
        ELEMTYPEREAL volume[MAXNODES + 1];
        for (int index = 0; index < a_parVars.m_total; ++index)
            volume[index] = calcRectVolume(a_parVars.m_branchBuf[index].m_rect);
        ELEMTYPEREAL worst = -a_parVars.m_coverSplitArea - 1;
        int seed0 = 0;
        int seed1 = 1;
        for (int indexA = 0; indexA < a_parVars.m_total - 1; ++indexA) {
            for (int indexB = indexA + 1; indexB < a_parVars.m_total; ++indexB) {
                Rect oneRect = combineRect(a_parVars.m_branchBuf[indexA].m_rect, a_parVars.m_branchBuf[indexB].m_rect);
                ELEMTYPEREAL waste = calcRectVolume(oneRect) - volume[indexA] - volume[indexB];
                if (waste > worst) {
                    worst = waste;
                    seed0 = indexA;
                    seed1 = indexB;
                }
            }
        }
        classify(seed0, 0, a_parVars);
        classify(seed1, 1, a_parVars);
    }

    void classify(int a_index, int a_group, PartitionVars& a_parVars) const
    {
        BRICK_RTREE_CHECK(a_parVars.m_partition[a_index] == PartitionVars::NOT_TAKEN);
        a_parVars.m_partition[a_index] = a_group;
        const Rect& rect = a_parVars.m_branchBuf[a_index].m_rect;
        if (a_parVars.m_count[a_group] == 0)
            a_parVars.m_cover[a_group] = rect;
        else
            a_parVars.m_cover[a_group] = combineRect(rect, a_parVars.m_cover[a_group]);
        a_parVars.m_area[a_group] = calcRectVolume(a_parVars.m_cover[a_group]);
        ++a_parVars.m_count[a_group];
    }

    static void initParVars(PartitionVars& a_parVars, int a_maxRects, int a_minFill)
    {
        a_parVars.m_count[0] = a_parVars.m_count[1] = 0;
        a_parVars.m_area[0] = a_parVars.m_area[1] = 0;
        a_parVars.m_total = a_maxRects;
        a_parVars.m_minFill = a_minFill;
        for (int index = 0; index < a_maxRects; ++index)
            a_parVars.m_partition[index] = PartitionVars::NOT_TAKEN;
    }

    void loadNodes(Node* a_nodeA, Node* a_nodeB, const PartitionVars& a_parVars)
    {
        Node* targets[] = {a_nodeA, a_nodeB};
        for (int index = 0; index < a_parVars.m_total; ++index) {
            int group = a_parVars.m_partition[index];
            BRICK_RTREE_CHECK(group == 0 || group == 1);
            bool split = addBranch(a_parVars.m_branchBuf[index], targets[group], nullptr);
            BRICK_RTREE_CHECK(!split);
        }
    }

    // Returns false when the item was found and removed below a_node.
    bool RemoveRectRec(const Rect* a_rect, const DATATYPE& a_id, Node* a_node, std::vector<Node*>& a_reInsertList)
    {
        BRICK_RTREE_CHECK(a_rect && a_node);
        BRICK_RTREE_CHECK(a_node->m_level >= 0);
        if (a_node->IsLeaf()) {
            for (int index = 0; index < a_node->m_count; ++index) {
                if (a_node->m_branch[index].m_data == a_id) {
                    disconnectBranch(a_node, index);
                    return false;
                }
            }
            return true;
        }
        int visit[MAXNODES];
        const int visits = overlappingBranches(a_node, *a_rect, visit);
        for (int v = 0; v < visits; ++v) {
            const int index = visit[v];
            Branch& branch = a_node->m_branch[index];
            if (RemoveRectRec(a_rect, a_id, branch.m_child, a_reInsertList))
                continue;
            if (branch.m_child->m_count >= MINNODES) {
                branch.m_rect = nodeCover(branch.m_child);
            } else {
                a_reInsertList.push_back(branch.m_child);
                disconnectBranch(a_node, index);
            }
            return false;
        }
        return true;
    }

    static void disconnectBranch(Node* a_node, int a_index)
    {
        BRICK_RTREE_CHECK(a_index >= 0 && a_index < a_node->m_count);
        a_node->m_branch[a_index] = a_node->m_branch[a_node->m_count - 1];
        --a_node->m_count;
    }

    // The callback behaves as if copied into every level of the recursion:
    // each leaf calls its own copy, so a function object with by-value state
    // starts afresh in each leaf. Only leaves call it, so copying it once per
    // leaf with a hit gives the same behaviour without the inner copies.
    static bool searchRec(const Node* a_node, const Rect& a_rect, int& a_foundCount, const searchCallback& a_callback)
    {
        if (a_node->IsInternalNode()) {
            int visit[MAXNODES];
            const int visits = overlappingBranches(a_node, a_rect, visit);
            for (int v = 0; v < visits; ++v)
                if (!searchRec(a_node->m_branch[visit[v]].m_child, a_rect, a_foundCount, a_callback))
                    return false;
            return true;
        }
        searchCallback leafCopy;
        for (int index = 0; index < a_node->m_count; ++index) {
            if (!overlap(a_rect, a_node->m_branch[index].m_rect))
                continue;
            ++a_foundCount;
            if (!a_callback)
                continue;
            if (!leafCopy)
                leafCopy = a_callback;
            if (!leafCopy(a_node->m_branch[index].m_data))
                return false;
        }
        return true;
    }

    // Lists, in branch order, the branches of an inner node that overlap
    // a_rect and starts fetching their children: big trees are bound by
    // cache misses, and this lets the misses of all children overlap.
    static int overlappingBranches(const Node* a_node, const Rect& a_rect, int a_visit[MAXNODES])
    {
        int visits = 0;
        for (int index = 0; index < a_node->m_count; ++index)
            if (overlap(a_rect, a_node->m_branch[index].m_rect))
                a_visit[visits++] = index;
#if defined(__GNUC__)
        for (int v = 0; v < visits; ++v) {
            const char* bytes = reinterpret_cast<const char*>(a_node->m_branch[a_visit[v]].m_child);
            for (std::size_t offset = 0; offset < sizeof(Node); offset += 64)
                __builtin_prefetch(bytes + offset);
        }
#endif
        return visits;
    }

    static int countRec(const Node* a_node)
    {
        if (a_node->IsLeaf())
            return a_node->m_count;
        int count = 0;
        for (int index = 0; index < a_node->m_count; ++index)
            count += countRec(a_node->m_branch[index].m_child);
        return count;
    }

    static bool fail(std::string* a_problem, const std::string& a_what)
    {
        if (a_problem)
            *a_problem = a_what;
        return false;
    }

    static bool contains(const Rect& a_outer, const Rect& a_inner)
    {
        for (int axis = 0; axis < NUMDIMS; ++axis)
            if (a_inner.m_min[axis] < a_outer.m_min[axis] || a_inner.m_max[axis] > a_outer.m_max[axis])
                return false;
        return true;
    }

    static bool checkNode(const Node* a_node, bool a_isRoot, std::string* a_problem)
    {
        const std::string where = "node at level " + std::to_string(a_node->m_level) + ": ";
        if (a_node->m_count < 0 || a_node->m_count > MAXNODES)
            return fail(a_problem, where + "count " + std::to_string(a_node->m_count) + " out of range");
        if (!a_isRoot && a_node->m_count < MINNODES)
            return fail(a_problem, where + "underfull with " + std::to_string(a_node->m_count));
        if (a_node->IsLeaf())
            return true;
        for (int index = 0; index < a_node->m_count; ++index) {
            const Branch& branch = a_node->m_branch[index];
            if (!branch.m_child)
                return fail(a_problem, where + "branch " + std::to_string(index) + " has no child");
            if (branch.m_child->m_level != a_node->m_level - 1)
                return fail(a_problem, where + "child level " + std::to_string(branch.m_child->m_level));
            if (branch.m_child->m_count > 0 && !contains(branch.m_rect, nodeCover(branch.m_child)))
                return fail(a_problem, where + "branch " + std::to_string(index) + " does not cover its child");
            if (!checkNode(branch.m_child, false, a_problem))
                return false;
        }
        return true;
    }

    ELEMTYPEREAL calcRectVolume(const Rect& a_rect) const
    {
        ELEMTYPEREAL sumOfSquares = 0;
        for (int axis = 0; axis < NUMDIMS; ++axis) {
            ELEMTYPEREAL halfExtent =
                (static_cast<ELEMTYPEREAL>(a_rect.m_max[axis]) - static_cast<ELEMTYPEREAL>(a_rect.m_min[axis])) *
                static_cast<ELEMTYPEREAL>(0.5);
            sumOfSquares += halfExtent * halfExtent;
        }
        ELEMTYPEREAL radius = std::sqrt(sumOfSquares);
        ELEMTYPEREAL power = radius;
        for (int axis = 1; axis < NUMDIMS; ++axis)
            power *= radius;
        return power * m_unitSphereVolume;
    }

    static Rect combineRect(const Rect& a_rectA, const Rect& a_rectB)
    {
        Rect combined;
        for (int axis = 0; axis < NUMDIMS; ++axis) {
            const ELEMTYPE &minA = a_rectA.m_min[axis], &minB = a_rectB.m_min[axis];
            const ELEMTYPE &maxA = a_rectA.m_max[axis], &maxB = a_rectB.m_max[axis];
            combined.m_min[axis] = minA < minB ? minA : minB;
            combined.m_max[axis] = maxA > maxB ? maxA : maxB;
        }
        return combined;
    }

    // Closed boxes: touching counts as overlapping. Without early exits:
    // the comparisons are cheaper than the mispredicted branches.
    static bool overlap(const Rect& a_rectA, const Rect& a_rectB)
    {
        bool apart = false;
        for (int axis = 0; axis < NUMDIMS; ++axis)
            apart |= (a_rectA.m_min[axis] > a_rectB.m_max[axis]) | (a_rectB.m_min[axis] > a_rectA.m_max[axis]);
        return !apart;
    }

    static Rect nodeCover(const Node* a_node)
    {
        BRICK_RTREE_CHECK(a_node && a_node->m_count > 0);
        Rect rect = a_node->m_branch[0].m_rect;
        for (int index = 1; index < a_node->m_count; ++index)
            rect = combineRect(rect, a_node->m_branch[index].m_rect);
        return rect;
    }
};

#undef BRICK_RTREE_CHECK
