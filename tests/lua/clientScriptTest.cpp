// The client script functions: `clientMETATABLE`, `getClientIdx`,
// `getClientByName` (and `gcbn`) and `getNumClients`.

#include "carFixture.h"
#include "connectionLife.h"
#include "luaFixture.h"
#include "scriptCases.h"

using namespace scripttest;
using testclient::serverType;

namespace {

// Car world with Lua where each joined client is bound to a Lua global of its name. SetUp adds the
// box type used for avatars, the "CameraEmitter" type used as the admin orb and the "PlayerLeave"
// sound. Cases then reach clients by join order through at().
struct clientScripts : testsupport::withLua<testsupport::carWorld> {
    emitterType* orb = nullptr;

    void SetUp() override
    {
        withLua::SetUp();
        boxType(); // the avatar type
        orb = namedEmitterType("CameraEmitter");
        world->addSoundType("PlayerLeave", "leave.wav");
        // Kicks go the server's whole way: the leave event, the goodbye
        // messages, the record's removal.
        transport->disconnectCallback = onDisconnect;
        transport->userData = world.get();
        // Drains the setup messages so each case's expectations start at the script.
        recorder.take();
    }

    // A joined guest whose handle is the global `name`.
    clientData* join(const char* name)
    {
        clientData* client = addClient();
        client->playerName = name;
        // With awaitingLogin cleared the client counts as joined, unlike the addClient(false)
        // client that the count case calls not yet admitted.
        client->awaitingLogin = false;
        // The handle is stored in the global now, so it stays there after the client leaves;
        // leftAlready relies on that stale handle.
        pushClient(L, client);
        setGlobalRaw(L, name);
        return client;
    }

    // Index into world->clients. The cases treat it as join order, with alice at 0 and bob at 1.
    clientData* at(std::size_t place) { return world->clients.at(place); }

    // A dynamic whose handle is the global `name`.
    dynamic* body(const char* name)
    {
        // Each call makes a new dynamic, so the first one made is dynamicMetatable handle 0 in the
        // expected results.
        dynamic* d = world->addDynamic(0, 1, 1, 1);
        pushDynamic(L, d);
        setGlobalRaw(L, name);
        return d;
    }

    // Setup scripts must run cleanly; a failure stops the fixture step with the Lua error.
    void script(const std::string& code) { ASSERT_TRUE(run(code)) << lastError; }
};

void one(clientScripts& f)
{
    f.join("alice");
}

void two(clientScripts& f)
{
    f.join("alice");
    f.join("bob");
}

// The join of `name` and its handle, then the client's departure.
void leftAlready(clientScripts& f)
{
    f.join("alice");
    // Removed after its handle became the global `alice`, so every later call on that handle meets
    // a client that is gone.
    f.world->removeClient(f.at(0));
}

logLine leftLine(const char* scope)
{
    // The refusal that any call on a departed client logs. The scope is the reporting function,
    // and it is empty for tostring and kick.
    return {scope, "Client ID no longer valid"};
}

// Matcher for one textMessage. ms defaults to 0, the value chat lines are expected to carry.
auto textTo(testclient::textSub sub, std::string text, std::string category, unsigned ms = 0)
{
    return [=](const testclient::serverMessage& m) {
        const auto* line = m.get<testclient::textMessage>();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->sub, sub);
        EXPECT_EQ(line->text, text);
        EXPECT_EQ(line->category, category);
        EXPECT_EQ(line->ms, ms);
    };
}

auto vignette(std::vector<float> strengths)
{
    return [=](const testclient::serverMessage& m) {
        const auto* command = m.command("vignette");
        ASSERT_NE(command, nullptr);
        // The whole list is compared, so the count of strengths must match as well as their
        // values.
        EXPECT_EQ(command->strengths, strengths);
    };
}

auto slot(unsigned number, std::optional<unsigned> itemTypeId)
{
    return [=](const testclient::serverMessage& m) {
        const auto* filled = m.get<testclient::inventorySlot>();
        ASSERT_NE(filled, nullptr);
        EXPECT_EQ(filled->slot, number);
        // An empty optional expects an empty slot; a value expects the slot filled with that item
        // type.
        EXPECT_EQ(filled->filled, itemTypeId.has_value());
        if (itemTypeId) {
            EXPECT_EQ(filled->itemTypeId, *itemTypeId);
        }
    };
}

