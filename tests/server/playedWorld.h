#pragma once
// A world played by game clients over the real transport: its messages go
// through the transport to them, and the main loop serves them, its pacing
// moving the clock 20 ms a tick.

#include "gameClient.h"
#include "inputWorld.h"
#include "mainLoop.h"

#include <memory>
#include <vector>

namespace testsupport {

struct playedWorld : inputWorld<carHandlerFixture> {
    std::unique_ptr<mainLoop> loop;
    // A player's place may be emptied when it leaves.
    std::vector<std::unique_ptr<testclient::gameClient>> players;

    void SetUp() override
    {
        carHandlerFixture::SetUp();
        prepareKit();
        world->sink = &world->defaultSink;
        // Avatars land on the ground, out of the water.
        world->waterLevel = -100;
        loop = std::make_unique<mainLoop>(*world);
    }

    void TearDown() override
    {
        players.clear();
        loop.reset();
        carHandlerFixture::TearDown();
    }

    // Players pump first, sending what they queued and their acknowledgements;
    // then a tick of the main loop.
    void tick()
    {
        for (auto& p : players)
            if (p)
                p->pump();
        loop->tick();
    }
};

} // namespace testsupport
