#pragma once
// Item handles: `itemMETATABLE` with the fire settings clients are told of,
// and the globals that find and create items.

#include "luaInclude.h"

void registerItemFunctions(lua_State* L);
