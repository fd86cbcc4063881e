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

// A real UDP socket through SDL_net. Port 0 takes any free port.
std::unique_ptr<datagramSocket> openUdpSocket(uint16_t port, int buffers, int bufferSize);

// Host address bytes in stored order, joined by '.'.
std::string addressText(const IPaddress& address);
bool sameAddress(const IPaddress& a, const IPaddress& b);

} // namespace zun
