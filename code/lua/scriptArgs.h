#pragma once
// The skeleton every script binding stands on: arguments read from the top
// of the stack down (the last argument first, a method's handle last), each
// removed as it is read, never below the binding's own first argument.
// Reading runs no script code (pushPopClasses.h), lightHandle aside: a
// handle resolved early still names a live object after the later reads.
// Pushing results or raising an event may remove anything.

#include "luaInclude.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

class brick;
class brickCar;
class clientData;
class dynamic;
class emitter;
class item;
class light;

class scriptArgs {
public:
    lua_State* L;

    explicit scriptArgs(lua_State* state) : L(state), given(lua_gettop(state)) {}

    // Values the call supplied.
    int count() const { return given; }
    // Values not yet read.
    int left() const { return lua_gettop(L); }

    // Typed reads of the top value. A missing value reads as nil.
    float number();
    // 0 when the value has no exact integer form.
    int64_t integer();
    // The same cut to its low 32 bits, as a signed value.
    int32_t integer32() { return static_cast<int32_t>(static_cast<uint32_t>(integer())); }
    // A string or a number (as its text); false for anything else.
    bool text(std::string& out);
    bool flag();
    void skip();

    item* itemHandle(bool allowNil = false);
    dynamic* dynamicHandle(bool allowNil = false);
    clientData* clientHandle();
    brick* brickHandle();
    brickCar* brickCarHandle();
    emitter* emitterHandle();
    // May leave a Lua error pending (an argument Lua cannot index); the
    // binding then returns at once. Its read runs metamethods, so no other
    // handle is resolved before it.
    light* lightHandle();

    // A Lua error to raise once the binding has left its C++ frames.
    std::optional<std::string> pendingError;

private:
    int given;
};

// The body of a binding: reads its arguments, pushes its results and
// returns their count.
using bindingBody = int (*)(scriptArgs&);

// Runs a body inside its log scope (null for none). False when a Lua error is
// pending; its message is then on top of the stack.
bool runBinding(lua_State* L, bindingBody body, const char* scope, int& results);

// The lua_CFunction of a body. It holds no object with a destructor, so
// raising the pending error from here skips no cleanup.
template <bindingBody body, const char* scope = nullptr>
int luaBinding(lua_State* L)
{
    int results = 0;
    if (!runBinding(L, body, scope, results))
        return lua_error(L);
    return results;
}

// A log scope named in place: scopedBinding<body, "getBrickName">.
template <std::size_t length>
struct scopeName {
    char text[length];
    constexpr scopeName(const char (&name)[length]) { std::copy_n(name, length, text); }
};

template <bindingBody body, scopeName scope>
int scopedBinding(lua_State* L)
{
    int results = 0;
    if (!runBinding(L, body, scope.text, results))
        return lua_error(L);
    return results;
}

// A kind's method table: made with luaL_newmetatable under `name` (which
// gives it `__name`), the methods set in order, `__index` the table itself,
// and the table stored as the global `name`.
void registerMethodTable(lua_State* L, const char* name, std::initializer_list<luaL_Reg> methods);
// Global functions, set in order.
void registerGlobals(lua_State* L, std::initializer_list<luaL_Reg> functions);

// Pushes a number as Lua's float made from a single-precision value.
inline void pushFloat(lua_State* L, float value)
{
    lua_pushnumber(L, static_cast<lua_Number>(value));
}
