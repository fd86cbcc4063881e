/*
 * Tests how a brick is written into a zun::packet, in the world form and the car form, and checks
 * that getPacketBits predicts exactly the number of bits addToPacket writes. It also covers the
 * update message from createUpdatePacket and the batching of bricks into messages by
 * addBrickPacketsFromVector. The checks include colour and size conversions and the grid placement
 * taken from a car position. The helpers build one fixed special brick and a basic variant of it.
 * written() encodes a brick, checks the bit count and rewinds the packet so each test can read the
 * fields back in order.
 */
#include "brick.h"
#include "packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace {

// A fixed special brick whose fields all hold values other than zero, so each field can be spotted
// when it is read back.
brick specialBrick()
{
    brick b;
    b.special = true;
    b.specialTypeId = 513;
    b.netId = 0xABCDE;
    b.gridX = -3;
    b.gridY = 7;
    b.gridZ = 12;
    b.halfY = true;
    b.angleId = 3;
    b.material = 1005;
    b.color[0] = 1;
    b.color[1] = 0.5f;
    b.color[2] = 0;
    b.color[3] = 1;
    return b;
}

// This copies every field of the special brick, then switches it to basic with explicit sizes,
// which adds three 8-bit size fields to the encoding.
brick basicBrick(int w = 2, int h = 3, int l = 4)
{
    brick b = specialBrick();
    b.special = false;
    b.widthStuds = w;
    b.heightPlates = h;
    b.lengthStuds = l;
    return b;
}

// Checks that the stream position after encoding equals getPacketBits for the chosen form, then
// seeks back to 0 for reading.
zun::packet written(const brick& b, bool carForm)
{
    zun::packet p;
    b.addToPacket(&p, carForm);
    EXPECT_EQ(static_cast<int>(p.getStreamPos()), b.getPacketBits(carForm));
    p.seek(0);
    return p;
}

} // namespace

TEST(brickEncoding, worldFormFieldByField)
{
    brick b = basicBrick();
    b.printFaces = 0x21;
    b.printId = 4;
    b.printName = "1x2f/letterA";
    b.colliding = false;
    zun::packet p = written(b, false);
    // The world form begins with the 20-bit netId, followed by four colour bytes.
    EXPECT_EQ(p.readUInt(20), 0xABCDEu);
    EXPECT_EQ(p.readUInt(8), 255u);
    EXPECT_EQ(p.readUInt(8), 127u);
    EXPECT_EQ(p.readUInt(8), 0u);
    EXPECT_EQ(p.readUInt(8), 255u);
    EXPECT_EQ(p.readUInt(14), 8189u); // -3 + 8192
    EXPECT_FALSE(p.readBit());
    // gridY is sent unsigned in 16 bits, and a flag bit follows each grid coordinate.
    EXPECT_EQ(p.readUInt(16), 7u);
    EXPECT_TRUE(p.readBit());
    EXPECT_EQ(p.readUInt(14), 8204u);
    EXPECT_FALSE(p.readBit());
    EXPECT_EQ(p.readUInt(2), 3u);
    EXPECT_EQ(p.readUInt(4), 1u); // material class
    EXPECT_EQ(p.readUInt(4), 5u); // and value
    EXPECT_FALSE(p.readBit());    // basic
    EXPECT_EQ(p.readUInt(8), 2u);
    EXPECT_EQ(p.readUInt(8), 3u);
    EXPECT_EQ(p.readUInt(8), 4u);
    EXPECT_FALSE(p.readBit()); // colliding
    EXPECT_TRUE(p.readBit());  // print
    EXPECT_EQ(p.readUInt(6), 0x21u);
    EXPECT_EQ(std::string(p.readString()), "1x2f/letterA");
    // The 136 basic bits plus 6 face bits, and the 12-character name taking 13 bytes.
    EXPECT_EQ(b.getPacketBits(false), 136 + 6 + 8 * 13);
}

