#pragma once
// A wired server whose world has what a player's input touches: a box
// avatar, the Wrench and the Hammer, their sounds and the emitter types the
// effects look up, and one guest playing in it.

#include "handlerFixture.h"

#include <string>

namespace testsupport {

inline constexpr unsigned wrenchSlot = 0;
inline constexpr unsigned hammerSlot = 1;

inline testclient::playerInputState aimed(testclient::vec3 direction, unsigned slot = testclient::noSlot,
                                          bool fire = false)
{
    testclient::playerInputState in;
    in.direction = direction;
    in.slot = slot;
    in.fire = fire;
    return in;
}

// A world with the built-in pieces the input touches: a box avatar whose eye
// is 4.5 above its feet, the Wrench and the Hammer, their sounds and the
// emitter types the effects look up.
template <typename base>
struct inputWorld : base {
    clientData* client = nullptr;
    dynamic* player = nullptr;

    void prepare()
    {
        prepareKit();
        client = this->guest("bob");
        player = spawn(client);
        this->recorder.take();
    }

    // The world's pieces alone, with no player.
    void prepareKit()
    {
        if (!this->engine)
            this->withPhysics();
        if (!this->catalogue)
            this->withCatalogue();
        dynamicType* avatar = this->boxType();
        ASSERT_EQ(avatar->typeIndex, 0);
        avatar->hitOffset[1] = 4.5f;
        this->toolType("Wrench");
        this->toolType("Hammer");
        for (const char* sound : {"Jump", "HammerHit", "WrenchHit", "WrenchMiss", "Honk"})
            this->world->addSoundType(sound, std::string(sound) + ".wav");
        for (const char* type : {"playerJetEmitter", "hammerExplosionEmitter", "hammerSparkEmitter",
                                 "wrenchExplosionEmitter", "wrenchSparkEmitter"})
            this->namedEmitterType(type);
    }

    // Spawned at the origin, facing +x, past the pick-up grace.
    dynamic* spawn(clientData* c)
    {
        this->world->spawnPlayer(c, 0, 0, 0);
        this->world->physicsWorld->updateAabbs();
        this->clock.advance(1000);
        return c->player;
    }

    void input(const testclient::playerInputState& in, clientData* from = nullptr)
    {
        this->send(from ? from : client, testclient::playerInput(in));
    }

    // A tall 2 x 2 brick whose near face is at x - 1, spanning the eye's height.
    brick* wall(int x, int32_t owner, int z = 0)
    {
        brick* b = this->plant(this->basicBrick(x, 11, z, 2, 15, 2));
        EXPECT_NE(b, nullptr);
        if (b)
            b->ownerId = owner;
        this->recorder.take();
        return b;
    }
};

} // namespace testsupport
