#pragma once
// Message layouts written out field by field, for golden-bit tests: a list
// of (width, value) fields can be written into a payload, or checked against
// a payload that a builder made.

#include "packet.h"
#include "quaternion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bitlayout {

struct field {
    enum kind { uint, real, text, rotation } k = uint;
    unsigned bits = 0;
    uint64_t value = 0;
    float number = 0;
    std::string chars;
    zun::quaternion quat;
};

inline field U(unsigned bits, uint64_t value)
{
    return field{field::uint, bits, value, 0, {}, {}};
}
inline field B(bool bit)
{
    return U(1, bit ? 1 : 0);
}
inline field F(float value)
{
    return field{field::real, 32, 0, value, {}, {}};
}
inline field S(const std::string& text)
{
    return field{field::text, 0, 0, 0, text, {}};
}
inline field Q(zun::quaternion q)
{
    return field{field::rotation, 30, 0, 0, {}, q};
}

using layout = std::vector<field>;

inline layout operator+(layout a, const layout& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void writeLayout(zun::packet& p, const layout& fields)
{
    for (const field& f : fields) {
        switch (f.k) {
        case field::uint: p.writeUInt(f.value, static_cast<unsigned char>(f.bits)); break;
        case field::real: p.writeFloat(f.number); break;
        case field::text: p.writeString(f.chars); break;
        case field::rotation: zun::writeQuat(f.quat, &p); break;
        }
    }
}

// The layout written into a fresh payload, from bit `offset` on (earlier
// bits zero), as a received datagram: the decoder sees where it ends.
inline zun::packet written(const layout& fields, unsigned offset = 0)
{
    zun::packet p;
    for (unsigned i = 0; i < offset; ++i)
        p.writeBit(false);
    writeLayout(p, fields);
    zun::packet received(p.data.data(), p.getByteLength());
    received.seek(offset);
    return received;
}

// Reads a payload back by the layout: every field must hold its value and
// the payload must end right after the last one. A built payload is read
// from bit 0; a received one from its cursor, and may end in padding.
inline void expectLayout(const zun::packet& payload, const layout& fields)
{
    zun::packet p(payload);
    if (!payload.receivedLength)
        p.seek(0);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const field& f = fields[i];
        SCOPED_TRACE("field " + std::to_string(i));
        switch (f.k) {
        case field::uint:
            EXPECT_EQ(p.readUInt(static_cast<unsigned char>(f.bits)), f.value);
            break;
        case field::real:
            EXPECT_EQ(p.readFloat(), f.number);
            break;
        case field::text:
            EXPECT_EQ(std::string(p.readString()), f.chars);
            break;
        case field::rotation:
            ADD_FAILURE() << "builders write no rotations";
            break;
        }
    }
    unsigned end = p.getStreamPos();
    if (payload.receivedLength)
        EXPECT_EQ((end + 7) / 8, payload.receivedLength) << "the payload holds more or fewer bytes than its layout";
    else
        EXPECT_EQ(end, payload.getStreamPos()) << "the payload holds more or fewer bits than its layout";
}

} // namespace bitlayout
