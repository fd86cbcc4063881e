/*
 * Tests how the brick loader sends special brick types to one client. Each recorded message is
 * decoded back into entries of id, name and hull bit, and those entries are compared with the
 * types the fixture added. The fixture builds a loader with paths that do not exist and connects
 * one handle. It then appends types straight onto the loader's list, so each type's id is its
 * index there. send() runs the loader and takes every recorded message, checking each went
 * reliably to that handle. The tests then check which types are skipped and where one message ends
 * and the next begins.
 */
#include "brickLoader.h"
#include "logCapture.h"
#include "worldFixture.h"

#include <memory>

using testsupport::logCapture;
using testsupport::recordedMessage;
using testsupport::worldFixture;

namespace {

struct entry {
    unsigned id;
    std::string name;
    bool hull;
    bool operator==(const entry&) const = default;
};

std::vector<entry> readEntries(const recordedMessage& m)
{
    zun::packet p = m.reader();
    // Each message opens with a 5-bit field that must read 3, then a 6-bit count, so one message
    // holds at most 63 entries.
    EXPECT_EQ(p.readUInt(5), 3u);
    unsigned count = static_cast<unsigned>(p.readUInt(6));
    std::vector<entry> entries;
    for (unsigned i = 0; i < count; ++i) {
        entry e;
        // Ids are 10 bits wide, so 1023 is the highest id that can be written.
        e.id = static_cast<unsigned>(p.readUInt(10));
        e.name = std::string(p.readString());
        e.hull = p.readBit();
        entries.push_back(e);
    }
    // Reading must stop exactly where writing stopped, so any stray or missing bits in an entry
    // fail the test.
    EXPECT_EQ(p.getStreamPos(), m.message.getStreamPos());
    return entries;
}

struct specialTypesMessage : worldFixture {
    std::unique_ptr<brickLoader> loader;
    zun::serverClientHandle* handle = nullptr;

    void SetUp() override
    {
        worldFixture::SetUp();
        // The capture lasts only through construction, so anything the loader logs there stays out
        // of the tests' own captures.
        logCapture quiet;
        loader = std::make_unique<brickLoader>("/nonexistent/types", "/nonexistent/prints");
        handle = connectHandle();
        ASSERT_NE(handle, nullptr);
    }

    // Types as a script adds them; a name of "" means a plain type.
    void addTypes(const std::vector<std::string>& specials, std::size_t plainAfter = 0)
    {
        for (const std::string& name : specials) {
            brickType* type = new brickType();
            type->typeName = name;
            // An empty name marks a plain type, and any other name makes the type special.
            type->special = !name.empty();
            loader->brickTypes.push_back(type);
        }
        for (std::size_t i = 0; i < plainAfter; ++i)
            loader->brickTypes.push_back(new brickType());
    }

    std::vector<std::vector<entry>> send()
    {
        // recorder.take() drains the recorder, so a later send() sees only the messages for that
        // call, which resends the whole list from index 0.
        loader->sendTypesToClient(*world, handle);
        std::vector<std::vector<entry>> messages;
        for (const recordedMessage& m : recorder.take()) {
            EXPECT_EQ(m.to, handle);
            EXPECT_TRUE(m.reliable);
            messages.push_back(readEntries(m));
        }
        return messages;
    }
};

std::vector<std::string> names(std::size_t count, std::size_t length)
{
    return std::vector<std::string>(count, std::string(length, 'n'));
}

} // namespace

TEST_F(specialTypesMessage, nothingWithoutTypesOrHandle)
{
    EXPECT_TRUE(send().empty());
    addTypes({"/a.blb"});
    // With a null handle nothing is recorded, even though a special type exists.
    loader->sendTypesToClient(*world, nullptr);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(specialTypesMessage, entriesCarryIdNameAndHullAndSkipPlainTypes)
{
    addTypes({"", "/ramp.blb", "", "/ModTer/hill.blb"});
    loader->brickTypes[3]->hasHull = true;
    zun::logger::setDebug(true);
    logCapture log;
    auto messages = send();
    zun::logger::setDebug(false);
    ASSERT_EQ(messages.size(), 1u);
    // Plain types at indices 0 and 2 are left out, and the special ones keep their indices as ids.
    EXPECT_EQ(messages[0], (std::vector<entry>{{1, "/ramp.blb", false}, {3, "/ModTer/hill.blb", true}}));
    EXPECT_TRUE(log.has("Sent a total of 2 special types to client."));
}

TEST_F(specialTypesMessage, plainTypesAloneSendOneEmptyMessage)
{
    addTypes({}, 3);
    auto messages = send();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].empty());
}

TEST_F(specialTypesMessage, sixtyThreeEntriesPerMessage)
{
    addTypes(names(63, 1));
    auto messages = send();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size(), 63u);

    // A plain type after the 63rd makes a second, empty message.
    addTypes({}, 1);
    messages = send();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), 63u);
    EXPECT_TRUE(messages[1].empty());

    addTypes(names(2, 1));
    messages = send();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].size(), 2u);
    // Indices 0 to 62 are named and 63 is plain, so the two new names take ids 64 and 65.
    EXPECT_EQ(messages[1][0].id, 64u);
}

TEST_F(specialTypesMessage, byteSumAbove1399EndsTheMessageAfterThatType)
{
    // 1,396 + 3 = 1,399 is not above the limit; the next type brings it above
    // and still goes with the first message.
    addTypes({std::string(1396, 'a'), "/b.blb", "/c.blb"});
    auto messages = send();
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_EQ(messages[0].size(), 2u);
    // The type that pushed the sum above the limit still travels in the first message.
    EXPECT_EQ(messages[0][1].id, 1u);
    ASSERT_EQ(messages[1].size(), 1u);
    EXPECT_EQ(messages[1][0].id, 2u);
}

TEST_F(specialTypesMessage, fourteenNamesOf97BytesFillOneMessage)
{
    // The 14th name lifts the sum from 1,300 to 1,400, above 1,399, so it closes the first message
    // and the 15th opens the second.
    addTypes(names(15, 97)); // 14 x 100 bytes = 1,400
    auto messages = send();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), 14u);
    EXPECT_EQ(messages[1].size(), 1u);
}

TEST_F(specialTypesMessage, idsPastTenBitsAreNeverSent)
{
    // Indices 0 to 1022 are plain, so /last.blb gets 1023, the largest 10-bit id, and /beyond.blb
    // would need 1024.
    addTypes({}, 1023);
    addTypes({"/last.blb", "/beyond.blb"});
    auto messages = send();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (std::vector<entry>{{1023, "/last.blb", false}}));
}

TEST_F(specialTypesMessage, neverMoreThanOneDatagram)
{
    // A name too long for any message is left out with an error line; the
    // others still go, each message within one datagram.
    logCapture log;
    // Id 0 is dropped with the error line. Ids 1 and 2 cannot share a message, so id 1 goes alone
    // and id 2 goes with id 3.
    addTypes({std::string(1600, 'x'), std::string(1000, 'a'), std::string(1000, 'b'), "/c.blb"});
    std::vector<std::vector<entry>> messages;
    loader->sendTypesToClient(*world, handle);
    for (const recordedMessage& m : recorder.take()) {
        EXPECT_LE(m.message.getStreamPos(), zun::defaultMaxReliablePayloadBits);
        messages.push_back(readEntries(m));
    }
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_EQ(messages[0].size(), 1u);
    EXPECT_EQ(messages[0][0].id, 1u);
    ASSERT_EQ(messages[1].size(), 2u);
    EXPECT_EQ(messages[1][0].id, 2u);
    EXPECT_EQ(log.errors().size(), 1u);
}
