/*
 * Checks what loading the built-in content puts into a world when it runs from a copy of the
 * default data folder: dynamic types, item types and sounds, each in a fixed order with expected
 * properties. The fixture copies the folder into a temporary directory and makes that the working
 * directory. It deletes the types the loader allocated before the world fixture tears down. Three
 * tables hold the expected rows, and each row's position is also its id. The tests compare the
 * world against the tables, read the id of the next added sound from its packet, and check that
 * broken files keep every type's slot and id.
 */
#include "builtInContent.h"
#include "dynamicType.h"
#include "item.h"
#include "logCapture.h"
#include "worldFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

using testsupport::logCapture;
namespace fs = std::filesystem;

namespace {

// Runs in a copy of the default data folder, as the server runs in its own.
struct builtInContent : testsupport::worldFixture {
    // Destination of the copy; its path becomes the working directory for each test.
    testsupport::tempDir data;
    // Working directory before SetUp, put back in TearDown.
    fs::path previous;

    void SetUp() override
    {
        worldFixture::SetUp();
        // Tests work on a copy, so a test that removes files leaves the source folder untouched
        // for later tests.
        fs::copy(BRICK_DATA, data.path, fs::copy_options::recursive);
        previous = fs::current_path();
        // Loader paths, table paths and the is_regular_file checks are all relative, such as
        // "assets/...", so they resolve inside the copy.
        fs::current_path(data.path);
    }
    void TearDown() override
    {
        // Restored first, so nothing that follows runs with the copied folder as the working
        // directory.
        fs::current_path(previous);
        // The world's type vectors hold raw pointers that the fixture deletes here, then clears,
        // so no dangling pointers remain in the world when worldFixture::TearDown runs.
        for (dynamicType* type : world->dynamicTypes)
            delete type;
        for (itemType* type : world->itemTypes)
            delete type;
        world->dynamicTypes.clear();
        world->itemTypes.clear();
        worldFixture::TearDown();
    }
};

// Expected values for one dynamic type; its position in dynamicTable is the expected typeIndex.
struct dynamicRow {
    const char* description;
    double scale;
    int modelParam;
    std::array<float, 3> hitOffset;
    // Each entry is start frame, end frame, speed and name, in the order the test compares them.
    std::vector<animation> animations;
};

// The beretta row, for example, expects scale 0.3 on every axis, modelParam 85 and two animations:
// reload over frames 0 to 20 and fire over 42 to 75.
const std::vector<dynamicRow> dynamicTable = {
    {"assets/brickhead/brickhead.txt", 0.02, 36, {0, 4.5f, 0}, {}},
    {"assets/tools/hammer.txt", 0.02, 0, {0, 0, 0}, {}},
    {"assets/tools/wrench.txt", 0.02, 0, {0, 0, 0}, {}},
    {"assets/tools/spraycan.txt", 0.02, 0, {0, 0, 0}, {}},
    {"assets/gun/gun.txt", 0.02, 1, {0, 0, 0}, {{1, 28, 0.04f, "fire"}}},
    {"assets/shell/shell.txt", 0.015, 0, {0, 0, 0}, {}},
    {"assets/beretta/gun.txt", 0.3, 85, {0, 0, 0}, {{0, 20, 0.04f, "reload"}, {42, 75, 0.04f, "fire"}}},
};

// model is an index into the world's dynamicTypes, not an id of its own; Launcher's 4 points at
// assets/gun/gun.txt.
struct itemRow {
    const char* name;
    int model;
    bool isTool;
    std::array<float, 3> heldOffset;
    // Four components compared one by one; only the Beretta row uses a nonzero rotation.
    std::array<float, 4> heldRotation;
    const char* icon;
};

// Position in this table is the expected itemTypeId.
const std::vector<itemRow> itemTable = {
    {"Hammer", 1, true, {1.8f, 3.5f, -2}, {1, 0, 0, 0}, "assets/tools/icons/hammerIcon.png"},
    {"Wrench", 2, true, {1.8f, 3.5f, -2}, {1, 0, 0, 0}, "assets/tools/icons/wrenchIcon.png"},
    {"Paint Can", 3, true, {1.8f, 2.8f, -2}, {1, 0, 0, 0}, "assets/tools/icons/paintCanIcon.png"},
    {"Launcher", 4, false, {1.8f, 3.3f, -1}, {1, 0, 0, 0}, "assets/gun/icon.png"},
    {"Beretta", 6, false, {1.8f, 3.8f, -1.5f}, {std::cos(1.57075f), 0, 1, 0}, "assets/beretta/icon.png"},
};

struct soundRow {
    const char* name;
    const char* file;
    bool music;
};

// Position is the sound id. Row 0 has an empty file, so its file is never checked on disk. The 62
// rows use ids 0 to 61, so the next added sound gets 62.
const std::vector<soundRow> soundTable = {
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
};

} // namespace

