// The build save: the writer's bytes, reading back at offsets, the older
// version, the record checks and files that end early.

#include "light.h"
#include "savesFixture.h"

#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <limits>

using testsupport::expectAddBricks;
using testsupport::expectSkipBricksCompile;
using testsupport::leBytes;
using testsupport::readFile;
using testsupport::wholeLines;
using testsupport::writeFile;

namespace {

// The version word that opens the files saveBuild writes; a load also takes older, whose records
// stop after the material byte, and refuses one above current or zero, as the last tests show.
constexpr uint32_t current = 16483535;
constexpr uint32_t older = 16483534;
// The type table saveBuild writes for this fixture's catalogue, in this order, so a special
// record's type index 1 means rampblb and index 0 means 2x4blb.
const std::vector<std::string> catalogueKeys = {"2x4blb", "rampblb", "1x1x5blb"};

// A basic record of the current version: colliding, unowned, unnamed, no tails.
std::string basicRecord(float x, float y, float z, unsigned width = 2, unsigned height = 3, unsigned length = 4,
                        unsigned angle = 0, unsigned flags = 1)
{
    leBytes r;
    // Four colour bytes, the x, y and z floats, then the width, height and length bytes, a zero
    // byte, the angle and the material byte. Positions are in studs across and 0.4 per plate
    // upright, so y 1.2 reads as 3 plates.
    r.u8(10).u8(20).u8(30).u8(255).f32(x).f32(y).f32(z).u8(width).u8(height).u8(length).u8(0).u8(angle).u8(0);
    // The tail is owner -1 for none, the name, then the flag byte: bit 1 is colliding, and bits 2,
    // 4 and 8 add the loop, light and print blocks that the writer test shows after it.
    return r.i32(-1).str("").u8(flags).bytes;
}

std::string specialRecord(uint32_t typeIndex, float x, float y, float z, unsigned angle = 0)
{
    leBytes r;
    // A special record puts a 32-bit index into the file's type table where a basic one has its
    // three sizes and the zero byte, and its width comes from that type on load.
    r.u8(10).u8(20).u8(30).u8(255).f32(x).f32(y).f32(z).u32(typeIndex).u8(angle).u8(0);
    return r.i32(-1).str("").u8(1).bytes;
}

// A whole file: header, type table, then the four sections' records.
std::string saveFile(uint32_t count, const std::vector<std::string>& types,
                     const std::vector<std::vector<std::string>>& sections, uint32_t version = current)
{
    leBytes f;
    // Header: the version, the brick count a load checks sections against, and the number of
    // type-table strings that follow.
    f.u32(version).u32(count).u32(static_cast<uint32_t>(types.size()));
    for (const std::string& t : types)
        f.str(t);
    // Always four sections, each a record count then its records; sections 0 and 1 take basic
    // records and 2 and 3 special ones, as the ob, tb, os and ts prefixes of the check errors
    // show. Sections not given are written with count zero.
    for (std::size_t s = 0; s < 4; ++s) {
        const std::vector<std::string> none;
        const std::vector<std::string>& records = s < sections.size() ? sections[s] : none;
        f.u32(static_cast<uint32_t>(records.size()));
        for (const std::string& r : records)
            f.raw(r);
    }
    return f.bytes;
}

// Keeps the three bricks buildSmallWorld plants, so tests can compare them with what a load
// returns.
struct buildSaveTest : testsupport::savesFixture {
    brick* door = nullptr;
    brick* ramp = nullptr;
    brick* plain = nullptr;

    // A basic brick with every extra, a special brick and a plain basic one,
    // in that order.
    void buildSmallWorld()
    {
        // The door sets every optional part of a basic record, so its record carries flags 1|2|4|8
        // and all three trailing blocks.
        door = plant(basicBrick(-3, 3, 4, 2, 3, 4));
        ASSERT_NE(door, nullptr);
        door->halfX = true;
        door->angleId = 1;
        door->material = 3;
        door->color[0] = 1;
        door->color[1] = 0.5f;
        door->color[2] = 0.25f;
        door->color[3] = 1;
        door->ownerId = 42;
        world->setBrickName(door, "door");
        door->printFaces = 8;
        door->printName = printName;
        door->printId = printId;
        world->addLight(btVector3(0.25, 0.5, 1), door, false);
        door->loopSound = 1;
        door->loopPitch = 1.5f;
        door->loopId = world->startSoundLoop(1, 0, 0, 0, 1.5f);

        // The ramp is special and non-colliding, with alpha 0.5 and a material above one byte, so
        // the writer's truncations show in its record.
        brick* r = new brick();
        r->special = true;
        r->specialTypeId = rampId;
        r->gridX = 10;
        r->gridY = 2;
        r->gridZ = -6;
        r->halfZ = true;
        r->angleId = 2;
        r->material = 1005;
        r->color[3] = 0.5f;
        r->colliding = false;
        ramp = plant(r, true, false);
        ASSERT_NE(ramp, nullptr);

        // plain has halfY cleared, so its stored y is a whole plate count, unlike the door's.
        plain = plant(basicBrick(20, 2, 20, 2, 3, 4));
        ASSERT_NE(plain, nullptr);
        plain->halfY = false;
        // Drops the packets the planting sent, so a test's later take sees only what the save and
        // load produce.
        recorder.take();
    }

