/*
 * Wraps an SDL_net UDP socket as a datagramSocket. The constructor opens the socket, may ask for a
 * larger receive buffer, and allocates a one-socket set plus null-terminated incoming and outgoing
 * packet arrays. When systemDescriptor finds the system socket underneath, receive and sendManyTo
 * use recvmmsg and sendmmsg on it; otherwise they use SDL_net's own calls. Received datagrams are
 * copied out of the reused incoming buffers into new packets that go to the caller.
 */
#include "datagramSocket.h"

#include "logger.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace zun {

namespace {

class sdlUdpSocket : public datagramSocket {
public:
    UDPsocket socket = nullptr;
    SDLNet_SocketSet socketSet = nullptr;
    UDPpacket** incoming = nullptr;
    UDPpacket** outgoing = nullptr;
    // The length of both packet arrays, the most datagrams one receive or batched send handles,
    // and the size of headers, slices and senders.
    int bufferCount = 0;
    int bufferSize = 0;
    // True only when the socket, the set and both packet arrays were all made; every call checks
    // it first.
    bool open = false;
    // The system's socket, read and written many datagrams a call when
    // found: SDL_net asks the system twice for each datagram it reads
    // (whether one waits, then which) and once for each it sends, and under
    // a flood those calls are most of a tick.
    int descriptor = -1;
    // Sized to bufferCount only when the descriptor was found, and read only by receiveMany and
    // sendMany, which run in that case alone.
    std::vector<mmsghdr> headers;
    std::vector<iovec> slices;
    std::vector<sockaddr_in> senders;

    sdlUdpSocket(uint16_t port, int buffers, int size, int receiveBufferBytes) : bufferCount(buffers), bufferSize(size)
    {
        socket = SDLNet_UDP_Open(port);
        // Each early return leaves open false; the destructor frees whatever was made by then, in
        // reverse order.
        if (!socket)
            return;
        if (receiveBufferBytes > 0)
            askForReceiveBuffer(receiveBufferBytes);
        socketSet = SDLNet_AllocSocketSet(1);
        if (!socketSet || SDLNet_UDP_AddSocket(socketSet, socket) != 1)
            return;
        incoming = SDLNet_AllocPacketV(bufferCount, bufferSize);
        outgoing = SDLNet_AllocPacketV(bufferCount, bufferSize);
        open = incoming && outgoing;
        if (open)
            descriptor = systemDescriptor(socket);
        if (descriptor >= 0) {
            headers.resize(static_cast<std::size_t>(bufferCount));
            slices.resize(headers.size());
            senders.resize(headers.size());
        }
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
        if (descriptor >= 0)
            return receiveMany(out, maxCount);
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
        // With bufferCount 8 and maxCount 3, incoming[3] is nulled and RecvV fills at most packets
        // 0 to 2. The pointer is put back afterwards so the array keeps its length.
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
            // The buffers are reused on the next receive, so each datagram is copied into a new
            // packet that is handed to the caller.
            packet* p = new packet(incoming[i]->data, static_cast<unsigned>(incoming[i]->len));
            p->sourceAddress = incoming[i]->address;
            out.push_back(p);
        }
        return receiveStatus::received;
    }

