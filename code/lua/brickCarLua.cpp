/*
 * Gives Lua scripts brick-car handles: methods that read or change the car's chassis rigid body
 * (position, rotation, linear and angular velocity, gravity), find its builder or driver among
 * connected clients, or remove it, plus globals that count and index the world's cars. Each method
 * reads its numbers in reverse, z before x, and resolves the handle after them through scriptArgs.
 * A handle that doesn't resolve logs an error, and most methods then return no values. Setters
 * also refuse non-finite vectors before anything reaches the physics body.
 */
#include "brickCarLua.h"

#include "brick.h"
#include "brickCar.h"
#include "clientData.h"
#include "dynamic.h"
#include "logger.h"
#include "pushPopClasses.h"
#include "scriptArgs.h"
#include "unifiedWorld.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

const char* const noCar = "Brick car with empty pointer passed!";

struct vector3 {
    float x, y, z;
};

// Three numbers, read z first.
vector3 readVector(scriptArgs& args)
{
    vector3 v{};
    v.z = args.number();
    v.y = args.number();
    v.x = args.number();
    return v;
}

// The car of the handle, after the vector its setter takes; null, with the
// line, when either is refused.
brickCar* carForVector(scriptArgs& args, vector3& v)
{
    // Both reads happen before either check, so v is filled even when null comes back; callers use
    // v only when a car is returned.
    v = readVector(args);
    brickCar* car = args.brickCarHandle();
    if (!car) {
        zun::error(noCar);
        return nullptr;
    }
    // An infinity or NaN would spread through the car's body and every
    // snapshot that carries it.
    if (!allFinite({v.x, v.y, v.z})) {
        zun::error("Non-finite number passed!");
        return nullptr;
    }
    return car;
}

brickCar* carOnly(scriptArgs& args)
{
    brickCar* car = args.brickCarHandle();
    if (!car)
        zun::error(noCar);
    return car;
}

// Pushes x, y and z in that order and returns 3, the result count Lua expects from a C function,
// so getters can return it directly.
int pushVector(lua_State* L, const btVector3& v)
{
    lua_pushnumber(L, v.x());
    lua_pushnumber(L, v.y());
    lua_pushnumber(L, v.z());
    return 3;
}

// Reads the field itself: a handle of a car long gone still names its id.
int toString(scriptArgs& args)
{
    if (!getFieldProtected(args.L, "id", args.pendingError))
        return 0;
    int64_t id = lua_tointegerx(args.L, -1, nullptr);
    lua_pop(args.L, 2);
    // For example, id 42 gives "(Brick Car 42)".
    std::string text = "(Brick Car " + std::to_string(id) + ")";
    lua_pushstring(args.L, text.c_str());
    return 1;
}

int remove(scriptArgs& args)
{
    if (brickCar* car = carOnly(args))
        common_lua->removeBrickCar(car);
    return 0;
}

int getNumBricks(scriptArgs& args)
{
    brickCar* car = carOnly(args);
    if (!car)
        return 0;
    lua_pushnumber(args.L, static_cast<lua_Number>(car->carBricks.size()));
    return 1;
}

int getPosition(scriptArgs& args)
{
    brickCar* car = carOnly(args);
    // The origin of the chassis world transform is the body's position; rotation is reported
    // separately by getRotation.
    return car ? pushVector(args.L, car->chassis->getWorldTransform().getOrigin()) : 0;
}

int getVelocity(scriptArgs& args)
{
    brickCar* car = carOnly(args);
    return car ? pushVector(args.L, car->chassis->getLinearVelocity()) : 0;
}

int getAngularVelocity(scriptArgs& args)
{
    brickCar* car = carOnly(args);
    return car ? pushVector(args.L, car->chassis->getAngularVelocity()) : 0;
}

int setVelocity(scriptArgs& args)
{
    vector3 v;
    if (brickCar* car = carForVector(args, v)) {
        // activate wakes a sleeping chassis first, because Bullet does not simulate a deactivated
        // body, so a velocity set on it would not move the car.
        car->chassis->activate();
        car->chassis->setLinearVelocity(btVector3(v.x, v.y, v.z));
    }
    return 0;
}

int setAngularVelocity(scriptArgs& args)
{
    vector3 v;
    if (brickCar* car = carForVector(args, v))
        car->chassis->setAngularVelocity(btVector3(v.x, v.y, v.z));
    return 0;
}

int setGravity(scriptArgs& args)
{
    vector3 v;
    if (brickCar* car = carForVector(args, v))
        car->chassis->setGravity(btVector3(v.x, v.y, v.z));
    return 0;
}

int setPosition(scriptArgs& args)
{
    vector3 v;
    brickCar* car = carForVector(args, v);
    if (!car)
        return 0;
    // Copies the current transform so only the origin changes and the car keeps its rotation.
    btTransform moved = car->chassis->getWorldTransform();
    moved.setOrigin(btVector3(v.x, v.y, v.z));
    car->chassis->setWorldTransform(moved);
    // Woken after the move so a sleeping car resumes simulation at its new place.
    car->chassis->activate();
    return 0;
}

int setRotation(scriptArgs& args)
{
    // Reading z first means the call order is handle, w, x, y, z, the same order getRotation
    // pushes, so its four results can be passed straight back.
    float z = args.number();
    float y = args.number();
    float x = args.number();
    float w = args.number();
    brickCar* car = carOnly(args);
    if (!car)
        return 0;
    // Normalising divides by the squared length: zero or an overflow would
    // fill the basis with NaN.
    double length2 = double(w) * w + double(x) * x + double(y) * y + double(z) * z;
    if (!std::isfinite(length2) || length2 <= 0) {
        zun::error("Invalid rotation!");
        return 0;
    }
    btTransform turned = car->chassis->getWorldTransform();
    turned.getBasis().setRotation(btQuaternion(x, y, z, w));
    car->chassis->setWorldTransform(turned);
    return 0;
}

