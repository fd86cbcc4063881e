#pragma once
// A world whose transport is wired to the server's own callbacks, as start-up
// wires them, with helpers that play a client: connect through the in-memory
// network, send the test client's messages, read back what the server recorded.

#include "boundUdpSocket.h"
#include "carFixture.h"
#include "connectionLife.h"
#include "gameMessages.h"
#include "joinTransfer.h"
#include "logger.h"
#include "luaFixture.h"
#include "messageDispatch.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Everything a test reads out of one recorded message.
struct readMessage {
    zun::packet p;
    explicit readMessage(const recordedMessage& m) : p(m.reader()) {}
    unsigned u(unsigned bits) { return static_cast<unsigned>(p.readUInt(static_cast<unsigned char>(bits))); }
    bool bit() { return p.readBit(); }
    float f() { return p.readFloat(); }
    std::string s() { return std::string(p.readString()); }
};

// The keyword of a named command (type 6), or "" for another type.
inline std::string keywordOf(const recordedMessage& m)
{
    if (m.type() != namedCommandType)
        return "";
    readMessage r(m);
    r.u(5);
    return r.s();
}

// The recorded messages of one type.
inline std::vector<recordedMessage> ofType(const std::vector<recordedMessage>& sent, unsigned type)
{
    std::vector<recordedMessage> out;
    for (const recordedMessage& m : sent)
        if (m.type() == type)
            out.push_back(m);
    return out;
}

// Every playerListUpdate in the messages: a join or leave when listChange,
// else typing news.
struct listed {
    zun::serverClientHandle* to;
    bool reliable;
    bool listChange;
    bool joined;
    std::string name;
    unsigned id;
};

inline std::vector<listed> playerLists(const std::vector<recordedMessage>& sent)
{
    std::vector<listed> out;
    for (const recordedMessage& m : ofType(sent, playerListUpdateType)) {
        readMessage r(m);
        r.u(5);
        listed l{m.to, m.reliable, r.bit(), r.bit(), "", 0};
        l.name = r.s();
        l.id = r.u(16);
        out.push_back(l);
    }
    return out;
}

// The text of every chat line, each from "server" to everyone.
inline std::vector<std::string> chatLines(const std::vector<recordedMessage>& sent)
{
    std::vector<std::string> out;
    for (const recordedMessage& m : ofType(sent, textMessageType)) {
        readMessage r(m);
        r.u(5);
        if (r.u(2) != static_cast<unsigned>(textSubType::chatLine))
            continue;
        std::string text = r.s();
        EXPECT_EQ(r.s(), "server");
        EXPECT_EQ(m.to, nullptr);
        out.push_back(text);
    }
    return out;
}

// A bottom print: its text and how long it shows.
struct printed {
    std::string text;
    unsigned ms;
    bool operator==(const printed&) const = default;
};

// Every bottom print sent to the client, in order.
inline std::vector<printed> bottomPrints(const std::vector<recordedMessage>& sent, const clientData* client)
{
    std::vector<printed> out;
    for (const recordedMessage& m : ofType(sent, textMessageType)) {
        readMessage r(m);
        r.u(5);
        if (m.to != client->handle || r.u(2) != static_cast<unsigned>(textSubType::bottomPrintLine))
            continue;
        std::string text = r.s();
        out.push_back({text, r.u(16)});
    }
    return out;
}

// A basic plant in the colour, angle and material the building tests look for.
inline testclient::brickPlacement basicBrickAt(int x, int y, int z, int width = 2, int height = 3, int length = 2)
{
    testclient::brickPlacement b;
    b.gridX = x;
    b.gridY = static_cast<unsigned>(y);
    b.gridZ = z;
    b.colour = {0.25f, 0.5f, 0.75f, 1.0f};
    b.angle = 1;
    b.material = 7;
    b.width = static_cast<unsigned>(width);
    b.height = static_cast<unsigned>(height);
    b.length = static_cast<unsigned>(length);
    return b;
}

inline zun::packet basicPlant(int x, int y, int z, int width = 2, int height = 3, int length = 2)
{
    return testclient::plantBrick(basicBrickAt(x, y, z, width, height, length));
}

