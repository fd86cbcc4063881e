#include "dynamicType.h"

dynamicType::dynamicType(int index, const btVector3& scale) : typeIndex(index), modelScale(scale) {}

dynamicType::~dynamicType()
{
    if (shape) {
        for (int i = shape->getNumChildShapes() - 1; i >= 0; --i)
            delete shape->getChildShape(i);
    }
    delete shape;
    delete motionState;
}

void dynamicType::setCollisionBox(const btVector3& rawMin, const btVector3& rawMax)
{
    boundsMin = rawMin;
    boundsMax = rawMax;
    halfExtents = (boundsMax - boundsMin) * 0.5 * modelScale;
    boxCentre = modelScale * boundsMin + halfExtents;

    shape = new btCompoundShape(true, 0);
    btTransform local;
    local.setIdentity();
    local.setOrigin(boxCentre);
    shape->addChildShape(local, new btBoxShape(halfExtents));

    // The principal transform is not applied: the model's origin stays the
    // body's origin.
    btScalar masses[1] = {1.0};
    btTransform principal;
    shape->calculatePrincipalAxisTransform(masses, principal, inertia);

    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(0, 200, 0));
    motionState = new btDefaultMotionState(start);
    mass = 1.0f;
}
