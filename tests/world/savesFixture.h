#pragma once
// A world with a small catalogue for saving and importing builds: a basic
// 2x4 type, a special "Ramp 2x2" type, one print and two sounds.

#include "buildSave.h"
#include "logCapture.h"
#include "logLines.h"
#include "worldFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct savesFixture : worldFixture {
    tempDir files;
    logCapture log;
    int32_t rampId = -1;
    int32_t printId = -1;
    static constexpr const char* printName = "1x1_Arrows/arrowUp";

    void SetUp() override
    {
        worldFixture::SetUp();
        std::filesystem::create_directories(assets / "types");
        std::filesystem::create_directories(assets / "prints/Print_1x1_Arrows/prints");
        writeFile(assets / "types/types.txt", "2x4|2x4.blb\nRamp 2x2|ramp.blb\n1x1x5|1x1x5.blb\n");
        writeFile(assets / "types/2x4.blb", "2 4 3\nBRICK\n");
        writeFile(assets / "types/ramp.blb", "2 2 3\nSPECIAL\n");
        writeFile(assets / "types/1x1x5.blb", "1 1 5\nBRICK\n");
        writeFile(assets / "prints/Print_1x1_Arrows/prints/arrowUp.png", "");
        testing::internal::CaptureStdout();
        catalogue = std::make_unique<brickLoader>((assets / "types").string(), (assets / "prints").string());
        testing::internal::GetCapturedStdout();
        world->loader = catalogue.get();
        rampId = 1;
        printId = 0;
        ASSERT_EQ(catalogue->printNames.at(0), printName);
        ASSERT_TRUE(catalogue->brickTypes.at(1)->special);
        world->addSoundType("BrickBreak", "break.wav");
        world->addSoundType("hum", "hum.wav");
        recorder.take();
        log.clear();
    }

    std::string path(const std::string& name) const { return (files / name).string(); }

    // Takes every brick (with its light and loop) out of the world; clients
    // stay. The removal messages are dropped.
    void emptyWorld()
    {
        for (brick* b : std::vector<brick*>(world->allBricks))
            world->removeBrick(b, false);
        world->announceNewBricks();
        recorder.take();
    }
};

// Little-endian bytes, laid out by hand for the expected files.
struct leBytes {
    std::string bytes;
    leBytes& u8(unsigned v)
    {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    leBytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8((v >> (8 * i)) & 0xFF);
        return *this;
    }
    leBytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    leBytes& f32(float v)
    {
        uint32_t raw;
        std::memcpy(&raw, &v, 4);
        return u32(raw);
    }
    leBytes& str(const std::string& text)
    {
        u8(static_cast<unsigned>(text.size()));
        bytes += text;
        return *this;
    }
    leBytes& raw(const std::string& more)
    {
        bytes += more;
        return *this;
    }
};

// The "skipBricksCompile" command, read field by field to its last bit.
inline void expectSkipBricksCompile(const recordedMessage& m, unsigned count)
{
    zun::packet p = m.reader();
    EXPECT_EQ(p.readUInt(5), 6u);
    EXPECT_EQ(std::string(p.readString()), "skipBricksCompile");
    EXPECT_EQ(p.readUInt(24), count);
    EXPECT_EQ(p.getStreamPos(), m.message.getStreamPos());
    EXPECT_EQ(m.to, nullptr);
    EXPECT_TRUE(m.reliable);
}

// The add-bricks messages of `loaded`, compared byte for byte.
inline void expectAddBricks(const std::vector<recordedMessage>& sent, std::size_t first,
                            const std::vector<brick*>& loaded)
{
    std::vector<zun::packet*> expected;
    addBrickPacketsFromVector(loaded, expected);
    ASSERT_EQ(sent.size(), first + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const recordedMessage& m = sent[first + i];
        EXPECT_EQ(m.to, nullptr);
        EXPECT_TRUE(m.reliable);
        EXPECT_EQ(m.message.getStreamPos(), expected[i]->getStreamPos());
        EXPECT_TRUE(std::equal(expected[i]->data.begin(), expected[i]->data.begin() + expected[i]->getByteLength(),
                               m.message.data.begin()));
        delete expected[i];
    }
}

} // namespace testsupport
