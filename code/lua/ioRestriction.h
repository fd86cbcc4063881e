#pragma once
// Lua's io library may not open a name that holds a ':' or more than one
// '.', so that scripts can name neither another drive nor a parent folder.

#include "luaInclude.h"

// The operator's stored hosting key, in the working directory: the server's
// own, which no script may open.
inline constexpr const char* loginInfoFile = "loginInfo.bin";

// The rule: null is invalid; a ':' anywhere, or a second '.', makes a name
// invalid; everything else is valid.
bool validFileName(const char* name);

// Whether `name` reaches the stored hosting key: a file of that name in any
// folder and any letter case, or the very file under any other path.
bool reachesLoginInfo(const char* name);

// Puts the rule in front of io.open, io.popen, io.lines, io.input and
// io.output, and keeps the stored hosting key from the four that open a
// file. Call after the io library is open.
void restrictLuaIo(lua_State* L);
