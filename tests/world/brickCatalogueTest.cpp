/*
 * Tests how brickLoader builds its catalogue from a temporary folder tree, checking the resulting
 * types, box shapes, print lists and log lines. catalogueFiles writes a types folder and a prints
 * folder and runs the loader on them, and logCapture records what the loader logs. The loader
 * reads the alias list from types.txt first, then walks the types folder for .blb files. Each file
 * is matched to a listed type by its stem, which sets the type's size, kind and shape. The box
 * shapes are cached per (width, height, length). Files under a ModTer folder build convex hulls
 * instead of boxes, and the prints folder is scanned into print names and files.
 */
#include "brickLoader.h"
#include "catalogueFiles.h"
#include "logCapture.h"

#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <filesystem>

using testsupport::catalogueFiles;
using testsupport::logCapture;

namespace {

// Scans brickTypes in list order and returns the first type whose alias matches exactly, or
// nullptr when none does.
const brickType* typeWithAlias(const brickLoader& loader, const std::string& alias)
{
    for (const brickType* type : loader.brickTypes)
        if (type->alias == alias)
            return type;
    return nullptr;
}

} // namespace

TEST(brickCatalogue, aliasListRules)
{
    // One alias list line, with the alias and typeName the loader is expected to derive from it.
    struct row {
        std::string line, alias, typeName;
    };
    // Aliases are lowercased, and underscores are dropped while spaces and hyphens stay. File
    // names lose their underscores, dots, bars, case and trailing carriage return, so
    // "Some.File.BLB" becomes "somefile".
    const std::vector<row> rows = {
        {"Brick_1x1|brick_1x1.blb", "brick1x1", "brick1x1"},
        {"Two Words-Here|Some.File.BLB", "two words-here", "somefile"},
        {"short|ab", "short", "ab"},   // fewer than 3 characters: kept whole
        {"empty|", "empty", ""},
        {"bars|a|b.blb", "bars", "ab"}, // only the first bar splits
        {"crlf|crlf_brick.blb\r", "crlf", "crlfbrick"},
    };
    catalogueFiles files;
    std::string list;
    for (const row& r : rows)
        list += r.line + "\n";
    // A line with no bar ends the list, so the "after" line below it is never loaded.
    list += "no bar stops the list\nafter|after.blb\n";
    files.write("types/types.txt", list);
    logCapture log;
    auto loader = files.load();
    // Only the six rows are loaded, which shows that nothing past the line without a bar was read.
    ASSERT_EQ(loader->brickTypes.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].line);
        const brickType* type = loader->brickTypes[i];
        EXPECT_EQ(type->alias, rows[i].alias);
        EXPECT_EQ(type->typeName, rows[i].typeName);
        // Listed without a file: no shape, no size, not special.
        EXPECT_EQ(type->shape, nullptr);
        // The sum is 0 when a type keeps its zero sizes because no .blb file was read for it.
        EXPECT_EQ(type->widthStuds + type->heightPlates + type->lengthStuds, 0);
        EXPECT_FALSE(type->special);
        EXPECT_FALSE(type->hasHull);
    }
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(log.has("Loading brick types..."));
    // The count covers all six listed types, even though none of them has a file.
    EXPECT_TRUE(log.has("Loaded 6 types of bricks! Of which 0 were special!"));
}

