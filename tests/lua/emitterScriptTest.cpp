// Emitters placed, attached and removed from scripts, and how long they live.

#include "emitter.h"
#include "scriptCases.h"
#include "toBothClients.h"

#include <string>
#include <vector>

using namespace scripttest;
using testclient::serverType;

namespace {

// The fixture registers emitter type "other" and then "jet", and freeAt expects type id 1 for jet.
// "smoke" is only a particle type, so addEmitter('smoke') finds no emitter type. Two clients, one
// planted brick and one dynamic give the attachment cases their targets.
struct emitterScriptWorld : testsupport::luaFixture {
    brick* planted = nullptr;
    dynamic* body = nullptr;

    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        withCatalogue();
        boxType();
        namedEmitterType("other");
        namedEmitterType("jet");
        // The smoke particle type is also what the lifetime test's emitter types emit.
        ASSERT_TRUE(run("addParticleType('smoke', {texture='t'})")) << lastError;
        addClient();
        addClient();
        // The planted brick is the brick with id 0 that onBrick(77, 0) expects.
        planted = plant(basicBrick(0, 5, 0));
        body = world->addDynamic(0, 1, 1, 1);
        ASSERT_NE(planted, nullptr);
        ASSERT_NE(body, nullptr);
        // Handles of the brick and the dynamic, as their own bindings give them.
        define("theBrick", [](lua_State* L) {
            // Pushes a handle to the first brick in the list, or nullptr when there is none, so
            // scripts can reach the fixture's brick.
            pushBrick(L, common_lua->allBricks.empty() ? nullptr : common_lua->allBricks.front());
            return 1;
        });
        define("theDynamic", [](lua_State* L) {
            // Does the same for the first dynamic, which is the fixture's body with id 0 in
            // onDynamic's checks.
            pushDynamic(L, common_lua->dynamics.empty() ? nullptr : common_lua->dynamics.front());
            return 1;
        });
        // The first emitter a case adds gets id 77. staleHandles uses up 77, so in cases that use
        // it the script's emitter is 78.
        world->nextEmitterId = 77;
        // Drops the messages sent during setup, so each case sees only its own.
        recorder.take();
    }

    // Returns the single emitter, or nullptr when there are none or several.
    emitter* only() const { return world->emitters.size() == 1 ? world->emitters.front() : nullptr; }
};

using emitterCase = scriptCase<emitterScriptWorld>;
using emitterMessage = testclient::addOrRemoveEmitter;
using emitterCheck = std::function<void(const emitterMessage&)>;

// Expects one addOrRemoveEmitter message per client, each passed to the same check.
std::vector<sentMessage> toBothClients(emitterCheck check)
{
    return scripttest::toBothClients<emitterMessage>(serverType::addOrRemoveEmitter, check);
}

// Attachment codes as these checks use them: 2 means free-standing, 0 means on a brick and 1 means
// on a dynamic. A free emitter must also carry no override colour.
emitterCheck freeAt(uint32_t id, testclient::vec3 position)
{
    return [=](const emitterMessage& e) {
        EXPECT_TRUE(e.add);
        EXPECT_EQ(e.netId, id);
        EXPECT_EQ(e.typeId, 1u);
        EXPECT_EQ(e.attachment, 2u);
        EXPECT_EQ(e.position, position);
        EXPECT_FALSE(e.hasOverrideColour);
    };
}

emitterCheck onBrick(uint32_t id, uint32_t brickId)
{
    return [=](const emitterMessage& e) {
        EXPECT_TRUE(e.add);
        EXPECT_EQ(e.netId, id);
        EXPECT_EQ(e.attachment, 0u);
        EXPECT_EQ(e.brickId, brickId);
    };
}

emitterCheck onDynamic(uint32_t id, unsigned dynamicId, std::string node)
{
    return [=](const emitterMessage& e) {
        EXPECT_TRUE(e.add);
        EXPECT_EQ(e.netId, id);
        EXPECT_EQ(e.attachment, 1u);
        EXPECT_EQ(e.dynamicId, dynamicId);
        EXPECT_EQ(e.nodeName, node);
    };
}

// A removal is a single message to everyone, not one per client.
sentMessage removal(uint32_t id)
{
    return {serverType::addOrRemoveEmitter, everyone, true, [id](const testclient::serverMessage& m) {
                const emitterMessage* e = m.get<emitterMessage>();
                ASSERT_NE(e, nullptr);
                EXPECT_FALSE(e->add);
                EXPECT_EQ(e->netId, id);
            }};
}

