// Reading a build save back into the world at a grid offset, and announcing
// loaded bricks.

#include "buildSave.h"

#include "brick.h"
#include "brickLoader.h"
#include "clock.h"
#include "logger.h"
#include "packet.h"
#include "saveHelpers.h"
#include "unifiedWorld.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace {

// Bytes of the file through a fixed buffer: nothing is allocated from a
// count the file gives, and no read goes past the end.
class saveFileReader {
public:
    explicit saveFileReader(std::FILE* f) : file(f), buffer(new unsigned char[bufferSize]) {}

    bool u8(uint8_t& v)
    {
        if (!fill(1))
            return false;
        v = buffer[pos++];
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (!fill(4))
            return false;
        v = uint32_t(buffer[pos]) | uint32_t(buffer[pos + 1]) << 8 | uint32_t(buffer[pos + 2]) << 16 |
            uint32_t(buffer[pos + 3]) << 24;
        pos += 4;
        return true;
    }
    bool i32(int32_t& v)
    {
        uint32_t raw;
        if (!u32(raw))
            return false;
        v = static_cast<int32_t>(raw);
        return true;
    }
    bool f32(float& v)
    {
        uint32_t raw;
        if (!u32(raw))
            return false;
        std::memcpy(&v, &raw, 4);
        return true;
    }
    // A length byte and that many bytes; the text ends at its first NUL.
    bool shortString(std::string& text)
    {
        uint8_t length;
        return u8(length) && bytes(length, text);
    }
    bool bytes(std::size_t length, std::string& text)
    {
        if (!fill(length))
            return false;
        const char* start = reinterpret_cast<const char*>(buffer.get() + pos);
        text.assign(start, strnlen(start, length));
        pos += length;
        return true;
    }

private:
    static constexpr std::size_t bufferSize = 1 << 16;
    std::FILE* file;
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t pos = 0;
    std::size_t end = 0;

    // True when n bytes (n <= 255 + 4) are buffered.
    bool fill(std::size_t n)
    {
        if (end - pos >= n)
            return true;
        std::memmove(buffer.get(), buffer.get() + pos, end - pos);
        end -= pos;
        pos = 0;
        end += std::fread(buffer.get() + end, 1, bufferSize - end, file);
        return end - pos >= n;
    }
};

struct saveRecord {
    uint8_t color[4] = {0, 0, 0, 0};
    float position[3] = {0, 0, 0};
    uint8_t size[3] = {0, 0, 0};
    uint32_t typeIndex = 0;
    uint8_t angle = 0;
    uint8_t material = 0;
    int32_t owner = -1;
    std::string name;
    // The older version has no flags: its bricks collide.
    uint8_t flags = 1;
    uint32_t loopSound = 0;
    float loopPitch = 1;
    float light[3] = {0, 0, 0};
    uint8_t printFaces = 0;
    std::string printName;

    bool colliding() const { return flags & 1; }
    bool hasLoop() const { return flags & 2; }
    bool hasLight() const { return flags & 4; }
    bool hasPrint() const { return flags & 8; }
};

// A record of the older version without a tail: colour, position, sizes or
// type, angle and material.
constexpr std::uintmax_t smallestRecordBytes = 4 + 12 + 4 + 1 + 1;

// The whole record, tails included; false when the file ends inside it.
bool readRecord(saveFileReader& in, bool special, bool current, saveRecord& r)
{
    bool ok = true;
    for (uint8_t& c : r.color)
        ok = ok && in.u8(c);
    for (float& p : r.position)
        ok = ok && in.f32(p);
    if (special) {
        ok = ok && in.u32(r.typeIndex);
    } else {
        uint8_t firstPrintFaces;
        ok = ok && in.u8(r.size[0]) && in.u8(r.size[1]) && in.u8(r.size[2]) && in.u8(firstPrintFaces);
    }
    ok = ok && in.u8(r.angle) && in.u8(r.material);
    if (!ok || !current)
        return ok;
    ok = in.i32(r.owner) && in.shortString(r.name) && in.u8(r.flags);
    if (ok && r.hasLoop())
        ok = in.u32(r.loopSound) && in.f32(r.loopPitch);
    if (ok && r.hasLight())
        ok = in.f32(r.light[0]) && in.f32(r.light[1]) && in.f32(r.light[2]);
    if (ok && r.hasPrint())
        ok = in.u8(r.printFaces) && in.shortString(r.printName);
    return ok;
}

constexpr const char* sectionTags[4] = {"ob", "tb", "os", "ts"};
constexpr const char* upperTags[4] = {"OB", "TB", "OS", "TS"};
// Stored coordinates lie within these, bounds included, so that every brick
// the world holds comes back: x and z within the world's own edge; heights
// are in world units, and the world's top (32,766 plates) is 13,106.4.
constexpr float horizontalBound = gridEdge;
constexpr float heightBound = 16000;

