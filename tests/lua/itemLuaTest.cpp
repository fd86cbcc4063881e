// The item script functions: creation and lookup, handles, and the fire
// settings with the commands each setter sends.

#include "scriptCases.h"

#include <cmath>

using namespace scripttest;
using testclient::serverType;

namespace {

// A world with two item types, named sound and emitter types, two clients and one item, the gun,
// published to Lua as the global `gun`. The cases rely on the order of these additions: Spare is
// type 0 and Paint Can type 1; idle and fire are animations 0 and 1; click and gunShot are sounds
// 0 and 1; smoke and flash are emitters 0 and 1. Those indices are what the expected commands
// carry.
struct itemScriptWorld : testsupport::luaFixture {
    itemType* spare = nullptr; // type 0
    itemType* tool = nullptr;  // type 1, "Paint Can"
    item* gun = nullptr;       // net id 0, of the tool type

    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        spare = toolType("Spare");
        tool = toolType("Paint Can");
        // Sized first, since the two names are written into the slots that resize creates.
        tool->model->animations.resize(2);
        tool->model->animations[0].animationName = "idle";
        tool->model->animations[1].animationName = "fire";
        world->addSoundType("click", "click.wav");
        world->addSoundType("gunShot", "gun.wav");
        namedEmitterType("smoke");
        namedEmitterType("flash");
        // Two clients, so the creation case expects one item message for each of clients 0 and 1.
        addClient();
        addClient();
        // The first item made, so later items count up from net id 1.
        gun = world->addItem(tool, 1, 2, 3);
        handleAs(gun, "gun");
    }

    // Stores a handle to the item under a Lua global; a handle kept this way goes stale once the
    // item is removed, which the stale-handle cases use.
    void handleAs(item* it, const char* name)
    {
        pushItem(L, it);
        setGlobalRaw(L, name);
    }

    // A second item, `other` (net id 1), lying in the world.
    void withOther() { handleAs(world->addItem(spare, 0, 0, 0), "other"); }

    // The gun in the hands of a new dynamic.
    void held()
    {
        // A box dynamic at (1, 1, 1) picks the gun up into slot 0; getHolderOfAHeldItem expects
        // the holder to come back as dynamic id 1.
        dynamic* holder = world->addDynamic(boxType()->typeIndex, 1, 1, 1);
        world->pickUpItem(holder, gun, 0, nullptr);
        pushDynamic(L, holder);
        setGlobalRaw(L, "holder");
    }

    // Removes the gun from the world while the global `gun` still names it, so each refusal case
    // that reaches the item ends with the stale-item lines.
    void removeGun() { world->removeItem(gun); }
};

using itemCase = scriptCase<itemScriptWorld>;

// What an item command must carry, field by field.
struct itemCommand {
    // A case names only the fields it expects set; the rest must match these defaults. So a case
    // giving only the keyword expects a clearing command: item 0, set false, index 0, no floats,
    // no mesh and a count of 0.
    std::string keyword;
    unsigned itemId = 0;
    bool set = false;
    unsigned index = 0;
    std::vector<float> floats{};
    std::string mesh{};
    uint32_t count = 0;
};

// Builds the expected named command for everyone; the checker compares every field of itemCommand,
// so the fields a case leaves out must arrive at their defaults.
sentMessage command(itemCommand want)
{
    // `want` is captured by value because the checker runs after this function has returned.
    return {serverType::namedCommand, everyone, true, [want](const testclient::serverMessage& m) {
                const auto* c = m.get<testclient::namedCommand>();
                // ASSERT returns from the lambda, so a message of another kind stops before the
                // field checks dereference null.
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->keyword, want.keyword);
                EXPECT_EQ(c->itemId, want.itemId);
                EXPECT_EQ(c->set, want.set);
                EXPECT_EQ(c->index, want.index);
                EXPECT_EQ(c->floats, want.floats);
                EXPECT_EQ(c->mesh, want.mesh);
                EXPECT_EQ(c->count, want.count);
            }};
}

// The item's creation as sent to one client, with `add` set and the type and net id checked.
sentMessage itemAdded(int to, unsigned typeId, unsigned netId)
{
    return {serverType::addOrRemoveItem, to, true, [=](const testclient::serverMessage& m) {
                const auto* a = m.get<testclient::addOrRemoveItem>();
                ASSERT_NE(a, nullptr);
                EXPECT_TRUE(a->add);
                EXPECT_EQ(a->itemTypeId, typeId);
                EXPECT_EQ(a->netId, netId);
            }};
}

