/*
 * Builds the payloads a game client sends, as bit-packed zun::packet values. Each message starts
 * with its clientType in 4 bits, followed by fixed-width unsigned fields, floats and strings. An
 * optional part is announced by a bit and written only when that bit is set. A car goes as a
 * series of loadCar messages, each tagged with a 3-bit part; loadCarMessages splits a saved car
 * into headers, lights, wheels and chunks of bricks. asReceived turns a built packet into one
 * shaped like an arrival.
 */
#include "gameMessages.h"

#include <algorithm>

namespace testclient {

namespace {

zun::packet start(clientType type)
{
    zun::packet p;
    // With 4 bits, every clientType value must be below 16.
    p.writeUInt(static_cast<unsigned>(type), 4);
    return p;
}

void writeVec(zun::packet& p, vec3 v)
{
    p.writeFloat(v.x);
    p.writeFloat(v.y);
    p.writeFloat(v.z);
}

void writeColour(zun::packet& p, colour3 c)
{
    p.writeFloat(c.r);
    p.writeFloat(c.g);
    p.writeFloat(c.b);
}

void writeColour(zun::packet& p, colour4 c)
{
    // The alpha float follows the three colour floats.
    writeColour(p, colour3{c.r, c.g, c.b});
    p.writeFloat(c.a);
}

zun::packet login(uint32_t version, bool fileList)
{
    zun::packet p = start(clientType::clientLogin);
    p.writeUInt(version, 32);
    // Setting only the file-list bit gives fileListRequest; the logins clear it and append their
    // own fields.
    p.writeBit(fileList);
    return p;
}

zun::packet wrench(bool wheel, bool steering)
{
    zun::packet p = start(clientType::submitWrench);
    p.writeBit(wheel);
    // A wheel wrench sends one bit; any other sends a second bit that picks steering or brick.
    if (!wheel)
        p.writeBit(steering);
    return p;
}

} // namespace

zun::packet guestLogin(const std::string& name, colour3 colour, uint32_t version)
{
    zun::packet p = login(version, false);
    // The verified bit comes before the name; a guest sends no key hash.
    p.writeBit(false);
    p.writeString(name);
    writeColour(p, colour);
    return p;
}

zun::packet verifiedLogin(const std::string& name, const std::string& keyHash, colour3 colour, uint32_t version)
{
    zun::packet p = login(version, false);
    p.writeBit(true);
    p.writeString(name);
    p.writeString(keyHash);
    writeColour(p, colour);
    return p;
}

zun::packet fileListRequest(uint32_t version)
{
    return login(version, true);
}

zun::packet loadingStageTwo()
{
    return start(clientType::loadingStageTwo);
}

zun::packet plantBrick(const brickPlacement& b)
{
    zun::packet p = start(clientType::plantBrick);
    // Grid X and Z are offset by 8192 into 14 bits, so -8192 to 8191 fit; for example, gridX -5 is
    // written as 8187. Y is written unsigned in 16 bits.
    p.writeUInt(static_cast<unsigned>(b.gridX + 8192), 14);
    p.writeBit(b.halfX);
    p.writeUInt(b.gridY, 16);
    p.writeBit(b.halfY);
    p.writeUInt(static_cast<unsigned>(b.gridZ + 8192), 14);
    p.writeBit(b.halfZ);
    writeColour(p, b.colour);
    p.writeUInt(b.angle, 2);
    p.writeUInt(b.material, 16);
    p.writeBit(b.basic);
    // A basic brick carries its three sizes in 8 bits each; any other brick carries only a 10-bit
    // type id.
    if (b.basic) {
        p.writeUInt(b.width, 8);
        p.writeUInt(b.height, 8);
        p.writeUInt(b.length, 8);
    } else {
        p.writeUInt(b.typeId, 10);
    }
    return p;
}

zun::packet undoBrick()
{
    return start(clientType::undoBrick);
}

zun::packet selectionBox(vec3 first, vec3 second)
{
    zun::packet p = start(clientType::selectionBox);
    writeVec(p, first);
    writeVec(p, second);
    return p;
}

namespace {

zun::packet loadCarStart(zun::loadCarPart part)
{
    zun::packet p = start(clientType::loadCar);
    p.writeUInt(static_cast<unsigned>(part), 3);
    return p;
}

void writePlace(zun::packet& p, const carBrickLooks& b)
{
    p.writeFloat(b.position.x);
    p.writeFloat(b.position.y);
    // The height and the half-plate bit sit between the y and z floats, not after the position.
    p.writeUInt(b.height, 10);
    p.writeBit(b.halfPlate);
    p.writeFloat(b.position.z);
}

void writeLooks(zun::packet& p, const carBrickLooks& b)
{
    p.writeUInt(b.angle, 2);
    p.writeUInt(b.materialClass, 4);
    p.writeUInt(b.materialValue, 4);
    // Each colour byte goes out as 8 bits, in array order.
    for (uint8_t c : b.colour)
        p.writeUInt(c, 8);
}

} // namespace

zun::packet loadCarHeader(unsigned basicCount, unsigned specialCount, bool asVehicle, vec3 position)
{
    zun::packet p = loadCarStart(zun::loadCarPart::header);
    p.writeUInt(basicCount, 10);
    p.writeUInt(specialCount, 10);
    // The two 6-bit fields are always written as zero.
    p.writeUInt(0, 6);
    p.writeUInt(0, 6);
    p.writeBit(asVehicle);
    writeVec(p, position);
    return p;
}

zun::packet loadCarLights(const std::vector<carLight>& lights)
{
    zun::packet p = loadCarStart(zun::loadCarPart::lights);
    // The count takes 8 bits, so a list can be read whole only if it has fewer than 256 lights.
    p.writeUInt(lights.size(), 8);
    for (const carLight& l : lights) {
        writeColour(p, l.colour);
        writeVec(p, l.offset);
        p.writeBit(l.spotlight);
        // Only a spotlight carries a direction and a cosine.
        if (l.spotlight) {
            writeVec(p, l.direction);
            p.writeFloat(l.cosine);
        }
    }
    return p;
}

zun::packet loadCarWheels(const std::vector<carWheel>& wheels)
{
    zun::packet p = loadCarStart(zun::loadCarPart::wheels);
    // The count takes 5 bits, so a list of wheels can be read whole only if it has fewer than 32.
    p.writeUInt(wheels.size(), 5);
    for (const carWheel& w : wheels) {
        p.writeFloat(w.radius);
        writeVec(p, w.carPosition);
        const wheelSettings& s = w.settings;
        // Here the damping values come before friction slip and roll influence; submitWheelWrench
        // writes the same nine values in a different order.
        for (float v : {s.brake, s.steer, s.engine, s.suspensionRestLength, s.suspensionStiffness,
                        s.dampingCompression, s.dampingRelaxation, s.frictionSlip, s.rollInfluence})
            p.writeFloat(v);
        p.writeUInt(w.typeId, 10);
    }
    return p;
}

zun::packet loadCarBasicBricks(const std::vector<carBasicBrick>& bricks)
{
    zun::packet p = loadCarStart(zun::loadCarPart::basicBricks);
    // The count takes 6 bits, so each chunk must hold fewer than 64 bricks for its count to be
    // read right.
    p.writeUInt(bricks.size(), 6);
    for (const carBasicBrick& b : bricks) {
        writePlace(p, b);
        p.writeUInt(b.width, 8);
        p.writeUInt(b.heightPlates, 8);
        p.writeUInt(b.length, 8);
        writeLooks(p, b);
    }
    return p;
}

zun::packet loadCarSpecialBricks(const std::vector<carSpecialBrick>& bricks)
{
    zun::packet p = loadCarStart(zun::loadCarPart::specialBricks);
    p.writeUInt(bricks.size(), 6);
    for (const carSpecialBrick& b : bricks) {
        p.writeUInt(b.typeId, 10);
        writePlace(p, b);
        writeLooks(p, b);
    }
    return p;
}

zun::packet loadCarEmptyPart(unsigned subType)
{
    zun::packet p = start(clientType::loadCar);
    p.writeUInt(subType, 3);
    return p;
}

namespace {

template <typename record>
void inChunks(const std::vector<record>& all, zun::packet (*build)(const std::vector<record>&),
              std::vector<zun::packet>& out)
{
    // Example: with a chunk size of 50, 120 records give three messages of 50, 50 and 20 records;
    // an empty list gives none.
    for (std::size_t first = 0; first < all.size(); first += carBricksPerMessage) {
        std::size_t end = std::min(all.size(), first + carBricksPerMessage);
        out.push_back(build(std::vector<record>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                all.begin() + static_cast<std::ptrdiff_t>(end))));
    }
}

} // namespace

