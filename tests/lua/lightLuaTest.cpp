// The light script functions: addLight in both forms, the setters with the
// whole light each sends to every client, and the handles' refusals.

#include "scriptCases.h"

#include <cmath>

using namespace scripttest;
using testclient::serverType;

namespace {

// Fixture for the light script cases. It adds two clients, so every light change is expected
// twice, once for client 0 and once for client 1, and it exposes one planted brick to scripts as
// the global `plate`.
struct lightScriptWorld : testsupport::luaFixture {
    // The brick planted in SetUp. It stays null until then, and the cases use it both as a light's
    // attachment and to check `attachedLight`.
    brick* plate = nullptr;

    // Order matters here. The base SetUp must run first because it creates the world and `L`, and
    // physics and the catalogue must be in place before `plant` is called.
    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        withCatalogue();
        // The two addClient calls match the client indices 0 and 1 that toBoth and removedFromBoth
        // expect.
        addClient();
        addClient();
        plate = plant(basicBrick(4, 1, 4, 2, 1, 2));
        // The brick is pushed as a script handle and stored raw under the global name, so scripts
        // can call `addLight(plate, ...)` and read `plate.pointer` and `plate.id`.
        pushBrick(L, plate);
        setGlobalRaw(L, "plate");
    }

    // Light 0, free at (1, 2, 3) in white, as `lamp`.
    void withLamp() { run("lamp = addLight(1, 2, 3, 1, 1, 1)"); }
    // Looks the light up by id 0, the id the first light gets. It returns null once that light is
    // removed, so checks that dereference it must know it exists.
    light* lamp() { return world->lightByLightId(0); }
};

using lightCase = scriptCase<lightScriptWorld>;

// The add form of a light as the clients must receive it.
struct lightState {
    // Expected light id. The cases with more than one light set this, for example 1 for the light
    // added after removing light 0.
    unsigned lightId = 0;
    // The cases expect 0 for a free light and 1 for a light on a brick.
    unsigned attachment = 0;
    // Stays 0 in every expectation, including the brick-attached ones.
    uint32_t brickId = 0;
    testclient::vec3 position{};
    // Defaults to white, the colour withLamp uses, so `lampState` only has to name the position.
    testclient::colour3 colour{1, 1, 1};
    testclient::vec3 blinkSpeeds{};
    float yawVel = 0;
    bool spotlight = false;
    // The first three values are the spotlight direction and the fourth is what setPhi stores.
    // While the spotlight is off, every case expects all four sent as zero.
    std::array<float, 4> spotDirection{};
};

// Treats two NaNs as equal, because some cases pass `0/0` as a colour or phi and expect that NaN
// to reach the clients unchanged.
bool sameFloat(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The light sent to each of the two clients.
std::vector<sentMessage> toBoth(lightState want)
{
    // Captures `want` by value, so the returned messages can be checked after the argument is
    // gone.
    auto fields = [want](const testclient::serverMessage& m) {
        const auto* l = m.get<testclient::addOrRemoveLight>();
        // If the message is not a light, the ASSERT returns from this lambda only, so none of the
        // field checks below run on a null pointer.
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l->add);
        EXPECT_EQ(l->lightId, want.lightId);
        EXPECT_EQ(l->attachment, want.attachment);
        EXPECT_EQ(l->brickId, want.brickId);
        EXPECT_EQ(l->position, want.position);
        // Compared per channel with sameFloat so NaN and infinite colours can match. The streamed
        // values show up in the failure output.
        EXPECT_TRUE(sameFloat(l->colour.r, want.colour.r) && sameFloat(l->colour.g, want.colour.g) &&
                    sameFloat(l->colour.b, want.colour.b))
            << l->colour.r << " " << l->colour.g << " " << l->colour.b;
        EXPECT_EQ(l->blinkSpeeds, want.blinkSpeeds);
        EXPECT_EQ(l->yawVel, want.yawVel);
        EXPECT_EQ(l->spotlight, want.spotlight);
        // Each of the four spot values is checked on its own so a failure names the index that
        // differs.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(sameFloat(l->spotDirection[i], want.spotDirection[i])) << "spot value " << i;
    };
    // The same checker is used for client 0 and then client 1, because the code under test sends
    // the whole light to each client.
    return {{serverType::addOrRemoveLight, 0, true, fields}, {serverType::addOrRemoveLight, 1, true, fields}};
}

