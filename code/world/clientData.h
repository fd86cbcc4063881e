#pragma once
// The server's record of one connected player, and the messages that tell
// its client about control, pings and text.

#include "brick.h"
#include "inputLogLimit.h"
#include "inputPace.h"
#include "physics.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class brick;
class brickCar;
class dynamic;
class emitter;
class item;
class light;
struct secondHalfCursor;
class unifiedWorld;
typedef void CURL;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

// The net id of a record not yet admitted: never issued, matched by no lookup.
inline constexpr int32_t unadmittedNetId = -1;

// Message types of this record.
inline constexpr unsigned controlStateType = 13;
inline constexpr unsigned pingType = 14;
inline constexpr unsigned textMessageType = 27;
inline constexpr unsigned cameraDetailsType = 4;

enum class controlSubType : unsigned { startControlling = 0, mountCar = 1, stopControlling = 2, transformUpdate = 3 };
enum class textSubType : unsigned { chatLine = 0, bottomPrintLine = 1, consoleLine = 2 };

// An object of the world by address and id: ids are reused, so it is the
// same object only while both still match.
template <typename object>
struct worldRef {
    object* at = nullptr;
    int32_t id = 0;
};

// A text message's type and sub-type; the caller appends the body.
zun::packet textMessage(textSubType sub);

class clientData {
public:
    bool canBuild = true;
    bool awaitingLogin = true;
    CURL* authRequest = nullptr;
    int32_t loginState = 0;
    int32_t accountId = 0;
    int32_t nextWheelNumber = 0;
    int32_t nextWheelBrickNumber = 0;
    // SDL milliseconds of the last position report and of the last share of
    // its correction applied.
    uint32_t correctionTime = 0;
    uint32_t correctionApplied = 0;
    btVector3 positionCorrection{0, 0, 0};
    emitter* leftJetEmitter = nullptr;
    emitter* rightJetEmitter = nullptr;
    emitter* paintEmitter = nullptr;
    emitter* orbEmitter = nullptr;
    bool canJet = true;
    bool typing = false;
    // The typing state the others last heard of.
    bool typingTold = false;
    // Preferences stored but not yet shown: the appearance pace held them back.
    bool appearanceHeldBack = false;
    inputPaces paces;
    // The player's line when a plant or undo is refused, one a second at most.
    zun::logLimit buildRefusalLines{1000};
    // The player's line when another of its actions is refused, likewise.
    zun::logLimit actionRefusalLines{1000};
    // By kind of line; the kinds are the handlers' own, so this stays small.
    std::map<std::string, inputLogLimit> inputLogs;
    std::vector<btVector3> nodeColorValues;
    std::vector<std::string> nodeNames;
    int32_t appearance = 0;
    brickList ownBricks{&brick::ownerPlace};
    float playerColor[3] = {1, 1, 1};
    bool evalAccess = false;
    // Wrong Lua access digests this connection has sent.
    int32_t wrongDigests = 0;
    // Grows a piece at a time, never copied whole, however many bricks the
    // player plants.
    std::deque<int32_t> undoList;
    int32_t netId = unadmittedNetId;
    std::string playerName = "Unnamed";
    // The brick whose wrench dialog is open.
    brick* wrenchBrick = nullptr;
    zun::serverClientHandle* handle = nullptr;
    dynamic* player = nullptr;
    bool noRotationControl = false;
    dynamic* cameraTarget = nullptr;
    bool inAdminOrb = false;
    bool cameraBound = false;
    bool freeLook = true;
    float cameraPosition[3] = {0, 0, 0};
    float cameraDirection[3] = {0, 0, 0};
    bool cameraDirty = false;
    brickCar* drivenCar = nullptr;
    std::vector<light*> pendingLights;
    brickCar* pendingCar = nullptr;
    bool pendingWheelsDone = false;
    bool pendingLightsDone = false;
    bool pendingAsVehicle = false;
    bool pendingHeaderDone = false;
    int32_t pendingBasicLeft = 0;
    int32_t pendingSpecialLeft = 0;
    btVector3 pendingPosition{0, 0, 0};
    // Bricks the load's brick messages have counted, kept or not; with the
    // bricks still expected it bounds the load's size.
    int32_t pendingBricksReceived = 0;
    uint32_t lastCarLoadMs = 0;
    // Items this connection dropped, oldest first; those still lying free
    // count against its limit of dropped items.
    std::vector<worldRef<item>> droppedItems;
    uint32_t lastCarPacketMs = 0;
    uint32_t lastChatMs = 0;
    // When the last selection box was taken; none yet at connection.
    std::optional<uint32_t> lastSelectionMs;
    uint32_t pingSentMs = 0;
    uint32_t pingReplyMs = 0;
    uint32_t pingId = 0;
    bool awaitingPing = false;
    // The second half of the world went out; once per admission.
    bool secondHalfSent = false;
    // The custom-file list is answered once per connection; descriptions
    // [fileListNext, fileListEnd) are still to go.
    bool fileListAsked = false;
    std::size_t fileListNext = 0;
    std::size_t fileListEnd = 0;
    // Where the second half has got to while it is still going out.
    std::shared_ptr<secondHalfCursor> secondHalf;
    // While the second half sends the world's bricks, those of `allBricks`
    // from joinNext on whose worldOrder is not past joinEnd are still to go:
    // the bricks there when it began, which the world keeps in order, moving
    // joinNext on when the brick it names leaves. None while no transfer of
    // bricks is going on. joinSkip: bricks among them that reach the client
    // through their own announcement.
    brick* joinNext = nullptr;
    uint64_t joinEnd = 0;
    std::unordered_set<const brick*> joinSkip;
    // The next ids of the kinds whose makings are announced only when the
    // object is made, as they were when the client connected (bricks: the
    // first not yet announced): an object under them was made before, so a
    // join transfer's copy of its making is the client's first word of it.
    // Any later one reached the client through its own announcement.
    struct idsAtConnection {
        uint32_t bricks = 0;
        uint32_t bodies = 0;
        uint32_t cars = 0;
        uint32_t ropes = 0;
        int64_t loops = 0;
        uint32_t lights = 0;
        uint32_t emitters = 0;
        uint32_t players = 0;
    };
    idsAtConnection firstIdsHeard;
    // Which connection to the world this is (the first is 1).
    uint64_t connectedAs = 0;
    // Of the objects there before it connected, those under these ids have
    // been copied to it by the join transfer; any other it has not heard of,
    // and hears nothing of until its copy. Car loops and positional loops are
    // copied as two lists, each in the order of its ids.
    uint32_t lightsCopiedBelow = 0;
    uint32_t emittersCopiedBelow = 0;
    uint32_t bodiesCopiedBelow = 0;
    uint32_t carsCopiedBelow = 0;
    uint32_t ropesCopiedBelow = 0;
    int64_t carLoopsCopiedBelow = 0;
    int64_t positionalLoopsCopiedBelow = 0;