    // Loads with x, y and z added to each brick's grid position; the result lists bricks in file
    // order, basic sections first.
    std::vector<brick*> load(const std::string& file, int x = 0, int y = 0, int z = 0)
    {
        std::vector<brick*> loaded;
        // The loader prints to stdout; the captured text is discarded so the test output stays
        // quiet.
        testing::internal::CaptureStdout();
        world->loadTavSave(file, loaded, x, y, z);
        testing::internal::GetCapturedStdout();
        return loaded;
    }
    std::vector<brick*> loadBytes(const std::string& bytes, int x = 0, int y = 0, int z = 0)
    {
        // A new file each time: rewriting one in place makes the file system
        // flush it first, which slows the many loads of a test.
        std::filesystem::remove(files / "made.save");
        writeFile(files / "made.save", bytes);
        return load(path("made.save"), x, y, z);
    }
};

} // namespace

TEST_F(buildSaveTest, writerBytesAreExactlyTheLayout)
{
    buildSmallWorld();
    ASSERT_TRUE(saveBuild(*world, path("small.save"), false));
    leBytes f;
    // Header: current version, 3 bricks, and the three-entry type table.
    f.u32(current).u32(3).u32(3).str("2x4blb").str("rampblb").str("1x1x5blb");
    // Section 0 holds the two colliding basic bricks, door then plain.
    f.u32(2);
    // The door: colour bytes truncate (127.5 -> 127), x -3 and a half, y 3.5 plates.
    f.u8(255).u8(127).u8(63).u8(255).f32(-2.5f).f32(3.5f / 2.5f).f32(4.0f);
    // Sizes 2x3x4, the byte 8, angle 1, material 3, owner 42, the name, then flags for colliding,
    // loop, light and print.
    f.u8(2).u8(3).u8(4).u8(8).u8(1).u8(3).i32(42).str("door").u8(1 | 2 | 4 | 8);
    // Loop sound 1 at pitch 1.5, the light colour, then print faces 8 and the print name; the
    // print id itself is not written.
    f.u32(1).f32(1.5f).f32(0.25f).f32(0.5f).f32(1.0f).u8(8).str(printName);
    // plain: whole-plate y 2 stored as 2 x 0.4 = 0.8, and nothing follows its flag byte 1.
    f.u8(255).u8(0).u8(0).u8(255).f32(20).f32(2.0f / 2.5f).f32(20);
    f.u8(2).u8(3).u8(4).u8(0).u8(0).u8(0).i32(-1).str("").u8(1);
    // Section 1 is empty; section 2 takes the ramp because it is special.
    f.u32(0);
    f.u32(1);
    // The ramp: no sizes, its type index, material 1005 keeps its low byte.
    f.u8(0).u8(0).u8(0).u8(127).f32(10).f32(2.0f / 2.5f).f32(-5.5f).u32(1).u8(2).u8(1005 & 0xFF);
    // Flag byte 0: the ramp does not collide and has no extras.
    f.i32(-1).str("").u8(0);
    f.u32(0);
    EXPECT_EQ(readFile(files / "small.save"), f.bytes);
    // The writer goes through a temporary file beside the target, which must be gone after a good
    // save.
    EXPECT_FALSE(std::filesystem::exists(files / "small.save.tmp"));
}

TEST_F(buildSaveTest, emptyWorldAndAnonymousSaves)
{
    ASSERT_TRUE(saveBuild(*world, path("empty.save"), false));
    // An empty world still writes the whole type table and four zero-count sections.
    EXPECT_EQ(readFile(files / "empty.save"), saveFile(0, catalogueKeys, {}));

    buildSmallWorld();
    // The true argument writes owner -1 for every brick, so the door's owner 42 does not come
    // back.
    ASSERT_TRUE(saveBuild(*world, path("anonymous.save"), true));
    emptyWorld();
    for (brick* b : load(path("anonymous.save")))
        EXPECT_EQ(b->ownerId, -1);
}

