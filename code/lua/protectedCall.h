#pragma once
// The one way from C++ into Lua code: a protected call, so that no Lua
// error can escape into the server.

#include "luaInclude.h"
#include "textHelpers.h"

#include <cstdint>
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
// arguments, dropping its results. A file may hold a binary chunk (add-ons are
// the operator's own); a string is taken as text only.
luaCallResult runFile(lua_State* L, const std::string& path);
luaCallResult runString(lua_State* L, const std::string& code, const std::string& chunkName);

// Loads source text onto the stack as a function; a binary chunk is refused,
// since a crafted one can crash the interpreter. A Lua status code.
int loadText(lua_State* L, const std::string& code, const char* chunkName);

inline constexpr uint64_t evalInstructionLimit = 10000000;
inline constexpr int evalHookInterval = 1000;

// Runs source text that came from outside under an instruction limit, so that
// a mistake such as an endless loop cannot freeze the tick. Instructions are
// counted in every coroutine the code creates; at the limit the code fails
// with "Evaluated code stopped after <limit> instructions." and keeps failing
// at every instruction, so that no pcall can swallow the stop. A coroutine
// that outlives the call runs unlimited. The stack is left as it was found.
// The limit guards against mistakes, not against someone who means harm:
// such code has the debug and os libraries.
luaCallResult runLimited(lua_State* L, const std::string& code, const char* chunkName,
                         uint64_t limit = evalInstructionLimit);
