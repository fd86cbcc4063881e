// The dynamic handle's ropes, hinges, damage, items, names and projectiles,
// and the limits they meet in the world: hinges leave with their bodies, and
// dynamics and items never outnumber their wire ids.

#include "dynamicFixture.h"
#include "rope.h"

using namespace scripttest;
using namespace dynamictest;
using testclient::serverType;

namespace {

// Reads a rope node's position from its soft body. A negative index counts back from the end, so
// with 12 nodes node(r, -1) reads index 11, the end at the rope's second body.
btVector3 node(const rope* r, int i)
{
    return r->softBody->m_nodes[i < 0 ? r->nodeCount() + i : i].m_x;
}

// A soft-body node with zero inverse mass cannot be moved by forces, so this reports whether that
// end or node is fixed in place.
bool pinned(const rope* r, int i)
{
    return r->softBody->m_nodes[i < 0 ? r->nodeCount() + i : i].m_im == 0;
}

// A brick as `wall`, and one without a body as `ghost`.
void twoBricks(dynamicWorld& f)
{
    // The first brick is planted while the catalogue loader is still set, so it gets a rigid body.
    // Its pushed handle is stored as the global wall.
    pushBrick(f.L, f.plant(dynamicWorld::basicBrick(20, 1, 20)));
    setGlobalRaw(f.L, "wall");
    // Without the catalogue a brick gets no body.
    f.world->loader = nullptr;
    pushBrick(f.L, f.plant(dynamicWorld::basicBrick(30, 1, 30)));
    // The loader is put back before the ghost handle is stored, so only the ghost brick lacks a
    // body and later bricks in the same case get bodies again.
    f.world->loader = f.catalogue.get();
    setGlobalRaw(f.L, "ghost");
}

// Expects a rope message for one client that adds, not removes, a rope with the given node count.
// ASSERT_NE leaves the lambda before any field is read from a message of another shape.
sentMessage ropeAdded(int client, unsigned nodes)
{
    return {serverType::addOrRemoveRope, client, true, [=](const testclient::serverMessage& m) {
                const auto* r = m.get<testclient::addOrRemoveRope>();
                ASSERT_NE(r, nullptr);
                EXPECT_TRUE(r->add);
                EXPECT_EQ(r->nodeCount, nodes);
            }};
}

// Expects the shape-name message for net id 0, the first prop, with its text and float colour
// compared exactly.
sentMessage shapeName(const std::string& text, float r, float g, float b)
{
    return {serverType::dynamicShapeName, everyone, true, [=](const testclient::serverMessage& m) {
                const auto* n = m.get<testclient::dynamicShapeName>();
                ASSERT_NE(n, nullptr);
                EXPECT_EQ(n->netId, 0u);
                EXPECT_EQ(n->name, text);
                EXPECT_EQ(n->colour.r, r);
                EXPECT_EQ(n->colour.g, g);
                EXPECT_EQ(n->colour.b, b);
            }};
}

// Expects a node colour message carrying exactly one entry. The colour arrives as bytes, so a
// script value of 1 is expected as 255.
sentMessage nodeColour(const std::string& node, uint8_t r, uint8_t g, uint8_t b)
{
    return {serverType::nodeColors, everyone, true, [=](const testclient::serverMessage& m) {
                const auto* n = m.get<testclient::nodeColors>();
                ASSERT_NE(n, nullptr);
                ASSERT_EQ(n->nodes.size(), 1u);
                EXPECT_EQ(n->nodes[0].name, node);
                EXPECT_EQ(n->nodes[0].r, r);
                EXPECT_EQ(n->nodes[0].g, g);
                EXPECT_EQ(n->nodes[0].b, b);
            }};
}

// Each case is a setup, a script, and the return values, error lines, client messages and world
// state expected after the script runs.
const std::vector<dynamicCase> ropeCases = {
    dynamicCase{.name = "ropeBetweenOriginsAnchoredFirstToTheOther",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        f.addClient();
                    },
                .code = "a:attachByRope(b, 10)",
                .messages = {ropeAdded(0, 12)},
                .check =
                    [](dynamicWorld& f) {
                        ASSERT_EQ(f.world->ropes.size(), 1u);
                        const rope* r = f.world->ropes[0];
                        // The called handle's argument becomes bodyA and the caller becomes bodyB.
                        // Ten links come out as twelve nodes, laid from b's origin to a's origin.
                        EXPECT_EQ(r->bodyA, dyn(f, 1));
                        EXPECT_EQ(r->bodyB, dyn(f, 0));
                        EXPECT_EQ(r->nodeCount(), 12);
                        EXPECT_EQ(node(r, 0), btVector3(5, 10, 0));
                        EXPECT_EQ(node(r, -1), btVector3(0, 10, 0));
                        // Without a fixeds argument the first node is left free.
                        EXPECT_FALSE(pinned(r, 0));
                    }},
    dynamicCase{.name = "ropeEndsGivenAndBothPinned",
                .setup = threeProps,
                .code = "a:attachByRope(b, 10, 1, 2, 3, 4, 5, 6, 3)",
                .check =
                    [](dynamicWorld& f) {
                        ASSERT_EQ(f.world->ropes.size(), 1u);
                        const rope* r = f.world->ropes[0];
                        // The first coordinate triple (1,2,3) lands on the last node, at the
                        // caller's end, and the second (4,5,6) on node 0. A fixeds value of 3 pins
                        // both ends.
                        EXPECT_EQ(node(r, 0), btVector3(4, 5, 6));
                        EXPECT_EQ(node(r, -1), btVector3(1, 2, 3));
                        EXPECT_TRUE(pinned(r, 0));
                        EXPECT_TRUE(pinned(r, -1));
                    }},
    dynamicCase{.name = "ropeRefusals",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        f.staleHandle();
                    },
                .code = "a:attachByRope(b, 51) a:attachByRope(b, 0) a:attachByRope(b, 10, 0, 0, 0, 5, 5, 5, 4) "
                        "a:attachByRope(b, 10, 0, 0, 0, 5, 5, 5, -1) a:attachByRope(b, 10, 0) "
                        "a:attachByRope(stale, 10) stale:attachByRope(a, 10, 0, 0, 0, 1, 1, 1) "
                        "a:attachByRope(b, 10, 0, 0/0, 0, 5, 5, 5) return #{}",
                .results = {luaInt(0)},
                .errors = {{"attachByRope", "Number of links should be between 1 and 50!"},
                           {"attachByRope", "Number of links should be between 1 and 50!"},
                           {"attachByRope", "fixeds should be 0,1,2, or 3"},
                           {"attachByRope", "fixeds should be 0,1,2, or 3"},
                           {"attachByRope", "Function expected 3, 9, or 10 arguments!"},
                           {"attachByRope", "Dynamic ID no longer valid"},
                           {"attachByRope", "Invalid dynamic pass for one of the arguments!"},
                           {"attachByRope", "Dynamic ID no longer valid"},
                           {"attachByRope", "Invalid dynamic pass for one of the arguments!"},
                           {"attachByRope", "Non-finite number passed!"}},
                .check = [](dynamicWorld& f) { EXPECT_TRUE(f.world->ropes.empty()); }},
    dynamicCase{.name = "ropeToABrickBody",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        twoBricks(f);
                    },
                .code = "a:attachByRopeBrick(wall, 5)",
                .check =
                    [](dynamicWorld& f) {
                        ASSERT_EQ(f.world->ropes.size(), 1u);
                        const rope* r = f.world->ropes[0];
                        const brick* wall = f.world->allBricks[0];
                        // For a brick target the rope's first body is the brick's rigid body, and
                        // node 0 starts at that body's origin.
                        EXPECT_EQ(r->bodyA, wall->rigidBody);
                        EXPECT_EQ(r->bodyB, dyn(f, 0));
                        EXPECT_EQ(node(r, 0), wall->rigidBody->getWorldTransform().getOrigin());
                        EXPECT_EQ(node(r, -1), btVector3(0, 10, 0));
                    }},
    dynamicCase{.name = "ropeToABrickRefusals",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        twoBricks(f);
                        f.staleHandle();
                        // A third brick is planted and named gone, then taken out of the world, so
                        // its Lua handle outlives the brick.
                        pushBrick(f.L, f.plant(dynamicWorld::basicBrick(40, 1, 40)));
                        setGlobalRaw(f.L, "gone");
                        f.world->removeBrick(f.world->allBricks.back(), false);
                    },
                .code = "a:attachByRopeBrick(ghost, 5) a:attachByRopeBrick(gone, 5) stale:attachByRopeBrick(wall, 5) "
                        "a:attachByRopeBrick(wall, 5, 1)",
                .errors = {{"attachByRopeBrick", "Brick didn't have body. Maybe collision was off?"},
                           {"attachByRopeBrick", "Brick is no longer in the world!"},
                           {"attachByRopeBrick", "Invalid dynamic or brick for one of the arguments!"},
                           {"attachByRopeBrick", "Dynamic ID no longer valid"},
                           {"attachByRopeBrick", "Invalid dynamic or brick for one of the arguments!"},
                           {"attachByRopeBrick", "Function expected 3, 9, or 10 arguments!"}},
                .check = [](dynamicWorld& f) { EXPECT_TRUE(f.world->ropes.empty()); }},
    dynamicCase{.name = "clearRopesTakesEveryRopeOfTheBodyOnly",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        twoBricks(f);
                    },
                .code = "a:attachByRope(b, 3) a:attachByRope(b, 4) b:attachByRope(c, 5) a:attachByRopeBrick(wall, 6) "
                        "a:clearRopes()",
                .check =
                    [](dynamicWorld& f) {
                        ASSERT_EQ(f.world->ropes.size(), 1u);
                        // The survivor was made by b:attachByRope(c), so c is bodyA and b is
                        // bodyB, the same argument-first order as above.
                        EXPECT_EQ(f.world->ropes[0]->bodyA, dyn(f, 2));
                        EXPECT_EQ(f.world->ropes[0]->bodyB, dyn(f, 1));
                    }},

    // Hinges.
    dynamicCase{.name = "hingeHoldsTheOriginsTogether",
                .setup = threeProps,
                .code = "a:attachByHinge(b) a:attachByHinge(b)",
                .check =
                    [](dynamicWorld& f) {
                        ASSERT_EQ(f.world->hinges.size(), 2u);
                        const hinge& h = f.world->hinges[0];
                        EXPECT_EQ(h.bodyA, dyn(f, 1));
                        EXPECT_EQ(h.bodyB, dyn(f, 0));
                        // Each hinge is limited to plus or minus a quarter turn, pi/4 radians.
                        EXPECT_NEAR(h.constraint->getLowerLimit(), -0.7853981633974483, 1e-12);
                        EXPECT_NEAR(h.constraint->getUpperLimit(), 0.7853981633974483, 1e-12);
                        // After 60 steps the hinge should have pulled the two prop origins within
                        // 0.5 of each other.
                        f.step(60);
                        btVector3 gap = dyn(f, 0)->position() - dyn(f, 1)->position();
                        EXPECT_LT(gap.length(), 0.5);
                    }},
    dynamicCase{.name = "hingeRefusals",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        f.staleHandle();
                        // Dynamic c receives an item in slot 0, and that held item is named held.
                        f.give(dyn(f, 2), 0);
                        f.name("held", f.world->items[0]);
                    },
                .code = "a:attachByHinge() a:attachByHinge(b, c) a:attachByHinge(a) a:attachByHinge(stale) "
                        "a:attachByHinge(held)",
                .errors = {{"attachByHinge", "Function expected 2 arguments!"},
                           {"attachByHinge", "Function expected 2 arguments!"},
                           {"attachByHinge", "Invalid dynamic pass for one of the arguments!"},
                           {"attachByHinge", "Dynamic ID no longer valid"},
                           {"attachByHinge", "Invalid dynamic pass for one of the arguments!"},
                           {"attachByHinge", "Invalid dynamic pass for one of the arguments!"}},
                .check = [](dynamicWorld& f) { EXPECT_TRUE(f.world->hinges.empty()); }},
    dynamicCase{.name = "removingABodyTakesItsHinges",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        f.name("tool", f.world->addItem(f.wrench, 0, 12, 0));
                    },
                .code = "a:attachByHinge(b) c:attachByHinge(b) tool:attachByHinge(a) b:remove()",
                .messages = {{serverType::addOrRemoveDynamic, everyone, true, nullptr}},
                .check =
                    [](dynamicWorld& f) {
                        ASSERT_EQ(f.world->hinges.size(), 1u);
                        // Removing the loose item takes the last hinge. The steps afterwards run
                        // physics with no constraint left on a removed body.
                        f.world->removeItem(f.world->items[0]);
                        EXPECT_TRUE(f.world->hinges.empty());
                        f.step(10);
                    }},
    dynamicCase{.name = "pickingUpAHingedItemTakesItsHinge",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        f.name("tool", f.world->addItem(f.wrench, 0, 12, 0));
                    },
                .code = "tool:attachByHinge(a) return b:giveItem(tool)",
                .results = {luaBool(true)},
                .check =
                    [](dynamicWorld& f) {
                        EXPECT_TRUE(f.world->hinges.empty());
                        f.step(10);
                    }},

    // Damage.
    dynamicCase{.name = "damageReachesTheDeathRulesWithItsCause",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        // All three props can take damage and have 5 health, so 10 damage is
                        // lethal to each.
                        for (std::size_t i = 0; i < 3; ++i) {
                            dyn(f, i)->canTakeDamage = true;
                            dyn(f, i)->health = 5;
                        }
                        // The listener records each death cause and returns true.
                        f.run("causes = {} function died(d, cause) causes[#causes + 1] = cause return true end "
                              "registerEventListener('dynamicDeath', 'died')");
                    },
                .code = "a:applyDamage(10) b:applyDamage(10, 7) c:applyDamage(10, {}) c:applyDamage(-5) "
                        "c:applyDamage() c:applyDamage(1, 'x', 2) return causes[1], causes[2], #causes",
                .results = {luaText(""), luaText("7"), luaInt(2)},
                .errors = {{"applyDamage", "Invalid cause string!"},
                           {"applyDamage", "This function takes 2 or 3 arguments!"},
                           {"applyDamage", "This function takes 2 or 3 arguments!"}},
                .check = [](dynamicWorld& f) { EXPECT_EQ(dyn(f, 2)->health, 5); }},

    // Items.
    dynamicCase{.name = "giveItemFillsTheFirstFreeSlotAndTellsTheController",
                .setup =
                    [](dynamicWorld& f) {
                        // Ann's avatar already holds an item in slot 0 and a hammer in slot 2, so
                        // slot 1 is the first free slot.
                        dynamic* avatar = f.player("Ann")->player;
                        f.name("p", avatar);
                        f.give(avatar, 0);
                        f.give(avatar, 2, f.hammer);
                        f.name("tool", f.world->addItem(f.hammer, 0, 1, 0));
                    },
                .code = "return p:giveItem(tool)",
                .results = {luaBool(true)},
                .messages = {{serverType::inventorySlot, 0, true,
                              [](const testclient::serverMessage& m) {
                                  const auto* s = m.get<testclient::inventorySlot>();
                                  ASSERT_NE(s, nullptr);
                                  // The inventory message goes only to client 0 and reports slot 1
                                  // filled with item type id 1.
                                  EXPECT_EQ(s->slot, 1u);
                                  EXPECT_TRUE(s->filled);
                                  EXPECT_EQ(s->itemTypeId, 1u);
                              }}},
                .check = [](dynamicWorld& f) { EXPECT_EQ(dyn(f, 0)->inventory[1], f.world->items[2]); }},
    dynamicCase{.name = "giveItemRefusals",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        // All three of a's slots are filled, so a cannot take the loose wrench.
                        for (int slot = 0; slot < 3; ++slot)
                            f.give(dyn(f, 0), slot);
                        f.name("held", dyn(f, 0)->inventory[0]);
                        f.name("loose", f.world->addItem(f.wrench, 0, 1, 0));
                        f.staleHandle();
                    },
                .code = "return a:giveItem(loose), b:giveItem(), b:giveItem(stale), stale:giveItem(loose), "
                        "loose:giveItem(loose), b:giveItem(held), b:giveItem(a)",
                .results = {luaBool(false), luaBool(false), luaBool(false), luaBool(false), luaBool(false),
                            luaBool(false), luaBool(false)},
                .errors = {{"giveItem", "Function expects 2 arguments!"},
                           {"giveItem", "Item ID no longer valid"},
                           {"giveItem", "Invalid item!"},
                           {"giveItem", "Dynamic ID no longer valid"},
                           {"giveItem", "Invalid dynamic!"},
                           {"giveItem", "Invalid item!"},
                           {"giveItem", "Cannot put that item into that slot."},
                           {"giveItem", "Item ID no longer valid"},
                           {"giveItem", "Invalid item!"}}},
    dynamicCase{.name = "switchingToNoSlotHolstersEverything",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        f.give(dyn(f, 0), 0);
                        f.give(dyn(f, 0), 2);
                        // The item in slot 0 is marked as fired, so the test can show that
                        // holstering clears it.
                        f.world->items[0]->fired = true;
                    },
                .code = "a:switchHeldSlot(2) local two = a:getHeldTool().id a:switchHeldSlot(3) "
                        "local three = a:getHeldTool() a:switchHeldSlot(-1) return two, three, a:getHeldTool()",
                .results = {luaInt(4), luaNil(), luaNil()},
                .check =
                    [](dynamicWorld& f) {
                        EXPECT_EQ(dyn(f, 0)->heldSlot, -1);
                        // After switching to -1, every item is holstered and none keeps its fired
                        // flag.
                        for (item* it : f.world->items) {
                            EXPECT_TRUE(it->holstered);
                            EXPECT_FALSE(it->fired);
                        }
                    }},
    dynamicCase{.name = "firingWithNothingInHand",
                .setup =
                    [](dynamicWorld& f) {
                        threeProps(f);
                        // Only slot 1 is filled. Selecting slot 7, then the empty slot 0, leaves
                        // nothing in hand.
                        f.give(dyn(f, 0), 1);
                    },
                .code = "a:switchHeldSlot(7) a:fireHeldGun() a:switchHeldSlot(0) a:fireHeldGun()",
                .errors = {{"fireHeldGun", "Dynamic was not holding item!"}}},

    // Names and node colours.
    dynamicCase{.name = "shapeNameKeepsItsColourWithoutOne",
                .setup = threeProps,
                .code = "a:setShapeName('Box', 0.5, 0.25, 1) a:setShapeName(12)",
                .messages = {shapeName("Box", 0.5, 0.25, 1), shapeName("12", 0.5, 0.25, 1)}},
    dynamicCase{.name = "shapeNameRefusals",
                .setup = threeProps,
                .code = "a:setShapeName('x', 1, 2) a:setShapeName({}) a:setShapeName({}, 1, 1, 1) return 'after'",
                .results = {luaText("after")},
                .errors = {{"setShapeName", "setShapeName can have 2 or 5 arguments, was passed: 4"},
                           {"setShapeName", "Invalid string parameter passed!"},
                           {"setShapeName", "Invalid string parameter passed!"}}},
    dynamicCase{.name = "nodeColourKeepsOneEntryPerName",
                .setup = threeProps,
                .code = "a:setNodeColor('', 1, 1, 1) a:setNodeColor('head', 1, 0, 0) a:setNodeColor('head', 0, 1, 0) "
                        "a:setNodeColor('head', 1, 1) a:setNodeColor({}, 1, 1, 1)",
                .errors = {{"setNodeColor", "Function requires 5 arguments."},
                           {"setNodeColor", "Invalid string parameter passed!"}},
                .messages = {nodeColour("head", 255, 0, 0), nodeColour("head", 0, 255, 0)},
                .check =
                    [](dynamicWorld& f) {
                        ASSERT_EQ(dyn(f, 0)->nodeNames.size(), 1u);
                        // The stored colour keeps the script's 0..1 values, while the message
                        // carries bytes.
                        EXPECT_EQ(dyn(f, 0)->nodeColorValues[0], btVector3(0, 1, 0));
                    }},

    // Projectiles.
    dynamicCase{.name = "projectileMovesAndNeverSleeps",
                .setup = [](dynamicWorld& f) { f.addClient(); },
                .code = "local p = addProjectile(1, 0, 10, 0, 0, 50, 0, 7) "
                        "return p:isProjectile(), getNumProjectiles(), p:getPosition()",
                .results = {luaBool(true), luaFloat(1), luaFloat(0), luaFloat(10), luaFloat(0)},
                .messages = {{serverType::addOrRemoveDynamic, 0, true, nullptr}},
                .check =
                    [](dynamicWorld& f) {
                        dynamic* p = f.world->projectiles.at(0);
                        // The numeric tag is stored as the text "7".
                        EXPECT_EQ(p->projectileTag, "7");
                        EXPECT_EQ(p->getLinearVelocity(), btVector3(0, 50, 0));
                        // DISABLE_DEACTIVATION keeps Bullet from putting the body to sleep, so the
                        // projectile keeps its velocity.
                        EXPECT_EQ(p->getActivationState(), DISABLE_DEACTIVATION);
                    }},
    dynamicCase{.name = "projectileRefusals",
                .code = "return addProjectile(4, 0, 10, 0, 0, 50, 0), addProjectile(-1, 0, 0, 0, 0, 0, 0), "
                        "addProjectile(0, 0, 0, 0, 0, 0), addProjectile(0, 0, 0, 0, 0, 0, 0, {}), "
                        "addProjectile(0, 0, 0, 0, 0, 1/0, 0), getNumProjectiles()",
                .results = {luaNil(), luaNil(), luaNil(), luaNil(), luaNil(), luaFloat(0)},
                .errors = {{"addProjectile", "Type ID out of range!"},
                           {"addProjectile", "Type ID out of range!"},
                           {"addProjectile", "Function requires 7 or 8 arguments!"},
                           {"addProjectile", "Invalid tag string argument!"},
                           {"addProjectile", "Non-finite number passed!"}}},
};

} // namespace

