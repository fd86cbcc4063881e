#pragma once
// Where a server tick's CPU time goes, as far as a benchmark can tell from
// outside the tick: the join transfer's slices begin with the first read of
// the steady clock after the tick's snapshots (which read it for their time)
// went out unreliably to everyone, and the transport's run with its first
// receive from the socket. Installed over the clock, the world's message
// sink and the socket for its lifetime; the clock it wraps keeps counting
// what the pacing sleeps are charged.

#include "clock.h"
#include "datagramSocket.h"
#include "messageSink.h"
#include "server.h"
#include "threadCpuTime.h"
#include "unifiedWorld.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

class tickParts : public zun::clockSource {
public:
    // Thread CPU seconds at the start of each part in the current tick, or
    // below 0 when it has not begun.
    double sliceStart = -1;
    double transportStart = -1;

    explicit tickParts(unifiedWorld& w)
        : inner(zun::currentClock()), previous(zun::installedClock()), world(w), server(*w.udpServer),
          sink(*this, w.sink)
    {
        zun::setClock(this);
        world.sink = &sink;
        server.socket = std::make_unique<timedSocket>(std::move(server.socket), *this);
    }
    ~tickParts() override
    {
        auto* timed = static_cast<timedSocket*>(server.socket.get());
        server.socket = std::move(timed->wrapped);
        world.sink = sink.wrapped;
        zun::setClock(previous);
    }
    tickParts(const tickParts&) = delete;
    tickParts& operator=(const tickParts&) = delete;

    // Before each tick.
    void reset() { sliceStart = transportStart = -1; }
    // The slice's CPU milliseconds in the tick just run: from its start to the
    // transport's, when the slice came first; 0 when there was none.
    double sliceMs() const
    {
        return sliceStart >= 0 && transportStart >= sliceStart ? (transportStart - sliceStart) * 1e3 : 0;
    }
    // The transport's, from its first receive to `tickEnd` (thread CPU seconds).
    double transportMs(double tickEnd) const { return transportStart >= 0 ? (tickEnd - transportStart) * 1e3 : 0; }

    uint32_t ticks() override { return inner.ticks(); }
    uint64_t steadyMs() override
    {
        if (onServer() && sliceStart < 0 && transportStart < 0)
            sliceStart = threadCpuSeconds();
        return inner.steadyMs();
    }
    void delay(uint32_t ms) override { inner.delay(ms); }

private:
    zun::clockSource& inner;
    zun::clockSource* previous;
    unifiedWorld& world;
    zun::server& server;
    std::thread::id serverThread = std::this_thread::get_id();

    bool onServer() const { return std::this_thread::get_id() == serverThread; }

    // Each unreliable message to everyone (a snapshot) starts the search for
    // the slice afresh.
    class markingSink : public messageSink {
    public:
        tickParts& parts;
        messageSink* wrapped;
        markingSink(tickParts& owner, messageSink* sink) : parts(owner), wrapped(sink) {}
        bool sendToAll(zun::packet* message, bool reliable) override
        {
            if (!reliable && parts.transportStart < 0)
                parts.sliceStart = -1;
            return wrapped->sendToAll(message, reliable);
        }
        bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override
        {
            return wrapped->sendToClient(handle, message, reliable);
        }
    };
    markingSink sink;

    class timedSocket : public zun::datagramSocket {
    public:
        std::unique_ptr<zun::datagramSocket> wrapped;
        tickParts& parts;
        timedSocket(std::unique_ptr<zun::datagramSocket> socket, tickParts& owner)
            : wrapped(std::move(socket)), parts(owner)
        {
        }
        bool isOpen() const override { return wrapped->isOpen(); }
        zun::receiveStatus receive(std::vector<zun::packet*>& out, int maxCount) override
        {
            if (parts.transportStart < 0)
                parts.transportStart = threadCpuSeconds();
            return wrapped->receive(out, maxCount);
        }
        bool sendTo(const IPaddress& to, std::span<const unsigned char> bytes) override
        {
            return wrapped->sendTo(to, bytes);
        }
        int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams) override
        {
            return wrapped->sendManyTo(to, datagrams);
        }
        std::string lastFailure() const override { return wrapped->lastFailure(); }
    };
};

} // namespace bench