// The item's removal, then its body's.
std::vector<sentMessage> itemRemoved(unsigned netId)
{
    // The item's removal for everyone, then a message for its body's dynamic whose fields are not
    // checked.
    return {{serverType::addOrRemoveItem, everyone, true,
             [=](const testclient::serverMessage& m) {
                 const auto* a = m.get<testclient::addOrRemoveItem>();
                 ASSERT_NE(a, nullptr);
                 EXPECT_FALSE(a->add);
                 EXPECT_EQ(a->netId, netId);
             }},
            {serverType::addOrRemoveDynamic, everyone, true, nullptr}};
}

// Logged with an empty scope, as the equality operator does for removed items.
const logLine staleItem{"", "Item ID no longer valid"};

logLine inScope(const char* scope, const char* text)
{
    return {scope, text};
}

// Creation and lookup. addItem with three arguments, a name that differs only in case, or a
// non-string name returns nil with one line. NaN, infinity and 1e39, beyond the float range, each
// log a line and add nothing, leaving only the gun. A type without a model logs two lines.
// getItemIdx accepts 0 to count - 1, so with only the gun, 1 and -1 are refused. In the last case,
// 1.5 and a missing argument read as 0, the extra 'x' is ignored, and 2^32 + 1 wraps to 1.
const std::vector<itemCase> creationCases = {
    itemCase{.name = "addItemMakesTheTypeOfThatNameAtThePoint",
             .code = "return addItem('Paint Can', 4, 5, 6)",
             .results = {luaHandle(itemMetatable, 1)},
             .messages = {itemAdded(0, 1, 1), itemAdded(1, 1, 1)},
             .check =
                 [](itemScriptWorld& f) {
                     // The new item is second in the list, net id 1, and sits exactly at the given
                     // point; both clients were told of type 1, net id 1.
                     ASSERT_EQ(f.world->items.size(), 2u);
                     btVector3 at = f.world->items[1]->getWorldTransform().getOrigin();
                     EXPECT_EQ(at, btVector3(4, 5, 6));
                 }},
    itemCase{.name = "addItemWantsFourArguments",
             .code = "return addItem('Paint Can', 1, 2)",
             .results = {luaNil()},
             .errors = {inScope("addItemLua", "Too many arguments, expected 4")}},
    itemCase{.name = "addItemMatchesTheNameExactly",
             .code = "return addItem('paint can', 1, 2, 3)",
             .results = {luaNil()},
             .errors = {inScope("addItemLua", "Item not found with ui name paint can")}},
    itemCase{.name = "addItemWantsANameString",
             .code = "return addItem({}, 1, 2, 3)",
             .results = {luaNil()},
             .errors = {inScope("addItemLua", "Invalid string for name of item!")}},
    itemCase{.name = "addItemRefusesNonFinitePositions",
             .code = "return addItem('Spare', 0/0, 1, 2), addItem('Spare', 1, math.huge, 2), "
                     "addItem('Spare', 1, 2, 1e39)",
             .results = {luaNil(), luaNil(), luaNil()},
             .errors = {inScope("addItemLua", "Non-finite number passed!"),
                        inScope("addItemLua", "Non-finite number passed!"),
                        inScope("addItemLua", "Non-finite number passed!")},
             .check = [](itemScriptWorld& f) { EXPECT_EQ(f.world->items.size(), 1u); }},
    itemCase{.name = "addItemOfATypeWithoutModel",
             .setup = [](itemScriptWorld& f) { f.toolType("Ghost")->model = nullptr; },
             .code = "return addItem('Ghost', 1, 2, 3)",
             .results = {luaNil()},
             .errors = {inScope("addItemLua", "Item type Ghost has no model; no item made."),
                        inScope("addItemLua", "Error allocating item!")}},
    itemCase{.name = "getNumItemsIsAFloat",
             .setup = [](itemScriptWorld& f) { f.withOther(); },
             .code = "return getNumItems()",
             .results = {luaFloat(2)}},
    itemCase{.name = "getItemIdxPastTheEnd",
             .code = "return getItemIdx(getNumItems()), getItemIdx(-1)",
             .results = {luaNil(), luaNil()},
             .errors = {inScope("", "getItemIdx invalid index 1"), inScope("", "getItemIdx invalid index -1")}},
    itemCase{.name = "getItemIdxReadsItsFirstArgumentAsA32BitInteger",
             .setup = [](itemScriptWorld& f) { f.withOther(); },
             .code = "return getItemIdx(1.5), getItemIdx(1, 'x'), getItemIdx(2^32 + 1), getItemIdx()",
             .results = {luaHandle(itemMetatable, 0), luaHandle(itemMetatable, 1), luaHandle(itemMetatable, 1),
                         luaHandle(itemMetatable, 0)}},
};
SCRIPT_CASE_TABLE(itemCreation, itemScriptWorld, creationCases);

