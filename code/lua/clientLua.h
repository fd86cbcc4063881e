#pragma once
// Client handles: `clientMETATABLE` and the client globals.

#include "luaInclude.h"

void registerClientFunctions(lua_State* L);
