/*
 * Keeps, on common_lua, a list of events, each naming the global Lua functions that listen to it,
 * and runs those functions when the game raises an event. Each raiser captures its arguments as
 * eventValue records. It passes them to raise, which looks every listener up by name, calls it in
 * protected mode and lets a reader write the listener's results back into the same records. The
 * raiser then copies the final values out to its caller. addEventNames must run first: until then
 * findEvent finds nothing, so registering fails and every raise returns false.
 */
#include "events.h"

#include "brick.h"
#include "brickCar.h"
#include "dynamic.h"
#include "item.h"
#include "logger.h"
#include "protectedCall.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <functional>
#include <vector>

namespace {

// addEventNames appends these in this order; a name not listed here can be neither registered nor
// raised.
const char* const eventNames[] = {"spawnPlayer",   "clientClickBrick", "clientPlantBrick", "clientLeave",
                                  "clientTryLoadCar", "clientChat",     "clientAdminOrb",   "clientJoin",
                                  "projectileHit", "weaponFire",       "dynamicDeath",     "raycastHit"};

// Linear search that returns the first match; the pointer goes stale if the list's storage grows,
// so callers look the event up again rather than keeping it.
eventListener* findEvent(const std::string& name)
{
    for (eventListener& e : common_lua->eventListeners)
        if (e.eventName == name)
            return &e;
    return nullptr;
}

// One argument of an event. Objects are captured as kind, id and address
// before the first listener runs; each listener gets a handle of the object
// only while it still lives, nil once a listener has removed it. A car not
// in the world (a load or a slice being decided) still gets a handle, which
// never names a car: its id is -1, and any car later built at its address,
// this one or another, gets an id of its own.
struct eventValue {
    // unlistedCar is kept apart from brickCar because such a car cannot be found again by id.
    enum class kind { client, brick, brickCar, unlistedCar, dynamic, item, number, flag, text };
    kind type;
    int64_t id = 0;
    const void* address = nullptr;
    float number = 0;
    bool flag = false;
    std::string text;

    // A null object gives id -1 and a null address; push then never yields a live object, since a
    // found object cannot equal the null address.
    static eventValue of(clientData* c) { return {kind::client, c ? c->netId : -1, c, 0, false, {}}; }
    static eventValue of(brick* b) { return {kind::brick, b ? b->netId : -1, b, 0, false, {}}; }
    static eventValue of(brickCar* c)
    {
        // The car counts as in the world only when looking up its own carId returns this very car.
        if (c && common_lua->carByCarId(c->carId) != c)
            return {kind::unlistedCar, -1, c, 0, false, {}};
        return {kind::brickCar, c ? c->carId : -1, c, 0, false, {}};
    }
    static eventValue of(dynamic* d) { return {kind::dynamic, d ? d->netId : -1, d, 0, false, {}}; }
    static eventValue of(item* i) { return {kind::item, i ? i->netId : -1, i, 0, false, {}}; }
    static eventValue ofNumber(float v) { return {kind::number, 0, nullptr, v, false, {}}; }
    static eventValue ofFlag(bool v) { return {kind::flag, 0, nullptr, 0, v, {}}; }
    static eventValue ofText(const std::string& v) { return {kind::text, 0, nullptr, 0, false, v}; }

