#pragma once
// An in-memory datagram network with seeded loss, duplication and
// reordering, so the transport can be tested without sockets or real time.

#include "datagramSocket.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace testclient {

struct networkFaults {
    double loss = 0;      // chance a datagram is dropped
    double duplicate = 0; // chance it arrives twice
    double reorder = 0;   // chance it overtakes some datagrams already waiting
    // Milliseconds of the clock (zun::getTicks) a datagram takes on its way,
    // and up to how many more, drawn for each.
    uint32_t delayMs = 0;
    uint32_t jitterMs = 0;
};

class memoryNetwork {
public:
    explicit memoryNetwork(uint64_t seed = 1);

    // A socket bound to `address`; datagrams to it land in its inbox.
    std::unique_ptr<zun::datagramSocket> open(const IPaddress& address);
    // Faults applied to datagrams sent to `address`.
    void setFaults(const IPaddress& address, const networkFaults& faults);

    uint64_t datagramsSent = 0;

    struct arrival {
        IPaddress from;
        std::vector<unsigned char> bytes;
        // When a delayed datagram may be read; it waits in the inbox till then.
        std::optional<uint32_t> dueMs;
    };
    struct endpoint {
        std::deque<arrival> inbox;
        networkFaults faults;
        bool open = false;
    };
    void deliver(const IPaddress& from, const IPaddress& to, const unsigned char* bytes, std::size_t length);
    endpoint* find(const IPaddress& address);

private:
    std::mt19937_64 rng;
    std::map<uint64_t, endpoint> endpoints;
    static uint64_t key(const IPaddress& a) { return (uint64_t(a.host) << 16) | a.port; }
};

// Address helper for tests: 127.0.0.1 (stored in network order) and a port.
IPaddress loopbackAddress(uint16_t port);
// A host of its own (an IPv4 address as text, such as loopbackSource(n)) and
// a port; 0.0.0.0 for text that is no address.
IPaddress hostAddress(const std::string& host, uint16_t port);

} // namespace testclient
