#pragma once
// Weapon fire: the one combat rule that is not a world operation.

class dynamic;
class item;

void weaponFire(dynamic* shooter, item* firedItem, float startX, float startY, float startZ, float dirX, float dirY,
                float dirZ);