// Turns every entry of ropeCases into a test named under dynamicActions on the dynamicWorld
// fixture.
SCRIPT_CASE_TABLE(dynamicActions, dynamicWorld, ropeCases);

// Hinge a to b, remove b and a hinged item, and let the physics run.
TEST_F(dynamicWorld, hingesLeaveWithEitherBody)
{
    threeProps(*this);
    // The wrench is placed at (0,12,0) and named tool, so it can be hinged like a dynamic.
    name("tool", world->addItem(wrench, 0, 12, 0));
    // Three hinges are made: a-b, tool-c and c-a.
    ASSERT_TRUE(run("a:attachByHinge(b) tool:attachByHinge(c) c:attachByHinge(a)")) << lastError;
    ASSERT_EQ(world->hinges.size(), 3u);
    // Two steps first, so the constraints have acted before any body goes away.
    step(2);
    ASSERT_TRUE(run("b:remove()")) << lastError;
    world->removeItem(world->items[0]);
    // Removing b takes a-b, and removing the item takes tool-c. The survivor, c:attachByHinge(a),
    // has a as its bodyA.
    ASSERT_EQ(world->hinges.size(), 1u);
    EXPECT_EQ(world->hinges[0].bodyA, dyn(*this, 0));
    step(10);
    // An empty string means the world found no reference to a removed body or hinge.
    EXPECT_EQ(testsupport::checkReferences(*world), "");
    ASSERT_TRUE(run("a:remove()")) << lastError;
    // Removing the hinge's other body clears the last one, showing that either end works.
    EXPECT_TRUE(world->hinges.empty());
    step(10);
}