// Handles and their methods. tostring shows the id held in the handle, even after removal; an id
// of 7.0 prints as 7 and a non-number id as 0. Handles of one item compare equal, and handles of
// two live items unequal. __eq with one operand returns false and logs a line. getHolder and
// getTypeName take only the item: an extra argument, or a call with a dot that passes none,
// returns nil with a line. On a stale handle each logs the stale line, then 'No item!'.
const std::vector<itemCase> handleCases = {
    itemCase{.name = "tostringOfARemovedItem",
             .code = "local h = gun; gun:remove(); return tostring(h), tostring(setmetatable({id = 7.0}, "
                     "itemMETATABLE)), tostring(setmetatable({id = 'x'}, itemMETATABLE))",
             .results = {luaText("(Item 0)"), luaText("(Item 7)"), luaText("(Item 0)")},
             .messages = itemRemoved(0)},
    itemCase{.name = "handlesOfOneItemAreEqual",
             .setup = [](itemScriptWorld& f) { f.withOther(); },
             .code = "return gun == getItemIdx(0), gun == other",
             .results = {luaBool(true), luaBool(false)}},
    itemCase{.name = "handlesOfRemovedItemsAreEqual",
             .setup = [](itemScriptWorld& f) {
                 // With both items gone, the two stale handles compare equal, each logging the
                 // stale line once.
                 f.withOther();
                 f.clearWorld();
             },
             .code = "return gun == other",
             .results = {luaBool(true)},
             .errors = {staleItem, staleItem}},
    itemCase{.name = "equalWantsTwoOperands",
             .code = "return itemMETATABLE.__eq(gun)",
             .results = {luaBool(false)},
             .errors = {inScope("", "LUAitemEqual args were not 2")}},
    itemCase{.name = "removeTellsEveryone",
             .code = "gun:remove()",
             .messages = itemRemoved(0),
             .check = [](itemScriptWorld& f) { EXPECT_TRUE(f.world->items.empty()); }},
    itemCase{.name = "removeOfAStaleHandle",
             .setup = [](itemScriptWorld& f) { f.removeGun(); },
             .code = "gun:remove()",
             .errors = {inScope("LUAremoveItem", "Item ID no longer valid")}},
    itemCase{.name = "getHolderOfAnItemLyingAround",
             .code = "return gun:getHolder()",
             .results = {luaNil()}},
    itemCase{.name = "getHolderOfAHeldItem",
             .setup = [](itemScriptWorld& f) { f.held(); },
             .code = "return gun:getHolder(), holder.id",
             .results = {luaHandle(dynamicMetatable, 1), luaInt(1)}},
    itemCase{.name = "getHolderWantsOnlyTheItem",
             .code = "return gun:getHolder(1)",
             .results = {luaNil()},
             .errors = {inScope("getHolder", "Expected one argument!")}},
    itemCase{.name = "getHolderOfAStaleHandle",
             .setup = [](itemScriptWorld& f) { f.removeGun(); },
             .code = "return gun:getHolder()",
             .results = {luaNil()},
             .errors = {inScope("getHolder", "Item ID no longer valid"), inScope("getHolder", "No item!")}},
    itemCase{.name = "getTypeNameIsTheUiName",
             .code = "return gun:getTypeName()",
             .results = {luaText("Paint Can")}},
    itemCase{.name = "getTypeNameOfAStaleHandle",
             .setup = [](itemScriptWorld& f) { f.removeGun(); },
             .code = "return gun:getTypeName(), gun.getTypeName()",
             .results = {luaNil(), luaNil()},
             .errors = {inScope("getItemTypeName", "Item ID no longer valid"),
                        inScope("getItemTypeName", "No item!"),
                        inScope("getItemTypeName", "Expected one argument!")}},
};
SCRIPT_CASE_TABLE(itemHandles, itemScriptWorld, handleCases);