// A removal message carries only the add flag and the id, so those are the only two fields
// checked.
std::vector<sentMessage> removedFromBoth(unsigned lightId)
{
    auto fields = [lightId](const testclient::serverMessage& m) {
        const auto* l = m.get<testclient::addOrRemoveLight>();
        ASSERT_NE(l, nullptr);
        EXPECT_FALSE(l->add);
        EXPECT_EQ(l->lightId, lightId);
    };
    return {{serverType::addOrRemoveLight, 0, true, fields}, {serverType::addOrRemoveLight, 1, true, fields}};
}

// The light that withLamp creates: id 0, free, at (1, 2, 3), white, with everything else at its
// default.
const lightState lampState{.position = {1, 2, 3}};

// Copies `lampState` and applies one change, so each setter case states only the field it alters.
lightState lampWith(std::function<void(lightState&)> change)
{
    lightState s = lampState;
    change(s);
    return s;
}

// A named function so many cases can share it as their `.setup`.
void setUpLamp(lightScriptWorld& f)
{
    f.withLamp();
}

// These cases cover both forms of addLight. The four-argument form takes a brick and a colour, and
// the six-argument form takes a position and a colour. Position values are checked for finiteness,
// colour values are not.
const std::vector<lightCase> addLightCases = {
    lightCase{.name = "aFreeLightAtThePointWithTheColourUnclamped",
              .code = "return addLight(1, 2, 3, 0.5, -2, 300)",
              .results = {luaHandle(lightMetatable, 0)},
              .messages = toBoth({.position = {1, 2, 3}, .colour = {0.5f, -2, 300}}),
              .check =
                  [](lightScriptWorld& f) {
                      // ASSERT before the two dereferences below, so a missing light stops the
                      // check instead of crashing.
                      ASSERT_NE(f.lamp(), nullptr);
                      EXPECT_EQ(f.lamp()->position[2], 3.0);
                      // The colour is kept unclamped, so 300 is stored exactly as given.
                      EXPECT_EQ(f.lamp()->color[2], 300.0);
                  }},
    lightCase{.name = "aLightOnABrick",
              .code = "local l = addLight(plate, 0, 1, 0) return l, l.type",
              .results = {luaHandle(lightMetatable, 0), luaText("light")},
              .messages = toBoth({.attachment = 1, .colour = {0, 1, 0}}),
              .check = [](lightScriptWorld& f) { EXPECT_EQ(f.plate->attachedLight, f.lamp()); }},
    lightCase{.name = "aSecondLightOnTheSameBrick",
              .setup = [](lightScriptWorld& f) { f.run("addLight(plate, 1, 1, 1)"); },
              .code = "return addLight(plate, 1, 0, 0)",
              .results = {luaNil()},
              .errors = {{"addLight", "Brick already has light!"}}},
    lightCase{.name = "wrongCounts",
              .code = "return addLight(1, 2, 3, 4, 5), addLight()",
              .results = {luaNil(), luaNil()},
              .errors = {{"addLight", "Function requires 6 or 4 arguments!"},
                         {"addLight", "Function requires 6 or 4 arguments!"}}},
    lightCase{.name = "nonFinitePositionsAreRefused",
              .code = "return addLight(0/0, 0, 0, 1, 1, 1), addLight(0, -math.huge, 0, 1, 1, 1), "
                      "addLight(0, 0, 1e39, 1, 1, 1)",
              .results = {luaNil(), luaNil(), luaNil()},
              .errors = {{"addLight", "Non-finite number passed!"},
                         {"addLight", "Non-finite number passed!"},
                         {"addLight", "Non-finite number passed!"}},
              .check = [](lightScriptWorld& f) { EXPECT_TRUE(f.world->lights.empty()); }},
    lightCase{.name = "aNonFiniteColourIsKept",
              .code = "return addLight(0, 0, 0, 0/0, math.huge, 1)",
              .results = {luaHandle(lightMetatable, 0)},
              .messages = toBoth({.colour = {NAN, INFINITY, 1}}),
              .check = [](lightScriptWorld& f) { EXPECT_TRUE(std::isnan(f.lamp()->color[0])); }},
    lightCase{.name = "aRemovedBrickOrAnythingElseNamesNoBrick",
              .setup = [](lightScriptWorld& f) { f.world->removeBrick(f.plate, false); },
              .code = "return addLight(plate, 1, 1, 1), addLight('x', 1, 1, 1), addLight({}, 1, 1, 1), "
                      "addLight({pointer = 5, id = 0}, 1, 1, 1)",
              .results = {luaNil(), luaNil(), luaNil(), luaNil()},
              .errors = {{"addLight", "Invalid brick pointer!"},
                         {"addLight", "Invalid brick pointer!"},
                         {"addLight", "Invalid brick pointer!"},
                         {"addLight", "Invalid brick pointer!"}}},
    lightCase{.name = "aBrickHandleWithAnotherIdNamesNoBrick",
              .code = "local h = {pointer = plate.pointer, id = plate.id + 1} return addLight(h, 1, 1, 1)",
              .results = {luaNil()},
              .errors = {{"addLight", "Invalid brick pointer!"}}},
    lightCase{.name = "aBrickArgumentLuaCannotIndexRaises",
              .code = "addLight(nil, 1, 1, 1)",
              .check = [](lightScriptWorld& f) { EXPECT_TRUE(f.world->lights.empty()); },
              .luaError = "attempt to index a nil value"},
    lightCase{.name = "aNumberInTheBricksPlaceRaises",
              .code = "addLight(5, 1, 1, 1)",
              .luaError = "attempt to index a number value"},
    lightCase{.name = "theBricksFieldsAreReadThroughIndex",
              .code = "local proxy = setmetatable({}, {__index = plate}) return addLight(proxy, 1, 1, 1)",
              .results = {luaHandle(lightMetatable, 0)},
              .messages = toBoth({.attachment = 1})},
};
// Registers each entry in addLightCases as a test under the name `lightAdd`.
SCRIPT_CASE_TABLE(lightAdd, lightScriptWorld, addLightCases);