    // Each object kind needs both its id and its address to still match. A brick with netId 7 that
    // the first listener removed comes back from brickByNetId(7) as null, or as a different brick
    // reusing the id; neither equals the saved address, so nil is pushed.
    void push(lua_State* L) const
    {
        unifiedWorld& w = *common_lua;
        switch (type) {
        case kind::client: {
            clientData* c = w.clientByNetId(id);
            return pushClient(L, c == address ? c : nullptr);
        }
        case kind::brick: {
            brick* b = w.brickByNetId(id);
            return pushBrick(L, b == address ? b : nullptr);
        }
        case kind::brickCar: {
            brickCar* c = w.carByCarId(id);
            return luaPushBrickCar(L, c == address ? c : nullptr);
        }
        case kind::unlistedCar:
            // No lookup here, because the id is -1 and could never find the car.
            return pushBrickCarHandle(L, id, address);
        case kind::dynamic: {
            dynamic* d = w.dynamicByNetId(id);
            return pushDynamic(L, d == address ? d : nullptr);
        }
        case kind::item: {
            item* i = w.itemByNetId(id);
            return pushItem(L, i == address ? i : nullptr);
        }
        case kind::number:
            return pushFloat(L, number);
        case kind::flag:
            return lua_pushboolean(L, flag);
        case kind::text:
            // The length is passed explicitly so that text holding zero bytes reaches Lua whole.
            lua_pushlstring(L, text.data(), text.size());
            return;
        }
    }
};

// Reads a listener's N results into the event's values, last to first.
using resultReader = std::function<void(lua_State* L, std::vector<eventValue>& values)>;

// Runs every listener of the event; returns false when the event is gone.
bool raise(const std::string& name, std::vector<eventValue>& values, int results, resultReader reader)
{
    lua_State* L = common_lua->luaState;
    // A missing Lua state returns false silently; a missing event is also logged.
    if (!L || !findEvent(name)) {
        if (L)
            zun::error(name + " event dissapeared!");
        return false;
    }
    // Clears the stack so it holds only this call's function and arguments, which protectedCall
    // counts from the top.
    lua_settop(L, 0);
    // By index: listeners may edit the list, and a nested raise may grow
    // the registry's storage.
    for (std::size_t index = 0;; ++index) {
        eventListener* event = findEvent(name);
        if (!event || index >= event->listenerFunctions.size())
            break;
        // Copied, because a listener that edits the list would otherwise leave this name dangling.
        std::string listener = event->listenerFunctions[index];
        getGlobalRaw(L, listener.c_str());
        // The arguments are pushed only after this check, so popping the one non-function value
        // restores the empty stack.
        if (!lua_isfunction(L, -1)) {
            zun::error("Function " + listener + " was assigned to " + name +
                       " but doesn't appear to be a valid function!");
            lua_pop(L, 1);
            continue;
        }
        // Every listener gets the same records, and earlier readers may have rewritten them, so
        // results chain. In spawnPlayer, if listener one returns x = 10, listener two receives 10.
        for (const eventValue& v : values)
            v.push(L);
        luaCallResult call = protectedCall(L, static_cast<int>(values.size()), results);
        // A failed call runs no reader, so the records pass unchanged to the next listener.
        if (!call.ok) {
            zun::error("Error in lua call to event listener function " + listener + " for event " + name);
            if (call.errorIsText) {
                zun::error(redText + escapeMarkup(call.errorText));
                if (results == 1)
                    zun::error(name + " listener " + listener +
                               " was meant to return 1 argument, only returned 0. Will ignore return values!");
                else if (results > 1)
                    zun::error(name + " listener " + listener + " was meant to return " + std::to_string(results) +
                               " arguments, only returned 0. Will ignore return values!");
            }
            continue;
        }
        if (results > 0)
            reader(L, values);
        // Drops any results the reader left, so the next listener starts from an empty stack.
        lua_settop(L, 0);
    }
    lua_settop(L, 0);
    return true;
}

// Passed with results 0, in which case raise never calls it anyway.
const resultReader noResults = [](lua_State*, std::vector<eventValue>&) {};

// The two arguments of both listener functions: false, with the line, when
// the count or a name is wrong.
bool readListenerArguments(scriptArgs& args, std::string& eventName, std::string& functionName)
{
    // A wrong count clears the stack and logs the count actually received.
    if (args.count() != 2) {
        zun::error("requires 2 arguments " + std::to_string(args.count()) + " provided!");
        lua_settop(args.L, 0);
        return false;
    }
    if (!args.text(functionName)) {
        args.skip();
        zun::error("funcName invalid");
        return false;
    }
    if (!args.text(eventName)) {
        zun::error("eventName invalid!");
        return false;
    }
    return true;
}

// Always returns 0 Lua results; failures are only logged.
int registerEventListenerLua(scriptArgs& args)
{
    std::string functionName, eventName;
    if (readListenerArguments(args, eventName, functionName))
        registerEvent(eventName, functionName);
    return 0;
}

// Only the first matching entry is removed, so a function registered twice needs two calls.
// Returning right after erase means the invalidated iterator is never used.
int unregisterEventListenerLua(scriptArgs& args)
{
    std::string functionName, eventName;
    if (!readListenerArguments(args, eventName, functionName))
        return 0;
    eventListener* event = findEvent(eventName);
    if (!event) {
        zun::error("Could not find event " + eventName);
        return 0;
    }
    auto& list = event->listenerFunctions;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == functionName) {
            list.erase(it);
            return 0;
        }
    }
    zun::error("Function " + functionName + " was not registered to " + eventName);
    return 0;
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char registerScope[] = "registerEventListener";
constexpr char unregisterScope[] = "unregisterEventListener";

} // namespace

