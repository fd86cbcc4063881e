/*
 * Implements the packet's bit stream: constructors size a zero-filled buffer in 100-byte chunks,
 * writes check or grow capacity and then store through putBits, and reads check bounds and then
 * load through takeBits. All reads and writes share the bytePos/bitPos cursor, whose capacity is
 * allocatedChunks * 100. Failures leave a code in lastError that stays until getLastError or
 * getLastErrorString clears it.
 */
#include "packet.h"

#include "clock.h"

#include <algorithm>
#include <cstring>

namespace zun {

namespace {
// Low `bits` bits set, for example lowMask(3) == 7; callers pass 1 to 8.
inline unsigned char lowMask(unsigned bits)
{
    return static_cast<unsigned char>((1u << bits) - 1u);
}
} // namespace

packet::packet() : data(zunNET_PacketChunkSize, 0), timestamp(getTicks()) {}

// Rounds up to whole chunks with at least one: 250 bytes gives 3 chunks (300), and 0 gives 1.
packet::packet(std::size_t bytes)
    : allocatedChunks(static_cast<int32_t>(std::max<std::size_t>(1, (bytes + zunNET_PacketChunkSize - 1) /
                                                                         zunNET_PacketChunkSize))),
      timestamp(getTicks())
{
    data.assign(static_cast<std::size_t>(capacity()), 0);
}

// Chunks are (length + 1) / 100 + 1, so capacity is always at least length + 2: length 98 gives
// 100 bytes, and length 99 gives 200.
packet::packet(const unsigned char* bytes, unsigned length)
    : allocatedChunks(static_cast<int32_t>((length + 1u) / zunNET_PacketChunkSize + 1u)), timestamp(getTicks()),
      receivedLength(length)
{
    data.assign(static_cast<std::size_t>(capacity()), 0);
    // A null buffer or zero length leaves the buffer all zeros, although receivedLength still
    // records `length`.
    if (bytes && length > 0)
        std::memcpy(data.data(), bytes, length);
}

// Grows by whole chunks so that capacity reaches at least neededCapacity.
bool packet::growTo(int64_t neededCapacity)
{
    // Rounds the shortfall up to whole chunks and never fails: capacity 100 with 250 needed adds 2
    // chunks, giving 300.
    int64_t missing = neededCapacity - capacity();
    if (missing <= 0)
        return true;
    int64_t chunks = (missing + zunNET_PacketChunkSize - 1) / zunNET_PacketChunkSize;
    allocatedChunks += static_cast<int32_t>(chunks);
    data.resize(static_cast<std::size_t>(capacity()), 0);
    return true;
}

bool packet::allocationCheck(unsigned n)
{
    // Succeeds only when at least one byte is left beyond the n asked for, that is, when capacity
    // >= bytePos + n + 1.
    int64_t deficit = int64_t(capacity()) - bytePos - n;
    if (deficit >= 1)
        return true;
    // A shortfall above 999 bytes (10 chunks less one byte) is refused, and the buffer and cursor
    // stay unchanged.
    if (deficit < -(zunNET_PacketChunkSize * zunNET_MaxSingleAllocation - 1)) {
        lastError = allocationTooLarge;
        return false;
    }
    // Shortfall / 100 + 1 chunks: capacity 100, bytePos 99 and n 2 give deficit -1, so 1 chunk is
    // added and capacity becomes 200.
    int32_t chunks = static_cast<int32_t>((-deficit) / zunNET_PacketChunkSize + 1);
    allocatedChunks += chunks;
    data.resize(static_cast<std::size_t>(capacity()), 0);
    return true;
}

void packet::reserveBits(uint64_t bits)
{
    // The word-wide writes want nine bytes past their cursor.
    growTo(int64_t(bytePos) + int64_t((bitPos + bits + 7) / 8) + 9);
}

// Stores without any bounds check, so callers must make room first. Aligned whole bytes go in
// directly. Otherwise each step fills up to the rest of the current byte and keeps its other bits:
// at bitPos 5, six bits go in as 3 high bits here and 3 low bits in the next byte, ending at
// bitPos 3.
void packet::putBits(uint64_t value, unsigned bits)
{
    while (bits > 0) {
        if (bitPos == 0 && bits >= 8) {
            data[bytePos++] = static_cast<unsigned char>(value);
            value >>= 8;
            bits -= 8;
            continue;
        }
        unsigned run = 8u - bitPos;
        if (run > bits)
            run = bits;
        unsigned char mask = static_cast<unsigned char>(lowMask(run) << bitPos);
        unsigned char& target = data[bytePos];
        target = static_cast<unsigned char>((target & ~mask) | ((value << bitPos) & mask));
        value >>= run;
        bits -= run;
        bitPos = static_cast<uint8_t>(bitPos + run);
        if (bitPos == 8) {
            bitPos = 0;
            ++bytePos;
        }
    }
}

// Mirror of putBits, also unchecked: the pieces are ORed in from the lowest result bit upward.
uint64_t packet::takeBits(unsigned bits)
{
    uint64_t result = 0;
    unsigned shift = 0;
    while (bits > 0) {
        if (bitPos == 0 && bits >= 8) {
            result |= uint64_t(data[bytePos++]) << shift;
            shift += 8;
            bits -= 8;
            continue;
        }
        unsigned run = 8u - bitPos;
        if (run > bits)
            run = bits;
        uint64_t piece = (data[bytePos] >> bitPos) & lowMask(run);
        result |= piece << shift;
        shift += run;
        bits -= run;
        bitPos = static_cast<uint8_t>(bitPos + run);
        if (bitPos == 8) {
            bitPos = 0;
            ++bytePos;
        }
    }
    return result;
}

// An unaligned byte spans two buffer bytes, so it goes through putBits.
void packet::putByte(unsigned char value)
{
    if (bitPos == 0)
        data[bytePos++] = value;
    else
        putBits(value, 8);
}

bool packet::writeBit(const bool& bit, bool grow)
{
    // Growing asks for two bytes of headroom, while the non-growing path only needs the cursor's
    // byte to exist.
    if (grow) {
        if (!allocationCheck(1))
            return false;
    } else if (bytePos >= capacity()) {
        lastError = allocationTooLarge;
        return false;
    }
    putBits(bit ? 1u : 0u, 1);
    return true;
}

// The third argument is ignored. For 64 bits at bitPos 3, nine bytes are touched, and
// allocationCheck(9) guarantees bytePos + 10 of capacity.
bool packet::writeUIntSlow(const unsigned long long& value, unsigned char bits, bool)
{
    if (bits > zunNET_MaxFieldBits) {
        lastError = invalidArgument;
        return false;
    }
    if (!allocationCheck(bits / 8u + 1u))
        return false;
    putBits(value, bits);
    return true;
}

bool packet::writeUChar(const unsigned char& value, bool grow)
{
    // An unaligned byte touches two bytes, so it always goes through the growing check.
    if (grow || bitPos != 0) {
        if (!allocationCheck(2))
            return false;
    } else if (bytePos >= capacity()) {
        lastError = allocationTooLarge;
        return false;
    }
    putByte(value);
    return true;
}

bool packet::writeFloat(float value)
{
    uint32_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    bool ok = true;
    // The float's bit pattern is written lowest byte first. A failed check skips its byte, but the
    // loop goes on, and the result is false if any check failed.
    for (int i = 0; i < 4; ++i) {
        if (!allocationCheck(2)) {
            ok = false;
            continue;
        }
        putByte(static_cast<unsigned char>(raw >> (8 * i)));
    }
    return ok;
}

bool packet::writeString(const lengthPrefixedString& text)
{
    // Stops at the first byte that cannot be placed; the bytes before it stay written.
    for (unsigned char byte : text.buffer) {
        if (!allocationCheck(2))
            return false;
        putByte(byte);
    }
    return true;
}

packet& packet::operator<<(const lengthPrefixedString& text)
{
    // The stream operators drop the result, so failures show only in lastError.
    writeString(text);
    return *this;
}

packet& packet::operator<<(bool bit)
{
    writeBit(bit, true);
    return *this;
}

packet& packet::operator<<(unsigned long value)
{
    // Width comes from the last precision streamed in. 8 bits checks 2 bytes, and 16, 32 and 64
    // check 3, 5 and 9.
    unsigned bits = precision;
    if (bits > zunNET_MaxFieldBits) {
        lastError = invalidArgument;
        return *this;
    }
    if (!allocationCheck(bits == 8 ? 2u : bits / 8u + 1u))
        return *this;
    putBits(value, bits);
    return *this;
}

packet& packet::operator<<(packetPrecision p)
{
    precision = p;
    return *this;
}

bool packet::writePacket(const packet& source)
{
    // Appending to itself would read a buffer that is being resized and written, so a copy is
    // appended instead.
    if (&source == this) {
        packet copy(source);
        return writePacket(copy);
    }
    unsigned bits = source.getStreamPos();
    if (bits == 0)
        return true;
    // Same capacity as reserving one byte before each bit: the first
    // reservation may fail or grow by several chunks, the rest by one at a time.
    if (!allocationCheck(1))
        return false;
    // Index of the byte holding the last new bit. From bit 13 with 20 bits, that is (13 + 20 - 1)
    // / 8 = 4, so capacity becomes at least 6.
    int64_t lastByte = (int64_t(getStreamPos()) + bits - 1) / 8;
    growTo(lastByte + 2);

    const unsigned char* src = source.data.data();
    unsigned wholeBytes = bits / 8;
    unsigned restBits = bits % 8;
    if (bitPos == 0) {
        std::memcpy(data.data() + bytePos, src, wholeBytes);
        bytePos += static_cast<int32_t>(wholeBytes);
    } else {
        // Shift the source through a carry, a word at a time; only the first
        // and the byte after the last whole byte keep bits of their own.
        const unsigned shift = bitPos;
        const unsigned char keep = lowMask(shift);
        unsigned char* out = data.data() + bytePos;
        // The carry starts as the low bits already written in the cursor's byte, so the first
        // store keeps them. After that it takes the top `shift` bits of each source word or byte.
        uint64_t carry = out[0] & keep;
        unsigned i = 0;
        for (; i + 8 <= wholeBytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, src + i, 8);
            uint64_t shifted = (word << shift) | carry;
            std::memcpy(out + i, &shifted, 8);
            carry = word >> (64 - shift);
        }
        for (; i < wholeBytes; ++i) {
            out[i] = static_cast<unsigned char>((src[i] << shift) | carry);
            carry = static_cast<unsigned char>(src[i] >> (8 - shift));
        }
        // Only the low `shift` bits of this byte take new data; its upper bits keep their old
        // contents until restBits or later writes cover them. The cursor's bitPos is unchanged.
        out[wholeBytes] = static_cast<unsigned char>((out[wholeBytes] & ~keep) | carry);
        bytePos += static_cast<int32_t>(wholeBytes);
    }
    if (restBits > 0)
        putBits(src[wholeBytes] & lowMask(restBits), restBits);
    return true;
}

