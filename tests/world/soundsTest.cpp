/*
 * Checks how the world registers sounds and music, plays them and runs sound loops, reading the
 * recorded messages bit by bit. Registering sends each client a type-19 definition: file, name,
 * 10-bit index and music bit. Playing a sound or starting a loop sends a type-20 message whose
 * flag bits choose a loop or a single play, and a position or none. Stopping a loop sends the
 * "stopLoop" command. Indices follow the order of registration, and names must match exactly.
 */
#include "worldFixture.h"

#include "brickCar.h"

using testsupport::recordedMessage;
using testsupport::worldFixture;

namespace {

struct defineSound {
    std::string file, name;
    unsigned index;
    bool music;
};

// Reads a whole definition and checks it ends where it was written, so an extra or missing field
// fails.
defineSound readDefine(const recordedMessage& m)
{
    zun::packet p = m.reader();
    EXPECT_EQ(p.readUInt(5), 19u);
    defineSound d;
    d.file = std::string(p.readString());
    d.name = std::string(p.readString());
    d.index = static_cast<unsigned>(p.readUInt(10));
    d.music = p.readBit();
    EXPECT_EQ(p.getStreamPos(), m.message.getStreamPos());
    return d;
}

} // namespace

// Each definition carries the registry's size before the new name is added: 0, then 1, then 2.
TEST_F(worldFixture, registeringSendsTheIndexBeforeAppending)
{
    addClient();
    addClient();
    world->addMusicType("none", "");
    world->addSoundType("jump", "assets/sound/jump.wav");
    world->addSoundType("jump", "add-ons/other/jump.wav"); // same name: both kept
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 3u);
    defineSound music = readDefine(sent[0]);
    EXPECT_EQ(music.index, 0u);
    EXPECT_TRUE(music.music);
    defineSound jump = readDefine(sent[1]);
    EXPECT_EQ(jump.file, "assets/sound/jump.wav");
    EXPECT_EQ(jump.name, "jump");
    EXPECT_EQ(jump.index, 1u);
    EXPECT_FALSE(jump.music);
    EXPECT_EQ(readDefine(sent[2]).index, 2u);
    EXPECT_EQ(sent[0].to, nullptr); // to every client
    EXPECT_EQ(world->soundNames.size(), 3u);
    EXPECT_EQ(world->soundIsMusic, (std::vector<bool>{true, false, false}));
}

TEST_F(worldFixture, playSoundFormsBitForBit)
{
    clientData* a = addClient();
    clientData* b = addClient();
    world->addSoundType("Jump", "j.wav");
    world->addSoundType("boom", "b.wav");
    world->addSoundType("boom", "b2.wav");
    recorder.take();

    // The indices here are Jump 0, boom 1 and boom 2, and lookup by name takes the earlier boom.
    world->playSound("boom", 1.5f, 0.25f); // the first of that name
    world->playSound("boom", 2.0f, 1.0f, b);
    world->playSound("Jump", 1, 2, 3, 0.5f, 0.75f);
    world->playSoundExcept("Jump", 4, 5, 6, a, 1.0f, 1.0f);
    world->playSoundExcept("Jump", 4, 5, 6, nullptr, 1.0f, 1.0f);
    auto sent = recorder.take();
    // The except call with a sends one message, to b; with nullptr it sends one to each client, a
    // then b.
    ASSERT_EQ(sent.size(), 1u + 1 + 1 + 1 + 2);

    zun::packet plain = sent[0].reader();
    EXPECT_EQ(plain.readUInt(5), 20u);
    EXPECT_EQ(plain.readUInt(10), 1u);
    EXPECT_FALSE(plain.readBit()); // not a loop
    EXPECT_TRUE(plain.readBit());  // no position
    EXPECT_FLOAT_EQ(plain.readFloat(), 1.5f);
    EXPECT_FLOAT_EQ(plain.readFloat(), 0.25f);
    // 5 type bits, 10 index bits, two flag bits and two 32-bit floats make 81 bits.
    EXPECT_EQ(plain.getStreamPos(), 5u + 10 + 2 + 64);
    EXPECT_EQ(sent[1].to, b->handle);

    zun::packet positional = sent[2].reader();
    EXPECT_EQ(positional.readUInt(5), 20u);
    EXPECT_EQ(positional.readUInt(10), 0u);
    // The positional form carries x, y, z before the same two floats the plain form has.
    EXPECT_EQ(positional.readUInt(3), 0u); // three 0 bits
    for (float v : {1.0f, 2.0f, 3.0f, 0.5f, 0.75f})
        EXPECT_FLOAT_EQ(positional.readFloat(), v);
    EXPECT_EQ(positional.getStreamPos(), sent[2].message.getStreamPos());

    EXPECT_EQ(sent[3].to, b->handle); // everyone but a
    EXPECT_EQ(sent[4].to, a->handle); // null except: everyone
    EXPECT_EQ(sent[5].to, b->handle);
}

