/*
 * Wraps a non-blocking IPv4 UDP socket, bound to a given local address, behind the transport's
 * datagram socket interface. The constructor either leaves an open descriptor or records the
 * reason in `failure` and leaves the descriptor at -1, and openBoundUdpSocket hands out only
 * sockets that opened. receive drains up to maxCount waiting datagrams into newly allocated
 * packets stamped with their sender. sendManyTo sends through sendTo one datagram at a time and
 * stops at the first that does not wholly go out.
 */
#include "boundUdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testclient {

namespace {

// Large enough for any UDP payload over IPv4, so a datagram read into the buffer is never cut
// short.
constexpr std::size_t largestDatagram = 65536;

class boundUdpSocket : public zun::datagramSocket {
public:
    int descriptor = -1;
    std::string failure;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(largestDatagram);

    explicit boundUdpSocket(const std::string& source)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1) {
            failure = "not an IPv4 address: " + source;
            return;
        }
        descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The port is left at zero, so bind takes a free port the system picks; on failure the
        // descriptor is closed and reset so isOpen reports false.
        if (descriptor < 0 || bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            failure = std::strerror(errno);
            if (descriptor >= 0)
                ::close(descriptor);
            descriptor = -1;
        }
    }
    ~boundUdpSocket() override
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    bool isOpen() const override { return descriptor >= 0; }

    zun::receiveStatus receive(std::vector<zun::packet*>& out, int maxCount) override
    {
        if (descriptor < 0)
            return zun::receiveStatus::failed;
        int taken = 0;
        while (taken < maxCount) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t length = recvfrom(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length < 0) {
                // An empty queue ends this call; EINTR ends it too rather than being retried.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    break;
                failure = std::strerror(errno);
                // Datagrams already taken are still reported as received, with the error text kept
                // in `failure`.
                return taken > 0 ? zun::receiveStatus::received : zun::receiveStatus::failed;
            }
            // Allocated with new and pushed to `out`; nothing here deletes it, so the caller owns
            // it.
            zun::packet* p = new zun::packet(buffer.data(), static_cast<unsigned>(length));
            p->sourceAddress.host = from.sin_addr.s_addr;
            // Host and port stay in network byte order as recvfrom gives them, and sendTo writes
            // them back unchanged.
            p->sourceAddress.port = from.sin_port;
            out.push_back(p);
            ++taken;
        }
        return taken > 0 ? zun::receiveStatus::received : zun::receiveStatus::nothingWaiting;
    }

    bool sendTo(const IPaddress& to, std::span<const unsigned char> bytes) override
    {
        if (descriptor < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = to.host;
        address.sin_port = to.port;
        ssize_t sent = sendto(descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                              sizeof address);
        if (sent < 0)
            failure = std::strerror(errno);
        // A short send also counts as failure, though no error text is recorded for it.
        return sent == static_cast<ssize_t>(bytes.size());
    }

    int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams) override
    {
        int sent = 0;
        for (const auto& bytes : datagrams) {
            // Stopping at the first failure makes the count the number of leading datagrams that
            // went out.
            if (!sendTo(to, bytes))
                break;
            ++sent;
        }
        return sent;
    }

    std::string lastFailure() const override { return failure; }
};

} // namespace

std::unique_ptr<zun::datagramSocket> openBoundUdpSocket(const std::string& source)
{
    auto socket = std::make_unique<boundUdpSocket>(source);
    if (!socket->isOpen())
        return nullptr;
    return socket;
}

std::string loopbackSource(unsigned n)
{
    // 127.0.0.2 .. 127.0.0.254, then 127.0.1.1 .. : no .0, .255 or 127.0.0.1.
    unsigned index = n + 2;
    unsigned third = 0;
    if (index > 254) {
        index -= 255;
        third = 1 + index / 254;
        index = 1 + index % 254;
    }
    return "127.0." + std::to_string(third) + "." + std::to_string(index);
}

} // namespace testclient
