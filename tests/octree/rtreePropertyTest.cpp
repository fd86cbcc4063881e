/*
 * Checks brickTree against a brute-force list of live entries through thousands of random inserts
 * and removals: a growing phase that inserts three times in four, a shrinking phase that removes
 * three times in four, then a full drain. Brick ids are recycled through spareIds, and the tree
 * holds pointers into bricks. Every 100 steps the tree's invariants, its Count and 20 random
 * queries are compared with the list.
 */
#include "rtreeSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace rtreeTesting;

namespace {

// The tree is given &bricks[id] with this box, so Remove must be passed the same box and pointer.
struct entry {
    box b;
    int id;
};

// Integer-grid boxes in a small volume so that touching and overlapping
// boxes, and ties in every volume comparison, are common.
class randomBoxes {
public:
    explicit randomBoxes(unsigned seed) : rng(seed) {}

    // Uniform in 0 to n - 1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    box next(int maxSize)
    {
        box b;
        for (int axis = 0; axis < 3; ++axis) {
            b.min[axis] = below(24);
            // maxSize 0 gives a flat box, as below(1) is always 0: min 5 gives max 5.
            b.max[axis] = b.min[axis] + below(maxSize + 1);
        }
        return b;
    }

private:
    std::mt19937 rng;
};

// Closed intervals: boxes that only touch count as overlapping, as the tree's search does.
bool overlaps(const box& a, const box& b)
{
    for (int axis = 0; axis < 3; ++axis)
        if (a.min[axis] > b.max[axis] || b.min[axis] > a.max[axis])
            return false;
    return true;
}

std::vector<int> bruteForce(const std::vector<entry>& live, const box& query)
{
    std::vector<int> ids;
    for (const entry& e : live)
        if (overlaps(e.b, query))
            ids.push_back(e.id);
    // Sorted because the tree's visiting order differs from the list's.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void compareQueries(const brickTree& tree, const std::vector<entry>& live, randomBoxes& random)
{
    for (int q = 0; q < 20; ++q) {
        // Even queries are points; odd ones are boxes up to 6 wide.
        const box query = random.next(q % 2 ? 6 : 0);
        std::vector<int> found = searchIds(tree, query);
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, bruteForce(live, query));

        // An early stop after k entries counts exactly min(k, all).
        const int k = 1 + random.below(5);
        int calls = 0;
        // The k-th call returns false and is still counted: with k 3 and 5 matches, calls 1 and 2
        // continue, call 3 stops, count 3.
        int count = tree.Search(query.min, query.max, [&](brick* const&) { return ++calls < k; });
        ASSERT_EQ(count, std::min<int>(k, static_cast<int>(found.size())));
        ASSERT_EQ(calls, count);
    }
}

TEST(rtreeProperty, matchesBruteForceThroughGrowthAndShrinking)
{
    constexpr int capacity = 1500;
    std::vector<brick> bricks(capacity);
    std::vector<int> spareIds;
    // Filled from the top down so that id 0 is handed out first.
    for (int i = capacity - 1; i >= 0; --i) {
        bricks[i].id = i;
        spareIds.push_back(i);
    }
    brickTree tree;
    std::vector<entry> live;
    randomBoxes random(20240611);

    // Grow well past a few levels, then shrink to nothing.
    for (int insertPercent : {75, 25}) {
        for (int step = 0; step < 3000; ++step) {
            // An empty list forces an insert; running out of spare ids forces a removal.
            const bool doInsert = live.empty() || (!spareIds.empty() && random.below(100) < insertPercent);
            if (doInsert) {
                entry e{random.next(4), spareIds.back()};
                spareIds.pop_back();
                tree.Insert(e.b.min, e.b.max, &bricks[e.id]);
                live.push_back(e);
            } else {
                const int at = random.below(static_cast<int>(live.size()));
                const entry e = live[at];
                // Swap with the last entry; order is irrelevant since results are compared sorted.
                live[at] = live.back();
                live.pop_back();
                ASSERT_TRUE(tree.Remove(e.b.min, e.b.max, &bricks[e.id])) << "step " << step;
                // A second removal must fail, proving exactly one copy was held.
                ASSERT_FALSE(tree.Remove(e.b.min, e.b.max, &bricks[e.id])) << "step " << step;
                spareIds.push_back(e.id);
            }
            if (step % 100 == 99) {
                std::string problem;
                ASSERT_TRUE(tree.checkInvariants(&problem)) << "step " << step << ": " << problem;
                ASSERT_EQ(tree.Count(), static_cast<int>(live.size()));
                compareQueries(tree, live, random);
                // ASSERTs inside compareQueries only leave that helper, so the test stops here.
                if (HasFatalFailure())
                    return;
            }
        }
        if (insertPercent == 75) {
            EXPECT_GE(tree.m_root->m_level, 2);
        }
    }
    while (!live.empty()) {
        const entry e = live.back();
        live.pop_back();
        ASSERT_TRUE(tree.Remove(e.b.min, e.b.max, &bricks[e.id]));
    }
    EXPECT_EQ(tree.Count(), 0);
    // Draining every entry must shrink the root back to a leaf.
    EXPECT_TRUE(tree.m_root->IsLeaf());
    EXPECT_TRUE(tree.checkInvariants());
}

} // namespace
