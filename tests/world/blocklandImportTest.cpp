// Importing Blockland text saves written by the tests themselves.

#include "savesFixture.h"

#include <gmock/gmock.h>

using testsupport::expectAddBricks;
using testsupport::expectSkipBricksCompile;
using testsupport::wholeLines;
using testsupport::writeFile;
using ::testing::HasSubstr;

namespace {

// The lines the import passes over, then the body.
std::string blocklandFile(const std::string& body, const std::string& descriptionCount = "2",
                          int descriptionLines = 2, const std::string& lineEnd = "\n")
{
    // The text is built as a fixed first line, the description count and that many description
    // lines, 64 colour lines, a line count, then the body. The count is a string, so a test can
    // give a negative one such as "-5".
    std::string text = "This is a Blockland save file.  You probably shouldn't modify it cause you'll screw it up." +
                       lineEnd + descriptionCount + lineEnd;
    // The number of lines written does not depend on the count given, so a test can give a count
    // that does not match the lines that follow.
    for (int i = 0; i < descriptionLines; ++i)
        text += "A small test build, line " + std::to_string(i) + lineEnd;
    // The file's own colours, which the import does not use.
    for (int i = 0; i < 64; ++i)
        text += "0.500000 0.500000 0.500000 1.000000" + lineEnd;
    // This line is the same whatever the body holds.
    text += "Linecount 12" + lineEnd;
    // Only the body's line ends are converted. With lineEnd "\r\n", a body written with plain "\n"
    // comes out with Windows line ends, like the rest of the text.
    std::string converted;
    for (char c : body) {
        if (c == '\n')
            converted += lineEnd;
        else
            converted += c;
    }
    return text + converted;
}

// Every test runs against a world whose palette entries 3, 5 and 63 have known colours. A brick
// line's colour index picks one of these, so the tests can check the colour a brick gets.
struct blocklandTest : testsupport::savesFixture {
    std::string out;

    void SetUp() override
    {
        savesFixture::SetUp();
        // Index 3 is the one most brick lines use. Index 5 is the print brick's, whose alpha of
        // 0.8 is checked. Index 63 is a 2x4's, whose blue of 1.0 is checked.
        world->palette[3] = vec4{0.1f, 0.2f, 0.3f, 1.0f};
        world->palette[5] = vec4{0.5f, 0.6f, 0.7f, 0.8f};
        world->palette[63] = vec4{0, 0, 1, 1};
    }

    // With captureOutput false, stdout is left alone, so a caller can capture it once around many
    // imports; the cut test does this.
    std::vector<brick*> import(const std::string& text, bool captureOutput = true)
    {
        // A new file each time: rewriting one in place makes the file system
        // flush it first, which slows the many imports of a test.
        std::filesystem::remove(files / "build.bls");
        writeFile(files / "build.bls", text);
        std::vector<brick*> loaded;
        if (captureOutput)
            testing::internal::CaptureStdout();
        // loaded receives only the bricks the world placed. Whatever the import prints, such as
        // progress lines, ends up in out.
        world->loadBlocklandSave(path("build.bls"), loaded);
        if (captureOutput)
            out = testing::internal::GetCapturedStdout();
        return loaded;
    }
};

} // namespace

// The print field here is empty (two spaces). The brick still loads, with print name "!" and no
// print id, and logs one error. A z of 0.3 is 1.5 plates, which gives gridY 2 with halfY.
TEST_F(blocklandTest, aPrintBrickWithAnEmptyPrintField)
{
    std::vector<brick*> loaded = import(blocklandFile("1x1 Print\" 0 0 0.3 0 0 3  0 0 1 1 1\n"));
    ASSERT_EQ(loaded.size(), 1u);
    const brick* b = loaded[0];
    EXPECT_EQ(b->widthStuds, 1);
    EXPECT_EQ(b->lengthStuds, 1);
    EXPECT_EQ(b->heightPlates, 3);
    EXPECT_EQ(b->printFaces, 8);
    EXPECT_EQ(b->printName, "!");
    EXPECT_EQ(b->printId, -1);
    EXPECT_FALSE(b->special);
    EXPECT_EQ(b->gridX, 0);
    EXPECT_EQ(b->gridZ, 0);
    EXPECT_FALSE(b->halfX);
    EXPECT_EQ(b->gridY, 2);
    EXPECT_TRUE(b->halfY);
    EXPECT_EQ(b->color[0], 0.1f);
    EXPECT_EQ(b->color[2], 0.3f);
    EXPECT_EQ(b->material, 0);
    EXPECT_TRUE(b->colliding);
    EXPECT_EQ(wholeLines(log, "ERROR - Could not find print !"), 1);
    EXPECT_EQ(wholeLines(log, "Loaded 1 bricks in 0ms."), 1);
}

