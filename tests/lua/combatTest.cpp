/*
 * Drives the server's combat rules through a Lua-backed test world: spawning an avatar with its
 * tools, spawn and death listeners, damage and its effects, death and the respawn queue, radius
 * impulses, and weapon fire with its cooldown, trail and ray. The fixture builds a player box
 * type, two tools and four hurt sounds, then empties the recorder so each test starts with no
 * messages. Tests read outgoing messages back through the recorder, either as a list of types or
 * by decoding the 5-bit type and the fields after it. They call recorder.take() before each action
 * whose messages they check.
 */
#include "combat.h"
#include "dynamic.h"
#include "dynamicType.h"
#include "item.h"
#include "luaFixture.h"
#include "worldUpkeep.h"

#include <cmath>
#include <limits>

using testsupport::luaFixture;
using testsupport::recordedMessage;

namespace {

struct combatFixture : luaFixture {
    clientData* client = nullptr;
    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        boxType(); // type 0: the player
        toolType("Hammer");
        toolType("Wrench");
        // Four hurt sounds, oof1 to oof4, for applyDamage to pick from;
        // hurtEffectsAndTheSoundCounter expects them by name.
        for (int i = 1; i <= 4; ++i)
            world->addSoundType("oof" + std::to_string(i), "oof.wav");
        client = addClient();
        client->playerName = "Ann";
        client->playerColor[1] = 0.5f;
        // Drops the messages sent while the client was added, so each test sees only what its own
        // actions send.
        recorder.take();
    }

    // Empties the recorder and keeps each message's type in send order; a second call returns only
    // what was sent since the first.
    std::vector<unsigned> types()
    {
        std::vector<unsigned> out;
        for (const recordedMessage& m : recorder.take())
            out.push_back(m.type());
        return out;
    }

    // Spawns as a real spawn would and returns the client's player afterwards, which is still the
    // previous one when a listener cancels the spawn.
    dynamic* spawn(float x = 1, float y = 2, float z = 3)
    {
        world->spawnPlayer(client, x, y, z);
        return client->player;
    }

    // Collects the names carried by type-6 messages by skipping the 5-bit type and reading the
    // first string, as the vignette and itemFired messages are read; other messages are dropped
    // and the recorder is emptied.
    std::vector<std::string> namedCommands()
    {
        std::vector<std::string> out;
        for (const recordedMessage& m : recorder.take()) {
            if (m.type() != 6)
                continue;
            zun::packet p = m.reader();
            p.readUInt(5);
            out.push_back(std::string(p.readString()));
        }
        return out;
    }
};

} // namespace

TEST_F(combatFixture, spawnMakesAControlledAvatarWithTools)
{
    // Spawned at (1,2,3), the avatar takes the client's name and colour, binds the camera, and
    // holds Wrench in slot 0 and Hammer in slot 1.
    dynamic* avatar = spawn(1, 2, 3);
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->playerFlag);
    EXPECT_EQ(avatar->position(), btVector3(1, 2, 3));
    EXPECT_EQ(avatar->shapeName, "Ann");
    EXPECT_EQ(avatar->tintColor[1], 0.5f);
    EXPECT_EQ(client->cameraTarget, avatar);
    EXPECT_TRUE(client->cameraBound);
    ASSERT_NE(avatar->inventory[0], nullptr);
    EXPECT_EQ(avatar->inventory[0]->itemKind->displayName, "Wrench");
    EXPECT_EQ(avatar->inventory[1]->itemKind->displayName, "Hammer");
    EXPECT_EQ(avatar->getLinearVelocity(), btVector3(0, 0, 0));
    // New dynamic, its name, start controlling, camera, then per tool the
    // item and the client's slot.
    EXPECT_EQ(types(), (std::vector<unsigned>{1, 16, 13, 4, 18, 22, 18, 22}));

    // Spawning again replaces the avatar and its tools.
    int oldId = avatar->netId;
    // A second spawn must remove the first avatar and both its tools, so the item count stays at 2
    // instead of growing to 4.
    dynamic* second = spawn(0, 5, 0);
    EXPECT_NE(second->netId, oldId);
    EXPECT_EQ(world->dynamicByNetId(oldId), nullptr);
    EXPECT_EQ(world->items.size(), 2u);
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