// Firing the held item raises weaponFire from the eye along the look
// direction, and tells every client but the shooter's.
TEST_F(dynamicWorld, firingTheHeldItem)
{
    clientData* ann = player("Ann", 0, 5, 0);
    clientData* bob = addClient();
    dynamic* avatar = ann->player;
    // With the avatar at height 5 and a hit offset of 2, the shot should start at y = 7.
    avatar->modelType->hitOffset[1] = 2;
    avatar->lookDirection[0] = 0;
    // The look direction's z is set to 1, so the sixth value passed to the listener is expected to
    // be 1.
    avatar->lookDirection[2] = 1;
    give(avatar, 0);
    name("p", avatar);
    ASSERT_TRUE(run(R"(
        function fired(shooter, it, x, y, z, dx, dy, dz) shot = {x, y, z, dx, dy, dz} end
        registerEventListener("weaponFire", "fired")
    )"));
    // Earlier messages are drained first, so the later take() holds only what firing sent.
    recorder.take();
    ASSERT_TRUE(run("p:fireHeldGun()")) << lastError;
    // shot[2] is the start height (5 + 2 = 7) and shot[6] is the z of the direction.
    getGlobalRaw(L, "shot");
    lua_rawgeti(L, -1, 2);
    EXPECT_EQ(lua_tonumber(L, -1), 7);
    lua_rawgeti(L, -2, 6);
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    // Clears the table and the two numbers pushed onto the Lua stack above.
    lua_settop(L, 0);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    // The one message goes to Bob only. Ann, the shooter, gets no itemFired.
    EXPECT_EQ(sent[0].to, bob->handle);
    testclient::serverMessage m = testclient::decodeServerMessage(sent[0].message);
    ASSERT_NE(m.command("itemFired"), nullptr);
}

// Listeners of the weapon event may remove the shooter.
TEST_F(dynamicWorld, aFireListenerMayRemoveTheShooter)
{
    dynamic* shooter = prop();
    give(shooter, 0);
    name("a", shooter);
    // The listener removes the shooter while its own fire call is still running.
    ASSERT_TRUE(run(R"(
        function fired(s) s:remove() end
        registerEventListener("weaponFire", "fired")
        a:fireHeldGun()
    )")) << lastError;
    // Nothing is left in the world, and no stale reference to the removed shooter or its item
    // remains.
    EXPECT_TRUE(world->dynamics.empty());
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

// Dynamics and items share 4,096 wire ids: with all of them held, nothing
// new is made rather than a live object's id reused.
TEST_F(dynamicWorld, noDynamicWithoutAFreeWireId)
{
    world->physicsWorld = nullptr; // 4,096 bodies without a broadphase to fill
    // 4,095 dynamics plus one item fill all 4,096 ids.
    for (int i = 0; i < 4095; ++i)
        ASSERT_NE(world->addDynamic(1, 0, 0, 0), nullptr);
    ASSERT_NE(world->addItem(wrench, 0, 0, 0), nullptr);
    // The log is cleared so that errorLines sees only the refusals below.
    log.clear();
    ASSERT_TRUE(run("made = {addDynamic(), addProjectile(1, 0, 0, 0, 0, 0, 0)}")) << lastError;
    EXPECT_EQ(world->addItem(wrench, 0, 0, 0), nullptr);
    // The script's addDynamic logs under no function name and addProjectile under its own. The
    // third line comes from the direct addItem call.
    EXPECT_EQ(errorLines(log.lines), (std::vector<logLine>{{"", "No free dynamic id!"},
                                                            {"addProjectile", "No free dynamic id!"},
                                                            {"", "No free dynamic id!"}}));
    // The 4,096 entries are the 4,095 added bodies plus the item, so the refused calls added
    // nothing.
    EXPECT_EQ(world->dynamics.size(), 4096u);
    EXPECT_TRUE(world->projectiles.empty());

    // One freed id is taken again, and it is the only wire id not in use.
    int32_t freed = world->dynamics[100]->netId;
    // Freeing the dynamic at index 100 frees exactly one id.
    world->removeDynamic(world->dynamics[100], true);
    dynamic* again = world->addDynamic(1, 0, 0, 0);
    ASSERT_NE(again, nullptr);
    // Only the low 12 bits, which cover 0 to 4095, are compared. The new body must take the single
    // id that was freed.
    EXPECT_EQ(again->netId & 0xFFF, freed);
}