    // The world this record sends through.
    unifiedWorld* world = nullptr;

    clientData(unifiedWorld* owner, zun::serverClientHandle* slot) : handle(slot), world(owner) {}

    bool admitted() const { return netId != unadmittedNetId; }
    // Whether the player's joining reached this client: every client there
    // when a player is admitted hears of it, and a client's own login lists
    // those admitted before.
    bool heardOfPlayer(const clientData& player) const
    {
        return player.admitted() && (admitted() || static_cast<uint32_t>(player.netId) >= firstIdsHeard.players);
    }
    // The wrench dialog closes, answered or its brick gone: it keeps no room
    // for an answer any more.
    void closeWrenchDialog()
    {
        wrenchBrick = nullptr;
        paces.giveUpAnswerRoom();
    }

    // Control `target` (null: nothing).
    void setControlling(dynamic* target);
    // Tells the client its controlled body's transform at once.
    void forceTransformUpdate();
    void sendPing();
    void message(const std::string& text, const std::string& category);
    // `ms` is sent as its low 16 bits; callers keep it within 0..65534.
    void bottomPrint(const std::string& text, int ms);
    // "mountCar": the player has climbed into a car.
    void sendMountCar();
    void consoleLine(const std::string& line);
    // `cameraDetails`: what the camera follows or where it stands, and the car
    // driven. Leaves `cameraDirty` alone.
    void sendCameraDetails();
};
