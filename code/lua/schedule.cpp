/*
 * Lets scripts queue a call to a global function by name after a delay, and withdraw it by id.
 * scheduleLua stores a record with its due tick and parks any extra arguments in the global table
 * scheduleArgs under the record's id. runSchedules, once per tick, calls each due record with
 * those arguments and erases it. While it iterates, runningSchedules is set, and new schedules and
 * cancels go to pending lists that are applied after the loop, so the loop's vector is not changed
 * under it.
 */
#include "schedule.h"

#include "clock.h"
#include "logger.h"
#include "protectedCall.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <limits>

namespace {

// The global `scheduleArgs`, made afresh when a script replaced it by
// something that is not a table; the table is left on the stack.
void pushScheduleArgs(lua_State* L, bool create)
{
    // When create is false a non-table value is left on top for the caller to test.
    getGlobalRaw(L, "scheduleArgs");
    if (lua_istable(L, -1) || !create)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, -1);
    setGlobalRaw(L, "scheduleArgs");
}

int scheduleLua(scriptArgs& args)
{
    lua_State* L = args.L;
    int given = args.count();
    if (given < 2) {
        zun::error("At least 2 arguments required!");
        return 0;
    }
    // This function reads its arguments by position.
    int nameType = lua_type(L, 2);
    if (nameType != LUA_TSTRING && nameType != LUA_TNUMBER) {
        zun::error("Invalid function name string!");
        return 0;
    }
    // A non-integral or non-numeric value reads as 0 and is refused below; a large integer wraps,
    // so 2^32+5 becomes 5.
    int32_t delay = static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(L, 1, nullptr)));
    if (delay <= 0) {
        zun::error("Milliseconds must be > 0");
        return 0;
    }
    unifiedWorld& world = *common_lua;
    // Read before the increment, so the returned id equals the key of the arguments in
    // scheduleArgs.
    uint32_t id = world.nextScheduleId;
    int extras = given - 2;
    if (extras > 0) {
        pushScheduleArgs(L, true);
        lua_createtable(L, extras, 0);
        // The last extra argument at position 1.
        for (int position = 1; position <= extras; ++position) {
            // For schedule(100, "f", a, b, c) the entry is {c, b, a}. pushExtraArguments reads it
            // from the highest position down, so f gets a, b, c.
            lua_pushvalue(L, given - position + 1);
            lua_rawseti(L, -2, position);
        }
        lua_rawseti(L, -2, static_cast<lua_Integer>(id));
        lua_pop(L, 1);
    }
    std::size_t nameLength = 0;
    const char* nameText = lua_tolstring(L, 2, &nameLength);
    schedule record;
    // The due time is the tick count plus the delay, taken modulo 2^32.
    record.dueMs = static_cast<int32_t>(zun::getTicks() + static_cast<uint32_t>(delay));
    record.scheduleId = id;
    record.functionName.assign(nameText, nameLength);
    record.argumentCount = extras;
    (world.runningSchedules ? world.pendingSchedules : world.schedules).push_back(record);
    ++world.nextScheduleId;
    // The stack is emptied, and only the id is returned, as a float number.
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<lua_Number>(id));
    return 1;
}

void removeFirst(std::vector<schedule>& list, uint32_t id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const schedule& s) { return s.scheduleId == id; });
    if (it != list.end())
        list.erase(it);
}

int cancelLua(scriptArgs& args)
{
    if (args.count() == 0)
        return 0;
    lua_State* L = args.L;
    // integer() pops the top value, so with several arguments the last one is read as the id.
    uint32_t id = static_cast<uint32_t>(args.integer());
    pushScheduleArgs(L, false);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        // The arguments are freed at once, even during a run.
        lua_rawseti(L, -2, static_cast<lua_Integer>(id));
    } else {
        zun::error("Where did your scheduleArgs table go!");
    }
    lua_pop(L, 1);
    unifiedWorld& world = *common_lua;
    // The record is not erased from the vector being iterated. The loop skips it through this
    // list, and it is removed after the loop.
    if (world.runningSchedules)
        world.pendingCancels.push_back(static_cast<int32_t>(id));
    else
        removeFirst(world.schedules, id);
    return 0;
}

constexpr char scheduleScope[] = "scheduleLua";
constexpr char cancelScope[] = "cancelLua";

bool cancelledThisRun(const unifiedWorld& world, uint32_t id)
{
    return std::find(world.pendingCancels.begin(), world.pendingCancels.end(), static_cast<int32_t>(id)) !=
           world.pendingCancels.end();
}

