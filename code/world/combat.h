#pragma once
// Weapon fire: the one combat rule that is not a world operation.

class dynamic;
class item;

// A shot's trail and ray reach this far along the aim.
inline constexpr double fireReach = 50;
// Aims shorter than this have no direction; such a shot is refused.
inline constexpr double shortestFireAim = 1e-6;

// Fires the held item from the start along the direction, normalised; a
// direction that is not a number or has no length fires nothing (error line).
void weaponFire(dynamic* shooter, item* firedItem, float startX, float startY, float startZ, float dirX, float dirY,
                float dirZ);
