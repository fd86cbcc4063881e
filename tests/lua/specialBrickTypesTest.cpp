// Special brick types that scripts add from ".obj" and ".blb" files below
// "add-ons", with small generated models.

#include "brickLoader.h"
#include "customContentFixture.h"

#include <sstream>

using testsupport::customContentFixture;

namespace {

// One corner of a generated model, written as a single "v" line.
struct vertex {
    float x, y, z;
};

// The catalogue's types are already present after SetUp, so tests record the type and special
// counts first and compare growth against them.
struct specialTypesFixture : customContentFixture {
    void SetUp() override
    {
        customContentFixture::SetUp();
        withCatalogue();
    }

    // A Wavefront model: its vertices, and one face over the first three.
    void model(const std::string& path, const std::vector<vertex>& vertices)
    {
        std::ostringstream text;
        for (const vertex& v : vertices)
            text << "v " << v.x << ' ' << v.y << ' ' << v.z << '\n';
        // Face indices are one-based, so every generated model needs at least three vertices.
        text << "f 1 2 3\n";
        addOnFile(path, text.str());
    }

    // last() is the most recently added type, since additions append to the loader's list.
    brickLoader& types() { return *world->loader; }
    brickType& last() { return *types().brickTypes.back(); }

    // The error lines logged, each without its time stamp and scope.
    std::vector<std::string> errorTexts() const
    {
        // Keeps the text after "ERROR - " and removes the last character of each line, so tests
        // can compare whole messages.
        std::vector<std::string> out;
        const std::string marker = "ERROR - ";
        for (const std::string& line : log.errors())
            out.push_back(line.substr(line.find(marker) + marker.size(), line.size() - line.find(marker) -
                                                                             marker.size() - 1));
        return out;
    }
};

} // namespace

TEST_F(specialTypesFixture, aModelBecomesABoxTypeSizedFromItsBounds)
{
    struct row {
        const char* path;
        std::vector<vertex> vertices; // empty: a brick file
        const char* brickFile;
        int width, height, length;
    };
    // The expected sizes are width in studs, height in plates and length in studs. A brick file's
    // first line lists width, length and height, so "2 4 3" gives width 2, length 4 and height 3.
    const row rows[] = {
        {"m/tall.obj", {{0, 0, 0}, {1, 1.2f, 0}, {0, 0, 2}}, nullptr, 1, 5, 2},
        // 1.0 high: 2.5 plates, truncated.
        {"m/cube.obj", {{-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, {0, 0.5f, 0}}, nullptr, 1, 2, 1},
        // Far out, yet small: the warning only.
        {"m/far.obj", {{149, 0, 0}, {150, 1, 1}, {149.5f, 0, 0}}, nullptr, 1, 2, 1},
        {"m/plate.blb", {}, "2 4 3\nSPECIAL\n", 2, 3, 4},
    };
    // All files are written before the first call.
    for (const row& r : rows) {
        if (r.brickFile)
            addOnFile(r.path, r.brickFile);
        else
            model(r.path, r.vertices);
    }
    int32_t specials = types().specialCount;
    std::size_t count = types().brickTypes.size();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        // Clearing per row means the check after the loop sees only the last row's errors. The
        // far.obj warning is checked separately below.
        log.clear();
        // The result counts 0, 1, 2, 3 because each row registers one file and the result is the
        // model's index in customFiles, as the lamp test shows. The name 'My Type-0!' becomes the
        // alias "my type-0": lowercased and with the '!' dropped.
        EXPECT_EQ(call(std::string("addSpecialBrickType('") + r.path + "', 'My Type-" + std::to_string(i) + "!')"),
                  static_cast<long long>(i))
            << r.path;
        ASSERT_EQ(types().brickTypes.size(), count + i + 1) << r.path;
        brickType& type = last();
        EXPECT_TRUE(type.special);
        EXPECT_FALSE(type.isWheel);
        EXPECT_FALSE(type.hasHull);
        EXPECT_NE(type.shape, nullptr);
        EXPECT_EQ(type.alias, "my type-" + std::to_string(i));
        EXPECT_EQ(type.typeName, std::string("add-ons/") + r.path);
        EXPECT_EQ(type.widthStuds, r.width) << r.path;
        EXPECT_EQ(type.heightPlates, r.height) << r.path;
        EXPECT_EQ(type.lengthStuds, r.length) << r.path;
    }
    // Each accepted row raised the special count by one.
    EXPECT_EQ(types().specialCount, specials + static_cast<int32_t>(std::size(rows)));
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{}));
    log.clear();
    // Run alone, far.obj logs its over-100 warning and is still accepted.
    ASSERT_TRUE(run("addSpecialBrickType('m/far.obj', 'far')")) << lastError;
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{
                                "One of the dimensions for a vertex of m/far.obj was over 100, are you sure you want "
                                "this?"}));
}

