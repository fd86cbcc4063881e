// The custom content registry: the path rule, kinds, checksums, and the
// script functions that register files and make sound and music types.

#include "customContent.h"
#include "customContentFixture.h"
#include "logLines.h"

#include <zlib.h>


using testsupport::customContentFixture;
using testsupport::wholeLines;

namespace {

// Debug lines on: a repeated name and a registration log at that level.
struct registryFixture : customContentFixture {
    // Turns debug logging on, which the repeat-name and "Added file" lines need, and turns it off
    // again in TearDown so later tests run without it.
    void SetUp() override
    {
        customContentFixture::SetUp();
        zun::logger::setDebug(true);
    }
    void TearDown() override
    {
        zun::logger::setDebug(false);
        customContentFixture::TearDown();
    }
};

} // namespace

TEST(customContentRules, pathRule)
{
    struct row {
        std::string path;
        bool okay;
    };
    // 64 characters is the longest accepted path, and a single character is refused. A leading ./
    // or /, .., backslashes, spaces, colons, a second dot and non-ASCII bytes are all refused.
    const row rows[] = {
        {"a.wav", true},
        {"sounds/car/horn-2_b.ogg", true},
        {"dir/.wav", true},     // passes the rule, refused later as a kind
        {"noextension", true},
        {"a", false},           // too short
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"sounds/x.y.wav", false}, // two dots
        {"./x.wav", false},
        {"/x.wav", false},
        {"\\x.wav", false},
        {"sounds\\x.wav", false},
        {"../x.wav", false},
        {"a b.wav", false},
        {"c:x.wav", false},
        {"caf\xc3\xa9.wav", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(okayFilePath(r.path), r.okay) << r.path;
}

TEST(customContentRules, kindsComeFromTheLastComponentsExtensionExactly)
{
    struct row {
        const char* path;
        const char* extension;
        int kind;
    };
    // Kind is 1 for .wav, .ogg and .mod, 2 for .blb and .obj, 3 for .png, and 0 for anything else.
    // The match is case-sensitive, and neither a dot in a folder name nor a name starting with a
    // dot yields an extension.
    const row rows[] = {
        {"a.wav", ".wav", 1},      {"a.ogg", ".ogg", 1},  {"a.mod", ".mod", 1}, {"m/a.blb", ".blb", 2},
        {"m/a.obj", ".obj", 2},    {"i/a.png", ".png", 3}, {"a.WAV", ".WAV", 0}, {"a.jpg", ".jpg", 0},
        {"dir/.wav", "", 0},       {"dir.d/file", "", 0}, {"file", "", 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(lastExtension(r.path), r.extension) << r.path;
        EXPECT_EQ(discernExtension(lastExtension(r.path)), r.kind) << r.path;
    }
}

TEST(customContentRules, checksumIsZlibsCrc32OverEveryBlock)
{
    testsupport::tempDir dir;
    testsupport::writeFile(dir / "check", "123456789");
    // The input 123456789 gives 0xCBF43926, the standard CRC-32 check value.
    EXPECT_EQ(getFileChecksum((dir / "check").string()), 0xCBF43926u);
    // Blocks of 2,048 bytes carry the register from one to the next.
    std::string big;
    // 5000 bytes span two full 2048-byte blocks and a last block of 904, so the result must equal
    // a single crc32 over the whole buffer.
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>(i * 7);
    testsupport::writeFile(dir / "big", big);
    uLong whole = crc32(0L, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size()));
    EXPECT_EQ(getFileChecksum((dir / "big").string()), static_cast<uint32_t>(whole));
    // A file that cannot be opened gives 0.
    EXPECT_EQ(getFileChecksum((dir / "missing").string()), 0u);
}

TEST_F(registryFixture, refusalsLogTheirLineAndRegisterNothing)
{
    addOnFile("empty.wav", "");
    // 2,000,000 bytes is the largest size accepted; one byte more is refused.
    addOnFile("max.wav", std::string(2000000, 'm'));
    addOnFile("over.wav", std::string(2000001, 'o'));
    addOnFile("a.WAV", "x");
    addOnFile("dir/.wav", "x");
    addOnFile("dir.d/file", "x");
    addOnFile("ok.wav", "x");
    std::filesystem::create_directories(root / "add-ons/folder.wav");
    testsupport::writeFile(root / "secret.wav", "outside");
    // One link points outside add-ons and one stays inside; only the second may be registered.
    std::filesystem::create_symlink(root / "secret.wav", root / "add-ons/out.wav");
    std::filesystem::create_symlink("ok.wav", root / "add-ons/inside.wav");

    struct row {
        std::string call;
        std::vector<std::string> lines;
    };
    // Each refusal returns nil and logs exactly the listed lines, each prefixed with the function
    // name and ERROR.
    const std::vector<row> rows = {
        {"addCustomFile()", {"Invalid path string!"}},
        {"addCustomFile('n', {})", {"Invalid path string!"}},
        {"addCustomFile('ok.wav')", {"Invalid name string!"}},
        {"addCustomFile({}, 'ok.wav')", {"Invalid name string!"}},
        {"addCustomFile('n', 'a')", {"File path does not meet file path requirements!"}},
        {"addCustomFile('n', '../secret.wav')", {"File path does not meet file path requirements!"}},
        {"addCustomFile('', 'ok.wav')", {"Name must be between 1 and 48 characters!"}},
        {"addCustomFile(string.rep('n', 49), 'ok.wav')", {"Name must be between 1 and 48 characters!"}},
        {"addCustomFile('n', 'none.wav')", {"File add-ons/none.wav does not exist!"}},
        {"addCustomFile('n', 'empty.wav')", {"File must be between 1 and 2 million bytes."}},
        {"addCustomFile('n', 'over.wav')", {"File must be between 1 and 2 million bytes."}},
        {"addCustomFile('n', 'out.wav')", {"File add-ons/out.wav is outside add-ons!"}},
        {"addCustomFile('n', 'folder.wav')", {"File add-ons/folder.wav is not a regular file!"}},
        {"addCustomFile('n', 'a.WAV')",
         {"File type extension unknown: .WAV",
          "At the moment only .blb .wav and .png files are supported as I test this system."}},
        {"addCustomFile('n', 'dir/.wav')",
         {"File type extension unknown: ",
          "At the moment only .blb .wav and .png files are supported as I test this system."}},
        {"addCustomFile('n', 'dir.d/file')",
         {"File type extension unknown: ",
          "At the moment only .blb .wav and .png files are supported as I test this system."}},
    };
    for (const row& r : rows) {
        log.clear();
        EXPECT_EQ(call(r.call), std::nullopt) << r.call;
        std::vector<std::string> errors = log.errors();
        ASSERT_EQ(errors.size(), r.lines.size()) << r.call;
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_NE(errors[i].find("addCustomFile - ERROR - " + r.lines[i] + "\n"), std::string::npos)
                << r.call << ": " << errors[i];
    }
    // No refusal used up an id.
    EXPECT_TRUE(world->customFiles.empty());
    EXPECT_EQ(world->nextFileId, 0);

    // The largest size, and a link that stays inside, are taken.
    EXPECT_EQ(call("addCustomFile('max', 'max.wav')"), 0);
    // Ids start at 0, and the two accepted files take 0 and 1.
    EXPECT_EQ(call("addCustomFile('inside', 'inside.wav')"), 1);
    EXPECT_EQ(world->customFiles[0].fileSize, 2000000);
}

TEST_F(registryFixture, recordsTakeConsecutiveIdsAndARepeatedNameItsFirst)
{
    withCatalogue();
    addOnFile("sounds/horn.wav", "123456789");
    addOnFile("icons/car.png", "png bytes");
    addOnFile("models/box.blb", "1 1 1\nSPECIAL\n");
    EXPECT_EQ(call("addCustomFile('horn', 'sounds/horn.wav')"), 0);
    EXPECT_EQ(wholeLines(log, "Added file sounds/horn.wav with name horn size: 9 bytes."), 1);
    // A number given as the name is stored as its text, "7".
    EXPECT_EQ(call("addCustomFile(7, 'icons/car.png')"), 1); // a number is its text
    // A special brick type registers its model through the same registry and takes the next id, 2.
    EXPECT_EQ(call("addSpecialBrickType('models/box.blb', 'box')"), 2);

    log.clear();
    // Repeating the name horn returns its first id, 0, whatever the path, even one that breaks the
    // rule or does not exist, and logs a debug line instead of an error.
    for (const char* path : {"icons/car.png", "a", "none.wav"})
        EXPECT_EQ(call(std::string("addCustomFile('horn', '") + path + "')"), 0) << path;
    EXPECT_EQ(wholeLines(log, "Custom file a | horn added multiple times!"), 1);
    EXPECT_TRUE(log.errors().empty());

    ASSERT_EQ(world->customFiles.size(), 3u);
    EXPECT_EQ(world->nextFileId, 3);
    const fileDescriptor& horn = world->customFiles[0];
    EXPECT_EQ(horn.fileId, 0);
    EXPECT_EQ(horn.filePath, "sounds/horn.wav");
    EXPECT_EQ(horn.fileName, "horn");
    EXPECT_EQ(horn.fileKind, 1);
    EXPECT_EQ(horn.fileSize, 9);
    // The same check value as in the checksum test, over this 9-byte file.
    EXPECT_EQ(horn.fileChecksum, 0xCBF43926u);
    EXPECT_EQ(world->customFiles[1].fileName, "7");
    EXPECT_EQ(world->customFiles[1].fileKind, 3);
    EXPECT_EQ(world->customFiles[2].fileKind, 2);
}

TEST_F(registryFixture, theRegistryHoldsAtMost65535Files)
{
    addOnFile("one.wav", "1");
    // Fills the registry to one below the cap, so the next file takes the last id, 65534.
    world->customFiles.resize(maxCustomFiles - 1);
    world->nextFileId = static_cast<int32_t>(maxCustomFiles - 1);
    EXPECT_EQ(call("addCustomFile('last', 'one.wav')"), 65534);
    log.clear();
    // The 65,536th file is refused with an error, and the registry stays at 65535 entries.
    EXPECT_EQ(call("addCustomFile('over', 'one.wav')"), std::nullopt);
    EXPECT_EQ(wholeLines(log, "ERROR - Too many custom files: at most 65535."), 1);
    EXPECT_EQ(world->customFiles.size(), maxCustomFiles);
}

TEST_F(customContentFixture, seventyThousandRegistrationsFillTheRegistryAndRepeatedNamesFindTheirFirstId)
{
    addOnFile("one.wav", "1");
    addOnFile("models/box.blb", "1 1 1\nSPECIAL\n");
    withCatalogue();
    // A special type takes a name first; a later addCustomFile of it is a repeat.
    ASSERT_EQ(call("addSpecialBrickType('models/box.blb', 'n7')"), 0);
    ASSERT_TRUE(run(R"(
        ids = {}
        for i = 1, 70000 do ids[i] = addCustomFile('n' .. i, 'one.wav') end
    )")) << lastError;
    ASSERT_EQ(world->customFiles.size(), maxCustomFiles);
    // n1 to n6 take ids 1 to 6, and n7 repeats the special type's name so it gets 0. From n8 on
    // the ids run from 7 upward, so n65535 gets 65534 and fills the registry.
    EXPECT_EQ(call("ids[1]"), 1);
    EXPECT_EQ(call("ids[7]"), 0);
    EXPECT_EQ(call("ids[65535]"), 65534);
    // Once the registry is full, new names get nil, but a repeated name still returns its id, even
    // with a different path.
    EXPECT_EQ(call("ids[65536]"), std::nullopt);
    EXPECT_EQ(call("addCustomFile('n65535', 'other.wav')"), 65534);
    EXPECT_EQ(call("addCustomFile('n70000', 'one.wav')"), std::nullopt);
}

TEST_F(registryFixture, soundAndMusicTypesFromRegisteredFiles)
{
    for (int i = 0; i < 5; ++i) {
        addOnFile("s" + std::to_string(i) + ".wav", "x");
        ASSERT_EQ(call("addCustomFile('s" + std::to_string(i) + "', 's" + std::to_string(i) + ".wav')"), i);
    }
    recorder.take();
    struct row {
        std::string call;
        std::string line;
    };
    // The five files hold ids 0 to 4, so 5 is out of range, as are -1 and 2^32. Wrong argument
    // counts and non-string names are also refused, each with one error and no message sent.
    const row rows[] = {
        {"addSoundType(5, 'x')", "addSoundType - ERROR - Invalid file index: 5"},
        {"addSoundType(-1, 'x')", "addSoundType - ERROR - Invalid file index: -1"},
        {"addSoundType(4294967296, 'x')", "addSoundType - ERROR - Invalid file index: 4294967296"},
        {"addSoundType(0)", "addSoundType - ERROR - Wrong # args. addSoundFile(fileID,scriptName)"},
        {"addSoundType(0, 'x', 1)", "addSoundType - ERROR - Wrong # args. addSoundFile(fileID,scriptName)"},
        {"addMusicType(0)", "addMusicType - ERROR - Wrong # args. addMusicFile(fileID,scriptName)"},
        {"addSoundType(0, {})", "addSoundType - ERROR - Invalid name string for sound file."},
        {"addMusicType(0, {})", "addMusicType - ERROR - Invalid name string for sound file."},
    };
    std::size_t sounds = world->soundFiles.size();
    for (const row& r : rows) {
        log.clear();
        ASSERT_TRUE(run(r.call)) << lastError;
        ASSERT_EQ(log.errors().size(), 1u) << r.call;
        EXPECT_NE(log.errors()[0].find(r.line + "\n"), std::string::npos) << log.errors()[0];
    }
    EXPECT_EQ(world->soundFiles.size(), sounds);
    EXPECT_TRUE(recorder.take().empty());

    // A value without an exact integer reads as file 0; the kind is not checked.
    ASSERT_TRUE(run("addSoundType(0.5, 'beep') addMusicType(4, 'tune')")) << lastError;
    ASSERT_EQ(world->soundFiles.size(), sounds + 2);
    // The stored sound path is add-ons/ followed by the registered path.
    EXPECT_EQ(world->soundFiles[sounds], "add-ons/s0.wav");
    EXPECT_EQ(world->soundNames[sounds], "beep");
    EXPECT_FALSE(world->soundIsMusic[sounds]);
    EXPECT_EQ(world->soundFiles[sounds + 1], "add-ons/s4.wav");
    EXPECT_TRUE(world->soundIsMusic[sounds + 1]);
    // Every client hears of each.
    EXPECT_EQ(recorder.take().size(), 2u);
}
