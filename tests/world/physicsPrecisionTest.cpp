/*
 * Checks that Bullet's btVector3 keeps 1e-12 added to 1.0, so its scalars are double, and that a
 * dispatcher keeps its configuration.
 */
#include "physics.h"

#include <gtest/gtest.h>

// Single precision would round this sum away.
TEST(physicsPrecision, bulletScalarKeepsDoublePrecision)
{
    btVector3 v(1.0, 0.0, 0.0);
    v += btVector3(1e-12, 0.0, 0.0);
    EXPECT_NE(v.x(), 1.0);
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    EXPECT_NE(dispatcher.getCollisionConfiguration(), nullptr);
}
