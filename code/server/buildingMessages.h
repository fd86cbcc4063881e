#pragma once
// Planting, undoing and the wrench dialog.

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
void handleSubmitWrench(unifiedWorld& world, clientData* client, zun::packet* message);
// Keeps the nine wheel settings within the wheel wrench's ranges.
void clampWheelSettings(wheelData& wheel);

// Opens the wrench dialog that fits the brick (wheel, steering or brick form).
void sendWrenchDialog(unifiedWorld& world, clientData* client, brick* target);
// Opens the car form on the car's chosen brick.
void sendCarWrenchDialog(unifiedWorld& world, clientData* client, brickCar* car);