TEST_F(buildSaveTest, loadingBackGivesEveryFieldOnePlateHigher)
{
    clientData* client = addClient();
    buildSmallWorld();
    struct kept {
        int x, y, z;
        bool hx, hy, hz;
        int w, h, l, angle, material, owner;
        std::string name;
        bool colliding, special;
        int type;
    };
    std::vector<kept> before;
    for (brick* b : {door, plain, ramp}) // basic records first, then special ones
        before.push_back({b->gridX, b->gridY, b->gridZ, b->halfX, b->halfY, b->halfZ, b->widthStuds, b->heightPlates,
                          b->lengthStuds, b->angleId, b->material, b->ownerId, b->brickName, b->colliding,
                          b->special, b->specialTypeId});
    ASSERT_TRUE(saveBuild(*world, path("round.save"), false));
    emptyWorld();

    struct offset {
        int x, y, z;
    };
    // Once at the origin and once with an offset, which adds to each coordinate on top of the
    // plate y gains on every load.
    for (offset o : {offset{0, 0, 0}, offset{10, 2, -5}}) {
        SCOPED_TRACE(o.x);
        // The first pass's bricks stay in the world during the second pass, so the total sent
        // later includes them.
        std::size_t already = world->allBricks.size();
        std::vector<brick*> loaded = load(path("round.save"), o.x, o.y, o.z);
        ASSERT_EQ(loaded.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const kept& k = before[i];
            const brick* b = loaded[i];
            EXPECT_EQ(b->gridX, k.x + o.x);
            EXPECT_EQ(b->gridY, k.y + o.y + 1);
            EXPECT_EQ(b->gridZ, k.z + o.z);
            EXPECT_EQ(b->halfX, k.hx);
            EXPECT_EQ(b->halfY, k.hy);
            EXPECT_EQ(b->halfZ, k.hz);
            EXPECT_EQ(b->widthStuds, k.w);
            EXPECT_EQ(b->heightPlates, k.h);
            EXPECT_EQ(b->lengthStuds, k.l);
            EXPECT_EQ(b->angleId, k.angle);
            EXPECT_EQ(b->material, k.material);
            EXPECT_EQ(b->ownerId, k.owner);
            EXPECT_EQ(b->brickName, k.name);
            EXPECT_EQ(b->colliding, k.colliding);
            EXPECT_EQ(b->special, k.special);
            if (k.special) {
                EXPECT_EQ(b->specialTypeId, k.type);
            }
        }
        const brick* d = loaded[0];
        // Colours come back as the stored bytes over 255, not the 0.5 and 0.25 that were set,
        // since the writer truncated them.
        EXPECT_EQ(d->color[1], 127 / 255.0f);
        EXPECT_EQ(d->color[2], 63 / 255.0f);
        ASSERT_NE(d->attachedLight, nullptr);
        EXPECT_EQ(d->attachedLight->color[2], 1.0);
        EXPECT_EQ(d->loopSound, 1);
        EXPECT_EQ(d->loopPitch, 1.5f);
        EXPECT_NE(d->loopId, -1);
        EXPECT_EQ(d->printId, printId);
        EXPECT_EQ(d->printName, printName);
        EXPECT_EQ(d->printFaces, 8);
        // plain had no extras, so its defaults hold: no light, loop id -1 and print id -1.
        EXPECT_EQ(loaded[1]->attachedLight, nullptr);
        EXPECT_EQ(loaded[1]->loopId, -1);
        EXPECT_EQ(loaded[1]->printId, -1);

        // The light and the loop went out while the file was read, the
        // loop at the loaded brick's place; the bricks come with the announcement.
        auto sent = recorder.take();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].type(), 8u);
        EXPECT_EQ(sent[0].to, client->handle);
        EXPECT_EQ(sent[1].type(), 20u);
        // The loop sits half a step past the brick's grid in x and y, with y scaled by 0.4 per
        // plate, and at the grid value in z.
        EXPECT_EQ(world->positionalSoundLoops.back().x, d->gridX + 0.5f);
        EXPECT_EQ(world->positionalSoundLoops.back().y, (d->gridY + 0.5f) * 0.4f);
        EXPECT_EQ(world->positionalSoundLoops.back().z, float(d->gridZ));
        announceLoadedBricks(*world, loaded);
        sent = recorder.take();
        ASSERT_GE(sent.size(), 2u);
        // The first packet carries the world's whole brick count: those from earlier passes plus
        // these 3.
        expectSkipBricksCompile(sent[0], static_cast<unsigned>(already + 3));
        expectAddBricks(sent, 1, loaded);
        EXPECT_EQ(wholeLines(log, "Loading 3 bricks..."), 1);
        EXPECT_EQ(wholeLines(log, "Loaded 3 bricks in 0ms."), 1);
        // Cleared so the second pass's log counts are its own.
        log.clear();
    }
}

