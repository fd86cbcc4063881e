#pragma once
// The script functions of custom content: `addCustomFile`, `addSoundType`,
// `addMusicType` and `addSpecialBrickType`.

#include "luaInclude.h"

int addCustomFileLua(lua_State* L);
int addSoundTypeLua(lua_State* L);
int addMusicTypeLua(lua_State* L);
int addSpecialBrickTypeLua(lua_State* L);

// Registers the four as globals under their script names.
void registerCustomContentFunctions(lua_State* L);