// The file keeps a material's low byte. Materials are 0..15, 1000..1015 and
// 2000..2015, whose low bytes do not collide, so each comes back whole.
int32_t materialFromByte(uint8_t stored)
{
    for (int32_t classBase : {1000, 2000})
        if (stored >= lowByte(classBase) && stored <= lowByte(classBase + 15))
            return classBase + (stored - lowByte(classBase));
    return stored;
}

void reportEnded(const std::string& tag, int32_t loadedCount)
{
    zun::error((tag.empty() ? "" : tag + " ") + "Save file ended early, error in save file? Brick: " +
               std::to_string(loadedCount));
}

// The type map: a slot per table entry, the catalogue's index or -1.
class typeMatcher {
public:
    explicit typeMatcher(const brickLoader* loader)
    {
        if (!loader)
            return;
        // First index wins for each name, as the catalogue is walked in order.
        for (std::size_t i = 0; i < loader->brickTypes.size(); ++i) {
            ids.emplace(loader->brickTypes[i]->alias, static_cast<int32_t>(i));
            ids.emplace(saves::typeKey(*loader->brickTypes[i]), static_cast<int32_t>(i));
        }
    }
    int32_t find(const std::string& key) const
    {
        auto it = ids.find(key);
        return it == ids.end() ? -1 : it->second;
    }

private:
    std::unordered_map<std::string, int32_t> ids;
};

bool readTypeMap(saveFileReader& in, uint32_t entries, const brickLoader* loader, std::vector<int32_t>& slots)
{
    typeMatcher matcher(loader);
    std::string stored;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t length;
        if (!in.u8(length))
            return false;
        if (length == 0) {
            zun::error("Invalid string length for special brick type in binary save file!");
            slots.push_back(-1);
            continue;
        }
        if (!in.bytes(length, stored))
            return false;
        std::string key = lowercase(stored);
        int32_t slot = matcher.find(key);
        if (slot == -1)
            zun::error("Could not find brick type with dbName " + key);
        slots.push_back(slot);
    }
    return true;
}

// The record's checks, in order; false (after its line, if any) to skip it.
bool recordPasses(const saveRecord& r, bool special, const std::vector<int32_t>& slots, const char* tag,
                  int32_t loadedCount)
{
    if (!special && (r.size[0] == 0 || r.size[1] == 0 || r.size[2] == 0)) {
        zun::error(
            saves::formatted("%s Brick had dimension of 0, error in save file? Brick: %d", tag, loadedCount));
        return false;
    }
    if (special) {
        if (r.typeIndex >= slots.size()) {
            zun::error(saves::formatted("%s Brick had save type index of %u, error in save file? Brick: %d", tag,
                                        r.typeIndex, loadedCount));
            return false;
        }
        if (slots[r.typeIndex] == -1)
            return false;
    }
    if (r.angle > 3) {
        zun::error(saves::formatted("%s Brick had angleID of %d error in save file? Brick: %d", tag, int(r.angle),
                                    loadedCount));
        return false;
    }
    // Written so that a coordinate that is not a number fails too.
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
        float bound = axis == 1 ? heightBound : horizontalBound;
        inside = inside && r.position[axis] >= -bound && r.position[axis] <= bound;
    }
    if (!inside) {
        zun::error(saves::formatted("%s Brick had position of %f,%f,%f this is out of bounds! Brick: %d", tag,
                                    double(r.position[0]), double(r.position[1]), double(r.position[2]),
                                    loadedCount));
        return false;
    }
    return true;
}

// Null when the offset puts the brick beyond what the grid fields hold: the
// world could not have taken it either.
brick* buildBrick(const saveRecord& r, bool special, const std::vector<int32_t>& slots, const saves::printIndex& prints,
                  int x, int y, int z)
{
    auto b = std::make_unique<brick>();
    if (!saves::placeOnGrid(*b, saves::stepOf(r.position[0]), saves::stepOf(saves::platesOf(r.position[1])),
                            saves::stepOf(r.position[2]), x, y, z))
        return nullptr;
    for (int i = 0; i < 4; ++i)
        b->color[i] = static_cast<float>(r.color[i]) / 255.0f;
    b->angleId = r.angle;
    b->material = materialFromByte(r.material);
    if (special) {
        // The world's addBrick takes the sizes from the type.
        b->special = true;
        b->specialTypeId = slots[r.typeIndex];
    } else {
        b->widthStuds = r.size[0];
        b->heightPlates = r.size[1];
        b->lengthStuds = r.size[2];
    }
    b->colliding = r.colliding();
    if (r.hasPrint()) {
        b->printName = r.printName;
        b->printFaces = r.printFaces;
        b->printId = prints.find(r.printName);
    }
    return b.release();
}

