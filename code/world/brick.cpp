/*
 * Builds a brick's wire forms and the helpers they use: the world form (grid place, collision
 * flag, print) and the car form (float place relative to the car, with no collision flag or
 * print). getPacketBits counts exactly the bits addToPacket writes, so writeAddBricksMessage can
 * fill a message up to its budget before writing anything; a width changed in one must change in
 * the other. Saturating conversions keep float-to-integer casts defined when turning car positions
 * into grid steps, and the destructor takes a brick off every list that holds it.
 */
#include "brick.h"

#include "logger.h"
#include "messageTopics.h"
#include "packet.h"

#include <cmath>
#include <limits>

brick::~brick()
{
    // A brick sits on at most these two lists; it is erased from whichever list holds each place,
    // so no list keeps a pointer to freed memory.
    for (const brickListPlace* at : {&worldPlace, &ownerPlace})
        if (brickList* list = brickList::holding(*at))
            list->erase(this);
}

int32_t saturatingInt(double value)
{
    // NaN goes first because every comparison with NaN is false and it would reach the cast.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    // Only values strictly inside the range are cast, truncating toward zero: -2.7 gives -2, while
    // 3e9 has already returned INT32_MAX.
    return static_cast<int32_t>(value);
}

float saturatingFloat(double value)
{
    // NaN and infinities pass through the cast unchanged; only finite doubles beyond the float
    // range are mapped, so 1e39 gives +infinity.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool allFinite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

uint8_t colorByte(float component)
{
    // 0.5 gives 127.5, truncated to 127; 1.2 gives 306, whose low byte is 50; -0.1 gives -25,
    // whose low byte is 231.
    return static_cast<uint8_t>(static_cast<uint32_t>(saturatingInt(component * 255.0f)) & 0xFF);
}

namespace {

void writeColor(zun::packet* p, const float color[4])
{
    // One byte per component, r, g, b, a: the 32 bits of colorBits.
    for (int i = 0; i < 4; ++i)
        p->writeUInt(colorByte(color[i]), 8);
}

void writeGrid(zun::packet* p, const brick& b)
{
    // x and z are offset by 8192 into 14 bits, so -8192 goes out as 0 and 8191 as 16383; y is
    // unsigned and goes out as it is. The six fields total gridBits, 47.
    p->writeUInt(static_cast<uint32_t>(b.gridX + 8192), 14);
    p->writeBit(b.halfX);
    p->writeUInt(b.gridY, 16);
    p->writeBit(b.halfY);
    p->writeUInt(static_cast<uint32_t>(b.gridZ + 8192), 14);
    p->writeBit(b.halfZ);
}

void writeMaterial(zun::packet* p, int32_t material)
{
    // A material splits into its class and the rest, 4 bits each: 1003 goes out as 1 and 3.
    int32_t materialClass = material / 1000;
    p->writeUInt(static_cast<uint32_t>(materialClass), 4);
    p->writeUInt(static_cast<uint32_t>(material - materialClass * 1000), 4);
}

void writeShape(zun::packet* p, const brick& b)
{
    // One flag bit, then a 10-bit special type id or three 8-bit sizes: the 11 or 25 bits
    // shapeBits counts.
    p->writeBit(b.special);
    if (b.special) {
        p->writeUInt(static_cast<uint32_t>(b.specialTypeId), 10);
    } else {
        p->writeUInt(static_cast<uint32_t>(b.widthStuds), 8);
        p->writeUInt(static_cast<uint32_t>(b.heightPlates), 8);
        p->writeUInt(static_cast<uint32_t>(b.lengthStuds), 8);
    }
}

void writePrint(zun::packet* p, const brick& b, bool anyLength)
{
    bool send = b.hasPrint();
    // Update messages pass anyLength and skip the limit; in an add, a longer name makes the brick
    // go out with no print instead.
    if (send && !anyLength && b.printName.size() > maxWorldPrintName) {
        zun::error("Brick had print name longer than 63 characters!");
        send = false;
    }
    p->writeBit(send);
    if (!send)
        return;
    p->writeUInt(static_cast<uint32_t>(b.printFaces), 6);
    // A string costs a length byte plus a byte per character, as getPacketBits counts it.
    p->writeString(b.printName);
}

constexpr int colorBits = 32;
constexpr int gridBits = 14 + 1 + 16 + 1 + 14 + 1;
constexpr int materialBits = 8;
constexpr int angleBits = 2;

int shapeBits(const brick& b)
{
    return b.special ? 1 + 10 : 1 + 24;
}

} // namespace

btVector3 brick::worldCentre() const
{
    // x and z are in studs, y in plates of 0.4: gridY 5 with halfY gives a y of 2.2.
    float x = gridX + (halfX ? 0.5f : 0.0f);
    float y = (gridY + (halfY ? 0.5f : 0.0f)) * 0.4f;
    float z = gridZ + (halfZ ? 0.5f : 0.0f);
    return btVector3(x, y, z);
}

void brick::addToPacket(zun::packet* p, bool carForm) const
{
    // A 20-bit net id, the colour, the place, then angle, material and shape; the car form ends
    // there, and the world form adds a collision bit and a print.
    p->writeUInt(static_cast<uint32_t>(netId), 20);
    writeColor(p, color);
    if (carForm) {
        p->writeFloat(carPosition[0]);
        p->writeFloat(carPosition[1]);
        p->writeUInt(static_cast<uint32_t>(carHeight), 10);
        p->writeBit(halfY);
        p->writeFloat(carPosition[2]);
    } else {
        writeGrid(p, *this);
    }
    p->writeUInt(static_cast<uint32_t>(angleId), 2);
    writeMaterial(p, material);
    writeShape(p, *this);
    if (carForm)
        return;
    p->writeBit(colliding);
    writePrint(p, *this, false);
}

int brick::getPacketBits(bool carForm) const
{
    // Car form: id, colour, three floats, a 10-bit height and a half bit for its place, then
    // angle, material and shape.
    if (carForm)
        return 20 + colorBits + 32 + 32 + 10 + 1 + 32 + angleBits + materialBits + shapeBits(*this);
    // A plain world brick with no print: 20 + 32 + 47 + 2 + 8 + 25 + 2 = 136 bits.
    int bits = 20 + colorBits + gridBits + angleBits + materialBits + shapeBits(*this) + 1 + 1;
    if (hasPrint()) {
        // A name too long is not written by writePrint, so its bits are left out here as well.
        if (printName.size() > maxWorldPrintName)
            zun::error("Brick had printName longer than 63 characters!");
        else
            bits += 6 + 8 * static_cast<int>(1 + printName.size());
    }
    return bits;
}

void brick::createUpdatePacket(zun::packet* p) const
{
    // Type 24, then the world form without its shape; the print name is sent at any length.
    p->topic = restatementOf(topicKind::brick, netId, brickUpdate);
    p->writeUInt(updateBrickType, 5);
    p->writeUInt(static_cast<uint32_t>(netId), 20);
    writeColor(p, color);
    writeGrid(p, *this);
    p->writeUInt(static_cast<uint32_t>(angleId), 2);
    writeMaterial(p, material);
    p->writeBit(colliding);
    writePrint(p, *this, true);
}

bool brick::calcGridFromCarPos(const btVector3& carOrigin)
{
    bool evenAngle = angleId % 2 == 0;
    // An odd extent along an axis puts the centre on a half step; an odd angle swaps width and
    // length, so width 3 and length 2 at angle 0 give halfX true and halfZ false.
    halfX = (evenAngle ? widthStuds : lengthStuds) % 2 != 0;
    halfZ = (evenAngle ? lengthStuds : widthStuds) % 2 != 0;
    float x = carPosition[0] - (halfX ? 0.5f : 0.0f);
    float z = carPosition[2] - (halfZ ? 0.5f : 0.0f);
    // Each term saturates to 32 bits; their sum cannot overflow in 64.
    int64_t gx = int64_t(saturatingInt(std::floor(x))) + saturatingInt(std::round(carOrigin.x()));
    int64_t gz = int64_t(saturatingInt(std::floor(z))) + saturatingInt(std::round(carOrigin.z()));
    // y counts in 0.4-unit plates, so the origin's y is divided by 0.4 before rounding.
    int64_t gy = int64_t(carHeight) + saturatingInt(std::round(carOrigin.y() / 0.4));
    auto within = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
    // Grid x and z must fit int16 and y uint16; on failure only the half flags have changed.
    if (!within(gx, INT16_MIN, INT16_MAX) || !within(gz, INT16_MIN, INT16_MAX) || !within(gy, 0, UINT16_MAX))
        return false;
    gridX = static_cast<int16_t>(gx);
    gridZ = static_cast<int16_t>(gz);
    gridY = static_cast<uint16_t>(gy);
    return true;
}

void addBrickPacketsFromVector(const std::vector<brick*>& bricks, std::vector<zun::packet*>& packets)
{
    std::span<brick* const> left(bricks);
    while (!left.empty()) {
        zun::packet* message = new zun::packet();
        // Each call takes at least one brick, so the loop always ends; the packets are allocated
        // here and left to the caller.
        left = left.subspan(writeAddBricksMessage(left, *message));
        packets.push_back(message);
    }
}

std::size_t writeAddBricksMessage(std::span<brick* const> bricks, zun::packet& message)
{
    int budget = addBricksBudgetBits;
    std::size_t end = 0;
    // The fill is greedy and stops at the first brick that does not fit rather than looking for a
    // smaller one, so the bricks keep their order across messages.
    while (end < bricks.size() && end < maxBricksPerAddMessage && budget > 0) {
        int size = bricks[end]->getPacketBits(false);
        if (size > budget)
            break;
        budget -= size;
        ++end;
    }
    // Every brick form fits an empty message, so each message takes one at least.
    if (end == 0 && !bricks.empty())
        end = 1;
    message.writeUInt(addBricksType, 5);
    message.writeUInt(end, 8);
    // The message is marked as a creation and lists each brick's id under its topic.
    message.topic.creates = true;
    for (std::size_t i = 0; i < end; ++i) {
        bricks[i]->addToPacket(&message, false);
        message.topic.objects.add(topicObject(topicKind::brick, bricks[i]->netId));
    }
    return end;
}
