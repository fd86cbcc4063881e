/*
 * Registers the server's built-in models, held items and sounds in the world's lists. Each helper
 * takes its new id from the size of the list it appends to, so ids follow call order. On empty
 * lists, the player model becomes dynamic type 0, the hammer, wrench and paint can models 1 to 3,
 * the launcher 4, the shell 5 and the Beretta 6. The items run from Hammer 0 to Beretta 4. The
 * sound table is then walked in order, and each row goes to the music or the sound list by its
 * flag.
 */
#include "builtInContent.h"

#include "dynamicType.h"
#include "item.h"
#include "unifiedWorld.h"

#include <array>
#include <cmath>
#include <string>

namespace {

// One sound table row: the name it is played by, its file, and whether it goes to the music list
// rather than the sound list.
struct soundRow {
    const char* name;
    const char* file;
    bool music;
};

// Other code plays these by name, case included.
constexpr std::array<soundRow, 62> builtInSounds = {{
    {"None", "", true},
    {"BrickBreak", "assets/sound/breakBrick.wav", false},
    {"ClickMove", "assets/sound/clickMove.wav", false},
    {"ClickPlant", "assets/sound/clickPlant.wav", false},
    {"ClickRotate", "assets/sound/clickRotate.wav", false},
    {"FastImpact", "assets/sound/fastimpact.wav", false},
    {"HammerHit", "assets/sound/hammerHit.WAV", false},
    {"Jump", "assets/sound/jump.wav", false},
    {"PlayerConnect", "assets/sound/playerConnect.wav", false},
    {"PlayerLeave", "assets/sound/playerLeave.wav", false},
    {"PlayerMount", "assets/sound/playerMount.wav", false},
    {"ToolSwitch", "assets/sound/weaponSwitch.wav", false},
    {"WrenchHit", "assets/sound/wrenchHit.wav", false},
    {"WrenchMiss", "assets/sound/wrenchMiss.wav", false},
    {"Zero Day", "assets/sound/zerodaywip.wav", true},
    {"Vehicle Hover", "assets/sound/vehicleHover.wav", true},
    {"Police Siren", "assets/sound/policeSiren.wav", true},
    {"Birds Chirping", "assets/sound/springBirds.wav", true},
    {"Euphoria", "assets/sound/sunmarchEuphoria.wav", true},
    {"Death", "assets/sound/betterDeath.wav", false},
    {"Win", "assets/sound/orchhith.wav", false},
    {"Splash", "assets/sound/splash1.wav", false},
    {"Spawn", "assets/sound/spawn.wav", false},
    {"NoteFs5", "assets/sound/NoteFs5.wav", false},
    {"NoteA6", "assets/sound/NoteA6.wav", false},
    {"Beep", "assets/sound/error.wav", false},
    {"Rattle", "assets/sound/sprayActivate.wav", false},
    {"Spray", "assets/sound/sprayLoop.wav", false},
    {"ClickChange", "assets/sound/clickChange.wav", false},
    {"Admin", "assets/sound/admin.wav", false},
    {"Analog", "assets/sound/analog.wav", true},
    {"Drums", "assets/sound/drums.wav", true},
    {"C5Bass", "assets/sound/BassC5.wav", false},
    {"C5Brass", "assets/sound/BrassC5.wav", false},
    {"C5Flute", "assets/sound/FluteC5.wav", false},
    {"C5Guitar", "assets/sound/GuitarC5.wav", false},
    {"C5Piano", "assets/sound/PianoC5.wav", false},
    {"C5Saw", "assets/sound/SawC5.wav", false},
    {"C5Square", "assets/sound/SquareC5.wav", false},
    {"C5SteelDrum", "assets/sound/SteelDrumC5.wav", false},
    {"C5String", "assets/sound/StringC5.wav", false},
    {"C5Synth", "assets/sound/SynthC5.wav", false},
    {"C5Timpani", "assets/sound/TimpaniC5.wav", false},
    {"C5Vibraphone", "assets/sound/VibraphoneC5.wav", false},
    {"DrumsetClap", "assets/sound/Drumset/DrumsetClap.wav", false},
    {"DrumsetCymbal", "assets/sound/Drumset/DrumsetCymbal.wav", false},
    {"DrumsetDrumSnare", "assets/sound/Drumset/DrumsetDrumSnare.wav", false},
    {"DrumsetESnare", "assets/sound/Drumset/DrumsetESnare.wav", false},
    {"DrumsetKick", "assets/sound/Drumset/DrumsetKick.wav", false},
    {"DrumsetPedalC", "assets/sound/Drumset/DrumsetPedalC.wav", false},
    {"DrumsetPowerSnare", "assets/sound/Drumset/DrumsetPowerSnare.wav", false},
    {"DrumsetTom", "assets/sound/Drumset/DrumsetTom.wav", false},
    {"Launch", "assets/sound/Launch.wav", false},
    {"Explosion", "assets/sound/665092__pelrow__explosion.wav", false},
    {"oof1", "assets/sound/pain/oof1.wav", false},
    {"oof2", "assets/sound/pain/oof2.wav", false},
    {"oof3", "assets/sound/pain/oof3.wav", false},
    {"oof4", "assets/sound/pain/oof4.wav", false},
    {"berettaShot", "assets/sound/berettaShot.wav", false},
    {"berettaReload", "assets/sound/berettaReload.wav", false},
    {"Engine", "assets/sound/147242__haskel__car-engine-loop.wav", true},
    {"Honk", "assets/sound/434878__tornwell__car-honking.wav", false},
}};

// Appended whether or not its model loaded: the id is taken either way.
dynamicType* addDynamicType(unifiedWorld& world, const std::string& description, double scale)
{
    // The id is the list's size before the push, so on an empty list the first call gets 0 and the
    // second 1.
    int id = static_cast<int>(world.dynamicTypes.size());
    auto* type = new dynamicType(description, id, btVector3(scale, scale, scale));
    type->descriptionPath = description;
    world.dynamicTypes.push_back(type);
    return type;
}

itemType* addItemType(unifiedWorld& world, dynamicType* model, const std::string& name,
                      const std::array<float, 3>& heldOffset, const std::string& icon, bool isTool)
{
    // Item ids follow the same rule, counted in the item list rather than the dynamic type list.
    auto* type = new itemType(model, static_cast<int>(world.itemTypes.size()));
    type->displayName = name;
    // The offset is copied axis by axis into the type's own array, and the caller's array is not
    // kept.
    for (int axis = 0; axis < 3; ++axis)
        type->heldOffset[axis] = heldOffset[axis];
    type->iconPath = icon;
    // The tool flag is stored as itemFlag; the launcher and the Beretta pass false.
    type->itemFlag = isTool;
    world.itemTypes.push_back(type);
    return type;
}

} // namespace

