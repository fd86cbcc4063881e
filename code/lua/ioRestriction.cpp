// The checked io functions call the library's own after the check. They hold
// no C++ objects: the refusal is a Lua error that unwinds by long jump.

#include "ioRestriction.h"

#include "preference.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

// Refuses null, any colon, and any second dot anywhere in the name: "a.txt" passes, while "../x"
// and "a.b.c" fail. Slashes are not checked.
bool validFileName(const char* name)
{
    if (!name)
        return false;
    bool seenDot = false;
    for (const char* c = name; *c; ++c) {
        if (*c == ':')
            return false;
        if (*c == '.') {
            if (seenDot)
                return false;
            seenDot = true;
        }
    }
    return true;
}

// First compares the last path component with loginInfoFile, ignoring case, so "dir/LOGININFO"
// style names match without touching the disk.
bool reachesLoginInfo(const char* name)
{
    std::string path = name ? name : "";
    std::size_t slash = path.find_last_of("/\\");
    if (iequals(slash == std::string::npos ? path : path.substr(slash + 1), loginInfoFile))
        return true;
    // Any other way to the same file: an absolute path, a link.
    int savedErrno = errno;
    // If either stat fails, the answer is false. stat can set errno, so it is restored for
    // refuse's message.
    struct stat target {}, secret {};
    bool same = ::stat(path.c_str(), &target) == 0 && ::stat(loginInfoFile, &secret) == 0 &&
                target.st_dev == secret.st_dev && target.st_ino == secret.st_ino;
    errno = savedErrno;
    return same;
}

namespace {

// Registry keys of the library's own functions.
const char* const originalKeys[] = {"brick.io.open", "brick.io.popen", "brick.io.lines", "brick.io.input",
                                    "brick.io.output"};
enum original { openFn, popenFn, linesFn, inputFn, outputFn };

int refuse(lua_State* L, const char* name)
{
    return luaL_error(L, "this directory cannot be accessed from Lua '%s' (%s)", name, std::strerror(errno));
}

bool openableFileName(const char* name)
{
    return validFileName(name) && !reachesLoginInfo(name);
}

// Calls the saved function with the arguments as given.
int callOriginal(lua_State* L, original which)
{
    // Puts the saved function beneath the given arguments, calls it with every result kept, and
    // returns however many results it left.
    int given = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, originalKeys[which]);
    lua_insert(L, 1);
    lua_call(L, given, LUA_MULTRET);
    return lua_gettop(L);
}

// The first character must be r, w or a, then an optional '+', then nothing but 'b'. "r+b" passes;
// "rb+" fails because '+' must come second.
bool validOpenMode(const char* mode)
{
    if (*mode == '\0' || !std::strchr("rwa", *mode++))
        return false;
    if (*mode == '+')
        ++mode;
    return std::strspn(mode, "b") == std::strlen(mode);
}

// Only "r", "w", or either one followed by a single 'b' or 't'.
bool validPopenMode(const char* mode)
{
    if ((mode[0] != 'r' && mode[0] != 'w'))
        return false;
    if (mode[1] == '\0')
        return true;
    return (mode[1] == 'b' || mode[1] == 't') && mode[2] == '\0';
}

int checkedOpen(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, validOpenMode(mode), 2, "invalid mode");
    if (!openableFileName(name))
        return refuse(L, name);
    return callOriginal(L, openFn);
}

int checkedPopen(lua_State* L)
{
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, validPopenMode(mode), 2, "invalid mode");
    // The command only goes through validFileName, not the login-file check.
    if (!validFileName(command))
        return refuse(L, command);
    return callOriginal(L, popenFn);
}

int checkedLines(lua_State* L)
{
    // With no argument or nil, lines reads the default input, and no name is checked.
    if (!lua_isnoneornil(L, 1)) {
        const char* name = luaL_checkstring(L, 1);
        if (!openableFileName(name))
            return refuse(L, name);
    }
    return callOriginal(L, linesFn);
}

int checkNamed(lua_State* L, original which)
{
    // A non-string argument, such as a file handle, passes straight through.
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* name = lua_tostring(L, 1);
        if (!openableFileName(name))
            return refuse(L, name);
    }
    return callOriginal(L, which);
}

int checkedInput(lua_State* L)
{
    return checkNamed(L, inputFn);
}

int checkedOutput(lua_State* L)
{
    return checkNamed(L, outputFn);
}

} // namespace

// Each io function that exists is saved under its registry key and replaced by its checked
// version. A missing io table or entry is left alone. After getfield, io sits at -2; setfield pops
// the function, leaving io at -2 again once the new function is pushed.
void restrictLuaIo(lua_State* L)
{
    const char* const names[] = {"open", "popen", "lines", "input", "output"};
    const lua_CFunction checked[] = {checkedOpen, checkedPopen, checkedLines, checkedInput, checkedOutput};
    lua_getglobal(L, "io");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    for (int i = 0; i < 5; ++i) {
        lua_getfield(L, -1, names[i]);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        lua_setfield(L, LUA_REGISTRYINDEX, originalKeys[i]);
        lua_pushcfunction(L, checked[i]);
        lua_setfield(L, -2, names[i]);
    }
    lua_pop(L, 1);
}
