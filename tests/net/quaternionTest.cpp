#include "packet.h"
#include "quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using zun::packet;
using zun::quaternion;

namespace {
quaternion q(double x, double y, double z, double w)
{
    quaternion r;
    r.x = x;
    r.y = y;
    r.z = z;
    r.w = w;
    return r;
}

struct fields {
    unsigned index, sign, a, b, c;
};

fields encode(const quaternion& rotation)
{
    packet p;
    zun::writeQuat(rotation, &p);
    EXPECT_EQ(p.getStreamPos(), 30u);
    p.seek(0);
    fields f;
    f.index = static_cast<unsigned>(p.readUInt(2));
    f.sign = static_cast<unsigned>(p.readUInt(1));
    f.a = static_cast<unsigned>(p.readUInt(9));
    f.b = static_cast<unsigned>(p.readUInt(9));
    f.c = static_cast<unsigned>(p.readUInt(9));
    return f;
}
} // namespace

TEST(quaternionCodec, goldenCases)
{
    const double half = std::sqrt(0.5);
    struct row {
        quaternion rotation;
        fields expected;
    };
    const row rows[] = {
        {q(0, 0, 0, 1), {0, 0, 256, 256, 256}},
        {q(0, half, 0, half), {2, 0, 511, 256, 256}}, // tie between y and w goes to y
        {q(0, 0, 0, -1), {0, 1, 256, 256, 256}},
        {q(1, 0, 0, 0), {1, 0, 256, 256, 256}},
    };
    for (const row& r : rows) {
        fields f = encode(r.rotation);
        EXPECT_EQ(f.index, r.expected.index);
        EXPECT_EQ(f.sign, r.expected.sign);
        EXPECT_EQ(f.a, r.expected.a);
        EXPECT_EQ(f.b, r.expected.b);
        EXPECT_EQ(f.c, r.expected.c);
    }
    packet p;
    zun::writeQuat(q(0, 0, 0, 1), &p);
    p.seek(0);
    quaternion back = zun::readQuat(&p);
    EXPECT_EQ(back.x, 0.0);
    EXPECT_EQ(back.y, 0.0);
    EXPECT_EQ(back.z, 0.0);
    EXPECT_EQ(back.w, 1.0);

    packet negative;
    zun::writeQuat(q(0, 0, 0, -1), &negative);
    negative.seek(0);
    EXPECT_EQ(zun::readQuat(&negative).w, -1.0);
}

TEST(quaternionCodec, roundTripWithinOneStep)
{
    std::mt19937 rng(99);
    std::normal_distribution<double> normal;
    const double step = 1.414214 / 512.0;
    for (int i = 0; i < 5000; ++i) {
        double x = normal(rng), y = normal(rng), z = normal(rng), w = normal(rng);
        double n = std::sqrt(x * x + y * y + z * z + w * w);
        quaternion in = q(x / n, y / n, z / n, w / n);
        packet p;
        zun::writeQuat(in, &p);
        p.seek(0);
        quaternion out = zun::readQuat(&p);
        // Smaller components truncate toward zero: within one step; the
        // largest is rebuilt from them and lands close as well.
        EXPECT_NEAR(out.x, in.x, 2 * step);
        EXPECT_NEAR(out.y, in.y, 2 * step);
        EXPECT_NEAR(out.z, in.z, 2 * step);
        EXPECT_NEAR(out.w, in.w, 2 * step);
    }
}

TEST(quaternionCodec, outOfRangeAndNaNStayInNineBits)
{
    // NaN defeats every "largest" comparison, so z is taken; w = 1 then lies
    // outside the smaller components' range and is clamped.
    fields f = encode(q(std::nan(""), 0.2, -0.95, 1.0));
    EXPECT_EQ(f.index, 3u);
    EXPECT_EQ(f.sign, 1u);
    EXPECT_EQ(f.a, 511u); // w clamped high
    EXPECT_EQ(f.b, 256u); // NaN maps to the middle
    EXPECT_EQ(f.c, 328u); // y = 0.2 as usual
    fields low = encode(q(-0.9, 0, 0, -1.0));
    EXPECT_EQ(low.index, 0u);
    EXPECT_EQ(low.sign, 1u);
    EXPECT_EQ(low.a, 0u); // clamped low
    EXPECT_EQ(zun::greatestOfQuat(q(0.1, -0.9, 0.2, 0.3)), 2);
}
