/*
 * Gives Lua scripts brick handles and globals for bricks. Methods read a brick's name, place,
 * colour, size, type and owner, or change them, most changes going through common_lua so the world
 * applies and announces them. Globals count bricks, index them overall or within a named group,
 * find the brick in a grid cell, create basic or special bricks and look up special types by name.
 * Script positions pass through gridPosition, which checks them and truncates them to the brick's
 * 16-bit grid, before any brick is moved or made. getBrickAt shares lastBrickAtHit with its R-tree
 * callback and clears it before each search.
 */
#include "brickLua.h"

#include "brick.h"
#include "brickLoader.h"
#include "brickType.h"
#include "clientData.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <cmath>
#include <cstdint>
#include <string>

brick* lastBrickAtHit = nullptr;

bool getBrickAtSearch(brick* found)
{
    lastBrickAtHit = found;
    return false;
}

namespace {

constexpr const char* noBrick = "Brick with empty pointer passed!";

// A refused call: its line, then nil as each result the call gives.
int refuse(scriptArgs& args, const std::string& line, int results)
{
    // With results at 0 only the line is logged, which suits setters that return nothing.
    zun::error(line);
    for (int i = 0; i < results; ++i)
        lua_pushnil(args.L);
    return results;
}

void sendUpdate(const brick& b)
{
    common_lua->sendBrickUpdate(&b);
}

// A grid coordinate as the brick stores it: truncated toward zero, which must
// be finite and fit its 16 bits rather than wrap to another place.
bool gridCoordinate(float value, double lowest, double highest, int& out)
{
    if (!std::isfinite(value))
        return false;
    // Truncation goes toward zero: 3.7 becomes 3, -2.9 becomes -2 and -0.5 becomes 0. The range
    // test runs on the truncated double, so 32767.9 still fits x while 32768.0 doesn't.
    double whole = std::trunc(static_cast<double>(value));
    if (whole < lowest || whole > highest)
        return false;
    out = static_cast<int>(whole);
    return true;
}

bool gridPosition(float x, float y, float z, int grid[3])
{
    // x and z are signed 16-bit and y is unsigned, so for y, -0.5 truncates to 0 and passes while
    // -1 is refused. A failure on any axis logs the one line below.
    if (gridCoordinate(x, INT16_MIN, INT16_MAX, grid[0]) && gridCoordinate(y, 0, UINT16_MAX, grid[1]) &&
        gridCoordinate(z, INT16_MIN, INT16_MAX, grid[2]))
        return true;
    zun::error("Brick position outside the grid!");
    return false;
}

// --- methods ---

int LUAbrickToString(scriptArgs& args)
{
    lua_State* L = args.L;
    // Reads the id field straight from the handle table rather than resolving the brick, so the
    // handle of a removed brick still prints. A failed lookup returns no result, with
    // args.pendingError passed to it.
    if (!getFieldProtected(L, "id", args.pendingError))
        return 0;
    lua_Integer id = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 2);
    // For example, id 12 gives "(Brick 12)".
    std::string text = "(Brick " + std::to_string(id) + ")";
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int getBrickName(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 1);
    // Pushing with the explicit size keeps a name with embedded zero bytes whole.
    lua_pushlstring(args.L, b->brickName.data(), b->brickName.size());
    return 1;
}

int setBrickName(scriptArgs& args)
{
    if (args.count() != 2)
        return refuse(args, "Function requires 2 arguments!", 0);
    std::string name;
    if (!args.text(name))
        return refuse(args, "Invalid string argument!", 0);
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 0);
    common_lua->setBrickName(b, name);
    return 0;
}

int getBrickPosition(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 1);
    // Each axis adds half a cell when its half flag is set, then y is scaled by 0.4. For example,
    // gridY 5 with halfY gives 5.5 × 0.4 = 2.2, and gridX 3 without halfX gives 3.
    double x = b->gridX + (b->halfX ? 0.5 : 0.0);
    double y = (b->gridY + (b->halfY ? 0.5 : 0.0)) * 0.4;
    double z = b->gridZ + (b->halfZ ? 0.5 : 0.0);
    pushFloat(args.L, static_cast<float>(x));
    pushFloat(args.L, static_cast<float>(y));
    pushFloat(args.L, static_cast<float>(z));
    return 3;
}

