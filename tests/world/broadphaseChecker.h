#pragma once
// What is wrong with the broadphase's trees and stage lists, and with the
// regions the static tree keeps; empty when all are whole.

#include "staticTreeBroadphase.h"

#include <string>

namespace testsupport {
std::string checkBroadphase(const staticTreeBroadphase& broadphase, const btCollisionWorld& world);
}
