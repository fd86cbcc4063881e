// The build save reader, on files of either version, into a world with the
// shipped catalogue. What it loads is announced, then saved and loaded back
// one plate lower (the reader puts every brick one plate up): the bricks
// must come back where and as they were.

#include "brick.h"
#include "buildSave.h"
#include "fuzzSession.h"
#include "fuzzSupport.h"
#include "tempDir.h"
#include "worldCleanup.h"

#include <cstring>
#include <tuple>

namespace {

using namespace fuzz;

// What a save must keep of a brick, in the world's order.
using keptBrick = std::tuple<int, int, int, bool, bool, bool, int, int, int, bool, int, int, int>;

// The tuples follow the world.allBricks order, and vector == compares them in order, so a reload
// that keeps every brick but reorders them still fails the check.
std::vector<keptBrick> keptBricks(const unifiedWorld& world)
{
    std::vector<keptBrick> kept;
    for (const brick* b : world.allBricks)
        kept.emplace_back(b->gridX, b->gridY, b->gridZ, b->halfX, b->halfY, b->halfZ, b->widthStuds,
                          b->heightPlates, b->lengthStuds, b->special, b->specialTypeId, b->angleId, b->material);
    return kept;
}

brick* addBasic(unifiedWorld& world, int x, int y, int z, int width, int height, int length)
{
    brick* b = new brick();
    b->gridX = static_cast<int16_t>(x);
    b->gridY = static_cast<uint16_t>(y);
    b->gridZ = static_cast<int16_t>(z);
    // An odd plate count sets halfY: heights 3, 1 and 15 in the seeds all set it.
    b->halfY = height % 2 != 0;
    b->widthStuds = width;
    b->heightPlates = height;
    b->lengthStuds = length;
    b->color[0] = 0.5f;
    b->color[3] = 1;
    b->material = 2;
    // When the world refuses the brick it is freed here and null returned, so callers must check
    // before using it.
    if (world.addBrick(b, false, true, false))
        return b;
    delete b;
    return nullptr;
}

// No dimensions are set, so a special brick keeps the brick's defaults; angle 3 and a green,
// opaque colour make it differ from them.
brick* addSpecial(unifiedWorld& world, int type, int x, int y, int z)
{
    brick* b = new brick();
    b->special = true;
    b->specialTypeId = type;
    b->gridX = static_cast<int16_t>(x);
    b->gridY = static_cast<uint16_t>(y);
    b->gridZ = static_cast<int16_t>(z);
    b->angleId = 3;
    b->color[1] = b->color[3] = 1;
    if (world.addBrick(b, false, true, false))
        return b;
    delete b;
    return nullptr;
}

// Little-endian fields of the older version, which has no tails.
struct olderSave {
    std::string bytes;
    void u8(unsigned v) { bytes.push_back(static_cast<char>(v)); }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8((v >> (8 * i)) & 0xFF);
    }
    void f32(float v)
    {
        uint32_t raw;
        // The float's bit pattern is copied out whole, so f32 writes the exact IEEE bits through
        // u32.
        std::memcpy(&raw, &v, 4);
        u32(raw);
    }
    void head(float x, float y, float z)
    {
        // Four colour bytes come before the three position floats.
        for (unsigned c : {200u, 100u, 50u, 255u})
            u8(c);
        f32(x);
        f32(y);
        f32(z);
    }
};

} // namespace

void fuzz::writeSeeds(const seedWriter& seeds)
{
    fuzzSession session(false, true);
    unifiedWorld& world = *session.world;
    addBasic(world, 0, 3, 0, 2, 3, 2);
    addBasic(world, -100, 8, 250, 1, 1, 1);
    // These coordinates lie near the ends of the int16 range of gridX and gridZ, and 30000 fits
    // the uint16 gridY.
    addBasic(world, 15990, 30000, -15990, 4, 15, 4);
    for (int type = 7; type <= 10; ++type)
        addSpecial(world, type, type * 10, 6, 0);
    // The name, owner, print, light and sound loop are set only if the brick was placed.
    if (brick* named = addBasic(world, 10, 20, 10, 2, 3, 2)) {
        world.setBrickName(named, "door");
        named->ownerId = 42;
        named->printName = "1x2f/letterA";
        named->printId = 0;
        named->printFaces = 1;
        world.addLight(btVector3(1, 0.5, 0.25), named, false);
        named->loopSound = 3;
        named->loopPitch = 1.5f;
        named->loopId = world.startSoundLoop(3, 10, 8, 10, 1.5f);
    }
    // Both saves go to the same file, so each seed is read straight after its own save.
    std::string path = inputFile("seed.save", std::string());
    saveBuild(world, path, false);
    seeds.add("current", testsupport::readFile(path));
    saveBuild(world, path, true);
    seeds.add("currentAnonymous", testsupport::readFile(path));

    olderSave older;
    older.u32(olderBuildSaveVersion);
    older.u32(3);
    older.u32(2);
    // Each name is written as a one-byte length and its characters, with no terminator; the 2
    // before the loop matches these two names.
    for (const char* key : {"ramp_2x2.blb", "wheel_small.blb"}) {
        older.u8(static_cast<unsigned>(std::strlen(key)));
        older.bytes += key;
    }
    // The counts 1 and 2 written before each group match the number of records that follow it.
    older.u32(1);
    older.head(0.5f, 1.4f, -3);
    for (unsigned v : {2u, 3u, 4u, 0u, 1u, 0u})
        older.u8(v);
    older.u32(0);
    older.u32(2);
    for (uint32_t type : {0u, 1u}) {
        // The two entries use types 0 and 1 and sit at x = 8 and x = 16.
        older.head(8.0f * float(type + 1), 2, 8);
        older.u32(type);
        older.u8(2);
        older.u8(0);
    }
    older.u32(0);
    seeds.add("older", older.bytes);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzzSession session(false, true);
    unifiedWorld& world = *session.world;
    std::vector<brick*> loaded;
    world.loadTavSave(inputFile("input.save", data, size), loaded, 0, 0, 0);
    announceLoadedBricks(world, loaded);

    // The snapshot is taken after loading and before saving, so the check covers the save and the
    // second load, not the first load.
    std::vector<keptBrick> before = keptBricks(world);
    std::string saved = (privateFolder() / "saved.save").string();
    require(saveBuild(world, saved, false), "a build can be saved");
    // The world is emptied so the reload does not add to the old bricks; loaded is cleared because
    // its pointers name the removed bricks.
    testsupport::removeEverything(world);
    loaded.clear();
    // The y offset of -1 cancels the one-plate lift the reader adds, so the positions can compare
    // equal to the snapshot.
    world.loadTavSave(saved, loaded, 0, -1, 0);
    require(keptBricks(world) == before, "a saved build loads back as it was");
    return 0;
}
