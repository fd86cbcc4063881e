#pragma once
// The input of the harnesses that drive the transport or the dispatcher: a
// list of records, each a control byte, a 16-bit little-endian length and
// that many bytes. The control byte holds the sender in bits 0-1, "run the
// transport afterwards" in bit 2, and in bits 3-7 a step s that first
// advances the clock by s * s * 32 ms (31 steps pass the client time-out).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

struct scriptRecord {
    unsigned sender = 0;
    bool run = false;
    uint32_t advanceMs = 0;
    std::span<const uint8_t> bytes;
};

// Every record of the input; a record cut short keeps the bytes there are.
std::vector<scriptRecord> readScript(const uint8_t* data, std::size_t size);

class scriptWriter {
public:
    std::string bytes;
    void add(unsigned sender, bool run, unsigned step, std::span<const uint8_t> payload);
    void add(unsigned sender, bool run, unsigned step, const std::string& payload);
};

} // namespace fuzz
