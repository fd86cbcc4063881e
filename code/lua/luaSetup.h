#pragma once
// The one Lua state: every standard library (io with its file-name check),
// the bindings in their order, the events and `scheduleArgs`. The world's
// rules raise their script events to it from then on.

#include "luaInclude.h"

class unifiedWorld;

lua_State* createLuaState(unifiedWorld& world);
