#pragma once
// Handles: the Lua tables through which scripts name world objects. A push
// makes a fresh table; a pop reads the top value, removes it and returns the
// object it still names, or null.
//
// The pops and the plain reads below run no script code: they read fields
// raw, and they allocate nothing, so the collector takes no step in them and
// no finaliser runs. An object a binding resolved therefore stays alive
// through the reads of its other arguments. Pushes allocate, and a step may
// then run finalisers that remove anything; getFieldProtected and popLight
// run metamethods.

#include "luaInclude.h"

#include <cstdint>
#include <optional>
#include <string>

class brick;
class brickCar;
class clientData;
class dynamic;
class emitter;
class item;
class light;

inline constexpr const char* itemMetatable = "itemMETATABLE";
inline constexpr const char* dynamicMetatable = "dynamic";
inline constexpr const char* clientMetatable = "clientMETATABLE";
inline constexpr const char* brickMetatable = "brickMETATABLE";
inline constexpr const char* brickCarMetatable = "brickCarMETATABLE";
inline constexpr const char* emitterMetatable = "emitterMETATABLE";
inline constexpr const char* lightMetatable = "lightMETATABLE";

void pushItem(lua_State* L, item* target);
void pushDynamic(lua_State* L, dynamic* target);
void pushClient(lua_State* L, clientData* target);
void pushBrick(lua_State* L, brick* target);
void luaPushBrickCar(lua_State* L, brickCar* target);
// A brick car's handle from its id and address alone, for a car that may be
// gone or not yet in the world: it names the car only while a live car has
// that id and address.
void pushBrickCarHandle(lua_State* L, int64_t carId, const void* address);
void pushEmitter(lua_State* L, emitter* target);
void pushLight(lua_State* L, light* target);

item* popItem(lua_State* L, bool allowNil);
dynamic* popDynamic(lua_State* L, bool allowNil);
clientData* popClient(lua_State* L);
brick* popBrick(lua_State* L);
brickCar* popBrickCar(lua_State* L);
emitter* popEmitter(lua_State* L);
// The brick pop's test without its lines.
brick* popBrickQuietly(lua_State* L);
// Lua's own indexing error for an argument it cannot index is left in
// `raise` rather than thrown, so that the caller can leave its C++ frames.
light* popLight(lua_State* L, std::optional<std::string>& raise);

// The fields of a handle that the pops read.
enum class handleField { id, pointer };
// Pushes that field of the table at `index`, read raw. The key string is
// kept in the registry from prepareHandleFields on, so that the read
// allocates nothing.
void getHandleField(lua_State* L, int index, handleField field);
// Called once for a new state, before any handle is read.
void prepareHandleFields(lua_State* L);

// Reads `field` of the top value (nil when the stack is empty) with Lua's
// ordinary access, metamethods included, and pushes it above the value. A
// value Lua cannot index leaves Lua's error in `raise` and false.
bool getFieldProtected(lua_State* L, const char* field, std::optional<std::string>& raise);

// Globals read and written without metamethods: a script may give the
// global table a metatable, but must not make the server's own accesses run
// script code or raise errors.
void getGlobalRaw(lua_State* L, const char* name);
void setGlobalRaw(lua_State* L, const char* name);

// Plain values read from the top of a non-empty stack and removed. Text is
// a string or a number (in Lua's own text for it); for anything else
// popText returns false and leaves `out` as it was.
float popNumber(lua_State* L);
bool popFlag(lua_State* L);
bool popText(lua_State* L, std::string& out);

// The text Lua gives the number at `index`, made without converting the
// value in place: that would allocate a string.
std::string numberText(lua_State* L, int index);
