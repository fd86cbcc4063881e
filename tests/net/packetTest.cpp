/*
 * Tests the bit-level packet stream. Values go in least significant bit first and packed into
 * bytes, so the same fields must read back identically at any bit offset. The buffer grows in
 * fixed chunks and keeps two spare bytes. Out-of-range reads and oversized writes are refused and
 * reported through a last-error value that each read of it clears. Fast paths (writePacket, sized
 * construction, reserveBits) are checked against the plain per-bit or per-field result.
 */
#include "packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using zun::packet;

TEST(packet, goldenBitsOfTheFirstExample)
{
    // Bits fill each byte from its low end: 1, then 5 as 1,0,1, then eight 1s give bits 11011111
    // in byte 0 (0xFB) and 1111 in byte 1 (0x0F). printBits shows each byte low bit first.
    packet p;
    p.writeBit(true, true);
    p.writeUInt(5, 3);
    p.writeUInt(0xFF, 8);
    EXPECT_EQ(p.data[0], 0xFB);
    EXPECT_EQ(p.data[1], 0x0F);
    EXPECT_EQ(p.getStreamPos(), 12u);
    EXPECT_EQ(p.getByteLength(), 2u);
    EXPECT_EQ(p.printBits(), "11011111 11110000 ");
}

TEST(packet, thirtyTwoBitsAtAByteBoundaryAreLittleEndian)
{
    packet p;
    p.writeUInt(0x12345678u, 32);
    EXPECT_EQ(p.data[0], 0x78);
    EXPECT_EQ(p.data[1], 0x56);
    EXPECT_EQ(p.data[2], 0x34);
    EXPECT_EQ(p.data[3], 0x12);
}

TEST(packet, seededMixedWidthRoundTrip)
{
    // The fixed seed makes every failure repeatable with the same widths and values.
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 50; ++round) {
        packet p;
        std::vector<std::pair<unsigned, unsigned long long>> fields;
        for (int i = 0; i < 200; ++i) {
            unsigned bits = 1 + rng() % 64;
            unsigned long long value = rng();
            ASSERT_TRUE(p.writeUInt(value, static_cast<unsigned char>(bits)));
            // Only the low bits of the value survive a write, so the expectation is masked the
            // same way. Width 64 is separate because shifting 1ull by 64 is undefined.
            unsigned long long mask = bits == 64 ? ~0ull : ((1ull << bits) - 1);
            fields.emplace_back(bits, value & mask);
        }
        p.seek(0);
        for (auto& [bits, value] : fields)
            ASSERT_EQ(p.readUInt(static_cast<unsigned char>(bits)), value) << bits;
        EXPECT_EQ(p.getLastError(), zun::noError);
    }
}

TEST(packet, floatsRoundTripAtEveryBitOffset)
{
    const float nanWithPayload = [] {
        uint32_t raw = 0x7FC12345u;
        float f;
        std::memcpy(&f, &raw, 4);
        return f;
    }();
    const float values[] = {0.0f, -0.0f, 1.5f, -123.25f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(), nanWithPayload};
    for (unsigned offset = 0; offset < 8; ++offset) {
        packet p;
        // Padding of 0 to 7 bits puts each float at every possible alignment within its bytes.
        p.writeUInt(0, static_cast<unsigned char>(offset));
        for (float v : values)
            ASSERT_TRUE(p.writeFloat(v));
        p.seek(offset);
        for (float v : values) {
            float back = p.readFloat();
            // The bytes are compared rather than the floats: -0.0 equals 0.0 and a NaN never
            // equals itself, so only a bit comparison proves the sign and the NaN payload survive.
            EXPECT_EQ(std::memcmp(&back, &v, 4), 0) << "offset " << offset << " value " << v;
        }
    }
}

