#pragma once
// The UDP socket under the transport, behind an interface so that tests can
// run the transport over an in-memory network.

#include "packet.h"

#include <SDL_net.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zun {

enum class receiveStatus {
    received,       // at least one datagram
    nothingWaiting, // no datagram waiting
    notReady,       // data reported but none received
    failed          // the socket check or receive failed
};

class datagramSocket {
public:
    virtual ~datagramSocket() = default;
    virtual bool isOpen() const = 0;
    // Appends up to maxCount waiting datagrams to `out` as received packets
    // (sourceAddress set). Never blocks.
    virtual receiveStatus receive(std::vector<packet*>& out, int maxCount) = 0;
    // One datagram at once.
    virtual bool sendTo(const IPaddress& to, std::span<const unsigned char> bytes) = 0;
    // Several datagrams to one address; returns how many went out.
    virtual int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams) = 0;
    // Text of the last failure, for error messages.
    virtual std::string lastFailure() const = 0;
};

// A real UDP socket through SDL_net. Port 0 takes any free port. A
// receiveBufferBytes above 0 is asked of the system, and what it granted is
// logged; 0 keeps the system's default.
std::unique_ptr<datagramSocket> openUdpSocket(uint16_t port, int buffers, int bufferSize, int receiveBufferBytes = 0);

// The system's descriptor under an SDL_net socket, which SDL_net keeps to
// itself: the one datagram socket of this process bound where SDL_net says
// this one is. -1 when there is none, or more than one.
int systemDescriptor(UDPsocket socket);

// Host address bytes in stored order, joined by '.'.
std::string addressText(const IPaddress& address);
bool sameAddress(const IPaddress& a, const IPaddress& b);

} // namespace zun