auto control(testclient::controlSub sub, unsigned netId)
{
    return [=](const testclient::serverMessage& m) {
        const auto* state = m.get<testclient::controlState>();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->sub, sub);
        // A transform update is not checked for netId; the other subs must name the controlled
        // body.
        if (sub != testclient::controlSub::transformUpdate) {
            EXPECT_EQ(state->netId, netId);
        }
    };
}

using clientCase = scriptCase<clientScripts>;

// Globals. With no clients, indexes 0 and -1 are refused and logged in decimal. getClientIdx reads
// only its first argument and, with none, reads index 0. So with two clients, (1, 0) gives bob, ()
// gives alice and 2 is refused. 2^32 is logged whole as 4294967296 and refused; cut to 32 bits it
// would become 0 and return alice.
const std::vector<clientCase> globalCases = {
    clientCase{.name = "countIsAFloatAndCountsClientsNotYetAdmitted",
               .setup =
                   [](clientScripts& f) {
                       f.join("alice");
                       // A second client that has not finished joining still counts; the count
                       // comes back as the float 2.
                       f.addClient(false);
                   },
               .code = "return getNumClients()",
               .results = {luaFloat(2)}},
    clientCase{.name = "indexOutOfRangeIsLoggedInDecimal",
               .code = "return getClientIdx(0), getClientIdx(-1)",
               .results = {luaNil(), luaNil()},
               .errors = {{"getClientIdx", "invalid index 0"}, {"getClientIdx", "invalid index -1"}}},
    clientCase{.name = "indexIsReadFromTheFirstArgument",
               .setup = two,
               .code = "return getClientIdx(1, 0), getClientIdx(), getClientIdx(2)",
               .results = {luaHandle(clientMetatable, 1), luaHandle(clientMetatable, 0), luaNil()},
               .errors = {{"getClientIdx", "invalid index 2"}}},
    clientCase{.name = "anIndexBeyond32BitsDoesNotWrap",
               .setup = one,
               .code = "return getClientIdx(2^32)",
               .results = {luaNil()},
               .errors = {{"getClientIdx", "invalid index 4294967296"}}},
    clientCase{.name = "namePrefixesIgnoreCase",
               .setup =
                   [](clientScripts& f) {
                       // Matching is by prefix and ignores case. '' takes the first client, alice;
                       // 'BOB' and 'bObBy' find bobby; and 'bobby1', longer than any name, finds
                       // none.
                       f.join("alice");
                       f.join("bobby");
                   },
               .code = "return getClientByName(''), getClientByName('BOB'), gcbn('bObBy'), gcbn('bobby1')",
               .results = {luaHandle(clientMetatable, 0), luaHandle(clientMetatable, 1), luaHandle(clientMetatable, 1),
                           luaNil()}},
    clientCase{.name = "namesWithBytesAbove127",
               .setup =
                   [](clientScripts& f) {
                       f.join("alice");
                       // The second call matches the whole name byte for byte. The first call
                       // differs only in the case of one ASCII letter, and still matches. A prefix
                       // that starts at the name's third byte finds nothing.
                       f.at(0)->playerName = "\xC9t\xE9 \xFF";
                   },
               .code = "return gcbn('\\xC9T\\xE9'), gcbn('\\xC9t\\xE9 \\xFF'), gcbn('\\xE9')",
               .results = {luaHandle(clientMetatable, 0), luaHandle(clientMetatable, 0), luaNil()}},
    clientCase{.name = "aNumberIsAName",
               .setup =
                   [](clientScripts& f) {
                       f.join("alice");
                       // The number 42 is taken as the text "42", a prefix of this name. A missing
                       // argument or a table is refused, and both refusals are logged under
                       // getClientByName even when the call is made as gcbn.
                       f.join("42_Guest");
                   },
               .code = "return gcbn(42)",
               .results = {luaHandle(clientMetatable, 1)}},
    clientCase{.name = "noTextIsAnInvalidArgument",
               .setup = one,
               .code = "return getClientByName(), gcbn({})",
               .results = {luaNil(), luaNil()},
               .errors = {{"getClientByName", "invalid argument"}, {"getClientByName", "invalid argument"}}},
};

SCRIPT_CASE_TABLE(clientGlobals, clientScripts, globalCases);