TEST(brickEncoding, sizesOfEachForm)
{
    // Special world form is 20 + 32 + 47 + 2 + 8 + 1 + 10 + 1 + 1 = 122. A basic brick swaps the
    // 10-bit type id for three size bytes, giving 136. Car form is 180 and has no colliding or
    // print bits.
    EXPECT_EQ(specialBrick().getPacketBits(false), 122);
    EXPECT_EQ(basicBrick().getPacketBits(false), 136);
    EXPECT_EQ(specialBrick().getPacketBits(true), 180);
    EXPECT_EQ(basicBrick().getPacketBits(true), 194);
    written(specialBrick(), false);
    written(specialBrick(), true);
    written(basicBrick(), true);
}

TEST(brickEncoding, carForm)
{
    brick b = specialBrick();
    b.carPosition[0] = 1.5f;
    b.carPosition[1] = -2;
    b.carPosition[2] = 0.25f;
    b.carHeight = 1023;
    zun::packet p = written(b, true);
    // Skips the netId and the colour bytes. The car form then sends the car position as floats
    // where the world form has its grid fields.
    p.move(20 + 32);
    EXPECT_FLOAT_EQ(p.readFloat(), 1.5f);
    EXPECT_FLOAT_EQ(p.readFloat(), -2.0f);
    EXPECT_EQ(p.readUInt(10), 1023u);
    EXPECT_TRUE(p.readBit());
    EXPECT_FLOAT_EQ(p.readFloat(), 0.25f);
    EXPECT_EQ(p.readUInt(2), 3u);
    // The car form packs the material class and value into one byte, with the class in the low 4
    // bits.
    EXPECT_EQ(p.readUInt(8), 1u | (5u << 4));
    EXPECT_TRUE(p.readBit());
    EXPECT_EQ(p.readUInt(10), 513u);
}

TEST(brickEncoding, valueConversionsTable)
{
    struct row {
        float component;
        unsigned byte;
    };
    // The results match scaling by 255, truncating, and keeping the low 8 bits. So 0.5 gives 127,
    // 2.0 gives 510 and keeps 254, and -1.0 gives -255 and keeps 1.
    for (row r : {row{1.0f, 255}, row{0.5f, 127}, row{0.0f, 0}, row{NAN, 0}, row{2.0f, 254}, row{-1.0f, 1},
                  row{1e30f, 255}})
        EXPECT_EQ(colorByte(r.component), r.byte) << r.component;

    struct material {
        int code;
        unsigned materialClass, value;
    };
    // The material code is split into a class of code / 1000 and a value of code % 1000, so 1005
    // gives 1 and 5.
    for (material m : {material{0, 0, 0}, material{15, 0, 15}, material{1005, 1, 5}, material{2015, 2, 15}}) {
        brick b = specialBrick();
        b.material = m.code;
        zun::packet p = written(b, false);
        // Skips the netId, colours, grid fields and angle to reach the two material nibbles.
        p.move(20 + 32 + 47 + 2);
        EXPECT_EQ(p.readUInt(4), m.materialClass) << m.code;
        EXPECT_EQ(p.readUInt(4), m.value) << m.code;
    }

    // gridX is offset by 8192 into 14 bits, so -8192 is sent as 0 and 8191 as 16383.
    for (int x : {-8192, 8191, 0}) {
        brick b = specialBrick();
        b.gridX = static_cast<int16_t>(x);
        zun::packet p = written(b, false);
        p.move(20 + 32);
        EXPECT_EQ(p.readUInt(14), static_cast<unsigned>(x + 8192)) << x;
    }
    EXPECT_EQ(saturatingInt(NAN), 0);
    EXPECT_EQ(saturatingInt(1e20), INT32_MAX);
    EXPECT_EQ(saturatingInt(-1e20), INT32_MIN);
    // saturatingInt truncates toward zero, maps NaN to 0 and clamps to the int32 range.
    EXPECT_EQ(saturatingInt(-2.7), -2);
}

