// Hinges between dynamics: made, listed and taken out with their bodies.

#include "dynamic.h"
#include "hinge.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <numbers>

bool unifiedWorld::addHinge(dynamic* a, dynamic* b)
{
    // A body outside the physics world (a held item) would leave the solver
    // a constraint over a body it no longer tracks.
    if (!physicsWorld || !a || !b || a == b || a->getWorldArrayIndex() < 0 || b->getWorldArrayIndex() < 0)
        return false;
    const btVector3 origin(0, 0, 0), up(0, 1, 0);
    auto* constraint = new btHingeConstraint(*a, *b, origin, origin, up, up, false);
    const double quarter = std::numbers::pi / 4;
    constraint->setLimit(-quarter, quarter, 0.9f, 0.3f, 1.0);
    physicsWorld->addConstraint(constraint, false);
    hinges.push_back({constraint, a, b});
    return true;
}

void unifiedWorld::removeHingesOf(const btCollisionObject* body)
{
    std::erase_if(hinges, [&](const hinge& h) {
        if (!h.joins(body))
            return false;
        deleteHinge(h);
        return true;
    });
}

void unifiedWorld::removeAllHinges()
{
    for (const hinge& h : hinges)
        deleteHinge(h);
    hinges.clear();
}

void unifiedWorld::deleteHinge(const hinge& h)
{
    if (physicsWorld)
        physicsWorld->removeConstraint(h.constraint);
    delete h.constraint;
}
