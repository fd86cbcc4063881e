/*
 * Runs Lua code only through lua_pcall and turns a failing status into a luaCallResult, removing
 * the error value from the stack on the way. Load failures and call failures go through the same
 * takeError path, so no error message is left on the stack either way. runLimited adds an
 * instruction budget: a count hook adds up the instructions run and raises a fixed message once
 * the limit is reached. The previous hook and the stack height are then restored.
 */
#include "protectedCall.h"

#include "pushPopClasses.h"
#include "textHelpers.h"

#include <cstdio>

namespace {

// On LUA_OK nothing is popped, so the call's results stay on the stack. On failure the error value
// is on top, and popText removes it whether or not it converts.
luaCallResult takeError(lua_State* L, int status)
{
    luaCallResult result;
    if (status == LUA_OK)
        return result;
    result.ok = false;
    // Only strings and numbers convert; other error values are not described.
    result.errorIsText = popText(L, result.errorText);
    return result;
}

} // namespace

luaCallResult protectedCall(lua_State* L, int nargs, int nresults)
{
    return takeError(L, lua_pcall(L, nargs, nresults, 0));
}

luaCallResult runFile(lua_State* L, const std::string& path)
{
    int status = luaL_loadfile(L, path.c_str());
    if (status != LUA_OK)
        return takeError(L, status);
    return takeError(L, lua_pcall(L, 0, 0, 0));
}

int loadText(lua_State* L, const std::string& code, const char* chunkName)
{
    // Mode "t" makes a binary chunk fail with an error status and a message on the stack, which
    // the callers hand to takeError.
    return luaL_loadbufferx(L, code.data(), code.size(), chunkName, "t");
}

luaCallResult runString(lua_State* L, const std::string& code, const std::string& chunkName)
{
    int status = loadText(L, code, chunkName.c_str());
    if (status != LUA_OK)
        return takeError(L, status);
    return takeError(L, lua_pcall(L, 0, 0, 0));
}

namespace {

// One limited run at a time: the server has one Lua state and one thread.
struct instructionBudget {
    // After the run this stays false, so a hook still installed on a surviving coroutine removes
    // itself the next time it fires.
    bool active = false;
    bool exhausted = false;
    uint64_t counted = 0;
    uint64_t limit = 0;
    // Formatted before the call, so the hook does no formatting.
    char stopText[96] = "";
};
instructionBudget budget;

// The count hook. It raises by long jump, so it holds no C++ object.
void countInstructions(lua_State* L, lua_Debug*)
{
    if (!budget.active) {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    if (!budget.exhausted) {
        // The interval this thread fires at: every thread counts what it ran.
        budget.counted += static_cast<uint64_t>(lua_gethookcount(L));
        if (budget.counted < budget.limit)
            return;
        budget.exhausted = true;
    }
    // From then on the hook fires every instruction, so code that catches the stop with pcall
    // fails again at its next instruction.
    lua_sethook(L, countInstructions, LUA_MASKCOUNT, 1);
    lua_pushstring(L, budget.stopText);
    lua_error(L);
}

} // namespace

luaCallResult runLimited(lua_State* L, const std::string& code, const char* chunkName, uint64_t limit)
{
    // Restoring this height drops the loaded function and any results that LUA_MULTRET left.
    int base = lua_gettop(L);
    int status = loadText(L, code, chunkName);
    if (status == LUA_OK) {
        lua_Hook previousHook = lua_gethook(L);
        int previousMask = lua_gethookmask(L);
        int previousCount = lua_gethookcount(L);
        budget.active = true;
        budget.exhausted = false;
        budget.counted = 0;
        budget.limit = limit;
        std::snprintf(budget.stopText, sizeof budget.stopText, "Evaluated code stopped after %llu instructions.",
                      static_cast<unsigned long long>(limit));
        lua_sethook(L, countInstructions, LUA_MASKCOUNT, evalHookInterval);
        status = lua_pcall(L, 0, LUA_MULTRET, 0);
        // Cleared before the old hook is restored, for the same reason as the `active` field.
        budget.active = false;
        lua_sethook(L, previousHook, previousMask, previousCount);
    }
    luaCallResult result = takeError(L, status);
    lua_settop(L, base);
    return result;
}
