/*
 * Checks how scripts register listeners on the twelve built-in events and what happens when the
 * C++ raise functions walk them. A raise calls listeners in registration order, hands each
 * listener's results to the next one, and returns the final answer to the caller. Listeners added
 * or removed during a raise change that same raise. A failing listener is logged and the walk
 * continues. An object or client removed mid-raise reaches later listeners as nil.
 */
#include "brick.h"
#include "events.h"
#include "luaFixture.h"

using testsupport::luaFixture;

namespace {

// Each test gets one client, held in client for the raise functions.
struct eventFixture : luaFixture {
    clientData* client = nullptr;
    void SetUp() override
    {
        luaFixture::SetUp();
        client = addClient();
    }
    // Returns -1 when no event has that name, so 0 means a known event with no listeners.
    int eventListenerCount(const std::string& name)
    {
        for (const eventListener& e : world->eventListeners)
            if (e.eventName == name)
                return static_cast<int>(e.listenerFunctions.size());
        return -1;
    }
};

// Lua binding that removes the brick passed as its handle. A null handle is skipped, and nothing
// is returned to Lua.
int removeBrickByHandle(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (b)
        common_lua->removeBrick(b, false);
    return 0;
}

} // namespace

// With no listeners, spawnPlayerEvent returns false, leaves the coordinates alone and logs
// nothing.
TEST_F(eventFixture, twelveEventsInOrderWithNoListeners)
{
    const char* expected[] = {"spawnPlayer", "clientClickBrick", "clientPlantBrick", "clientLeave",
                              "clientTryLoadCar", "clientChat", "clientAdminOrb", "clientJoin",
                              "projectileHit", "weaponFire", "dynamicDeath", "raycastHit"};
    ASSERT_EQ(world->eventListeners.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(world->eventListeners[i].eventName, expected[i]);
        EXPECT_TRUE(world->eventListeners[i].listenerFunctions.empty());
    }
    float x = 1, y = 2, z = 3;
    EXPECT_FALSE(spawnPlayerEvent(client, x, y, z, false));
    EXPECT_EQ(y, 2.0f);
    EXPECT_TRUE(log.errors().empty());
    // scheduleArgs already exists as an empty global table.
    ASSERT_TRUE(run("assert(type(scheduleArgs) == 'table' and next(scheduleArgs) == nil)"));
}