// The speed must be above 0 and at most 10: 10 itself is sent as is, while 0, 10.5 and NaN each
// log a line and go out as 1.
const std::vector<itemCase> fireAnimCases = {
    itemCase{.name = "setsTheNamedAnimation",
             .code = "gun:setFireAnim('fire', 2.5)",
             .messages = {command({.keyword = "setItemFireAnim", .set = true, .index = 1, .floats = {2.5f}})},
             .check =
                 [](itemScriptWorld& f) {
                     // 'fire' is animation 1 of the tool's model, and the speed is stored as sent.
                     EXPECT_EQ(f.gun->fireAnim, 1);
                     EXPECT_EQ(f.gun->fireAnimSpeed, 2.5f);
                 }},
    itemCase{.name = "speedOfTenIsAccepted",
             .code = "gun:setFireAnim('idle', 10)",
             .messages = {command({.keyword = "setItemFireAnim", .set = true, .index = 0, .floats = {10}})}},
    itemCase{.name = "speedsOutOfRangeBecomeOne",
             .code = "gun:setFireAnim('fire', 0) gun:setFireAnim('fire', 10.5) gun:setFireAnim('fire', 0/0)",
             .errors = {inScope("setFireAnim", "animation speed should be >0 and <= 10"),
                        inScope("setFireAnim", "animation speed should be >0 and <= 10"),
                        inScope("setFireAnim", "animation speed should be >0 and <= 10")},
             .messages = {command({.keyword = "setItemFireAnim", .set = true, .index = 1, .floats = {1}}),
                          command({.keyword = "setItemFireAnim", .set = true, .index = 1, .floats = {1}}),
                          command({.keyword = "setItemFireAnim", .set = true, .index = 1, .floats = {1}})}},
    itemCase{.name = "anEmptyOrUnknownNameClearsAndKeepsTheSpeed",
             .setup = [](itemScriptWorld& f) { f.run("gun:setFireAnim('fire', 3)"); },
             .code = "gun:setFireAnim('', 5) gun:setFireAnim('Fire')",
             .messages = {command({.keyword = "setItemFireAnim"}), command({.keyword = "setItemFireAnim"})},
             .check =
                 [](itemScriptWorld& f) {
                     // An empty or unknown name, here 'Fire', which differs from 'fire' only in
                     // case, sends a bare command and sets the animation to -1. The speed of 3
                     // from setup stays, and the 5 passed is not stored.
                     EXPECT_EQ(f.gun->fireAnim, -1);
                     EXPECT_EQ(f.gun->fireAnimSpeed, 3.0f);
                 }},
    itemCase{.name = "fireAnimRefusals",
             .setup = [](itemScriptWorld& f) {
                 // The argument count includes the item itself, so `other:setFireAnim()` passes
                 // one. The non-string name is refused on the live item; only the removed gun
                 // gives the stale pair.
                 f.withOther();
                 f.removeGun();
             },
             .code = "other:setFireAnim() other:setFireAnim({}) gun:setFireAnim('fire')",
             .errors = {inScope("setFireAnim", "Function expects 2 or 3 arguments!"),
                        inScope("setFireAnim", "Invalid string param"),
                        inScope("setFireAnim", "Item ID no longer valid"), inScope("setFireAnim", "Invalid item!")}},
};
SCRIPT_CASE_TABLE(itemFireAnim, itemScriptWorld, fireAnimCases);