// Metamethods. Two handles of one client compare equal through __eq, yet rawequal is false, so
// getClientIdx gives a new handle on each call. __eq given one value returns false and logs with
// an empty scope. tostring of a client that left gives "(Nil?)".
const std::vector<clientCase> metamethodCases = {
    clientCase{.name = "tostringUsesTheNetId",
               .setup =
                   [](clientScripts& f) {
                       // Set before the join, so alice gets net id 7 and tostring shows "(Client
                       // 7)".
                       f.world->nextClientNetId = 7;
                       one(f);
                   },
               .code = "return tostring(alice)",
               .results = {luaText("(Client 7)")}},
    clientCase{.name = "tostringOfAClientThatLeft",
               .setup = leftAlready,
               .code = "return tostring(alice)",
               .results = {luaText("(Nil?)")},
               .errors = {leftLine("")}},
    clientCase{.name = "handlesOfOneClientAreEqual",
               .setup = two,
               .code = "return alice == getClientIdx(0), alice == bob, rawequal(alice, getClientIdx(0))",
               .results = {luaBool(true), luaBool(false), luaBool(false)}},
    clientCase{.name = "eqTakesTwoValues",
               .setup = one,
               .code = "return clientMETATABLE.__eq(alice)",
               .results = {luaBool(false)},
               .errors = {{"", "LUAclientEqual args were not 2"}}},
};

SCRIPT_CASE_TABLE(clientMetamethods, clientScripts, metamethodCases);

// Queries. A departed client gets each query's refusal: getID -1, isGuest true, hasEvalAccess
// false, and nil from getName and getPing. Each refusal is logged under its own scope, with
// getName's under getClientName. A set evalAccess reads back true, and getIP gives the transport's
// address as text.
const std::vector<clientCase> queryCases = {
    clientCase{.name = "nameAndCounts",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       // One brick in the own list makes getNumBricks 1; counts come back as
                       // floats.
                       f.at(0)->ownBricks.push_back(f.plant(f.basicBrick(0, 1, 0)));
                   },
               .code = "return alice:getName(), alice:getNumBricks(), alice:getNumVehicles()",
               .results = {luaText("alice"), luaFloat(1), luaFloat(0)}},
    clientCase{.name = "vehiclesAreCountedByOwnersAccount",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.standardCar();
                       // Of three cars only this one, owner 12, is left out. The other two keep
                       // the default owner and count for alice, giving 2.
                       f.standardCar(0, 0, 30)->ownerId = 12;
                       f.standardCar(0, 0, 60);
                   },
               .code = "return alice:getNumVehicles()",
               .results = {luaFloat(2)}},
    clientCase{.name = "guestsAndVerifiedPlayers",
               .setup =
                   [](clientScripts& f) {
                       two(f);
                       f.at(1)->loginState = 2;
                       f.at(1)->accountId = 77;
                       // alice's loginState is left as join set it, so getID gives 0 and isGuest
                       // true despite accountId 5. bob, with loginState 2, reports 77 and is no
                       // guest.
                       f.at(0)->accountId = 5; // not verified: no id of its own
                   },
               .code = "return alice:getID(), alice:isGuest(), bob:getID(), bob:isGuest()",
               .results = {luaFloat(0), luaBool(true), luaFloat(77), luaBool(false)}},
    clientCase{.name = "aClientThatLeftGivesEachQuerysRefusal",
               .setup = leftAlready,
               .code = "return alice:getID(), alice:isGuest(), alice:hasEvalAccess(), alice:getName(),"
                       " alice:getPing()",
               .results = {luaFloat(-1), luaBool(true), luaBool(false), luaNil(), luaNil()},
               .errors = {leftLine("getID"), leftLine("isGuest"), leftLine("hasEvalAccess"),
                          leftLine("getClientName"), leftLine("getPing")}},
    clientCase{.name = "pingBeforeAnyPingIsZero",
               .setup = one,
               .code = "return alice:getPing()",
               .results = {luaFloat(0)}},
    clientCase{.name = "pingIsNegativeWhileAReplyIsAwaited",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->pingReplyMs = 1000;
                       // Ping is reply time minus sent time. Here 1000 - 1500 = -500, because the
                       // reply to the later ping is still awaited. With no ping at all, both times
                       // are 0 and so is the ping.
                       f.at(0)->pingSentMs = 1500;
                   },
               .code = "return alice:getPing()",
               .results = {luaFloat(-500)}},
    clientCase{.name = "pingIsTheRoundTripOnceAnswered",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->pingSentMs = 1500;
                       // Answered: 1540 - 1500 = 40 ms.
                       f.at(0)->pingReplyMs = 1540;
                   },
               .code = "return alice:getPing()",
               .results = {luaFloat(40)}},
    clientCase{.name = "evalAccessAndAddress",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->evalAccess = true;
                   },
               .code = "return alice:hasEvalAccess(), alice:getIP()",
               .results = {luaBool(true), luaText("127.0.0.2")}},
    clientCase{.name = "playerAndCameraTarget",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       dynamic* avatar = f.body("avatar");
                       f.at(0)->player = avatar;
                       // cameraTarget alone reads back nil from getCameraTarget. Only after
                       // bindCamera does it return the avatar, handle 0, the same handle getPlayer
                       // returns.
                       f.at(0)->cameraTarget = avatar;
                   },
               .code = "local unbound = alice:getCameraTarget() alice:bindCamera(avatar)"
                       " return alice:getPlayer(), unbound, alice:getCameraTarget()",
               .results = {luaHandle(dynamicMetatable, 0), luaNil(), luaHandle(dynamicMetatable, 0)}},
    clientCase{.name = "clearBricksRemovesOnlyTheClientsOwn",
               .setup =
                   [](clientScripts& f) {
                       two(f);
                       f.at(0)->ownBricks.push_back(f.plant(f.basicBrick(0, 1, 0)));
                       f.at(1)->ownBricks.push_back(f.plant(f.basicBrick(4, 1, 0)));
                       // Net ids run 0, 1, 2 in plant order. alice owns 0 and 2, so bob's brick 1
                       // stays, and removals 0 and 2 are queued for the next announcement.
                       f.at(0)->ownBricks.push_back(f.plant(f.basicBrick(8, 1, 0)));
                   },
               .code = "alice:clearBricks() return alice:getNumBricks(), bob:getNumBricks()",
               .results = {luaFloat(0), luaFloat(1)},
               // The removals go out together with the next announcement.
               .messages = {{serverType::startSound, everyone, true, nullptr},
                            {serverType::startSound, everyone, true, nullptr}},
               .check =
                   [](clientScripts& f) {
                       ASSERT_EQ(f.world->allBricks.size(), 1u);
                       EXPECT_EQ(f.world->allBricks.front()->netId, 1);
                       EXPECT_EQ(removalsAnnounced(f), (std::vector<uint32_t>{0, 2}));
                   }},
    clientCase{.name = "ownBricksByIndex",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->ownBricks.push_back(f.plant(f.basicBrick(0, 1, 0)));
                       // getBrickIdx counts from 0 over the own list: 1 is the second brick,
                       // handle 1, while -1 and 2 are out of range.
                       f.at(0)->ownBricks.push_back(f.plant(f.basicBrick(4, 1, 0)));
                   },
               .code = "return alice:getBrickIdx(1), alice:getBrickIdx(-1), alice:getBrickIdx(2)",
               .results = {luaHandle(brickMetatable, 1), luaNil(), luaNil()},
               .errors = {{"getBrickIdx", "Brick IDX out of range for client."},
                          {"getBrickIdx", "Brick IDX out of range for client."}}},
};