TEST(brickCatalogue, brickFilesMatchTypesAndGiveThemTheirShape)
{
    catalogueFiles files;
    // The last entry has no matching file, so it stays as it was listed.
    files.write("types/types.txt", "Brick_1x1|brick_1x1.blb\n"
                                   "Ramp|ramp_small.blb\n"
                                   "Upper|upper.blb\n"
                                   "Seat|seat.blb\n"
                                   "Odd|odd.blb\n"
                                   "Unlisted file|nothing.blb\n");
    // Files are found in subfolders at any depth. A matched type's typeName becomes the file's
    // path relative to the types folder, starting with "/". The lines after the kind are not
    // checked here.
    files.write("types/a/deeper/brick_1x1.blb", "1 1 3\nBRICK\nrest is the client's\n");
    files.write("types/b/ramp_small.blb", "2 4 3\r\nSPECIAL\r\n");
    // The upper-case extension is not taken as a brick file, so the "upper" type keeps its listed
    // typeName and gets no shape.
    files.write("types/upper.BLB", "1 1 3\nSPECIAL\n");          // not a brick file
    // Each number is read from the start of its word, so "+2", "2x" and "2junk" all give 2. A kind
    // that begins with SPECIAL still counts as special.
    files.write("types/seat.blb", "+2 2x 2junk\nSPECIALBRICK\n"); // number prefixes
    files.write("types/odd.blb", "1 2 1\nspecial\n");            // kind compared exactly
    files.write("types/stray.blb", "1 1 1\nBRICK\n");
    logCapture log;
    auto loader = files.load();

    const brickType* b1x1 = typeWithAlias(*loader, "brick1x1");
    ASSERT_NE(b1x1, nullptr);
    EXPECT_EQ(b1x1->typeName, "/a/deeper/brick_1x1.blb");
    EXPECT_EQ(b1x1->widthStuds, 1);
    EXPECT_EQ(b1x1->lengthStuds, 1);
    EXPECT_EQ(b1x1->heightPlates, 3);
    EXPECT_FALSE(b1x1->special);
    ASSERT_NE(b1x1->shape, nullptr);
    // The cache key puts height second, so a 1 x 1 brick with a height of 3 is stored at (1, 3,
    // 1).
    EXPECT_EQ(b1x1->shape, loader->boxShapes.at(1, 3, 1));

    const brickType* ramp = typeWithAlias(*loader, "ramp");
    EXPECT_EQ(ramp->typeName, "/b/ramp_small.blb");
    EXPECT_TRUE(ramp->special);
    // Order on the line is width, length, height; the cache key is (w, h, l).
    EXPECT_EQ(ramp->widthStuds, 2);
    EXPECT_EQ(ramp->lengthStuds, 4);
    EXPECT_EQ(ramp->heightPlates, 3);
    // The ramp file gives width 2, length 4 and height 3, so its shape is stored at (2, 3, 4).
    EXPECT_EQ(ramp->shape, loader->boxShapes.at(2, 3, 4));

    const brickType* upper = typeWithAlias(*loader, "upper");
    EXPECT_EQ(upper->typeName, "upper");
    EXPECT_EQ(upper->shape, nullptr);
    EXPECT_FALSE(upper->special);

    const brickType* seat = typeWithAlias(*loader, "seat");
    EXPECT_TRUE(seat->special);
    EXPECT_EQ(seat->widthStuds, 2);
    EXPECT_EQ(seat->lengthStuds, 2);
    EXPECT_EQ(seat->heightPlates, 2);

    const brickType* odd = typeWithAlias(*loader, "odd");
    EXPECT_FALSE(odd->special);
    EXPECT_NE(odd->shape, nullptr); // the shape stays despite the bad kind
    // A kind that is neither BRICK nor SPECIAL is logged with the file's full path and leaves
    // special false, but the size and box are still taken from the file.
    EXPECT_TRUE(log.has("Blb file neither BRICK nor SPECIAL special File: " + files.types() + "/odd.blb"));

    // A .blb file whose stem matches no listed alias or typeName is reported by its stem and then
    // ignored.
    EXPECT_TRUE(log.has("Could not find alias for stray"));
    EXPECT_EQ(typeWithAlias(*loader, "unlisted file")->typeName, "nothing");
    // The two errors are the bad kind in odd.blb and the unmatched stray.blb. The upper-case file
    // and the missing nothing.blb log no error.
    EXPECT_EQ(log.errors().size(), 2u);
    // Only the ramp and the seat count as special.
    EXPECT_EQ(loader->specialCount, 2);
    EXPECT_TRUE(log.has("Loaded 6 types of bricks! Of which 2 were special!"));
}

TEST(brickCatalogue, aSecondFileRenamesThroughTheAliasAndCountsAgain)
{
    catalogueFiles files;
    files.write("types/types.txt", "again|first.blb\n");
    // Name order: first.blb, then the folder z.
    files.write("types/first.blb", "2 2 3\nSPECIAL\n");
    // The stem "again" reaches the same type through its alias, after first.blb has already
    // matched it through its typeName.
    files.write("types/z/again.blb", "4 4 1\nSPECIAL\n");
    auto loader = files.load();
    const brickType* type = loader->brickTypes.at(0);
    // The later file still renames the type and adds to the special count, so one type is counted
    // as special twice.
    EXPECT_EQ(type->typeName, "/z/again.blb");
    EXPECT_EQ(loader->specialCount, 2);
    EXPECT_EQ(type->widthStuds, 2); // the first box and size stay
    EXPECT_EQ(type->heightPlates, 3);
    EXPECT_EQ(type->shape, loader->boxShapes.at(2, 3, 2));
    // The second file's size makes no box, because the type keeps the box it already has.
    EXPECT_EQ(loader->boxShapes.at(4, 1, 4), nullptr);
}

