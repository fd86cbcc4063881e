#pragma once
// A hinge between two dynamics. Bullet links a body to no constraint whose
// bodies may collide with each other, so the world keeps each hinge with both
// bodies and takes it out before either body leaves the physics world.

#include "dynamic.h"


struct hinge {
    btHingeConstraint* constraint = nullptr;
    dynamic* bodyA = nullptr;
    dynamic* bodyB = nullptr;

    bool joins(const btCollisionObject* body) const { return body && (bodyA == body || bodyB == body); }
};
