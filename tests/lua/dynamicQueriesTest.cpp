// The dynamic handle's queries and motion, and the dynamic globals.

#include "dynamicFixture.h"


using namespace scripttest;
using namespace dynamictest;
using testclient::serverType;

namespace {

// Ann's avatar as `p`, looking along (1, 0.3, 0).
void annPlaying(dynamicWorld& f)
{
    // Ann's avatar starts at (1, 2, 3), and transformUpdateTo(0, 1, 2, 3) in the yaw and velocity
    // cases relies on that. The look direction (1, 0.3, 0) is what the yaw case expects to see
    // turned, with its y part untouched.
    dynamic* avatar = f.player("Ann", 1, 2, 3)->player;
    avatar->lookDirection[0] = 1;
    avatar->lookDirection[1] = 0.3f;
    avatar->lookDirection[2] = 0;
    f.name("p", avatar);
}

// The transform update Ann (client 0) gets.
sentMessage transformUpdateTo(int client, float x, float y, float z)
{
    // Builds one expected controlState message of the transformUpdate kind for the given client.
    // The position is compared with EXPECT_EQ, not a tolerance, so the floats sent must equal the
    // numbers the script passed exactly.
    return {serverType::controlState, client, true, [=](const testclient::serverMessage& m) {
                const auto* c = m.get<testclient::controlState>();
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->sub, testclient::controlSub::transformUpdate);
                EXPECT_EQ(c->position.x, x);
                EXPECT_EQ(c->position.y, y);
                EXPECT_EQ(c->position.z, z);
            }};
}

// The front of world->dynamics is the oldest dynamic. After threeProps that is `a`, the one with
// id 0, so the check lambdas use this to reach the body the script named `a`.
dynamic* first(dynamicWorld& f)
{
    return f.world->dynamics.front();
}

