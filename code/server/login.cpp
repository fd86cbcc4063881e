#include "login.h"

#include "brick.h"
#include "brickLoader.h"
#include "clock.h"
#include "combat.h"
#include "events.h"
#include "joinTransfer.h"
#include "logger.h"
#include "masterServer.h"
#include "playerVerification.h"
#include "customFiles.h"
#include "messageDispatch.h"
#include "protectedCall.h"
#include "unifiedWorld.h"

#include <cstdlib>
#include <vector>

namespace {

void setColor(clientData* client, const float color[3])
{
    for (int i = 0; i < 3; ++i)
        client->playerColor[i] = color[i];
}

bool nameTaken(const unifiedWorld& world, const std::string& name)
{
    // A claimed name still waiting for the master server is nobody's yet.
    for (const clientData* other : world.clients)
        if (other->admitted() && other->playerName == name)
            return true;
    return false;
}

void admitGuest(unifiedWorld& world, clientData* client, const std::string& requested, const float color[3])
{
    std::string name = printableName(requested);
    if (world.hasNonoWord(name))
        name = world.replaceNonoWords(name);
    bool empty = name.empty();
    name += "_Guest";
    zun::server* transport = world.udpServer;
    if (name.size() > maxGuestNameWithSuffix || empty) {
        transport->kick(client->handle, zun::kickReasonGame);
        return;
    }
    if (name.size() > maxGuestNameLength)
        name.resize(maxGuestNameLength);
    // A suffix drawn until the name is unique: two players never share a name.
    std::string unique = name;
    while (nameTaken(world, unique))
        unique = name + "_" + std::to_string(std::rand());
    client->playerName = unique;
    setColor(client, color);
    admitPlayer(world, client, false);
}

// The claimed name is shown to nobody until the master server vouches for it.
void beginVerifiedLogin(unifiedWorld& world, clientData* client, const std::string& name, const std::string& hash,
                        const float color[3])
{
    if (!masterServerSet()) {
        zun::info("Refusing a logged-in login from " + client->handle->getIP() + ": no master server is set.");
        world.udpServer->kick(client->handle, zun::kickReasonGame);
        return;
    }
    client->playerName = printableName(name);
    setColor(client, color);
    client->loginState = loginPending;
    startVerification(world, client, hash, name);
    world.udpServer->extendAdmission(
        client->handle, static_cast<uint32_t>(masterSettings().verificationTimeoutMs) + verificationAdmissionMarginMs);
}

// The player comes once the whole second half has been queued.
void continueStageTwo(unifiedWorld& world, clientData* client, uint64_t deadlineMs)
{
    if (continueInitialDataSecondHalf(world, client, deadlineMs))
        world.spawnPlayer(client, 100, 700, 100);
}

} // namespace

std::string printableName(const std::string& name)
{
    std::string kept;
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            kept += c;
    }
    return kept;
}

void admitPlayer(unifiedWorld& world, clientData* client, bool verified)
{
    world.udpServer->admit(client->handle);
    sendLoginAccepted(world, client);
    world.admitClient(client);
    const std::string& name = client->playerName;
    zun::info(std::string(verified ? "New logged in user from " : "New guest from ") + client->handle->getIP() +
              " now known as " + name + " their netID is " + std::to_string(client->netId));
    zun::packet joined = playerListMessage(true, name, client->netId);
    for (clientData* other : world.clients)
        world.sendToClient(other, joined);
    world.playSound("PlayerConnect", 1.0f, 1.0f);
    world.messageAll("[colour='FF0000FF']" + escapeMarkup(name) + " connected.", "server");
    sendInitalDataFirstHalf(world, client, client->handle);
    clientJoin(client);
}

void sendLoginAccepted(unifiedWorld& world, clientData* client)
{
    zun::packet accepted;
    accepted.writeUInt(loginAcceptedType, 5);
    accepted.writeBit(true);
    accepted.writeUInt(zun::getServerTime(), 32);
    accepted.writeUInt(static_cast<uint32_t>(world.loader ? world.loader->specialCount : 0), 10);
    accepted.writeUInt(world.dynamicTypes.size(), 10);
    accepted.writeUInt(world.itemTypes.size(), 10);
    world.sendToClient(client, accepted);
}

void handleClientLogin(unifiedWorld& world, clientData* client, zun::packet* message)
{
    // One login per connection; after it, not even the version is looked at.
    if (!client->awaitingLogin) {
        zun::debug("Ignoring a second login from " + client->handle->getIP());
        return;
    }
    uint32_t version = static_cast<uint32_t>(message->readUInt(32));
    // What follows the version is laid out by it: a client of another
    // version is refused without a look at the rest.
    if (endedEarly(client, message, clientMessage::clientLogin))
        return;
    if (version != acceptedClientVersion) {
        if (version != silentlyRefusedVersion)
            zun::info("Kicking client with outdated client version!");
        world.udpServer->kick(client->handle, zun::kickReasonGame);
        return;
    }
    bool fileList = message->readBit();
    if (endedEarly(client, message, clientMessage::clientLogin))
        return;
    if (fileList) {
        // Once per connection, as the list goes out once.
        if (!client->fileListAsked)
            world.udpServer->extendAdmission(client->handle, fileDownloadAdmissionMs);
        sendCustomFileList(world, client);
        return;
    }
    bool verified = message->readBit();
    std::string name = message->readString();
    std::string hash = verified ? std::string(message->readString()) : std::string();
    float color[3];
    for (float& c : color)
        c = message->readFloat();
    if (endedEarly(client, message, clientMessage::clientLogin))
        return;
    client->awaitingLogin = false;
    if (!allFinite({color[0], color[1], color[2]})) {
        zun::error(std::string(verified ? "Logged-in" : "Guest") + " login from " + client->handle->getIP() +
                   " has a colour that is not a number.");
        world.udpServer->kick(client->handle, zun::kickReasonGame);
        return;
    }
    if (verified)
        beginVerifiedLogin(world, client, name, hash, color);
    else
        admitGuest(world, client, name, color);
}

void handleLoadingStageTwo(unifiedWorld& world, clientData* client)
{
    // Once per admission, after the first half.
    if (!client->admitted() || client->secondHalfSent)
        return;
    client->secondHalfSent = true;
    zun::info("Client " + client->playerName + " started stage two of loading.");
    beginInitialDataSecondHalf(world, client);
    // A first slice at once: a small world goes out whole, the player with it.
    continueStageTwo(world, client, secondHalfDeadline());
}

void continueLoadingStageTwo(unifiedWorld& world)
{
    std::vector<int32_t> loading;
    for (const clientData* client : world.clients)
        if (secondHalfUnderway(client))
            loading.push_back(client->netId);
    // One share of the tick for them all, taken in joining order. A spawn
    // raises script events, which may remove any client.
    const uint64_t deadlineMs = secondHalfDeadline();
    for (int32_t netId : loading)
        if (clientData* client = world.clientByNetId(netId))
            continueStageTwo(world, client, deadlineMs);
}
