/*
 * Runs the server's endless tick, whose steps always come in one fixed order: content,
 * master-server work, physics measured by real elapsed time, world upkeep, a sleep to the 20 ms
 * pace, snapshots to every client, long transfers, and the UDP transport last. State kept between
 * ticks lives in the mainLoop object: the single heartbeat handle and the times of the last
 * physics step, pacing point and heartbeat. The loop keeps a reference to the world and releases
 * the heartbeat from world.curlMulti when destroyed, so the world must outlive it.
 */
#include "mainLoop.h"

#include "clock.h"
#include "contentServer.h"
#include "customFiles.h"
#include "globals.h"
#include "login.h"
#include "masterServer.h"
#include "pacedInput.h"
#include "playerVerification.h"
#include "physicsWorld.h"
#include "schedule.h"
#include "worldUpkeep.h"
#include "unifiedWorld.h"

uint32_t pacingDelay(uint32_t lastTickMs, uint32_t now)
{
    // The sum wraps in unsigned arithmetic and is read back as signed, so the wrap cancels out:
    // lastTickMs 4294967290 and now 5 give 14 - 5 = 9 ms. A late tick, such as lastTickMs 100 and
    // now 130, gives -10, which becomes 0.
    int32_t d = static_cast<int32_t>(lastTickMs + tickMs - now);
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}

mainLoop::mainLoop(unifiedWorld& w) : world(w), lastPhysicsMs(zun::getTicks()) {}

mainLoop::~mainLoop()
{
    releaseMasterRequest(world.curlMulti, heartbeatRequest);
}

void mainLoop::postFirstHeartbeat()
{
    if (!silent && masterServerSet())
        postHeartbeat(world, heartbeatRequest);
}

void mainLoop::masterServerSteps()
{
    uint32_t now = zun::getTicks();
    if (!silent && masterServerSet() && zun::msSince(now, lastHeartbeatMs) > heartbeatPeriodMs) {
        lastHeartbeatMs = now;
        postHeartbeat(world, heartbeatRequest);
    }
    driveMasterRequests(world);
    admitVerifiedPlayers(world, maxPlayerRecord);
}

void mainLoop::stepPhysicsOnce()
{
    uint32_t now = zun::getTicks();
    // Uses the measured time, not tickMs, so a tick that ran late advances the physics further: 23
    // ms since the last step gives 0.023 s.
    float elapsed = static_cast<float>(zun::msSince(now, lastPhysicsMs)) / 1000.0f;
    lastPhysicsMs = now;
    stepPhysics(world, elapsed);
}

void mainLoop::sendSnapshots()
{
    for (zun::packet& message : world.snapshotMessages())
        world.sendToAll(message, false);
    ++world.snapshotId;
    for (zun::packet& message : world.ropeSnapshotMessages())
        world.sendToAll(message, false);
}

void mainLoop::pace()
{
    uint32_t delay = pacingDelay(lastTickMs, zun::getTicks());
    if (delay > 0)
        zun::delayMs(delay);
    // Taken after the sleep, so the next tick's 20 ms is counted from this pacing point, not from
    // when the tick began.
    lastTickMs = zun::getTicks();
}

void mainLoop::continueLongTransfers()
{
    continueCustomFileLists(world);
    // Last: its spawns raise script events, which may remove any client.
    continueLoadingStageTwo(world);
}

void mainLoop::tick()
{
    if (content)
        content->serve();
    masterServerSteps();
    stepPhysicsOnce();
    faceProjectiles(world);
    removeRunawayCar(world);
    upkeepPlayers(world);
    upkeepWaterForCars(world);
    upkeepWaterForDynamics(world);
    pace();
    world.expireEmitters();
    runSchedules(world);
    world.announceNewBricks();
    // Projectiles found hit are removed only after sendSnapshots, so this tick's snapshots are
    // built with them still in the world.
    std::vector<int32_t> hitProjectiles = scanContacts(world);
    pingsAndCameras(world);
    sendHeldBackInput(world);
    sendSnapshots();
    removeHitProjectiles(world, hitProjectiles);
    respawnDuePlayer(world);
    continueLongTransfers();
    // Last: receive, dispatch to the callbacks, acknowledge, resend, send.
    if (world.udpServer)
        world.udpServer->run();
}

void mainLoop::runForever()
{
    for (;;)
        tick();
}
