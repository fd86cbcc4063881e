#pragma once
// The ids of reliable datagrams already delivered: O(1) membership, and
// bounded by the id space whatever a peer sends. The bits live in blocks
// made when an id in them first arrives: a connection uses a few blocks at
// a time, so a new one costs no zero fill of the whole id space.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace zun {

class idSet {
public:
    explicit idSet(unsigned idBits)
    {
        if (idBits <= 24)
            blocks.resize(((std::size_t(1) << idBits) + idsPerBlock - 1) / idsPerBlock);
    }
    bool contains(uint32_t id) const
    {
        if (blocks.empty())
            return sparse.count(id) != 0;
        const block* b = blockOf(id);
        return b && ((*b)[id % idsPerBlock / 64] >> (id % 64) & 1);
    }
    void insert(uint32_t id)
    {
        if (blocks.empty()) {
            sparse.insert(id);
            return;
        }
        if (id / idsPerBlock >= blocks.size())
            return;
        std::unique_ptr<block>& b = blocks[id / idsPerBlock];
        if (!b)
            b = std::make_unique<block>();
        (*b)[id % idsPerBlock / 64] |= uint64_t(1) << (id % 64);
    }
    void erase(uint32_t id)
    {
        if (blocks.empty()) {
            sparse.erase(id);
        } else if (block* b = blockOf(id)) {
            (*b)[id % idsPerBlock / 64] &= ~(uint64_t(1) << (id % 64));
        }
    }

private:
    static constexpr uint32_t idsPerBlock = 4096;
    using block = std::array<uint64_t, idsPerBlock / 64>;

    block* blockOf(uint32_t id) const
    {
        return id / idsPerBlock < blocks.size() ? blocks[id / idsPerBlock].get() : nullptr;
    }

    std::vector<std::unique_ptr<block>> blocks;
    std::unordered_set<uint32_t> sparse;
};

} // namespace zun
