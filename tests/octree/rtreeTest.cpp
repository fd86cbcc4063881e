#include "rtreeSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace rtreeTesting;

namespace {

// A unit box at x on one row: rows of them keep every choice of the tree
// easy to work out by hand.
box rowBox(double x) { return {{x, 0, 0}, {x + 1, 1, 1}}; }

class rtreeTest : public ::testing::Test {
protected:
    brickTree tree;
    brick bricks[64];

    rtreeTest()
    {
        for (int i = 0; i < 64; ++i)
            bricks[i].id = i;
    }

    void insert(int id, const box& b) { tree.Insert(b.min, b.max, &bricks[id]); }
    bool remove(int id, const box& b) { return tree.Remove(b.min, b.max, &bricks[id]); }

    // Items 0 to 8 at x = 0, 10, ... 80; the ninth insertion splits the root.
    void insertRowOfNine()
    {
        for (int i = 0; i < 9; ++i)
            insert(i, rowBox(10.0 * i));
    }

    static std::vector<int> leafIds(const brickTree::Node* leaf)
    {
        std::vector<int> ids;
        for (int i = 0; i < leaf->m_count; ++i)
            ids.push_back(leaf->m_branch[i].m_data->id);
        return ids;
    }

    // Hand-built nodes, owned by the tree once linked in: leaf k holds items
    // 4k to 4k + 3 at x = base, base + 1, ...
    brickTree::Node* makeLeaf(int k, double base)
    {
        auto* leaf = new brickTree::Node;
        leaf->m_level = 0;
        for (int j = 0; j < 4; ++j) {
            const box b = rowBox(base + j);
            brickTree::Branch& branch = leaf->m_branch[leaf->m_count++];
            branch.m_rect = {{b.min[0], b.min[1], b.min[2]}, {b.max[0], b.max[1], b.max[2]}};
            branch.m_data = &bricks[4 * k + j];
        }
        return leaf;
    }

    static brickTree::Node* makeInner(int level, const std::vector<brickTree::Node*>& children)
    {
        auto* node = new brickTree::Node;
        node->m_level = level;
        for (brickTree::Node* child : children) {
            brickTree::Branch& branch = node->m_branch[node->m_count++];
            branch.m_child = child;
            brickTree::Rect& cover = branch.m_rect;
            cover = child->m_branch[0].m_rect;
            for (int i = 1; i < child->m_count; ++i)
                for (int axis = 0; axis < 3; ++axis) {
                    cover.m_min[axis] = std::min(cover.m_min[axis], child->m_branch[i].m_rect.m_min[axis]);
                    cover.m_max[axis] = std::max(cover.m_max[axis], child->m_branch[i].m_rect.m_max[axis]);
                }
        }
        return node;
    }

