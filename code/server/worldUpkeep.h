#pragma once
// The main loop's steps that keep the physical world in order.

#include <cstdint>
#include <vector>

class unifiedWorld;

// Turns each fast projectile to face its flight.
void faceProjectiles(unifiedWorld& world);
// Sets the cars' skid flags up to the first car that has run away, which is
// removed: at most one per tick.
void removeRunawayCar(unifiedWorld& world);
// Buoyancy, damping and splashes of cars, when there is water.
void upkeepWaterForCars(unifiedWorld& world);
// Each client: a stalled car load dropped; then each player: position
// correction, movement from its input, and a respawn when its position has
// gone bad.
void upkeepPlayers(unifiedWorld& world);
// Buoyancy, damping and splashes of dynamics; drivers held in their seats.
void upkeepWaterForDynamics(unifiedWorld& world);
// Reports projectile hits to scripts and plays car impact sounds. The hits
// are collected before any event runs; the projectiles that hit something
// are returned for removal after the snapshots.
std::vector<int32_t> scanContacts(unifiedWorld& world);
// Removes the projectiles that hit something, those still in the world.
void removeHitProjectiles(unifiedWorld& world, const std::vector<int32_t>& hit);
// Pings every client each second and sends changed camera details.
void pingsAndCameras(unifiedWorld& world);
// Spawns the first queued dead player whose time has come.
void respawnDuePlayer(unifiedWorld& world);
