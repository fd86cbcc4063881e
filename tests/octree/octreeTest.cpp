#include "octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

typedef Octree<int> intTree;

struct nodeCount {
    int branches = 0;
    int aggregates = 0;
};

void countNodes(const intTree::node* n, nodeCount& count)
{
    if (!n)
        return;
    if (n->type == intTree::nodeType::aggregate) {
        ++count.aggregates;
        return;
    }
    ++count.branches;
    for (const intTree::node* child : static_cast<const intTree::branch*>(n)->children)
        countNodes(child, count);
}

nodeCount count(const intTree& tree)
{
    nodeCount c;
    countNodes(tree.root, c);
    return c;
}

} // namespace

TEST(octree, readingAllocatesNothing)
{
    intTree tree(256, -1);
    EXPECT_EQ(tree.at(0, 0, 0), -1);
    EXPECT_EQ(tree.at(255, 17, 3), -1);
    EXPECT_EQ(tree.root, nullptr);
    tree.set(1, 2, 3, 7);
    nodeCount before = count(tree);
    EXPECT_EQ(tree.at(1, 2, 4), -1); // shares most of the path
    EXPECT_EQ(tree.at(200, 2, 3), -1);
    nodeCount after = count(tree);
    EXPECT_EQ(after.branches, before.branches);
    EXPECT_EQ(after.aggregates, before.aggregates);
}

TEST(octree, writingCreatesOneChainPerCell)
{
    intTree tree(256, 0);
    tree(5, 6, 7) = 42;
    nodeCount c = count(tree);
    EXPECT_EQ(c.branches, 8);
    EXPECT_EQ(c.aggregates, 1);
    EXPECT_EQ(tree.at(5, 6, 7), 42);
    EXPECT_EQ(tree(5, 6, 7), 42); // the same cell, nothing new
    EXPECT_EQ(count(tree).branches, 8);

    // A neighbour differing only in bit 1 of x splits off at the last branch.
    tree(4, 6, 7) = 1;
    c = count(tree);
    EXPECT_EQ(c.branches, 8);
    EXPECT_EQ(c.aggregates, 2);
    // One differing in bit 128 splits at the root.
    tree(133, 6, 7) = 2;
    EXPECT_EQ(count(tree).branches, 15);
}

TEST(octree, childIndexFollowsTheCoordinateBits)
{
    intTree tree(256, 0);
    tree(0, 128, 0) = 1; // y's top bit: child 2 of the root
    tree(128, 0, 128) = 2; // x and z: child 5
    ASSERT_NE(tree.root, nullptr);
    auto* root = static_cast<intTree::branch*>(tree.root);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(root->children[i] != nullptr, i == 2 || i == 5) << i;

    // Bit 1 decides at the last branch above the cell.
    intTree small(2, 0);
    small(1, 0, 1) = 3;
    auto* top = static_cast<intTree::branch*>(small.root);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(top->children[i] != nullptr, i == 5) << i;
}

TEST(octree, storingTheEmptyValueErasesAndFreesBranches)
{
    intTree tree(256, 0);
    EXPECT_TRUE(tree.set(10, 20, 30, 1));
    EXPECT_TRUE(tree.set(10, 20, 31, 2));
    EXPECT_TRUE(tree.set(200, 200, 200, 3));
    EXPECT_EQ(count(tree).aggregates, 3);

    EXPECT_TRUE(tree.set(200, 200, 200, 0));
    nodeCount c = count(tree);
    EXPECT_EQ(c.aggregates, 2);
    EXPECT_EQ(c.branches, 8); // the lone chain went with its cell
    EXPECT_EQ(tree.at(10, 20, 30), 1);

    EXPECT_TRUE(tree.set(10, 20, 30, 0));
    EXPECT_EQ(count(tree).branches, 8); // still holds the neighbour
    EXPECT_EQ(tree.at(10, 20, 31), 2);
    EXPECT_TRUE(tree.set(10, 20, 31, 0));
    EXPECT_EQ(tree.root, nullptr);

    EXPECT_TRUE(tree.set(1, 1, 1, 0)); // erasing an absent cell
    EXPECT_EQ(tree.root, nullptr);
}

TEST(octree, coordinatesOutsideAreRefused)
{
    intTree tree(256, -1);
    const std::vector<std::tuple<int, int, int>> outside = {
        {-1, 0, 0}, {0, 256, 0}, {0, 0, 1 << 20}, {-2147483647 - 1, 0, 0}, {255, 255, 256}};
    for (auto [x, y, z] : outside) {
        EXPECT_EQ(tree.at(x, y, z), -1);
        EXPECT_FALSE(tree.set(x, y, z, 5));
        int& scratch = tree(x, y, z);
        EXPECT_EQ(scratch, -1);
        scratch = 9; // dropped
        EXPECT_EQ(tree(x, y, z), -1);
    }
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_TRUE(tree.set(255, 255, 255, 4));
    EXPECT_EQ(tree.at(255, 255, 255), 4);

    // A side that is not a power of two refuses its own bounds too.
    intTree odd(5, 0);
    EXPECT_TRUE(odd.set(4, 4, 4, 1));
    EXPECT_FALSE(odd.set(5, 0, 0, 1));
    EXPECT_EQ(odd.at(4, 4, 4), 1);
}

TEST(octree, forEachVisitsEveryStoredCell)
{
    intTree tree(16, 0);
    tree.set(3, 0, 9, 1);
    tree.set(15, 15, 15, 2);
    tree.set(0, 0, 0, 3);
    std::vector<std::tuple<int, int, int, int>> seen;
    tree.forEach([&](int x, int y, int z, int v) { seen.emplace_back(x, y, z, v); });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::tuple<int, int, int, int>>{{0, 0, 0, 3}, {3, 0, 9, 1}, {15, 15, 15, 2}}));
}
