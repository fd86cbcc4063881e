// Finding the decal images and sending their names in batches.

#include "logLines.h"
#include "worldFixture.h"

#include <gmock/gmock.h>

using testsupport::worldFixture;
using testsupport::writeFile;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

// Fixture that adds a temporary folder for decal images and a log capture, so each test can count
// the error lines the world writes.
struct decalsTest : worldFixture {
    testsupport::tempDir folder;
    testsupport::logCapture log;

    // Writes an empty file under the temporary folder and creates any missing parent folders
    // first, so a nested path such as "sub/deeper/a.png" takes one call.
    void file(const std::string& relative)
    {
        std::filesystem::path at = folder / relative;
        std::filesystem::create_directories(at.parent_path());
        writeFile(at, "");
    }

    // Every "sendDecals" command to the handle, each read to its last bit.
    std::vector<std::vector<std::string>> sentBatches(zun::serverClientHandle* handle)
    {
        // This first take drains anything recorded earlier, so only what sendDecals produces is
        // read back.
        recorder.take();
        world->sendDecals(handle);
        std::vector<std::vector<std::string>> batches;
        for (const testsupport::recordedMessage& m : recorder.take()) {
            EXPECT_EQ(m.to, handle);
            EXPECT_TRUE(m.reliable);
            EXPECT_LE(m.message.getByteLength(), 1400u);
            zun::packet p = m.reader();
            // Every message must be addressed to the handle, reliable and at most 1400 bytes. It
            // holds a 5-bit message type 6, the command name, a 7-bit count (so at most 127 names)
            // and then that many names.
            EXPECT_EQ(p.readUInt(5), 6u);
            EXPECT_EQ(std::string(p.readString()), "sendDecals");
            std::size_t count = p.readUInt(7);
            batches.emplace_back();
            for (std::size_t i = 0; i < count; ++i)
                batches.back().push_back(p.readString());
            // The reader must stop exactly where the writer stopped, so no stray bits may follow
            // the last name.
            EXPECT_EQ(p.getStreamPos(), m.message.getStreamPos());
        }
        return batches;
    }
};

// Turns batches into their name counts, so an expected batch shape compares as one vector.
std::vector<std::size_t> sizesOf(const std::vector<std::vector<std::string>>& batches)
{
    std::vector<std::size_t> sizes;
    for (const auto& b : batches)
        sizes.push_back(b.size());
    return sizes;
}

} // namespace

TEST_F(decalsTest, pngFilesAtAnyDepthUnderTheirOwnNames)
{
    file("a.png");
    file("sub/b.png");
    file("sub/deeper/a.png");
    file("shouting.PNG");
    file("notes.txt");
    file("folder.png/inner.png"); // a folder is never a decal, what it holds may be
    // The link points back to the top folder, yet the expected list has no repeats, so the search
    // must not follow directory links. The file link "linked.png" does count.
    std::filesystem::create_directory_symlink(folder.path, folder / "sub/loop");
    std::filesystem::create_symlink(folder / "a.png", folder / "linked.png");
    world->loadDecals(folder.path.string());
    // Only the lower-case ".png" extension counts. Names are bare file names, so the two "a.png"
    // files from different folders both appear.
    EXPECT_THAT(world->decals, UnorderedElementsAre("a.png", "b.png", "a.png", "inner.png", "linked.png"));

    // A missing folder must leave the five names already loaded untouched.
    world->loadDecals((folder / "missing").string());
    EXPECT_EQ(world->decals.size(), 5u);
}

TEST_F(decalsTest, noneSendsNothingAndOneSendsOneCommand)
{
    clientData* client = addClient();
    // With no decals no message is sent at all, not even an empty batch.
    EXPECT_TRUE(sentBatches(client->handle).empty());
    world->decals = {"ring.png"};
    EXPECT_THAT(sentBatches(client->handle), ElementsAre(ElementsAre("ring.png")));
}

TEST_F(decalsTest, batchesStayWithinTheByteBudgetAndTheCount)
{
    clientData* client = addClient();
    struct row {
        std::size_t nameLength, names;
        std::vector<std::size_t> batches;
    };
    // 12-byte names cost 15 of 1370 bytes: 91 a batch. One-byte names would
    // fit 342 but the count has 7 bits. 60-byte names sit below the
    // one-byte wire prefix; 70-byte names take the two-byte one.
    const row rows[] = {
        {12, 200, {91, 91, 18}},
        {1, 300, {127, 127, 46}},
        {60, 50, {21, 21, 8}},
        {70, 40, {18, 18, 4}},
    };
    for (const row& r : rows) {
        world->decals.clear();
        for (std::size_t i = 0; i < r.names; ++i) {
            std::string name = std::to_string(i);
            // std::min keeps the padding count from wrapping when the index has more digits than
            // nameLength, for example "100" with length 1. Each row's expected batches sum to its
            // name count: 91+91+18 = 200.
            world->decals.push_back(name + std::string(r.nameLength - std::min(r.nameLength, name.size()), 'x'));
        }
        if (r.nameLength == 1)
            for (std::string& name : world->decals)
                name = name.substr(0, 1);
        auto batches = sentBatches(client->handle);
        EXPECT_EQ(sizesOf(batches), r.batches) << r.nameLength;
        std::vector<std::string> all;
        for (const auto& b : batches)
            all.insert(all.end(), b.begin(), b.end());
        // Joined in order, the batches must give back the list exactly, with nothing reordered or
        // dropped.
        EXPECT_EQ(all, world->decals) << r.nameLength;
    }
}

TEST_F(decalsTest, aNameNoBatchCanHoldIsSkippedWithAnErrorLine)
{
    clientData* client = addClient();
    // The middle name is 1404 bytes and fits no 1400-byte message. It is expected to be dropped
    // with one error line while its neighbours still travel, each in its own batch as the test
    // expects.
    world->decals = {"a.png", std::string(1400, 'n') + ".png", "b.png"};
    EXPECT_THAT(sentBatches(client->handle), ElementsAre(ElementsAre("a.png"), ElementsAre("b.png")));
    EXPECT_EQ(log.errors().size(), 1u);
}

TEST_F(decalsTest, theShippedDataFolderHoldsADecal)
{
    const std::string decals = BRICK_DATA "/add-ons/decals";
    world->loadDecals(decals);
    EXPECT_THAT(world->decals, ElementsAre("ring.png"));
    // The first eight bytes must be the standard PNG signature.
    EXPECT_EQ(testsupport::readFile(decals + "/ring.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}