int getBrickColor(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 1);
    // Components come out in stored order: red, green, blue, alpha, as plantScriptBrick fills
    // them.
    for (float component : b->color)
        pushFloat(args.L, component);
    return 4;
}

int getBrickDimensions(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 1);
    // The order here is width, height, length, unlike the width, length, height order
    // addBasicBrick takes.
    lua_pushnumber(args.L, b->widthStuds);
    lua_pushnumber(args.L, b->heightPlates);
    lua_pushnumber(args.L, b->lengthStuds);
    return 3;
}

int isBrickSpecial(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 1);
    lua_pushboolean(args.L, b->special);
    return 1;
}

int getBrickTypeID(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 1);
    // A non-special brick has no type id, so it answers nil rather than a number.
    if (b->special)
        lua_pushnumber(args.L, b->specialTypeId);
    else
        lua_pushnil(args.L);
    return 1;
}

int getBrickOwner(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 1);
    clientData* owner = nullptr;
    // -1 is no owner, 0 a guest: guests all share account id 0.
    if (b->ownerId != -1 && b->ownerId != 0) {
        // Takes the first connected client with the owner's account id; a brick whose owner has
        // left gets the same null as an unowned one.
        for (clientData* client : common_lua->clients) {
            if (client->accountId == b->ownerId) {
                owner = client;
                break;
            }
        }
    }
    pushClient(args.L, owner);
    return 1;
}

int removeBrick(scriptArgs& args)
{
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 0);
    common_lua->removeBrick(b, false);
    return 0;
}

int setBrickColliding(scriptArgs& args)
{
    // The flag is read before the handle, so the call order is handle, flag.
    bool colliding = args.flag();
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 0);
    btSoftRigidDynamicsWorld* physics = common_lua->physicsWorld;
    if (!b->rigidBody || !physics)
        return refuse(args, "Brick missing body!", 0);
    b->colliding = colliding;
    // Bullet fixes a body's collision group and mask when the body is added, so it is taken out
    // and put back. A non-colliding brick is re-added with group and mask 16, and a colliding one
    // with the defaults.
    physics->removeRigidBody(b->rigidBody);
    if (colliding)
        physics->addRigidBody(b->rigidBody);
    else
        physics->addRigidBody(b->rigidBody, 16, 16);
    // Clients learn of the collision change through this update.
    sendUpdate(*b);
    return 0;
}

int setBrickColor(scriptArgs& args)
{
    // Alpha is read first, so the call order is handle, red, green, blue, alpha.
    float alpha = args.number();
    float blue = args.number();
    float green = args.number();
    float red = args.number();
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 0);
    common_lua->setBrickColor(b, red, green, blue, alpha);
    return 0;
}

int setBrickPosition(scriptArgs& args)
{
    float z = args.number();
    float y = args.number();
    float x = args.number();
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 0);
    int grid[3];
    // gridPosition has already logged the refusal, and nothing is pushed.
    if (!gridPosition(x, y, z, grid))
        return 0;
    common_lua->setBrickPosition(b, grid[0], grid[1], grid[2]);
    return 0;
}

int setBrickAngleID(scriptArgs& args)
{
    int32_t angle = args.integer32();
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 0);
    common_lua->setBrickAngleID(b, angle);
    return 0;
}

int getOwnerID(scriptArgs& args)
{
    if (args.count() != 1) {
        zun::error("Wrong amount of arguments!");
        lua_pushnumber(args.L, 0);
        return 1;
    }
    brick* b = args.brickHandle();
    if (!b) {
        zun::error("Invalid brick!");
        lua_pushnumber(args.L, 0);
        return 1;
    }
    // The raw owner id: -1 for bricks made by plantScriptBrick.
    lua_pushnumber(args.L, b->ownerId);
    return 1;
}