SCRIPT_CASE_TABLE(clientQueries, clientScripts, queryCases);

// Flags and camera. Flags follow Lua truthiness. toggleRotationControl sets the inverse, so false
// turns noRotationControl on and 1 turns it off. setJetsEnabled(nil) disables jets.
const std::vector<clientCase> flagAndCameraCases = {
    clientCase{.name = "flags",
               .setup = one,
               .code = "alice:allowBuilding(false) alice:toggleRotationControl(false) alice:setJetsEnabled(nil)",
               .check =
                   [](clientScripts& f) {
                       EXPECT_FALSE(f.at(0)->canBuild);
                       EXPECT_TRUE(f.at(0)->noRotationControl);
                       EXPECT_FALSE(f.at(0)->canJet);
                   }},
    clientCase{.name = "jetsOfAPlayerAreToldAtOnce",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       // With an avatar, the jet change goes to the client at once as a
                       // transformUpdate with canJet false. toggleRotationControl sends nothing.
                       f.at(0)->player = f.body("avatar");
                   },
               .code = "alice:setJetsEnabled(false) alice:toggleRotationControl(1)",
               .messages = {{serverType::controlState, 0, true,
                             [](const testclient::serverMessage& m) {
                                 control(testclient::controlSub::transformUpdate, 0)(m);
                                 EXPECT_FALSE(m.get<testclient::controlState>()->canJet);
                             }}},
               .check = [](clientScripts& f) { EXPECT_FALSE(f.at(0)->noRotationControl); }},
    clientCase{.name = "bindingTheBoundTargetAgainChangesNothing",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       dynamic* d = f.body("d");
                       f.at(0)->cameraTarget = d;
                       // Already bound to d, so binding d again leaves cameraDirty clear.
                       f.at(0)->cameraBound = true;
                   },
               .code = "alice:bindCamera(d)",
               .check = [](clientScripts& f) { EXPECT_FALSE(f.at(0)->cameraDirty); }},
    clientCase{.name = "bindingAnotherTargetMarksTheCamera",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       // Unbound before; binding d marks the camera dirty and binds it to the
                       // first dynamic.
                       f.body("d");
                   },
               .code = "alice:bindCamera(d)",
               .check =
                   [](clientScripts& f) {
                       EXPECT_TRUE(f.at(0)->cameraDirty);
                       EXPECT_TRUE(f.at(0)->cameraBound);
                       EXPECT_EQ(f.at(0)->cameraTarget, f.world->dynamics.front());
                   }},
    clientCase{.name = "bindingNilOrAGoneBodyUnbinds",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       dynamic* d = f.body("d");
                       f.body("gone");
                       // The handle `gone` now names a removed body. Binding it logs, unbinds,
                       // clears the target and marks the camera dirty.
                       f.world->removeDynamic(f.world->dynamics.back(), true);
                       f.at(0)->cameraTarget = d;
                       f.at(0)->cameraBound = true;
                   },
               .code = "alice:bindCamera(gone)",
               .errors = {{"bindCamera", "Dynamic ID no longer valid"}},
               .check =
                   [](clientScripts& f) {
                       EXPECT_TRUE(f.at(0)->cameraDirty);
                       EXPECT_FALSE(f.at(0)->cameraBound);
                       EXPECT_EQ(f.at(0)->cameraTarget, nullptr);
                   }},
    clientCase{.name = "bindingAValueThatIsNoHandleUnbindsSilently",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       // A number is not a handle, so the target is cleared with nothing logged.
                       f.at(0)->cameraTarget = f.body("d");
                       f.at(0)->cameraBound = true;
                   },
               .code = "alice:bindCamera(5)",
               .check = [](clientScripts& f) { EXPECT_EQ(f.at(0)->cameraTarget, nullptr); }},
    clientCase{.name = "cameraPositionAndDirection",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->cameraTarget = f.body("d");
                       f.at(0)->cameraBound = true;
                       // setCameraPosition unbinds the camera and clears its target, while
                       // freeLook is expected to stay false.
                       f.at(0)->freeLook = false;
                   },
               .code = "alice:setCameraPosition(1, 2.5, -3) alice:setCameraDirection(0, -1, 0)",
               .check =
                   [](clientScripts& f) {
                       clientData* c = f.at(0);
                       EXPECT_EQ(std::vector<float>(c->cameraPosition, c->cameraPosition + 3),
                                 (std::vector<float>{1, 2.5f, -3}));
                       EXPECT_EQ(std::vector<float>(c->cameraDirection, c->cameraDirection + 3),
                                 (std::vector<float>{0, -1, 0}));
                       EXPECT_FALSE(c->cameraBound);
                       EXPECT_EQ(c->cameraTarget, nullptr);
                       EXPECT_TRUE(c->cameraDirty);
                       EXPECT_FALSE(c->freeLook);
                   }},
    clientCase{.name = "nonFiniteCameraPointsAreRefused",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->cameraTarget = f.body("d");
                       // 0/0 is NaN, and 1e39 lies beyond the float range. Both are refused, and
                       // the camera keeps its bound state, its clean flag and its zeroed
                       // coordinates.
                       f.at(0)->cameraBound = true;
                   },
               .code = "alice:setCameraPosition(0/0, 0, 0) alice:setCameraDirection(0, 1e39, 0)",
               .errors = {{"setCameraPosition", "Non-finite number passed!"},
                          {"setCameraDirection", "Non-finite number passed!"}},
               .check =
                   [](clientScripts& f) {
                       EXPECT_TRUE(f.at(0)->cameraBound);
                       EXPECT_FALSE(f.at(0)->cameraDirty);
                       EXPECT_EQ(f.at(0)->cameraPosition[0], 0.0f);
                       EXPECT_EQ(f.at(0)->cameraDirection[1], 0.0f);
                   }},
    clientCase{.name = "freeLook",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->cameraTarget = f.body("d");
                       // Turning free look off also unbinds the camera and marks it dirty.
                       f.at(0)->cameraBound = true;
                   },
               .code = "alice:setCameraFreelook(false)",
               .check =
                   [](clientScripts& f) {
                       EXPECT_FALSE(f.at(0)->freeLook);
                       EXPECT_FALSE(f.at(0)->cameraBound);
                       EXPECT_EQ(f.at(0)->cameraTarget, nullptr);
                       EXPECT_TRUE(f.at(0)->cameraDirty);
                   }},
    clientCase{.name = "endAdminOrbTellsTheCameraAndRemovesTheOrb",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->inAdminOrb = true;
                       f.at(0)->orbEmitter = f.world->addEmitter(f.orb, 0, 10, 0, true);
                       // This y is expected in the cameraDetails sent on leaving the orb, with orb
                       // and follow both off. The orb emitter is removed for everyone.
                       f.at(0)->cameraPosition[1] = 10;
                   },
               .code = "alice:endAdminOrb()",
               .messages = {{serverType::cameraDetails, 0, true,
                             [](const testclient::serverMessage& m) {
                                 const auto* details = m.get<testclient::cameraDetails>();
                                 ASSERT_NE(details, nullptr);
                                 EXPECT_FALSE(details->orb);
                                 EXPECT_FALSE(details->follow);
                                 EXPECT_EQ(details->position.y, 10.0f);
                             }},
                            {serverType::addOrRemoveEmitter, everyone, true, nullptr}},
               .check =
                   [](clientScripts& f) {
                       EXPECT_FALSE(f.at(0)->inAdminOrb);
                       EXPECT_EQ(f.at(0)->orbEmitter, nullptr);
                       EXPECT_TRUE(f.world->emitters.empty());
                   }},
};

