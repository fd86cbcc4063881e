#pragma once
// A server's transport and its clients on an in-memory network under a
// manual clock, each client on a host of its own and acknowledging as the
// game client does; what they receive is counted and dropped.

#include "boundUdpSocket.h"
#include "clock.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "server.h"
#include "testClient.h"
#include "threadCpuTime.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

struct memoryCrowd {
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    zun::networkingPreferences settings;
    const IPaddress serverAddress = testclient::loopbackAddress(settings.port);
    testclient::memoryNetwork net;
    zun::server srv{settings, net.open(serverAddress)};
    std::vector<std::unique_ptr<testclient::testClient>> clients;
    uint64_t delivered = 0;

    explicit memoryCrowd(uint64_t seed) : net(seed)
    {
        clock.now = 1000;
        srv.connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
    }

    static IPaddress addressOf(int client)
    {
        return testclient::hostAddress(testclient::loopbackSource(unsigned(client)), 3000);
    }

    // Connects `count` clients, then puts `faults` on every link both ways.
    bool connect(int count, const testclient::networkFaults& faults = {})
    {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<testclient::testClient>(net.open(addressOf(i)), serverAddress));
            clients.back()->requestConnection();
        }
        for (int t = 0; t < 500 && !allConnected(); ++t)
            step();
        net.setFaults(serverAddress, faults);
        for (int i = 0; i < count; ++i)
            net.setFaults(addressOf(i), faults);
        return allConnected();
    }

    int connectedCount() const
    {
        return static_cast<int>(std::count_if(clients.begin(), clients.end(), [](const auto& c) {
            return c->state == testclient::connectionState::connected;
        }));
    }
    bool allConnected() const { return connectedCount() == static_cast<int>(clients.size()); }

    // The clients' side of a tick, untimed.
    void pumpClients()
    {
        for (auto& c : clients) {
            c->pump();
            delivered += c->inbox.size();
            c->inbox.clear();
        }
    }

    // The clients' side, then the server's run, whose thread CPU seconds are
    // returned.
    double step()
    {
        pumpClients();
        double before = threadCpuSeconds();
        srv.run();
        double spent = threadCpuSeconds() - before;
        clock.advance(zun::runIntervalMs);
        return spent;
    }

    std::size_t mostWaiting() const
    {
        std::size_t most = 0;
        for (const zun::serverClientHandle* h : srv.clientSlots)
            if (h)
                most = std::max(most, h->waitingCount());
        return most;
    }
};

} // namespace bench
