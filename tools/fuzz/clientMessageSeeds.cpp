/*
 * Builds the test client's messages as seed material. Small helpers fill in placements, wrench
 * settings and input state with fixed values that are not the defaults. everyClientMessage pairs
 * one of each message with a short name, and joinAndBuild puts a subset in the order a player
 * sends them after logging in. wireBytes turns any built packet into the byte string that seeds
 * and scripts carry.
 */
#include "clientMessageSeeds.h"

#include "gameMessages.h"

namespace fuzz {

namespace {

// Catalogue ids of the shipped special types.
constexpr unsigned rampType = 7;
// The ids 7 to 10 are used as the typeId of special placements, the same range the build save
// seeds plant as special types.
constexpr unsigned wheelType = 8;
constexpr unsigned seatType = 9;
constexpr unsigned terrainType = 10;

// Every placement is 2 wide, 3 high and 2 long with one fixed colour; specialAt starts from this,
// so special placements carry the same dimensions and colour.
testclient::brickPlacement basicAt(int x, unsigned y, int z)
{
    testclient::brickPlacement b;
    b.gridX = x;
    b.gridY = y;
    b.gridZ = z;
    b.width = 2;
    b.height = 3;
    b.length = 2;
    b.colour = {0.25f, 0.5f, 0.75f, 1.0f};
    return b;
}

// Only basic, typeId and angle change from basicAt; angle 1 makes the placement differ from the
// default angle.
testclient::brickPlacement specialAt(unsigned type, int x, unsigned y, int z)
{
    testclient::brickPlacement b = basicAt(x, y, z);
    b.basic = false;
    b.typeId = type;
    b.angle = 1;
    return b;
}

// The light, print face and loop sound are all set, so a brick wrench seed reaches more of the
// settings than a blank form would.
testclient::brickSettings litBrick()
{
    testclient::brickSettings settings;
    settings.name = "door";
    settings.loopSound = 3;
    settings.printFaces = 1;
    settings.light = testclient::lightSettings{{1, 0.5f, 0.25f}, true, 30, 10, 20};
    return settings;
}

// Two movement keys, jump, fire, a paint colour, a slot, a camera and a reported motion are all
// set, so one input message carries every part of the state.
testclient::playerInputState walking()
{
    testclient::playerInputState input;
    input.keys = testclient::keyForward | testclient::keyLeft;
    input.jump = true;
    input.fire = true;
    input.paint = testclient::colour4{1, 0, 0, 1};
    input.slot = 1;
    input.camera = testclient::vec3{1, 2, 3};
    input.reported = testclient::playerInputState::motion{{0, 5, 0}, {1, 0, 1}};
    return input;
}

} // namespace

std::vector<namedMessage> everyClientMessage()
{
    using namespace testclient;
    // One 64-character digest serves the verified login, the Lua access request and the code
    // evaluation.
    const std::string digest(64, 'a');
    // The plants sit 4 apart along x at the same height, ramp, wheel, seat and terrain after the
    // basic brick.
    return {
        {"guestLogin", guestLogin("Fuzzer", {0.5f, 0.25f, 1})},
        {"verifiedLogin", verifiedLogin("Builder", digest, {1, 1, 1})},
        {"fileListRequest", fileListRequest()},
        {"loadingStageTwo", loadingStageTwo()},
        {"plantBasic", plantBrick(basicAt(0, 10, 0))},
        {"plantRamp", plantBrick(specialAt(rampType, 4, 10, 0))},
        {"plantWheel", plantBrick(specialAt(wheelType, 8, 10, 0))},
        {"plantSeat", plantBrick(specialAt(seatType, 12, 10, 0))},
        {"plantTerrain", plantBrick(specialAt(terrainType, 16, 10, 0))},
        {"undoBrick", undoBrick()},
        {"selectionBox", selectionBox({-4, 0, -4}, {4, 8, 4})},
        {"wheelWrench", submitWheelWrench({})},
        {"steeringWrench", submitSteeringWrench({})},
        {"brickWrench", submitBrickWrench(litBrick())},
        {"playerInput", playerInput(walking())},
        {"chatInput", chatInput("hello [colour='FFFF0000'] world")},
        {"pingReply", pingReply(1)},
        {"luaAccessRequest", luaAccessRequest(digest)},
        {"evalCode", evalCode(digest, "print(1)")},
        {"clickRay", clickRay(true, {0, 5, -5}, {0, 0, 1}, 1)},
        {"dropHeldItem", dropHeldItem(1)},
        {"appearancePrefs", appearancePrefs(2, {{"head", 255, 128, 0}, {"torso", 0, 0, 255}})},
        {"adminOrbEnter", adminOrbEnter()},
        {"adminOrbLeave", adminOrbLeave({0, 20, 0})},
    };
}

// No login is included: the caller sends it first, so this list starts at the second loading
// stage; the undo follows the plants so that it has a brick to take back.
std::vector<zun::packet> joinAndBuild()
{
    using namespace testclient;
    return {
        loadingStageTwo(),
        plantBrick(basicAt(0, 10, 0)),
        plantBrick(specialAt(rampType, 4, 10, 0)),
        plantBrick(specialAt(wheelType, 8, 10, 0)),
        plantBrick(specialAt(seatType, 12, 10, 0)),
        submitBrickWrench(litBrick()),
        submitWheelWrench({}),
        submitSteeringWrench({}),
        undoBrick(),
        playerInput(walking()),
        chatInput("hello"),
        pingReply(0),
    };
}

std::string wireBytes(const zun::packet& message)
{
    // Only the first getByteLength() bytes of the packet's buffer are copied.
    return std::string(reinterpret_cast<const char*>(message.data.data()), message.getByteLength());
}

} // namespace fuzz