SCRIPT_CASE_TABLE(clientFlagsAndCamera, clientScripts, flagAndCameraCases);

// Text. bottomPrint takes times from 0 to 65534 ms: 65535 and -1 are refused, and so is a table as
// the text. sendMessage defaults its category to "generic", and a table category is logged but the
// line is still sent as "generic". Argument counts include the client itself: sendMessage() counts
// 1 and ('a', 'b', 'c') counts 4, both outside 2 or 3. false is refused as message text.
const std::vector<clientCase> textCases = {
    clientCase{.name = "bottomPrintUpToTheLongestTime",
               .setup = one,
               .code = "alice:bottomPrint('hello', 65534)",
               .messages = {{serverType::textMessage, 0, true,
                             textTo(testclient::textSub::bottomPrint, "hello", "", 65534)}}},
    clientCase{.name = "bottomPrintTimesOutOfRange",
               .setup = one,
               .code = "alice:bottomPrint('hello', 65535) alice:bottomPrint('hello', -1)"
                       " alice:bottomPrint({}, 10)",
               .errors = {{"bottomPrint", "Time must be between 0 and 65534ms."},
                          {"bottomPrint", "Time must be between 0 and 65534ms."},
                          {"bottomPrint", "Invalid string argument!"}}},
    clientCase{.name = "messageCategories",
               .setup = one,
               .code = "alice:sendMessage('hi') alice:sendMessage('hey', 'server') alice:sendMessage('ho', {})",
               .errors = {{"sendMessage", "Invalid string for category argument!"}},
               .messages = {{serverType::textMessage, 0, true, textTo(testclient::textSub::chatLine, "hi", "generic")},
                            {serverType::textMessage, 0, true, textTo(testclient::textSub::chatLine, "hey", "server")},
                            {serverType::textMessage, 0, true, textTo(testclient::textSub::chatLine, "ho", "generic")}}},
    clientCase{.name = "messageRefusals",
               .setup = one,
               .code = "alice:sendMessage() alice:sendMessage('a', 'b', 'c') alice:sendMessage(false)",
               .errors = {{"sendMessage", "This function must be called with 2 or 3 arguments."},
                          {"sendMessage", "This function must be called with 2 or 3 arguments."},
                          {"sendMessage", "Invalid message string!"}}},
    clientCase{.name = "vignetteStrengthsOutsideTenAreZero",
               .setup = one,
               .code = "alice:setVignette(11) alice:setVignette(1, -11, 0/0, 2.5) alice:setVignette(-10)",
               .messages = {{serverType::namedCommand, 0, true, vignette({0})},
                            {serverType::namedCommand, 0, true, vignette({1, 0, 0, 2.5f})},
                            {serverType::namedCommand, 0, true, vignette({-10})}}},
    clientCase{.name = "vignetteRefusals",
               .setup = leftAlready,
               .code = "alice:setVignette(1, 2, 3) alice:setVignette(1)",
               .errors = {{"setVignette", "Function requires 2 or 5 arguments!"}, leftLine("setVignette"),
                          {"setVignette", "Invalid client!"}}},
};

