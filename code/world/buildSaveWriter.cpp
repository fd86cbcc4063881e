// Writing the world's bricks as a build save.

#include "buildSave.h"

#include "brick.h"
#include "brickLoader.h"
#include "light.h"
#include "logger.h"
#include "saveHelpers.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// The largest text a single length byte can announce.
constexpr std::size_t maxShortString = 255;

// Builds the whole save in memory, with every multi-byte value written low byte first, as the
// reader reads it.
class saveBytes {
public:
    std::string bytes;

    void u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    // 0x01020304 is written as the bytes 04 03 02 01.
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    // The raw IEEE bits are copied through memcpy, so any float, NaN included, comes back bit for
    // bit.
    void f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    // Longer text is cut to what the length byte can say.
    void shortString(const std::string& text)
    {
        std::size_t length = std::min(text.size(), maxShortString);
        u8(static_cast<uint8_t>(length));
        bytes.append(text, 0, length);
    }
};

void writePosition(saveBytes& out, const brick& b)
{
    // A half step adds 0.5. The height is divided by 2.5, so gridY 5 with halfY gives 5.5 / 2.5 =
    // 2.2.
    out.f32(static_cast<float>(b.gridX + (b.halfX ? 0.5 : 0.0)));
    out.f32(static_cast<float>(b.gridY + (b.halfY ? 0.5 : 0.0)) / 2.5f);
    out.f32(static_cast<float>(b.gridZ + (b.halfZ ? 0.5 : 0.0)));
}

void writeColor(saveBytes& out, const brick& b)
{
    for (float c : b.color)
        out.u8(colorByte(c));
}

// Owner, name, flags and the tails the flags announce.
void writeTail(saveBytes& out, const brick& b, bool anonymous)
{
    out.i32(anonymous ? -1 : b.ownerId);
    out.shortString(b.brickName);
    // Flag bits are 1 colliding, 2 sound loop, 4 light and 8 print. The tails follow in that same
    // order, which is the order the reader expects.
    bool loop = b.loopId != -1;
    bool lit = b.attachedLight != nullptr;
    bool printed = b.printId != -1;
    out.u8(static_cast<uint8_t>((b.colliding ? 1 : 0) | (loop ? 2 : 0) | (lit ? 4 : 0) | (printed ? 8 : 0)));
    if (loop) {
        out.u32(static_cast<uint32_t>(b.loopSound));
        out.f32(b.loopPitch);
    }
    if (lit)
        for (double c : b.attachedLight->color)
            out.f32(saturatingFloat(c));
    if (printed) {
        out.u8(lowByte(b.printFaces));
        out.shortString(b.printName);
    }
}

void writeBasic(saveBytes& out, const brick& b, bool anonymous)
{
    writeColor(out, b);
    writePosition(out, b);
    out.u8(lowByte(b.widthStuds));
    out.u8(lowByte(b.heightPlates));
    out.u8(lowByte(b.lengthStuds));
    // The reader reads and discards this byte. Only the print tail's faces byte is used when
    // loading.
    out.u8(lowByte(b.printFaces));
    out.u8(lowByte(b.angleId));
    out.u8(lowByte(b.material));
    writeTail(out, b, anonymous);
}

void writeSpecial(saveBytes& out, const brick& b, bool anonymous)
{
    writeColor(out, b);
    writePosition(out, b);
    // An index into the type table written in the header. The reader maps it to the catalogue
    // through that table.
    out.u32(static_cast<uint32_t>(b.specialTypeId));
    out.u8(lowByte(b.angleId));
    out.u8(lowByte(b.material));
    writeTail(out, b, anonymous);
}

// The layout is version, total brick count, type count, one key per catalogue type, then four
// sections, each a count followed by its records. The sections are basics, an empty one, specials
// and a final empty one, matching the reader's four tags.
std::string saveContents(const unifiedWorld& world, bool anonymous)
{
    saveBytes out;
    // Records are some 30 bytes; one reservation spares the regrowth.
    out.bytes.reserve(64 + world.allBricks.size() * 32);
    std::size_t typeCount = world.loader ? world.loader->brickTypes.size() : 0;
    out.u32(buildSaveVersion);
    out.u32(static_cast<uint32_t>(world.allBricks.size()));
    out.u32(static_cast<uint32_t>(typeCount));
    for (std::size_t i = 0; i < typeCount; ++i)
        out.shortString(saves::typeKey(*world.loader->brickTypes[i]));

    uint32_t basics = 0;
    for (const brick* b : world.allBricks)
        basics += b->special ? 0 : 1;
    out.u32(basics);
    for (const brick* b : world.allBricks)
        if (!b->special)
            writeBasic(out, *b, anonymous);
    // Keeps the reader's second section present but empty.
    out.u32(0);
    // The special count is the total minus the basics, since each brick is one or the other.
    out.u32(static_cast<uint32_t>(world.allBricks.size()) - basics);
    for (const brick* b : world.allBricks)
        if (b->special)
            writeSpecial(out, *b, anonymous);
    out.u32(0);
    return std::move(out.bytes);
}

// Writes and closes; false on any failure.
bool writeAndClose(std::FILE* file, const std::string& bytes)
{
    // Flushing and fsyncing run even after a short write, so that fclose is always reached and the
    // file is released.
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // On disk before the rename, so that not even a power cut loses both.
    written = std::fflush(file) == 0 && written;
    written = ::fsync(::fileno(file)) == 0 && written;
    // The close result is combined with the rest, because a failing fclose can also mean lost
    // data.
    return std::fclose(file) == 0 && written;
}

} // namespace

bool saveBuild(const unifiedWorld& world, const std::string& path, bool anonymous)
{
    std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        zun::error("Could not open save file for write!");
        return false;
    }
    // The rename happens only after a full write, because the condition stops at the first
    // failure. Any failure removes the temporary file and leaves the file at path untouched.
    if (!writeAndClose(file, saveContents(world, anonymous)) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        zun::error("Could not write save file " + path);
        return false;
    }
    return true;
}
