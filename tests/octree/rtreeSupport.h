#pragma once
// Shared by the R-tree tests: the world's instantiation over stand-in bricks.

#include "RTree.h"

#include <vector>

namespace rtreeTesting {

struct brick {
    int id;
};

using brickTree = RTree<brick*, double, 3, double, 8, 4>;

struct box {
    double min[3];
    double max[3];
};

inline const box everything = {{-1e9, -1e9, -1e9}, {1e9, 1e9, 1e9}};

// Ids in the order the search visits them.
inline std::vector<int> searchIds(const brickTree& tree, const box& query)
{
    std::vector<int> ids;
    tree.Search(query.min, query.max, [&](brick* const& b) {
        ids.push_back(b->id);
        return true;
    });
    return ids;
}

} // namespace rtreeTesting