// Name, owner, light and sound loop of a brick the world took.
void applyExtras(unifiedWorld& world, brick* b, const saveRecord& r)
{
    if (!r.name.empty())
        world.setBrickName(b, r.name);
    b->ownerId = r.owner;
    if (r.hasLight())
        world.addLight(btVector3(r.light[0], r.light[1], r.light[2]), b, false);
    if (r.hasLoop()) {
        b->loopSound = static_cast<int32_t>(r.loopSound);
        b->loopPitch = r.loopPitch;
        btVector3 at = b->worldCentre();
        b->loopId = world.startSoundLoop(b->loopSound, static_cast<float>(at.x()), static_cast<float>(at.y()),
                                         static_cast<float>(at.z()), b->loopPitch);
    }
}

struct fileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

void unifiedWorld::loadTavSave(std::string path, std::vector<brick*>& loaded, int x, int y, int z)
{
    // Loaded bricks go out as they are read: a removal still waiting may name
    // an id one of them takes again, so what waits goes first.
    announceNewBricks();
    uint32_t started = zun::getTicks();
    std::unique_ptr<std::FILE, fileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        zun::error("Could not open save file " + path);
        return;
    }
    zun::debug("Opened save file!");
    saveFileReader in(file.get());
    uint32_t version = 0;
    if (!in.u32(version) || (version != buildSaveVersion && version != olderBuildSaveVersion)) {
        zun::error("Invalid Tav binary save file or outdated version.");
        return;
    }
    bool current = version == buildSaveVersion;

    int32_t loadedCount = 0;
    auto finish = [&] {
        finishBulkAdd();
        zun::info("Loaded " + std::to_string(loadedCount) + " bricks in " +
                  std::to_string(zun::msSince(zun::getTicks(), started)) + "ms.");
    };
    uint32_t headerCount = 0;
    uint32_t typeEntries = 0;
    if (!in.u32(headerCount)) {
        reportEnded("", loadedCount);
        return finish();
    }
    zun::info("Loading " + std::to_string(headerCount) + " bricks...");
    // Room for them first, for no more than the file's bytes can hold.
    std::error_code sizeUnknown;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, sizeUnknown);
    if (!sizeUnknown)
        makeRoom(loaded, makeRoomForBricks(std::min<std::uintmax_t>(headerCount, fileBytes / smallestRecordBytes)));
    if (!in.u32(typeEntries)) {
        reportEnded("", loadedCount);
        return finish();
    }
    zun::debug("Save file has " + std::to_string(static_cast<int32_t>(typeEntries)) + " special brick types.");
    std::vector<int32_t> slots;
    if (!readTypeMap(in, typeEntries, loader, slots)) {
        reportEnded("", loadedCount);
        return finish();
    }

    saves::printIndex prints(loader);
    saveRecord record;
    for (int section = 0; section < 4; ++section) {
        const char* tag = sectionTags[section];
        bool special = section >= 2;
        int32_t records = 0;
        if (!in.i32(records)) {
            reportEnded(tag, loadedCount);
            return finish();
        }
        for (int32_t i = 0; i < records; ++i) {
            record = saveRecord();
            if (!readRecord(in, special, current, record)) {
                reportEnded(tag, loadedCount);
                return finish();
            }
            if (!recordPasses(record, special, slots, tag, loadedCount))
                continue;
            brick* b = buildBrick(record, special, slots, prints, x, y, z);
            bool placed = b && addBrick(b, false, record.colliding(), false);
            if (placed)
                loaded.push_back(b);
            else
                delete b;
            ++loadedCount;
            if (placed)
                applyExtras(*this, b, record);
            if (int64_t(loadedCount) > int64_t(headerCount)) {
                zun::error(std::string("Loaded too many bricks? ") + upperTags[section] +
                           " val: " + std::to_string(records));
                // The rest of the section is passed over, so that the next
                // section's count is read from where it lies.
                for (++i; i < records; ++i) {
                    if (!readRecord(in, special, current, record)) {
                        reportEnded(tag, loadedCount);
                        return finish();
                    }
                }
                break;
            }
        }
    }
    finish();
}

void announceLoadedBricks(unifiedWorld& world, const std::vector<brick*>& loaded)
{
    zun::packet skip = namedCommand("skipBricksCompile");
    skip.writeUInt(world.allBricks.size(), 24);
    world.sendToAll(skip, true);
    std::vector<zun::packet*> messages;
    addBrickPacketsFromVector(loaded, messages);
    for (zun::packet* message : messages) {
        world.sendToAll(*message, true);
        delete message;
    }
}