TEST_F(buildSaveTest, storedPositionsToGridSteps)
{
    struct row {
        float stored;
        int grid;
        bool half;
    };
    // In these rows a value midway between steps lands on the half step: 2.75 gives grid 2 with
    // halfX and -3.25 grid -4 with halfX, while -0.2 is nearer 0 than -0.5 and comes back whole.
    const row rows[] = {{2.2f, 2, false}, {2.3f, 2, true},   {2.75f, 2, true},  {-2.5f, -3, true},
                        {-0.2f, 0, false}, {-3.25f, -4, true}, {-2.9f, -3, false}, {16000, 16000, false}};
    for (const row& r : rows) {
        // z gets the negated value, which only has to load; only x is checked.
        std::vector<brick*> loaded = loadBytes(saveFile(1, {}, {{basicRecord(r.stored, 1.2f, -r.stored)}}));
        ASSERT_EQ(loaded.size(), 1u) << r.stored;
        EXPECT_EQ(loaded[0]->gridX, r.grid) << r.stored;
        EXPECT_EQ(loaded[0]->halfX, r.half) << r.stored;
        // y 1.2 is 3 plates; one is added.
        EXPECT_EQ(loaded[0]->gridY, 4);
        EXPECT_FALSE(loaded[0]->halfY);
        emptyWorld();
    }
}

TEST_F(buildSaveTest, storedValuesAHairOffAStepLandOnTheNearestHalfStep)
{
    struct row {
        float x, y, z;
        int gridX;
        bool halfX;
        int gridY;
        bool halfY;
        int gridZ;
        bool halfZ;
    };
    // y 34.7999 is 86.99975 plates, so 87, and one is added; 1.19999 is
    // 2.999975 plates; 0.6 is 1.5.
    const row rows[] = {
        {20.9999f, 34.7999f, -20.0001f, 21, false, 88, false, -20, false},
        {-0.0001f, 1.19999f, 20.4999f, 0, false, 4, false, 20, true},
        {-20.4999f, 0.6f, 0.7501f, -21, true, 2, true, 1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.x);
        std::vector<brick*> loaded = loadBytes(saveFile(1, {}, {{basicRecord(r.x, r.y, r.z)}}));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->gridX, r.gridX);
        EXPECT_EQ(loaded[0]->halfX, r.halfX);
        EXPECT_EQ(loaded[0]->gridY, r.gridY);
        EXPECT_EQ(loaded[0]->halfY, r.halfY);
        EXPECT_EQ(loaded[0]->gridZ, r.gridZ);
        EXPECT_EQ(loaded[0]->halfZ, r.halfZ);
        emptyWorld();
    }
}

TEST_F(buildSaveTest, everyMaterialClassComesBackWhole)
{
    // Two values from each of the three material ranges starting at 0, 1000 and 2000; the file
    // keeps only the low byte, yet each must load as it was set.
    const int32_t materials[] = {0, 15, 1000, 1015, 2000, 2015};
    for (int i = 0; i < int(std::size(materials)); ++i) {
        brick* b = plant(basicBrick(i * 4, 2, 0));
        ASSERT_NE(b, nullptr);
        b->material = materials[i];
    }
    ASSERT_TRUE(saveBuild(*world, path("materials.save"), false));
    emptyWorld();
    std::vector<brick*> loaded = load(path("materials.save"));
    ASSERT_EQ(loaded.size(), std::size(materials));
    for (std::size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded[i]->material, materials[i]);
    // The file keeps one byte; a byte outside the three classes stays as it is.
    leBytes record;
    // A record built by hand whose material byte is 200, in the place where the writer puts the
    // low byte.
    record.u8(0).u8(0).u8(0).u8(255).f32(0).f32(1.2f).f32(0).u8(2).u8(3).u8(4).u8(0).u8(0).u8(200);
    loaded = loadBytes(saveFile(1, {}, {{record.i32(-1).str("").u8(1).bytes}}));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->material, 200);
}

TEST_F(buildSaveTest, bricksFarOutComeBackAndOffsetsDoNotWrapThem)
{
    // A 2x4 brick reaches 2 studs beyond its centre in x, 4 in z: these are
    // the world's limits for it.
    struct far {
        int x, z;
        bool halfX;
    };
    // The outer rows put an edge at 32766 in x (32764 + 2) or in z (32762 + 4); one stud further
    // in x, 32765, is refused below.
    const far places[] = {{20000, -20000, false}, {-20000, 20000, true}, {32764, -32762, true}, {-32764, 32762, false}};
    for (const far& p : places) {
        brick* b = basicBrick(p.x, 2, p.z, 2, 3, 4);
        b->halfX = p.halfX;
        ASSERT_NE(plant(b), nullptr) << p.x;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(plant(basicBrick(32765, 2, 0, 2, 3, 4)), nullptr);
    // The refused plant prints this line to stdout.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Didn't make it!\n");
    ASSERT_TRUE(saveBuild(*world, path("far.save"), false));
    emptyWorld();

    std::vector<brick*> loaded = load(path("far.save"));
    ASSERT_EQ(loaded.size(), std::size(places));
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i]->gridX, places[i].x);
        EXPECT_EQ(loaded[i]->halfX, places[i].halfX);
        EXPECT_EQ(loaded[i]->gridZ, places[i].z);
    }
    EXPECT_TRUE(log.errors().empty());
    emptyWorld();

    // 20000 + 20000 does not fit the grid: the brick is dropped, not put at
    // the far side of the world.
    loaded = load(path("far.save"), 20000);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->gridX, 0);
    EXPECT_EQ(loaded[1]->gridX, -12764);
    EXPECT_EQ(world->allBricks.size(), 2u);
    // Both loads report 4 records: the log was not cleared, and dropped bricks still count.
    EXPECT_EQ(wholeLines(log, "Loaded 4 bricks in 0ms."), 2);
}