TEST_F(specialTypesFixture, optionalFlagsMakeWheelsAndHulls)
{
    // The same model is used in every row, so the size stays the same whichever flags are set.
    model("m/wheel.obj", {{0, 0, 0}, {2, 2, 0}, {0, 0, 1}});
    struct row {
        const char* call;
        bool hull, wheel;
    };
    // The third argument turns on the custom collision hull and the fourth the wheel flag, each by
    // Lua truth: 1 and 'yes' count as true, nil and false as false.
    const row rows[] = {
        {"addSpecialBrickType('m/wheel.obj', 'w', false, true)", false, true},
        {"addSpecialBrickType('m/wheel.obj', 'w', true)", true, false},
        {"addSpecialBrickType('m/wheel.obj', 'w', 1, nil)", true, false},
        {"addSpecialBrickType('m/wheel.obj', 'w', nil, 'yes')", false, true},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(call(r.call).has_value()) << r.call;
        EXPECT_EQ(last().hasHull, r.hull) << r.call;
        // A hull object exists exactly when hasHull is set.
        EXPECT_EQ(last().hull != nullptr, r.hull) << r.call;
        EXPECT_EQ(last().isWheel, r.wheel) << r.call;
        EXPECT_EQ(last().widthStuds, 2);
        EXPECT_EQ(last().heightPlates, 5);
        EXPECT_EQ(last().lengthStuds, 1);
    }

    std::size_t count = types().brickTypes.size();
    // One argument and five arguments get the same refusal, and neither adds a type.
    for (const char* wrong : {"addSpecialBrickType('m/wheel.obj')",
                              "addSpecialBrickType('m/wheel.obj', 'w', true, true, 5)"}) {
        log.clear();
        EXPECT_EQ(call(wrong), std::nullopt);
        EXPECT_EQ(errorTexts(), (std::vector<std::string>{"Needs 2 to 4 arguments. addSpecialBrickType(path,name,"
                                                           "(optional)useCustomColMesh,(optional)isWheel)"}))
            << wrong;
    }
    EXPECT_EQ(types().brickTypes.size(), count);
    // Each of the four accepted calls registered the model file once more.
    EXPECT_EQ(world->customFiles.size(), std::size(rows));
}

