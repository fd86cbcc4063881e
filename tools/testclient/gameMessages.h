#pragma once
// The game's own messages on top of the transport: builders of what a client
// sends (4-bit type first) and a decoder of what the server sends (5-bit type
// first). Every builder returns a payload ready for testClient::send.

#include "packet.h"
#include "protocol.h"
#include "serverMessages.h"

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

// A built payload as it arrives off the wire: whole bytes, cursor at bit 0,
// and an end the decoder can see. Decoders need that end for the car form of
// the wrench dialog and to report truncation.
zun::packet asReceived(const zun::packet& built);

// Decodes one server payload from its cursor. Unknown types and fields past
// the payload's end are reported, never thrown.
serverMessage decodeServerMessage(const zun::packet& payload);

} // namespace testclient