TEST_F(buildSaveTest, longNamesAreCutAndTheNextRecordIsIntact)
{
    brick* named = plant(basicBrick(0, 10, 0));
    brick* next = plant(basicBrick(10, 10, 0));
    // Both names run past 255 characters and come back cut to 255; the next record reading intact
    // shows that the lengths in the file match the bytes written.
    world->setBrickName(named, std::string(300, 'n'));
    world->setBrickName(next, "next");
    named->printFaces = 8;
    named->printName = std::string(300, 'p');
    named->printId = 0;
    ASSERT_TRUE(saveBuild(*world, path("names.save"), false));
    emptyWorld();
    std::vector<brick*> loaded = load(path("names.save"));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->brickName, std::string(255, 'n'));
    EXPECT_EQ(loaded[0]->printName, std::string(255, 'p'));
    EXPECT_EQ(loaded[1]->brickName, "next");
    EXPECT_EQ(loaded[1]->gridX, 10);
}

TEST_F(buildSaveTest, olderVersionRecordsEndAfterTheMaterial)
{
    leBytes basic, special;
    // An older basic record ends with angle 3 and material 5: no owner, name or flag byte.
    basic.u8(255).u8(0).u8(0).u8(255).f32(1).f32(1.2f).f32(2).u8(2).u8(3).u8(4).u8(0).u8(3).u8(5);
    // Special, type index 1 for rampblb, angle 1, material 2.
    special.u8(0).u8(255).u8(0).u8(255).f32(8).f32(1.2f).f32(8).u32(1).u8(1).u8(2);
    std::vector<brick*> loaded = loadBytes(saveFile(2, catalogueKeys, {{basic.bytes}, {}, {special.bytes}}, older));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->angleId, 3);
    EXPECT_EQ(loaded[0]->material, 5);
    EXPECT_TRUE(loaded[1]->special);
    EXPECT_EQ(loaded[1]->specialTypeId, rampId);
    // Its width comes from the ramp type, since special records carry no sizes.
    EXPECT_EQ(loaded[1]->widthStuds, 2);
    // Everything the older layout lacks takes its default: colliding, unowned, unnamed, no extras.
    for (const brick* b : loaded) {
        EXPECT_TRUE(b->colliding);
        EXPECT_EQ(b->ownerId, -1);
        EXPECT_EQ(b->brickName, "");
        EXPECT_EQ(b->attachedLight, nullptr);
        EXPECT_EQ(b->loopId, -1);
        EXPECT_EQ(b->printId, -1);
    }
}

TEST_F(buildSaveTest, typeTableMatchesByKeyOrAliasAndReportsTheRest)
{
    // Entry 0 by alias, 1 by file key, 2 unknown, 3 empty.
    std::vector<std::string> types = {"RAMP 2x2", "2X4.BLB", "nosuch.blb", ""};
    // Indexes 0 and 1 load; the two records on index 2 and the one on index 3 are dropped, and
    // each bad entry logs its error once rather than once per record.
    std::vector<std::string> specials = {specialRecord(0, 0, 1.2f, 0), specialRecord(1, 8, 1.2f, 0),
                                         specialRecord(2, 16, 1.2f, 0), specialRecord(2, 24, 1.2f, 0),
                                         specialRecord(3, 32, 1.2f, 0)};
    // The header count 9 is above the six records, so only the type table drops any.
    std::vector<brick*> loaded = loadBytes(saveFile(9, types, {{basicRecord(40, 1.2f, 0)}, {}, specials}));
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1]->specialTypeId, rampId);
    // "2X4.BLB" matched 2x4blb despite case and dot, and that type's id is 0.
    EXPECT_EQ(loaded[2]->specialTypeId, 0);
    // The unknown key is reported with its dot removed.
    EXPECT_EQ(wholeLines(log, "ERROR - Could not find brick type with dbName nosuchblb"), 1);
    EXPECT_EQ(wholeLines(log, "ERROR - Invalid string length for special brick type in binary save file!"), 1);
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_EQ(wholeLines(log, "Loaded 3 bricks in 0ms."), 1);
}

