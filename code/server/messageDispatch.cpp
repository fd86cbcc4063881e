/*
 * Routes each message the transport delivers: receiveData gets the world from the server's user
 * data, finds the sender's record, reads a 4-bit type, drops messages whose reads ran past their
 * end, and calls the handler for that type. Connections not yet admitted may only send a login or
 * a ping reply. wireTransport installs this callback along with the connect and disconnect
 * handlers, and must run before the transport delivers anything, because receiveData depends on
 * the user data it sets.
 */
#include "messageDispatch.h"

#include "adminOrb.h"
#include "buildingMessages.h"
#include "carLoading.h"
#include "chat.h"
#include "clicksAndItems.h"
#include "connectionLife.h"
#include "logger.h"
#include "login.h"
#include "luaAccess.h"
#include "pacedInput.h"
#include "playerInput.h"
#include "selectionSlicing.h"
#include "unifiedWorld.h"

#include <array>
#include <string>

namespace {

// By message type, for log lines.
constexpr std::array<const char*, 16> messageNames = {
    "clientLogin", "loadingStageTwo", "playerInput", "plantBrick", "undoBrick", "selectionBox",
    "luaAccessRequest", "evalCode", "clickRay", "dropHeldItem", "submitWrench", "loadCar",
    "chatInput", "appearancePrefs", "adminOrbToggle", "pingReply"};

} // namespace

// A message is bad when a read reported an error or the cursor moved past the bits that arrived.
// Example: 3 bytes arrived, so 24 bits; a cursor at bit 30 means a field was read from beyond the
// data, and the message is dropped.
bool endedEarly(clientData* client, zun::packet* message, clientMessage type)
{
    // A read that failed at the buffer's end leaves the cursor where it was.
    bool failed = message->getLastError() != zun::noError;
    // Widened before the multiply so a large length cannot overflow. A length of 0 marks a packet
    // built here, where only a read error counts.
    uint64_t arrivedBits = uint64_t(message->receivedLength) * 8;
    if (!failed && (arrivedBits == 0 || message->getStreamPos() <= arrivedBits))
        return false;
    // With nothing received, the text names the buffer's end instead of a byte count.
    std::string size =
        message->receivedLength ? "its " + std::to_string(message->receivedLength) + " bytes" : "its end";
    logBadInput(client, inputLogLevel::error, "endedEarly",
                std::string("Dropped ") + messageNames[static_cast<unsigned>(type) & 15] + " message from " +
                    client->playerName + " at " + client->handle->getIP() + ": its fields run past " + size + ".");
    return true;
}

void receiveData(zun::server* server, zun::serverClientHandle* handle, zun::packet* message)
{
    // Set by wireTransport; a world must have been wired before any data arrives.
    unifiedWorld& world = *static_cast<unifiedWorld*>(server->userData);
    clientData* client = world.clientByHandle(handle);
    if (!client) {
        zun::error("Received packet from client which does not have an allocated clientData yet!");
        return;
    }
    // Four bits give the 16 message types named above.
    auto type = static_cast<clientMessage>(message->readUInt(4));
    if (endedEarly(client, message, type))
        return;
    // Until it is admitted, a connection may only log in and answer pings.
    if (!client->admitted() && type != clientMessage::clientLogin && type != clientMessage::pingReply) {
        logBadInput(client, inputLogLevel::debug, "notAdmitted",
                    "Ignoring message " + std::to_string(static_cast<unsigned>(type)) +
                        " from a client that has not been admitted");
        return;
    }
    switch (type) {
    case clientMessage::clientLogin:
        handleClientLogin(world, client, message);
        return;
    case clientMessage::loadingStageTwo:
        handleLoadingStageTwo(world, client);
        return;
    case clientMessage::playerInput:
        handlePlayerInput(world, client, message);
        return;
    case clientMessage::plantBrick:
        handlePlantBrick(world, client, message);
        return;
    case clientMessage::undoBrick:
        handleUndoBrick(world, client);
        return;
    case clientMessage::selectionBox:
        handleSelectionBox(world, client, message);
        return;
    case clientMessage::luaAccessRequest:
        handleLuaAccessRequest(world, client, message);
        return;
    case clientMessage::evalCode:
        handleEvalCode(world, client, message);
        return;
    case clientMessage::clickRay:
        handleClickRay(world, client, message);
        return;
    case clientMessage::dropHeldItem:
        handleDropHeldItem(world, client, message);
        return;
    case clientMessage::submitWrench:
        handleSubmitWrench(world, client, message);
        return;
    case clientMessage::loadCar:
        handleLoadCar(world, client, message);
        return;
    case clientMessage::chatInput:
        handleChatInput(world, client, message);
        return;
    case clientMessage::appearancePrefs:
        handleAppearancePrefs(world, client, message);
        return;
    case clientMessage::adminOrbToggle:
        handleAdminOrbToggle(world, client, message);
        return;
    case clientMessage::pingReply:
        handlePingReply(client, message);
        return;
    }
}

// Called before the transport runs, so the first connect or receive already reaches these
// handlers.
void wireTransport(zun::server& transport, unifiedWorld& world)
{
    transport.receiveCallback = receiveData;
    transport.connectCallback = onConnection;
    transport.disconnectCallback = onDisconnect;
    transport.userData = &world;
}
