/*
 * Implements the block list. Each brick holds, in the member named by place, a pointer to its
 * block, and each block points to its list, so membership and removal need no search of the whole
 * list. push_back fills the last block and opens a new one when it is full. erase shifts bricks
 * within one block, deletes a block left empty and merges neighbours that together fit in half a
 * block. operator[] walks the linked blocks from the nearest starting point, and any removal drops
 * the cached position it may start from.
 */
#include "brickList.h"

#include "brick.h"

#include <algorithm>

brickListPlace& brickList::placeOf(const brick* b) const
{
    return const_cast<brick*>(b)->*place;
}

bool brickList::contains(const brick* b) const
{
    // A brick whose block belongs to another list of the same kind is not contained here, and a
    // null brick gives false.
    return b && holding(placeOf(b)) == this;
}

brickList::iterator brickList::find(const brick* b) const
{
    if (!contains(b))
        return end();
    const brickListBlock* block = placeOf(b).block;
    const auto at = std::find(block->bricks, block->bricks + block->count, b);
    return {block, static_cast<uint32_t>(at - block->bricks)};
}

brick* brickList::operator[](std::size_t position) const
{
    if (position >= total)
        return nullptr;
    const brickListBlock* block = first;
    std::size_t start = 0;
    const std::size_t lastStart = total - last->count;
    // The nearest of the first block, the last one and the one last seen.
    if (total - position < position) {
        block = last;
        start = lastStart;
    }
    if (seen) {
        std::size_t fromSeen = position >= seenStart ? position - seenStart : seenStart - position;
        if (fromSeen < std::min(position, total - position)) {
            block = seen;
            start = seenStart;
        }
    }
    while (position >= start + block->count) {
        start += block->count;
        block = block->next;
    }
    // This backward walk is needed when the last or the seen block starts past the position.
    while (position < start) {
        block = block->previous;
        start -= block->count;
    }
    seen = block;
    seenStart = start;
    return block->bricks[position - start];
}

void brickList::push_back(brick* b)
{
    // Pushing a brick that is already on this list moves it to the end.
    if (brickList* holder = holding(placeOf(b)))
        holder->erase(b);
    if (!last || last->count == brickListBlock::capacity) {
        auto* block = new brickListBlock;
        block->list = this;
        block->previous = last;
        (last ? last->next : first) = block;
        last = block;
    }
    last->bricks[last->count++] = b;
    placeOf(b).block = last;
    ++total;
}

bool brickList::erase(brick* b)
{
    if (!contains(b))
        return false;
    brickListBlock* block = placeOf(b).block;
    brick** end = block->bricks + block->count;
    brick** at = std::find(block->bricks, end, b);
    std::move(at + 1, end, at);
    --block->count;
    --total;
    placeOf(b).block = nullptr;
    // Bricks after the removed one shift down, so the cached start of the seen block may no longer
    // hold.
    seen = nullptr;
    if (block->count == 0) {
        unlink(block);
        return true;
    }
    // Merged while together they hold half a block at most: each block then
    // holds more than half a block with either neighbour.
    constexpr uint32_t half = brickListBlock::capacity / 2;
    // With half at 128, neighbours holding 50 and 70 merge into 120; block then names the merged
    // block, so the test against its next block sees the combined count.
    if (block->previous && block->previous->count + block->count <= half) {
        block = block->previous;
        absorbNext(block);
    }
    if (block->next && block->count + block->next->count <= half)
        absorbNext(block);
    return true;
}

void brickList::absorbNext(brickListBlock* block)
{
    brickListBlock* next = block->next;
    for (uint32_t i = 0; i < next->count; ++i) {
        block->bricks[block->count++] = next->bricks[i];
        // Re-pointing each moved brick keeps contains and erase working on it.
        placeOf(next->bricks[i]).block = block;
    }
    next->count = 0;
    unlink(next);
}

void brickList::unlink(brickListBlock* block)
{
    (block->previous ? block->previous->next : first) = block->next;
    (block->next ? block->next->previous : last) = block->previous;
    delete block;
}

void brickList::clear()
{
    while (first) {
        brickListBlock* block = first;
        for (uint32_t i = 0; i < block->count; ++i)
            placeOf(block->bricks[i]).block = nullptr;
        first = block->next;
        delete block;
    }
    last = nullptr;
    total = 0;
    seen = nullptr;
}

bool operator==(const brickList& list, const std::vector<brick*>& bricks)
{
    return list.size() == bricks.size() && std::equal(bricks.begin(), bricks.end(), list.begin());
}