TEST_F(specialTypesFixture, theImageBesideTheModelIsRegisteredRightAfterIt)
{
    model("m/lamp.obj", {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}});
    // A .png with the model's stem beside it is registered right after the model.
    addOnFile("m/lamp.png", "image");
    model("m/bare.obj", {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}});
    // The result is the model's index in customFiles: lamp.obj 0, lamp.png 1, bare.obj 2, then
    // lamp.obj again 3 with its image at 4.
    EXPECT_EQ(call("addSpecialBrickType('m/lamp.obj', 'lamp')"), 0);
    EXPECT_EQ(call("addSpecialBrickType('m/bare.obj', 'bare')"), 2);
    // Again: no check for a name already registered.
    EXPECT_EQ(call("addSpecialBrickType('m/lamp.obj', 'lamp')"), 3);
    ASSERT_EQ(world->customFiles.size(), 5u);
    const fileDescriptor& image = world->customFiles[1];
    EXPECT_EQ(image.fileId, 1);
    EXPECT_EQ(image.filePath, "m/lamp.png");
    EXPECT_EQ(image.fileName, "lamp");
    EXPECT_EQ(image.fileKind, 3);
    // fileSize 5 is the byte length of "image", and fileName is the stem without folder or
    // extension.
    EXPECT_EQ(image.fileSize, 5);
    EXPECT_EQ(world->customFiles[2].filePath, "m/bare.obj");
    EXPECT_EQ(world->customFiles[4].filePath, "m/lamp.png");
    // Two types under one alias; the earlier comes first in the catalogue.
    std::size_t n = types().brickTypes.size();
    // From the end of the list: n-3 is the first lamp, n-2 is bare, and n-1 is the second lamp.
    EXPECT_EQ(types().brickTypes[n - 3]->alias, "lamp");
    EXPECT_EQ(types().brickTypes[n - 1]->alias, "lamp");
}

TEST_F(specialTypesFixture, refusalsBeforeAndAfterTheFilesAreRegistered)
{
    model("m/flat.obj", {{0, 0, 0}, {1, 0, 0}, {0, 0, 2}});
    model("m/wide.obj", {{-150, 0, 0}, {150, 1, 0}, {0, 0, 1}});
    model("m/nan.obj", {{0, 0, 0}, {NAN, 1, 0}, {0, 0, 1}});
    addOnFile("m/junk.obj", "this is not a model at all\n");
    addOnFile("m/tiny.obj", "x\n");
    addOnFile("s/horn.wav", "sound");
    addOnFile("m/pic.jpg", "jpeg");
    addOnFile("m/short.blb", "2 4\nSPECIAL\n");
    addOnFile("m/zero.blb", "0 4 3\nSPECIAL\n");
    model("m/leak.obj", {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}});
    // The add-ons path is a symlink to a file outside add-ons, so the containment check must
    // follow the link to refuse it.
    testsupport::writeFile(root / "leak.png", "outside");
    std::filesystem::create_symlink(root / "leak.png", root / "add-ons/m/leak.png");

    const std::string unknown = "At the moment only .blb .wav and .png files are supported as I test this system.";
    struct row {
        std::string call;
        std::vector<std::string> lines;
        std::size_t files; // registered by the call
    };
    // The first seven rows are refused before any file is registered. Later rows register the file
    // and then fail, so their files count is 1 but no type is added. Sizes print as width x height
    // x length: wide.obj spans 300 in x and 1 in y (2 plates), and "0 4 3" prints as 0 x 3 x 4.
    const std::vector<row> rows = {
        {"addSpecialBrickType({}, 'n')", {"Invalid path string!"}, 0},
        {"addSpecialBrickType('m/flat.obj', {})", {"Invalid name string!"}, 0},
        {"addSpecialBrickType('a', 'n')", {"File path |a| does not meet file path requirements!"}, 0},
        {"addSpecialBrickType('m/flat.obj', '')", {"Name must be between 1 and 48 characters!"}, 0},
        {"addSpecialBrickType('m/none.obj', 'n')", {"File add-ons/m/none.obj does not exist!"}, 0},
        {"addSpecialBrickType('m/flat.jpg', 'n')", {"File add-ons/m/flat.jpg does not exist!"}, 0},
        {"addSpecialBrickType('m/pic.jpg', 'n')", {"File type extension unknown: .jpg", unknown}, 0},
        {"addSpecialBrickType('s/horn.wav', 'n')", {"Unsupported brick type extension: .wav"}, 1},
        {"addSpecialBrickType('m/tiny.obj', 'n')", {"Error loading brick model: add-ons/m/tiny.obj"}, 1},
        {"addSpecialBrickType('m/junk.obj', 'n')", {"Brick model file add-ons/m/junk.obj had no meshes!"}, 1},
        {"addSpecialBrickType('m/nan.obj', 'n')",
         {"Brick model file add-ons/m/nan.obj has a vertex that is not a finite number!"}, 1},
        {"addSpecialBrickType('m/flat.obj', 'flat')",
         {"Your brick's size in at least one dimension is less than 0.05, are you sure you want this?",
          "Brick type flat size 1 x 0 x 2 is outside 1 to 255; it has no shape"}, 1},
        {"addSpecialBrickType('m/wide.obj', 'wide')",
         {"One of the dimensions for a vertex of m/wide.obj was over 100, are you sure you want this?",
          "Brick type wide size 300 x 2 x 1 is outside 1 to 255; it has no shape"}, 1},
        {"addSpecialBrickType('m/wide.obj', 'hull', true)",
         {"Brick type hull size 300 x 2 x 1 is outside 1 to 255; it has no shape"}, 1},
        {"addSpecialBrickType('m/short.blb', 'short')",
         {"Blb file first line does not hold width, length and height: 2 4 File: add-ons/m/short.blb"}, 1},
        {"addSpecialBrickType('m/zero.blb', 'zero')",
         {"Brick type zero size 0 x 3 x 4 is outside 1 to 255; it has no shape"}, 1},
        {"addSpecialBrickType('m/leak.obj', 'leak')", {"File add-ons/m/leak.png is outside add-ons!"}, 1},
    };
    std::size_t count = types().brickTypes.size();
    int32_t specials = types().specialCount;
    for (const row& r : rows) {
        log.clear();
        // The file count is taken before each call, so the check isolates what that row
        // registered.
        std::size_t files = world->customFiles.size();
        EXPECT_EQ(call(r.call), std::nullopt) << r.call;
        EXPECT_EQ(errorTexts(), r.lines) << r.call;
        EXPECT_EQ(world->customFiles.size(), files + r.files) << r.call;
    }
    // No row adds a type or raises the special count.
    EXPECT_EQ(types().brickTypes.size(), count);
    EXPECT_EQ(types().specialCount, specials);
}