    void expectValid()
    {
        std::string problem;
        EXPECT_TRUE(tree.checkInvariants(&problem)) << problem;
    }
};

TEST_F(rtreeTest, emptyTreeFindsNothingAndNeverCallsBack)
{
    bool called = false;
    EXPECT_EQ(tree.Search(everything.min, everything.max, [&](brick* const&) { return called = true; }), 0);
    EXPECT_FALSE(called);
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_FALSE(remove(0, everything));
    EXPECT_TRUE(tree.m_root->IsLeaf());
    expectValid();
}

TEST_F(rtreeTest, closedBoxesOverlapWhenTheyOnlyTouch)
{
    const box stored = {{0, 0, 0}, {2, 1.2, 1}};
    insert(0, stored);
    struct row {
        const char* what;
        box query;
        int found;
    };
    const row rows[] = {
        {"face +x", {{2, 0, 0}, {3, 1.2, 1}}, 1},
        {"face -y", {{0, -0.4, 0}, {2, 0, 1}}, 1},
        {"edge", {{2, 1.2, 0}, {3, 2, 1}}, 1},
        {"corner point", {{2, 1.2, 1}, {2, 1.2, 1}}, 1},
        {"inside point", {{1, 0.6, 0.5}, {1, 0.6, 0.5}}, 1},
        {"gap on x", {{2.001, 0, 0}, {3, 1.2, 1}}, 0},
        {"apart on z only", {{0, 0, -2}, {2, 1.2, -0.001}}, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(tree.Search(r.query.min, r.query.max, nullptr), r.found) << r.what;

    // Two stored boxes sharing a face are found by each other's box.
    const box neighbour = {{2, 0, 0}, {4, 1.2, 1}};
    insert(1, neighbour);
    EXPECT_EQ(searchIds(tree, stored), (std::vector<int>{0, 1}));
    EXPECT_EQ(searchIds(tree, neighbour), (std::vector<int>{0, 1}));
}

TEST_F(rtreeTest, decliningCallbackEndsTheSearchOnEveryLevel)
{
    for (int i = 0; i < 40; ++i)
        insert(i, rowBox(i));
    ASSERT_GE(tree.m_root->m_level, 1);
    const std::vector<int> all = searchIds(tree, everything);
    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(tree.Search(everything.min, everything.max, nullptr), 40);

    // Stopping on the first entry, and halfway (leaves hold at most 8),
    // counts the entry that stopped it and visits nothing else.
    for (int stopAt : {1, 20}) {
        std::vector<int> visited;
        int found = tree.Search(everything.min, everything.max, [&](brick* const& b) {
            visited.push_back(b->id);
            return static_cast<int>(visited.size()) < stopAt;
        });
        EXPECT_EQ(found, stopAt);
        EXPECT_EQ(visited, std::vector<int>(all.begin(), all.begin() + stopAt));
    }
}

TEST_F(rtreeTest, eachLeafCallsItsOwnCopyOfTheCallback)
{
    insertRowOfNine(); // leaves of 5 and 4
    // By-value state: shared state would stop at the sixth call.
    auto upToFive = [calls = 0](brick* const&) mutable { return ++calls <= 5; };
    EXPECT_EQ(tree.Search(everything.min, everything.max, upToFive), 9);
}

TEST_F(rtreeTest, ninthItemSplitsTheRootLeafIntoTwoGroups)
{
    struct row {
        const char* what;
        std::vector<double> xs; // of items 0 to 8, inserted in order
        std::vector<int> left, right;
    };
    const row rows[] = {
        // Seeds 0 and 8; the rest join the nearer end; the middle item,
        // equally far from both, goes to group 0.
        {"spread", {0, 10, 20, 30, 40, 50, 60, 70, 80}, {0, 1, 2, 3, 4}, {5, 6, 7, 8}},
        // With {0, 1, 2, 5} against {10, 12, 15}, items 4 (x 7) and 5 (x 8)
        // differ equally; item 5 is taken first because its group is
        // smaller, after which item 4 prefers that group too.
        {"crowded", {0, 1, 2, 5, 7, 8, 10, 12, 15}, {0, 1, 2, 3}, {4, 5, 6, 7, 8}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        brickTree split;
        for (int i = 0; i < 9; ++i) {
            const box b = rowBox(r.xs[i]);
            split.Insert(b.min, b.max, &bricks[i]);
        }
        const brickTree::Node* root = split.m_root;
        ASSERT_EQ(root->m_level, 1);
        ASSERT_EQ(root->m_count, 2);
        // Group 0 stays in the old node, the root's first branch.
        const brickTree::Node* left = root->m_branch[0].m_child;
        const brickTree::Node* right = root->m_branch[1].m_child;
        EXPECT_EQ(left->m_level, 0);
        EXPECT_EQ(right->m_level, 0);
        EXPECT_EQ(leafIds(left), r.left);
        EXPECT_EQ(leafIds(right), r.right);
        EXPECT_EQ(root->m_branch[0].m_rect.m_min[0], r.xs[r.left.front()]);
        EXPECT_EQ(root->m_branch[0].m_rect.m_max[0], r.xs[r.left.back()] + 1);
        EXPECT_EQ(root->m_branch[1].m_rect.m_min[0], r.xs[r.right.front()]);
        EXPECT_EQ(root->m_branch[1].m_rect.m_max[0], r.xs[r.right.back()] + 1);
        EXPECT_EQ(searchIds(split, everything), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

TEST_F(rtreeTest, insertionDescendsIntoLeastGrowthThenFirstBranch)
{
    struct row {
        double x;
        int branch;
    };
    // With item 4 gone both leaves span 31 studs: at 40.5 both grow alike
    // and the first branch wins; a little further right the second grows less.
    for (const row r : {row{40.5, 0}, row{40.75, 1}}) {
        brickTree fresh;
        for (int i = 0; i < 9; ++i) {
            box b = rowBox(10.0 * i);
            fresh.Insert(b.min, b.max, &bricks[i]);
        }
        box gone = rowBox(40);
        ASSERT_TRUE(fresh.Remove(gone.min, gone.max, &bricks[4]));
        const box point = {{r.x, 0, 0}, {r.x, 1, 1}};
        fresh.Insert(point.min, point.max, &bricks[9]);
        ASSERT_EQ(fresh.m_root->m_count, 2);
        const std::vector<int> ids = leafIds(fresh.m_root->m_branch[r.branch].m_child);
        EXPECT_EQ(ids.back(), 9) << "x = " << r.x;
    }
}

TEST_F(rtreeTest, removingAnAbsentItemChangesNothing)
{
    for (int i = 0; i < 30; ++i)
        insert(i, rowBox(i % 7 + 3.0 * (i / 7)));
    const std::vector<int> before = searchIds(tree, everything);
    EXPECT_FALSE(remove(40, everything));
    EXPECT_EQ(searchIds(tree, everything), before);

    EXPECT_TRUE(remove(12, everything));
    EXPECT_FALSE(remove(12, everything));
    EXPECT_EQ(tree.Count(), 29);
    expectValid();
}

TEST_F(rtreeTest, underfullLeafIsReinsertedAndTheRootShrinks)
{
    insertRowOfNine();
    ASSERT_TRUE(remove(5, rowBox(50)));
    // The right leaf kept 8, 6, 7 (the last entry fills the gap) and gave
    // them back in that order to the only leaf left, now the root.
    ASSERT_TRUE(tree.m_root->IsLeaf());
    EXPECT_EQ(leafIds(tree.m_root), (std::vector<int>{0, 1, 2, 3, 4, 8, 6, 7}));
    expectValid();
}

TEST_F(rtreeTest, nodesListedLaterAreReinsertedFirst)
{
    // Leaves 0 to 3 near x = 0 under one inner node, leaves 4 to 7 near
    // x = 100 under the other.
    brickTree::Node* nearNode = makeInner(1, {makeLeaf(0, 0), makeLeaf(1, 10), makeLeaf(2, 20), makeLeaf(3, 30)});
    brickTree::Node* farNode =
        makeInner(1, {makeLeaf(4, 100), makeLeaf(5, 110), makeLeaf(6, 120), makeLeaf(7, 130)});
    tree.RemoveAllRec(tree.m_root);
    tree.m_root = makeInner(2, {nearNode, farNode});
    expectValid();

    // Leaf 0 underflows, and with it the near node: the near node's leaves
    // go back first, so leaf 0's items then find leaf 1 nearby rather than
    // the far leaves. The root, left with one child, gives way to it.
    ASSERT_TRUE(remove(0, rowBox(0)));
    const brickTree::Node* root = tree.m_root;
    ASSERT_EQ(root->m_level, 1);
    std::vector<int> leafFirstIds;
    for (int i = 0; i < root->m_count; ++i)
        leafFirstIds.push_back(leafIds(root->m_branch[i].m_child).front());
    EXPECT_EQ(leafFirstIds, (std::vector<int>{16, 20, 24, 28, 12, 4, 8}));
    EXPECT_EQ(leafIds(root->m_branch[5].m_child), (std::vector<int>{4, 5, 6, 7, 3, 1, 2}));
    expectValid();
}

TEST_F(rtreeTest, removalBoxOnlySteersTheDescent)
{
    // In a root leaf the item is matched alone, whatever the box.
    for (int i = 0; i < 3; ++i)
        insert(i, rowBox(10.0 * i));
    EXPECT_TRUE(remove(0, rowBox(500)));

    // Below an inner node a box that misses the item's branch misses the item.
    tree.RemoveAll();
    insertRowOfNine();
    EXPECT_FALSE(remove(0, rowBox(70)));
    EXPECT_EQ(searchIds(tree, rowBox(0)), std::vector<int>{0});
    EXPECT_TRUE(remove(0, rowBox(0)));
    EXPECT_TRUE(searchIds(tree, rowBox(0)).empty());
    expectValid();
}

TEST_F(rtreeTest, removeAllLeavesAnEmptyTreeReadyForUse)
{
    for (int i = 0; i < 60; ++i)
        insert(i, rowBox(i));
    tree.RemoveAll();
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_TRUE(tree.m_root->IsLeaf());
    EXPECT_TRUE(searchIds(tree, everything).empty());
    insert(3, rowBox(3));
    EXPECT_EQ(searchIds(tree, everything), std::vector<int>{3});
}

TEST(rtreeDeathTest, brokenCallsEndTheProcessEvenInReleaseBuilds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    brickTree tree;
    brick item{0};
    brickTree::Branch branch;
    branch.m_rect = {{0, 0, 0}, {1, 1, 1}};
    branch.m_data = &item;
    EXPECT_DEATH(tree.InsertRect(branch, &tree.m_root, 1), "code/octree/RTree.*a_level");
    EXPECT_DEATH(tree.RemoveRect(nullptr, &item, &tree.m_root), "code/octree/RTree.*a_rect");
}

} // namespace
