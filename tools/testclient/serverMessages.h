#pragma once
// What the server tells a client, decoded: one record per message kind and
// `serverMessage`, which holds the type, the decoded record and the payload.

#include "packet.h"
#include "quaternion.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace testclient {

struct vec3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const vec3&) const = default;
};
struct colour3 {
    float r = 1, g = 1, b = 1;
    bool operator==(const colour3&) const = default;
};
struct colour4 {
    float r = 1, g = 1, b = 1, a = 1;
    bool operator==(const colour4&) const = default;
};

enum class serverType : unsigned {
    loginAccepted = 0,
    addOrRemoveDynamic = 1,
    defineDynamicType = 2,
    defineSpecialBrickTypes = 3,
    cameraDetails = 4,
    addBricks = 5,
    namedCommand = 6,
    objectUpdates = 7,
    addOrRemoveLight = 8,
    removeBricks = 9,
    defineBrickCar = 10,
    luaAccessResult = 11,
    colorPalette = 12,
    controlState = 13,
    ping = 14,
    removeCar = 15,
    dynamicShapeName = 16,
    defineItemType = 17,
    addOrRemoveItem = 18,
    defineSoundType = 19,
    startSound = 20,
    wrenchDialog = 21,
    inventorySlot = 22,
    playerListUpdate = 23,
    updateBrick = 24,
    addOrRemoveRope = 26,
    textMessage = 27,
    nodeColors = 28,
    defineParticleOrEmitterType = 30,
    addOrRemoveEmitter = 31,
};

// Wrench settings, shared by the submission and the dialog. Fields are in
// wire order.
struct wheelSettings {
    float brake = 400;
    float steer = 0.5f;
    float engine = 200;
    float suspensionRestLength = 0.7f;
    float suspensionStiffness = 100;
    float frictionSlip = 1.2f;
    float rollInfluence = 0.6f;
    float dampingCompression = 6;
    float dampingRelaxation = 10;
    bool operator==(const wheelSettings&) const = default;
};
struct steeringSettings {
    float massPerBrick = 1.5f;
    float angularDamping = 0.03f;
    // On the wire as "height fix"; the brick stores its negation, noHeightFix.
    bool heightFix = true;
    bool operator==(const steeringSettings&) const = default;
};
struct lightSettings {
    colour3 colour;
    bool spotlight = false;
    float coneAngle = 0, yaw = 0, pitch = 0;
    bool operator==(const lightSettings&) const = default;
};
struct brickSettings {
    // In the dialog: whether the brick has a physics body.
    bool colliding = true;
    unsigned printFaces = 0;
    unsigned loopSound = 0;
    float loopPitch = 1;
    std::string name;
    std::optional<lightSettings> light;
    bool operator==(const brickSettings&) const = default;
};

// A brick in world form (type 5) or its update (type 24, which has no shape).
struct worldBrick {
    uint32_t netId = 0;
    std::array<uint8_t, 4> colour{};
    int gridX = 0;
    unsigned gridY = 0;
    int gridZ = 0;
    bool halfX = false, halfY = false, halfZ = false;
    unsigned angle = 0;
    // Class x 1000 + value, as the brick stores it.
    unsigned material = 0;
    bool special = false;
    unsigned typeId = 0;
    unsigned width = 0, height = 0, length = 0;
    bool colliding = true;
    bool printed = false;
    unsigned printFaces = 0;
    std::string printName;
    bool operator==(const worldBrick&) const = default;
};
// A brick in car form, inside defineBrickCar.
struct carBrick {
    uint32_t netId = 0;
    std::array<uint8_t, 4> colour{};
    vec3 carPosition;
    unsigned carHeight = 0;
    bool halfY = false;
    unsigned angle = 0;
    unsigned material = 0;
    bool special = false;
    unsigned typeId = 0;
    unsigned width = 0, height = 0, length = 0;
};