TEST(brickCatalogue, badBrickFilesAreSkippedWithALine)
{
    catalogueFiles files;
    files.write("types/types.txt", "short|short.blb\nzero|zero.blb\nhuge|huge.blb\nnegative|negative.blb\n"
                                   "overflow|overflow.blb\nlink|link.blb\n");
    // Each file below is rejected in a different way: too few numbers, a size of 0, 256, a
    // negative size, and a number too large for an int.
    files.write("types/short.blb", "2 2\nSPECIAL\n");
    files.write("types/zero.blb", "0 1 1\nSPECIAL\n");
    files.write("types/huge.blb", "1 256 1\nBRICK\n");
    files.write("types/negative.blb", "1 1 -3\nBRICK\n");
    files.write("types/overflow.blb", "99999999999999999999 1 1\nBRICK\n");
    // A link that points to a missing target cannot be opened, and the loader logs that failure
    // with the link's path.
    std::filesystem::create_symlink(files.dir.path / "missing", files.dir.path / "types/link.blb");
    logCapture log;
    auto loader = files.load();
    for (const brickType* type : loader->brickTypes) {
        SCOPED_TRACE(type->alias);
        EXPECT_EQ(type->shape, nullptr);
        EXPECT_FALSE(type->special);
        // A rejected file leaves the type exactly as it was listed, with no rename, no size and no
        // kind.
        EXPECT_EQ(type->typeName, type->alias); // never renamed
    }
    EXPECT_EQ(loader->specialCount, 0);
    const std::string t = files.types();
    EXPECT_TRUE(log.has("Cannot open " + t + "/link.blb"));
    EXPECT_TRUE(log.has("does not hold width, length and height: 2 2 File: " + t + "/short.blb"));
    EXPECT_TRUE(log.has("size 0 x 1 x 1 is outside 1 to 255 File: " + t + "/zero.blb"));
    EXPECT_TRUE(log.has("size 1 x 256 x 1 is outside 1 to 255 File: " + t + "/huge.blb"));
    EXPECT_TRUE(log.has("size 1 x 1 x -3 is outside 1 to 255 File: " + t + "/negative.blb"));
    // The overflowing width is logged as INT32_MAX, so the parse clamps the value and the range
    // check still catches it.
    EXPECT_TRUE(log.has("size 2147483647 x 1 x 1 is outside 1 to 255 File: " + t + "/overflow.blb"));
    EXPECT_EQ(log.errors().size(), 6u);
    int boxes = 0;
    // forEach visits each cached box, and the count of 0 shows that no rejected file created a
    // box.
    loader->boxShapes.forEach([&](int, int, int, btBoxShape*) { ++boxes; });
    EXPECT_EQ(boxes, 0);
}

TEST(brickCatalogue, withoutTypesListOnlyPrintsAndAliasesAreBuilt)
{
    catalogueFiles files;
    // This brick file must go unread, because without types.txt the folder walk never starts.
    files.write("types/lonely.blb", "1 1 1\nBRICK\n");
    // The prints folder is still scanned when the alias list is missing.
    files.write("prints/Print_2x2f_Default/prints/tile.png", "png");
    logCapture log;
    auto loader = files.load();
    EXPECT_TRUE(log.has("Could not open aliases!"));
    EXPECT_TRUE(loader->brickTypes.empty());
    EXPECT_FALSE(log.has("Loaded ")); // the walk and the count do not happen
    EXPECT_FALSE(log.has("lonely"));
    // "Print_2x2f_Default" gives the prefix "2x2f", which is joined with the stem "tile".
    EXPECT_EQ(loader->printNames, std::vector<std::string>{"2x2f/tile"});
    // The five print aliases are built no matter what the folders contain, as the next test shows
    // again.
    ASSERT_EQ(loader->printAliases.size(), 5u);
    struct row {
        const char* display;
        const char* key;
        int mask, w, l, h;
    };
    const row expected[5] = {{"1x1 print", "1x1print", 8, 1, 1, 3},
                             {"1x4x4 print", "1x4x4print", 8, 4, 1, 12},
                             {"2x2f print", "2x2fprint", 1, 2, 2, 1},
                             {"1x2f print", "1x2fprint", 1, 1, 2, 1},
                             {"1x1f print", "1x1fprint", 1, 1, 1, 1}};
    for (int i = 0; i < 5; ++i) {
        const printAlias& a = loader->printAliases[i];
        SCOPED_TRACE(expected[i].display);
        EXPECT_EQ(a.displayName, expected[i].display);
        EXPECT_EQ(a.aliasKey, expected[i].key);
        EXPECT_EQ(a.faceMask, expected[i].mask);
        EXPECT_EQ(a.widthStuds, expected[i].w);
        EXPECT_EQ(a.lengthStuds, expected[i].l);
        EXPECT_EQ(a.heightPlates, expected[i].h);
    }
}