std::vector<zun::packet> loadCarMessages(const savedCar& car)
{
    std::vector<zun::packet> out;
    // A header counts each kind in 10 bits; the server adds up the headers.
    constexpr std::size_t headerLimit = 1023;
    std::size_t basic = car.basic.size(), special = car.special.size();
    // do-while, so a car with no bricks still gets one header. Example: 2500 basic and 10 special
    // bricks give headers (1023, 10), (1023, 0) and (454, 0), each repeating asVehicle and
    // position.
    do {
        std::size_t b = std::min(basic, headerLimit), s = std::min(special, headerLimit);
        out.push_back(loadCarHeader(static_cast<unsigned>(b), static_cast<unsigned>(s), car.asVehicle, car.position));
        basic -= b;
        special -= s;
    } while (basic > 0 || special > 0);
    // Lights and wheels follow the headers once each; then come the basic chunks and the special
    // chunks.
    out.push_back(loadCarLights(car.lights));
    out.push_back(loadCarWheels(car.wheels));
    inChunks(car.basic, loadCarBasicBricks, out);
    inChunks(car.special, loadCarSpecialBricks, out);
    return out;
}

zun::packet submitWheelWrench(const wheelSettings& w)
{
    zun::packet p = wrench(true, false);
    // The order here is friction slip and roll influence before the two damping values.
    for (float v : {w.brake, w.steer, w.engine, w.suspensionRestLength, w.suspensionStiffness, w.frictionSlip,
                    w.rollInfluence, w.dampingCompression, w.dampingRelaxation})
        p.writeFloat(v);
    return p;
}