SCRIPT_CASE_TABLE(clientText, clientScripts, textCases);

// Control. Setting the current player again sends nothing. Argument counts include the client, so
// setPlayer() reports 1 and two nils report 3. spawnPlayer(1, 2) reports 3 provided and makes no
// avatar.
const std::vector<clientCase> controlCases = {
    clientCase{.name = "setPlayerToTheCurrentPlayerDoesNothing",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       f.at(0)->player = f.body("avatar");
                   },
               .code = "alice:setPlayer(avatar)"},
    clientCase{.name = "setPlayerNilReleasesWithoutInventory",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       // Releasing the body sends only stopControlling; no inventory is told.
                       f.at(0)->player = f.body("avatar");
                   },
               .code = "alice:setPlayer(nil)",
               .messages = {{serverType::controlState, 0, true, control(testclient::controlSub::stopControlling, 0)}},
               .check = [](clientScripts& f) { EXPECT_EQ(f.at(0)->player, nullptr); }},
    clientCase{.name = "setPlayerTellsTheNewBodysInventory",
               .setup =
                   [](clientScripts& f) {
                       one(f);
                       dynamic* d = f.body("d");
                       itemType* tool = f.toolType("Hammer");
                       // The tool goes to slot 1, so taking the body sends startControlling, then
                       // slots 0 to 2 with only slot 1 filled, holding item type 0.
                       EXPECT_TRUE(f.world->pickUpItem(d, f.world->addItem(tool), 1, nullptr));
                   },
               .code = "alice:setPlayer(d)",
               .messages = {{serverType::controlState, 0, true, control(testclient::controlSub::startControlling, 0)},
                            {serverType::inventorySlot, 0, true, slot(0, std::nullopt)},
                            {serverType::inventorySlot, 0, true, slot(1, 0)},
                            {serverType::inventorySlot, 0, true, slot(2, std::nullopt)}},
               .check = [](clientScripts& f) { EXPECT_EQ(f.at(0)->player, f.world->dynamics.front()); }},
    clientCase{.name = "setPlayerCountsItsArguments",
               .setup = one,
               .code = "alice:setPlayer() alice:setPlayer(nil, nil)",
               .errors = {{"setPlayer", "client:setPlayer called with 1 arguments, takes 2"},
                          {"setPlayer", "client:setPlayer called with 3 arguments, takes 2"}}},
    clientCase{.name = "spawnPlayerCountsItsArguments",
               .setup = one,
               .code = "alice:spawnPlayer(1, 2)",
               .errors = {{"spawnPlayer", "spawnPlayer expects 4 arguments: 3 provided"}},
               .check = [](clientScripts& f) { EXPECT_EQ(f.at(0)->player, nullptr); }},
};

