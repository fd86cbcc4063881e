#pragma once
// The main loop's steps that keep the physical world in order.

class unifiedWorld;

// Turns each fast projectile to face its flight.
void faceProjectiles(unifiedWorld& world);
// Sets the cars' skid flags up to the first car that has run away, which is
// removed: at most one per tick.
void removeRunawayCar(unifiedWorld& world);
// Buoyancy, damping and splashes of cars, when there is water.
void upkeepWaterForCars(unifiedWorld& world);
// Each player: position correction, movement from its input, and a respawn
// when its position has gone bad.
void upkeepPlayers(unifiedWorld& world);
// Buoyancy, damping and splashes of dynamics; drivers held in their seats.
void upkeepWaterForDynamics(unifiedWorld& world);
// Spawns the first queued dead player whose time has come.
void respawnDuePlayer(unifiedWorld& world);
