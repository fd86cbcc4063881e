#pragma once
// Planting, undoing and the wrench dialog. Plants and undos beyond the
// client's pace wait in line and are applied in order as the pace allows.

class brick;
class brickCar;
class clientData;
class unifiedWorld;
struct wheelData;

namespace zun {
class packet;
}

inline constexpr unsigned wrenchDialogType = 21;

void handlePlantBrick(unifiedWorld& world, clientData* client, zun::packet* message);
void handleUndoBrick(unifiedWorld& world, clientData* client);
// Each tick: plants and undos that waited for the build pace are applied,
// oldest first, as far as each client's pace allows.
void applyHeldBackBuilds(unifiedWorld& world);
void handleSubmitWrench(unifiedWorld& world, clientData* client, zun::packet* message);
// Keeps the nine wheel settings within the wheel wrench's ranges.
void clampWheelSettings(wheelData& wheel);

// Opens the wrench dialog that fits the brick (wheel, steering or brick form).
void sendWrenchDialog(unifiedWorld& world, clientData* client, brick* target);
// Opens the car form on the car's chosen brick.
void sendCarWrenchDialog(unifiedWorld& world, clientData* client, brickCar* car);