TEST_F(eventFixture, registrationChecks)
{
    struct row {
        const char* code;
        const char* line;
        int registered;
    };
    // Rows run in sequence on one fixture, so the counts carry over. The number 12 registers as a
    // listener (count 1), the two failed unregisters keep that 1, and unregistering 12 brings it
    // back to 0.
    const row rows[] = {
        {"registerEventListener('clientJoin')", "requires 2 arguments 1 provided!", 0},
        {"registerEventListener('clientJoin', 'f', 'g')", "requires 2 arguments 3 provided!", 0},
        {"registerEventListener('clientJoin', {})", "funcName invalid", 0},
        {"registerEventListener({}, 'f')", "eventName invalid!", 0},
        {"registerEventListener('noSuchEvent', 'f')", "Unable to find event noSuchEvent", 0},
        {"registerEventListener('clientJoin', '')", "Invalid function name!", 0},
        {"registerEventListener('clientJoin', 12)", nullptr, 1},
        {"unregisterEventListener('noSuchEvent', 'f')", "Could not find event noSuchEvent", 1},
        {"unregisterEventListener('clientJoin', 'f')", "Function f was not registered to clientJoin", 1},
        {"unregisterEventListener('clientJoin', 12)", nullptr, 0},
    };
    for (const row& r : rows) {
        log.clear();
        ASSERT_TRUE(run(r.code)) << lastError;
        std::vector<std::string> errors = log.errors();
        if (r.line) {
            // Each failing row must log exactly one error, containing the expected text.
            ASSERT_EQ(errors.size(), 1u) << r.code;
            EXPECT_NE(errors[0].find(r.line), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << r.code;
        }
        EXPECT_EQ(eventListenerCount("clientJoin"), r.registered) << r.code;
    }
    // The full error line carries a "registerEventListener - registerEvent - ERROR - " prefix
    // ahead of the message.
    log.clear();
    ASSERT_TRUE(run("registerEventListener('clientJoin', '')"));
    EXPECT_NE(log.errors()[0].find("registerEventListener - registerEvent - ERROR - Invalid function name!"),
              std::string::npos)
        << log.errors()[0];
}

TEST_F(eventFixture, listenersRunInOrderDuplicatesTwiceAndEditsDuringARaise)
{
    ASSERT_TRUE(run(R"(
        calls = ""
        function a(c) calls = calls .. "a" end
        function b(c) calls = calls .. "b" end
        function late(c) calls = calls .. "L" end
        function adder(c)
            calls = calls .. "+"
            registerEventListener("clientJoin", "late")   -- called in this same raise
        end
        registerEventListener("clientJoin", "a")
        registerEventListener("clientJoin", "b")
        registerEventListener("clientJoin", "a")
        registerEventListener("clientJoin", "adder")
        registerEventListener("clientJoin", "notDefinedYet")
    )")) << lastError;
    // 'late' is registered inside adder, and it still runs in this same raise, after
    // notDefinedYet.
    clientJoin(client);
    EXPECT_EQ(text("calls"), "aba+L");
    // An undefined listener name is logged once and skipped.
    EXPECT_EQ(log.count("Function notDefinedYet was assigned to clientJoin but doesn't appear to be a valid "
                        "function!"),
              1);
    // Unregistering removes only the first 'a'. The list becomes b, a, adder, notDefinedYet, late,
    // and adder appends a second late.
    ASSERT_TRUE(run("calls = '' unregisterEventListener('clientJoin', 'a')"));
    clientJoin(client);
    EXPECT_EQ(text("calls"), "ba+LL"); // only the first "a" went; "late" is there twice now
}

TEST_F(eventFixture, removingTheCurrentListenerSkipsTheNextOne)
{
    ASSERT_TRUE(run(R"(
        calls = ""
        function first(c) calls = calls .. "1"; unregisterEventListener("clientLeave", "first") end
        function second(c) calls = calls .. "2" end
        function third(c) calls = calls .. "3" end
        registerEventListener("clientLeave", "first")
        registerEventListener("clientLeave", "second")
        registerEventListener("clientLeave", "third")
    )"));
    // When first removes itself during the raise, the walk skips second, so calls ends as "13".
    clientLeaveEvent(client);
    EXPECT_EQ(text("calls"), "13");
}

TEST_F(eventFixture, errorsAreReportedAndTheWalkGoesOn)
{
    ASSERT_TRUE(run(R"(
        function broken(c, car, asVehicle) error("bad [thing]", 0) end
        function tableError() error({}) end
        function decides(c, car, asVehicle) return true end
        registerEventListener("clientTryLoadCar", "broken")
        registerEventListener("clientTryLoadCar", "tableError")
        registerEventListener("clientTryLoadCar", "decides")
    )"));
    // decides returns true, so the raise still reports true after two listeners failed.
    EXPECT_TRUE(clientTryLoadCarEvent(client, nullptr, true));
    std::vector<std::string> errors = log.errors();
    // broken yields three lines: the call error, its message, and a complaint about missing return
    // values. tableError yields only the call error.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find("Error in lua call to event listener function broken for event clientTryLoadCar"),
              std::string::npos);
    // The message appears after a colour tag, with its '[' escaped by a backslash.
    EXPECT_NE(errors[1].find("[colour='FFFF0000']bad \\[thing]"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("clientTryLoadCar listener broken was meant to return 1 argument, only returned 0. "
                             "Will ignore return values!"),
              std::string::npos);
    EXPECT_NE(errors[3].find("Error in lua call to event listener function tableError"), std::string::npos);
    // The Lua stack is back to empty after the raise, failures included.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(eventFixture, resultsArePassedOnFromListenerToListener)
{
    ASSERT_TRUE(run(R"(
        function higher(c, x, y, z, cancel) return 0, x, y + 10, z, cancel end
        function again(c, x, y, z, cancel) seenY = y return 0, x, y + 1, z, cancel end
        registerEventListener("spawnPlayer", "higher")
        registerEventListener("spawnPlayer", "again")
    )"));
    float x = 1, y = 2, z = 3;
    // y goes 2 to 12 in higher, and again sees 12 and returns 13. x passes through unchanged.
    EXPECT_FALSE(spawnPlayerEvent(client, x, y, z, false));
    EXPECT_EQ(number("seenY"), 12);
    EXPECT_EQ(y, 13.0f);
    EXPECT_EQ(x, 1.0f);

    // A listener that returns nothing: numbers become 0, the flag false.
    ASSERT_TRUE(run(R"(
        function nothing() end
        registerEventListener("spawnPlayer", "nothing")
    )"));
    // An empty return zeroes the numbers and makes the flag false, even though true was passed in.
    EXPECT_FALSE(spawnPlayerEvent(client, x, y, z, true));
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(eventFixture, chatResultsAndAdminOrb)
{
    ASSERT_TRUE(run(R"(
        function shout(c, message) return string.upper(message), false end
        function drop(c, message) return nil, true end
        registerEventListener("clientChat", "shout")
    )"));
    std::string message = "hi [all]";
    // The uppercased text replaces the message. The false from shout becomes the raise's result.
    EXPECT_FALSE(clientChat(client, message));
    EXPECT_EQ(message, "HI [ALL]");
    ASSERT_TRUE(run("registerEventListener('clientChat', 'drop')"));
    message = "again";
    // drop returns true, so the result is true, while its nil message is logged and ignored.
    EXPECT_TRUE(clientChat(client, message));
    EXPECT_EQ(message, "AGAIN"); // the nil left the message as the first listener made it
    EXPECT_EQ(log.count("Could not resolve string return value for clientChat event."), 1);

    ASSERT_TRUE(run(R"(
        function orb(c, start, handled, x, y, z) seenHandled = handled return true, x + 1, y, z end
        registerEventListener("clientAdminOrb", "orb")
        registerEventListener("clientAdminOrb", "orb")
    )"));
    float x = 0, y = 5, z = 6;
    // Each of the two orb listeners adds 1 to x, so it goes from 0 to 2.
    EXPECT_TRUE(clientAdminOrb(client, true, x, y, z));
    EXPECT_EQ(x, 2.0f);
    ASSERT_TRUE(run("assert(seenHandled == true)")); // the second listener saw the first's answer
}

TEST_F(eventFixture, anObjectRemovedByOneListenerIsNilForTheNext)
{
    withPhysics();
    withCatalogue();
    define("removeBrick", luaBinding<removeBrickByHandle>);
    // The brick is planted at height 10 so that one exists for remover to take away.
    brick* b = plant(basicBrick(0, 10, 0));
    ASSERT_TRUE(run(R"(
        function remover(c, b) removeBrick(b) end
        function watcher(c, b) sawNil = (b == nil) end
        registerEventListener("clientPlantBrick", "remover")
        registerEventListener("clientPlantBrick", "watcher")
    )"));
    // remover deletes the brick, and watcher runs after it on the same raise.
    clientPlantBrickEvent(client, b);
    ASSERT_TRUE(run("assert(sawNil == true)")) << lastError;
    EXPECT_TRUE(world->allBricks.empty());
}

TEST_F(eventFixture, aListenerMayKickItsClient)
{
    // The binding removes the newest client, which here is the fixture's only one.
    define("forget", [](lua_State* state) -> int {
        lua_settop(state, 0);
        common_lua->removeClient(common_lua->clients.back());
        return 0;
    });
    ASSERT_TRUE(run(R"(
        function leaver(c) forget() end
        function after(c) sawNil = (c == nil) end
        registerEventListener("clientJoin", "leaver")
        registerEventListener("clientJoin", "after")
    )"));
    // leaver kicks the client, so after receives nil in its place.
    clientJoin(client);
    ASSERT_TRUE(run("assert(sawNil == true)")) << lastError;
}
