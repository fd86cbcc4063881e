// The case runner itself: that it compares what it should and notices what
// a binding gets wrong.

#include "scriptCases.h"

#include <gtest/gtest-spi.h>

using namespace scripttest;
using testclient::serverType;

namespace {

// A luaFixture with physics and the catalogue, plus three globals that exist only for these tests:
// two send a brick update and one leaves a log scope open.
struct runnerWorld : testsupport::luaFixture {
    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        withCatalogue();
        define("sendUpdate", luaBinding<sendUpdate>);
        define("sendLonger", luaBinding<sendLonger>);
        define("leaveScopeOpen", luaBinding<leaveScopeOpen>);
    }

    // The update of brick `id`, to everyone.
    static int sendUpdate(scriptArgs& args)
    {
        zun::packet update;
        // The first argument is a brick net id. A brick with that id must exist, because the
        // result is used unchecked, so cases plant one first.
        common_lua->brickByNetId(args.integer())->createUpdatePacket(&update);
        common_lua->sendToAll(update);
        return 0;
    }

    // The same with a bit more than its layout.
    static int sendLonger(scriptArgs& args)
    {
        zun::packet update;
        common_lua->brickByNetId(args.integer())->createUpdatePacket(&update);
        // One bit past the update's layout. The decoder stops short of it, and the runner's
        // bitsRead check has to flag the difference.
        update.writeBit(true);
        common_lua->sendToAll(update);
        return 0;
    }

    static int leaveScopeOpen(scriptArgs&)
    {
        // The scope is added with no matching leave, so the logger's scope depth ends one higher
        // than it started.
        zun::addScope("forgotten");
        return 0;
    }
};

// The cases address this brick as net id 0 and expect grid x 3 and grid z -2 in its update.
void plantOne(runnerWorld& f)
{
    f.plant(runnerWorld::basicBrick(3, 5, -2));
}

using runnerCase = scriptCase<runnerWorld>;

const std::vector<scriptCase<runnerWorld>> runnerCases = {
    runnerCase{.name = "resultsKeepTheirLuaTypesAndCount",
     .code = "return 1, 1.0, nil, 'a', false, {}",
     .results = {luaInt(1), luaFloat(1), luaNil(), luaText("a"), luaBool(false), luaOther("table")}},
    runnerCase{.name = "errorLinesCarryTheBindingsScope",
     .code = "return schedule(1)",
     .errors = {{"scheduleLua", "At least 2 arguments required!"}}},
    runnerCase{.name = "aResultOfASchedule",
     .code = "return schedule(10, 'later')",
     .results = {luaFloat(1)}},
    runnerCase{.name = "messagesAreDecodedWhole",
     .setup = plantOne,
     .code = "sendUpdate(0)",
     .messages = {{serverType::updateBrick, everyone, true,
                   [](const testclient::serverMessage& m) {
                       const auto* update = m.get<testclient::updateBrick>();
                       ASSERT_NE(update, nullptr);
                       EXPECT_EQ(update->brick.gridX, 3);
                       EXPECT_EQ(update->brick.gridZ, -2);
                   }}}},
    runnerCase{.name = "luaErrorsAreExpectedByTheirText",
     .code = "error('stop here')",
     .luaError = "stop here"},
};

} // namespace

// One test per runnerCases entry, each named by its case name.
SCRIPT_CASE_TABLE(runnerTable, runnerWorld, runnerCases);

TEST_F(runnerWorld, handlesAreRecognisedByMetatableAndId)
{
    brick* b = plant(basicBrick(0, 5, 0));
    pushBrick(L, b);
    EXPECT_EQ(readValue(L, -1), luaHandle(brickMetatable, b->netId));
    lua_pushstring(L, "id");
    lua_pushnumber(L, 0.0);
    // readValue accepts only an integer raw id, so a float 0.0 turns the same table into a plain
    // "table".
    lua_rawset(L, -3); // a float id makes it no handle
    EXPECT_EQ(readValue(L, -1), luaOther("table"));
    lua_settop(L, 0);
}

// Each case here is built to fail. EXPECT_NONFATAL_FAILURE passes only if the runner reports a
// failure whose text contains the given part.
TEST_F(runnerWorld, noticesWhatABindingGetsWrong)
{
    plantOne(*this);
    scriptCase<runnerWorld> longer{.name = "longer",
                                   .code = "sendLonger(0)",
                                   .messages = {{serverType::updateBrick, everyone, true, nullptr}}};
    EXPECT_NONFATAL_FAILURE(runScriptCase<runnerWorld>(*this, longer), "bits written but not decoded");

    scriptCase<runnerWorld> scope{.name = "scope", .code = "leaveScopeOpen()"};
    EXPECT_NONFATAL_FAILURE(runScriptCase<runnerWorld>(*this, scope), "log scopes left open");
    // Closes the scope the binding left open, so the cases below start at the original depth.
    zun::leave();

    scriptCase<runnerWorld> unexpected{.name = "unexpected", .code = "schedule()"};
    // The case lists no error lines, so the comparison of logged lines fails, and its printout
    // shows the logged text.
    EXPECT_NONFATAL_FAILURE(runScriptCase<runnerWorld>(*this, unexpected), "At least 2 arguments required!");

    scriptCase<runnerWorld> wrongScope{.name = "wrongScope",
                                       .code = "schedule()",
                                       .errors = {{"schedule", "At least 2 arguments required!"}}};
    // The line is logged under "scheduleLua", so an expected scope of "schedule" must not match.
    EXPECT_NONFATAL_FAILURE(runScriptCase<runnerWorld>(*this, wrongScope), "scheduleLua");

    scriptCase<runnerWorld> integerNotFloat{.name = "integerNotFloat", .code = "return 3", .results = {luaFloat(3)}};
    // PrintTo writes the returned value as "integer 3", showing it differs from the expected
    // float.
    EXPECT_NONFATAL_FAILURE(runScriptCase<runnerWorld>(*this, integerNotFloat), "integer 3");
}