    receiveStatus receiveMany(std::vector<packet*>& out, int maxCount)
    {
        unsigned limit = static_cast<unsigned>(std::clamp(maxCount, 0, bufferCount));
        for (unsigned i = 0; i < limit; ++i) {
            slices[i] = {incoming[i]->data, static_cast<std::size_t>(bufferSize)};
            // Each header is reset on every call because recvmmsg writes the received length and
            // the sender's address length back into it.
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof senders[i];
            headers[i].msg_hdr.msg_iov = &slices[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_DONTWAIT makes the call return at once with whatever is already queued, up to limit
        // datagrams.
        int received = recvmmsg(descriptor, headers.data(), limit, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            // An empty queue or an interrupted call counts as nothing waiting, not a failure.
            // Other errors are stored with SDLNet_SetError so lastFailure reads them.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return receiveStatus::nothingWaiting;
            SDLNet_SetError("recvmmsg: %s", std::strerror(errno));
            return receiveStatus::failed;
        }
        if (received == 0)
            return receiveStatus::nothingWaiting;
        for (int i = 0; i < received; ++i) {
            // A datagram longer than the buffer is cut, as SDL_net's own read cuts it.
            unsigned length = std::min(headers[i].msg_len, static_cast<unsigned>(bufferSize));
            packet* p = new packet(incoming[i]->data, length);
            // sockaddr_in keeps host and port in network byte order, as IPaddress does, so both
            // are copied unchanged.
            p->sourceAddress.host = senders[i].sin_addr.s_addr;
            p->sourceAddress.port = senders[i].sin_port;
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
        if (descriptor >= 0)
            return sendMany(to, datagrams);
        int filled = 0;
        for (const auto& bytes : datagrams) {
            // Filling stops at the first datagram that is too large or when the buffers run out.
            // The count returned therefore covers only the leading datagrams; later ones are not
            // sent even if they would fit.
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

    // One call for the whole batch, straight from the caller's bytes: when
    // many clients' windows open in one tick, a call per datagram is most
    // of the tick.
    int sendMany(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = to.host;
        target.sin_port = to.port;
        std::size_t count = 0;
        for (; count < datagrams.size() && count < headers.size(); ++count) {
            const auto& bytes = datagrams[count];
            // As in the SDL path, the batch ends before the first oversized datagram: of five
            // datagrams with the third too large, two are sent.
            if (bytes.size() > static_cast<std::size_t>(bufferSize))
                break;
            // iovec has no const member, but sendmmsg only reads these bytes, which stay the
            // caller's.
            slices[count] = {const_cast<unsigned char*>(bytes.data()), bytes.size()};
            headers[count] = {};
            headers[count].msg_hdr.msg_name = &target;
            headers[count].msg_hdr.msg_namelen = sizeof target;
            headers[count].msg_hdr.msg_iov = &slices[count];
            headers[count].msg_hdr.msg_iovlen = 1;
        }
        std::size_t sent = 0;
        // sendmmsg may send fewer than asked, so the loop resumes from the first unsent header. It
        // retries an interrupted call and stops at any other error or a return of 0; the result
        // counts the leading datagrams sent.
        while (sent < count) {
            int n = sendmmsg(descriptor, headers.data() + sent, static_cast<unsigned>(count - sent), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                SDLNet_SetError("sendmmsg: %s", std::strerror(errno));
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<int>(sent);
    }

    std::string lastFailure() const override { return SDLNet_GetError(); }

    void askForReceiveBuffer(int bytes)
    {
        // Looked up here because the constructor sets descriptor only after this call.
        int fd = systemDescriptor(socket);
        if (fd < 0) {
            info("UDP receive buffer left at the system's default: the socket's descriptor was not found");
            return;
        }
        const std::string asked = "UDP receive buffer: asked for " + std::to_string(bytes) + " bytes";
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
            info(asked + ", refused: " + std::strerror(errno));
            return;
        }
        int granted = 0;
        socklen_t length = sizeof granted;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
            info(asked + "; what was granted cannot be read: " + std::strerror(errno));
            return;
        }
#ifdef __linux__
        // Linux doubles the request for its bookkeeping and reports that;
        // it caps the request at net.core.rmem_max.
        const long long whole = 2LL * bytes;
#else
        const long long whole = bytes;
#endif
        // On Linux a request for 1,048,576 bytes is reported as 2,097,152 when granted whole; a
        // smaller report is logged as capped.
        info(asked + ", the system granted " + std::to_string(granted) + " bytes" +
             (granted < whole ? " (capped by the system's limit, net.core.rmem_max on Linux)" : ""));
    }
};

} // namespace

std::unique_ptr<datagramSocket> openUdpSocket(uint16_t port, int buffers, int bufferSize, int receiveBufferBytes)
{
    // An object is returned even when opening failed; callers learn that from isOpen.
    return std::make_unique<sdlUdpSocket>(port, buffers, bufferSize, receiveBufferBytes);
}

int systemDescriptor(UDPsocket socket)
{
    // For channel -1, SDL_net gives the socket's own bound address.
    const IPaddress* bound = socket ? SDLNet_UDP_GetPeerAddress(socket, -1) : nullptr;
    if (!bound)
        return -1;
    int found = -1;
    std::error_code failure;
    // If /proc/self/fd cannot be read, the error_code form leaves the loop empty and -1 results.
    // Non-numeric names are skipped, and getsockopt fails on descriptors that are not sockets,
    // such as the one this listing holds open.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failure)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc())
            continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
            local.sin_port != bound->port || local.sin_addr.s_addr != bound->host)
            continue;
        if (found >= 0)
            return -1; // two alike: no guessing
        found = fd;
    }
    return found;
}

std::string addressText(const IPaddress& address)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address.host);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

bool sameAddress(const IPaddress& a, const IPaddress& b)
{
    // Both fields are compared as stored, so the same host on another port is a different address.
    return a.host == b.host && a.port == b.port;
}

} // namespace zun
