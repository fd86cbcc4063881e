/*
 * Simulates a datagram network in memory for transport tests. memoryNetwork keeps one endpoint per
 * host and port, each with an inbox, its fault settings and an open flag. open resets an
 * endpoint's inbox and returns a memorySocket whose sends all go through deliver. deliver draws
 * the target's loss, duplication, delay and reordering from one seeded generator and files each
 * copy in the target's inbox. A socket's receive hands out arrivals from the front of its own
 * inbox once they are due by zun::getTicks; destroying the socket closes its endpoint, so later
 * deliveries to it are dropped.
 */
#include "memoryNetwork.h"

#include "clock.h"

#include <SDL_net.h>

#include <algorithm>

#include <arpa/inet.h>

namespace testclient {

namespace {

class memorySocket : public zun::datagramSocket {
public:
    memoryNetwork* network;
    IPaddress address;

    memorySocket(memoryNetwork* owner, const IPaddress& bound) : network(owner), address(bound) {}
    // The endpoint stays in the map after closing, so its faults survive and a later open of the
    // same address starts with an empty inbox.
    ~memorySocket() override
    {
        if (memoryNetwork::endpoint* self = network->find(address))
            self->open = false;
    }

    bool isOpen() const override { return true; }

    // Only the inbox front is tested, which is enough because deliver keeps delayed arrivals in
    // due order; an arrival with no due time is due at once. The caller takes ownership of every
    // packet allocated here.
    zun::receiveStatus receive(std::vector<zun::packet*>& out, int maxCount) override
    {
        memoryNetwork::endpoint* self = network->find(address);
        uint32_t now = zun::getTicks();
        auto due = [&] {
            return !self->inbox.empty() &&
                   (!self->inbox.front().dueMs || zun::msReached(now, *self->inbox.front().dueMs));
        };
        if (!self || !due())
            return zun::receiveStatus::nothingWaiting;
        for (int i = 0; i < maxCount && due(); ++i) {
            memoryNetwork::arrival& next = self->inbox.front();
            zun::packet* p = new zun::packet(next.bytes.data(), static_cast<unsigned>(next.bytes.size()));
            p->sourceAddress = next.from;
            out.push_back(p);
            self->inbox.pop_front();
        }
        return zun::receiveStatus::received;
    }

    // Reports success even when deliver drops the datagram, as a lossy link would.
    bool sendTo(const IPaddress& to, std::span<const unsigned char> bytes) override
    {
        network->deliver(address, to, bytes.data(), bytes.size());
        return true;
    }

    int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams) override
    {
        for (const auto& bytes : datagrams)
            network->deliver(address, to, bytes.data(), bytes.size());
        // Every datagram counts as sent, whatever deliver did with it.
        return static_cast<int>(datagrams.size());
    }

    std::string lastFailure() const override { return "memory network"; }
};

} // namespace

// The same seed and the same sequence of sends give the same fault draws.
memoryNetwork::memoryNetwork(uint64_t seed) : rng(seed) {}

std::unique_ptr<zun::datagramSocket> memoryNetwork::open(const IPaddress& address)
{
    // Faults set before an open are kept; only the inbox is cleared.
    endpoint& e = endpoints[key(address)];
    e.open = true;
    e.inbox.clear();
    return std::make_unique<memorySocket>(this, address);
}

void memoryNetwork::setFaults(const IPaddress& address, const networkFaults& faults)
{
    // An endpoint created here starts closed, so datagrams to it are dropped until open is called.
    endpoints[key(address)].faults = faults;
}

memoryNetwork::endpoint* memoryNetwork::find(const IPaddress& address)
{
    auto it = endpoints.find(key(address));
    return it == endpoints.end() ? nullptr : &it->second;
}

void memoryNetwork::deliver(const IPaddress& from, const IPaddress& to, const unsigned char* bytes,
                            std::size_t length)
{
    // Counted before the checks, so dropped and lost datagrams are included.
    ++datagramsSent;
    endpoint* target = find(to);
    if (!target || !target->open)
        return;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(rng) < target->faults.loss)
        return;
    // Each copy is placed on its own, so with jitter the two copies of a duplicate can end up with
    // different due times.
    int copies = chance(rng) < target->faults.duplicate ? 2 : 1;
    const networkFaults& faults = target->faults;
    for (int c = 0; c < copies; ++c) {
        arrival a{from, std::vector<unsigned char>(bytes, bytes + length), std::nullopt};
        // Reordering by chance applies only to links without delay or jitter; delayed links get
        // their disorder from the jitter.
        if (faults.delayMs > 0 || faults.jitterMs > 0) {
            uint32_t due = zun::getTicks() + faults.delayMs;
            if (faults.jitterMs > 0)
                due += std::uniform_int_distribution<uint32_t>(0, faults.jitterMs)(rng);
            a.dueMs = due;
            // In the order they become due, those due together in the order
            // sent: most go last, so the search starts from the back.
            auto after = std::find_if(target->inbox.rbegin(), target->inbox.rend(), [&](const arrival& waiting) {
                // Finds the last waiting arrival that is undelayed or due no later. For example,
                // with dues 100, 120 and 150 waiting, a new arrival due at 120 goes after the 120
                // and before the 150.
                return !waiting.dueMs || !zun::msAfter(*waiting.dueMs, due);
            });
            target->inbox.insert(after.base(), std::move(a));
        } else if (!target->inbox.empty() && chance(rng) < faults.reorder) {
            // Steps back by 1 to 8, capped at the inbox size. With three waiting, a step of 3 puts
            // the new arrival at the front.
            std::size_t back = std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(
                                                                                 8, target->inbox.size()))(rng);
            target->inbox.insert(target->inbox.end() - static_cast<std::ptrdiff_t>(back), std::move(a));
        } else {
            target->inbox.push_back(std::move(a));
        }
    }
}

IPaddress loopbackAddress(uint16_t port)
{
    IPaddress a{};
    // SDLNet_Write32 stores the address big-endian, which is network order.
    SDLNet_Write32(0x7F000001u, &a.host);
    SDLNet_Write16(port, &a.port);
    return a;
}

IPaddress hostAddress(const std::string& host, uint16_t port)
{
    IPaddress a{};
    in_addr parsed{};
    // inet_pton already yields network order; text that does not parse leaves the host at 0.
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1)
        a.host = parsed.s_addr;
    SDLNet_Write16(port, &a.port);
    return a;
}

} // namespace testclient