TEST_F(combatFixture, spawnListenersMoveOrCancel)
{
    // The listener receives the client, the position and the cancel flag and returns them; its y +
    // 10 moves a spawn at y 2 to y 12.
    ASSERT_TRUE(run(R"(
        function higher(c, x, y, z, cancel) return c, x, y + 10, z, false end
        registerEventListener("spawnPlayer", "higher")
    )"));
    EXPECT_EQ(spawn(1, 2, 3)->position(), btVector3(1, 12, 3));
    ASSERT_TRUE(run(R"(
        function veto(c, x, y, z, cancel) return c, x, y, z, true end
        registerEventListener("spawnPlayer", "veto")
    )"));
    // With the veto listener also registered, the spawn is cancelled: the current avatar stays and
    // no message goes out.
    dynamic* kept = client->player;
    recorder.take();
    world->spawnPlayer(client, 9, 9, 9);
    EXPECT_EQ(client->player, kept);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(combatFixture, aListenerThatKicksTheClientStopsTheSpawn)
{
    // A Lua-callable function that removes the most recently added client, which is the fixture's
    // client, from inside the listener.
    define("forget", [](lua_State* L) -> int {
        lua_settop(L, 0);
        common_lua->removeClient(common_lua->clients.back());
        return 0;
    });
    ASSERT_TRUE(run(R"(
        function leave(c, x, y, z, cancel) forget() return c, x, y, z, false end
        registerEventListener("spawnPlayer", "leave")
    )"));
    world->spawnPlayer(client, 0, 0, 0);
    // The listener removed this client, so the fixture's pointer is cleared and not used again.
    client = nullptr;
    // Nothing was left behind after the client disappeared in the middle of its spawn.
    EXPECT_TRUE(world->dynamics.empty());
}

TEST_F(combatFixture, missingPlayerTypeOrToolsAreHandled)
{
    // The lower-case name no longer matches, so slot 0 stays empty while the Hammer still goes to
    // slot 1.
    world->itemTypes[1]->displayName = "wrench"; // the rule wants "Wrench" exactly
    dynamic* avatar = spawn();
    EXPECT_EQ(avatar->inventory[0], nullptr);
    ASSERT_NE(avatar->inventory[1], nullptr);

    // A player type that failed to load makes no avatar, and nothing breaks.
    world->removeDynamic(avatar, false);
    // A player type with no shape makes spawnPlayer log once and create nothing; the shape is put
    // back afterwards so the type is whole again.
    btCompoundShape* saved = world->dynamicTypes[0]->shape;
    world->dynamicTypes[0]->shape = nullptr;
    world->spawnPlayer(client, 0, 0, 0);
    EXPECT_EQ(client->player, nullptr);
    EXPECT_EQ(log.count("Dynamic type 0 has no model"), 1);
    world->dynamicTypes[0]->shape = saved;
}

TEST_F(combatFixture, hurtEffectsAndTheSoundCounter)
{
    emitterType* ouch = namedEmitterType("ouchEmitter");
    // Raises the hit point 4.5 above the body; this is checked against cameraPosition after the
    // loop.
    world->dynamicTypes[0]->hitOffset[1] = 4.5f;
    dynamic* avatar = spawn(0, 10, 0);
    avatar->canTakeDamage = true;
    recorder.take();
    struct row {
        float damage;
        float strength;
        const char* sound; // null: none
    };
    // Vignette strength is damage / 25: 10 gives 0.4, 25 gives 1 and 50 gives 2. Below 10 no sound
    // plays; from 10 up the expected names run oof4, oof1, oof2, so the choice advances from one
    // sounded hit to the next.
    const row rows[] = {{0, 0, nullptr}, {9.99f, 9.99f / 25, nullptr}, {10, 0.4f, "oof4"}, {25, 1, "oof1"},
                        {50, 2, "oof2"}};
    for (const row& r : rows) {
        // Each hit sends the emitter to everyone first, then the vignette to the victim's client
        // only, then a sound if there is one.
        world->applyDamage(avatar, r.damage, "test");
        auto sent = recorder.take();
        ASSERT_GE(sent.size(), 2u) << r.damage;
        EXPECT_EQ(sent[0].type(), 31u); // the ouch emitter, to everyone
        zun::packet vignette = sent[1].reader();
        vignette.readUInt(5);
        EXPECT_EQ(std::string(vignette.readString()), "vignette");
        EXPECT_FLOAT_EQ(vignette.readFloat(), r.strength);
        EXPECT_FALSE(vignette.readBit());
        EXPECT_EQ(sent[1].to, client->handle);
        if (r.sound) {
            ASSERT_EQ(sent.size(), 3u) << r.damage; // no other client: only the victim's copy
            zun::packet sound = sent[2].reader();
            sound.readUInt(5);
            EXPECT_EQ(world->soundNames[sound.readUInt(10)], r.sound);
        } else {
            EXPECT_EQ(sent.size(), 2u);
        }
    }
    // After all rows health is 100 - 94.99 = 5.01, so the avatar is still alive.
    EXPECT_FLOAT_EQ(avatar->health, 100 - 0 - 9.99f - 10 - 25 - 50);
    EXPECT_FLOAT_EQ(client->cameraPosition[1], 10 + 4.5f); // the head, where the hit offset puts it
    (void)ouch;
}

TEST_F(combatFixture, damageRefusals)
{
    dynamic* avatar = spawn();
    recorder.take();
    // The avatar starts with canTakeDamage false, so this hit changes nothing.
    world->applyDamage(avatar, 50, "x"); // cannot take damage
    avatar->canTakeDamage = true;
    // Negative damage is ignored without a log line; only the NaN hit logs.
    world->applyDamage(avatar, -5, "x");
    EXPECT_EQ(avatar->health, 100);
    world->applyDamage(avatar, NAN, "x");
    EXPECT_EQ(avatar->health, 100);
    EXPECT_EQ(log.count("Damage must be a finite number."), 1);
    // None of the refused hits sent anything.
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(combatFixture, deathQueuesARespawn)
{
    struct row {
        int respawnMs;
        std::string line;
    };
    // 4500 ms is announced as 5 seconds, the same as 5000 ms.
    for (const row& r : {row{5000, "You will respawn in 5 seconds."}, row{4500, "You will respawn in 5 seconds."},
                         row{0, "You will respawn in 0 seconds."}}) {
        world->respawnTimeMs = r.respawnMs;
        dynamic* avatar = spawn(0, 20, 0);
        avatar->canTakeDamage = true;
        recorder.take();
        world->applyDamage(avatar, 100, "fall"); // health exactly 0 is death
        EXPECT_EQ(client->player, nullptr);
        EXPECT_EQ(client->cameraTarget, nullptr);
        EXPECT_FALSE(client->cameraBound);
        EXPECT_TRUE(client->freeLook);
        // Death frees the camera and queues the client once, due at now plus respawnTimeMs.
        ASSERT_EQ(world->respawnQueue, (std::vector<clientData*>{client}));
        EXPECT_EQ(world->respawnDueMs[0], clock.now + static_cast<uint32_t>(r.respawnMs));
        bool sawLine = false, sawDeath = false;
        for (const recordedMessage& m : recorder.take()) {
            zun::packet p = m.reader();
            // Only type-27 messages are examined: a 2-bit kind follows, with 1 for the respawn
            // line and 0 for the red death line, which also carries a second string, death.
            if (p.readUInt(5) != 27)
                continue;
            unsigned sub = static_cast<unsigned>(p.readUInt(2));
            std::string text = p.readString();
            if (sub == 1 && text == r.line)
                sawLine = true;
            if (sub == 0 && text == "[colour='FFFF0000']Ann has died." && std::string(p.readString()) == "death")
                sawDeath = true;
        }
        EXPECT_TRUE(sawLine) << r.line;
        EXPECT_TRUE(sawDeath);
        EXPECT_EQ(testsupport::checkReferences(*world), "");

        // The respawn step spawns it once its due time is past.
        clock.advance(static_cast<uint32_t>(r.respawnMs));
        respawnDuePlayer(*world);
        EXPECT_EQ(client->player, nullptr); // equal to now: waits
        clock.advance(1);
        respawnDuePlayer(*world);
        ASSERT_NE(client->player, nullptr);
        // Respawn places the avatar at (0,10,0), not at height 20 where it died.
        EXPECT_EQ(client->player->position(), btVector3(0, 10, 0));
        EXPECT_TRUE(world->respawnQueue.empty());
    }
}

TEST_F(combatFixture, deathListenersCanSaveOrRemoveTheBody)
{
    dynamic* avatar = spawn();
    avatar->canTakeDamage = true;
    ASSERT_TRUE(run(R"(
        function save(d, cause) seenCause = cause return true end
        registerEventListener("dynamicDeath", "save")
    )"));
    // 500 damage would kill, but the listener returned true, so health is left at 1 and the cause
    // string reaches Lua.
    world->applyDamage(avatar, 500, "lava");
    EXPECT_EQ(avatar->health, 1);
    EXPECT_EQ(text("seenCause"), "lava");

    // Removes the dynamic handed in from Lua, while the death listener is still running.
    define("removeIt", [](lua_State* L) -> int {
        dynamic* d = popDynamic(L, false);
        lua_settop(L, 0);
        if (d)
            common_lua->removeDynamic(d, false);
        return 0;
    });
    ASSERT_TRUE(run(R"(
        unregisterEventListener("dynamicDeath", "save")
        function remover(d, cause) removeIt(d) return false end
        registerEventListener("dynamicDeath", "remover")
    )"));
    // The listener deletes the body and returns false, so the death goes ahead on a body that is
    // already gone.
    world->applyDamage(avatar, 500, "lava");
    EXPECT_EQ(client->player, nullptr);
    EXPECT_TRUE(world->respawnQueue.empty()); // the body was gone before the rules could queue it
    EXPECT_EQ(testsupport::checkReferences(*world), "");
}

TEST_F(combatFixture, propsDieQuietly)
{
    // A dynamic that no client controls.
    dynamic* prop = world->addDynamic(0, 1, 1, 1);
    prop->canTakeDamage = true;
    recorder.take();
    // A prop at zero health is removed with a single message and gets no death line, vignette or
    // respawn.
    world->applyDamage(prop, 100, "");
    EXPECT_TRUE(world->dynamics.empty() || world->dynamics.back() != prop);
    EXPECT_EQ(types(), (std::vector<unsigned>{1}));
}

TEST_F(combatFixture, radiusImpulsePushesAndDamagesPlainDynamics)
{
    dynamic* near = world->addDynamic(0, 1, 1, 1);
    dynamic* corner = world->addDynamic(0, 1, 1, 1);
    // An item lying 3 from the centre, inside the radius.
    item* lying = world->addItem(world->itemTypes[0], 3, 50, 0);
    btTransform at;
    at.setIdentity();
    at.setOrigin(btVector3(5, 50, 0));
    near->setWorldTransform(at);
    // 12/√2 on both x and y puts corner exactly 12 from the centre, past the radius of 10.
    at.setOrigin(btVector3(12 / std::sqrt(2.0), 50 + 12 / std::sqrt(2.0), 0));
    corner->setWorldTransform(at);
    near->canTakeDamage = corner->canTakeDamage = true;
    // Refreshes the broadphase bounds after the bodies were moved by hand, so the query at the
    // centre finds them in their new places.
    world->physicsWorld->updateAabbs();
    world->radiusImpulse(btVector3(0, 50, 0), 10, 100, true);
    // With f = 1 - distance/radius, near at 5 gives f = 0.5: speed 0.5 × 100 = 50 outward and 25
    // damage. Corner at 12 gives f = -0.2: speed 20 inward and 10 damage.
    EXPECT_NEAR(near->getLinearVelocity().x(), 50, 1e-3);
    EXPECT_NEAR(near->health, 75, 1e-3);
    EXPECT_NEAR(corner->getLinearVelocity().length(), 20, 1e-3); // pulled in: f = -0.2
    EXPECT_LT(corner->getLinearVelocity().x(), 0);
    EXPECT_NEAR(corner->health, 90, 1e-3);
    // The impulse leaves items alone.
    EXPECT_EQ(lying->getLinearVelocity(), btVector3(0, 0, 0));
}

TEST_F(combatFixture, weaponFireCooldownTrailAndHolder)
{
    // A second client, the only one the fire message goes to.
    clientData* other = addClient();
    dynamic* avatar = spawn(0, 2, 0);
    item* gun = avatar->inventory[1];
    gun->cooldownMs = 500;
    recorder.take();
    // Fires from (0,5,0) along (0,0,2); the end is 50 units along the unit aim, at (0,5,50).
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 2);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u); // not to the holder's own client
    EXPECT_EQ(sent[0].to, other->handle);
    zun::packet fired = sent[0].reader();
    fired.readUInt(5);
    EXPECT_EQ(std::string(fired.readString()), "itemFired");
    // After the name comes the gun's net id in 12 bits, then the start and end as six floats.
    EXPECT_EQ(fired.readUInt(12), static_cast<unsigned>(gun->netId));
    for (float v : {0.0f, 5.0f, 0.0f, 0.0f, 5.0f, 50.0f}) // no ray: 50 units along the unit aim
        EXPECT_FLOAT_EQ(fired.readFloat(), v);
    // At 499 ms into a 500 ms cooldown the shot is refused silently; one more ms and it fires.
    clock.advance(499);
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
    EXPECT_TRUE(recorder.take().empty());
    clock.advance(1);
    gun->bulletTrail = false;
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    // Without a trail the message ends after the id: 5 type bits, 80 bits of name and 12 bits of
    // id.
    EXPECT_EQ(sent[0].message.getStreamPos(), 5u + 8 * 10 + 12);
}

// Whatever length the aim has, the trail ends 50 units along it: a huge aim
// once sent everyone an infinite end. An aim with no length fires nothing
// and leaves the cooldown alone.
TEST_F(combatFixture, theAimIsNormalisedAndAnEmptyOneRefused)
{
    addClient(); // a watcher, who is told of each shot
    dynamic* avatar = spawn(0, 2, 0);
    item* gun = avatar->inventory[1];
    const float huge = 1e38f, most = std::numeric_limits<float>::max();
    // Each aim is scaled to length 50 from the start (0,5,0). (max,max,max) gives 50/√3 ≈ 28.8675
    // on each axis, so y ends at 5 + 28.8675, and an aim of 1e-3 still ends 50 along z.
    const struct {
        float aim[3];
        float end[3];
    } fired[] = {{{0, 0, huge}, {0, 5, 50}},
                 {{-most, 0, 0}, {-50, 5, 0}},
                 {{most, most, most}, {28.8675f, 33.8675f, 28.8675f}},
                 {{0, 0, 1e-3f}, {0, 5, 50}}};
    for (const auto& r : fired) {
        SCOPED_TRACE(r.aim[0]);
        recorder.take();
        weaponFire(avatar, gun, 0, 5, 0, r.aim[0], r.aim[1], r.aim[2]);
        auto sent = recorder.take();
        ASSERT_EQ(sent.size(), 1u);
        zun::packet message = sent[0].reader();
        message.readUInt(5);
        message.readString();
        message.readUInt(12);
        for (float v : {0.0f, 5.0f, 0.0f})
            EXPECT_FLOAT_EQ(message.readFloat(), v);
        for (float v : r.end)
            EXPECT_NEAR(message.readFloat(), v, 1e-3);
    }

    // Refused before the cooldown is taken: the next good shot still fires.
    gun->cooldownMs = 500;
    // Clears the last shot, so the cooldown cannot be what refuses these aims.
    gun->lastFireMs.reset();
    const float nan = std::nanf("");
    // Zero length, a length too short to use (1e-7), and a NaN component: each logs one error and
    // leaves lastFireMs empty.
    const float refused[][3] = {{0, 0, 0}, {1e-7f, 0, 0}, {nan, 0, 1}};
    for (const auto& aim : refused) {
        SCOPED_TRACE(aim[0]);
        log.clear();
        weaponFire(avatar, gun, 0, 5, 0, aim[0], aim[1], aim[2]);
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_EQ(log.errors().size(), 1u);
        EXPECT_FALSE(gun->lastFireMs.has_value());
    }
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
    EXPECT_EQ(namedCommands(), std::vector<std::string>{"itemFired"});
}

// "Never fired" is its own state, not time 0: a new gun fires whatever the
// 32-bit clock shows, and a cooldown holds across the clock's wrap.
TEST_F(combatFixture, aGunThatNeverFiredFiresAtAnyClock)
{
    addClient(); // a watcher, who is told of each shot
    dynamic* avatar = spawn(0, 2, 0);
    item* gun = avatar->inventory[1];
    const struct {
        uint32_t now;
        int32_t cooldownMs;
    } rows[] = {{0x80000001u, 0}, {0x80000000u + 600, 500}, {0xFFFFFFFFu, 0}, {1100, 5000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.now);
        gun->lastFireMs.reset();
        gun->cooldownMs = r.cooldownMs;
        clock.now = r.now;
        recorder.take();
        weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
        EXPECT_EQ(namedCommands(), std::vector<std::string>{"itemFired"});
        EXPECT_EQ(gun->lastFireMs.value_or(0), r.now);
    }
    // Fired 100 ms before the wrap with a 500 ms cooldown.
    gun->cooldownMs = 500;
    // Fired at 4294967196, 100 ms before the 32-bit wrap. At 399 the unsigned difference is 499,
    // one short of the cooldown; at 400 it is 500.
    clock.now = 0xFFFFFFFFu - 99;
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
    ASSERT_EQ(namedCommands().size(), 1u);
    clock.now = 399; // 499 ms later
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
    EXPECT_TRUE(namedCommands().empty());
    clock.now = 400;
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
    EXPECT_EQ(namedCommands().size(), 1u);
    // A shot long ago (more than 2^31 ms) does not hold the next one back.
    clock.now = 400 + 3000000000u;
    weaponFire(avatar, gun, 0, 5, 0, 0, 0, 1);
    EXPECT_EQ(namedCommands().size(), 1u);
}

TEST_F(combatFixture, weaponRaysReportTheNearestOtherBody)
{
    withCatalogue();
    dynamic* avatar = spawn(0, 2, 0);
    item* gun = avatar->inventory[1];
    // Firing now casts a ray, and hits are reported to raycastHit listeners.
    gun->raycastOnFire = true;
    brick* wall = plant(basicBrick(0, 5, 10, 4, 10, 2));
    world->physicsWorld->updateAabbs();
    ASSERT_TRUE(run(R"(
        hits = 0
        function hit(shooter, item, object, x, y, z) hits = hits + 1; hitZ = z; hitType = object.type end
        registerEventListener("raycastHit", "hit")
        function fired(shooter, item) firedEvent = true end
        registerEventListener("weaponFire", "fired")
    )"));
    // The ray starts inside the shooter, whose own body is skipped; the single hit is the brick at
    // z 9, and the weaponFire listener runs as well.
    weaponFire(avatar, gun, 0, 2, 0, 0, 0, 1); // from inside the shooter's own body
    EXPECT_EQ(number("hits"), 1);
    EXPECT_NEAR(number("hitZ"), 9, 1e-3);
    EXPECT_EQ(text("hitType"), "brick");
    ASSERT_TRUE(run("assert(firedEvent)"));
    (void)wall;
}

// One player's life, every message in order: spawned with its tools, walked
// across the ground, handed a gun, shot to death, and spawned again.
TEST_F(combatFixture, lifeOfAPlayer)
{
    // A third tool type. Spawning does not hand it out, so the gun is added and picked up by hand.
    itemType* gunType = toolType("Launcher");
    world->respawnTimeMs = 1000;
    dynamic* avatar = spawn(0, 0.1f, 0);
    EXPECT_EQ(types(), (std::vector<unsigned>{1, 16, 13, 4, 18, 22, 18, 22}));

    // Walk forward along +z for half a second.
    avatar->inputKeys = 1;
    avatar->lookDirection[0] = 0;
    avatar->lookDirection[2] = 1;
    // 25 ticks of 20 ms each, with player upkeep and then a 0.02 s physics step per tick.
    for (int tick = 0; tick < 25; ++tick) {
        clock.advance(20);
        upkeepPlayers(*world);
        world->physicsWorld->stepSimulation(0.02, 1, 1.0 / 60);
    }
    EXPECT_GT(avatar->position().z(), 3.0);
    EXPECT_TRUE(avatar->walking);
    EXPECT_TRUE(recorder.take().empty()); // walking tells nobody; snapshots do

    item* gun = world->addItem(gunType, 0, 1, 0);
    // Picked up into slot 2 for this client, followed by the item and slot messages.
    ASSERT_TRUE(world->pickUpItem(avatar, gun, 2, client));
    EXPECT_EQ(types(), (std::vector<unsigned>{18, 22}));

    avatar->canTakeDamage = true;
    // 40 and then 60 damage bring health to exactly 0 on the second hit.
    world->applyDamage(avatar, 40, "shot");
    EXPECT_EQ(types(), (std::vector<unsigned>{6, 20}));             // vignette and the hurt sound
    world->applyDamage(avatar, 60, "shot");
    // Vignette, sound, the death line, then the removal of the body with
    // its three items (each: the slot cleared, the item, its body), the stop
    // message, the body, the camera and the respawn line.
    EXPECT_EQ(types(), (std::vector<unsigned>{6, 20, 27, 22, 18, 1, 22, 18, 1, 22, 18, 1, 13, 1, 4, 27}));
    EXPECT_EQ(client->player, nullptr);
    // All three tools were removed along with the body.
    EXPECT_TRUE(world->items.empty());
    EXPECT_EQ(testsupport::checkReferences(*world), "");

    // One ms past the 1000 ms respawn time, so the queued client respawns at (0,10,0) with the
    // same spawn messages as before.
    clock.advance(1001);
    respawnDuePlayer(*world);
    ASSERT_NE(client->player, nullptr);
    EXPECT_EQ(client->player->position(), btVector3(0, 10, 0));
    EXPECT_EQ(types(), (std::vector<unsigned>{1, 16, 13, 4, 18, 22, 18, 22}));
}