TEST(brickCatalogue, missingFoldersCountAsEmpty)
{
    logCapture log;
    // Folders that do not exist behave like empty ones: nothing is thrown and the print aliases
    // still appear.
    brickLoader loader("/nonexistent/types", "/nonexistent/prints");
    EXPECT_TRUE(loader.printNames.empty());
    EXPECT_TRUE(loader.brickTypes.empty());
    EXPECT_EQ(loader.printAliases.size(), 5u);
    EXPECT_TRUE(log.has("No prints folder at /nonexistent/prints"));
    EXPECT_TRUE(log.has("Could not open aliases!"));
}

TEST(brickCatalogue, printImagesAndTheirNames)
{
    catalogueFiles files;
    files.write("types/types.txt", "");
    // Only lower-case ".png" files count as prints. Here notes.txt, upper.PNG, the two files under
    // icons folders and the folder named folder.png are all left out.
    files.write("prints/Print_1x2f_Default/prints/letterA.png", "");
    files.write("prints/Print_1x2f_Default/prints/letterB.png", "");
    files.write("prints/Print_1x2f_Default/prints/notes.txt", "");
    files.write("prints/Print_1x2f_Default/prints/upper.PNG", "");
    files.write("prints/Print_1x2f_Default/icons/letterA.png", "");
    files.write("prints/Print_1x2f_Default/prints/icons/hidden.png", "");
    files.write("prints/Print_Signs/prints/stop.png", "");
    files.write("prints/Print_Signs/prints/sub/prints/deep.png", "");
    files.write("prints/loose.png", "");
    std::filesystem::create_directories(files.dir.path / "prints/Print_Signs/prints/folder.png");
    testing::internal::CaptureStdout();
    auto loader = files.load();
    std::string out = testing::internal::GetCapturedStdout();
    // The deep file's folder loses its trailing "/prints", and the text after "Print_" gives
    // "Signs/prints/sub".
    const std::vector<std::string> names = {"1x2f/letterA", "1x2f/letterB", "Signs/stop",
                                            "Signs/prints/sub/deep", "loose"};
    EXPECT_EQ(loader->printNames, names);
    ASSERT_EQ(loader->printFiles.size(), names.size());
    // printFiles runs parallel to printNames and holds the full path of each listed image.
    EXPECT_EQ(loader->printFiles[0], files.prints() + "/Print_1x2f_Default/prints/letterA.png");
    EXPECT_EQ(loader->printFiles[4], files.prints() + "/loose.png");
    // The print count goes to standard output, not to the captured log.
    EXPECT_NE(out.find("5 prints found!\n"), std::string::npos);
}

TEST(brickCatalogue, printNameRule)
{
    struct row {
        const char* folder;
        const char* name;
    };
    // printNameFor drops the folder's last 7 characters, then takes the text after its first
    // "Print_". If that text contains "_Default", its last 8 characters go too, and the result is
    // joined to the stem with "/". With no "Print_" the name is the stem alone. For example,
    // "p/Print_A_Default_B/prints" gives "A_Default_B" and then "A_D".
    const row rows[] = {
        {"assets/brick/prints/Print_1x2f_Default/prints", "1x2f/stem"},
        {"p/Print_A_Default_B/prints", "A_D/stem"}, // "_Default" anywhere: the last 8 go
        {"p/Print_x/Print_y/prints", "x/Print_y/stem"},
        {"p/Print_/prints", "/stem"},
        {"p/prints/Print_ab", "stem"},     // the component is cut off with the last 7
        {"assets/brick/prints", "stem"},   // no "Print_" component
        {"prints", "stem"},                // shorter than 7: kept whole
        {"/Print_", "stem"},               // exactly 7: nothing left
        {"abc/Print_Default1234567", "Default/stem"},
        {"/Print__Default/prints", "/stem"}, // "_Default" of exactly 8 characters
    };
    for (const row& r : rows)
        EXPECT_EQ(printNameFor(r.folder, "stem"), r.name) << r.folder;
}

