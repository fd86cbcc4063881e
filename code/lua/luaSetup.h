#pragma once
// The one Lua state: every standard library (io with its file-name check),
// the bindings in their order, the events and `scheduleArgs`.

#include "luaInclude.h"

class unifiedWorld;

lua_State* createLuaState(unifiedWorld& world);
