#pragma once
// The world players build: 32 builders, each in a cell of its own, eight by
// four cells 150 units apart, as on a server where everyone builds at once.
// A cell fills with 2 x 2 bricks, 3 plates high, 48 to a row and 48 rows to
// a layer, row after row and layer upon layer: a million bricks stand 14
// layers (17 units) high. The bricks come one at a time from cells picked at
// random, as players plant at their own pace, in the same order every run.

#include "brick.h"

#include <random>
#include <vector>

namespace bench {

constexpr int buildCells = 32;
constexpr int cellRow = 48;
constexpr int cellLayer = cellRow * cellRow;

// The centre of a cell, in world units (the grid's x and z).
inline int cellX(int cell)
{
    return (cell % 8) * 150 - 526;
}
inline int cellZ(int cell)
{
    return (cell / 8) * 150 - 226;
}

// Brick `k` of a cell, red.
inline brick* cellBrick(int cell, int k)
{
    int row = k % cellLayer / cellRow;
    int column = row % 2 ? cellRow - 1 - k % cellRow : k % cellRow;
    brick* b = new brick();
    b->widthStuds = b->lengthStuds = 2;
    b->heightPlates = 3;
    b->halfY = true;
    b->gridX = static_cast<int16_t>(cellX(cell) - cellRow + 1 + 2 * column);
    b->gridY = static_cast<uint16_t>(1 + 3 * (k / cellLayer));
    b->gridZ = static_cast<int16_t>(cellZ(cell) - cellRow + 1 + 2 * row);
    b->color[0] = b->color[3] = 1;
    return b;
}

// The top of a cell's first `bricks` bricks, in world units: layers are 1.2
// high.
inline double cellTop(int bricks)
{
    return 1.2 * ((bricks + cellLayer - 1) / cellLayer);
}

// The order in which the players plant a build of `total` bricks.
class playersBuild {
public:
    explicit playersBuild(int total) : perCell(total / buildCells), planted(buildCells, 0) {}

    bool done() const { return count == perCell * buildCells; }
    int bricks() const { return count; }
    int inCell(int cell) const { return planted[static_cast<std::size_t>(cell)]; }
    // The cell, and so the builder, of the last brick `next` gave.
    int lastCell() const { return last; }

    // The next brick, from a cell picked at random among those not full.
    brick* next()
    {
        int cell = std::uniform_int_distribution<int>(0, buildCells - 1)(random);
        while (planted[static_cast<std::size_t>(cell)] == perCell)
            cell = (cell + 1) % buildCells;
        ++count;
        last = cell;
        return cellBrick(cell, planted[static_cast<std::size_t>(cell)]++);
    }

private:
    int perCell;
    std::vector<int> planted;
    int count = 0;
    int last = 0;
    std::mt19937 random{45};
};

} // namespace bench