TEST(brickCatalogue, modTerrainFilesBuildHulls)
{
    catalogueFiles files;
    // Only files under a folder named exactly "ModTer" are read as terrain.
    files.write("types/types.txt", "Ramp|ramp.blb\nFlat|flat.blb\nNot terrain|lower.blb\n");
    files.write("types/ModTer/ramp.blb", "4 4 4\nSPECIAL\nPOSITION:\n"
                                         "-2 -2 -5\n2 -2 -5\n2 2 5\n-2 2 5\n");
    // The header claims 9 x 9 x 9, but a terrain type's size comes from its points instead.
    files.write("types/ModTer/flat.blb", "9 9 9\nBRICK\nPOSITION:\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n");
    files.write("types/modter/lower.blb", "1 2 3\nSPECIAL\nPOSITION:\n0 0 0\n"); // case-sensitive
    logCapture log;
    auto loader = files.load();
    const brickType* ramp = loader->brickTypes[0];
    EXPECT_TRUE(ramp->hasHull);
    EXPECT_TRUE(ramp->special);
    EXPECT_EQ(ramp->shape, nullptr);
    EXPECT_EQ(ramp->typeName, "/ModTer/ramp.blb");
    EXPECT_EQ(ramp->widthStuds, 4);
    EXPECT_EQ(ramp->heightPlates, 4); // file z span 10, over 2.5
    EXPECT_EQ(ramp->lengthStuds, 4);
    EXPECT_EQ(ramp->hull->getNumPoints(), 4);
    EXPECT_EQ(ramp->hull->getUnscaledPoints()[2], btVector3(2, 2, 2)); // (x, z / 2.5, y)

    const brickType* flat = loader->brickTypes[1];
    EXPECT_TRUE(flat->hasHull);
    EXPECT_FALSE(flat->special);
    EXPECT_EQ(flat->shape, nullptr); // the header size makes no box for terrain
    EXPECT_EQ(flat->heightPlates, 0);
    // The flat points span no height, so the height is 0 plates. That size is logged as out of
    // range, but the hull stays.
    EXPECT_TRUE(log.has("Mod terrain hull size 1 x 1 x 0 is outside 1 to 255"));

    const brickType* lower = loader->brickTypes[2];
    // A lower-case "modter" folder is not terrain, so this file gets a normal box from its header.
    EXPECT_FALSE(lower->hasHull);
    EXPECT_NE(lower->shape, nullptr);
    // The ramp and the lower file count as special, and the flat brick does not.
    EXPECT_EQ(loader->specialCount, 2);
}

