#include "datagramSocket.h"

#include <cstring>

namespace zun {

namespace {

class sdlUdpSocket : public datagramSocket {
public:
    UDPsocket socket = nullptr;
    SDLNet_SocketSet socketSet = nullptr;
    UDPpacket** incoming = nullptr;
    UDPpacket** outgoing = nullptr;
    int bufferCount = 0;
    int bufferSize = 0;
    bool open = false;

    sdlUdpSocket(uint16_t port, int buffers, int size) : bufferCount(buffers), bufferSize(size)
    {
        socket = SDLNet_UDP_Open(port);
        if (!socket)
            return;
        socketSet = SDLNet_AllocSocketSet(1);
        if (!socketSet || SDLNet_UDP_AddSocket(socketSet, socket) != 1)
            return;
        incoming = SDLNet_AllocPacketV(bufferCount, bufferSize);
        outgoing = SDLNet_AllocPacketV(bufferCount, bufferSize);
        open = incoming && outgoing;
    }

    ~sdlUdpSocket() override
    {
        if (outgoing)
            SDLNet_FreePacketV(outgoing);
        if (incoming)
            SDLNet_FreePacketV(incoming);
        if (socketSet)
            SDLNet_FreeSocketSet(socketSet);
        if (socket)
            SDLNet_UDP_Close(socket);
    }

    bool isOpen() const override { return open; }

    receiveStatus receive(std::vector<packet*>& out, int maxCount) override
    {
        if (!open)
            return receiveStatus::failed;
        int ready = SDLNet_CheckSockets(socketSet, 0);
        if (ready == -1)
            return receiveStatus::failed;
        if (ready == 0)
            return receiveStatus::nothingWaiting;
        if (!SDLNet_SocketReady(socket))
            return receiveStatus::notReady;
        // RecvV fills buffers up to the array's terminating null; shorten the
        // array for a smaller allowance.
        UDPpacket* saved = nullptr;
        int limit = maxCount < bufferCount ? maxCount : bufferCount;
        if (limit < bufferCount) {
            saved = incoming[limit];
            incoming[limit] = nullptr;
        }
        int received = SDLNet_UDP_RecvV(socket, incoming);
        if (saved)
            incoming[limit] = saved;
        if (received == -1)
            return receiveStatus::failed;
        if (received == 0)
            return receiveStatus::notReady;
        for (int i = 0; i < received; ++i) {
            packet* p = new packet(incoming[i]->data, static_cast<unsigned>(incoming[i]->len));
            p->sourceAddress = incoming[i]->address;
            out.push_back(p);
        }
        return receiveStatus::received;
    }

    bool sendTo(const IPaddress& to, std::span<const unsigned char> bytes) override
    {
        if (!open || bytes.size() > static_cast<std::size_t>(bufferSize))
            return false;
        UDPpacket* buffer = outgoing[0];
        std::memcpy(buffer->data, bytes.data(), bytes.size());
        buffer->len = static_cast<int>(bytes.size());
        buffer->address = to;
        buffer->channel = -1;
        return SDLNet_UDP_Send(socket, -1, buffer) == 1;
    }

    int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams) override
    {
        if (!open)
            return 0;
        int filled = 0;
        for (const auto& bytes : datagrams) {
            if (filled >= bufferCount || bytes.size() > static_cast<std::size_t>(bufferSize))
                break;
            UDPpacket* buffer = outgoing[filled++];
            std::memcpy(buffer->data, bytes.data(), bytes.size());
            buffer->len = static_cast<int>(bytes.size());
            buffer->address = to;
            buffer->channel = -1;
        }
        if (filled == 0)
            return 0;
        return SDLNet_UDP_SendV(socket, outgoing, filled);
    }

    std::string lastFailure() const override { return SDLNet_GetError(); }
};

} // namespace

std::unique_ptr<datagramSocket> openUdpSocket(uint16_t port, int buffers, int bufferSize)
{
    return std::make_unique<sdlUdpSocket>(port, buffers, bufferSize);
}

std::string addressText(const IPaddress& address)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address.host);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

bool sameAddress(const IPaddress& a, const IPaddress& b)
{
    return a.host == b.host && a.port == b.port;
}

} // namespace zun