// Pitches 0 and 11 are refused and become 10; gains 2 and -1 are refused and become 1; a gain left
// out goes out as 1. In the third call both are bad: the gain line comes first, then the pitch
// line, and 0, -1 go out as 10, 1. In the refusals the item counts as an argument, so four values
// after it are too many.
const std::vector<itemCase> fireSoundCases = {
    itemCase{.name = "setsTheNamedSound",
             .code = "gun:setFireSound('gunShot', 0.5, 0)",
             .messages = {command({.keyword = "setItemFireSound", .set = true, .index = 1, .floats = {0.5f, 0}})},
             .check =
                 [](itemScriptWorld& f) {
                     // 'gunShot' is sound 1; pitch 0.5 and gain 0 are stored as sent.
                     EXPECT_EQ(f.gun->fireSound, 1);
                     EXPECT_EQ(f.gun->fireSoundPitch, 0.5f);
                     EXPECT_EQ(f.gun->fireSoundGain, 0.0f);
                 }},
    itemCase{.name = "aBadPitchBecomesTenABadGainOne",
             .code = "gun:setFireSound('click', 11) gun:setFireSound('click', 1, 2) gun:setFireSound('click', 0, -1)",
             .errors = {inScope("setFireSound", "Pitch must be between 0 and 10"),
                        inScope("setFireSound", "Gain must be between 0 and 1"),
                        inScope("setFireSound", "Gain must be between 0 and 1"),
                        inScope("setFireSound", "Pitch must be between 0 and 10")},
             .messages = {command({.keyword = "setItemFireSound", .set = true, .index = 0, .floats = {10, 1}}),
                          command({.keyword = "setItemFireSound", .set = true, .index = 0, .floats = {1, 1}}),
                          command({.keyword = "setItemFireSound", .set = true, .index = 0, .floats = {10, 1}})}},
    itemCase{.name = "anEmptyOrUnknownNameClearsAndKeepsPitchAndGain",
             .setup = [](itemScriptWorld& f) { f.run("gun:setFireSound('gunShot', 2, 0.5)"); },
             .code = "gun:setFireSound('') gun:setFireSound('bang', 3)",
             .messages = {command({.keyword = "setItemFireSound"}), command({.keyword = "setItemFireSound"})},
             .check =
                 [](itemScriptWorld& f) {
                     // Clearing with '' or the unknown 'bang' sets the sound to -1 and keeps pitch
                     // 2 and gain 0.5 from setup; the 3 passed is not stored.
                     EXPECT_EQ(f.gun->fireSound, -1);
                     EXPECT_EQ(f.gun->fireSoundPitch, 2.0f);
                     EXPECT_EQ(f.gun->fireSoundGain, 0.5f);
                 }},
    itemCase{.name = "fireSoundRefusals",
             .setup = [](itemScriptWorld& f) { f.removeGun(); },
             .code = "gun:setFireSound('click', 1, 1, 1) gun:setFireSound(true) gun:setFireSound('click')",
             .errors = {inScope("setFireSound", "Function expects 2 to 4 arguments!"),
                        inScope("setFireSound", "Invalid string param"),
                        inScope("setFireSound", "Item ID no longer valid"), inScope("setFireSound", "Invalid item!")}},
};
SCRIPT_CASE_TABLE(itemFireSound, itemScriptWorld, fireSoundCases);

