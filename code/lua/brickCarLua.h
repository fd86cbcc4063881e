#pragma once
// Brick-car handles: `brickCarMETATABLE` and the brick-car globals.

#include "luaInclude.h"

void registerBrickCarFunctions(lua_State* L);