TEST(brickCatalogue, modTerrainParseEdgeCases)
{
    catalogueFiles files;
    // The file sits outside any types folder because initModTerrain is called directly with its
    // path.
    const std::string path = (files.dir.path / "t.blb").string();
    files.write("t.blb", "1 1 1\nSPECIAL\n"
                         "1 2 3\n"                // outside a block: ignored
                         "POSITION:\n"
                         "ab\n"                   // two characters: ignored
                         "1 2\n"                  // malformed
                         "0 0 0\n"
                         "POSITION: again\n"      // inside an unfinished block
                         "1 0 0 9\n"              // malformed
                         "nan 0 0\n"              // not a number
                         "200 0 0\n"              // too far; still widens the bounds
                         "1 1 0\r\n"
                         "0 1 0\n"
                         "0 0 10\n"               // the fourth point closes the block
                         "5 5 5\n");              // outside again: ignored
    logCapture log;
    brickType type;
    // Only lines inside a POSITION: block are read, and each block closes after four accepted
    // points.
    ASSERT_TRUE(type.initModTerrain(path));
    EXPECT_TRUE(type.hasHull);
    EXPECT_EQ(type.hull->getNumPoints(), 4);
    // A point that is rejected as too far still widens the bounds, so the x span runs from 0 to
    // 200.
    EXPECT_EQ(type.widthStuds, 200);  // widened by the rejected 200
    EXPECT_EQ(type.heightPlates, 4);  // 10 / 2.5
    EXPECT_EQ(type.lengthStuds, 1);
    // A second POSITION: before four points have been read is logged once, and reading goes on in
    // the same block.
    EXPECT_EQ(log.count("Found POSITION: in mod terrain blb file before a full quad had been specified."), 1);
    EXPECT_TRUE(log.has(path + " line 1 2 was rejected as being malformed?"));
    EXPECT_TRUE(log.has(path + " line 1 0 0 9 was rejected as being malformed?"));
    EXPECT_TRUE(log.has("Invalid coordinate for mod terrain blb file " + path + " | nan 0 0"));
    EXPECT_TRUE(log.has("Invalid coordinate for mod terrain blb file " + path + " | 200 0 0"));
    // The five errors are the repeated POSITION:, the two malformed lines, and the two invalid
    // coordinates.
    EXPECT_EQ(log.errors().size(), 5u);
}

TEST(brickCatalogue, modTerrainHullSizesWithoutPoints)
{
    catalogueFiles files;
    const std::string empty = (files.dir.path / "empty.blb").string();
    // The block holds no points at all, so the hull is empty.
    files.write("empty.blb", "1 1 1\nSPECIAL\nPOSITION:\n");
    const std::string infinite = (files.dir.path / "infinite.blb").string();
    files.write("infinite.blb", "POSITION:\n1e999 0 0\n-1e999 0 0\n");
    brickType type;
    logCapture log;
    ASSERT_TRUE(type.initModTerrain(empty));
    EXPECT_TRUE(type.hasHull);
    EXPECT_EQ(type.hull->getNumPoints(), 0);
    // With no points, the size comes straight from the starting bounds.
    EXPECT_EQ(type.widthStuds, -19998); // the starting bounds
    EXPECT_EQ(type.heightPlates, -19998);
    EXPECT_EQ(type.lengthStuds, -19998);

    // Infinite coordinates widen the bounds; the size saturates.
    ASSERT_TRUE(type.initModTerrain(infinite));
    // One infinite point on each side makes the x span infinite, which saturates to INT32_MAX.
    // Both points are still rejected, so the hull stays empty.
    EXPECT_EQ(type.widthStuds, 2147483647);
    EXPECT_EQ(type.hull->getNumPoints(), 0);
    EXPECT_EQ(log.count("Invalid coordinate"), 2);

    // A file that cannot be opened leaves an empty hull and the old size.
    log.clear();
    // The same brickType is reused here. A failed open clears hasHull and empties the hull, but
    // keeps the size from the call before.
    EXPECT_FALSE(type.initModTerrain((files.dir.path / "absent.blb").string()));
    EXPECT_TRUE(log.has("Could not open mod terrain blb file " + (files.dir.path / "absent.blb").string()));
    EXPECT_FALSE(type.hasHull);
    ASSERT_NE(type.hull, nullptr);
    EXPECT_EQ(type.hull->getNumPoints(), 0);
    EXPECT_EQ(type.widthStuds, 2147483647);
}