// Cooldowns go up to 64000, and 3.5 is sent and stored as 0. On the removed gun, the values -1 and
// 64001 and the missing one are refused before the item is looked up, so only the call with 5 logs
// the stale pair. For setFireEmitter the item counts as an argument, and a non-string mesh or
// emitter name is refused with its own line and no stale-item line.
const std::vector<itemCase> cooldownAndEmitterCases = {
    itemCase{.name = "cooldownUpTo64000",
             .code = "gun:setItemCooldown(64000) gun:setItemCooldown(3.5)",
             .messages = {command({.keyword = "setItemCooldown", .count = 64000}),
                          command({.keyword = "setItemCooldown", .count = 0})},
             .check = [](itemScriptWorld& f) { EXPECT_EQ(f.gun->cooldownMs, 0); }},
    itemCase{.name = "cooldownOutOfRangeStopsBeforeTheItem",
             .setup = [](itemScriptWorld& f) { f.removeGun(); },
             .code = "gun:setItemCooldown(-1) gun:setItemCooldown(64001) gun:setItemCooldown() "
                     "gun:setItemCooldown(5)",
             .errors = {inScope("setItemCooldown", "Milliseconds needs to be 0 to 64000ms!"),
                        inScope("setItemCooldown", "Milliseconds needs to be 0 to 64000ms!"),
                        inScope("setItemCooldown", "Function expects 2 arguments!"),
                        inScope("setItemCooldown", "Item ID no longer valid"),
                        inScope("setItemCooldown", "Invalid item!")}},
    itemCase{.name = "setsTheNamedEmitterWithItsMesh",
             .code = "gun:setFireEmitter('flash', 'muzzle')",
             .messages = {command({.keyword = "setItemFireEmitter", .set = true, .index = 1, .mesh = "muzzle"})},
             .check =
                 [](itemScriptWorld& f) {
                     // 'flash' is emitter 1, and the mesh name is stored as sent.
                     EXPECT_EQ(f.gun->fireEmitter, 1);
                     EXPECT_EQ(f.gun->fireEmitterMesh, "muzzle");
                 }},
    itemCase{.name = "theShortFormClearsTheMesh",
             .setup = [](itemScriptWorld& f) { f.run("gun:setFireEmitter('flash', 'muzzle')"); },
             .code = "gun:setFireEmitter('smoke')",
             .messages = {command({.keyword = "setItemFireEmitter", .set = true, .index = 0})},
             .check = [](itemScriptWorld& f) { EXPECT_EQ(f.gun->fireEmitterMesh, ""); }},
    itemCase{.name = "anUnknownEmitterClearsAndKeepsTheMesh",
             .setup = [](itemScriptWorld& f) { f.run("gun:setFireEmitter('flash', 'muzzle')"); },
             .code = "gun:setFireEmitter('Flash', 'barrel') gun:setFireEmitter('')",
             .messages = {command({.keyword = "setItemFireEmitter"}), command({.keyword = "setItemFireEmitter"})},
             .check =
                 [](itemScriptWorld& f) {
                     // An unknown name, 'Flash', or an empty one sends a bare command and sets the
                     // emitter to -1; the mesh 'muzzle' from setup stays, and 'barrel' is not
                     // stored.
                     EXPECT_EQ(f.gun->fireEmitter, -1);
                     EXPECT_EQ(f.gun->fireEmitterMesh, "muzzle");
                 }},
    itemCase{.name = "fireEmitterRefusals",
             .setup = [](itemScriptWorld& f) { f.removeGun(); },
             .code = "gun:setFireEmitter() gun:setFireEmitter('flash', {}) gun:setFireEmitter(false) "
                     "gun:setFireEmitter('flash')",
             .errors = {inScope("setFireEmitter", "Function expects 2 or 3 arguments!"),
                        inScope("setFireEmitter", "Invalid mesh name string!"),
                        inScope("setFireEmitter", "Invalid emitter name string"),
                        inScope("setFireEmitter", "Item ID no longer valid"),
                        inScope("setFireEmitter", "Invalid item!")}},
};
SCRIPT_CASE_TABLE(itemCooldownAndEmitter, itemScriptWorld, cooldownAndEmitterCases);

// The short form turns raycasting on and sends the trail as the item holds it, which for a new
// item the case expects as 1, 0.5, 0 and 1. In the refusal case the item counts as an argument, so
// two values after it fit neither form.
const std::vector<itemCase> raycastCases = {
    itemCase{.name = "theShortFormSendsTheTrailUnchanged",
             .code = "gun:setPerformRaycast(true)",
             .messages = {command({.keyword = "setItemBulletTrail", .set = true, .floats = {1, 0.5f, 0, 1}})},
             .check = [](itemScriptWorld& f) { EXPECT_TRUE(f.gun->raycastOnFire); }},
    itemCase{.name = "theLongFormSetsTheTrail",
             .setup = [](itemScriptWorld& f) { f.gun->raycastOnFire = true; },
             .code = "gun:setPerformRaycast(nil, false, 0.1, 0.2, 0.3, -4)",
             .messages = {command({.keyword = "setItemBulletTrail", .floats = {0.1f, 0.2f, 0.3f, -4}})},
             .check =
                 [](itemScriptWorld& f) {
                     // A nil first argument turns raycasting off, false clears the bullet trail,
                     // and the colour and a trail value of -4 are stored as sent.
                     EXPECT_FALSE(f.gun->raycastOnFire);
                     EXPECT_FALSE(f.gun->bulletTrail);
                     EXPECT_EQ(f.gun->trailColor, btVector3(0.1f, 0.2f, 0.3f));
                     EXPECT_EQ(f.gun->trailValue, -4.0f);
                 }},
    itemCase{.name = "raycastRefusals",
             .setup = [](itemScriptWorld& f) { f.removeGun(); },
             .code = "gun:setPerformRaycast(true, true) gun:setPerformRaycast(true, false, 0, 0, 0, 0)",
             .errors = {inScope("setPerformRaycast", "Function expects 2 or 7 arguments!"),
                        inScope("setPerformRaycast", "Item ID no longer valid"),
                        inScope("setPerformRaycast", "Invalid item!")}},
};
SCRIPT_CASE_TABLE(itemRaycast, itemScriptWorld, raycastCases);

} // namespace