TEST(brickEncoding, printRules)
{
    struct row {
        int faces, id;
        std::string name;
        bool sentInWorldForm;
    };
    // The world form carries a print only when faces are set, the id is not negative, and the name
    // has between 1 and 63 characters.
    const row rows[] = {
        {0, 1, "a/b", false},
        {1, -1, "a/b", false},
        {1, 1, "", false},
        {1, 1, std::string(63, 'p'), true},
        {1, 1, std::string(64, 'p'), false},
    };
    for (const row& r : rows) {
        brick b = specialBrick();
        b.printFaces = r.faces;
        b.printId = r.id;
        b.printName = r.name;
        testing::internal::CaptureStdout();
        zun::packet p;
        b.addToPacket(&p, false);
        int bits = b.getPacketBits(false);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(static_cast<int>(p.getStreamPos()), bits);
        // Bit 121 is the last of the 122 bits of a special brick, where the print flag is stored.
        p.seek(121);
        EXPECT_EQ(p.readBit(), r.sentInWorldForm) << r.name.size();
        if (r.name.size() == 64) {
            EXPECT_NE(out.find("Brick had print name longer than 63 characters!"), std::string::npos);
            EXPECT_NE(out.find("Brick had printName longer than 63 characters!"), std::string::npos);
            // The update message sends it all the same, with the long prefix.
            zun::packet update;
            b.createUpdatePacket(&update);
            // The update message has a 5-bit message id, then the world fields up to the material,
            // with no special flag or sizes before the colliding bit.
            update.seek(5 + 20 + 32 + 47 + 2 + 8 + 1);
            EXPECT_TRUE(update.readBit());
            update.readUInt(6);
            EXPECT_EQ(std::string(update.readString()), r.name);
        }
    }
}

TEST(brickEncoding, updateMessage)
{
    brick b = basicBrick();
    zun::packet p;
    b.createUpdatePacket(&p);
    p.seek(0);
    // 24 is the update message id that createUpdatePacket writes.
    EXPECT_EQ(p.readUInt(5), 24u);
    EXPECT_EQ(p.readUInt(20), 0xABCDEu);
    p.move(32 + 47 + 2 + 8);
    EXPECT_TRUE(p.readBit());  // colliding
    EXPECT_FALSE(p.readBit()); // no print, and no shape before it
    EXPECT_EQ(p.getStreamPos(), 5u + 20 + 32 + 47 + 2 + 8 + 1 + 1);
}

TEST(brickEncoding, batchingFillsMessagesByBits)
{
    std::vector<std::unique_ptr<brick>> owned;
    std::vector<brick*> bricks;
    std::vector<zun::packet*> packets;
    // An empty brick list produces no messages.
    addBrickPacketsFromVector(bricks, packets);
    EXPECT_TRUE(packets.empty());

    for (int i = 0; i < 92; ++i) {
        owned.push_back(std::make_unique<brick>(specialBrick()));
        owned.back()->netId = i;
        bricks.push_back(owned.back().get());
    }
    addBrickPacketsFromVector(bricks, packets);
    ASSERT_EQ(packets.size(), 2u);
    // Each message has a 13-bit header, a 5-bit id and an 8-bit count. 91 bricks of 122 bits fill
    // 13 + 11102 bits, or 1390 bytes. A 92nd brick would make 1405 bytes, past the 1400 limit
    // checked below.
    EXPECT_EQ(packets[0]->getByteLength(), (13u + 91 * 122 + 7) / 8);
    packets[0]->seek(0);
    EXPECT_EQ(packets[0]->readUInt(5), 5u);
    EXPECT_EQ(packets[0]->readUInt(8), 91u);
    packets[1]->seek(0);
    packets[1]->readUInt(5);
    EXPECT_EQ(packets[1]->readUInt(8), 1u);
    EXPECT_EQ(packets[1]->readUInt(20), 91u); // list order carries on
    for (zun::packet* p : packets)
        delete p;

    // The largest form still fits: every message holds one brick at least.
    brick big = basicBrick();
    big.printFaces = 1;
    big.printId = 0;
    big.printName = std::string(63, 'x');
    // The 136 bits, plus 6 face bits, plus the 63-character name taking 64 bytes, give 136 + 6 +
    // 512 = 654.
    EXPECT_EQ(big.getPacketBits(false), 654);
    std::vector<brick*> bigs(40, &big);
    packets.clear();
    addBrickPacketsFromVector(bigs, packets);
    unsigned total = 0;
    for (zun::packet* p : packets) {
        EXPECT_LE(p->getByteLength(), 1400u);
        p->seek(0);
        p->seek(5);
        total += static_cast<unsigned>(p->readUInt(8));
        delete p;
    }
    // All 40 bricks are spread over the messages, and no message goes past 1400 bytes.
    EXPECT_EQ(total, 40u);
}