// Each case gives a setup on the fixture, a Lua chunk, the values it should return, the (function,
// message) error lines it should log, the client messages it should send and a final check. Cases
// that leave out errors or messages expect none.
const std::vector<dynamicCase> queryCases = {
    // Counting and indexing.
    dynamicCase{.name = "countsAreFloatsAndCountItemsAndProjectiles",
                .setup =
                    [](dynamicWorld& f) {
                        // Three props, one item and the projectile the code adds make the five
                        // that getNumDynamics reports, so items and projectiles are counted as
                        // dynamics. Both counts come back as floats, not integers.
                        threeProps(f);
                        f.world->addItem(f.wrench, 0, 1, 0);
                    },
                .code = "addProjectile(1, 0, 10, 0, 0, 50, 0) return getNumDynamics(), getNumProjectiles()",
                .results = {luaFloat(5), luaFloat(1)}},
    dynamicCase{.name = "indexZeroIsTheOldest",
                .setup = threeProps,
                .code = "return getDynamicIdx(0), getDynamicIdx(2), getDynamicIdx(1.5)",
                .results = {luaHandle(dynamicMetatable, 0), luaHandle(dynamicMetatable, 2),
                            luaHandle(dynamicMetatable, 0)}},
    dynamicCase{.name = "indexOutsideTheListIsNil",
                .setup = threeProps,
                .code = "return getDynamicIdx(3), getDynamicIdx(-1), getProjectileIdx(0)",
                .results = {luaNil(), luaNil(), luaNil()},
                .errors = {{"", "getdynamicIdx invalid index 3"},
                           {"", "getdynamicIdx invalid index -1"},
                           {"", "getProjectileIdx invalid index 0"}}},
    dynamicCase{.name = "projectilesHaveTheirOwnIndex",
                .setup = threeProps,
                .code = "local p = addProjectile(1, 0, 10, 0, 0, 50, 0) return getProjectileIdx(0) == p, "
                        "getProjectileIdx(0).id",
                .results = {luaBool(true), luaInt(3)}},
    dynamicCase{.name = "playerByNamePrefixFirstClientDecides",
                .setup =
                    [](dynamicWorld& f) {
                        // Bob's avatar gets id 0 and Alan's gets id 1, and Alice has no avatar.
                        // The expected results show that the first client whose name starts with
                        // the text decides, and matching is case-sensitive. 'Al' hits Alice first
                        // and gives nil, 'al' matches nobody, 'Ala' reaches Alan and '' matches
                        // Bob.
                        f.player("Bob");
                        f.addClient()->playerName = "Alice"; // no player
                        f.player("Alan");
                    },
                .code = "return getPlayerByName('Al'), getPlayerByName('al'), getPlayerByName('Ala'), "
                        "getPlayerByName('')",
                .results = {luaNil(), luaNil(), luaHandle(dynamicMetatable, 1), luaHandle(dynamicMetatable, 0)}},
    dynamicCase{.name = "playerByNameTakesNumbersAsText",
                .setup =
                    [](dynamicWorld& f) {
                        // Bob is id 0 and "7th" is id 1. The number 7 is read as the text "7", a
                        // prefix of "7th", so the lookup gives id 1. A table or no argument logs
                        // an error and gives nil.
                        f.player("Bob");
                        f.player("7th");
                    },
                .code = "return getPlayerByName(7), getPlayerByName({}), getPlayerByName()",
                .results = {luaHandle(dynamicMetatable, 1), luaNil(), luaNil()},
                .errors = {{"", "getDynamicOfClient invalid argument"}, {"", "getDynamicOfClient invalid argument"}}},
    dynamicCase{.name = "addDynamicMakesABlackTypeZeroBody",
                .setup = [](dynamicWorld& f) { f.addClient(); },
                .code = "return addDynamic(), addDynamic(1)",
                .results = {luaHandle(dynamicMetatable, 0), luaHandle(dynamicMetatable, 1)},
                .messages = {{serverType::addOrRemoveDynamic, 0, true,
                              [](const testclient::serverMessage& m) {
                                  // The first message is for addDynamic() with no arguments, and
                                  // it must carry type 0 and an all-zero tint. The second, for
                                  // addDynamic(1), is only counted.
                                  const auto* d = m.get<testclient::addOrRemoveDynamic>();
                                  ASSERT_NE(d, nullptr);
                                  EXPECT_TRUE(d->add);
                                  EXPECT_EQ(d->typeId, 0u);
                                  EXPECT_EQ(d->tint.r, 0.0f);
                                  EXPECT_EQ(d->tint.g, 0.0f);
                                  EXPECT_EQ(d->tint.b, 0.0f);
                              }},
                             {serverType::addOrRemoveDynamic, 0, true, nullptr}}},
    dynamicCase{.name = "addDynamicRefusals",
                .code = "return addDynamic(0, 1), addDynamic(99), addDynamic(-1), getNumDynamics()",
                .results = {luaNil(), luaNil(), luaNil(), luaFloat(0)},
                .errors = {{"", "Too many arguments, expected one."},
                           {"", "Dynamic type ID out of range."},
                           {"", "Dynamic type ID out of range."}}},

    // Text and identity.
    dynamicCase{.name = "toStringNeedsNoLiveDynamic",
                .setup =
                    [](dynamicWorld& f) {
                        // threeProps takes ids 0 to 2, so the stale handle's prop gets id 3 before
                        // it is removed. tostring reads only the table's id field: the stale
                        // handle still prints 3, and a table with no id prints 0.
                        threeProps(f);
                        f.staleHandle();
                    },
                .code = "return tostring(c), tostring(stale), tostring(setmetatable({}, dynamic)), "
                        "dynamic.__tostring({id = 3.0})",
                .results = {luaText("(Dynamic 2)"), luaText("(Dynamic 3)"), luaText("(Dynamic 0)"),
                            luaText("(Dynamic 3)")}},
    dynamicCase{.name = "toStringOfNoTableRaisesTheIndexingError",
                .code = "return dynamic.__tostring(5)",
                .luaError = "attempt to index"},
    dynamicCase{.name = "equalityByTheDynamicNamed",
                .setup = threeProps,
                .code = "return a == getDynamicIdx(0), a == b, dynamic.__eq(a), dynamic.__eq(a, a, a)",
                .results = {luaBool(true), luaBool(false), luaBool(false), luaBool(false)},
                .errors = {{"", "LUAdynamicEqual args were not 2"}, {"", "LUAdynamicEqual args were not 2"}}},
    dynamicCase{.name = "twoFailuresCompareEqual",
                .setup = [](dynamicWorld& f) { f.staleHandle(); },
                .code = "return dynamic.__eq(stale, setmetatable({id = 98}, dynamic))",
                .results = {luaBool(true)},
                .errors = {{"", "Dynamic ID no longer valid"}, {"", "Dynamic ID no longer valid"}}},

    // Getters.
    dynamicCase{.name = "staleHandleGivesNilsPerResult",
                .setup = [](dynamicWorld& f) { f.staleHandle(); },
                .code = "local r = {stale:getPosition()} local q = {stale:getRotation()} "
                        "return select('#', stale:getPosition()), #r, select('#', stale:getRotation()), "
                        "stale:isPlayer(), stale:isProjectile()",
                .results = {luaInt(3), luaInt(0), luaInt(4), luaBool(false), luaBool(false)},
                .errors = {{"getDynamicPositionLua", "Dynamic ID no longer valid"},
                           {"getDynamicRotation", "Dynamic ID no longer valid"},
                           {"getDynamicPositionLua", "Dynamic ID no longer valid"},
                           {"getDynamicRotation", "Dynamic ID no longer valid"},
                           {"isPlayer", "Dynamic ID no longer valid"},
                           {"isProjectile", "Dynamic ID no longer valid"}}},
    dynamicCase{.name = "gettersGiveTheStoredValues",
                .setup = [](dynamicWorld& f) { f.name("a", f.prop(1.5, 2.25, -3)); },
                .code = "a:setVelocity(0.1, 0, 0) local vx = a:getVelocity() "
                        "local x, y, z = a:getPosition() return x, y, z, vx, a:getCamDir()",
                .results = {luaFloat(1.5), luaFloat(2.25), luaFloat(-3), luaFloat(0.1f), luaFloat(1), luaFloat(0),
                            luaFloat(0)}},
    dynamicCase{.name = "anIdPastTwoToTheThirtyFirstStillNamesItsDynamic",
                .setup =
                    [](dynamicWorld& f) {
                        // With the counter set to 0x80000000 the prop's id does not fit a signed
                        // 32-bit integer. The case expects the handle to still find the body and
                        // read back its position.
                        f.world->nextDynamicId = 0x80000000u;
                        f.name("a", f.prop(1.5, 2.25, -3));
                    },
                .code = "return a:getPosition()",
                .results = {luaFloat(1.5), luaFloat(2.25), luaFloat(-3)}},
    dynamicCase{.name = "angularVelocityReadsBackInTheSameCall",
                .setup = threeProps,
                .code = "a:setAngularVelocity(1, 2, 3) return a:getAngularVelocity()",
                .results = {luaFloat(1), luaFloat(2), luaFloat(3)}},
    dynamicCase{.name = "heldToolWantsTheHandleAlone",
                .setup =
                    [](dynamicWorld& f) {
                        // The prop is dynamic 0 and the wrench given to slot 0 becomes dynamic 1,
                        // hence the expected id 1. Calling getHeldTool with an extra argument logs
                        // an error and returns nil.
                        dynamic* d = f.prop();
                        f.name("a", d);
                        f.give(d, 0);
                    },
                .code = "return a:getHeldTool().id, a:getHeldTool(1)",
                .results = {luaInt(1), luaNil()},
                .errors = {{"getHeldTool", "Function expected 1 argument!"}}},
    dynamicCase{.name = "heldToolOfAnEmptyOrNoSlotIsNil",
                .setup =
                    [](dynamicWorld& f) {
                        // `a` holds a tool in slot 1 but has slot 0 selected, which is empty. `b`
                        // holds a tool in slot 0 but has slot -1 selected, which is no slot at
                        // all. Both must give nil without an error.
                        dynamic* d = f.prop();
                        f.name("a", d);
                        f.give(d, 1);
                        d->heldSlot = 0;
                        dynamic* e = f.prop();
                        f.name("b", e);
                        f.give(e, 0);
                        e->heldSlot = -1;
                    },
                .code = "return a:getHeldTool(), b:getHeldTool()",
                .results = {luaNil(), luaNil()}},

    // Motion.
    dynamicCase{.name = "positionOfAPlayerTellsItsClient",
                .setup = annPlaying,
                .code = "p:setPosition(4, 5, 6) return p:getPosition()",
                .results = {luaFloat(4), luaFloat(5), luaFloat(6)},
                .messages = {transformUpdateTo(0, 4, 5, 6)}},
    dynamicCase{.name = "positionKeepsTheRotationAndCountsARevision",
                .setup =
                    [](dynamicWorld& f) {
                        // The body is turned 1 radian about z before the script moves it. The case
                        // then checks that the first and fourth rotation values are the same
                        // before and after setPosition.
                        dynamic* d = f.prop();
                        f.name("a", d);
                        btTransform t = d->getWorldTransform();
                        t.setRotation(btQuaternion(btVector3(0, 0, 1), 1.0));
                        d->setWorldTransform(t);
                    },
                .code = "local before = {a:getRotation()} a:setPosition(1, 2, 3) local after = {a:getRotation()} "
                        "return before[1] == after[1] and before[4] == after[4]",
                .results = {luaBool(true)}},
    dynamicCase{.name = "wEachFirstHalfTurnAboutZ",
                .setup = threeProps,
                .code = "a:setRotation(0, 0, 0, 1)",
                .check =
                    [](dynamicWorld& f) {
                        // After setRotation(0, 0, 0, 1) the basis must send x to -x and leave z
                        // alone, which is a half turn about z. The position must stay at
                        // threeProps' (0, 10, 0).
                        const btMatrix3x3& m = first(f)->getWorldTransform().getBasis();
                        btVector3 x = m * btVector3(1, 0, 0), z = m * btVector3(0, 0, 1);
                        EXPECT_NEAR(x.x(), -1, 1e-12);
                        EXPECT_NEAR(x.y(), 0, 1e-12);
                        EXPECT_NEAR(z.z(), 1, 1e-12);
                        EXPECT_EQ(first(f)->position(), btVector3(0, 10, 0));
                    }},
    dynamicCase{.name = "quaternionsNeedNotBeNormalised",
                .setup = threeProps,
                .code = "a:setRotation(0, 0, 0, 3) return a:getRotation()",
                .results = {luaFloat(0), luaFloat(0), luaFloat(0), luaFloat(1)}},
    dynamicCase{.name = "rotationCopiesToSinglePrecision",
                .setup =
                    [](dynamicWorld& f) {
                        // `a` is given a 0.7 radian turn about the normalised (1, 2, 3). `b`
                        // copies it through the four values Lua returns. The check allows 1e-6
                        // because the copy goes through single precision.
                        threeProps(f);
                        btTransform t = first(f)->getWorldTransform();
                        t.setRotation(btQuaternion(btVector3(1, 2, 3).normalized(), 0.7));
                        first(f)->setWorldTransform(t);
                    },
                .code = "b:setRotation(a:getRotation())",
                .check =
                    [](dynamicWorld& f) {
                        // dynamics[0] is `a` and dynamics[1] is `b`, in the order threeProps added
                        // them.
                        btQuaternion qa = f.world->dynamics[0]->getOrientation();
                        btQuaternion qb = f.world->dynamics[1]->getOrientation();
                        for (int i = 0; i < 4; ++i)
                            EXPECT_NEAR(qa[i], qb[i], 1e-6);
                    }},
    dynamicCase{.name = "yawTurnsTheLookDirectionOnce",
                .setup = annPlaying,
                .code = "p:setRotation(math.pi / 2, 0, 0)",
                .messages = {transformUpdateTo(0, 1, 2, 3)},
                .check =
                    [](dynamicWorld& f) {
                        // Halving twice would leave it at (-0.71, 0.3, -0.71).
                        const float* look = f.world->dynamics[0]->lookDirection;
                        // The expected x is -1 and z is 0, while y must stay exactly 0.3f. The
                        // message still carries Ann's unchanged (1, 2, 3) position, because only
                        // the rotation changed.
                        EXPECT_NEAR(look[0], -1, 1e-6);
                        EXPECT_EQ(look[1], 0.3f);
                        EXPECT_NEAR(look[2], 0, 1e-6);
                    }},
    dynamicCase{.name = "rotationCountsAndRefusals",
                .setup = threeProps,
                .code = "a:setRotation(1, 2) a:setRotation(0, 0, 0, 0) a:setRotation(0/0, 0, 0) "
                        "a:setRotation(math.huge, 0, 0, 1) a:setRotation(1, 0, 0, 1/0) return a:getRotation()",
                .results = {luaFloat(1), luaFloat(0), luaFloat(0), luaFloat(0)},
                .errors = {{"setRotation", "Function takes 4 or 5 arguments!"},
                           {"setRotation", "Invalid rotation!"},
                           {"setRotation", "Invalid rotation!"},
                           {"setRotation", "Invalid rotation!"},
                           {"setRotation", "Invalid rotation!"}}},
    dynamicCase{.name = "velocityWakesAndTellsAPlayersClient",
                .setup =
                    [](dynamicWorld& f) {
                        // annPlaying adds Ann's avatar first, so threeProps' `a` is dynamics[1].
                        // It is put to sleep so the check can show that setVelocity wakes it. Only
                        // p's client gets a transform update, and it carries p's unchanged
                        // position.
                        annPlaying(f);
                        threeProps(f);
                        f.world->dynamics[1]->setActivationState(ISLAND_SLEEPING);
                    },
                .code = "a:setVelocity(1, 2, 3) p:setVelocity(0, 9, 0) return a:getVelocity()",
                .results = {luaFloat(1), luaFloat(2), luaFloat(3)},
                .messages = {transformUpdateTo(0, 1, 2, 3)},
                .check = [](dynamicWorld& f) { EXPECT_TRUE(f.world->dynamics[1]->isActive()); }},
    dynamicCase{.name = "nonFiniteNumbersAreRefused",
                .setup = threeProps,
                .code = "a:setPosition(0/0, 1, 1) a:setVelocity(1, math.huge, 1) a:setAngularVelocity(0, 0, -1/0) "
                        "a:setRestitution(0/0) a:setHeadPitch(0/0) a:setHealth(0/0) a:setGravity(0, 0/0, 0) "
                        "return a:getPosition()",
                .results = {luaFloat(0), luaFloat(10), luaFloat(0)},
                .errors = {{"setPosition", "Non-finite number passed!"},
                           {"", "Non-finite number passed!"},
                           {"setAngularVelocity", "Non-finite number passed!"},
                           {"setRestitution", "Non-finite number passed!"},
                           {"setHeadPitch", "Non-finite number passed!"},
                           {"setHealth", "Non-finite number passed!"},
                           {"", "Non-finite number passed!"}},
                .check =
                    [](dynamicWorld& f) {
                        // None of the refused setters may have touched the body. Health stays at
                        // 100 and velocity at zero. playerFlag stays false, so a refused
                        // setHeadPitch does not make it a player the way an accepted one does in
                        // walkingAndHeadPitchMakeAPlayer.
                        dynamic* d = first(f);
                        EXPECT_EQ(d->health, 100);
                        EXPECT_FALSE(d->playerFlag);
                        EXPECT_EQ(d->getLinearVelocity(), btVector3(0, 0, 0));
                    }},
    dynamicCase{.name = "gravityRange",
                .setup = threeProps,
                .code = "a:setGravity(0, -150, 0) b:setGravity(0, -100, 0) c:setGravity(101, 0, 0)",
                .errors = {{"", "dynamicSetGravity bad args - x,y,z must be between -100 and 100"},
                           {"", "dynamicSetGravity bad args - x,y,z must be between -100 and 100"}},
                .check =
                    [](dynamicWorld& f) {
                        // `a`'s -150 was refused, so it keeps the world gravity. `b`'s -100 is
                        // accepted, which shows the bound is inclusive. `c`'s 101 is refused but
                        // not checked here.
                        EXPECT_EQ(f.world->dynamics[0]->getGravity(), btVector3(0, worldGravity, 0));
                        EXPECT_EQ(f.world->dynamics[1]->getGravity(), btVector3(0, -100, 0));
                    }},
    dynamicCase{.name = "angularFactorRangeResolvesNoHandle",
                .setup =
                    [](dynamicWorld& f) {
                        // The stale handle's call logs the range error, not "Dynamic ID no longer
                        // valid". The arguments are judged before the handle is looked up. `a`'s
                        // (0, 1, 0) is kept, and `b` keeps the default (1, 1, 1) after its 1.5 is
                        // refused.
                        threeProps(f);
                        f.staleHandle();
                    },
                .code = "a:setAngularFactor(0, 1, 0) stale:setAngularFactor(0, 0/0, 0) b:setAngularFactor(1.5, 0, 0)",
                .errors = {{"setAngularFactor", "setAngularFactor bad args - x,y,z must be between 0 and 1"},
                           {"setAngularFactor", "setAngularFactor bad args - x,y,z must be between 0 and 1"}},
                .check =
                    [](dynamicWorld& f) {
                        EXPECT_EQ(f.world->dynamics[0]->getAngularFactor(), btVector3(0, 1, 0));
                        EXPECT_EQ(f.world->dynamics[1]->getAngularFactor(), btVector3(1, 1, 1));
                    }},
    dynamicCase{.name = "restitutionIsNotRangeChecked",
                .setup = threeProps,
                .code = "a:setRestitution(7.5)",
                .check = [](dynamicWorld& f) { EXPECT_EQ(first(f)->getRestitution(), 7.5); }},
    dynamicCase{.name = "walkingAndHeadPitchMakeAPlayer",
                .setup = threeProps,
                .code = "a:setWalking(false) b:setHeadPitch(5) c:setHeadPitch(-0.5) "
                        "return a:isPlayer(), b:isPlayer(), select(2, b:getCamDir()), (select(2, c:getCamDir()))",
                .results = {luaBool(true), luaBool(true), luaFloat(1), luaFloat(-0.5)}},
    dynamicCase{.name = "healthAtZeroRunsTheDeathRulesOnlyWithDamage",
                .setup =
                    [](dynamicWorld& f) {
                        // Only `a` can take damage, so only `a` is removed at health 0, leaving
                        // two dynamics and one removal of net id 0 sent to everyone. `b` and `c`
                        // simply keep the health they were given.
                        threeProps(f);
                        f.world->dynamics[0]->canTakeDamage = true;
                    },
                .code = "a:setHealth(0) b:setHealth(0) c:setHealth(-3) return getNumDynamics()",
                .results = {luaFloat(2)},
                .messages = {{serverType::addOrRemoveDynamic, everyone, true,
                              [](const testclient::serverMessage& m) {
                                  const auto* d = m.get<testclient::addOrRemoveDynamic>();
                                  ASSERT_NE(d, nullptr);
                                  EXPECT_FALSE(d->add);
                                  EXPECT_EQ(d->netId, 0u);
                              }}},
                .check =
                    [](dynamicWorld& f) {
                        // With `a` removed, the list has shifted: dynamics[0] is now `b` and
                        // dynamics[1] is `c`.
                        EXPECT_EQ(f.world->dynamics[0]->health, 0);
                        EXPECT_EQ(f.world->dynamics[1]->health, -3);
                    }},
    dynamicCase{.name = "removeRefusesItems",
                .setup =
                    [](dynamicWorld& f) {
                        // The item is added first and becomes dynamic 0, and the prop is dynamic
                        // 1. The refused remove leaves the indices unchanged, so getDynamicIdx(1)
                        // still finds the prop and removes it, leaving the count at 1.
                        f.world->addItem(f.wrench, 0, 1, 0);
                        f.prop();
                    },
                .code = "getDynamicIdx(0):remove() getDynamicIdx(1):remove() return getNumDynamics()",
                .results = {luaFloat(1)},
                .errors = {{"removeDynamicLua", "You can't remove an item with removeDynamic"}},
                .messages = {{serverType::addOrRemoveDynamic, everyone, true, nullptr}}},
    dynamicCase{.name = "canTakeDamageFlag",
                .setup = threeProps,
                .code = "a:setCanTakeDamage(1) b:setCanTakeDamage(nil)",
                .check =
                    [](dynamicWorld& f) {
                        // setCanTakeDamage reads its argument as a Lua truth value: 1 sets the
                        // flag and nil clears it.
                        EXPECT_TRUE(f.world->dynamics[0]->canTakeDamage);
                        EXPECT_FALSE(f.world->dynamics[1]->canTakeDamage);
                    }},
    dynamicCase{.name = "missingArgumentsReadAsNilAndLeaveTheCallersStack",
                .setup = threeProps,
                .code = "local keep = 'kept' a.setPosition() a:setVelocity() return keep, a:getVelocity()",
                .results = {luaText("kept"), luaFloat(0), luaFloat(0), luaFloat(0)},
                // The handle is read as the velocity's z: too few values shift
                // what is read.
                .errors = {{"setPosition", "No table for dynamic argument!"}, {"", "No table for dynamic argument!"}}},
};

} // namespace