// Each call appends another copy of all twelve events; findEvent only ever sees the first copy of
// each.
void addEventNames(lua_State* L)
{
    for (const char* name : eventNames)
        common_lua->eventListeners.push_back(eventListener{name, {}});
    lua_pushcfunction(L, (luaBinding<registerEventListenerLua, registerScope>));
    setGlobalRaw(L, "registerEventListener");
    lua_pushcfunction(L, (luaBinding<unregisterEventListenerLua, unregisterScope>));
    setGlobalRaw(L, "unregisterEventListener");
}

// Duplicates are not checked, so a function registered twice runs twice on each raise.
void registerEvent(std::string eventName, std::string functionName)
{
    zun::scopeLogger scope("registerEvent");
    if (functionName.empty()) {
        zun::error("Invalid function name!");
        return;
    }
    eventListener* event = findEvent(eventName);
    if (!event) {
        zun::error("Unable to find event " + eventName);
        return;
    }
    event->listenerFunctions.push_back(functionName);
}

// Five arguments go out and five results come back; the first result sits where the client was and
// is discarded. With no listeners, or only failing ones, x, y, z and the returned flag keep the
// caller's values.
bool spawnPlayerEvent(clientData* client, float& x, float& y, float& z, bool cancel)
{
    std::vector<eventValue> values{eventValue::of(client), eventValue::ofNumber(x), eventValue::ofNumber(y),
                                   eventValue::ofNumber(z), eventValue::ofFlag(cancel)};
    raise("spawnPlayer", values, 5, [](lua_State* L, std::vector<eventValue>& v) {
        v[4].flag = popFlag(L);
        v[3].number = popNumber(L);
        v[2].number = popNumber(L);
        v[1].number = popNumber(L);
        lua_pop(L, 1); // the first result is not read
    });
    // Copied back after the loop, so these are the values the last successful listener returned.
    x = values[1].number;
    y = values[2].number;
    z = values[3].number;
    return values[4].flag;
}

void clientClickBrickEvent(clientData* client, brick* clicked, float x, float y, float z, bool primary)
{
    std::vector<eventValue> values{eventValue::of(client),  eventValue::of(clicked),   eventValue::ofNumber(x),
                                   eventValue::ofNumber(y), eventValue::ofNumber(z),   eventValue::ofFlag(primary)};
    raise("clientClickBrick", values, 0, noResults);
}

void clientPlantBrickEvent(clientData* client, brick* planted)
{
    std::vector<eventValue> values{eventValue::of(client), eventValue::of(planted)};
    raise("clientPlantBrick", values, 0, noResults);
}

void clientLeaveEvent(clientData* client)
{
    std::vector<eventValue> values{eventValue::of(client)};
    raise("clientLeave", values, 0, noResults);
}

bool clientTryLoadCarEvent(clientData* client, brickCar* car, bool asVehicle)
{
    std::vector<eventValue> values{eventValue::of(client), eventValue::of(car), eventValue::ofFlag(asVehicle)};
    bool cancel = false;
    // Each successful listener overwrites cancel, so only the last one's decision counts; a
    // missing event returns false.
    raise("clientTryLoadCar", values, 1, [&](lua_State* L, std::vector<eventValue>&) { cancel = popFlag(L); });
    return cancel;
}

