/*
 * Tests the Lua handles of world objects and how a binding reads its arguments. Small bindings
 * defined in handleFixture::SetUp either push a handle by id or read one back through scriptArgs
 * and return its id or nil. That lets the Lua code assert which handles resolve, while the
 * fixture's log shows which line a failed read writes. digits shows that arguments are read from
 * the top of the stack down. readsQuietly, with the file-scope flag finaliserRan set from a __gc
 * handler, shows that no read runs a collector step.
 */
#include "brick.h"
#include "light.h"
#include "luaFixture.h"

using testsupport::luaFixture;

namespace {

int getBrick(scriptArgs& args)
{
    pushBrick(args.L, common_lua->brickByNetId(args.integer()));
    return 1;
}

int getClient(scriptArgs& args)
{
    pushClient(args.L, common_lua->clientByNetId(args.integer()));
    return 1;
}

int getLight(scriptArgs& args)
{
    pushLight(args.L, common_lua->lightByLightId(args.integer()));
    return 1;
}

// One result either way: the id when the object was found, otherwise nil. Kinds whose id the tests
// do not need pass 0, so for them a found object reads back as 0.
template <typename object>
int pushIdOrNil(lua_State* L, object* found, int64_t id)
{
    if (found)
        lua_pushinteger(L, id);
    else
        lua_pushnil(L);
    return 1;
}

int popBrickId(scriptArgs& args)
{
    brick* b = args.brickHandle();
    // The id is read only when the handle resolved, so a failed read never dereferences null.
    return pushIdOrNil(args.L, b, b ? b->netId : 0);
}

int popClientId(scriptArgs& args)
{
    clientData* c = args.clientHandle();
    return pushIdOrNil(args.L, c, c ? c->netId : 0);
}

int popLightId(scriptArgs& args)
{
    light* l = args.lightHandle();
    // With an error pending the binding returns no values, so the Lua caller sees nil, as the rows
    // for bad light ids assert.
    if (args.pendingError)
        return 0;
    return pushIdOrNil(args.L, l, l ? l->lightId : 0);
}

int popItemId(scriptArgs& args)
{
    return pushIdOrNil(args.L, args.itemHandle(false), 0);
}

int popDynamicMaybe(scriptArgs& args)
{
    // By the rows of popFailureLinesByKind, this read logs nothing for nil, a number or a table
    // without id, and logs only for an id that names no dynamic.
    return pushIdOrNil(args.L, args.dynamicHandle(true), 0);
}

int popCarId(scriptArgs& args)
{
    return pushIdOrNil(args.L, args.brickCarHandle(), 0);
}

int popEmitterId(scriptArgs& args)
{
    return pushIdOrNil(args.L, args.emitterHandle(), 0);
}

// (a, b) -> a * 10 + b, to show the reading order.
int digits(scriptArgs& args)
{
    // b is read before a because the reads take the top argument first. digits(1, 2): b = 2, a =
    // 1, giving 12. digits(5): b = 5 and a reads the absent value as 0, giving 5. digits(1, 2, 3):
    // b = 3, a = 2, giving 23.
    float b = args.number();
    float a = args.number();
    pushFloat(args.L, a * 10 + b);
    return 1;
}

constexpr char digitsScope[] = "digits";

// Set by the finaliser below; read from C++, which runs no collector step.
bool finaliserRan = false;

// Registered without luaBinding, so running as a __gc handler it reads no arguments through
// scriptArgs; it only records that a finaliser ran.
int noteFinaliser(lua_State*)
{
    finaliserRan = true;
    return 0;
}

// Reads every kind of argument, last first as the bindings do: a number as
// text, then a handle of each kind. Whether the finaliser had not run on
// entry, and had not on leaving.
int readsQuietly(scriptArgs& args)
{
    // Inserted at index 1, below all seven arguments, so the reads take only the arguments above
    // it and it survives as the first of the two values returned.
    lua_pushboolean(args.L, !finaliserRan);
    lua_insert(args.L, 1);
    std::string text;
    // The last argument is the number, so the text read takes it first; each handle read then
    // takes one table, f down to a.
    args.text(text);
    args.brickHandle();
    args.brickCarHandle();
    args.emitterHandle();
    args.itemHandle();
    args.dynamicHandle();
    args.clientHandle();
    lua_pushboolean(args.L, !finaliserRan);
    return 2;
}

struct handleFixture : luaFixture {
    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        withCatalogue();
        define("getBrick", luaBinding<getBrick>);
        define("getClient", luaBinding<getClient>);
        define("getLight", luaBinding<getLight>);
        define("popBrickId", luaBinding<popBrickId>);
        define("popClientId", luaBinding<popClientId>);
        define("popLightId", luaBinding<popLightId>);
        define("popItemId", luaBinding<popItemId>);
        define("popDynamicMaybe", luaBinding<popDynamicMaybe>);
        define("popCarId", luaBinding<popCarId>);
        define("popEmitterId", luaBinding<popEmitterId>);
        define("digits", luaBinding<digits, digitsScope>);
        define("noteFinaliser", noteFinaliser);
        define("readsQuietly", luaBinding<readsQuietly>);
    }
};

} // namespace

