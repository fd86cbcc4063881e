/*
 * Starts the server in a fixed order and then hands control to the main loop: logs, configuration
 * and word list, master server, SDL and networking, physics, the UDP transport, Lua, decals, brick
 * types, built-in content, add-ons and the content server. Each step that can fail returns
 * startupFailed before any later step runs. Every step fills the one world returned by
 * commonWorld.
 */
#include "startup.h"

#include "configuration.h"
#include "contentServer.h"
#include "connectionLife.h"
#include "globals.h"
#include "logger.h"
#include "addons.h"
#include "brickLoader.h"
#include "builtInContent.h"
#include "luaSetup.h"
#include "mainLoop.h"
#include "masterServer.h"
#include "messageDispatch.h"
#include "operatorLogin.h"
#include "physicsWorld.h"
#include "server.h"
#include "unifiedWorld.h"
#include "wordFilter.h"

#include <SDL.h>
#include <SDL_net.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr int startupFailed = 1;

void setUpLogs()
{
    // An existing directory is accepted. Any other failure is only reported on stderr, and the log
    // files are set anyway.
    if (::mkdir("logs", 0755) != 0 && errno != EEXIST)
        std::fprintf(stderr, "Could not create the directory \"logs\"\n");
    zun::logger::setErrorFile("logs/error.txt");
    zun::logger::setInfoFile("logs/log.txt");
    zun::logger::setDebug(false);
    // Clients with Lua access see every line; nobody is connected yet.
    zun::logger::setCallback(updateClientConsoles);
}

} // namespace

bool isSilentArgument(int argc, char** argv)
{
    // When argc is below 2, argv[1] is never read.
    return argc >= 2 && std::string(argv[1]) == "-silent";
}

int serverMain(int argc, char** argv)
{
    unifiedWorld& world = commonWorld();
    common_lua = &world;
    world.prepareBrickTreeAndPalette();

    setUpLogs();
    zun::info("Starting application...");
    if (argc >= 1)
        zun::info(argv[0]);
    if (isSilentArgument(argc, argv)) {
        zun::info("Silent mode activated.");
        silent = true;
    }

    preferenceFile config;
    readConfiguration(config, configurationFile);
    loadNonoWords(world);
    applyConfiguration(config, world);
    // The configuration just read is written back to the same file. A failed write is logged, and
    // start-up goes on.
    if (!writeConfiguration(config, configurationFile))
        zun::error("Could not write config.txt");

    readMasterServerSettings(config);
    startMasterServerClient();
    // Without a master server, start-up carries on unlisted. With one, the operator must log in on
    // standard input unless silent mode is on, and a failed login ends start-up.
    if (!masterServerSet())
        zun::info("No master server set (MASTERSERVER in config.txt): the server is not listed and logged-in "
                  "players are refused.");
    else if (!silent && !operatorLogin(std::cin))
        return startupFailed;
    world.curlMulti = createCurlMulti();

    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        zun::error("Could not start up SDL");
        return startupFailed;
    }
    if (SDLNet_Init() != 0) {
        zun::error("Could not start up SDLNet");
        return startupFailed;
    }

    zun::info("Initalizing physics...");
    // Lives as long as the process: the world keeps using its parts.
    physicsEngine* engine = createPhysicsWorld(world).release();
    world.environmentSettings.loadFromFile("environment.txt");
    addGroundPlane(*engine);

    zun::info("Launching server...");
    const zun::networkingPreferences transportSettings{};
    world.udpServer = new zun::server(transportSettings);
    if (!world.udpServer->isUsable()) {
        // The transport uses default networking preferences, so the port in this message is the
        // default port.
        zun::error("Could not open the UDP server on port " + std::to_string(transportSettings.port) + ": " +
                   world.udpServer->getErrorText());
        return startupFailed;
    }
    wireTransport(*world.udpServer, world);

    zun::info("Loading Lua libraries");
    createLuaState(world);

    zun::info("Loading decals");
    world.loadDecals("add-ons/decals");

    zun::info("Loading default types...");
    world.loader = new brickLoader("assets/brick/types", "assets/brick/prints");
    loadBuiltInContent(world);

    loadAddOns(world.luaState);

    zun::info("Starting content server...");
    // Static, so the content server lives past serverMain's frame.
    static contentServer content(world.customFiles);
    if (!content.open())
        return startupFailed;
    // Each address the content server asks about is judged against the world by contentStandingIn.
    content.standingOf = [&world](uint32_t address) { return contentStandingIn(world, address); };

    // What start-up freed (an add-on may have loaded a build) goes back to
    // the system now, not in the first tick that hands back a backlog.
    zun::returnFreeHeap();
    zun::info("Start-up complete.");
    mainLoop loop(world);
    loop.content = &content;
    // The first heartbeat goes out before the loop starts running ticks.
    loop.postFirstHeartbeat();
    loop.runForever();
}
