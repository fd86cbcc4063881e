// The decoder of server messages. Each reader follows one layout field by
// field; the payload's end is known only from the received datagram, so
// reads past it are noticed afterwards rather than refused.

#include "gameMessages.h"

namespace testclient {

namespace {

class reader {
public:
    reader(zun::packet& packet, unsigned end) : p(packet), endBit(end) {}

    uint32_t u(unsigned bits) { return static_cast<uint32_t>(p.readUInt(static_cast<unsigned char>(bits))); }
    bool bit() { return p.readBit(); }
    float f() { return p.readFloat(); }
    std::string str() { return std::string(p.readString()); }
    vec3 v3()
    {
        vec3 v;
        v.x = f();
        v.y = f();
        v.z = f();
        return v;
    }
    colour3 c3()
    {
        colour3 c;
        c.r = f();
        c.g = f();
        c.b = f();
        return c;
    }
    zun::quaternion rot() { return zun::readQuat(&p); }
    unsigned position() const { return p.getStreamPos(); }
    bool past() const { return p.getStreamPos() > endBit || p.lastError == zun::readPastEnd; }
    // Bits left before the payload's end, padding of the last byte included.
    unsigned bitsLeft() const { return endBit > p.getStreamPos() ? endBit - p.getStreamPos() : 0; }

private:
    zun::packet& p;
    unsigned endBit;
};

int gridX(uint32_t raw)
{
    return static_cast<int>(raw) - 8192;
}

std::array<uint8_t, 4> colourBytes(reader& r)
{
    std::array<uint8_t, 4> c{};
    for (uint8_t& byte : c)
        byte = static_cast<uint8_t>(r.u(8));
    return c;
}

unsigned material(reader& r)
{
    unsigned materialClass = r.u(4);
    return materialClass * 1000 + r.u(4);
}

template <typename brickRecord>
void shape(reader& r, brickRecord& b)
{
    b.special = r.bit();
    if (b.special) {
        b.typeId = r.u(10);
    } else {
        b.width = r.u(8);
        b.height = r.u(8);
        b.length = r.u(8);
    }
}

void grid(reader& r, worldBrick& b)
{
    b.gridX = gridX(r.u(14));
    b.halfX = r.bit();
    b.gridY = r.u(16);
    b.halfY = r.bit();
    b.gridZ = gridX(r.u(14));
    b.halfZ = r.bit();
}

void print(reader& r, worldBrick& b)
{
    b.printed = r.bit();
    if (!b.printed)
        return;
    b.printFaces = r.u(6);
    b.printName = r.str();
}

worldBrick readWorldBrick(reader& r)
{
    worldBrick b;
    b.netId = r.u(20);
    b.colour = colourBytes(r);
    grid(r, b);
    b.angle = r.u(2);
    b.material = material(r);
    shape(r, b);
    b.colliding = r.bit();
    print(r, b);
    return b;
}

carBrick readCarBrick(reader& r)
{
    carBrick b;
    b.netId = r.u(20);
    b.colour = colourBytes(r);
    b.carPosition.x = r.f();
    b.carPosition.y = r.f();
    b.carHeight = r.u(10);
    b.halfY = r.bit();
    b.carPosition.z = r.f();
    b.angle = r.u(2);
    b.material = material(r);
    shape(r, b);
    return b;
}

wheelSettings readWheelSettings(reader& r)
{
    wheelSettings w;
    for (float* v : {&w.brake, &w.steer, &w.engine, &w.suspensionRestLength, &w.suspensionStiffness, &w.frictionSlip,
                     &w.rollInfluence, &w.dampingCompression, &w.dampingRelaxation})
        *v = r.f();
    return w;
}

loginAccepted readLoginAccepted(reader& r)
{
    loginAccepted m;
    m.accepted = r.bit();
    m.serverTime = r.u(32);
    m.specialTypes = r.u(10);
    m.dynamicTypes = r.u(10);
    m.itemTypes = r.u(10);
    return m;
}

addOrRemoveDynamic readDynamic(reader& r)
{
    addOrRemoveDynamic m;
    m.netId = r.u(12);
    m.add = r.bit();
    if (m.add) {
        m.typeId = r.u(10);
        m.tint = r.c3();
    }
    return m;
}

defineDynamicType readDynamicType(reader& r)
{
    defineDynamicType m;
    m.typeId = r.u(10);
    m.path = r.str();
    m.modelParam = r.u(8);
    m.hitOffset = r.v3();
    m.scale = r.v3();
    unsigned count = r.u(8);
    for (unsigned i = 0; i < count && !r.past(); ++i) {
        defineDynamicType::animation a;
        a.startFrame = r.u(8);
        a.endFrame = r.u(8);
        a.speed = r.f();
        m.animations.push_back(a);
    }
    return m;
}

defineSpecialBrickTypes readSpecialTypes(reader& r)
{
    defineSpecialBrickTypes m;
    unsigned count = r.u(6);
    for (unsigned i = 0; i < count && !r.past(); ++i) {
        defineSpecialBrickTypes::entry e;
        e.id = r.u(10);
        e.name = r.str();
        e.hull = r.bit();
        m.types.push_back(e);
    }
    return m;
}

cameraDetails readCamera(reader& r)
{
    cameraDetails m;
    m.orb = r.bit();
    m.follow = r.bit();
    if (m.follow) {
        m.target = r.u(12);
        m.inCar = r.bit();
    } else {
        m.position = r.v3();
        m.freeLook = r.bit();
        if (!m.freeLook)
            m.direction = r.v3();
    }
    m.driving = r.bit();
    if (m.driving)
        m.carId = r.u(10);
    return m;
}

addBricks readAddBricks(reader& r)
{
    addBricks m;
    unsigned count = r.u(8);
    for (unsigned i = 0; i < count && !r.past(); ++i)
        m.bricks.push_back(readWorldBrick(r));
    return m;
}

void readItemSetting(reader& r, namedCommand& m)
{
    m.itemId = r.u(12);
    if (m.keyword == "setItemCooldown") {
        m.count = r.u(16);
        return;
    }
    m.set = r.bit();
    if (m.keyword == "setItemBulletTrail") {
        for (int i = 0; i < 4; ++i)
            m.floats.push_back(r.f());
        return;
    }
    if (!m.set)
        return;
    m.index = r.u(10);
    if (m.keyword == "setItemFireEmitter") {
        m.mesh = r.str();
        return;
    }
    int floats = m.keyword == "setItemFireSound" ? 2 : 1;
    for (int i = 0; i < floats; ++i)
        m.floats.push_back(r.f());
}

namedCommand readNamedCommand(reader& r)
{
    namedCommand m;
    m.keyword = r.str();
    m.fieldsBit = r.position();
    if (m.keyword == "skipBricksCompile" || m.keyword == "stopLoop")
        m.count = r.u(24);
    else if (m.keyword == "numCustomFiles")
        m.count = r.u(16);
    else if (m.keyword == "setWaterLevel" || m.keyword == "dncSpeed" || m.keyword == "dncTime")
        m.value = r.f();
    else if (m.keyword == "customFileDescription") {
        namedCommand::customFile f;
        f.name = r.str();
        f.path = r.str();
        f.checksum = r.u(32);
        f.size = r.u(32);
        f.kind = r.u(4);
        f.fileId = r.u(16);
        m.file = f;
    }
    else if (m.keyword == "audioEffect")
        m.text = r.str();
    else if (m.keyword.starts_with("setItem"))
        readItemSetting(r, m);
    else if (m.keyword == "vignette") {
        m.strengths.push_back(r.f());
        if (r.bit())
            for (int i = 0; i < 3; ++i)
                m.strengths.push_back(r.f());
    }
    return m;
}

objectUpdates::body readBody(reader& r)
{
    objectUpdates::body b;
    b.netId = r.u(12);
    b.item = r.bit();
    if (b.item) {
        b.held = r.bit();
        if (b.held) {
            b.holder = r.u(12);
            b.holstered = r.bit();
            b.fired = r.bit();
        } else {
            b.position = r.v3();
            b.rotation = r.rot();
        }
        return b;
    }
    b.position = r.v3();
    b.rotation = r.rot();
    b.player = r.bit();
    if (b.player) {
        b.walking = r.bit();
        b.headPitch = r.f();
    }
    return b;
}

objectUpdates::car readCar(reader& r)
{
    objectUpdates::car c;
    c.carId = r.u(10);
    c.position = r.v3();
    c.speed = r.f();
    c.rotation = r.rot();
    unsigned wheels = r.u(5);
    for (unsigned i = 0; i < wheels && !r.past(); ++i) {
        objectUpdates::wheel w;
        w.position = r.v3();
        w.rotation = r.rot();
        w.skidding = r.bit();
        c.wheels.push_back(w);
    }
    return c;
}

objectUpdates readSnapshot(reader& r)
{
    objectUpdates m;
    m.serverTime = r.u(32);
    unsigned bodies = r.u(8);
    for (unsigned i = 0; i < bodies && !r.past(); ++i)
        m.bodies.push_back(readBody(r));
    unsigned cars = r.u(8);
    for (unsigned i = 0; i < cars && !r.past(); ++i)
        m.cars.push_back(readCar(r));
    unsigned ropes = r.u(8);
    for (unsigned i = 0; i < ropes && !r.past(); ++i) {
        objectUpdates::rope rope;
        rope.ropeId = r.u(12);
        unsigned nodes = r.u(8);
        for (unsigned n = 0; n < nodes && !r.past(); ++n)
            rope.nodes.push_back(r.v3());
        m.ropes.push_back(rope);
    }
    return m;
}

addOrRemoveLight readLight(reader& r)
{
    addOrRemoveLight m;
    m.lightId = r.u(20);
    m.add = r.bit();
    if (!m.add)
        return m;
    r.u(16); // reserved
    m.attachment = r.u(3);
    switch (m.attachment) {
    case 0:
        m.position = r.v3();
        break;
    case 1:
        m.brickId = r.u(20);
        break;
    case 2:
        m.carId = r.u(10);
        m.position = r.v3();
        break;
    default:
        m.dynamicId = r.u(12);
        m.nodeName = r.str();
        break;
    }
    m.colour = r.c3();
    m.blinkSpeeds = r.v3();
    m.yawVel = r.f();
    m.spotlight = r.bit();
    if (m.spotlight)
        for (float& v : m.spotDirection)
            v = r.f();
    return m;
}

removeBricks readRemoveBricks(reader& r)
{
    removeBricks m;
    unsigned count = r.u(8);
    for (unsigned i = 0; i < count && !r.past(); ++i)
        m.netIds.push_back(r.u(20));
    return m;
}

defineBrickCar readBrickCar(reader& r)
{
    defineBrickCar m;
    m.carId = r.u(10);
    unsigned wheels = r.u(5);
    for (unsigned i = 0; i < wheels && !r.past(); ++i) {
        defineBrickCar::wheel w;
        w.radius = r.f();
        w.carPosition = r.v3();
        // The description's order differs from the wrench's: damping before friction.
        wheelSettings& s = w.settings;
        for (float* v : {&s.brake, &s.steer, &s.engine, &s.suspensionRestLength, &s.suspensionStiffness,
                         &s.dampingCompression, &s.dampingRelaxation, &s.frictionSlip, &s.rollInfluence})
            *v = r.f();
        w.typeId = r.u(20);
        m.wheels.push_back(w);
    }
    m.brickTotal = r.u(16);
    unsigned here = r.u(8);
    for (unsigned i = 0; i < here && !r.past(); ++i)
        m.bricks.push_back(readCarBrick(r));
    return m;
}

colorPalette readPalette(reader& r)
{
    colorPalette m;
    unsigned count = r.u(8);
    for (unsigned i = 0; i < count && !r.past(); ++i) {
        colorPalette::entry e;
        e.slot = r.u(6);
        e.r = static_cast<uint8_t>(r.u(8));
        e.g = static_cast<uint8_t>(r.u(8));
        e.b = static_cast<uint8_t>(r.u(8));
        e.a = static_cast<uint8_t>(r.u(8));
        m.entries.push_back(e);
    }
    return m;
}

controlState readControl(reader& r)
{
    controlState m;
    m.sub = static_cast<controlSub>(r.u(2));
    switch (m.sub) {
    case controlSub::startControlling:
        m.netId = r.u(12);
        m.halfExtents = r.v3();
        m.boxCentre = r.v3();
        m.position = r.v3();
        m.canJet = r.bit();
        break;
    case controlSub::mountCar:
        break;
    case controlSub::stopControlling:
        m.netId = r.u(12);
        break;
    case controlSub::transformUpdate:
        m.position = r.v3();
        for (float& v : m.rotation)
            v = r.f();
        m.velocity = r.v3();
        m.canJet = r.bit();
        break;
    }
    return m;
}

dynamicShapeName readShapeName(reader& r)
{
    dynamicShapeName m;
    m.netId = r.u(12);
    m.name = r.str();
    m.colour = r.c3();
    return m;
}

defineItemType readItemType(reader& r)
{
    defineItemType m;
    m.itemTypeId = r.u(10);
    m.modelTypeId = r.u(10);
    m.flag = r.bit();
    if (!m.flag && r.bit())
        m.extraB = static_cast<uint8_t>(r.u(8));
    if (r.bit())
        m.extraA = static_cast<uint8_t>(r.u(8));
    m.displayName = r.str();
    m.heldOffset = r.v3();
    m.icon = r.str();
    for (float& v : m.heldRotation)
        v = r.f();
    return m;
}

addOrRemoveItem readItem(reader& r)
{
    addOrRemoveItem m;
    m.add = r.bit();
    if (m.add)
        m.itemTypeId = r.u(10);
    m.netId = r.u(12);
    return m;
}

defineSoundType readSoundType(reader& r)
{
    defineSoundType m;
    m.file = r.str();
    m.name = r.str();
    m.index = r.u(10);
    m.music = r.bit();
    return m;
}

startSound readSound(reader& r)
{
    startSound m;
    m.sound = r.u(10);
    if (r.bit()) {
        m.loopId = r.u(24);
        m.pitch = r.f();
        if (r.bit()) {
            m.form = soundForm::carLoop;
            m.carId = r.u(10);
        } else {
            m.form = soundForm::positionalLoop;
            m.position = r.v3();
        }
        return m;
    }
    if (r.bit()) {
        m.form = soundForm::plain;
    } else {
        m.form = soundForm::positional;
        r.bit(); // the never-set car bit of the one-shot form
        m.position = r.v3();
    }
    m.pitch = r.f();
    m.volume = r.f();
    return m;
}

wrenchDialog readWrenchDialog(reader& r)
{
    wrenchDialog m;
    if (r.bit()) {
        m.form = wrenchForm::wheel;
        m.wheel = readWheelSettings(r);
        return m;
    }
    if (r.bit()) {
        m.form = wrenchForm::steering;
        m.steering.massPerBrick = r.f();
        m.steering.angularDamping = r.f();
        m.steering.heightFix = r.bit();
        return m;
    }
    brickSettings& b = m.brick;
    b.colliding = r.bit();
    b.printFaces = r.u(6);
    b.loopSound = r.u(10);
    b.loopPitch = r.f();
    b.name = r.str();
    // The car form is the brick form without the light bit, named " ". Only
    // the padding of the last byte can follow it, while the brick form has at
    // least its light bit left; a brick named " " without a light can look the
    // same when the payload does not start on a byte boundary.
    if (b.name == " " && r.bitsLeft() < 8) {
        m.form = wrenchForm::car;
        return m;
    }
    m.form = wrenchForm::brick;
    if (!r.bit())
        return m;
    lightSettings light;
    light.colour = r.c3();
    light.spotlight = r.bit();
    if (light.spotlight) {
        light.coneAngle = r.f();
        light.yaw = r.f();
        light.pitch = r.f();
    }
    b.light = light;
    return m;
}

inventorySlot readInventorySlot(reader& r)
{
    inventorySlot m;
    m.slot = r.u(3);
    m.filled = r.bit();
    if (m.filled)
        m.itemTypeId = r.u(10);
    return m;
}

playerListUpdate readPlayerList(reader& r)
{
    playerListUpdate m;
    m.listed = r.bit();
    m.state = r.bit();
    m.name = r.str();
    m.netId = r.u(16);
    return m;
}

updateBrick readUpdateBrick(reader& r)
{
    updateBrick m;
    worldBrick& b = m.brick;
    b.netId = r.u(20);
    b.colour = colourBytes(r);
    grid(r, b);
    b.angle = r.u(2);
    b.material = material(r);
    b.colliding = r.bit();
    print(r, b);
    return m;
}

addOrRemoveRope readRope(reader& r)
{
    addOrRemoveRope m;
    m.add = r.bit();
    m.ropeId = r.u(12);
    if (m.add)
        m.nodeCount = r.u(8);
    return m;
}

textMessage readText(reader& r)
{
    textMessage m;
    m.sub = static_cast<textSub>(r.u(2));
    if (m.sub == textSub::unused)
        return m;
    m.text = r.str();
    if (m.sub == textSub::chatLine)
        m.category = r.str();
    else if (m.sub == textSub::bottomPrint)
        m.ms = r.u(16);
    return m;
}

nodeColors readNodeColors(reader& r)
{
    nodeColors m;
    m.netId = r.u(12);
    m.appearance = r.u(7);
    unsigned count = r.u(7);
    for (unsigned i = 0; i < count && !r.past(); ++i) {
        nodeColors::node n;
        n.name = r.str();
        n.r = static_cast<uint8_t>(r.u(8));
        n.g = static_cast<uint8_t>(r.u(8));
        n.b = static_cast<uint8_t>(r.u(8));
        m.nodes.push_back(n);
    }
    return m;
}

defineParticleOrEmitterType readParticleOrEmitterType(reader& r)
{
    defineParticleOrEmitterType m;
    m.emitter = r.bit();
    m.typeId = r.u(10);
    if (!m.emitter) {
        m.texture = r.str();
        for (float& v : m.particleFloats)
            v = r.f();
        m.useInvAlpha = r.bit();
        m.needsSorting = r.bit();
        return m;
    }
    unsigned count = r.u(8);
    for (unsigned i = 0; i < count && !r.past(); ++i)
        m.particleTypes.push_back(r.u(10));
    for (float& v : m.emitterFloats)
        v = r.f();
    if (r.bit())
        m.uiName = r.str();
    return m;
}

addOrRemoveEmitter readEmitter(reader& r)
{
    addOrRemoveEmitter m;
    m.add = r.bit();
    m.netId = r.u(20);
    if (!m.add)
        return m;
    m.typeId = r.u(10);
    m.overrideColour = r.c3();
    m.hasOverrideColour = r.bit();
    m.attachment = r.u(2);
    if (m.attachment == 0) {
        m.brickId = r.u(20);
    } else if (m.attachment == 1) {
        m.dynamicId = r.u(12);
        m.nodeName = r.str();
    } else {
        m.position = r.v3();
    }
    return m;
}

serverBody readBody(reader& r, serverType type, bool& unknown)
{
    switch (type) {
    case serverType::loginAccepted: return readLoginAccepted(r);
    case serverType::addOrRemoveDynamic: return readDynamic(r);
    case serverType::defineDynamicType: return readDynamicType(r);
    case serverType::defineSpecialBrickTypes: return readSpecialTypes(r);
    case serverType::cameraDetails: return readCamera(r);
    case serverType::addBricks: return readAddBricks(r);
    case serverType::namedCommand: return readNamedCommand(r);
    case serverType::objectUpdates: return readSnapshot(r);
    case serverType::addOrRemoveLight: return readLight(r);
    case serverType::removeBricks: return readRemoveBricks(r);
    case serverType::defineBrickCar: return readBrickCar(r);
    case serverType::luaAccessResult: return luaAccessResult{r.bit()};
    case serverType::colorPalette: return readPalette(r);
    case serverType::controlState: return readControl(r);
    case serverType::ping: return ping{r.u(32)};
    case serverType::removeCar: return removeCar{r.u(10)};
    case serverType::dynamicShapeName: return readShapeName(r);
    case serverType::defineItemType: return readItemType(r);
    case serverType::addOrRemoveItem: return readItem(r);
    case serverType::defineSoundType: return readSoundType(r);
    case serverType::startSound: return readSound(r);
    case serverType::wrenchDialog: return readWrenchDialog(r);
    case serverType::inventorySlot: return readInventorySlot(r);
    case serverType::playerListUpdate: return readPlayerList(r);
    case serverType::updateBrick: return readUpdateBrick(r);
    case serverType::addOrRemoveRope: return readRope(r);
    case serverType::textMessage: return readText(r);
    case serverType::nodeColors: return readNodeColors(r);
    case serverType::defineParticleOrEmitterType: return readParticleOrEmitterType(r);
    case serverType::addOrRemoveEmitter: return readEmitter(r);
    }
    unknown = true;
    return std::monostate{};
}

} // namespace

serverMessage decodeServerMessage(const zun::packet& payload)
{
    serverMessage message;
    // A packet built here has no received length: its payload is what was
    // written, from bit 0.
    message.payload = payload.receivedLength ? payload : asReceived(payload);
    zun::packet& p = message.payload;
    unsigned first = p.getStreamPos();
    reader r(p, p.receivedLength * 8);
    message.type = r.u(5);
    message.body = readBody(r, static_cast<serverType>(message.type), message.unknown);
    message.truncated = r.past();
    message.bitsRead = r.position() - first;
    p.lastError = zun::noError;
    p.seek(first);
    return message;
}

} // namespace testclient