unsigned long long packet::readUIntSlow(unsigned char bits, bool)
{
    if (bits > zunNET_MaxFieldBits) {
        lastError = invalidArgument;
        return 0;
    }
    // Requires capacity > bytePos + bits / 8 + 1; otherwise it returns 0 with the cursor unmoved.
    if (int64_t(bytePos) + bits / 8 + 1 >= capacity()) {
        lastError = readPastEnd;
        return 0;
    }
    return takeBits(bits);
}

bool packet::readBit()
{
    if (bytePos >= capacity()) {
        lastError = readPastEnd;
        return false;
    }
    return takeBits(1) != 0;
}

unsigned char packet::readUChar()
{
    if (bitPos == 0) {
        if (bytePos >= capacity()) {
            lastError = readPastEnd;
            return 0;
        }
        return data[bytePos++];
    }
    // The unaligned bound asks for one byte more than the two that are read.
    if (int64_t(bytePos) + 2 >= capacity()) {
        lastError = readPastEnd;
        return 0;
    }
    return static_cast<unsigned char>(takeBits(8));
}

float packet::readFloat()
{
    uint32_t raw = 0;
    // Undoes writeFloat's byte order. Failed byte reads give zero bytes and are not reported here
    // beyond lastError.
    for (int i = 0; i < 4; ++i)
        raw |= uint32_t(readUChar()) << (8 * i);
    float value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

lengthPrefixedString packet::readString()
{
    // Clears the error so that a failure of this first read can be seen. When the read succeeds,
    // the earlier error is restored and so is not lost.
    zunError before = lastError;
    lastError = noError;
    unsigned char first = readUChar();
    bool failed = lastError != noError;
    if (!failed)
        lastError = before;
    if (failed)
        return lengthPrefixedString();
    unsigned char second = lengthPrefixedString::isLongPrefix(first) ? readUChar() : 0;
    std::size_t length = lengthPrefixedString::decodeLength(first, second);
    // The character reads are not checked; past the end they come back as zeros.
    std::string chars(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        chars[i] = static_cast<char>(readUChar());
    return lengthPrefixedString(chars);
}

bool packet::seek(unsigned bit)
{
    // Moves even past the end; the result only tells whether the byte is inside the buffer.
    bytePos = static_cast<int32_t>(bit / 8u);
    bitPos = static_cast<uint8_t>(bit % 8u);
    return bytePos < capacity();
}

bool packet::move(int bits)
{
    int64_t target = int64_t(getStreamPos()) + bits;
    // A negative target clamps the cursor to the start and sets readPastEnd.
    if (target < 0) {
        seek(0);
        lastError = readPastEnd;
        return false;
    }
    return seek(static_cast<unsigned>(target));
}

zunError packet::getLastError()
{
    zunError e = lastError;
    lastError = noError;
    return e;
}

std::string packet::getLastErrorString()
{
    std::string text = getErrorString(lastError);
    lastError = noError;
    return text;
}

std::string packet::printBits(unsigned byteCount) const
{
    // Zero means up to the written length, capped at capacity. Each byte prints lowest bit first,
    // in stream order.
    unsigned count = byteCount == 0 ? getByteLength() : byteCount;
    if (count > static_cast<unsigned>(capacity()))
        count = static_cast<unsigned>(capacity());
    std::string out;
    out.reserve(count * 9u);
    for (unsigned i = 0; i < count; ++i) {
        for (int b = 0; b < 8; ++b)
            out += (data[i] >> b) & 1 ? '1' : '0';
        out += ' ';
    }
    return out;
}

std::string packet::printBytes(bool flipped) const
{
    std::string out;
    // Shows at most the first chunk, 100 bytes, in decimal.
    for (int i = 0; i < zunNET_PacketChunkSize && i < capacity(); ++i) {
        out += uint8tostr(flipped ? flipBits(data[i]) : data[i]);
        out += ' ';
    }
    return out;
}

unsigned char flipBits(unsigned char byte)
{
    // Reverses the bit order: 6 (00000110) becomes 96 (01100000).
    unsigned char result = 0;
    for (int i = 0; i < 8; ++i)
        if (byte & (1u << i))
            result = static_cast<unsigned char>(result | (0x80u >> i));
    return result;
}

std::string uint8tostr(unsigned char byte)
{
    // Always three digits with leading zeros, so 7 gives "007".
    char text[4] = {char('0' + byte / 100), char('0' + (byte / 10) % 10), char('0' + byte % 10), 0};
    return text;
}

} // namespace zun
