#pragma once
// The bodies of the dynamic handle's methods and the dynamic globals, and the
// helpers they share. registerDynamicFunctions (dynamicLua.cpp) sets them in
// their order.

#include "scriptArgs.h"

#include <initializer_list>

class btVector3;
class dynamic;

namespace dynamicBindings {

// Queries and motion.
int toText(scriptArgs& args);
int equal(scriptArgs& args);
int setGravity(scriptArgs& args);
int setVelocity(scriptArgs& args);
int setAngularFactor(scriptArgs& args);
int setPosition(scriptArgs& args);
int setRotation(scriptArgs& args);
int setRestitution(scriptArgs& args);
int setAngularVelocity(scriptArgs& args);
int getPosition(scriptArgs& args);
int remove(scriptArgs& args);
int getVelocity(scriptArgs& args);
int getAngularVelocity(scriptArgs& args);
int getRotation(scriptArgs& args);
int getHeldTool(scriptArgs& args);
int isProjectile(scriptArgs& args);
int isPlayer(scriptArgs& args);
int setCanTakeDamage(scriptArgs& args);
int setWalking(scriptArgs& args);
int setHeadPitch(scriptArgs& args);
int getCamDir(scriptArgs& args);
int setHealth(scriptArgs& args);

// Ropes, hinges, damage, items, names and projectiles.
int setShapeName(scriptArgs& args);
int setNodeColor(scriptArgs& args);
int attachByRope(scriptArgs& args);
int attachByRopeBrick(scriptArgs& args);
int attachByHinge(scriptArgs& args);
int giveItem(scriptArgs& args);
int applyDamage(scriptArgs& args);
int switchHeldSlot(scriptArgs& args);
int fireHeldGun(scriptArgs& args);
int clearRopes(scriptArgs& args);

// Globals.
int getDynamicIdx(scriptArgs& args);
int getProjectileIdx(scriptArgs& args);
int getPlayerByName(scriptArgs& args);
int getNumDynamics(scriptArgs& args);
int addDynamic(scriptArgs& args);
int addProjectile(scriptArgs& args);
int getNumProjectiles(scriptArgs& args);

// False after "Non-finite number passed!" when a value is NaN or infinite.
bool finiteArguments(std::initializer_list<float> values);
// Sends the clients that control a player dynamic where it now is.
void tellControllers(dynamic* d);

} // namespace dynamicBindings
