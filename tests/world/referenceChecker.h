#pragma once
// Walks every non-owning pointer of the world and reports the first one that
// names no live object; empty when all are sound.

#include "unifiedWorld.h"

#include <string>

namespace testsupport {
std::string checkReferences(const unifiedWorld& world);
}
