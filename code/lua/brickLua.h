#pragma once
// Brick handles: `brickMETATABLE` and the globals that count, find, create and
// classify bricks.

#include "luaInclude.h"

class brick;

void registerBrickFunctions(lua_State* L);

// The brick the last getBrickAt search met, or null.
extern brick* lastBrickAtHit;
// getBrickAt's R-tree callback: keeps the brick and stops at the first one.
bool getBrickAtSearch(brick* found);