TEST(packet, stringsRoundTripAtEveryBitOffset)
{
    // Lengths 63/64 and 16383 sit at the edges of the length prefix's size classes, and the empty
    // string checks a prefix with no body.
    const std::string texts[] = {"", "abc", std::string(63, 'q'), std::string(64, 'r'), std::string(300, 's'),
                                 std::string(16383, 't')};
    for (unsigned offset = 0; offset < 8; ++offset) {
        packet p;
        p.writeUInt(0x55, static_cast<unsigned char>(offset));
        for (const std::string& t : texts)
            ASSERT_TRUE(p.writeString(t));
        p.seek(offset);
        for (const std::string& t : texts)
            EXPECT_EQ(std::string(p.readString()), t) << "offset " << offset << " length " << t.size();
        EXPECT_EQ(p.getLastError(), zun::noError);
    }
    packet aligned;
    aligned.writeString(std::string(64, 'x'));
    EXPECT_EQ(aligned.data[0], 0x40);
    EXPECT_EQ(aligned.data[1], 0x01);
}

TEST(packet, streamOperators)
{
    packet p;
    p << true << zun::lengthPrefixedString("ab") << 200ul;
    p << zun::precision16 << 0xBEEFul;
    p.seek(0);
    EXPECT_TRUE(p.readBit());
    EXPECT_EQ(std::string(p.readString()), "ab");
    // Each read width mirrors what the operator chose: 8 bits for the plain 200 and 16 bits after
    // the precision16 marker.
    EXPECT_EQ(p.readUInt(8), 200u);
    EXPECT_EQ(p.readUInt(16), 0xBEEFu);
}

// Growth and read bounds follow the chunk rules exactly; later code relies on them.
TEST(packet, growthAndBoundsTable)
{
    {
        packet p;
        // A chunk holds 100 bytes and two must stay spare, so 98 bytes fit in one chunk and the
        // 99th forces a second.
        for (int i = 0; i < 98; ++i)
            p.writeUInt(static_cast<unsigned>(i), 8);
        EXPECT_EQ(p.allocatedChunks, 1);
        p.writeUInt(98, 8); // 98 + 2 reaches the capacity of 100
        EXPECT_EQ(p.allocatedChunks, 2);
    }
    {
        packet p;
        // On a fresh packet, reading the byte at offset 98 would pass the data and is refused.
        p.seek(98 * 8);
        EXPECT_EQ(p.readUInt(8), 0u);
        EXPECT_EQ(p.getLastError(), zun::readPastEnd);
        EXPECT_EQ(p.getLastError(), zun::noError); // reset by the first call
        EXPECT_EQ(p.getStreamPos(), 98u * 8);      // a failed read does not move
        p.readUChar();
        EXPECT_EQ(p.getLastError(), zun::noError);
    }
    {
        packet p;
        // Moving before the start fails, leaves the position at 0 and reports readPastEnd.
        EXPECT_FALSE(p.move(-1));
        EXPECT_EQ(p.getStreamPos(), 0u);
        EXPECT_EQ(p.getLastError(), zun::readPastEnd);
        EXPECT_TRUE(p.move(10));
        EXPECT_EQ(p.getStreamPos(), 10u);
        // 800 bits is the full 100-byte chunk, so seeking exactly to its end is refused.
        EXPECT_FALSE(p.seek(800));
    }
    {
        // Up to ten chunks may be added by one write; more is refused.
        packet p;
        // The seek's return is unchecked here; the write below shows the position is still used,
        // and 11 chunks of 100 bytes cover offset 1000 plus the spare bytes.
        p.seek(1000 * 8);
        EXPECT_TRUE(p.writeUInt(1, 8));
        EXPECT_EQ(p.allocatedChunks, 11);
        packet far;
        far.seek(1098 * 8);
        EXPECT_FALSE(far.writeUInt(1, 8));
        EXPECT_EQ(far.lastError, zun::allocationTooLarge);
        // A refused write leaves the buffer as it was, still one chunk.
        EXPECT_EQ(far.allocatedChunks, 1);
        EXPECT_FALSE(far.writeFloat(1.0f));
        EXPECT_FALSE(far.writeString("x"));
        EXPECT_TRUE(far.writeBit(true, true)); // one byte: a deficit of exactly 999 still grows
        EXPECT_EQ(far.allocatedChunks, 11);
    }
    {
        // Widths beyond 64 bits are refused instead of shifted.
        packet p;
        EXPECT_FALSE(p.writeUInt(1, 65));
        EXPECT_EQ(p.getStreamPos(), 0u);
        EXPECT_EQ(p.readUInt(65), 0u);
        EXPECT_NE(p.getLastError(), zun::noError);
    }
    {
        // Writes that may not grow never touch memory past the buffer.
        packet p;
        p.seek(100 * 8);
        EXPECT_FALSE(p.writeBit(true, false));
        EXPECT_FALSE(p.writeUChar(7, false));
        EXPECT_EQ(p.allocatedChunks, 1);
    }
}