TEST(brickCatalogue, modelHullFromTheFirstMesh)
{
    aiScene scene;
    scene.mNumMeshes = 2;
    scene.mMeshes = new aiMesh*[2];
    // The spans are x from -0.5 to 1.2 (1.7), y from 0 to 1.1, and z from -1 to 1 (2).
    const aiVector3D corners[] = {{-0.5f, 0, -1}, {1.2f, 0, 1}, {1.2f, 1.1f, -1}, {-0.5f, 0.3f, 1}};
    scene.mMeshes[0] = new aiMesh();
    scene.mMeshes[0]->mNumVertices = 4;
    scene.mMeshes[0]->mVertices = new aiVector3D[4];
    std::copy(std::begin(corners), std::end(corners), scene.mMeshes[0]->mVertices);
    scene.mMeshes[1] = new aiMesh(); // never read
    scene.mMeshes[1]->mNumVertices = 1;
    scene.mMeshes[1]->mVertices = new aiVector3D[1]{{100, 100, 100}};

    brickType type;
    ASSERT_TRUE(type.initModTerrain(&scene));
    EXPECT_TRUE(type.hasHull);
    EXPECT_EQ(type.hull->getNumPoints(), 4);
    // The widths are rounded up to whole units. The y span of 1.1 rounds up to 2 and gives 5
    // plates, and the z span gives a length of 2.
    EXPECT_EQ(type.widthStuds, 2);   // ceil(1.7)
    EXPECT_EQ(type.heightPlates, 5); // ceil(1.1) x 2.5
    EXPECT_EQ(type.lengthStuds, 2);
    // Model points go into the hull as they are, without the axis swap or the division used for
    // .blb terrain.
    EXPECT_EQ(type.hull->getUnscaledPoints()[1], btVector3(1.2f, 0, 1));

    logCapture log;
    brickType none;
    // A null scene and a scene without meshes each fail with one logged error, and neither creates
    // a hull.
    EXPECT_FALSE(none.initModTerrain(static_cast<const aiScene*>(nullptr)));
    aiScene empty;
    EXPECT_FALSE(none.initModTerrain(&empty));
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_FALSE(none.hasHull);
    EXPECT_EQ(none.hull, nullptr);
}

TEST(brickCatalogue, typesPastTheTenBitIdsAreRefused)
{
    catalogueFiles files;
    std::string list;
    // This writes 1025 entries, t0 to t1024, one more than the 1024 type ids can hold.
    for (int i = 0; i < 1025; ++i)
        list += "t" + std::to_string(i) + "|t" + std::to_string(i) + ".blb\n";
    files.write("types/types.txt", list);
    files.write("types/t1024.blb", "1 1 1\nSPECIAL\n");
    logCapture log;
    auto loader = files.load();
    // Only the first 1024 entries are kept, and the extra line is logged with its full text.
    EXPECT_EQ(loader->brickTypes.size(), 1024u);
    EXPECT_EQ(log.count("Too many brick types: only 1024 fit their ids; ignoring t1024|t1024.blb"), 1);
    // Because the refused type was never added, its file then matches no alias.
    EXPECT_EQ(log.count("Could not find alias for t1024"), 1);
}

TEST(brickCatalogue, shippedDefaultData)
{
    // The test reads the data shipped with the project, from the folder named by BRICK_DATA.
    const std::string data = BRICK_DATA;
    logCapture log;
    brickLoader loader(data + "/assets/brick/types", data + "/assets/brick/prints");
    EXPECT_TRUE(log.errors().empty()) << log.errors().front();
    EXPECT_EQ(loader.brickTypes.size(), 11u);
    EXPECT_EQ(loader.specialCount, 4);
    EXPECT_TRUE(log.has("Loaded 11 types of bricks! Of which 4 were special!"));
    EXPECT_EQ(loader.printNames, (std::vector<std::string>{"1x1_Arrows/arrowUp", "1x2f/letterA", "1x2f/letterB",
                                                           "1x2f/smile"}));
    int steering = 0;
    for (const brickType* type : loader.brickTypes) {
        SCOPED_TRACE(type->alias);
        // Every listed type found its file.
        EXPECT_EQ(type->typeName.substr(0, 1), "/");
        // Each shipped type has a box or a hull, and typeName starts with "/" only once a file has
        // matched the type.
        EXPECT_TRUE(type->shape || type->hasHull);
        if (type->alias.find("steering") != std::string::npos) {
            ++steering;
            EXPECT_TRUE(type->special);
        }
    }
    // Exactly one shipped alias contains "steering", and it is special.
    EXPECT_EQ(steering, 1);
    const brickType* b2x4 = typeWithAlias(loader, "2x4");
    EXPECT_EQ(b2x4->typeName, "/basic/2x4.blb");
    EXPECT_EQ(b2x4->shape, loader.boxShapes.at(2, 3, 4));
    const brickType* terrain = typeWithAlias(loader, "terrain ramp");
    EXPECT_TRUE(terrain->hasHull);
    EXPECT_TRUE(terrain->special);
    EXPECT_EQ(terrain->widthStuds, 4);
    EXPECT_EQ(terrain->heightPlates, 4);
    EXPECT_EQ(terrain->lengthStuds, 4);
    EXPECT_TRUE(typeWithAlias(loader, "small wheel")->special);
}