TEST_F(worldFixture, unknownAndWrongCaseNamesSendNothing)
{
    world->addSoundType("Jump", "j.wav");
    recorder.take();
    testing::internal::CaptureStdout();
    world->playSound("jump", 1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(recorder.take().empty());
    // Lookup is case-sensitive, so "jump" misses "Jump" and only an error is printed.
    EXPECT_NE(out.find("ERROR - Could not find sound jump"), std::string::npos);
}

TEST_F(worldFixture, soundLoopsStartAndStop)
{
    brickCar car;
    car.carId = 1023;
    // Returns -1 and sends nothing for an empty registry, for an index past the end (1 when there
    // is one sound) and for a null car.
    EXPECT_EQ(world->startSoundLoop(0, 1, 2, 3, 1.0f), -1); // empty registry
    world->addSoundType("engine", "e.wav");
    recorder.take();
    EXPECT_EQ(world->startSoundLoop(1, 1, 2, 3, 1.0f), -1);
    EXPECT_EQ(world->startSoundLoop(0, nullptr, 1.0f), -1);
    EXPECT_TRUE(recorder.take().empty());

    // Loop ids count up across both kinds: the car loop gets 0 and the positional one 1.
    EXPECT_EQ(world->startSoundLoop(0, &car, 1.25f), 0);
    EXPECT_EQ(world->startSoundLoop(0, 7, 8, 9, 0.5f), 1);
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u);
    zun::packet carLoop = sent[0].reader();
    EXPECT_EQ(carLoop.readUInt(5), 20u);
    EXPECT_EQ(carLoop.readUInt(10), 0u);
    EXPECT_TRUE(carLoop.readBit());
    EXPECT_EQ(carLoop.readUInt(24), 0u);
    EXPECT_FLOAT_EQ(carLoop.readFloat(), 1.25f);
    // A set bit marks a car loop. Car id 1023, the largest 10-bit value, shows the id takes all
    // ten bits.
    EXPECT_TRUE(carLoop.readBit());
    EXPECT_EQ(carLoop.readUInt(10), 1023u);
    EXPECT_EQ(carLoop.getStreamPos(), sent[0].message.getStreamPos());
    zun::packet placed = sent[1].reader();
    // Skips the type, index and loop bit (5 + 10 + 1), which are laid out as in the car loop.
    placed.readUInt(16);
    EXPECT_EQ(placed.readUInt(24), 1u);
    EXPECT_FLOAT_EQ(placed.readFloat(), 0.5f);
    // A clear bit marks a positional loop, followed by its x, y, z.
    EXPECT_FALSE(placed.readBit());
    for (float v : {7.0f, 8.0f, 9.0f})
        EXPECT_FLOAT_EQ(placed.readFloat(), v);

    world->stopSoundLoop(0);
    world->stopSoundLoop(0);
    sent = recorder.take();
    ASSERT_EQ(sent.size(), 2u); // sent again, whatever the lists say
    zun::packet stop = sent[0].reader();
    EXPECT_EQ(stop.readUInt(5), 6u);
    EXPECT_EQ(std::string(stop.readString()), "stopLoop");
    EXPECT_EQ(stop.readUInt(24), 0u);
    // Only the car loop is dropped; the positional loop with id 1 stays.
    EXPECT_TRUE(world->carSoundLoops.empty());
    EXPECT_EQ(world->positionalSoundLoops.size(), 1u);
}

TEST_F(worldFixture, registryIsRefusedBeyondTheTenBitIds)
{
    for (std::size_t i = 0; i < maxSoundTypes; ++i)
        ASSERT_TRUE(world->addSoundType("s" + std::to_string(i), "f.wav"));
    recorder.take();
    testing::internal::CaptureStdout();
    // Music counts against the same limit as sounds. The refusal prints an error, sends nothing
    // and leaves the registry at maxSoundTypes.
    EXPECT_FALSE(world->addMusicType("one too many", "m.ogg"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR - "), std::string::npos);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(world->soundNames.size(), maxSoundTypes);
}