bool clientChat(clientData* client, std::string& message)
{
    std::vector<eventValue> values{eventValue::of(client), eventValue::ofText(message)};
    bool cancel = false;
    // The first result is the new message and the second is the cancel flag; the reader pops them
    // in reverse order.
    raise("clientChat", values, 2, [&](lua_State* L, std::vector<eventValue>& v) {
        cancel = popFlag(L);
        if (!popText(L, v[1].text))
            zun::error("Could not resolve string return value for clientChat event.");
    });
    message = values[1].text;
    return cancel;
}

bool clientAdminOrb(clientData* client, bool start, float& x, float& y, float& z)
{
    // Listeners receive (client, start, false, x, y, z) and return four values: a flag, then x, y
    // and z. Those results overwrite records 2 through 5 for the next listener.
    std::vector<eventValue> values{eventValue::of(client),  eventValue::ofFlag(start), eventValue::ofFlag(false),
                                   eventValue::ofNumber(x), eventValue::ofNumber(y),   eventValue::ofNumber(z)};
    raise("clientAdminOrb", values, 4, [](lua_State* L, std::vector<eventValue>& v) {
        v[5].number = popNumber(L);
        v[4].number = popNumber(L);
        v[3].number = popNumber(L);
        v[2].flag = popFlag(L);
    });
    x = values[3].number;
    y = values[4].number;
    z = values[5].number;
    return values[2].flag;
}

void clientJoin(clientData* client)
{
    std::vector<eventValue> values{eventValue::of(client)};
    raise("clientJoin", values, 0, noResults);
}

// Both overloads raise the same event; a listener tells them apart by the kind of handle in the
// first argument.
void projectileHit(brick* hit, float x, float y, float z, const std::string& tag)
{
    std::vector<eventValue> values{eventValue::of(hit), eventValue::ofNumber(x), eventValue::ofNumber(y),
                                   eventValue::ofNumber(z), eventValue::ofText(tag)};
    raise("projectileHit", values, 0, noResults);
}

void projectileHit(dynamic* hit, float x, float y, float z, const std::string& tag)
{
    std::vector<eventValue> values{eventValue::of(hit), eventValue::ofNumber(x), eventValue::ofNumber(y),
                                   eventValue::ofNumber(z), eventValue::ofText(tag)};
    raise("projectileHit", values, 0, noResults);
}

void weaponFireEvent(dynamic* shooter, item* fired, float startX, float startY, float startZ, float dirX, float dirY,
                     float dirZ)
{
    std::vector<eventValue> values{eventValue::of(shooter),      eventValue::of(fired),
                                   eventValue::ofNumber(startX), eventValue::ofNumber(startY),
                                   eventValue::ofNumber(startZ), eventValue::ofNumber(dirX),
                                   eventValue::ofNumber(dirY),   eventValue::ofNumber(dirZ)};
    raise("weaponFire", values, 0, noResults);
}

// As with clientTryLoadCar, the last successful listener's flag is returned, and false is returned
// when nobody answers.
bool dynamicDeath(dynamic* dying, const std::string& cause)
{
    std::vector<eventValue> values{eventValue::of(dying), eventValue::ofText(cause)};
    bool cancel = false;
    raise("dynamicDeath", values, 1, [&](lua_State* L, std::vector<eventValue>&) { cancel = popFlag(L); });
    return cancel;
}

void raycastHit(dynamic* shooter, item* fired, dynamic* hit, float x, float y, float z)
{
    std::vector<eventValue> values{eventValue::of(shooter), eventValue::of(fired),  eventValue::of(hit),
                                   eventValue::ofNumber(x), eventValue::ofNumber(y), eventValue::ofNumber(z)};
    raise("raycastHit", values, 0, noResults);
}

void raycastHit(dynamic* shooter, item* fired, brick* hit, float x, float y, float z)
{
    std::vector<eventValue> values{eventValue::of(shooter), eventValue::of(fired),  eventValue::of(hit),
                                   eventValue::ofNumber(x), eventValue::ofNumber(y), eventValue::ofNumber(z)};
    raise("raycastHit", values, 0, noResults);
}