// A writer that knows its size takes its room at once, beyond the ten chunks
// one write may add, and writing that much then moves the buffer no more.
TEST(packet, roomTakenAtOnceHoldsEverythingWrittenAfter)
{
    for (unsigned bits : {0u, 1u, 700u, 11187u, 16000u}) {
        SCOPED_TRACE(bits);
        // Size in bytes rounds bits up and adds the two spare bytes, e.g. 700 bits gives 88 + 2 =
        // 90.
        packet sized(std::size_t(bits + 7) / 8 + 2);
        packet reserved;
        reserved.writeUInt(5, 3);
        // Reserving after a 3-bit prefix checks that reserved room counts from the current
        // position.
        reserved.reserveBits(bits);
        EXPECT_GE(sized.capacity(), static_cast<int32_t>((bits + 7) / 8 + 2));
        EXPECT_EQ(sized.capacity() % zun::zunNET_PacketChunkSize, 0);
        // The buffer addresses are kept so the test can prove no later write reallocated.
        const unsigned char* sizedBuffer = sized.data.data();
        const unsigned char* reservedBuffer = reserved.data.data();
        std::mt19937 rng(bits);
        packet expected;
        expected.writeUInt(5, 3);
        for (unsigned written = 0; written < bits;) {
            unsigned width = std::min(bits - written, 1 + unsigned(rng() % 40));
            unsigned long long value = rng() & ((1ull << width) - 1);
            sized.writeUInt(value, static_cast<unsigned char>(width));
            reserved.writeUInt(value, static_cast<unsigned char>(width));
            expected.writeUInt(value, static_cast<unsigned char>(width));
            written += width;
        }
        EXPECT_EQ(sized.data.data(), sizedBuffer);
        EXPECT_EQ(reserved.data.data(), reservedBuffer);
        EXPECT_EQ(reserved.getStreamPos(), expected.getStreamPos());
        // Only bytes up to the stream's length are compared; the reserved packet may hold a larger
        // buffer.
        EXPECT_TRUE(std::equal(expected.data.begin(), expected.data.begin() + expected.getByteLength(),
                               reserved.data.begin()));
        EXPECT_EQ(sized.lastError, zun::noError);
    }
    // Asking for zero bytes still yields one chunk.
    EXPECT_EQ(packet(std::size_t(0)).allocatedChunks, 1);
}

TEST(packet, receivedDatagramKeepsSlackForEveryBit)
{
    for (unsigned length : {1u, 4u, 97u, 98u, 99u, 100u, 101u, 199u, 1499u}) {
        std::vector<unsigned char> bytes(length);
        for (unsigned i = 0; i < length; ++i)
            bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        packet p(bytes.data(), length);
        EXPECT_EQ(p.receivedLength, length);
        // A received datagram keeps the two spare bytes too, so reads that end on its last byte
        // stay in bounds.
        EXPECT_GE(p.capacity(), static_cast<int32_t>(length) + 2);
        if (length >= 4) {
            // The last 32 bits of the datagram, aligned and unaligned.
            p.seek((length - 4) * 8);
            uint32_t expected = bytes[length - 4] | bytes[length - 3] << 8 | bytes[length - 2] << 16 |
                                uint32_t(bytes[length - 1]) << 24;
            EXPECT_EQ(p.readUInt(32), expected) << length;
            p.seek((length - 4) * 8 + 3);
            // Starting 3 bits in, 29 bits reach exactly the datagram's last bit and equal the
            // 32-bit value shifted right by 3.
            EXPECT_EQ(p.readUInt(29), expected >> 3) << length;
            EXPECT_EQ(p.getLastError(), zun::noError) << length;
        }
        p.seek(length * 8 - 8);
        EXPECT_EQ(p.readUChar(), bytes[length - 1]);
        EXPECT_EQ(p.getLastError(), zun::noError);
    }
    // The documented chunk counts: 100 bytes take two chunks.
    std::vector<unsigned char> hundred(100, 1);
    // 100 bytes plus two spare exceed one 100-byte chunk.
    EXPECT_EQ(packet(hundred.data(), 100).allocatedChunks, 2);
}

