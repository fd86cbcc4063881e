#pragma once
// Light handles: `lightMETATABLE` with the setters that re-send a light's
// whole state, and the global `addLight`.

#include "luaInclude.h"

void registerLightFunctions(lua_State* L);
