#pragma once
// Brick handles: `brickMETATABLE` and the globals that count, find, create and
// classify bricks.

#include "luaInclude.h"

void registerBrickFunctions(lua_State* L);