// Each setter changes one field and then resends the full light to both clients, so every
// expectation is a complete lightState.
const std::vector<lightCase> setterCases = {
    lightCase{.name = "setColorUnclamped",
              .setup = setUpLamp,
              .code = "lamp:setColor(2, -1, 0.25)",
              .messages = toBoth(lampWith([](lightState& s) { s.colour = {2, -1, 0.25f}; })),
              .check = [](lightScriptWorld& f) { EXPECT_EQ(f.lamp()->color[1], -1.0); }},
    lightCase{.name = "setBlinkSpeed",
              .setup = setUpLamp,
              .code = "lamp:setBlinkSpeed(1, 0.1, -50)",
              .messages = toBoth(lampWith([](lightState& s) { s.blinkSpeeds = {1, 0.1f, -50}; }))},
    lightCase{.name = "setYawVel",
              .setup = setUpLamp,
              .code = "lamp:setYawVel(-720)",
              .messages = toBoth(lampWith([](lightState& s) { s.yawVel = -720; }))},
    lightCase{.name = "aDirectionWaitsUntilTheSpotlightIsOn",
              .setup = setUpLamp,
              .code = "lamp:setSpotlightDirection(0, -1, 0.5) lamp:setPhi(-1)",
              .messages =
                  [] {
                      // setSpotlightDirection alone sends the lamp with the spotlight off and the
                      // direction as zeros. The stored direction only appears once setPhi turns
                      // the spotlight on.
                      auto both = toBoth(lampState);
                      auto on = toBoth(lampWith([](lightState& s) {
                          s.spotlight = true;
                          // The test expects the fourth value to be 1 after `setPhi(-1)`.
                          s.spotDirection = {0, -1, 0.5f, 1};
                      }));
                      both.insert(both.end(), on.begin(), on.end());
                      return both;
                  }(),
              .check =
                  [](lightScriptWorld& f) {
                      EXPECT_EQ(f.lamp()->spotDirection[1], -1.0);
                      EXPECT_EQ(f.lamp()->spotDirection[3], 1.0);
                  }},
    lightCase{.name = "aFullTurnTurnsTheSpotlightOffAndKeepsTheCone",
              .setup = [](lightScriptWorld& f) { f.run("addLight(0, 0, 0, 1, 1, 1):setPhi(0.5)"); },
              .code = "local l = setmetatable({id = 0}, lightMETATABLE) l:setPhi(7) l:setPhi(6.2831855)",
              .messages =
                  [] {
                      // The light was added at the origin in white. Both setPhi calls, 7 and
                      // 6.2831855, send it with the spotlight off and zero spot values.
                      auto both = toBoth(lightState{});
                      auto again = toBoth(lightState{});
                      both.insert(both.end(), again.begin(), again.end());
                      return both;
                  }(),
              .check =
                  [](lightScriptWorld& f) {
                      EXPECT_FALSE(f.lamp()->spotlight);
                      // The cone of 0.5 from setup survives both full turns, even though the
                      // clients were sent zeros for it.
                      EXPECT_EQ(f.lamp()->spotDirection[3], 0.5);
                  }},
    lightCase{.name = "justUnderAFullTurnIsACone",
              .setup = setUpLamp,
              .code = "lamp:setPhi(6.283185)",
              .messages = toBoth(lampWith([](lightState& s) {
                  s.spotlight = true;
                  // 6.283185 keeps the spotlight on, while 6.2831855 in the previous case turns it
                  // off, so the cut-off lies between the two.
                  s.spotDirection[3] = 6.283185f;
              }))},
    lightCase{.name = "phiIsUnclampedAndNotANumberIsACone",
              .setup = setUpLamp,
              .code = "lamp:setPhi(0/0)",
              .messages = toBoth(lampWith([](lightState& s) {
                  s.spotlight = true;
                  // A NaN phi turns the spotlight on and is sent as NaN, which sameFloat accepts.
                  s.spotDirection[3] = NAN;
              }))},
    lightCase{.name = "aStringPhiReadsAsZero",
              .setup = setUpLamp,
              .code = "lamp:setPhi('wide')",
              .messages = toBoth(lampWith([](lightState& s) { s.spotlight = true; }))},
    lightCase{.name = "aTableWithoutIdNamesTheFirstLight",
              .setup = setUpLamp,
              .code = "lightMETATABLE.setYawVel({}, 3)",
              .messages = toBoth(lampWith([](lightState& s) { s.yawVel = 3; }))},
};
// Registers each entry in setterCases as a test under the name `lightSetters`.
SCRIPT_CASE_TABLE(lightSetters, lightScriptWorld, setterCases);

