#pragma once
// The ids of reliable datagrams already delivered: O(1) membership, and
// bounded by the id space whatever a peer sends.

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace zun {

class idSet {
public:
    explicit idSet(unsigned idBits)
    {
        if (idBits <= 24)
            bits.assign((std::size_t(1) << idBits) / 64 + 1, 0);
    }
    bool contains(uint32_t id) const
    {
        if (bits.empty())
            return sparse.count(id) != 0;
        return id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1);
    }
    void insert(uint32_t id)
    {
        if (bits.empty()) {
            sparse.insert(id);
        } else if (id / 64 < bits.size()) {
            bits[id / 64] |= uint64_t(1) << (id % 64);
        }
    }
    void erase(uint32_t id)
    {
        if (bits.empty()) {
            sparse.erase(id);
        } else if (id / 64 < bits.size()) {
            bits[id / 64] &= ~(uint64_t(1) << (id % 64));
        }
    }

private:
    std::vector<uint64_t> bits;
    std::unordered_set<uint32_t> sparse;
};

} // namespace zun
