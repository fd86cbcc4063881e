#pragma once
// Packs a unit quaternion into 30 bits: the index of the largest component,
// its sign, and the other three at 9 bits each.

namespace zun {

class packet;

// Plain quaternion so that the library does not depend on the physics engine.
struct quaternion {
    double x = 0;
    double y = 0;
    double z = 0;
    double w = 1;
};

// 0 for w, 1 for x, 2 for y, 3 for z; ties go to the later component.
int greatestOfQuat(const quaternion& q);
bool writeQuat(const quaternion& q, packet* p);
quaternion readQuat(packet* p);

} // namespace zun