struct loginAccepted {
    bool accepted = false;
    uint32_t serverTime = 0;
    unsigned specialTypes = 0, dynamicTypes = 0, itemTypes = 0;
};
struct addOrRemoveDynamic {
    unsigned netId = 0;
    bool add = false;
    unsigned typeId = 0;
    colour3 tint;
};
struct defineDynamicType {
    unsigned typeId = 0;
    std::string path;
    unsigned modelParam = 0;
    vec3 hitOffset, scale;
    struct animation {
        unsigned startFrame = 0, endFrame = 0;
        float speed = 0;
    };
    std::vector<animation> animations;
};
struct defineSpecialBrickTypes {
    struct entry {
        unsigned id = 0;
        std::string name;
        bool hull = false;
    };
    std::vector<entry> types;
};
struct cameraDetails {
    bool orb = false;
    bool follow = false;
    unsigned target = 0;
    bool inCar = false;
    vec3 position;
    bool freeLook = false;
    std::optional<vec3> direction;
    bool driving = false;
    unsigned carId = 0;
};
struct addBricks {
    std::vector<worldBrick> bricks;
};
// The keyword, then its fields; `fieldsBit` is where they start in the
// payload, for keywords not decoded here.
struct namedCommand {
    std::string keyword;
    unsigned fieldsBit = 0;
    // skipBricksCompile (u24), stopLoop (u24), numCustomFiles (u16).
    uint32_t count = 0;
    // setWaterLevel, dncSpeed, dncTime.
    float value = 0;
    // customFileDescription.
    struct customFile {
        std::string name;
        std::string path;
        uint32_t checksum = 0;
        uint32_t size = 0;
        unsigned kind = 0;
        unsigned fileId = 0;
    };
    std::optional<customFile> file;
    // audioEffect.
    std::string text;
    // The item keywords: the item, then setItemCooldown's milliseconds in
    // `count`; for the others the set bit (setItemBulletTrail: the trail
    // bit) and, in the set form, the animation, sound or emitter type index,
    // the floats in order (speed; pitch, gain; red, green, blue, trail value)
    // and the emitter's mesh.
    unsigned itemId = 0;
    bool set = false;
    unsigned index = 0;
    std::vector<float> floats;
    std::string mesh;
    // vignette: its first strength, then the other three when its flag is set.
    std::vector<float> strengths;
};
struct objectUpdates {
    uint32_t serverTime = 0;
    // A dynamic or an item; which fields mean something depends on the flags.
    struct body {
        unsigned netId = 0;
        bool item = false;
        bool held = false;
        unsigned holder = 0;
        bool holstered = false, fired = false;
        vec3 position;
        zun::quaternion rotation;
        bool player = false;
        bool walking = false;
        float headPitch = 0;
    };
    struct wheel {
        vec3 position;
        zun::quaternion rotation;
        bool skidding = false;
    };
    struct car {
        unsigned carId = 0;
        vec3 position;
        float speed = 0;
        zun::quaternion rotation;
        std::vector<wheel> wheels;
    };
    struct rope {
        unsigned ropeId = 0;
        std::vector<vec3> nodes;
    };
    std::vector<body> bodies;
    std::vector<car> cars;
    std::vector<rope> ropes;
};
struct addOrRemoveLight {
    uint32_t lightId = 0;
    bool add = false;
    // 0 free, 1 brick, 2 brick car, 3 and 4 a model node of a dynamic.
    unsigned attachment = 0;
    uint32_t brickId = 0;
    unsigned carId = 0;
    unsigned dynamicId = 0;
    std::string nodeName;
    // The free position or the offset from the car.
    vec3 position;
    colour3 colour;
    vec3 blinkSpeeds;
    float yawVel = 0;
    bool spotlight = false;
    std::array<float, 4> spotDirection{};
};
struct removeBricks {
    std::vector<uint32_t> netIds;
};
struct defineBrickCar {
    unsigned carId = 0;
    struct wheel {
        float radius = 0;
        vec3 carPosition;
        wheelSettings settings;
        uint32_t typeId = 0;
    };
    std::vector<wheel> wheels;
    unsigned brickTotal = 0;
    std::vector<carBrick> bricks;
};
struct luaAccessResult {
    bool granted = false;
};
struct colorPalette {
    struct entry {
        unsigned slot = 0;
        uint8_t r = 0, g = 0, b = 0, a = 0;
    };
    std::vector<entry> entries;
};
enum class controlSub : unsigned { startControlling = 0, mountCar = 1, stopControlling = 2, transformUpdate = 3 };
struct controlState {
    controlSub sub = controlSub::startControlling;
    unsigned netId = 0;
    vec3 halfExtents, boxCentre;
    vec3 position;
    // transformUpdate: w, x, y, z as sent.
    std::array<float, 4> rotation{};
    vec3 velocity;
    bool canJet = false;
};
struct ping {
    uint32_t id = 0;
};
struct removeCar {
    unsigned carId = 0;
};
struct dynamicShapeName {
    unsigned netId = 0;
    std::string name;
    colour3 colour;
};
struct defineItemType {
    unsigned itemTypeId = 0;
    unsigned modelTypeId = 0;
    bool flag = false;
    std::optional<uint8_t> extraB, extraA;
    std::string displayName;
    vec3 heldOffset;
    std::string icon;
    // w, x, y, z as sent.
    std::array<float, 4> heldRotation{};
};
struct addOrRemoveItem {
    bool add = false;
    unsigned itemTypeId = 0;
    unsigned netId = 0;
};
struct defineSoundType {
    std::string file, name;
    unsigned index = 0;
    bool music = false;
};
enum class soundForm { plain, positional, carLoop, positionalLoop };
struct startSound {
    unsigned sound = 0;
    soundForm form = soundForm::plain;
    float pitch = 0, volume = 0;
    vec3 position;
    uint32_t loopId = 0;
    unsigned carId = 0;
};
enum class wrenchForm { wheel, steering, brick, car };
struct wrenchDialog {
    wrenchForm form = wrenchForm::brick;
    wheelSettings wheel;
    steeringSettings steering;
    // The brick and car forms; for a car, loopSound and loopPitch are the
    // car's engine sound and pitch, and there is no light.
    brickSettings brick;
};
struct inventorySlot {
    unsigned slot = 0;
    bool filled = false;
    unsigned itemTypeId = 0;
};
struct playerListUpdate {
    bool listed = false;
    bool state = false;
    std::string name;
    unsigned netId = 0;
    bool joined() const { return listed && state; }
    bool left() const { return listed && !state; }
    bool typingChange() const { return !listed; }
};
struct updateBrick {
    // Shape fields stay at their defaults: the update does not carry them.
    worldBrick brick;
};
struct addOrRemoveRope {
    bool add = false;
    unsigned ropeId = 0;
    unsigned nodeCount = 0;
};
enum class textSub : unsigned { chatLine = 0, bottomPrint = 1, consoleLine = 2, unused = 3 };
struct textMessage {
    textSub sub = textSub::chatLine;
    std::string text;
    std::string category;
    unsigned ms = 0;
};
struct nodeColors {
    unsigned netId = 0;
    unsigned appearance = 0;
    struct node {
        std::string name;
        uint8_t r = 0, g = 0, b = 0;
    };
    std::vector<node> nodes;
};
struct defineParticleOrEmitterType {
    bool emitter = false;
    unsigned typeId = 0;
    std::string texture;                  // particle types
    // Particle types: four keys of colour (r, g, b, a), size and time; drag,
    // gravity; inherited velocity factor, lifetime, its variance, spin speed.
    std::array<float, 34> particleFloats{};
    bool useInvAlpha = false;
    bool needsSorting = false;
    std::vector<unsigned> particleTypes;  // emitter types
    std::array<float, 10> emitterFloats{}; // the nine ejection values, then the lifetime
    std::optional<std::string> uiName;    // emitter types
};
struct addOrRemoveEmitter {
    bool add = false;
    uint32_t netId = 0;
    unsigned typeId = 0;
    colour3 overrideColour;
    bool hasOverrideColour = false;
    // 0 brick, 1 dynamic, 2 free.
    unsigned attachment = 0;
    uint32_t brickId = 0;
    unsigned dynamicId = 0;
    std::string nodeName;
    vec3 position;
};