// Registers queryCases under the name dynamicQueries, each case running on a dynamicWorld fixture.
SCRIPT_CASE_TABLE(dynamicQueries, dynamicWorld, queryCases);

// Listeners of the death event may remove the body the binding holds.
TEST_F(dynamicWorld, deathListenersMayRemoveTheBody)
{
    // A body that can take damage and has only 5 health, so setting it to 0 or dealing 10 damage
    // kills it.
    dynamic* target = prop();
    target->canTakeDamage = true;
    target->health = 5;
    name("a", target);
    // The listener removes the very body whose death it is told of, and returns false so the death
    // is not cancelled.
    ASSERT_TRUE(run(R"(
        deaths = 0
        function gone(d, cause) deaths = deaths + 1 d:remove() return false end
        registerEventListener("dynamicDeath", "gone")
    )"));
    // The setHealth call must finish without a Lua error even though the body was removed while
    // the binding was still handling it.
    ASSERT_TRUE(run("a:setHealth(0)")) << lastError;
    EXPECT_EQ(number("deaths"), 1);
    EXPECT_TRUE(world->dynamics.empty());
    EXPECT_EQ(testsupport::checkReferences(*world), "");

    // A second body goes through applyDamage instead of setHealth. 10 damage against 5 health
    // takes the same death path and listener.
    dynamic* second = prop();
    second->canTakeDamage = true;
    second->health = 5;
    name("b", second);
    ASSERT_TRUE(run("b:applyDamage(10, 'fall')")) << lastError;
    EXPECT_EQ(number("deaths"), 2);
    EXPECT_TRUE(world->dynamics.empty());
    // Steps the physics with the bodies gone, so the world must run with nothing left after
    // removals made during the listener.
    step(10);
}

// A listener that cancels keeps the body at health 1.
TEST_F(dynamicWorld, cancelledDeathKeepsTheBody)
{
    // No health is set here, so the body starts at the default, and setHealth(-2) is what triggers
    // the death event.
    dynamic* target = prop();
    target->canTakeDamage = true;
    name("a", target);
    ASSERT_TRUE(run(R"(
        function spare(d, cause) return true end
        registerEventListener("dynamicDeath", "spare")
        a:setHealth(-2)
    )")) << lastError;
    // The spare listener returns true, which cancels the death. The body stays and its health is
    // set to 1, not to the -2 that was asked for.
    EXPECT_EQ(target->health, 1);
}
