#include "protectedCall.h"

#include "pushPopClasses.h"
#include "textHelpers.h"

namespace {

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

luaCallResult runString(lua_State* L, const std::string& code, const std::string& chunkName)
{
    int status = luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str());
    if (status != LUA_OK)
        return takeError(L, status);
    return takeError(L, lua_pcall(L, 0, 0, 0));
}

std::string escapeMarkup(std::string text)
{
    replaceAll(text, "[", "\\[");
    return text;
}
