#pragma once
// Dynamic handles: the metatable `dynamic` and the dynamic globals.

#include "luaInclude.h"

void registerDynamicFunctions(lua_State* L);