TEST(brickEncoding, gridFromCarPosition)
{
    brick b;
    b.carPosition[0] = 2.5f;
    b.carPosition[1] = 0;
    b.carPosition[2] = -1.5f;
    b.widthStuds = 1;
    b.lengthStuds = 3;
    b.heightPlates = 3;
    b.carHeight = 2;
    // The expected grid values follow from the car position, the sizes, the car height and the
    // given origin.
    b.calcGridFromCarPos(btVector3(10.4, 0.0, 20.6));
    EXPECT_TRUE(b.halfX);
    EXPECT_TRUE(b.halfZ);
    EXPECT_EQ(b.gridX, 12);
    EXPECT_EQ(b.gridZ, 19);
    EXPECT_EQ(b.gridY, 2);
    // With angleId 1, width and length are exchanged when the grid position is worked out.
    b.angleId = 1; // the sizes swap
    b.calcGridFromCarPos(btVector3(0, 4.0, 0));
    EXPECT_TRUE(b.halfX);
    EXPECT_TRUE(b.halfZ);
    EXPECT_EQ(b.gridY, 12);
    // A place a loaded car's brick saturates, plus the car's own: the sum
    // wraps to 16 bits instead of overflowing.
    b.carPosition[0] = 1e30f;
    b.carPosition[2] = -1e30f;
    b.carHeight = INT32_MAX;
    b.calcGridFromCarPos(btVector3(10, 4.0, -10));
    EXPECT_EQ(b.gridX, static_cast<int16_t>(static_cast<uint16_t>(int64_t{INT32_MAX} + 10)));
    EXPECT_EQ(b.gridZ, static_cast<int16_t>(static_cast<uint16_t>(int64_t{INT32_MIN} - 10)));
    EXPECT_EQ(b.gridY, static_cast<uint16_t>(int64_t{INT32_MAX} + 10));
}

// The size function and the encoder must agree for every brick: batching
// relies on the sizes to stay within one datagram.
TEST(brickEncoding, sizeEqualsWhatTheEncoderWritesForRandomBricks)
{
    // A fixed seed keeps the 2000 random bricks the same on every run.
    std::mt19937 rng(5);
    testing::internal::CaptureStdout(); // long print names log errors
    for (int i = 0; i < 2000; ++i) {
        brick b;
        b.special = rng() % 2;
        b.specialTypeId = static_cast<int32_t>(rng() % 1024);
        b.widthStuds = static_cast<int32_t>(1 + rng() % 255);
        b.heightPlates = static_cast<int32_t>(1 + rng() % 255);
        b.lengthStuds = static_cast<int32_t>(1 + rng() % 255);
        b.gridX = static_cast<int16_t>(rng());
        b.gridY = static_cast<uint16_t>(rng());
        b.gridZ = static_cast<int16_t>(rng());
        b.halfX = rng() % 2;
        b.angleId = static_cast<int32_t>(rng() % 4);
        b.material = static_cast<int32_t>((rng() % 3) * 1000 + rng() % 16);
        b.printFaces = static_cast<int32_t>(rng() % 64);
        b.printId = static_cast<int32_t>(rng() % 3) - 1;
        // Names up to 79 characters include some over the 63 limit, and those take the path that
        // logs an error.
        b.printName = std::string(rng() % 80, 'p');
        for (bool carForm : {false, true}) {
            zun::packet p;
            b.addToPacket(&p, carForm);
            ASSERT_EQ(static_cast<int>(p.getStreamPos()), b.getPacketBits(carForm)) << i;
        }
    }
    testing::internal::GetCapturedStdout();
}
