#pragma once
// Timed calls: `schedule(ms, name, ...)` calls a global function by name once
// its time has come; `cancel(id)` withdraws it.

#include "luaInclude.h"

// Registers the globals `schedule` and `cancel`.
void registerScheduleFunctions(lua_State* L);
// Runs every due schedule, then applies what was scheduled or cancelled
// meanwhile. Called once per tick.
class unifiedWorld;

void runSchedules(unifiedWorld& world);