// writePacket takes a fast path; it must produce the stream and capacity that
// appending one bit at a time would.
TEST(packet, writePacketMatchesBitByBitAppend)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        packet source;
        // Source and prefix lengths vary freely, so the append lands at every alignment and
        // crosses chunk growth.
        unsigned sourceBits = rng() % 3000;
        for (unsigned i = 0; i < sourceBits; ++i)
            source.writeBit(rng() & 1, true);

        packet fast, slow;
        unsigned prefixBits = rng() % 900;
        for (unsigned i = 0; i < prefixBits; ++i) {
            bool bit = rng() & 1;
            fast.writeBit(bit, true);
            slow.writeBit(bit, true);
        }
        ASSERT_TRUE(fast.writePacket(source));
        packet copy(source);
        copy.seek(0);
        for (unsigned i = 0; i < sourceBits; ++i)
            slow.writeBit(copy.readBit(), true);
        ASSERT_EQ(fast.getStreamPos(), slow.getStreamPos());
        ASSERT_EQ(fast.allocatedChunks, slow.allocatedChunks) << round;
        // The whole buffers are compared, so the fast path must match even the bytes past the
        // stream.
        ASSERT_EQ(fast.data, slow.data) << round;
    }
    packet empty, target;
    target.writeUInt(3, 2);
    EXPECT_TRUE(target.writePacket(empty));
    EXPECT_EQ(target.getStreamPos(), 2u);
    // Appending a packet to itself uses its 2-bit length at call time: bits 11 become 1111, so
    // 0x0F and position 4.
    target.writePacket(target);
    EXPECT_EQ(target.getStreamPos(), 4u);
    EXPECT_EQ(target.data[0], 0x0F);
}

TEST(packet, diagnosticsText)
{
    packet p;
    p.writeUInt(7, 8);
    // printBytes gives each byte as three decimal digits and a space.
    EXPECT_EQ(p.printBytes().substr(0, 8), "007 000 ");
    // With bits flipped, 7 (00000111) reads as 11100000, 224.
    EXPECT_EQ(p.printBytes(true).substr(0, 4), "224 ");
    // The count is clamped to the 100-byte buffer, and each byte prints as 8 bits plus a space.
    EXPECT_EQ(p.printBits(1000).size(), 100u * 9u); // clamped to the buffer
    EXPECT_EQ(zun::flipBits(0x01), 0x80);
    EXPECT_EQ(zun::uint8tostr(7), "007");
    packet none;
    // An empty stream prints nothing, even though a chunk is allocated.
    EXPECT_EQ(none.printBits(), "");
}

TEST(packet, copiesCarryEverything)
{
    packet p;
    p.writeUInt(0xABC, 12);
    // lastError and packetId are set directly so the copy must carry state beyond the stream.
    p.lastError = zun::readPastEnd;
    p.packetId = 42;
    packet copy(p);
    EXPECT_EQ(copy.getStreamPos(), 12u);
    EXPECT_EQ(copy.data, p.data);
    EXPECT_EQ(copy.lastError, zun::readPastEnd);
    EXPECT_EQ(copy.packetId, 42u);
}