TEST_F(blocklandTest, typesPrintsPositionsAnglesAndCollision)
{
    // Blockland's x becomes gridX and its y becomes gridZ, at two studs per unit. The print line's
    // fields after the colour index are a print name, colour effect 3, shape effect 1, then 1 0 1,
    // where the 0 gives a brick that does not collide. The last line shows that the type name
    // matches whatever its case and that words past the eleventh field are ignored.
    std::string body = "1x1 Print\" 1.25 -0.25 0.1 2 0 5 1x1_Arrows/arrowUp 3 1 1 0 1\n"
                       "2x4\" 10 20 0.3 1 0 63  0 0 1 1 1\n"
                       "Ramp 2x2\" -5 5 0.3 3 0 0  0 0 1 1 1\n"
                       "2X4\" 12.5 0.75 0.9 0 1 3  0 0 1 1 1 extra words\n";
    std::vector<brick*> loaded = import(blocklandFile(body));
    ASSERT_EQ(loaded.size(), 4u);

    const brick* print = loaded[0];
    EXPECT_EQ(print->printId, printId);
    EXPECT_EQ(print->gridX, 2); // 1.25 is 2.5 studs
    EXPECT_TRUE(print->halfX);
    EXPECT_EQ(print->gridZ, -1); // -0.25 is -0.5 studs: floor -1 and a half
    EXPECT_TRUE(print->halfZ);
    EXPECT_EQ(print->gridY, 1); // a plate on the ground
    EXPECT_TRUE(print->halfY);
    EXPECT_EQ(print->angleId, 2);
    // Colour effect 3 with shape effect 1 gives 1004, as in the material table below.
    EXPECT_EQ(print->material, 1004);
    EXPECT_FALSE(print->colliding);
    EXPECT_EQ(print->color[3], 0.8f);

    const brick* basic = loaded[1];
    EXPECT_FALSE(basic->special);
    EXPECT_EQ(basic->widthStuds, 2);
    EXPECT_EQ(basic->lengthStuds, 4);
    EXPECT_EQ(basic->heightPlates, 3);
    EXPECT_EQ(basic->printId, -1);
    EXPECT_EQ(basic->gridX, 20);
    EXPECT_EQ(basic->gridZ, 40);
    EXPECT_EQ(basic->angleId, 1);
    EXPECT_EQ(basic->color[2], 1.0f);

    EXPECT_TRUE(loaded[2]->special);
    EXPECT_EQ(loaded[2]->specialTypeId, rampId);
    EXPECT_EQ(loaded[2]->gridX, -10);
    EXPECT_EQ(loaded[2]->angleId, 3);

    // 0.75 is 1.5 studs; 0.9 is 4.5 plates, so 5 and a half.
    EXPECT_EQ(loaded[3]->gridZ, 1);
    EXPECT_TRUE(loaded[3]->halfZ);
    EXPECT_EQ(loaded[3]->gridY, 5);
    EXPECT_TRUE(loaded[3]->halfY);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(blocklandTest, materialsFromColourAndShapeEffects)
{
    struct row {
        int colorEffect, shapeEffect, material;
    };
    // Colour effects 1 to 6 give themselves plus one, and any other gives 0. Shape effect 1 adds
    // 1000; shape effect 2 adds nothing. For example, 6 and 1 give 7 plus 1000, which is 1007.
    const row rows[] = {{0, 0, 0},    {1, 0, 2},    {6, 0, 7},       {7, 0, 0},    {-1, 0, 0},
                        {3, 1, 1004}, {0, 1, 1000}, {7, 1, 1000},    {2, 2, 3},    {6, 1, 1007}};
    std::string body;
    for (const row& r : rows)
        body += "2x4\" 0 0 0.3 0 0 3  " + std::to_string(r.colorEffect) + " " + std::to_string(r.shapeEffect) +
                " 1 1 1\n";
    std::vector<brick*> loaded = import(blocklandFile(body));
    ASSERT_EQ(loaded.size(), std::size(rows));
    for (std::size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded[i]->material, rows[i].material) << rows[i].colorEffect << " " << rows[i].shapeEffect;
}

TEST_F(blocklandTest, refusedLinesAndTheirLines)
{
    struct row {
        std::string line;
        std::string message; // empty: skipped without a message
    };
    // Each line is imported alone, so the brick in each message is number 0. A z below zero is
    // skipped without a message. The last row overflows both its z and its colour index, yet only
    // the position message is expected. Its value prints as the float nearest the written number.
    const row rows[] = {
        {"Castle Wall\" 0 0 0.3 0 0 3  0 0 1 1 1", "Could not find brick with type castle wall"},
        {"2x4\" 0 0 -0.1 0 0 3  0 0 1 1 1", ""},
        {"2x4\" 0 0 0.3 0 0 64  0 0 1 1 1", "Brick had color index of 64 error in save file? Brick: 0"},
        {"2x4\" 0 0 0.3 0 0 -1  0 0 1 1 1", "Brick had color index of -1 error in save file? Brick: 0"},
        {"2x4\" 0 0 0.3 4 0 3  0 0 1 1 1", "Brick had angleID of 4 error in save file? Brick: 0"},
        {"2x4\" 0 0 0.3 -1 0 3  0 0 1 1 1", "Brick had angleID of -1 error in save file? Brick: 0"},
        {"2x4\" 0 0 0.3 0 0 3  0 0 1", "Brick line had 10 of its 11 fields, error in save file? Brick: 0"},
        {"2x4\"", "Brick line had 0 of its 11 fields, error in save file? Brick: 0"},
        {"2x4\" 16000.5 0 0.3 0 0 3  0 0 1 1 1",
         "Brick had position of 16000.500000,0.000000,0.300000 this is out of bounds! Brick: 0"},
        {"2x4\" 0 nan 0.3 0 0 3  0 0 1 1 1",
         "Brick had position of 0.000000,nan,0.300000 this is out of bounds! Brick: 0"},
        {"2x4\" 0 0 1e39 0 0 3  0 0 1 1 1",
         "Brick had position of 0.000000,0.000000,inf this is out of bounds! Brick: 0"},
        {"2x4\" 0 0 99999999999999999999 0 0 99999999999999999999  0 0 1 1 1",
         "Brick had position of 0.000000,0.000000,100000002004087734272.000000 this is out of bounds! Brick: 0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        log.clear();
        // Nothing loads from any of these lines, yet each still logs a loaded count of 0.
        EXPECT_TRUE(import(blocklandFile(r.line + "\n")).empty());
        if (r.message.empty()) {
            EXPECT_TRUE(log.errors().empty());
        } else {
            EXPECT_EQ(wholeLines(log, "ERROR - " + r.message), 1);
        }
        EXPECT_EQ(wholeLines(log, "Loaded 0 bricks in 0ms."), 1);
    }
}

TEST_F(blocklandTest, objectNamesGoToTheBrickOfTheLineBeforeOrToNothing)
{
    // Each name goes to the brick placed from the line just before it. _early comes before any
    // brick and is an error. _door follows the first brick, and the event line between them
    // changes nothing. The skipped, refused and unknown lines each leave their name unassigned. A
    // name line with no name is an error; a line that is neither a brick nor a name is not.
    std::string body = "+-NTOBJECTNAME _early\n"
                       "2x4\" 0 0 0.3 0 0 3  0 0 1 1 1\n"
                       "+-NTOBJECTNAME _door\n"
                       "+-EVENT 0 1 onActivate\n"
                       "2x4\" 20 0 -0.1 0 0 3  0 0 1 1 1\n"
                       "+-NTOBJECTNAME _below_ground\n"
                       "2x4\" 40 0 0 0 0 3  0 0 1 1 1\n"
                       "+-NTOBJECTNAME _refused\n"
                       "Castle Wall\" 50 0 0.3 0 0 3  0 0 1 1 1\n"
                       "+-NTOBJECTNAME _unknown\n"
                       "2x4\" 60 0 0.3 0 0 3  0 0 1 1 1\n"
                       "+-NTOBJECTNAME\n"
                       "a line with neither\n";
    std::vector<brick*> loaded = import(blocklandFile(body));
    ASSERT_EQ(loaded.size(), 2u);
    // The names after a line below the ground, a brick the world refuses
    // (its bottom lies below the ground) and an unknown type name nothing,
    // neither the brick before nor the next one placed.
    EXPECT_EQ(loaded[0]->brickName, "_door");
    EXPECT_EQ(loaded[1]->brickName, "");
    ASSERT_EQ(world->namedBricks.size(), 1u);
    EXPECT_EQ(world->namedBricks[0].groupName, "_door");
    EXPECT_EQ(world->namedBricks[0].members, std::vector<brick*>{loaded[0]});
    EXPECT_EQ(wholeLines(log, "ERROR - +-NTOBJECTNAME line before brick loaded!"), 1);
    EXPECT_EQ(wholeLines(log, "ERROR - +-NTOBJECTNAME no name specified"), 1);
    EXPECT_EQ(wholeLines(log, "ERROR - Could not find brick with type castle wall"), 1);
    EXPECT_EQ(log.errors().size(), 3u);
    // The count of 3 includes the brick the world refused at z 0, but not the skipped line or the
    // unknown type. That is why it exceeds the two bricks loaded.
    EXPECT_EQ(wholeLines(log, "Loaded 3 bricks in 0ms."), 1);
}

TEST_F(blocklandTest, positionsAHairOffAStepLandOnTheNearestHalfStep)
{
    // Saves write 17.3999 for 17.4. Exact ties between two half steps take
    // the lower one (0.125 is a quarter stud: the whole step; 0.375 three
    // quarters: the half step), as exact values always did.
    struct row {
        std::string words; // x, y, z
        int gridX;
        bool halfX;
        int gridZ;
        bool halfZ;
        int gridY;
        bool halfY;
    };
    const row rows[] = {
        {"17.4999 -17.0001 17.3999", 35, false, -34, false, 88, false},
        {"-17.4999 17.2499 0.1999", -35, false, 34, true, 2, false},
        {"-17.2501 17.7499 0.2999", -35, true, 35, true, 2, true},
        {"0.2499 -0.0001 17.4001", 0, true, 0, false, 88, false},
        {"0.125 -0.375 0.3", 0, false, -1, false, 2, true},
        {"0.375 -0.125 0.3", 0, true, -1, true, 2, true},
    };
    std::string body;
    for (const row& r : rows)
        body += "2x4\" " + r.words + " 0 0 3  0 0 1 1 1\n";
    std::vector<brick*> loaded = import(blocklandFile(body));
    ASSERT_EQ(loaded.size(), std::size(rows));
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(rows[i].words);
        const brick* b = loaded[i];
        EXPECT_EQ(b->gridX, rows[i].gridX);
        EXPECT_EQ(b->halfX, rows[i].halfX);
        EXPECT_EQ(b->gridZ, rows[i].gridZ);
        EXPECT_EQ(b->halfZ, rows[i].halfZ);
        EXPECT_EQ(b->gridY, rows[i].gridY);
        EXPECT_EQ(b->halfY, rows[i].halfY);
    }
}

TEST_F(blocklandTest, headerFormsAndLineEnds)
{
    const std::string brickLine = "2x4\" 0 0 0.3 0 0 3  0 0 1 1 1\n";
    // No description lines, a negative count, and Windows line ends.
    EXPECT_EQ(import(blocklandFile(brickLine, "0", 0)).size(), 1u);
    emptyWorld();
    EXPECT_EQ(import(blocklandFile(brickLine, "-5", 0)).size(), 1u);
    emptyWorld();
    std::vector<brick*> loaded = import(blocklandFile(brickLine + "+-NTOBJECTNAME _crlf\n", "2", 2, "\r\n"));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->brickName, "_crlf");
    EXPECT_TRUE(loaded[0]->colliding);
    emptyWorld();
    // A count larger than the file.
    EXPECT_TRUE(import("header\n99999\nonly line\n").empty());
    EXPECT_EQ(wholeLines(log, "Loaded 0 bricks in 0ms."), 1);
}