int setPrint(scriptArgs& args)
{
    int32_t faces = 63;
    // A face mask is read only with three arguments (handle, name, faces), and only its low eight
    // bits are kept: 300 becomes 44. Otherwise the default 63 stays.
    if (args.count() == 3)
        faces = args.integer32() & 0xFF;
    std::string name;
    if (!args.text(name))
        return refuse(args, "Invalid string!", 0);
    brick* b = args.brickHandle();
    if (!b)
        return refuse(args, noBrick, 0);
    b->printName = name;
    // Reset before the search so a name that isn't found leaves -1.
    b->printId = -1;
    if (!name.empty() && common_lua->loader) {
        const std::vector<std::string>& prints = common_lua->loader->printNames;
        // The whole list: of two equal entries the later one wins.
        for (std::size_t i = 0; i < prints.size(); ++i)
            if (prints[i] == name)
                b->printId = static_cast<int32_t>(i);
    }
    // An unknown name, an empty one or a missing loader clears the print entirely, faces included,
    // so no old print lingers under a new name.
    if (b->printId != -1) {
        b->printFaces = faces;
    } else {
        b->printName.clear();
        b->printFaces = 0;
    }
    // Sent on both paths, so clients also see a print removed.
    sendUpdate(*b);
    return 0;
}

// --- globals ---

int getNumBricks(scriptArgs& args)
{
    lua_pushnumber(args.L, static_cast<lua_Number>(common_lua->allBricks.size()));
    return 1;
}

int getBrickIdx(scriptArgs& args)
{
    int32_t index = args.integer32();
    const brickList& bricks = common_lua->allBricks;
    // The negative test comes first so the cast to size_t cannot turn -1 into a huge index that
    // passes.
    if (index < 0 || static_cast<std::size_t>(index) >= bricks.size())
        return refuse(args, "invalid index " + std::to_string(index), 1);
    pushBrick(args.L, bricks[static_cast<std::size_t>(index)]);
    return 1;
}

const brickNameVector* namedGroup(const std::string& name)
{
    // Linear search; the first group whose name matches exactly, with case counting, is used.
    for (const brickNameVector& group : common_lua->namedBricks)
        if (group.groupName == name)
            return &group;
    return nullptr;
}

int getNumNamedBricks(scriptArgs& args)
{
    std::string name;
    if (!args.text(name)) {
        zun::error("No name specified.");
        lua_pushnumber(args.L, 0);
        return 1;
    }
    const brickNameVector* group = namedGroup(name);
    // An unknown group name answers 0 rather than an error.
    lua_pushnumber(args.L, group ? static_cast<lua_Number>(group->members.size()) : 0);
    return 1;
}

int getNamedBrickIdx(scriptArgs& args)
{
    // The index is read before the name, so the call order is name, then index. Each failed check
    // logs its own line and falls through to the single nil below.
    int32_t index = args.integer32();
    std::string name;
    const brickNameVector* group = nullptr;
    if (!args.text(name))
        zun::error("No named specified.");
    else if (index < 0)
        zun::error("negative index " + std::to_string(index));
    else if (!(group = namedGroup(name)))
        zun::error("No bricks with given name " + name);
    else if (static_cast<std::size_t>(index) >= group->members.size())
        zun::error("Index too large " + std::to_string(index) + " for name " + name);
    else {
        pushBrick(args.L, group->members[static_cast<std::size_t>(index)]);
        return 1;
    }
    lua_pushnil(args.L);
    return 1;
}

int getBrickAt(scriptArgs& args)
{
    // The tree shifts x and z to be positive; in 64 bits no offset wraps.
    constexpr int64_t treeShift = 32768;
    // z is read first, so the call order is x, y, z in whole grid cells. Widening to 64 bits
    // before the shift keeps 32767 + 32768 exact.
    int64_t z = args.integer32();
    int64_t y = args.integer32();
    int64_t x = args.integer32();
    lastBrickAtHit = nullptr;
    int hits = 0;
    if (brickRTree* tree = common_lua->brickTree) {
        // For example, cell (2, 5, -3) becomes (32770, 5, 32765), and x is searched from 32770.01
        // to 32770.99. Keeping the box inside the cell stops bricks that only touch its faces from
        // matching.
        double cell[3] = {static_cast<double>(x + treeShift), static_cast<double>(y),
                          static_cast<double>(z + treeShift)};
        double min[3], max[3];
        for (int axis = 0; axis < 3; ++axis) {
            min[axis] = cell[axis] + 0.01;
            max[axis] = cell[axis] + 0.99;
        }
        hits = tree->Search(min, max, getBrickAtSearch);
    }
    // Search returns the hit count, so zero hits push null even if the callback never ran.
    pushBrick(args.L, hits < 1 ? nullptr : lastBrickAtHit);
    return 1;
}

