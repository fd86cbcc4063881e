#pragma once
// A slow or lossy network in front of a real socket, for a client that plays
// behind one: each datagram either way is lost at the chance given, or held
// for its delay (and up to the jitter more) before it goes on. Delays run on
// the clock of zun::getTicks; held datagrams move on whenever the socket is
// used, so a client pumped every tick sees them within a tick.

#include "datagramSocket.h"
#include "memoryNetwork.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace testclient {

class emulatedLink : public zun::datagramSocket {
public:
    emulatedLink(std::unique_ptr<zun::datagramSocket> socket, uint64_t seed);

    // Loss, delay and jitter, each way; the rest of the faults is not used.
    // May change at any time, from any thread.
    void setFaults(const networkFaults& faults);

    bool isOpen() const override;
    zun::receiveStatus receive(std::vector<zun::packet*>& out, int maxCount) override;
    bool sendTo(const IPaddress& to, std::span<const unsigned char> bytes) override;
    int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams) override;
    std::string lastFailure() const override;

private:
    struct held {
        uint32_t dueMs;
        IPaddress address; // where it goes, or where it came from
        std::vector<unsigned char> bytes;
    };
    std::unique_ptr<zun::datagramSocket> inner;
    std::mutex lock;
    networkFaults faults;
    std::mt19937_64 rng;
    std::deque<held> outgoing, incoming;

    // False when the datagram is lost; otherwise when it may move on.
    bool admit(uint32_t& dueMs);
    static void hold(std::deque<held>& queue, held datagram);
    void sendDue(uint32_t now);
};

} // namespace testclient