int getRotation(scriptArgs& args)
{
    brickCar* car = carOnly(args);
    if (!car)
        return 0;
    btQuaternion rotation;
    // Converts the basis matrix back to a quaternion; w is pushed first to match setRotation's
    // argument order.
    car->chassis->getWorldTransform().getBasis().getRotation(rotation);
    lua_pushnumber(args.L, rotation.w());
    lua_pushnumber(args.L, rotation.x());
    lua_pushnumber(args.L, rotation.y());
    lua_pushnumber(args.L, rotation.z());
    return 4;
}

int getBuilder(scriptArgs& args)
{
    brickCar* car = carOnly(args);
    if (!car)
        return 0;
    // A negative owner id is logged as an error but still answers nil, so the script gets one
    // result either way.
    if (car->ownerId < 0) {
        zun::error("Car never had an owner? (Made by script?");
        lua_pushnil(args.L);
        return 1;
    }
    // A guest's car: any guest would match, so no one is its builder.
    if (car->ownerId == 0) {
        lua_pushnil(args.L);
        return 1;
    }
    // The builder is the first connected client whose account id equals the car's owner id; no
    // match means they aren't connected.
    for (clientData* client : common_lua->clients) {
        if (client->accountId == car->ownerId) {
            pushClient(args.L, client);
            return 1;
        }
    }
    zun::error("Car owner not found, maybe they left the game?");
    lua_pushnil(args.L);
    return 1;
}

int getDriver(scriptArgs& args)
{
    // Only the handle itself is accepted; any other count logs and answers nil.
    if (args.count() != 1) {
        zun::error("Function passed with too many args, expected 1");
        lua_pushnil(args.L);
        return 1;
    }
    brickCar* car = args.brickCarHandle();
    if (!car) {
        zun::error("Invalid pointer to brick car!");
        lua_pushnil(args.L);
        return 1;
    }
    clientData* driver = nullptr;
    // Clients are scanned only while the car is marked occupied, and the first whose drivenCar
    // points at this car is taken; otherwise driver stays null.
    if (car->occupied) {
        for (clientData* client : common_lua->clients) {
            if (client->drivenCar == car) {
                driver = client;
                break;
            }
        }
    }
    pushClient(args.L, driver);
    return 1;
}

int getOwnerID(scriptArgs& args)
{
    if (args.count() != 1) {
        zun::error("Wrong amount of arguments!");
        lua_pushnumber(args.L, 0);
        return 1;
    }
    brickCar* car = args.brickCarHandle();
    if (!car)
        zun::error("Invalid brick!");
    // A bad handle still gets one number, 0, after the error line.
    lua_pushnumber(args.L, car ? car->ownerId : 0);
    return 1;
}

int getNumBrickCars(scriptArgs& args)
{
    // With getBrickCarIdx, indexes 0 through this count minus one are valid.
    lua_pushnumber(args.L, static_cast<lua_Number>(common_lua->brickCars.size()));
    return 1;
}

int getBrickCarIdx(scriptArgs& args)
{
    // A negative index counts as a very large one.
    uint32_t index = static_cast<uint32_t>(args.integer());
    // For example, -1 becomes 4294967295 and fails this check.
    if (index >= common_lua->brickCars.size()) {
        zun::error("Brick car index out of range!");
        lua_pushnil(args.L);
        return 1;
    }
    luaPushBrickCar(args.L, common_lua->brickCars[index]);
    return 1;
}

} // namespace

void registerBrickCarFunctions(lua_State* L)
{
    // Binds each Lua method name in brickCarMetatable to its function, so calls on a car handle
    // reach them. getBuilder answers with a client, while getOwnerID gives the raw ownerId number.
    registerMethodTable(L, brickCarMetatable,
                        {{"__tostring", luaBinding<toString>},
                         {"remove", scopedBinding<remove, "removeBrickCar">},
                         {"getNumBricks", scopedBinding<getNumBricks, "brickCarGetNumBricks">},
                         {"getPosition", scopedBinding<getPosition, "brickCarGetPosition">},
                         {"getVelocity", scopedBinding<getVelocity, "brickCarGetVelocity">},
                         {"setVelocity", scopedBinding<setVelocity, "brickCarSetVelocity">},
                         {"setPosition", scopedBinding<setPosition, "brickCarSetPosition">},
                         {"getBuilder", scopedBinding<getBuilder, "brickCarGetOwner">},
                         {"getDriver", scopedBinding<getDriver, "brickCarGetDriver">},
                         {"getOwnerID", scopedBinding<getOwnerID, "getBrickcarOwnerID">},
                         {"setRotation", scopedBinding<setRotation, "brickCarSetRotation">},
                         {"setGravity", scopedBinding<setGravity, "brickCarSetGravity">},
                         {"setAngularVelocity", scopedBinding<setAngularVelocity, "brickCarSetAngularVelocity">},
                         {"getAngularVelocity", scopedBinding<getAngularVelocity, "brickCarGetAngularVelocity">},
                         {"getRotation", scopedBinding<getRotation, "brickCarGetRotation">}});
    registerGlobals(L, {{"getNumBrickCars", luaBinding<getNumBrickCars>},
                        {"getBrickCarIdx", scopedBinding<getBrickCarIdx, "getBrickCarIdx">}});
}