// The intact folder must load with no logged errors and match every table row.
TEST_F(builtInContent, typesAndModelsOfTheDefaultDataFolder)
{
    logCapture log;
    loadBuiltInContent(*world);
    EXPECT_TRUE(log.errors().empty());

    // ASSERT rather than EXPECT, so a size mismatch stops the test before the loop indexes past
    // the end.
    ASSERT_EQ(world->dynamicTypes.size(), dynamicTable.size());
    for (std::size_t i = 0; i < dynamicTable.size(); ++i) {
        const dynamicRow& row = dynamicTable[i];
        const dynamicType* type = world->dynamicTypes[i];
        SCOPED_TRACE(row.description);
        // Each type's index must equal its load position.
        EXPECT_EQ(type->typeIndex, static_cast<int>(i));
        EXPECT_EQ(type->descriptionPath, row.description);
        EXPECT_TRUE(type->hasModel());
        EXPECT_TRUE(type->modelScale == btVector3(row.scale, row.scale, row.scale));
        EXPECT_EQ(type->modelParam, row.modelParam);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(type->hitOffset[axis], row.hitOffset[axis]);
        // Stops on a count mismatch so the inner loop cannot read past either vector.
        ASSERT_EQ(type->animations.size(), row.animations.size());
        for (std::size_t a = 0; a < row.animations.size(); ++a) {
            EXPECT_EQ(type->animations[a].startFrame, row.animations[a].startFrame);
            EXPECT_EQ(type->animations[a].endFrame, row.animations[a].endFrame);
            EXPECT_EQ(type->animations[a].animationSpeed, row.animations[a].animationSpeed);
            EXPECT_EQ(type->animations[a].animationName, row.animations[a].animationName);
        }
    }
    // The player stands about 2 x 5 x 1 on its origin.
    const dynamicType* player = world->dynamicTypes[0];
    // Half extents 1, 2.5 and 0.5 give a full box of 2 x 5 x 1. A centre height of 2.5, equal to
    // the half height, puts the bottom face at y = 0.
    EXPECT_NEAR(player->halfExtents.x(), 1.0, 1e-6);
    EXPECT_NEAR(player->halfExtents.y(), 2.5, 1e-6);
    EXPECT_NEAR(player->halfExtents.z(), 0.5, 1e-6);
    EXPECT_NEAR(player->boxCentre.y(), 2.5, 1e-6);

    ASSERT_EQ(world->itemTypes.size(), itemTable.size());
    for (std::size_t i = 0; i < itemTable.size(); ++i) {
        const itemRow& row = itemTable[i];
        const itemType* type = world->itemTypes[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(type->itemTypeId, static_cast<int>(i));
        EXPECT_EQ(type->displayName, row.name);
        // Compared as pointers, so the item must share the very dynamicType object at that index.
        EXPECT_EQ(type->model, world->dynamicTypes[row.model]);
        // True only for Hammer, Wrench and Paint Can.
        EXPECT_EQ(type->itemFlag, row.isTool);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(type->heldOffset[axis], row.heldOffset[axis]);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(type->heldRotation[c], row.heldRotation[c]);
        EXPECT_EQ(type->iconPath, row.icon);
        // Every built-in item expects -1 in both extra fields.
        EXPECT_EQ(type->extraByteA, -1);
        EXPECT_EQ(type->extraByteB, -1);
        // Icons are checked on disk relative to the copied folder.
        EXPECT_TRUE(fs::is_regular_file(row.icon));
    }
    // Computed in single precision: not 0.
    EXPECT_NEAR(world->itemTypes[4]->heldRotation[0], 4.63287e-5f, 1e-9f);
}

TEST_F(builtInContent, soundsInIdOrder)
{
    loadBuiltInContent(*world);
    ASSERT_EQ(world->soundNames.size(), soundTable.size());
    ASSERT_EQ(world->soundFiles.size(), soundTable.size());
    ASSERT_EQ(world->soundIsMusic.size(), soundTable.size());
    for (std::size_t i = 0; i < soundTable.size(); ++i) {
        // Tags any failure with the sound's index.
        SCOPED_TRACE(i);
        EXPECT_EQ(world->soundNames[i], soundTable[i].name);
        EXPECT_EQ(world->soundFiles[i], soundTable[i].file);
        EXPECT_EQ(world->soundIsMusic[i], soundTable[i].music);
        // Index 0 is skipped because its file string is empty.
        if (i > 0) {
            EXPECT_TRUE(fs::is_regular_file(soundTable[i].file));
        }
    }
    // Each row was announced with its id; the next sound follows them.
    recorder.take();
    world->addSoundType("AddOnSound", "add-ons/a/sound.wav");
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    zun::packet p = sent[0].reader();
    // Skips a 5-bit field and two strings to reach the 10-bit id, which must be 62, one past the
    // last built-in id 61.
    p.readUInt(5);
    p.readString();
    p.readString();
    EXPECT_EQ(p.readUInt(10), 62u);
}

// Breaks two different types to check that a failure neither drops a slot nor shifts later ids.
TEST_F(builtInContent, aTypeThatFailsKeepsItsIdAndTheOthersTheirs)
{
    // wrench.txt is dynamic type 2. shell.obj is the model of shell.txt, type 5.
    fs::remove("assets/tools/wrench.txt");
    fs::remove("assets/shell/shell.obj");
    logCapture log;
    loadBuiltInContent(*world);

    // Exactly one error per broken file: the missing description shows up as a lacking filepath
    // preference.
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_TRUE(log.has("Dynamic description file lacked filepath preference."));
    EXPECT_TRUE(log.has("Could not load model assets/shell/shell.obj"));
    // Failed types stay in the list, so the count is still 7.
    ASSERT_EQ(world->dynamicTypes.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(world->dynamicTypes[i]->typeIndex, static_cast<int>(i));
        // Only indices 2 and 5 lose their models; the rest load as normal.
        EXPECT_EQ(world->dynamicTypes[i]->hasModel(), i != 2 && i != 5);
        EXPECT_EQ(world->dynamicTypes[i]->descriptionPath, dynamicTable[i].description);
    }
    ASSERT_EQ(world->itemTypes.size(), 5u);
    // The Wrench item still points at type 2 despite its missing model, and the Beretta still
    // points at 6, so item references did not shift.
    EXPECT_EQ(world->itemTypes[1]->model, world->dynamicTypes[2]);
    EXPECT_EQ(world->itemTypes[4]->model, world->dynamicTypes[6]);
    // Sound loading is unaffected by the broken types.
    EXPECT_EQ(world->soundNames.size(), 62u);
}
