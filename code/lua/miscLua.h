#pragma once
// The server-wide script functions: the world as a whole, its environment,
// its saves, and (messageSoundLua.h) text and sounds for every player.

#include "luaInclude.h"

// Registers the 24 server-wide globals in their fixed order.
void bindMiscFuncs(lua_State* L);