// Half steps follow from odd sizes, width and length swapping for a quarter turn.
void setHalfSteps(brick& b)
{
    // angleId 1 or 3 swaps width and length. For example, width 2, length 3 at angle 1 gives halfX
    // true (from length 3) and halfZ false (from width 2).
    bool turned = b.angleId == 1 || b.angleId == 3;
    b.halfY = b.heightPlates % 2 != 0;
    b.halfX = (turned ? b.lengthStuds : b.widthStuds) % 2 != 0;
    b.halfZ = (turned ? b.widthStuds : b.lengthStuds) % 2 != 0;
}

// Reads the colour and place (alpha first, x last) and plants an unowned,
// colliding brick of that shape, announced with the next batch; its handle,
// or nil when the grid or the world refuses it.
int plantScriptBrick(scriptArgs& args, brick shape)
{
    float alpha = args.number();
    float blue = args.number();
    float green = args.number();
    float red = args.number();
    float z = args.number();
    float y = args.number();
    float x = args.number();
    int grid[3];
    if (!gridPosition(x, y, z, grid)) {
        lua_pushnil(args.L);
        return 1;
    }
    // The brick is a copy of shape. The world owns it only if addBrick accepts it, so a refused
    // brick is deleted here.
    brick* b = new brick(shape);
    // These casts stay in range because gridPosition bounded each axis.
    b->gridX = static_cast<int16_t>(grid[0]);
    b->gridY = static_cast<uint16_t>(grid[1]);
    b->gridZ = static_cast<int16_t>(grid[2]);
    b->color[0] = red;
    b->color[1] = green;
    b->color[2] = blue;
    b->color[3] = alpha;
    // -1 means no owner, which getBrickOwner skips without searching the clients.
    b->ownerId = -1;
    b->colliding = true;
    setHalfSteps(*b);
    if (!common_lua->addBrick(b, false, true, false)) {
        delete b;
        lua_pushnil(args.L);
        return 1;
    }
    common_lua->announceLater(b);
    pushBrick(args.L, b);
    return 1;
}

int usage(scriptArgs& args, const char* count, const char* form)
{
    // Logs two lines, the count rule then the usage form, and answers one nil.
    zun::error(count);
    return refuse(args, form, 1);
}

constexpr const char* badAngle = "AngleID was not between 0 and 3!";
constexpr const char* badMaterial = "Material was not 0 to 15, 1000 to 1015 or 2000 to 2015!";

int addBasicBrickLua(scriptArgs& args)
{
    if (args.count() != 12)
        return usage(args, "This function requires 12 arguments.",
                     "addBasicBrick(x,y,z,r,g,b,a,width,length,height,angleID,material");
    brick shape;
    // Reading from the last argument back takes material, angle, height, length and width.
    // plantScriptBrick then reads alpha down to x.
    int64_t material = args.integer();
    shape.angleId = args.integer32();
    shape.heightPlates = args.integer32();
    shape.lengthStuds = args.integer32();
    shape.widthStuds = args.integer32();
    // Each dimension must be 1 to maxBrickSize inclusive, checked before the brick is built.
    if (shape.widthStuds <= 0 || shape.lengthStuds <= 0 || shape.heightPlates <= 0)
        return refuse(args, "A dimension was zero or negative!", 1);
    if (shape.widthStuds > maxBrickSize || shape.lengthStuds > maxBrickSize || shape.heightPlates > maxBrickSize)
        return refuse(args, "A dimension was greater than 255!", 1);
    if (shape.angleId < 0 || shape.angleId > 3)
        return refuse(args, badAngle, 1);
    if (!validMaterial(material))
        return refuse(args, badMaterial, 1);
    shape.material = static_cast<int32_t>(material);
    return plantScriptBrick(args, shape);
}

int addSpecialBrickLua(scriptArgs& args)
{
    if (args.count() != 10)
        return usage(args, "This function requires 10 arguments.",
                     "addSpecialBrick(x,y,z,r,g,b,a,typeID,angleID,material");
    brick shape;
    int64_t material = args.integer();
    shape.angleId = args.integer32();
    int32_t typeId = args.integer32();
    brickType* type = common_lua->loader ? common_lua->loader->typeAt(typeId) : nullptr;
    if (typeId < 0)
        return refuse(args, "TypeID < 0", 1);
    if (!type)
        return refuse(args, "TypeID out of range!", 1);
    if (shape.angleId < 0 || shape.angleId > 3)
        return refuse(args, badAngle, 1);
    if (!validMaterial(material))
        return refuse(args, badMaterial, 1);
    shape.material = static_cast<int32_t>(material);
    shape.special = true;
    shape.specialTypeId = typeId;
    // A special brick takes its sizes from its type, not from the script.
    shape.widthStuds = type->widthStuds;
    shape.heightPlates = type->heightPlates;
    shape.lengthStuds = type->lengthStuds;
    return plantScriptBrick(args, shape);
}

