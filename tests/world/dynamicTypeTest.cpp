/*
 * Tests how dynamicType builds a model-backed type. A description file names a model beside it,
 * the collision box comes from the first mesh whose name holds "Collision", the collision node's
 * transform moves that box, and a per-axis scale gives half extents, centre, mass and inertia.
 * Helpers write Wavefront and Collada text into temporary folders, so each case builds its own
 * model. Each failure must leave an empty type and exactly one error line. The message tests read
 * the type back from what is sent to a client, field by field, and check that an id or count too
 * large for its field is refused or clamped.
 */
#include "dynamicType.h"
#include "logCapture.h"
#include "tempDir.h"
#include "worldFixture.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>

using testsupport::logCapture;

namespace {

// Uses default stream formatting (six significant digits), so 4 is written as "4" and 0.5 as
// "0.5".
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// Wavefront text: one object per box, its eight corners in an order where
// neither the first nor the last vertex is a corner of the bounds.
struct objText {
    std::string text;
    int vertices = 0;
    objText& box(const std::string& name, const btVector3& low, const btVector3& high)
    {
        text += "o " + name + "\n";
        for (int i = 0; i < 8; ++i) {
            // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z. The low corner is vertex 5 and
            // the high corner is vertex 2, so a loader that reads only the first or last vertex
            // gets the bounds wrong.
            double x = (i & 1) ? low.x() : high.x();
            double y = (i & 2) ? high.y() : low.y();
            double z = (i & 4) ? low.z() : high.z();
            text += "v " + number(x) + " " + number(y) + " " + number(z) + "\n";
        }
        // Wavefront vertex indices are 1-based and count across all objects, so the faces of a
        // later box start after the vertices of every earlier box.
        int b = vertices;
        // The two four-vertex faces together name all eight vertices of this box.
        text += "f " + std::to_string(b + 1) + " " + std::to_string(b + 2) + " " + std::to_string(b + 3) + " " +
                std::to_string(b + 4) + "\n";
        text += "f " + std::to_string(b + 5) + " " + std::to_string(b + 6) + " " + std::to_string(b + 7) + " " +
                std::to_string(b + 8) + "\n";
        vertices += 8;
        return *this;
    }
};

using matrix = std::array<float, 16>; // row-major, translation in the fourth column

// Row-major rotation about Y: x' = c·x + s·z and z' = −s·x + c·z. At 90 degrees the point (1,0,2)
// becomes (2,0,−1).
matrix turnAboutY(double degrees)
{
    float c = static_cast<float>(std::cos(degrees * std::numbers::pi / 180));
    float s = static_cast<float>(std::sin(degrees * std::numbers::pi / 180));
    return {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
}

// Pure translation, with the offset in the fourth column as the matrix alias expects.
matrix moveBy(float x, float y, float z)
{
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

// A Collada scene with one triangle mesh "Collision" whose vertices span
// low..high, held by the innermost of nested nodes (outermost matrix first).
// An empty node comes first at every level so that the search must go on.
std::string colladaText(const btVector3& low, const btVector3& high, const std::vector<matrix>& nested)
{
    // Four points whose per-axis minimum and maximum are low and high, although only the last one
    // is a box corner and none is the low corner.
    std::string points = number(high.x()) + " " + number(low.y()) + " " + number(low.z()) + " " + number(low.x()) +
                         " " + number(high.y()) + " " + number(low.z()) + " " + number(low.x()) + " " +
                         number(low.y()) + " " + number(high.z()) + " " + number(high.x()) + " " +
                         number(high.y()) + " " + number(high.z());
    std::string nodes = "<instance_geometry url=\"#Collision\"/>";
    // Builds from the innermost level outward, so nested[0] ends up outermost. The post-decrement
    // test keeps the unsigned index from wrapping. With no levels, the instance sits directly in
    // the scene.
    for (std::size_t level = nested.size(); level-- > 0;) {
        std::string values;
        // The sixteen values are written in the matrix's own row-major order.
        for (float v : nested[level])
            values += number(v) + " ";
        nodes = "<node id=\"empty" + std::to_string(level) + "\"/><node id=\"n" + std::to_string(level) +
                "\"><matrix>" + values + "</matrix>" + nodes + "</node>";
    }
    return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><up_axis>Y_UP</up_axis></asset>
<library_geometries><geometry id="Collision" name="Collision"><mesh>
<source id="p"><float_array id="pa" count="12">)" +
           points + R"(</float_array>
<technique_common><accessor source="#pa" count="4" stride="3">
<param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
</accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="2"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2 1 2 3</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="Scene">)" +
           nodes + R"(</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";
}

// Temporary folder for model files. write creates parent folders and returns the full path, while
// path only builds a path, which lets a test name a file that does not exist.
struct modelFolder {
    testsupport::tempDir dir;
    std::string write(const std::string& relative, const std::string& content) const
    {
        std::filesystem::path file = dir / relative;
        std::filesystem::create_directories(file.parent_path());
        testsupport::writeFile(file, content);
        return file.string();
    }
    std::string path(const std::string& relative) const { return (dir / relative).string(); }
};

void expectVector(const btVector3& actual, const btVector3& expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

// The three signs of a type whose model failed: no model, no motion state and zero mass.
void expectEmpty(const dynamicType& type)
{
    EXPECT_FALSE(type.hasModel());
    EXPECT_EQ(type.motionState, nullptr);
    EXPECT_EQ(type.mass, 0.0f);
}

} // namespace

TEST(dynamicTypeModel, descriptionFileNamesAModelBesideIt)
{
    modelFolder files;
    files.write("models/box.obj",
                objText().box("Body", {-9, -9, -9}, {9, 9, 9}).box("Collision", {-1, 0, -1}, {1, 4, 1}).text);
    // A tab-separated line whose filepath value is resolved against the description file's folder,
    // so "box.obj" means models/box.obj.
    std::string description = files.write("models/box.txt", "String\tfilepath\tbox.obj\n");
    logCapture log;

    dynamicType type(description, 3, btVector3(0.5, 0.5, 0.5));

    EXPECT_TRUE(log.errors().empty());
    ASSERT_TRUE(type.hasModel());
    EXPECT_EQ(type.typeIndex, 3);
    // Even when loaded through a description file, the type is expected to keep descriptionPath
    // empty.
    EXPECT_EQ(type.descriptionPath, "");
    EXPECT_TRUE(type.animations.empty());
    expectVector(type.modelScale, {0.5, 0.5, 0.5});
    // The bounds come from the Collision box alone, not the larger Body box. At scale 0.5, the
    // size (2,4,2) gives half extents (0.5,1,0.5), and the midpoint (0,2,0) gives centre (0,1,0).
    expectVector(type.boundsMin, {-1, 0, -1});
    expectVector(type.boundsMax, {1, 4, 1});
    expectVector(type.halfExtents, {0.5, 1, 0.5});
    expectVector(type.boxCentre, {0, 1, 0});
    EXPECT_EQ(type.mass, 1.0f);
    // Box inertia for mass 1 and those half extents: x = (1² + 0.5²)/3 = 5/12 and y = (0.5² +
    // 0.5²)/3 = 1/6.
    expectVector(type.inertia, {5.0 / 12, 1.0 / 6, 5.0 / 12}, 1e-9);

    // One box child placed at the box centre; the model's origin stays the
    // body's origin.
    ASSERT_EQ(type.shape->getNumChildShapes(), 1);
    auto* box = dynamic_cast<btBoxShape*>(type.shape->getChildShape(0));
    ASSERT_NE(box, nullptr);
    expectVector(box->getHalfExtentsWithMargin(), {0.5, 1, 0.5});
    expectVector(type.shape->getChildTransform(0).getOrigin(), {0, 1, 0});

    btTransform start;
    type.motionState->getWorldTransform(start);
    // The shared motion state is expected to start 200 units up with no rotation.
    expectVector(start.getOrigin(), {0, 200, 0});
    EXPECT_TRUE(start.getBasis() == btMatrix3x3::getIdentity());
}

TEST(dynamicTypeModel, boundsComeFromTheFirstMeshNamedCollisionScaledPerAxis)
{
    struct row {
        const char* label;
        objText model;
        btVector3 scale, halfExtents, boxCentre;
    };
    // Uneven scale: the box (−2,1,3)..(4,5,7) has size (6,4,4), which scaled by (0.5,2,1) gives
    // (3,8,4), so half extents (1.5,4,2). Its midpoint (1,3,5) scales to (0.5,6,5).
    const std::vector<row> rows = {
        {"uneven scale", objText().box("Collision", {-2, 1, 3}, {4, 5, 7}), {0.5, 2, 1}, {1.5, 4, 2}, {0.5, 6, 5}},
        // The bounds come from the first mesh whose name holds "Collision",
        // even when a later one carries the exact name.
        {"first match",
         objText().box("ThisCollisionHull", {0, 0, 0}, {2, 2, 2}).box("Collision", {-8, -8, -8}, {8, 8, 8}),
         {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        modelFolder files;
        dynamicType type(files.write("m.obj", r.model.text), 0, r.scale);
        ASSERT_TRUE(type.hasModel());
        expectVector(type.halfExtents, r.halfExtents);
        expectVector(type.boxCentre, r.boxCentre);
    }
}

TEST(dynamicTypeModel, failuresLeaveAnEmptyTypeAndLogOneLine)
{
    const std::string box = objText().box("Collision", {-1, 0, -1}, {1, 4, 1}).text;
    struct row {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        std::string loaded; // relative path given to the constructor
        std::string line;   // "@" stands for the folder's path
    };
    // A missing description file reports the same line as a file without the filepath key.
    const std::vector<row> rows = {
        {"no filepath key", {{"d/box.txt", "String\tmodel\tbox.obj\n"}, {"d/box.obj", box}}, "d/box.txt",
         "Dynamic description file lacked filepath preference."},
        {"no description file", {{"d/box.obj", box}}, "d/missing.txt",
         "Dynamic description file lacked filepath preference."},
        {"no model file", {{"d/box.txt", "String\tfilepath\tabsent.obj\n"}}, "d/box.txt",
         "Could not load model @/d/absent.obj"},
        // Only a lower-case "txt" marks a description file.
        {"upper-case TXT", {{"d/box.TXT", "String\tfilepath\tbox.obj\n"}, {"d/box.obj", box}}, "d/box.TXT",
         "Could not load model @/d/box.TXT"},
        {"no collision mesh", {{"m.obj", objText().box("Body", {0, 0, 0}, {1, 1, 1}).text}}, "m.obj",
         "Could not find collision mesh on model!"},
        // The mesh search accepts the name, the node search wants it whole.
        {"collision mesh renamed", {{"m.obj", objText().box("Collision.001", {0, 0, 0}, {1, 1, 1}).text}}, "m.obj",
         "No collision node found on model!"},
        {"collision box not finite",
         {{"m.obj", "o Collision\nv 0 0 0\nv 1 inf 1\nv 1 0 1\nf 1 2 3\n"}}, "m.obj", "is not finite"},
    };
    // Each case writes its files into a fresh folder and constructs the type with index 5. It must
    // end as an empty type that keeps its index and produces exactly one error line containing the
    // expected text.
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        modelFolder files;
        for (const auto& [relative, content] : r.files)
            files.write(relative, content);
        logCapture log;
        dynamicType type(files.path(r.loaded), 5, btVector3(1, 1, 1));
        expectEmpty(type);
        EXPECT_EQ(type.typeIndex, 5);
        std::string line = r.line;
        // Only the first "@" is replaced, with the temporary folder's path, because the folder is
        // known only at run time.
        if (std::size_t at = line.find('@'); at != std::string::npos)
            line.replace(at, 1, files.dir.path.string());
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_NE(log.errors()[0].find(line), std::string::npos) << log.errors()[0];
    }
}

TEST(dynamicTypeModel, folderOfAPath)
{
    // The expected results cut after the last '/' or '\\', but only when the path holds a '/' at
    // all. "dir\\file.txt" gives nothing, while "a/b\\c.txt" gives "a/b\\".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"assets/tools/hammer.txt", "assets/tools/"},
        {"hammer.txt", ""},
        {"", ""},
        {"dir\\file.txt", ""}, // no '/': no folder at all
        {"a/b\\c.txt", "a/b\\"},
        {"/top.txt", "/"},
        {"folder/", "folder/"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(getFolderFromPath(path), folder) << path;
}

TEST(dynamicTypeModel, nodeTransformMovesOnlyTheTwoCorners)
{
    struct row {
        const char* label;
        btVector3 low, high;
        std::vector<matrix> nodes;
        btVector3 boundsMin, boundsMax;
    };
    const double r2 = std::sqrt(2.0);
    // Only low and high are transformed, and then per axis min and max are taken. At 45 degrees
    // both corners land on z = 0 (low becomes (−√2,0,0)), so z flattens. In the nested case the
    // child's offset (3,0,0) is turned to (0,0,−3) before the corners move.
    const std::vector<row> rows = {
        {"quarter turn swaps x and z", {-1, 0, -2}, {1, 4, 2}, {turnAboutY(90)}, {-2, 0, -1}, {2, 4, 1}},
        {"eighth turn flattens z", {-1, 0, -1}, {1, 4, 1}, {turnAboutY(45)}, {-r2, 0, 0}, {r2, 4, 0}},
        // Parent times child: the child's offset is turned by the parent.
        {"nested", {-1, 0, -2}, {1, 4, 2}, {turnAboutY(90), moveBy(3, 0, 0)}, {-2, 0, -4}, {2, 4, -2}},
        {"moved", {-1, 0, -1}, {1, 4, 1}, {moveBy(10, 20, 30), moveBy(1, 2, 3)}, {10, 22, 32}, {12, 26, 34}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        modelFolder files;
        logCapture log;
        dynamicType type(files.write("m.dae", colladaText(r.low, r.high, r.nodes)), 0, btVector3(2, 2, 2));
        EXPECT_TRUE(log.errors().empty());
        ASSERT_TRUE(type.hasModel());
        expectVector(type.boundsMin, r.boundsMin, 1e-5);
        expectVector(type.boundsMax, r.boundsMax, 1e-5);
        // Bounds are expected before scaling but half extents after it: (max − min) × 2 / 2 equals
        // max − min at scale 2.
        expectVector(type.halfExtents, r.boundsMax - r.boundsMin, 1e-5);
    }
}

TEST(dynamicTypeModel, nodeSearchReportsWhetherItFoundTheNode)
{
    modelFolder files;
    Assimp::Importer importer;
    std::string model = files.write("m.dae", colladaText({0, 0, 0}, {1, 1, 1}, {moveBy(1, 2, 3), moveBy(4, 5, 6)}));
    const aiScene* scene = importer.ReadFile(model, 0);
    ASSERT_NE(scene, nullptr);
    bool found = false;
    aiMatrix4x4 parent;
    parent.a4 = 100;
    // The parent's x offset 100 is carried through: 100 + 1 + 4 = 105, 2 + 5 = 7 and 3 + 6 = 9.
    aiMatrix4x4 m = getCollisionTransformMatrix(scene, scene->mRootNode, parent, found);
    EXPECT_TRUE(found);
    EXPECT_FLOAT_EQ(m.a4, 105);
    EXPECT_FLOAT_EQ(m.b4, 7);
    EXPECT_FLOAT_EQ(m.c4, 9);

    // A branch without the mesh: identity, and found left false.
    bool foundInEmpty = false;
    // The first child of the root is the empty node that colladaText places before each real one.
    aiNode* empty = scene->mRootNode->mChildren[0];
    ASSERT_EQ(empty->mNumChildren + empty->mNumMeshes, 0u);
    EXPECT_TRUE(getCollisionTransformMatrix(scene, empty, parent, foundInEmpty).IsIdentity());
    EXPECT_FALSE(foundInEmpty);
}

struct dynamicTypeMessage : testsupport::worldFixture {};

TEST_F(dynamicTypeMessage, carriesTheTypeBitForBit)
{
    // Built without a file. setCollisionBox supplies bounds directly, and the fields set below
    // fill the message.
    dynamicType loaded(7, btVector3(0.02, 0.02, 0.3));
    loaded.setCollisionBox({-1, 0, -1}, {1, 4, 1});
    loaded.descriptionPath = "assets/beretta/gun.txt";
    loaded.modelParam = 85;
    loaded.hitOffset[1] = 4.5f;
    loaded.hitOffset[2] = -1.25f;
    loaded.animations.push_back({0, 20, 0.04f, "reload"});
    loaded.animations.push_back({42, 75, 0.04f, "fire"});
    // A type whose model failed is announced like any other.
    logCapture log;
    dynamicType failed("nothing/here.obj", 1, btVector3(1, 1, 1));

    zun::serverClientHandle* handle = connectHandle();
    ASSERT_NE(handle, nullptr);
    loaded.sendTypeToClient(*world, handle, 6);
    failed.sendTypeToClient(*world, handle, 1);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);

    zun::packet p = sent[0].reader();
    EXPECT_EQ(sent[0].to, handle);
    EXPECT_TRUE(sent[0].reliable);
    // Layout: 5-bit type 2, 10-bit id, description path, 8-bit modelParam, three hitOffset floats,
    // three scale floats, 8-bit animation count, then a start byte, end byte and speed float per
    // animation. Animation names are not sent.
    EXPECT_EQ(p.readUInt(5), 2u);
    EXPECT_EQ(p.readUInt(10), 6u);
    EXPECT_EQ(std::string(p.readString()), "assets/beretta/gun.txt");
    EXPECT_EQ(p.readUInt(8), 85u);
    // hitOffset[0] was never set and is expected to read as zero.
    EXPECT_EQ(p.readFloat(), 0.0f);
    EXPECT_EQ(p.readFloat(), 4.5f);
    EXPECT_EQ(p.readFloat(), -1.25f);
    EXPECT_EQ(p.readFloat(), 0.02f);
    EXPECT_EQ(p.readFloat(), 0.02f);
    EXPECT_EQ(p.readFloat(), 0.3f);
    EXPECT_EQ(p.readUInt(8), 2u);
    EXPECT_EQ(p.readUInt(8), 0u);
    EXPECT_EQ(p.readUInt(8), 20u);
    EXPECT_EQ(p.readFloat(), 0.04f);
    EXPECT_EQ(p.readUInt(8), 42u);
    EXPECT_EQ(p.readUInt(8), 75u);
    EXPECT_EQ(p.readFloat(), 0.04f);
    EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos()); // nothing else, no names

    // The failed type still sends its given scale of 1, with an empty path and no animations.
    zun::packet q = sent[1].reader();
    EXPECT_EQ(q.readUInt(5), 2u);
    EXPECT_EQ(q.readUInt(10), 1u);
    EXPECT_EQ(std::string(q.readString()), "");
    EXPECT_EQ(q.readUInt(8), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q.readFloat(), 0.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q.readFloat(), 1.0f);
    EXPECT_EQ(q.readUInt(8), 0u);
    EXPECT_EQ(q.getStreamPos(), sent[1].message.getStreamPos());
}

TEST_F(dynamicTypeMessage, fieldsThatCannotCarryTheValueAreNotMisreported)
{
    dynamicType type(0, btVector3(1, 1, 1));
    // 300 animations is more than an 8-bit count can carry.
    for (int i = 0; i < 300; ++i)
        type.animations.push_back({i, i + 1, 1.0f, "a"});
    zun::serverClientHandle* handle = connectHandle();
    logCapture log;

    // An id beyond 10 bits would name another type on the client.
    type.sendTypeToClient(*world, handle, 1024);
    // Both 1024 and −1 fall outside 10 bits. Each must send nothing and log one line.
    type.sendTypeToClient(*world, handle, -1);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(log.errors().size(), 2u);

    // The count travels in 8 bits: the message holds as many as it says.
    type.sendTypeToClient(*world, handle, 1023);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    zun::packet p = sent[0].reader();
    p.readUInt(5);
    EXPECT_EQ(p.readUInt(10), 1023u);
    p.readString();
    p.readUInt(8);
    for (int i = 0; i < 6; ++i)
        p.readFloat();
    // The count is clamped to 255, and exactly 255 entries follow, so the message holds as many as
    // it says.
    ASSERT_EQ(p.readUInt(8), 255u);
    for (int i = 0; i < 255; ++i) {
        p.readUInt(8);
        p.readUInt(8);
        p.readFloat();
    }
    EXPECT_EQ(p.getStreamPos(), sent[0].message.getStreamPos());
}