TEST_F(specialTypesFixture, typeIdsAndTheSpecialCountStayWithinTenBits)
{
    addOnFile("m/box.blb", "1 1 1\nSPECIAL\n");
    const std::string refusal = "Too many brick types to add box: at most 1024 types, 1023 of them special.";
    // 1,023 types, one of them special: one more fits.
    while (types().brickTypes.size() < maxSentBrickTypes - 1)
        types().brickTypes.push_back(new brickType());
    // With one slot left, the special type fits and fills the list to maxSentBrickTypes.
    EXPECT_TRUE(call("addSpecialBrickType('m/box.blb', 'box')").has_value());
    EXPECT_EQ(types().brickTypes.size(), maxSentBrickTypes);
    log.clear();
    // The total limit now refuses the same call.
    EXPECT_EQ(call("addSpecialBrickType('m/box.blb', 'box')"), std::nullopt);
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{refusal}));

    // Trimming to 10 entries frees the blank types and brings the total far under the limit, so
    // the next refusal can come only from the special count.
    while (types().brickTypes.size() > 10) {
        delete types().brickTypes.back();
        types().brickTypes.pop_back();
    }
    // 1022 specials leaves room for exactly one more.
    types().specialCount = 1022;
    EXPECT_TRUE(call("addSpecialBrickType('m/box.blb', 'box')").has_value());
    log.clear();
    EXPECT_EQ(call("addSpecialBrickType('m/box.blb', 'box')"), std::nullopt);
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{refusal}));
    // The refused call left the count at 1023.
    EXPECT_EQ(types().specialCount, 1023);
}
