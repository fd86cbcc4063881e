#include "login.h"

#include "brick.h"
#include "brickLoader.h"
#include "clock.h"
#include "combat.h"
#include "events.h"
#include "joinTransfer.h"
#include "logger.h"
#include "customFiles.h"
#include "messageDispatch.h"
#include "protectedCall.h"
#include "unifiedWorld.h"

#include <cstdlib>

namespace {

bool nameTaken(const unifiedWorld& world, const std::string& name)
{
    for (const clientData* other : world.clients)
        if (other->playerName == name)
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
    name = unique;

    sendLoginAccepted(world, client);
    world.admitClient(client);
    zun::info("New guest from " + client->handle->getIP() + " now known as " + name + " their netID is " +
              std::to_string(client->netId));
    client->playerName = name;
    for (int i = 0; i < 3; ++i)
        client->playerColor[i] = color[i];

    zun::packet joined = playerListMessage(true, name, client->netId);
    for (clientData* other : world.clients)
        world.sendToClient(other, joined);
    world.playSound("PlayerConnect", 1.0f, 1.0f);
    world.messageAll("[colour='FF0000FF']" + escapeMarkup(name) + " connected.", "server");
    sendInitalDataFirstHalf(world, client, client->handle);
    clientJoin(client);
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
    uint32_t version = static_cast<uint32_t>(message->readUInt(32));
    if (version != acceptedClientVersion) {
        if (version != silentlyRefusedVersion)
            zun::info("Kicking client with outdated client version!");
        world.udpServer->kick(client->handle, zun::kickReasonGame);
        return;
    }
    if (message->readBit()) {
        zun::info("Sending custom file list to client, files: " + std::to_string(world.customFiles.size()));
        sendCustomFileList(world, client);
        return;
    }
    // A login is taken only while the client awaits one.
    if (!client->awaitingLogin) {
        zun::debug("Ignoring a second login from " + client->handle->getIP());
        return;
    }
    client->awaitingLogin = false;
    bool verified = message->readBit();
    if (verified) {
        // Until the master server can vouch for a claimed account, such a
        // login is refused; its name is shown to nobody.
        zun::info("Refusing a logged-in login from " + client->handle->getIP() +
                  ": there is no master server to verify it.");
        world.udpServer->kick(client->handle, zun::kickReasonGame);
        return;
    }
    std::string name = message->readString();
    float color[3];
    for (float& c : color)
        c = message->readFloat();
    if (!allFinite({color[0], color[1], color[2]})) {
        zun::error("Guest login from " + client->handle->getIP() + " has a colour that is not a number.");
        world.udpServer->kick(client->handle, zun::kickReasonGame);
        return;
    }
    admitGuest(world, client, name, color);
}

void handleLoadingStageTwo(unifiedWorld& world, clientData* client)
{
    // Once per admission, after the first half.
    if (!client->admitted() || client->secondHalfSent)
        return;
    client->secondHalfSent = true;
    zun::info("Client " + client->playerName + " started stage two of loading.");
    sendInitialDataSecondHalf(world, client, client->handle);
    world.spawnPlayer(client, 100, 700, 100);
}