// Every push function given a null object must leave exactly one nil on an otherwise empty stack.
TEST_F(handleFixture, nullObjectsPushNil)
{
    using pusher = void (*)(lua_State*);
    const pusher pushes[] = {
        [](lua_State* s) { pushItem(s, nullptr); },     [](lua_State* s) { pushDynamic(s, nullptr); },
        [](lua_State* s) { pushClient(s, nullptr); },   [](lua_State* s) { pushBrick(s, nullptr); },
        [](lua_State* s) { luaPushBrickCar(s, nullptr); }, [](lua_State* s) { pushEmitter(s, nullptr); },
        [](lua_State* s) { pushLight(s, nullptr); },
    };
    for (pusher push : pushes) {
        push(L);
        EXPECT_TRUE(lua_isnil(L, -1));
        EXPECT_EQ(lua_gettop(L), 1);
        lua_settop(L, 0);
    }
}

TEST_F(handleFixture, brickHandlesNameOnlyLiveBricks)
{
    brick* first = plant(basicBrick(0, 10, 0));
    plant(basicBrick(10, 10, 0));
    // Each getBrick call builds a new table, so two handles of one brick compare unequal. The
    // forged handle keeps brick 1's pointer under brick 0's id; the read refuses it and logs once.
    ASSERT_TRUE(run(R"(
        brickMETATABLE = { kind = "bricks" }
        local h = getBrick(0)
        assert(math.type(h.id) == "integer" and h.id == 0)
        assert(h.type == "brick" and type(h.pointer) == "userdata")
        assert(getmetatable(h) == brickMETATABLE)
        assert(popBrickId(h) == 0)
        assert(getBrick(0) ~= getBrick(0))   -- two tables, no __eq
        kept = h
        forged = getBrick(1)
        forged.id = 0                          -- another brick's address
        assert(popBrickId(forged) == nil)
    )")) << lastError;
    EXPECT_EQ(log.count("Brick is no longer in the world!"), 1);
    // With the brick removed, the handle kept in the global no longer resolves and logs the same
    // line.
    world->removeBrick(first, false);
    log.clear();
    ASSERT_TRUE(run("assert(popBrickId(kept) == nil)")) << lastError;
    EXPECT_EQ(log.count("Brick is no longer in the world!"), 1);
}

TEST_F(handleFixture, clientsAreFoundByIdAndOnlyWhenAdmitted)
{
    // The record added without admission does not take net id 0; the admitted client after it
    // does, and the Lua code expects a handle with id -1 to be refused.
    addClient(false);
    clientData* admitted = addClient();
    ASSERT_EQ(admitted->netId, 0);
    ASSERT_TRUE(run(R"(
        local c = getClient(0)
        assert(c.id == 0 and c.pointer == nil)
        assert(popClientId(c) == 0)
        assert(popClientId({ id = -1 }) == nil)  -- the value of a record not yet admitted
    )")) << lastError;
    EXPECT_EQ(log.count("Client ID no longer valid"), 1);
}

TEST_F(handleFixture, popFailureLinesByKind)
{
    struct row {
        const char* call;
        const char* line; // null: no line
    };
    const row rows[] = {
        {"popItemId(nil)", "No table for item argument!"},
        {"popItemId({})", "No ID for item argument!"},
        {"popItemId({ id = 3.0 })", "No ID for item argument!"},
        {"popItemId({ id = 3 })", "Item ID no longer valid"},
        {"popDynamicMaybe(nil)", nullptr},
        {"popDynamicMaybe(5)", nullptr},
        {"popDynamicMaybe({})", nullptr},
        {"popDynamicMaybe({ id = 9 })", "Dynamic ID no longer valid"},
        {"popClientId('x')", "No table for client argument!"},
        {"popBrickId(5)", "No table for brick argument!"},
        {"popBrickId({ id = 0 })", "No userdata for brick argument!"},
        {"popCarId({})", "No userdata for brickcar argument!"},
        {"popCarId(nil)", "No table for brickcar argument!"},
        {"popEmitterId({ id = 0 })", nullptr},
        {"popEmitterId(nil)", nullptr},
        {"popLightId({ id = -2 })", "Bad light object passed -2"},
        {"popLightId({ id = 7 })", "Light index/object not found 7"},
    };
    for (const row& r : rows) {
        log.clear();
        // Each call is wrapped in an assert, so a non-nil result fails the run and names the call.
        ASSERT_TRUE(run(std::string("assert(") + r.call + " == nil)")) << r.call << ": " << lastError;
        std::vector<std::string> errors = log.errors();
        if (r.line) {
            ASSERT_EQ(errors.size(), 1u) << r.call;
            EXPECT_NE(errors[0].find(r.line), std::string::npos) << r.call << ": " << errors[0];
        } else {
            // The message is streamed only on failure, when errors has an element, so front() is
            // not taken on an empty vector.
            EXPECT_TRUE(errors.empty()) << r.call << ": " << errors.front();
        }
    }
}

TEST_F(handleFixture, lightHandlesUseOrdinaryFieldAccess)
{
    // Four lights in all, so the ids 2 and 3 read below name existing ones.
    world->addLight(btVector3(1, 1, 1), btVector3(0, 0, 0), false);
    for (int i = 0; i < 3; ++i)
        world->addLight(btVector3(1, 1, 1), btVector3(0, 0, 0), false);
    ASSERT_TRUE(run(R"(
        local l = getLight(2)
        assert(l.type == "light" and l.id == 2)
        assert(popLightId(l) == 2)
        assert(popLightId({ id = 3.0 }) == 3)   -- an exact integer form is accepted
        assert(popLightId({}) == 0)             -- no id names light 0
    )")) << lastError;
    // A value Lua cannot index raises Lua's own error, caught by the caller.
    EXPECT_FALSE(run("popLightId(nil)"));
    EXPECT_NE(lastError.find("attempt to index a nil value"), std::string::npos) << lastError;
    EXPECT_FALSE(run("popLightId(42)"));
    EXPECT_TRUE(zun::log().scopes.empty()); // no scope left behind by the error
}

TEST_F(handleFixture, argumentsAreReadTopDownWithoutGoingBelowTheirOwn)
{
    ASSERT_TRUE(run(R"(
        assert(digits(1, 2) == 12)
        assert(digits(5) == 5)          -- the missing first argument reads as nil
        assert(digits() == 0)
        assert(digits(1, 2, 3) == 23)   -- an extra value shifts what is read
        local a, b = 7, digits(4, 2)    -- the caller's values stay intact
        assert(a == 7 and b == 42)
    )")) << lastError;
}

TEST_F(handleFixture, aMetatableGlobalThatIsNoTableGivesNoMetatable)
{
    plant(basicBrick(0, 10, 0));
    // A global of that name that is no table makes the pushed handle carry no metatable rather
    // than failing the push.
    ASSERT_TRUE(run(R"(
        brickMETATABLE = 5
        assert(getmetatable(getBrick(0)) == nil)
    )")) << lastError;
}

TEST_F(handleFixture, aNumberReadAsTextReadsAsLuaWritesIt)
{
    // The values cover zero and negative zero, integers at the float limit and at the integer
    // extremes, fractions, huge and infinite values, NaN and an integral float.
    ASSERT_TRUE(run(R"(
        values = {0, -0.0, 1, -7, 2^53, math.maxinteger, math.mininteger, 0.1, 1/3, -2.5, 1e15, 1e100,
                  123456789012345.0, 2^63, 1/0, -1/0, 0/0, 3.0}
    )")) << lastError;
    getGlobalRaw(L, "values");
    lua_Integer count = luaL_len(L, -1);
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        // Read first: lua_tostring below replaces the number in the slot with a string, after
        // which numberText would see text.
        std::string ours = numberText(L, -1);
        // Lua's own conversion, which changes the value in place.
        std::string lua = lua_tostring(L, -1);
        EXPECT_EQ(ours, lua) << "value " << i;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// A finaliser may kick a client or remove anything. It runs only in a
// collector step, so argument reads must take none, or a binding would hold
// a freed object after reading the arguments that follow its handle.
TEST_F(handleFixture, readingArgumentsTakesNoCollectorStep)
{
    // The flag is a file-scope global, so it is cleared before the run.
    finaliserRan = false;
    // The first call reads the same seven arguments before the collector settings change, so the
    // stack has already grown and the second call needs no new stack. After garbage() and pad.x =
    // 1 a step is owed, so any check inside the second call would collect and run noteFinaliser.
    ASSERT_TRUE(run(R"(
        local meta = {__gc = noteFinaliser}
        local function garbage() setmetatable({}, meta) end
        local a, b, c, d, e, f = {id = 1}, {id = 2}, {id = 3}, {id = 4}, {id = 5}, {id = 6}
        local pad = {}
        readsQuietly(a, b, c, d, e, f, 7123.25)   -- the stack grows here, not below
        -- No pause and whole cycles: any check after an allocation collects.
        collectgarbage('incremental', 1, 1000, 63)
        collectgarbage('step', 0)
        garbage()
        pad.x = 1   -- allocates without a check: the next check collects
        pending, quiet = readsQuietly(a, b, c, d, e, f, 7124.25)
        collectgarbage('incremental', 200, 100, 13)
    )")) << lastError;
    // pending true means the owed step had not run the finaliser when the call began; quiet true
    // means no read inside the call ran it.
    for (const char* flag : {"pending", "quiet"}) {
        getGlobalRaw(L, flag);
        EXPECT_TRUE(lua_toboolean(L, -1)) << flag;
        lua_pop(L, 1);
    }
    // The garbage was there to collect: the next collection finalises it.
    ASSERT_TRUE(run("collectgarbage()")) << lastError;
    EXPECT_TRUE(finaliserRan);
}
