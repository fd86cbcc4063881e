/*
 * Packs a quaternion as the index of its largest-magnitude component, that component's sign and
 * the other three as 9-bit codes. readQuat rebuilds the largest from unit length. Both functions
 * walk the components in w, x, y, z order and must stay matched.
 */
#include "quaternion.h"

#include "packet.h"

#include <cmath>

namespace zun {

namespace {

constexpr double quatOffset = 0.707107;
constexpr double quatRange = 1.414214;

// A 9-bit code for a component within +-0.7071068. Out-of-range values are
// clamped and NaN maps to the middle, so no garbage reaches the wire.
unsigned encodeComponent(double v)
{
    // v = 0 gives 0.707107 / 1.414214 × 512 = 256. v = 0.7071 gives about 511.99, which is clamped
    // to 511.
    float scaled = static_cast<float>(((v + quatOffset) / quatRange) * 512.0);
    if (std::isnan(scaled))
        return 256;
    if (scaled <= 0.0f)
        return 0;
    if (scaled >= 511.0f)
        return 511;
    return static_cast<unsigned>(scaled);
}

double decodeComponent(unsigned code)
{
    // Code 256 decodes to 256 / 512 × 1.414214 − 0.707107 = 0.
    return double(static_cast<float>(code)) * (1.0 / 512.0) * quatRange - quatOffset;
}

} // namespace

int greatestOfQuat(const quaternion& q)
{
    double w = std::fabs(q.w), x = std::fabs(q.x), y = std::fabs(q.y), z = std::fabs(q.z);
    // The strict comparisons send ties to the later component: with |w| equal to |x|, x wins.
    if (w > x && w > y && w > z)
        return 0;
    if (x > y && x > z)
        return 1;
    if (y > z)
        return 2;
    return 3;
}

bool writeQuat(const quaternion& q, packet* p)
{
    const double components[4] = {q.w, q.x, q.y, q.z};
    int largest = greatestOfQuat(q);
    p->writeUInt(static_cast<unsigned>(largest), 2);
    // The sign is sent because readQuat's square root is never negative.
    p->writeBit(components[largest] < 0, true);
    bool ok = true;
    for (int i = 0; i < 4; ++i)
        if (i != largest)
            ok = p->writeUInt(encodeComponent(components[i]), 9);
    return ok;
}

quaternion readQuat(packet* p)
{
    int largest = static_cast<int>(p->readUInt(2));
    bool negative = p->readBit();
    double components[4] = {0, 0, 0, 0};
    double sumSquares = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == largest)
            continue;
        components[i] = decodeComponent(static_cast<unsigned>(p->readUInt(9)));
        sumSquares += components[i] * components[i];
    }
    // Unit length gives the largest as the square root of 1 minus the squares of the other three.
    double big = std::sqrt(1.0 - sumSquares);
    components[largest] = negative ? -big : big;
    quaternion q;
    q.w = components[0];
    q.x = components[1];
    q.y = components[2];
    q.z = components[3];
    return q;
}

} // namespace zun
