#pragma once
// The game's own messages on top of the transport: builders of what a client
// sends (4-bit type first) and a decoder of what the server sends (5-bit type
// first). Every builder returns a payload ready for testClient::send.

#include "packet.h"
#include "protocol.h"
#include "serverMessages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testclient {

inline constexpr uint32_t gameClientVersion = 10018;

using clientType = zun::clientMessage;

// Login and loading.
zun::packet guestLogin(const std::string& name, colour3 colour = {}, uint32_t version = gameClientVersion);
zun::packet verifiedLogin(const std::string& name, const std::string& keyHash, colour3 colour,
                          uint32_t version = gameClientVersion);
zun::packet fileListRequest(uint32_t version = gameClientVersion);
zun::packet loadingStageTwo();

// Building. Grid x and z travel offset by 8192 in 14 bits, so -8192..8191.
struct brickPlacement {
    int gridX = 0;
    unsigned gridY = 0;
    int gridZ = 0;
    bool halfX = false;
    bool halfY = false;
    bool halfZ = false;
    colour4 colour{1, 1, 1, 1};
    unsigned angle = 0;
    unsigned material = 0;
    // A basic brick carries its three sizes; a special one a catalogue type id.
    bool basic = true;
    unsigned width = 1;
    unsigned height = 1;
    unsigned length = 1;
    unsigned typeId = 0;
};
zun::packet plantBrick(const brickPlacement& brick);
zun::packet undoBrick();
zun::packet selectionBox(vec3 first, vec3 second);

// The three wrench forms; the wrench dialog (type 21) uses the same records.
zun::packet submitWheelWrench(const wheelSettings& wheel);
zun::packet submitSteeringWrench(const steeringSettings& steering);
zun::packet submitBrickWrench(const brickSettings& settings);

// Movement key bits of playerInput; bits 0..4 also drive a car (bit 4 brakes).
inline constexpr unsigned keyForward = 1u << 0;
inline constexpr unsigned keyBackward = 1u << 1;
inline constexpr unsigned keyLeft = 1u << 2;
inline constexpr unsigned keyRight = 1u << 3;
inline constexpr unsigned keyJump = 1u << 4;
inline constexpr unsigned keyCrouch = 1u << 5;
// Any slot of 3..7 means nothing in hand.
inline constexpr unsigned noSlot = 7;

struct playerInputState {
    unsigned keys = 0;
    bool jump = false;
    bool fire = false;
    bool jet = false;
    std::optional<colour4> paint;
    vec3 direction{0, 0, 1};
    unsigned slot = noSlot;
    std::optional<vec3> camera;
    bool typing = false;
    struct motion {
        vec3 position;
        vec3 velocity;
    };
    std::optional<motion> reported;
};
zun::packet playerInput(const playerInputState& input);

zun::packet chatInput(const std::string& line);
zun::packet pingReply(uint32_t id);
zun::packet luaAccessRequest(const std::string& digest);
zun::packet evalCode(const std::string& digest, const std::string& source);
zun::packet clickRay(bool primary, vec3 origin, vec3 direction, unsigned slot = noSlot);
zun::packet dropHeldItem(unsigned slot);
struct nodeColourChoice {
    std::string node;
    uint8_t r = 255, g = 255, b = 255;
};
zun::packet appearancePrefs(unsigned appearance, const std::vector<nodeColourChoice>& nodes);
zun::packet adminOrbEnter();
zun::packet adminOrbLeave(vec3 position);

// Car loading (type 11): one part per message. Positions are car-local.
struct carLight {
    colour3 colour;
    vec3 offset;
    bool spotlight = false;
    vec3 direction{0, 0, 1};
    float cosine = 1;
};
// A wheel record as the car's description has it; the settings go in the
// load's own order, which is not the wrench's.
using carWheel = defineBrickCar::wheel;
// What both brick forms share: the place (height in plates) and the looks.
struct carBrickLooks {
    vec3 position;
    unsigned height = 0;
    bool halfPlate = false;
    unsigned angle = 0;
    // Class 1 means value + 1000, class 2 value + 2000.
    unsigned materialClass = 0;
    unsigned materialValue = 0;
    std::array<uint8_t, 4> colour{255, 255, 255, 255};
};
struct carBasicBrick : carBrickLooks {
    unsigned width = 1, heightPlates = 1, length = 1;
};
struct carSpecialBrick : carBrickLooks {
    unsigned typeId = 0;
};
zun::packet loadCarHeader(unsigned basicCount, unsigned specialCount, bool asVehicle, vec3 position);
zun::packet loadCarLights(const std::vector<carLight>& lights);
zun::packet loadCarWheels(const std::vector<carWheel>& wheels);
zun::packet loadCarBasicBricks(const std::vector<carBasicBrick>& bricks);
zun::packet loadCarSpecialBricks(const std::vector<carSpecialBrick>& bricks);
// A part number with nothing after it (5 to 7 carry nothing).
zun::packet loadCarEmptyPart(unsigned subType);

// A whole saved car.
struct savedCar {
    bool asVehicle = true;
    vec3 position;
    std::vector<carLight> lights;
    std::vector<carWheel> wheels;
    std::vector<carBasicBrick> basic;
    std::vector<carSpecialBrick> special;
};
// Bricks one brick message carries at most: its count has 6 bits.
inline constexpr std::size_t carBricksPerMessage = 63;
// Every message of the car: the header (several, whose counts add up, past
// 1,023 bricks of a kind), lights, wheels, then the basic and the special
// bricks in messages of up to 63. The server completes the car on the last
// to arrive, whatever the order in which they are sent; only a car of several
// headers needs them first, or the first to arrive after the bricks would
// complete it early.
std::vector<zun::packet> loadCarMessages(const savedCar& car);

// A built payload as it arrives off the wire: whole bytes, cursor at bit 0,
// and an end the decoder can see. Decoders need that end for the car form of
// the wrench dialog and to report truncation.
zun::packet asReceived(const zun::packet& built);

// Decodes one server payload from its cursor. Unknown types and fields past
// the payload's end are reported, never thrown.
serverMessage decodeServerMessage(const zun::packet& payload);

} // namespace testclient