int getSpecialType(scriptArgs& args)
{
    if (args.count() != 1) {
        zun::error("This function requires one argument!");
        lua_pushinteger(args.L, 0);
        return 1;
    }
    std::string name;
    if (!args.text(name)) {
        zun::error("Error getting string argument!");
        lua_pushinteger(args.L, 0);
        return 1;
    }
    // Both sides are lowercased, so "Ramp" and "RAMP" find the same type.
    std::string target = lowercase(name);
    const std::vector<brickType*> none;
    const std::vector<brickType*>& types = common_lua->loader ? common_lua->loader->brickTypes : none;
    // Types are tried in list order, each by alias first and then by trimmed file name; the first
    // match answers its index.
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (lowercase(types[i]->alias) == target) {
            lua_pushinteger(args.L, static_cast<lua_Integer>(i));
            return 1;
        }
        // lowercase drops the dot, so "ramp.blb" becomes "rampblb".
        std::string stem = lowercase(zun::getFileFromPath(types[i]->typeName));
        // For example, "Ramp.blb" ends as "ramp". A stem of four characters or fewer keeps its
        // "blb".
        if (stem.size() > 4 && stem.ends_with("blb"))
            stem.resize(stem.size() - 3);
        if (stem == target) {
            lua_pushinteger(args.L, static_cast<lua_Integer>(i));
            return 1;
        }
    }
    // No match answers 0.
    lua_pushinteger(args.L, 0);
    return 1;
}

} // namespace

void registerBrickFunctions(lua_State* L)
{
    // Binds each Lua method name in brickMetatable to its function, so calls on a brick handle
    // reach them. getOwnerID here is this file's brick version, not the car's.
    registerMethodTable(L, brickMetatable,
                        {
                            {"__tostring", luaBinding<LUAbrickToString>},
                            {"getName", scopedBinding<getBrickName, "getBrickName">},
                            {"setName", scopedBinding<setBrickName, "setBrickName">},
                            {"getPosition", scopedBinding<getBrickPosition, "getBrickPosition">},
                            {"getColor", scopedBinding<getBrickColor, "getBrickColor">},
                            {"getDimensions", scopedBinding<getBrickDimensions, "getBrickDimensions">},
                            {"isSpecial", scopedBinding<isBrickSpecial, "isBrickSpecial">},
                            {"getTypeID", scopedBinding<getBrickTypeID, "getBrickTypeID">},
                            {"getOwner", scopedBinding<getBrickOwner, "getBrickOwner">},
                            {"remove", scopedBinding<removeBrick, "removeBrick">},
                            {"setColliding", scopedBinding<setBrickColliding, "setBrickColliding">},
                            {"setColor", scopedBinding<setBrickColor, "setBrickColor">},
                            {"setPosition", scopedBinding<setBrickPosition, "setBrickPosition">},
                            {"setAngleID", scopedBinding<setBrickAngleID, "setBrickAngleID">},
                            {"getOwnerID", scopedBinding<getOwnerID, "getOwnerID">},
                            {"setPrint", scopedBinding<setPrint, "setPrint">},
                        });
    registerGlobals(L, {
                           {"getNumBricks", luaBinding<getNumBricks>},
                           {"getBrickIdx", scopedBinding<getBrickIdx, "getBrickIdx">},
                           {"getNumNamedBricks", scopedBinding<getNumNamedBricks, "getNumNamedBricks">},
                           {"getNamedBrickIdx", scopedBinding<getNamedBrickIdx, "getNamedBrickIdx">},
                           {"getBrickAt", scopedBinding<getBrickAt, "getBrickAt">},
                           {"addBasicBrick", scopedBinding<addBasicBrickLua, "addBasicBrick">},
                           {"addSpecialBrick", scopedBinding<addSpecialBrickLua, "addSpecialBrick">},
                           {"getSpecialType", scopedBinding<getSpecialType, "getSpecialType">},
                       });
}