using serverBody =
    std::variant<std::monostate, loginAccepted, addOrRemoveDynamic, defineDynamicType, defineSpecialBrickTypes,
                 cameraDetails, addBricks, namedCommand, objectUpdates, addOrRemoveLight, removeBricks,
                 defineBrickCar, luaAccessResult, colorPalette, controlState, ping, removeCar, dynamicShapeName,
                 defineItemType, addOrRemoveItem, defineSoundType, startSound, wrenchDialog, inventorySlot,
                 playerListUpdate, updateBrick, addOrRemoveRope, textMessage, nodeColors,
                 defineParticleOrEmitterType, addOrRemoveEmitter>;

struct serverMessage {
    unsigned type = 0;
    // No decoder knows this type (25, 29); the body is empty.
    bool unknown = false;
    // A field lay past the payload's end; what was read there is 0.
    bool truncated = false;
    // Bits the decoder read, the type included: a message decoded whole
    // read exactly the bits its writer wrote.
    unsigned bitsRead = 0;
    serverBody body;
    // The payload, cursor at its first bit.
    zun::packet payload;

    bool is(serverType t) const { return type == static_cast<unsigned>(t); }
    template <typename T>
    const T* get() const
    {
        return std::get_if<T>(&body);
    }
    // A namedCommand with this keyword.
    const namedCommand* command(const std::string& keyword) const
    {
        const namedCommand* c = get<namedCommand>();
        return c && c->keyword == keyword ? c : nullptr;
    }
};

} // namespace testclient