// Pushes a schedule's extra arguments, clearing their entry; their count, or
// -1 when the stack cannot grow to hold them.
int pushExtraArguments(lua_State* L, const schedule& record)
{
    // Records without extra arguments never made an entry in scheduleArgs.
    if (record.argumentCount <= 0)
        return 0;
    // The collector shrinks the stack between ticks: grow it for the two
    // tables, every argument and the nil that clears the entry.
    constexpr int workSlots = 3;
    // The first test keeps argumentCount + workSlots from overflowing int.
    bool fits = record.argumentCount <= std::numeric_limits<int>::max() - workSlots &&
                lua_checkstack(L, record.argumentCount + workSlots);
    pushScheduleArgs(L, false);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        zun::error("Where did your scheduleArgs table go!");
        return 0;
    }
    lua_rawgeti(L, -1, static_cast<lua_Integer>(record.scheduleId));
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    if (!fits) {
        // Refused; the arguments would never be used, so they go now.
        lua_pop(L, 1);
        lua_pushnil(L);
        lua_rawseti(L, -2, static_cast<lua_Integer>(record.scheduleId));
        lua_pop(L, 1);
        return -1;
    }
    // Below the function: the args table and the entry, then the arguments.
    for (int position = record.argumentCount; position >= 1; --position)
        lua_rawgeti(L, -1 - (record.argumentCount - position), position);
    lua_pushnil(L);
    // With 2 arguments the stack is args, entry, a, b, nil, so args sits at -5, that is -3-2.
    lua_rawseti(L, -3 - record.argumentCount, static_cast<lua_Integer>(record.scheduleId));
    // Drop the two tables from under the arguments.
    lua_remove(L, -1 - record.argumentCount);
    // After the first remove, args shifts into the same index.
    lua_remove(L, -1 - record.argumentCount);
    return record.argumentCount;
}

void runOne(lua_State* L, const schedule& record)
{
    std::string id = std::to_string(record.scheduleId);
    // Read raw, so a metatable on the globals runs no script code here.
    getGlobalRaw(L, record.functionName.c_str());
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        zun::error("Schedule was passed nil or another type instead of a function! Name: " + record.functionName);
        zun::error("Error in schedule " + id);
        return;
    }
    int count = pushExtraArguments(L, record);
    if (count < 0) {
        // The -1 case leaves the function on the stack, so it is popped here.
        lua_pop(L, 1);
        zun::error("Schedule " + id + " has too many arguments to call (" + std::to_string(record.argumentCount) +
                   ") func: " + record.functionName);
        return;
    }
    luaCallResult call = protectedCall(L, count, 0);
    if (!call.ok) {
        zun::error("Error in schedule " + id + " func: " + record.functionName);
        if (call.errorIsText)
            zun::error(redText + escapeMarkup(call.errorText));
    }
}

} // namespace

void registerScheduleFunctions(lua_State* L)
{
    lua_pushcfunction(L, (luaBinding<scheduleLua, scheduleScope>));
    setGlobalRaw(L, "schedule");
    lua_pushcfunction(L, (luaBinding<cancelLua, cancelScope>));
    setGlobalRaw(L, "cancel");
}

void runSchedules(unifiedWorld& world)
{
    lua_State* L = world.luaState;
    if (!L)
        return;
    world.runningSchedules = true;
    // i advances only past kept records; after an erase, the next record moves into slot i.
    for (std::size_t i = 0; i < world.schedules.size();) {
        lua_settop(L, 0);
        schedule record = world.schedules[i];
        // Read for each record, so time spent in earlier calls counts.
        uint32_t now = zun::getTicks();
        if (!zun::msAfter(now, static_cast<uint32_t>(record.dueMs))) {
            ++i;
            continue;
        }
        // Cancelled earlier in this run: it does not run; the cancel removes it.
        if (cancelledThisRun(world, record.scheduleId)) {
            ++i;
            continue;
        }
        runOne(L, record);
        world.schedules.erase(world.schedules.begin() + static_cast<std::ptrdiff_t>(i));
    }
    lua_settop(L, 0);
    world.runningSchedules = false;
    // Added only after the loop, so a schedule made during the run waits for a later tick, however
    // short its delay.
    world.schedules.insert(world.schedules.end(), world.pendingSchedules.begin(), world.pendingSchedules.end());
    world.pendingSchedules.clear();
    // Applied after the pending schedules are merged, so cancelling a schedule made in the same
    // run removes it too.
    for (int32_t id : world.pendingCancels)
        removeFirst(world.schedules, static_cast<uint32_t>(id));
    world.pendingCancels.clear();
}
