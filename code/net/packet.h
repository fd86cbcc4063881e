#pragma once
// The growable bit stream that every game message is written into and read from.
// Bits go least significant first within each byte.

#include "errors.h"
#include "lengthPrefixedString.h"
#include "messageTopic.h"

#include <SDL_net.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zun {

struct orderedMessage;

static_assert(std::endian::native == std::endian::little, "the packet's word paths assume a little-endian host");

inline constexpr int zunNET_PacketChunkSize = 100;
inline constexpr int zunNET_MaxSingleAllocation = 10;
// Widest value one read or write can carry.
inline constexpr unsigned zunNET_MaxFieldBits = 64;

enum packetPrecision : uint32_t {
    precision8 = 8,
    precision16 = 16,
    precision32 = 32,
    precision64 = 64
};

class packet {
public:
    zunError lastError = noError;
    std::vector<unsigned char> data;  // allocatedChunks * 100 bytes, zero-filled
    int32_t allocatedChunks = 1;
    uint8_t bitPos = 0;
    int32_t bytePos = 0;
    packetPrecision precision = precision8;
    // SDL milliseconds: built, arrived, or (for a reliable packet in flight) last sent.
    uint32_t timestamp = 0;
    IPaddress sourceAddress{0, 0};
    bool critical = false;
    uint32_t packetId = 0;
    // Bytes that arrived in the datagram; 0 for a packet built here.
    uint32_t receivedLength = 0;
    // A reliable datagram that has gone out at least once; until then
    // `timestamp` means nothing to the resend timer. The times it was sent
    // again: such a one tells nothing of the round trip (its acknowledgement
    // may be an earlier send's), and its later resends wait longer.
    bool sentOnce = false;
    uint8_t resends = 0;
    // What a game payload sent reliably is about; empty for most.
    messageTopic topic;
    // For a reliable datagram of a message about objects: its place in the
    // ordering, until the peer acknowledges it.
    orderedMessage* order = nullptr;

    packet();
    // An empty packet with room for `bytes` bytes (whole chunks, one at
    // least): a writer that knows its size grows it no further.
    explicit packet(std::size_t bytes);
    // A received datagram. The buffer keeps at least two zero bytes past the
    // data, so that every received bit can be read under the read bounds.
    packet(const unsigned char* bytes, unsigned length);
    packet(const packet& other) = default;
    packet& operator=(const packet& other) = default;
    ~packet() = default;

    // Writing: false (and error 2) when the buffer cannot grow far enough.
    bool writeBit(const bool& bit, bool grow = true);
    bool writeUInt(const unsigned long long& value, unsigned char bits, bool unused = false)
    {
        // Fast path: room for a whole 64-bit word, so no growth can happen.
        int32_t cursor = bytePos;
        if (bits <= 56 && int64_t(capacity()) - cursor >= 9) {
            unsigned shift = bitPos;
            unsigned char* at = data.data() + cursor;
            if (shift == 0 && (bits & 7) == 0) {
                // Whole bytes: plain stores, no read of bytes just written.
                storeBytes(at, value, bits >> 3);
                bytePos = cursor + (bits >> 3);
                return true;
            }
            uint64_t word;
            std::memcpy(&word, at, 8);
            uint64_t mask = ((uint64_t(1) << bits) - 1) << shift;
            word = (word & ~mask) | ((uint64_t(value) << shift) & mask);
            std::memcpy(at, &word, 8);
            unsigned end = shift + bits;
            bytePos = cursor + static_cast<int32_t>(end >> 3);
            bitPos = static_cast<uint8_t>(end & 7);
            return true;
        }
        return writeUIntSlow(value, bits, unused);
    }
    bool writeUChar(const unsigned char& value, bool grow = true);
    bool writeFloat(float value);
    bool writeString(const lengthPrefixedString& text);
    packet& operator<<(const lengthPrefixedString& text);
    packet& operator<<(bool bit);
    packet& operator<<(unsigned long value);
    packet& operator<<(packetPrecision p);
    // Appends the bits of `other` from its start up to its cursor.
    bool writePacket(const packet& other);
    // True when n bytes past bytePos are allocated, growing if needed.
    bool allocationCheck(unsigned n);
    // Makes room at once for `bits` more bits past the cursor, however many,
    // so that writing them grows the buffer no further.
    void reserveBits(uint64_t bits);

    // Reading: on failure error 1, a zero result and an unmoved cursor.
    unsigned long long readUInt(unsigned char bits, bool unused = false)
    {
        int32_t cursor = bytePos;
        if (bits <= 56 && int64_t(capacity()) - cursor >= 9) {
            unsigned shift = bitPos;
            uint64_t word;
            std::memcpy(&word, data.data() + cursor, 8);
            unsigned end = shift + bits;
            bytePos = cursor + static_cast<int32_t>(end >> 3);
            bitPos = static_cast<uint8_t>(end & 7);
            return (word >> shift) & ((uint64_t(1) << bits) - 1);
        }
        return readUIntSlow(bits, unused);
    }
    bool readBit();
    unsigned char readUChar();
    float readFloat();
    lengthPrefixedString readString();

    unsigned getStreamPos() const { return static_cast<unsigned>(bytePos) * 8u + bitPos; }
    bool seek(unsigned bit);
    bool move(int bits);
    // Bytes on the wire for what has been written: ceil(cursor / 8).
    unsigned getByteLength() const { return (getStreamPos() + 7u) / 8u; }
    int32_t capacity() const { return allocatedChunks * zunNET_PacketChunkSize; }

    zunError getLastError();
    std::string getLastErrorString();

    std::string printBits(unsigned byteCount = 0) const;
    std::string printBytes(bool flipped = false) const;

private:
    static void storeBytes(unsigned char* at, uint64_t value, unsigned count)
    {
        switch (count) {
        case 1: at[0] = static_cast<unsigned char>(value); break;
        case 2: std::memcpy(at, &value, 2); break;
        case 3: std::memcpy(at, &value, 3); break;
        case 4: std::memcpy(at, &value, 4); break;
        case 5: std::memcpy(at, &value, 5); break;
        case 6: std::memcpy(at, &value, 6); break;
        case 7: std::memcpy(at, &value, 7); break;
        default: break;
        }
    }
    bool writeUIntSlow(const unsigned long long& value, unsigned char bits, bool unused);
    unsigned long long readUIntSlow(unsigned char bits, bool unused);
    void putBits(uint64_t value, unsigned bits);
    uint64_t takeBits(unsigned bits);
    void putByte(unsigned char value);
    bool growTo(int64_t neededCapacity);
};

unsigned char flipBits(unsigned char byte);
std::string uint8tostr(unsigned char byte);

} // namespace zun