// Appends every later vector to the first with a fold expression, so expected messages can be
// written in the order they are sent.
template <typename... lists>
std::vector<sentMessage> then(std::vector<sentMessage> first, lists... rest)
{
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

// A live emitter with a stale handle of a removed one beside it.
void staleHandles(emitterScriptWorld& f)
{
    // The removed emitter takes id 77 and the removed brick is planted at (10, 5, 10). Both
    // globals keep handles whose targets are gone.
    emitter* gone = f.world->addEmitter(f.world->getEmitterType("jet"), 0, 0, 0, true);
    pushEmitter(f.L, gone);
    setGlobalRaw(f.L, "staleEmitter");
    f.world->removeEmitter(gone);
    brick* b = f.plant(emitterScriptWorld::basicBrick(10, 5, 10));
    pushBrick(f.L, b);
    setGlobalRaw(f.L, "staleBrick");
    f.world->removeBrick(b, false);
}

// Cases for addEmitter's argument rules and for the messages a new free emitter sends.
const std::vector<emitterCase> addCases = {
    emitterCase{.name = "oneArgumentPlacesItAtTheOrigin",
                .code = "return addEmitter('jet')",
                .results = {luaHandle(emitterMetatable, 77)},
                .messages = toBothClients(freeAt(77, {0, 0, 0})),
                .check = [](emitterScriptWorld& f) { ASSERT_NE(f.only(), nullptr); }},
    emitterCase{.name = "fourArgumentsPlaceIt",
                .code = "local e = addEmitter('jet', 1.5, '-2', {}) return e, e.type, e.pointer ~= nil",
                .results = {luaHandle(emitterMetatable, 77), luaText("emitter"), luaBool(true)},
                .messages = toBothClients(freeAt(77, {1.5f, -2, 0}))},
    emitterCase{.name = "otherCountsAreRefused",
                .code = "return addEmitter(), addEmitter('jet', 1), addEmitter('jet', 1, 2), "
                        "addEmitter('jet', 1, 2, 3, 4)",
                .results = {luaNil(), luaNil(), luaNil(), luaNil()},
                .errors = {{"addEmitter", "This function requires either 1 argument or 4, provided: 0"},
                           {"addEmitter", "This function requires either 1 argument or 4, provided: 2"},
                           {"addEmitter", "This function requires either 1 argument or 4, provided: 3"},
                           {"addEmitter", "This function requires either 1 argument or 4, provided: 5"}}},
    emitterCase{.name = "namesOfNoEmitterType",
                .code = "return addEmitter('smoke'), addEmitter('Jet', 0, 0, 0), addEmitter({})",
                .results = {luaNil(), luaNil(), luaNil()},
                .errors = {{"addEmitter", "Could not find emitterType named smoke"},
                           {"addEmitter", "Could not find emitterType named Jet"},
                           {"addEmitter", "Invalid emitter type name string provided."}}},
    emitterCase{.name = "nonFinitePositionsAreRefused",
                .code = "return addEmitter('jet', 0/0, 0, 0), addEmitter('jet', 0, -math.huge, 0), "
                        "addEmitter('jet', 0, 0, 1e39)",
                .results = {luaNil(), luaNil(), luaNil()},
                .errors = {{"addEmitter", "Non-finite number passed!"},
                           {"addEmitter", "Non-finite number passed!"},
                           {"addEmitter", "Non-finite number passed!"}},
                .check = [](emitterScriptWorld& f) { EXPECT_TRUE(f.world->emitters.empty()); }},
};

// Registers addCases under the name addEmitterScripts, each case running on an emitterScriptWorld
// fixture.
SCRIPT_CASE_TABLE(addEmitterScripts, emitterScriptWorld, addCases);

// Cases for emitter methods: tostring, attaching, the refusals and removal.
const std::vector<emitterCase> methodCases = {
    emitterCase{.name = "tostringGivesTheIdEvenAfterRemoval",
                .code = "local e = addEmitter('jet') e:remove()"
                        "return tostring(e), tostring(setmetatable({}, emitterMETATABLE)),"
                        " emitterMETATABLE.__tostring({id = 2^40 + 5})",
                .results = {luaText("(Emitter 77)"), luaText("(Emitter 0)"), luaText("(Emitter 5)")},
                .messages = then(toBothClients(freeAt(77, {0, 0, 0})), std::vector{removal(77)})},
    emitterCase{.name = "brickThenDynamicAttachmentKeepTheId",
                .code = "local e = addEmitter('jet') e:attachToBrick(theBrick()) e:attachToDynamic(theDynamic(), 'head')",
                .messages = then(toBothClients(freeAt(77, {0, 0, 0})), toBothClients(onBrick(77, 0)),
                                 toBothClients(onDynamic(77, 0, "head"))),
                .check =
                    [](emitterScriptWorld& f) {
                        // Attaching to the dynamic after the brick replaces the brick attachment,
                        // and sends a new add message with the same id 77.
                        ASSERT_NE(f.only(), nullptr);
                        EXPECT_EQ(f.only()->attachedDynamic, f.body);
                        EXPECT_EQ(f.only()->attachedBrick, nullptr);
                    }},
    emitterCase{.name = "aBrickAttachmentKeepsTheNodeName",
                .code = "local e = addEmitter('jet') e:attachToDynamic(theDynamic(), 7) e:attachToBrick(theBrick(), 'x')",
                .messages = then(toBothClients(freeAt(77, {0, 0, 0})), toBothClients(onDynamic(77, 0, "7")),
                                 toBothClients(onBrick(77, 0))),
                .check =
                    [](emitterScriptWorld& f) {
                        // Attaching to the brick clears the dynamic but keeps the node name, here
                        // "7" because the number 7 was read as text.
                        ASSERT_NE(f.only(), nullptr);
                        EXPECT_EQ(f.only()->attachedBrick, f.planted);
                        EXPECT_EQ(f.only()->attachedDynamic, nullptr);
                        EXPECT_EQ(f.only()->nodeName, "7");
                    }},
    emitterCase{.name = "aNodeThatIsNoStringIsDropped",
                .code = "local e = addEmitter('jet') e:attachToDynamic(theDynamic(), {})",
                .errors = {{"attachToDyanmic", "Invalid string argument passed!"}},
                .messages = then(toBothClients(freeAt(77, {0, 0, 0})), toBothClients(onDynamic(77, 0, "")))},
    emitterCase{.name = "aTableWithoutIdNamesDynamicZero",
                .code = "local e = addEmitter('jet') e:attachToDynamic({})",
                .messages = then(toBothClients(freeAt(77, {0, 0, 0})), toBothClients(onDynamic(77, 0, "")))},
    emitterCase{.name = "attachToDynamicRefusalsInOrder",
                .setup = staleHandles,
                .code = "local e = addEmitter('jet')"
                        "e:attachToDynamic() e:attachToDynamic(theDynamic(), 'n', 3) e:attachToDynamic(5)"
                        "e:attachToDynamic({id = 99}) staleEmitter:attachToDynamic(5, {})"
                        "staleEmitter:attachToDynamic(theDynamic())",
                .errors = {{"attachToDyanmic", "Function requires 2 or 3 arguments, passed: 1"},
                           {"attachToDyanmic", "Function requires 2 or 3 arguments, passed: 4"},
                           {"attachToDyanmic", "Invalid dynamic passed!"},
                           {"attachToDyanmic", "Invalid dynamic passed!"},
                           {"attachToDyanmic", "Invalid string argument passed!"},
                           {"attachToDyanmic", "Invalid dynamic passed!"},
                           {"attachToDyanmic", "Invalid emitter passed!"}},
                .messages = toBothClients(freeAt(78, {0, 0, 0})),
                .check = [](emitterScriptWorld& f) { EXPECT_EQ(f.only()->attachedDynamic, nullptr); }},
    emitterCase{.name = "attachToBrickRefusals",
                .setup = staleHandles,
                .code = "local e = addEmitter('jet')"
                        "e:attachToBrick(staleBrick) e:attachToBrick() e:attachToBrick(5, theBrick())"
                        "e:attachToBrick({id = 0}) staleEmitter:attachToBrick(theBrick())",
                .errors = {{"attachToBrick", "Invalid brick passed!"},
                           {"attachToBrick", "Invalid brick passed!"},
                           {"attachToBrick", "Invalid brick passed!"},
                           {"attachToBrick", "Invalid brick passed!"},
                           {"attachToBrick", "Invalid emitter passed!"}},
                .messages = toBothClients(freeAt(78, {0, 0, 0})),
                .check = [](emitterScriptWorld& f) { EXPECT_EQ(f.only()->attachedBrick, nullptr); }},
    emitterCase{.name = "removeTwiceTellsClientsOnce",
                .setup = staleHandles,
                .code = "local e = addEmitter('jet') e:remove() e:remove() staleEmitter:remove()"
                        "emitterMETATABLE.remove(5) emitterMETATABLE.remove()",
                .messages = then(toBothClients(freeAt(78, {0, 0, 0})), std::vector{removal(78)}),
                .check = [](emitterScriptWorld& f) { EXPECT_TRUE(f.world->emitters.empty()); }},
};

// Registers methodCases under the name emitterMethodScripts, each case running on an
// emitterScriptWorld fixture.
SCRIPT_CASE_TABLE(emitterMethodScripts, emitterScriptWorld, methodCases);

// An emitter a lagging client was left out of reaches it once a script
// attaches it, and so does its removal.
TEST_F(emitterScriptWorld, anAttachedEmitterIsToldToEveryClientAndSoIsItsRemoval)
{
    // Puts the second client's unacknowledged count one past the decoration backlog, so the
    // decoration emitter is not sent to it. The count is reset right after so the later sends
    // reach it.
    clientData* lagging = world->clients[1];
    lagging->handle->unacknowledgedCount = zun::decorationBacklogDatagrams + 1;
    emitter* jet = world->addDecorationEmitter(world->getEmitterType("jet"), 0, 0, 0);
    lagging->handle->unacknowledgedCount = 0;
    pushEmitter(L, jet);
    setGlobalRaw(L, "jet");
    testclient::clientModel atLagging;
    // Replays the messages recorded for the lagging client into a model of what that client knows.
    recorder.applyTo(atLagging, lagging->handle);
    EXPECT_TRUE(atLagging.emitters.empty());
    ASSERT_TRUE(run("jet:attachToBrick(theBrick())")) << lastError;
    recorder.applyTo(atLagging, lagging->handle);
    EXPECT_EQ(atLagging.emitters.size(), 1u);
    ASSERT_TRUE(run("jet:remove()")) << lastError;
    recorder.applyTo(atLagging, lagging->handle);
    EXPECT_TRUE(atLagging.emitters.empty());
}

TEST_F(emitterScriptWorld, lifetimesRunOnTheClock)
{
    // lifetimeMS -1 makes `forever` never expire. `brief` has 1000.5 ms, so it survives at 1000 ms
    // and is gone at 1001.
    ASSERT_TRUE(run("addEmitterType('forever', {particles='smoke', lifetimeMS=-1})"
                    "addEmitterType('brief', {particles='smoke', lifetimeMS=1000.5})"
                    "lasting = addEmitter('forever') short = addEmitter('brief')"))
        << lastError;
    ASSERT_EQ(world->emitters.size(), 2u);
    emitter* lasting = world->emitters[0];
    // At 1000 ms, 1000.5 has not yet passed, so both emitters remain.
    clock.advance(1000);
    world->expireEmitters();
    EXPECT_EQ(world->emitters.size(), 2u);
    clock.advance(1);
    world->expireEmitters();
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{lasting}));

    // A day later the emitter with lifetime -1 is still there.
    clock.advance(24 * 60 * 60 * 1000);
    world->expireEmitters();
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{lasting}));
    // The expired emitter's handle names nothing; no line, no message.
    recorder.take();
    // Clears the log and recorder so the expectations below see only the two calls on the expired
    // handle.
    log.clear();
    ASSERT_TRUE(run("short:attachToBrick(theBrick()) short:remove()")) << lastError;
    // The handle of the expired emitter gets one error line from attachToBrick. Its remove is
    // silent and sends nothing.
    EXPECT_EQ(scripttest::errorLines(log.lines),
              (std::vector<logLine>{{"attachToBrick", "Invalid emitter passed!"}}));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(emitterScriptWorld, bricksTakeTheirEmittersWithThem)
{
    // onBrick is attached to the fixture's brick and `loose` stands free at (1, 2, 3), so
    // emitters[1] is `loose`.
    ASSERT_TRUE(run("onBrick = addEmitter('jet') onBrick:attachToBrick(theBrick())"
                    "loose = addEmitter('jet', 1, 2, 3)"))
        << lastError;
    emitter* loose = world->emitters[1];
    // Clearing the bricks takes the emitter attached to them along, and leaves the free one.
    world->clearAllBricks();
    EXPECT_EQ(world->emitters, (std::vector<emitter*>{loose}));
    EXPECT_EQ(testsupport::checkReferences(*world), "");

    brick* next = plant(basicBrick(0, 5, 0));
    // `loose` is attached to the new brick. onBrick:remove() runs on an emitter already gone, and
    // the run must still succeed. Removing the brick must then take `loose` with it.
    ASSERT_TRUE(run("loose:attachToBrick(theBrick()) onBrick:remove()")) << lastError;
    world->removeBrick(next, false);
    EXPECT_TRUE(world->emitters.empty());
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

} // namespace