TEST_F(buildSaveTest, recordChecksSkipTheRecordWithTheirLine)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string good = basicRecord(0, 1.2f, 0);
    const std::string goodSpecial = specialRecord(1, 30, 1.2f, 0);
    struct row {
        std::vector<std::vector<std::string>> sections;
        std::string line;
    };
    // Each row has a good record then a bad one in the same section; only the bad one is skipped,
    // named as record 1 under its section's prefix.
    const row rows[] = {
        {{{good, basicRecord(8, 1.2f, 0, 2, 3, 0)}},
         "ob Brick had dimension of 0, error in save file? Brick: 1"},
        {{{}, {}, {goodSpecial, specialRecord(7, 0, 1.2f, 0)}},
         "os Brick had save type index of 7, error in save file? Brick: 1"},
        {{{}, {good, basicRecord(8, 1.2f, 0, 2, 3, 4, 4)}}, "tb Brick had angleID of 4 error in save file? Brick: 1"},
        {{{}, {}, {}, {goodSpecial, specialRecord(1, 0, 1.2f, 0, 200)}},
         "ts Brick had angleID of 200 error in save file? Brick: 1"},
        {{{good, basicRecord(32766.5f, 1.2f, 0)}},
         "ob Brick had position of 32766.500000,1.200000,0.000000 this is out of bounds! Brick: 1"},
        {{{good, basicRecord(0, 1.2f, -32766.5f)}},
         "ob Brick had position of 0.000000,1.200000,-32766.500000 this is out of bounds! Brick: 1"},
        {{{good, basicRecord(0, 16000.5f, 0)}},
         "ob Brick had position of 0.000000,16000.500000,0.000000 this is out of bounds! Brick: 1"},
        {{{good, basicRecord(0, nan, 0)}},
         "ob Brick had position of 0.000000,nan,0.000000 this is out of bounds! Brick: 1"},
        {{{good, basicRecord(-inf, 1.2f, 0)}},
         "ob Brick had position of -inf,1.200000,0.000000 this is out of bounds! Brick: 1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        log.clear();
        std::vector<brick*> loaded = loadBytes(saveFile(2, catalogueKeys, r.sections));
        EXPECT_EQ(loaded.size(), 1u);
        // Exactly one error per row, so the good record loads without any line.
        EXPECT_EQ(wholeLines(log, "ERROR - " + r.line), 1);
        EXPECT_EQ(log.errors().size(), 1u);
        emptyWorld();
    }
}

TEST_F(buildSaveTest, aSectionEndsOnceTheHeaderCountIsPassed)
{
    std::vector<std::string> basics = {basicRecord(0, 1.2f, 0), basicRecord(8, 1.2f, 0), basicRecord(16, 1.2f, 0)};
    std::vector<std::string> specials = {specialRecord(1, 30, 1.2f, 0), specialRecord(1, 40, 1.2f, 0)};
    // Header count 1 against five records shows how far each section reads past it and the value
    // each error line reports.
    std::vector<brick*> loaded = loadBytes(saveFile(1, catalogueKeys, {basics, {}, specials}));
    // Two of the first section, the third passed over; one of the specials.
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1]->gridX, 8);
    EXPECT_EQ(loaded[2]->gridX, 30);
    EXPECT_EQ(wholeLines(log, "ERROR - Loaded too many bricks? OB val: 3"), 1);
    EXPECT_EQ(wholeLines(log, "ERROR - Loaded too many bricks? OS val: 2"), 1);
}

TEST_F(buildSaveTest, extrasOfLoadedBricks)
{
    leBytes looped;
    // The byte 8 after the sizes, then owner 7 with a name, flags 1|2|8, loop sound 99 at pitch 1,
    // print faces 1 and a print name that no known print has.
    looped.u8(1).u8(1).u8(1).u8(255).f32(0).f32(1.2f).f32(0).u8(2).u8(3).u8(4).u8(8).u8(0).u8(0);
    looped.i32(7).str("named").u8(1 | 2 | 8).u32(99).f32(1).u8(1).str("unknown print");
    std::vector<brick*> loaded = loadBytes(saveFile(1, {}, {{looped.bytes}}));
    ASSERT_EQ(loaded.size(), 1u);
    // A sound outside the list gives no loop; an unknown print keeps its name.
    EXPECT_EQ(loaded[0]->loopId, -1);
    EXPECT_EQ(loaded[0]->loopSound, 99);
    EXPECT_EQ(loaded[0]->printId, -1);
    EXPECT_EQ(loaded[0]->printName, "unknown print");
    EXPECT_EQ(loaded[0]->printFaces, 1);
    EXPECT_EQ(loaded[0]->ownerId, 7);
    ASSERT_EQ(world->namedBricks.size(), 1u);
    // The name puts the brick in the world's named-brick list under that group.
    EXPECT_EQ(world->namedBricks[0].groupName, "named");
}

