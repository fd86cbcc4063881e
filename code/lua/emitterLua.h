#pragma once
// Emitter handles (`emitterMETATABLE`), `addEmitter`, and the globals that
// define and read particle and emitter types.

#include "luaInclude.h"

void registerEmitterFunctions(lua_State* L);