TEST_F(blocklandTest, onlyTheSkippedLinesAnnounceTheUnchangedCount)
{
    // A brick is planted first so the world is not empty. take() then drops its messages, leaving
    // only what the announcement sends.
    ASSERT_NE(plant(basicBrick(0, 10, 0)), nullptr);
    recorder.take();
    std::vector<brick*> loaded = import(blocklandFile(""));
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(wholeLines(log, "Loaded 0 bricks in 0ms."), 1);
    announceLoadedBricks(*world, loaded);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    // The one message sent carries the world's brick count, still 1, since the empty save added
    // nothing.
    expectSkipBricksCompile(sent[0], 1);

    EXPECT_TRUE(import("").empty());
    std::vector<brick*> none;
    // A file that does not exist leaves nothing loaded and logs one error naming its path.
    world->loadBlocklandSave(path("missing.bls"), none);
    EXPECT_EQ(wholeLines(log, "ERROR - Could not open save file " + path("missing.bls")), 1);
}

TEST_F(blocklandTest, progressEveryThousandBricksAndTheAnnouncement)
{
    std::string body;
    // Forty bricks a row, two units (four studs) apart in x and three in y, so no two 2x4s
    // overlap.
    for (int i = 0; i < 1200; ++i) {
        // Every tenth brick sits too low for the world: still counted.
        std::string z = i % 10 == 0 ? "0" : "0.3";
        body += "2x4\" " + std::to_string(i % 40 * 2) + " " + std::to_string(i / 40 * 3) + " " + z +
                " 0 0 3  0 0 1 1 1\n";
    }
    std::vector<brick*> loaded = import(blocklandFile(body));
    // 120 bricks sit at z 0 and are refused, leaving 1080 of the 1200 counted.
    EXPECT_EQ(loaded.size(), 1080u);
    EXPECT_THAT(out, HasSubstr("1000 bricks loaded.\n"));
    EXPECT_EQ(wholeLines(log, "Loaded 1200 bricks in 0ms."), 1);
    announceLoadedBricks(*world, loaded);
    auto sent = recorder.take();
    ASSERT_FALSE(sent.empty());
    // The first message carries the 1080 bricks loaded, and the messages from index 1 on add those
    // same bricks.
    expectSkipBricksCompile(sent[0], 1080);
    expectAddBricks(sent, 1, loaded);
}

TEST_F(blocklandTest, aFileCutAtEveryByteImportsWithoutHarm)
{
    std::string whole = blocklandFile("1x1 Print\" 1.25 -0.25 0.1 2 0 5 1x1_Arrows/arrowUp 3 1 1 0 1\n"
                                      "+-NTOBJECTNAME _a\n"
                                      "Ramp 2x2\" -5 5 0.3 3 0 0  0 0 1 1 1\n",
                                      "1", 1);
    std::size_t previous = 0;
    testing::internal::CaptureStdout();
    // Every prefix of the file is imported, from empty to whole. The number loaded never falls as
    // the cut moves later, and the whole file loads both bricks.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        std::vector<brick*> loaded = import(whole.substr(0, cut), false);
        EXPECT_GE(loaded.size(), previous) << cut;
        previous = loaded.size();
        emptyWorld();
    }
    // The captured output is read only to end the capture and is not checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(previous, 2u);
}
