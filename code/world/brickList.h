#pragma once
// A list of bricks in the order they were put on it: the world's bricks, a
// player's own. A brick leaves it from anywhere at a cost that does not grow
// with the list, and the list never copies itself whole as it grows: it is
// kept in blocks of up to 256 bricks, linked in order, and each brick knows
// its block on each kind of list, so a removal shifts only the rest of its
// block. Two neighbouring blocks that together hold no more than half a
// block become one, so a list of n bricks has at most about 4n/256 + 1.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

class brick;
class brickList;

struct brickListBlock {
    static constexpr uint32_t capacity = 256;
    brickList* list = nullptr;
    brickListBlock* previous = nullptr;
    brickListBlock* next = nullptr;
    uint32_t count = 0;
    brick* bricks[capacity];
};

// The block a brick stands in on one kind of list, or none. A copy of a
// brick is on no list.
struct brickListPlace {
    brickListBlock* block = nullptr;

    brickListPlace() = default;
    brickListPlace(const brickListPlace&) {}
    brickListPlace& operator=(const brickListPlace&) { return *this; }
};

class brickList {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = brick*;
        using difference_type = std::ptrdiff_t;
        using pointer = brick* const*;
        using reference = brick* const&;

        iterator() = default;
        reference operator*() const { return block->bricks[index]; }
        iterator& operator++()
        {
            if (++index == block->count) {
                block = block->next;
                index = 0;
            }
            return *this;
        }
        iterator operator++(int)
        {
            iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const iterator&) const = default;

    private:
        friend class brickList;
        iterator(const brickListBlock* at, uint32_t position) : block(at), index(position) {}
        const brickListBlock* block = nullptr;
        uint32_t index = 0;
    };
    using const_iterator = iterator;
    using value_type = brick*;
    using size_type = std::size_t;

    // `place`: the brick's member that holds its block on this kind of list.
    explicit brickList(brickListPlace brick::*place) : place(place) {}
    // The bricks still on it are on no list afterwards.
    ~brickList() { clear(); }
    brickList(const brickList&) = delete;
    brickList& operator=(const brickList&) = delete;

    iterator begin() const { return {first, 0}; }
    iterator end() const { return {}; }
    std::size_t size() const { return total; }
    bool empty() const { return total == 0; }
    brick* front() const { return first->bricks[0]; }
    brick* back() const { return last->bricks[last->count - 1]; }
    // The brick at that position, as in a vector. Walks blocks from the
    // nearest of the ends and the position last asked for, so positions
    // asked for in turn cost the same whatever the list's size.
    brick* operator[](std::size_t position) const;

    bool contains(const brick* b) const;
    // The brick's place on this list, or end() for a brick not on it.
    iterator find(const brick* b) const;

    // Appends a brick; one already on a list of this kind leaves that first.
    void push_back(brick* b);
    // False, changing nothing, for a brick not on this list.
    bool erase(brick* b);
    void clear();

    explicit operator std::vector<brick*>() const { return {begin(), end()}; }

    // The list holding the brick at that place, if any: how a brick leaves
    // its lists when it is deleted.
    static brickList* holding(const brickListPlace& at) { return at.block ? at.block->list : nullptr; }

private:
    brickListPlace brick::*place;
    brickListBlock* first = nullptr;
    brickListBlock* last = nullptr;
    std::size_t total = 0;
    // The block of the position last asked for, and the position of its
    // first brick; none after any removal.
    mutable const brickListBlock* seen = nullptr;
    mutable std::size_t seenStart = 0;

    brickListPlace& placeOf(const brick* b) const;
    void unlink(brickListBlock* block);
    // Moves the next block's bricks onto the end of this one.
    void absorbNext(brickListBlock* block);
};

bool operator==(const brickList& list, const std::vector<brick*>& bricks);