void loadBuiltInContent(unifiedWorld& world)
{
    // Made first, so on empty lists the player model takes dynamic type 0 and has no item of its
    // own.
    dynamicType* player = addDynamicType(world, "assets/brickhead/brickhead.txt", 0.02);
    player->modelParam = 36;
    // Where damage effects appear, above the player's origin.
    player->hitOffset[1] = 4.5f;

    // Each tool's model is made inside the call, so its dynamic type id and item id rise together:
    // hammer 1 and 0, wrench 2 and 1, paint can 3 and 2.
    addItemType(world, addDynamicType(world, "assets/tools/hammer.txt", 0.02), "Hammer", {1.8f, 3.5f, -2.0f},
                "assets/tools/icons/hammerIcon.png", true);
    addItemType(world, addDynamicType(world, "assets/tools/wrench.txt", 0.02), "Wrench", {1.8f, 3.5f, -2.0f},
                "assets/tools/icons/wrenchIcon.png", true);
    addItemType(world, addDynamicType(world, "assets/tools/spraycan.txt", 0.02), "Paint Can", {1.8f, 2.8f, -2.0f},
                "assets/tools/icons/paintCanIcon.png", true);

    dynamicType* launcher = addDynamicType(world, "assets/gun/gun.txt", 0.02);
    launcher->modelParam = 1;
    // The launcher is item 3 over dynamic type 4, and it is not a tool.
    addItemType(world, launcher, "Launcher", {1.8f, 3.3f, -1.0f}, "assets/gun/icon.png", false);
    launcher->animations.push_back({1, 28, 0.04f, "fire"});

    // Like the player model, the shell model gets no item; it takes dynamic type 5.
    addDynamicType(world, "assets/shell/shell.txt", 0.015);

    // Scaled by 0.3, far above the 0.02 and 0.015 used before it; the model is dynamic type 6 and
    // its item is item 4.
    dynamicType* beretta = addDynamicType(world, "assets/beretta/gun.txt", 0.3);
    beretta->modelParam = 85;
    itemType* berettaItem =
        addItemType(world, beretta, "Beretta", {1.8f, 3.8f, -1.5f}, "assets/beretta/icon.png", false);
    // A turn of 3.1415 about y (w, x, y, z): the scalar part is the
    // single-precision cosine of half the angle, about 4.6e-5 rather than 0.
    berettaItem->heldRotation[0] = std::cos(1.57075f);
    berettaItem->heldRotation[1] = 0;
    // The vector part is exactly the unit y axis; the sine of half the angle would round to 1 in
    // single precision anyway.
    berettaItem->heldRotation[2] = 1;
    berettaItem->heldRotation[3] = 0;
    beretta->animations.push_back({0, 20, 0.04f, "reload"});
    beretta->animations.push_back({42, 75, 0.04f, "fire"});

    // Rows are added in table order, each to the music or the sound list by its flag, so each list
    // gets its rows in the order the table has them.
    for (const soundRow& row : builtInSounds) {
        if (row.music)
            world.addMusicType(row.name, row.file);
        else
            world.addSoundType(row.name, row.file);
    }
}