SCRIPT_CASE_TABLE(clientControl, clientScripts, controlCases);

// Listeners of the leave and spawn events, and a log of what they saw.
void listening(clientScripts& f)
{
    // Two clients and a leave listener that appends each leaver's name to `seen`. The name is read
    // during the event, before the client is removed.
    two(f);
    f.script("seen = ''"
             " function onLeave(c) seen = seen .. 'leave ' .. tostring(c:getName()) .. ';' end"
             " registerEventListener('clientLeave', 'onLeave')");
}

void kicksOnSpawn(clientScripts& f)
{
    listening(f);
    // The spawn listener kicks the spawning client and returns its arguments unchanged.
    f.script("function kickOnSpawn(c, x, y, z, cancel) c:kick() return c, x, y, z, cancel end"
             " registerEventListener('spawnPlayer', 'kickOnSpawn')");
}

void kicksAgainOnLeave(clientScripts& f)
{
    listening(f);
    // On each leave, this listener kicks the leaving client again, kicks alice, then appends
    // "again;". Worked: bob:kick runs onLeave ("leave bob;") and then kickAgain. Its alice:kick
    // nests alice's leave: "leave alice;", then "again;", since kicks of clients already leaving
    // add no new event. bob's listener then finishes with "again;", and no clients are left.
    f.script("function kickAgain(c) c:kick() alice:kick() seen = seen .. 'again;' end"
             " registerEventListener('clientLeave', 'kickAgain')");
}

