#pragma once
// The one way from C++ into Lua code: a protected call, so that no Lua
// error can escape into the server.

#include "luaInclude.h"

#include <string>

struct luaCallResult {
    bool ok = true;
    // The error value's text, when it converted to a string.
    bool errorIsText = false;
    std::string errorText;
};

// Calls the function below its `nargs` arguments on the stack, with no
// message handler. On success `nresults` values are left on the stack; on
// failure the error value is removed and described in the result.
luaCallResult protectedCall(lua_State* L, int nargs, int nresults);

// Loads a chunk from a file or a string and runs it protected with no
// arguments, dropping its results.
luaCallResult runFile(lua_State* L, const std::string& path);
luaCallResult runString(lua_State* L, const std::string& code, const std::string& chunkName);

// Text shown to players and in red log lines: every "[" becomes "\[" so that
// it cannot open markup.
std::string escapeMarkup(std::string text);
inline constexpr const char* redText = "[colour='FFFF0000']";