zun::packet submitSteeringWrench(const steeringSettings& s)
{
    zun::packet p = wrench(false, true);
    p.writeFloat(s.massPerBrick);
    p.writeFloat(s.angularDamping);
    p.writeBit(s.heightFix);
    return p;
}

zun::packet submitBrickWrench(const brickSettings& s)
{
    zun::packet p = wrench(false, false);
    p.writeBit(s.colliding);
    // Print faces take 6 bits and the loop sound index takes 10.
    p.writeUInt(s.printFaces, 6);
    p.writeUInt(s.loopSound, 10);
    p.writeFloat(s.loopPitch);
    p.writeString(s.name);
    p.writeBit(s.light.has_value());
    // Without a light, the message ends after the presence bit.
    if (!s.light)
        return p;
    writeColour(p, s.light->colour);
    p.writeBit(s.light->spotlight);
    if (s.light->spotlight) {
        p.writeFloat(s.light->coneAngle);
        p.writeFloat(s.light->yaw);
        p.writeFloat(s.light->pitch);
    }
    return p;
}

zun::packet playerInput(const playerInputState& in)
{
    zun::packet p = start(clientType::playerInput);
    // The keys go as a 6-bit mask.
    p.writeUInt(in.keys, 6);
    p.writeBit(in.jump);
    p.writeBit(in.fire);
    p.writeBit(in.jet);
    // Paint, camera and the reported position and velocity are each preceded by a bit that says
    // whether they follow.
    p.writeBit(in.paint.has_value());
    if (in.paint)
        writeColour(p, *in.paint);
    writeVec(p, in.direction);
    p.writeUInt(in.slot, 3);
    p.writeBit(in.camera.has_value());
    if (in.camera)
        writeVec(p, *in.camera);
    p.writeBit(in.typing);
    p.writeBit(in.reported.has_value());
    if (in.reported) {
        writeVec(p, in.reported->position);
        writeVec(p, in.reported->velocity);
    }
    return p;
}

zun::packet chatInput(const std::string& line)
{
    zun::packet p = start(clientType::chatInput);
    p.writeString(line);
    return p;
}

zun::packet pingReply(uint32_t id)
{
    zun::packet p = start(clientType::pingReply);
    p.writeUInt(id, 32);
    return p;
}

zun::packet luaAccessRequest(const std::string& digest)
{
    zun::packet p = start(clientType::luaAccessRequest);
    p.writeString(digest);
    return p;
}

zun::packet evalCode(const std::string& digest, const std::string& source)
{
    zun::packet p = start(clientType::evalCode);
    p.writeString(digest);
    p.writeString(source);
    return p;
}

zun::packet clickRay(bool primary, vec3 origin, vec3 direction, unsigned slot)
{
    zun::packet p = start(clientType::clickRay);
    p.writeBit(primary);
    writeVec(p, origin);
    writeVec(p, direction);
    p.writeUInt(slot, 3);
    return p;
}

zun::packet dropHeldItem(unsigned slot)
{
    zun::packet p = start(clientType::dropHeldItem);
    p.writeUInt(slot, 3);
    return p;
}

zun::packet appearancePrefs(unsigned appearance, const std::vector<nodeColourChoice>& nodes)
{
    zun::packet p = start(clientType::appearancePrefs);
    // The appearance takes 7 bits and the node count 8, so there can be at most 255 nodes; each
    // node is a name followed by three 8-bit channels.
    p.writeUInt(appearance, 7);
    p.writeUInt(nodes.size(), 8);
    for (const nodeColourChoice& n : nodes) {
        p.writeString(n.node);
        p.writeUInt(n.r, 8);
        p.writeUInt(n.g, 8);
        p.writeUInt(n.b, 8);
    }
    return p;
}

zun::packet adminOrbEnter()
{
    zun::packet p = start(clientType::adminOrbToggle);
    // The bit picks entering (true) or leaving; only leaving carries a position.
    p.writeBit(true);
    return p;
}

zun::packet adminOrbLeave(vec3 position)
{
    zun::packet p = start(clientType::adminOrbToggle);
    p.writeBit(false);
    writeVec(p, position);
    return p;
}

zun::packet asReceived(const zun::packet& built)
{
    // Copies just the built bytes into a fresh packet, so the payload reads from its start, as one
    // taken off the network would.
    return zun::packet(built.data.data(), built.getByteLength());
}

} // namespace testclient