// Departures. A kick fires the leave event while bob's name is still readable, then removes him.
// One client is left, alice is still at 0, and getName on bob's handle gives nil and is logged. A
// player list update goes to the remaining client, and the leave text and sound go to everyone.
// Kicking a client already gone only logs.
const std::vector<clientCase> departureCases = {
    clientCase{.name = "kickRemovesTheClientAfterItsLeaveEvent",
               .setup = listening,
               .code = "bob:kick() return seen, getNumClients(), bob:getName()",
               .results = {luaText("leave bob;"), luaFloat(1), luaNil()},
               .errors = {leftLine("getClientName")},
               .messages = {{serverType::playerListUpdate, 0, true, nullptr},
                            {serverType::textMessage, everyone, true, nullptr},
                            {serverType::startSound, everyone, true, nullptr}},
               .check = [](clientScripts& f) { EXPECT_EQ(f.at(0)->playerName, "alice"); }},
    clientCase{.name = "kickOfAClientThatLeftDoesNothing",
               .setup = leftAlready,
               .code = "alice:kick()",
               .errors = {leftLine("")}},
    clientCase{.name = "aLeaveListenerThatKicksTheLeavingClientAndAnother",
               .setup = kicksAgainOnLeave,
               .code = "bob:kick() return seen, getNumClients()",
               .results = {luaText("leave bob;leave alice;again;again;"), luaFloat(0)},
               .messages = {{serverType::playerListUpdate, 1, true, nullptr},
                            {serverType::textMessage, everyone, true, nullptr},
                            {serverType::startSound, everyone, true, nullptr},
                            {serverType::textMessage, everyone, true, nullptr},
                            {serverType::startSound, everyone, true, nullptr}}},
    clientCase{.name = "spawnPlayerMakesAnAvatarThere",
               .setup = two,
               .code = "alice:spawnPlayer(3, 5, -2) return alice:getPlayer()",
               .results = {luaHandle(dynamicMetatable, 0)},
               .messages = {{serverType::addOrRemoveDynamic, 0, true, nullptr},
                            {serverType::addOrRemoveDynamic, 1, true, nullptr},
                            {serverType::dynamicShapeName, everyone, true, nullptr},
                            {serverType::controlState, 0, true, control(testclient::controlSub::startControlling, 0)},
                            {serverType::cameraDetails, 0, true,
                             [](const testclient::serverMessage& m) {
                                 const auto* details = m.get<testclient::cameraDetails>();
                                 ASSERT_NE(details, nullptr);
                                 EXPECT_TRUE(details->follow);
                                 // The follow camera targets 0, the same id that the
                                 // startControlling message names.
                                 EXPECT_EQ(details->target, 0u);
                             }}},
               .check =
                   [](clientScripts& f) {
                       dynamic* avatar = f.at(0)->player;
                       ASSERT_NE(avatar, nullptr);
                       // The avatar stands at the given point, and the camera is bound to follow
                       // it.
                       EXPECT_EQ(avatar->getWorldTransform().getOrigin(), btVector3(3, 5, -2));
                       EXPECT_TRUE(f.at(0)->cameraBound);
                   }},
    clientCase{.name = "aSpawnListenerThatKicksTheClient",
               .setup = kicksOnSpawn,
               .code = "alice:spawnPlayer(3, 5, -2) return seen, getNumClients(), #getClientIdx(0):getName()",
               .results = {luaText("leave alice;"), luaFloat(1), luaInt(3)},
               .messages = {{serverType::playerListUpdate, 1, true, nullptr},
                            {serverType::textMessage, everyone, true, nullptr},
                            {serverType::startSound, everyone, true, nullptr}},
               .check = [](clientScripts& f) { EXPECT_TRUE(f.world->dynamics.empty()); }},
};

// When the spawn listener kicks alice, she leaves before any avatar remains, so dynamics is empty.
// getClientIdx(0) is then bob, whose name has length 3.
SCRIPT_CASE_TABLE(clientDeparture, clientScripts, departureCases);

} // namespace