// These cases check what the light methods do with handles that name no light or are not lights at
// all. A failed lookup reports a pair of errors per setter call, and a lookup that fails in remove
// reports with an empty function name. Some arguments make Lua itself raise.
const std::vector<lightCase> refusalCases = {
    lightCase{.name = "aRemovedLight",
              .setup = [](lightScriptWorld& f) {
                  f.withLamp();
                  // The script's `lamp` handle outlives its light. The code then calls methods on
                  // it and checks that tostring still gives "(Light 0)".
                  f.run("lamp:remove()");
              },
              .code = "lamp:setColor(1, 0, 0) lamp:setPhi(1) lamp:remove() return tostring(lamp)",
              .results = {luaText("(Light 0)")},
              .errors = {{"setLightColor", "Light index/object not found 0"},
                         {"setLightColor", "Bad light provided!"},
                         {"setPhi", "Light index/object not found 0"},
                         {"setPhi", "Bad light provided!"},
                         {"", "Light index/object not found 0"}}},
    lightCase{.name = "aNegativeId",
              .setup = setUpLamp,
              .code = "lightMETATABLE.setBlinkSpeed({id = -2}, 1, 1, 1)",
              .errors = {{"setBlinkSpeed", "Bad light object passed -2"}, {"setBlinkSpeed", "Bad light provided!"}}},
    lightCase{.name = "anIdPastTwoToTheThirtyFirstStillNamesItsLight",
              .setup =
                  [](lightScriptWorld& f) {
                      // Starts ids at 2^31, so the lamp's id reads as negative in Lua (`lamp.id <
                      // 0` returns true) yet still finds the light.
                      f.world->nextLightId = 0x80000000u;
                      f.withLamp();
                      // Takes the messages recorded during setup, so the expected list holds only
                      // what setYawVel sends.
                      f.recorder.take();
                  },
              .code = "lamp:setYawVel(3) return lamp.id < 0",
              .results = {luaBool(true)},
              .messages = toBoth(lampWith([](lightState& s) { s.yawVel = 3; })),
              .check = [](lightScriptWorld& f) { EXPECT_EQ(f.world->lights.front()->yawVel, 3.0f); }},
    lightCase{.name = "tooFewNumbersFindNoLightAndRaise",
              .setup = setUpLamp,
              .code = "lamp:setColor(1, 2)",
              .check = [](lightScriptWorld& f) { EXPECT_EQ(f.lamp()->color[0], 1.0); },
              .luaError = "attempt to index a nil value"},
    lightCase{.name = "aMethodCalledOnNilRaises",
              .setup = setUpLamp,
              .code = "lightMETATABLE.setSpotlightDirection(nil, 1, 2, 3)",
              .luaError = "attempt to index a nil value"},
    lightCase{.name = "removeOnABooleanRaises",
              .setup = setUpLamp,
              .code = "lightMETATABLE.remove(true)",
              .check = [](lightScriptWorld& f) { EXPECT_NE(f.lamp(), nullptr); },
              .luaError = "attempt to index a boolean value"},
    lightCase{.name = "removeTellsEveryClient",
              .setup = setUpLamp,
              .code = "lamp:remove() return tostring(lamp)",
              .results = {luaText("(Light 0)")},
              .messages = removedFromBoth(0),
              .check = [](lightScriptWorld& f) { EXPECT_TRUE(f.world->lights.empty()); }},
    lightCase{.name = "removingABricksLightFreesTheBrick",
              .setup = [](lightScriptWorld& f) { f.run("lamp = addLight(plate, 1, 1, 1)"); },
              .code = "lamp:remove() return addLight(plate, 1, 1, 1)",
              .results = {luaHandle(lightMetatable, 1)},
              .messages =
                  [] {
                      // Removing light 0 is expected first. The new light on the same brick then
                      // gets id 1, so ids are not reused, and it succeeds because the removal
                      // freed the brick.
                      auto both = removedFromBoth(0);
                      auto added = toBoth({.lightId = 1, .attachment = 1});
                      both.insert(both.end(), added.begin(), added.end());
                      return both;
                  }()},
};
// Registers each entry in refusalCases as a test under the name `lightRefusals`.
SCRIPT_CASE_TABLE(lightRefusals, lightScriptWorld, refusalCases);

} // namespace