// The parts of the server that every handler test needs wired, on top of a
// fixture that has a world and a transport.
template <typename base>
struct wiredServer : base {
    std::vector<std::unique_ptr<zun::datagramSocket>> clientSockets;
    uint16_t clientPort = 100;
    unsigned hosts = 0;

    void wire()
    {
        common_lua = this->world.get();
        wireTransport(*this->transport, *this->world);
        for (const char* sound : {"PlayerConnect", "PlayerLeave", "ClickPlant", "FastImpact"})
            this->world->addSoundType(sound, std::string(sound) + ".wav");
        this->recorder.take();
    }

    void unwire()
    {
        this->transport->receiveCallback = nullptr;
        this->transport->connectCallback = nullptr;
        this->transport->disconnectCallback = nullptr;
    }

    // A client that has done the transport's handshake from `address`; its
    // record comes from the connect callback.
    clientData* connect(const IPaddress& address)
    {
        auto socket = this->net.open(address);
        zun::packet request;
        request.writeUInt(zun::connectionRequestCode, 32);
        socket->sendTo(testclient::loopbackAddress(20000), {request.data.data(), request.getByteLength()});
        clientSockets.push_back(std::move(socket));
        this->transport->run();
        for (clientData* client : this->world->clients)
            if (zun::sameAddress(client->handle->clientAddress, address))
                return client;
        ADD_FAILURE() << "no record for the new connection";
        return nullptr;
    }
    // From 127.0.0.1, on a port of its own.
    clientData* connect() { return connect(testclient::loopbackAddress(clientPort++)); }
    // From a loopback address of its own, as a player on another host: the
    // transport holds only a few connections of one address that have not
    // logged in yet.
    clientData* connectFromOwnHost()
    {
        return connect(testclient::hostAddress(testclient::loopbackSource(hosts++), clientPort++));
    }

    // Hands one message to the receive callback, as the transport does: in
    // whole bytes, with the end it arrived with.
    void send(zun::serverClientHandle* handle, zun::packet message)
    {
        zun::packet arrived = message.receivedLength ? message : testclient::asReceived(message);
        arrived.seek(0);
        receiveData(this->transport.get(), handle, &arrived);
    }
    void send(clientData* client, zun::packet message) { send(client->handle, std::move(message)); }

    // A connected guest, admitted under `name`, its join messages taken.
    clientData* guest(const std::string& name)
    {
        clientData* client = connect();
        send(client, testclient::guestLogin(name));
        this->recorder.take();
        return this->world->clientByHandle(client->handle);
    }

    // The reason of the kick datagram that reached `address`; 0 for none.
    uint32_t kickReasonAt(const IPaddress& address)
    {
        testclient::memoryNetwork::endpoint* end = this->net.find(address);
        if (!end)
            return 0;
        for (const auto& arrival : end->inbox) {
            zun::packet datagram(arrival.bytes.data(), static_cast<unsigned>(arrival.bytes.size()));
            if (datagram.readUInt(5) == 31)
                return static_cast<uint32_t>(datagram.readUInt(32));
        }
        return 0;
    }

    void leave(clientData* client) { this->transport->kick(client->handle, zun::kickReasonGame); }
};

// The server's handlers over a world fixture (with Lua added), by default
// the plain world.
template <typename worldBase = worldFixture>
struct handlerFixtureOf : wiredServer<withLua<worldBase>> {
    void SetUp() override
    {
        withLua<worldBase>::SetUp();
        this->wire();
    }

    // A stand-in for the script binding that kicks a player by id.
    void defineKickClient()
    {
        this->define("kickClient", [](lua_State* L) -> int {
            auto id = lua_tointeger(L, 1);
            lua_settop(L, 0);
            if (clientData* c = common_lua->clientByNetId(id))
                common_lua->udpServer->kick(c->handle, zun::kickReasonGame);
            return 0;
        });
    }
    void TearDown() override
    {
        this->unwire();
        zun::logger::setDebug(false);
        withLua<worldBase>::TearDown();
    }
};

struct handlerFixture : handlerFixtureOf<> {};

// The wired server on a world with physics, a wheel and a steering type, for
// handlers that meet brick cars.
struct carHandlerFixture : handlerFixtureOf<carWorld> {};

} // namespace testsupport
