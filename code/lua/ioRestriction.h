#pragma once
// Lua's io library may not open a name that holds a ':' or more than one
// '.', so that scripts can name neither another drive nor a parent folder.

#include "luaInclude.h"

// The rule: null is invalid; a ':' anywhere, or a second '.', makes a name
// invalid; everything else is valid.
bool validFileName(const char* name);

// Puts the rule in front of io.open, io.popen, io.lines, io.input and
// io.output. Call after the io library is open.
void restrictLuaIo(lua_State* L);
