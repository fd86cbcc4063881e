#pragma once
// A world with physics, an avatar type (0), a small prop type (1), the two
// tool types and the hurt sounds, for the dynamic handle's tables.

#include "dynamic.h"
#include "dynamicType.h"
#include "item.h"
#include "luaFixture.h"
#include "physicsWorld.h"
#include "scriptCases.h"

#include <string>

namespace dynamictest {

struct dynamicWorld : testsupport::luaFixture {
    itemType* wrench = nullptr;
    itemType* hammer = nullptr;

    void SetUp() override
    {
        luaFixture::SetUp();
        withPhysics();
        withCatalogue();
        boxType();                             // 0: the avatar
        boxType(btVector3(0.5, 0.5, 0.5));     // 1: a prop
        wrench = toolType("Wrench");           // model type 2
        hammer = toolType("Hammer");           // model type 3
        for (int i = 1; i <= 4; ++i)
            world->addSoundType("oof" + std::to_string(i), "oof.wav");
        recorder.take();
    }

    // A dynamic of type 1 at a point; its net id follows the ones before.
    dynamic* prop(float x = 0, float y = 10, float z = 0)
    {
        dynamic* d = world->addDynamic(1, 0, 0, 0);
        btTransform at;
        at.setIdentity();
        at.setOrigin(btVector3(x, y, z));
        d->setWorldTransform(at);
        return d;
    }

    // A connected client named `name` controlling a new avatar.
    clientData* player(const std::string& name, float x = 0, float y = 5, float z = 0)
    {
        clientData* client = addClient();
        client->playerName = name;
        dynamic* avatar = world->addDynamic(0, 0, 0, 0);
        btTransform at;
        at.setIdentity();
        at.setOrigin(btVector3(x, y, z));
        avatar->setWorldTransform(at);
        avatar->makePlayer();
        client->setControlling(avatar);
        return client;
    }

    item* give(dynamic* holder, int slot, itemType* type = nullptr)
    {
        item* it = world->addItem(type ? type : wrench, 0, 1, 0);
        world->pickUpItem(holder, it, slot, nullptr);
        return it;
    }

    // Sets a global to a handle of the dynamic.
    void name(const char* global, dynamic* d)
    {
        pushDynamic(L, d);
        setGlobalRaw(L, global);
    }

    // A handle of a dynamic that is gone, as the global `stale`.
    void staleHandle()
    {
        dynamic* d = prop();
        name("stale", d);
        world->removeDynamic(d, true);
    }

    void step(int times)
    {
        for (int i = 0; i < times; ++i)
            stepPhysics(*world, physicsSubstep);
    }
};

using dynamicCase = scripttest::scriptCase<dynamicWorld>;

// a (id 0) at (0, 10, 0), b (id 1) at (5, 10, 0), c (id 2) at (10, 10, 0).
inline void threeProps(dynamicWorld& f)
{
    f.name("a", f.prop(0, 10, 0));
    f.name("b", f.prop(5, 10, 0));
    f.name("c", f.prop(10, 10, 0));
}

inline dynamic* dyn(dynamicWorld& f, std::size_t i)
{
    return f.world->dynamics[i];
}

} // namespace dynamictest