TEST_F(buildSaveTest, bricksTheWorldRefusesAreDroppedButCounted)
{
    std::string twoBricks = saveFile(2, {}, {{basicRecord(0, 1.2f, 0), basicRecord(-8, 1.2f, 0)}});
    // The offset puts the first brick's x at 32770, beyond the world's edge.
    std::vector<brick*> loaded = loadBytes(twoBricks, 32770);
    ASSERT_EQ(loaded.size(), 1u);
    // The second brick at -8 + 32770 = 32762 still fits with its 2-stud reach.
    EXPECT_EQ(loaded[0]->gridX, 32762);
    EXPECT_EQ(world->allBricks.size(), 1u);
    // The count reports records read, dropped ones included, and a brick the world refuses logs no
    // error.
    EXPECT_EQ(wholeLines(log, "Loaded 2 bricks in 0ms."), 1);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(buildSaveTest, announcementCountsEveryBrickInTheWorld)
{
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(plant(basicBrick(i * 2, 2, 0, 2, 3, 2), false), nullptr);
    std::vector<std::string> records;
    for (int i = 0; i < 20; ++i)
        records.push_back(basicRecord(float(i * 2), 4.0f, 0));
    recorder.take();
    std::vector<brick*> loaded = loadBytes(saveFile(20, {}, {records}));
    ASSERT_EQ(loaded.size(), 20u);
    // The load itself sends nothing here, since no record carries a light or a loop.
    EXPECT_TRUE(recorder.take().empty());
    announceLoadedBricks(*world, loaded);
    auto sent = recorder.take();
    ASSERT_FALSE(sent.empty());
    // The skip count is the world's whole total: 100 planted plus 20 loaded.
    expectSkipBricksCompile(sent[0], 120);
    expectAddBricks(sent, 1, loaded);

    // A failed load still announces the count.
    announceLoadedBricks(*world, load(path("missing.save")));
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    expectSkipBricksCompile(sent[0], 120);
}

// A script removing bricks one by one frees their ids at once, while the
// removals wait for the tick's announcement: a load in the same tick that
// takes a freed id must not reach clients before the removal naming it.
TEST_F(buildSaveTest, aLoadNeverOvertakesTheTicksWaitingChanges)
{
    testclient::clientModel client;
    std::vector<brick*> early;
    for (int i = 0; i < 3; ++i) {
        early.push_back(plant(basicBrick(i * 4, 20, 0)));
        world->announceLater(early.back());
    }
    world->announceNewBricks();
    recorder.applyTo(client);
    ASSERT_EQ(brickDifferences(client), "");

    // The removals free both ids, but the client learns of them only at the next
    // announceNewBricks.
    const int32_t firstFreed = early[0]->netId, secondFreed = early[1]->netId;
    world->removeBrick(early[0], false);
    world->removeBrick(early[1], false);
    world->announceLater(plant(basicBrick(40, 20, 0)));
    // The counter has come round to the freed ids.
    world->nextBrickId = static_cast<uint32_t>(firstFreed);
    std::vector<brick*> loaded = loadBytes(saveFile(2, {}, {{basicRecord(0, 1.2f, 20), basicRecord(8, 1.2f, 20)}}));
    ASSERT_EQ(loaded.size(), 2u);
    // The two loaded bricks take the freed ids in order.
    EXPECT_EQ(loaded[0]->netId, firstFreed);
    EXPECT_EQ(loaded[1]->netId, secondFreed);
    announceLoadedBricks(*world, loaded);
    // The load is announced before the tick's own announcement, and the client must still match
    // the world.
    world->announceNewBricks();
    recorder.applyTo(client);
    EXPECT_EQ(brickDifferences(client), "");
    // Three early bricks, two removed, one planted and two loaded make four.
    EXPECT_EQ(client.bricks.size(), 4u);
}

TEST_F(buildSaveTest, unreadableFilesLoadNothing)
{
    EXPECT_TRUE(load(path("missing.save")).empty());
    EXPECT_EQ(wholeLines(log, "ERROR - Could not open save file " + path("missing.save")), 1);
    // One above current and zero are both refused with the same line, and nothing loads.
    for (uint32_t version : {16483536u, 0u}) {
        log.clear();
        EXPECT_TRUE(loadBytes(saveFile(1, {}, {{basicRecord(0, 1.2f, 0)}}, version)).empty());
        EXPECT_EQ(wholeLines(log, "ERROR - Invalid Tav binary save file or outdated version."), 1);
    }
    EXPECT_TRUE(world->allBricks.empty());
}

TEST_F(buildSaveTest, aFileCutAtEveryByteLoadsOnlyWhatItHolds)
{
    buildSmallWorld();
    ASSERT_TRUE(saveBuild(*world, path("whole.save"), false));
    std::string whole = readFile(files / "whole.save");
    emptyWorld();
    std::size_t previous = 0;
    // Every prefix from zero bytes to the whole file, each written as a fresh file.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        log.clear();
        std::vector<brick*> loaded = loadBytes(whole.substr(0, cut));
        // Bricks only appear as their records are complete.
        EXPECT_GE(loaded.size(), previous);
        previous = loaded.size();
        if (cut < whole.size()) {
            // Each shorter cut logs exactly one error, wherever it falls.
            EXPECT_EQ(log.errors().size(), 1u);
        }
        emptyWorld();
    }
    EXPECT_EQ(previous, 3u);
    // The log holds only the last, whole load, which has no errors.
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(buildSaveTest, countsLargerThanTheFileEndTheLoad)
{
    leBytes types;
    // A type count of 0xFFFFFFFF with one string: reading stops at the end of the file with brick
    // 0, and nothing loads.
    types.u32(current).u32(5).u32(0xFFFFFFFFu).str("2x4blb");
    EXPECT_TRUE(loadBytes(types.bytes).empty());
    EXPECT_EQ(wholeLines(log, "ERROR - Save file ended early, error in save file? Brick: 0"), 1);
    EXPECT_EQ(wholeLines(log, "Loaded 0 bricks in 0ms."), 1);

    log.clear();
    leBytes records;
    // Section 0 claims 0x7FFFFFFF records but holds one; that one loads, and the end is reported
    // at record 1.
    records.u32(current).u32(5).u32(0).u32(0x7FFFFFFFu).raw(basicRecord(0, 1.2f, 0));
    EXPECT_EQ(loadBytes(records.bytes).size(), 1u);
    EXPECT_EQ(wholeLines(log, "ERROR - ob Save file ended early, error in save file? Brick: 1"), 1);

    // The room a load makes first is for what the file's bytes can hold,
    // whatever bricks its header claims.
    emptyWorld();
    leBytes claims;
    claims.u32(current).u32(0xFFFFFFFFu).u32(0).u32(1).raw(basicRecord(0, 1.2f, 0));
    std::vector<brick*> loaded = loadBytes(claims.bytes);
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_LE(loaded.capacity(), 4u);
}

// A save holds the bricks still standing in the order they came, after
// removals from the front, the middle and all over have emptied and merged
// the blocks of the world's list.
TEST_F(buildSaveTest, aSaveAfterManyRemovalsHoldsTheRestInOrder)
{
    // 900 bricks in a 30 by 30 layout, 4 studs apart.
    for (int i = 0; i < 900; ++i)
        ASSERT_NE(plant(basicBrick((i % 30) * 4, 2, (i / 30) * 4), false), nullptr);
    std::vector<brick*> planted(world->allBricks);
    for (std::size_t i = 0; i < planted.size(); ++i)
        if (i < 300 || i % 3 == 0 || (i >= 500 && i < 700))
            world->removeBrick(planted[i], false);
    std::vector<std::array<int, 3>> standing;
    // The list order after the removals is what the save must keep.
    for (const brick* b : world->allBricks)
        standing.push_back({b->gridX, b->gridY, b->gridZ});
    ASSERT_TRUE(saveBuild(*world, path("after.save"), false));
    emptyWorld();
    std::vector<std::array<int, 3>> loaded;
    for (const brick* b : load(path("after.save")))
        loaded.push_back({b->gridX, b->gridY - 1, b->gridZ}); // a load puts them a plate higher
    EXPECT_EQ(loaded, standing);
    EXPECT_EQ(world->allBricks.size(), standing.size());
}

TEST_F(buildSaveTest, aFailedSaveLeavesThePreviousOneWhole)
{
    buildSmallWorld();
    ASSERT_TRUE(saveBuild(*world, path("keep.save"), false));
    std::string previous = readFile(files / "keep.save");

    // The temporary file cannot be made.
    std::filesystem::create_directory(files / "keep.save.tmp");
    EXPECT_FALSE(saveBuild(*world, path("keep.save"), false));
    EXPECT_EQ(wholeLines(log, "ERROR - Could not open save file for write!"), 1);
    // The earlier save is left untouched.
    EXPECT_EQ(readFile(files / "keep.save"), previous);

    // The target cannot be replaced.
    std::filesystem::create_directory(files / "folder.save");
    // A non-empty directory as the target cannot be replaced, and the temporary file written for
    // it is removed.
    writeFile(files / "folder.save/inside", "x");
    EXPECT_FALSE(saveBuild(*world, path("folder.save"), false));
    EXPECT_EQ(wholeLines(log, "ERROR - Could not write save file " + path("folder.save")), 1);
    EXPECT_FALSE(std::filesystem::exists(files / "folder.save.tmp"));

    // A missing parent folder fails at open; the count is 2 because the log still holds the first
    // such line.
    EXPECT_FALSE(saveBuild(*world, path("no/such/folder.save"), false));
    EXPECT_EQ(wholeLines(log, "ERROR - Could not open save file for write!"), 2);
}
