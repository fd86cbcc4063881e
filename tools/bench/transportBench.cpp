// Loopback load on the transport: 32 test clients, each keeping its reliable
// window full in both directions (the server echoes every message), for a
// few seconds of 20 ms ticks. Reports delivered datagrams per second, the
// server's CPU time per tick and bytes on the wire per payload byte.

#include "clock.h"
#include "protocol.h"
#include "server.h"
#include "testClient.h"
#include "threadCpuTime.h"

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_net.h>

#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 32;
constexpr uint16_t benchPort = 20917; // not the game port: tests may hold it
constexpr unsigned payloadBytes = 64;

// Counts what goes on the wire through a socket.
class countingSocket : public zun::datagramSocket {
public:
    std::unique_ptr<zun::datagramSocket> inner;
    uint64_t* bytes;
    uint64_t* datagrams;
    countingSocket(std::unique_ptr<zun::datagramSocket> s, uint64_t* b, uint64_t* d)
        : inner(std::move(s)), bytes(b), datagrams(d)
    {
    }
    bool isOpen() const override { return inner->isOpen(); }
    zun::receiveStatus receive(std::vector<zun::packet*>& out, int maxCount) override
    {
        return inner->receive(out, maxCount);
    }
    bool sendTo(const IPaddress& to, std::span<const unsigned char> b) override
    {
        *bytes += b.size() + 28; // IPv4 and UDP headers
        ++*datagrams;
        return inner->sendTo(to, b);
    }
    int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& many) override
    {
        for (const auto& b : many) {
            *bytes += b.size() + 28;
            ++*datagrams;
        }
        return inner->sendManyTo(to, many);
    }
    std::string lastFailure() const override { return inner->lastFailure(); }
};

void BM_transportLoopbackLoad(benchmark::State& state)
{
    testclient::ensureNetworking();
    uint64_t wireBytes = 0, wireDatagrams = 0, payloadDelivered = 0, messagesDelivered = 0;

    zun::networkingPreferences settings;
    settings.port = benchPort;
    zun::server srv(settings, std::make_unique<countingSocket>(
                                  zun::openUdpSocket(benchPort, settings.packetsPerTick + 1, settings.maxPacketSize),
                                  &wireBytes, &wireDatagrams));
    if (!srv.isUsable()) {
        state.SkipWithError("could not open the benchmark port");
        return;
    }
    srv.receiveCallback = [&](zun::server*, zun::serverClientHandle* c, zun::packet* p) {
        ++messagesDelivered;
        payloadDelivered += payloadBytes;
        zun::packet echo;
        for (unsigned i = 0; i < payloadBytes; ++i)
            echo.writeUInt(p->readUInt(8), 8);
        c->send(&echo, true);
    };

    IPaddress serverAddress{};
    SDLNet_ResolveHost(&serverAddress, "127.0.0.1", benchPort);
    std::vector<std::unique_ptr<testclient::testClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto socket = std::make_unique<countingSocket>(zun::openUdpSocket(0, 101, 1500), &wireBytes, &wireDatagrams);
        clients.push_back(std::make_unique<testclient::testClient>(std::move(socket), serverAddress));
        clients.back()->requestConnection();
    }
    for (int t = 0; t < 50; ++t) {
        srv.run();
        for (auto& c : clients)
            c->pump();
        SDL_Delay(2);
    }
    for (auto& c : clients)
        if (c->state != testclient::connectionState::connected) {
            state.SkipWithError("a client did not connect");
            return;
        }

    zun::packet message;
    for (unsigned i = 0; i < payloadBytes; ++i)
        message.writeUInt(i, 8);

    wireBytes = wireDatagrams = payloadDelivered = messagesDelivered = 0;
    double serverCpu = 0;
    uint64_t ticks = 0;
    uint32_t started = zun::getTicks();
    for (auto _ : state) {
        uint32_t tickStart = zun::getTicks();
        for (auto& c : clients) {
            // Keep the window full: more waiting than the transport lets fly.
            while (c->link->criticalPackets.size() < 2 * zun::criticalPacketsPerRun)
                c->send(message, true);
            c->pump();
            while (!c->inbox.empty()) {
                payloadDelivered += payloadBytes;
                ++messagesDelivered;
                c->inbox.pop_front();
            }
        }
        double before = threadCpuSeconds();
        srv.run();
        serverCpu += threadCpuSeconds() - before;
        ++ticks;
        uint32_t spent = zun::msSince(zun::getTicks(), tickStart);
        if (spent < 20)
            SDL_Delay(20 - spent);
    }
    double seconds = zun::msSince(zun::getTicks(), started) / 1000.0;
    state.counters["datagrams_per_s"] = double(wireDatagrams) / seconds;
    state.counters["messages_per_s"] = double(messagesDelivered) / seconds;
    state.counters["server_cpu_us_per_tick"] = serverCpu / double(ticks) * 1e6;
    state.counters["wire_bytes_per_payload_byte"] =
        payloadDelivered ? double(wireBytes) / double(payloadDelivered) : 0.0;
}

} // namespace

BENCHMARK(BM_transportLoopbackLoad)->Iterations(250)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
