#pragma once
// An in-process server for load benchmarks: the world as start-up builds it
// (physics, catalogue, built-in content, Lua, transport with its callbacks)
// on a port of its own, with the default data folder as working directory.

#include "brick.h"
#include "brickLoader.h"
#include "builtInContent.h"
#include "logger.h"
#include "luaSetup.h"
#include "mainLoop.h"
#include "messageDispatch.h"
#include "physicsWorld.h"
#include "server.h"
#include "unifiedWorld.h"

#include <SDL.h>
#include <SDL_net.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace bench {

class serverHarness {
public:
    unifiedWorld& world = commonWorld();
    std::unique_ptr<physicsEngine> engine;
    std::unique_ptr<mainLoop> loop;
    uint16_t port;

    explicit serverHarness(uint16_t listenPort) : port(listenPort)
    {
        // Quiet: the benchmark's own figures are the output.
        zun::logger::setCallback(nullptr);
        std::filesystem::path copy = std::filesystem::temp_directory_path() / "brickBenchData";
        std::filesystem::remove_all(copy);
        std::filesystem::copy(BRICK_DATA, copy, std::filesystem::copy_options::recursive);
        if (chdir(copy.c_str()) != 0)
            return;
        SDL_Init(SDL_INIT_TIMER);
        SDLNet_Init();
        common_lua = &world;
        world.prepareBrickTreeAndPalette();
        engine = createPhysicsWorld(world);
        addGroundPlane(*engine);
        zun::networkingPreferences settings;
        settings.port = port;
        world.udpServer = new zun::server(settings);
        wireTransport(*world.udpServer, world);
        createLuaState(world);
        world.loader = new brickLoader("assets/brick/types", "assets/brick/prints");
        loadBuiltInContent(world);
        loop = std::make_unique<mainLoop>(world);
    }

    bool ready() const { return world.udpServer && world.udpServer->isUsable(); }

    // A floor of 2 x 2 bricks, layer upon layer, up to `count` bricks (from
    // brick `first` of it), put into the world as a load puts them.
    void fillWithBricks(int count, int first = 0)
    {
        for (int i = first; i < count; ++i) {
            brick* b = floorBrick(i);
            if (!world.addBrick(b, false, true, false))
                delete b;
        }
        world.finishBulkAdd();
    }

    // Brick `i` of that floor, not yet in the world.
    static brick* floorBrick(int i)
    {
        constexpr int side = 200;
        brick* b = new brick();
        b->widthStuds = b->lengthStuds = 2;
        b->heightPlates = 1;
        b->halfY = true;
        b->gridX = static_cast<int16_t>((i % side) * 2 - side);
        b->gridZ = static_cast<int16_t>(((i / side) % side) * 2 - side);
        b->gridY = static_cast<uint16_t>(i / (side * side));
        b->color[0] = b->color[3] = 1;
        return b;
    }
};

} // namespace bench
