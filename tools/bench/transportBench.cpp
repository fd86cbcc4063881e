// The transport under load. Loopback: 32 test clients, each keeping its
// reliable window full in both directions (the server echoes every message),
// for a few seconds of 20 ms ticks; reports delivered datagrams per second,
// the server's CPU time per tick and bytes on the wire per payload byte.
// Acknowledgements: one run of the server that takes 100 full acknowledgement
// datagrams from a peer with 32,000 reliable datagrams unacknowledged.
// Backlog: the server's time per run while a burst of reliable payloads
// drains to a client that acknowledges every 250 ms, for a small and a long
// burst: a long backlog costs no more per run.
// Flood: one peer sends keep-alives as fast as the server reads them; the
// server's CPU per run, and how many datagrams the system's receive buffer
// holds between two runs. Read rate: two peers, each on a thread and a host
// of its own, send keep-alives as fast as they can while the server runs
// paced 20 ms ticks: the datagrams it reads a second.

#include "benchmarkStart.h"
#include "boundUdpSocket.h"
#include "clock.h"
#include "memoryCrowd.h"
#include "memoryNetwork.h"
#include "protocol.h"
#include "ratioReporter.h"
#include "server.h"
#include "testClient.h"
#include "threadCpuTime.h"

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_net.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int clientCount = 32;
constexpr uint16_t benchPort = 20917; // not the game port: tests may hold it
constexpr unsigned payloadBytes = 64;
constexpr uint16_t floodPort = 20918;

// The most datagrams one run reads off the socket.
const int readPerRun = zun::receiveCallsPerRun * (zun::networkingPreferences{}.packetsPerTick + 1);
constexpr int readRatePeers = 2;

// Fixed iteration counts, shortened in the smoke form.
const int loopbackTicks = bench::smokeOr(250, 10);
const int acknowledgementRuns = bench::smokeOr(50, 3);
const int drainBursts = bench::smokeOr(3, 1);
const unsigned longBurst = bench::smokeOr(40000u, 2000u);
const int floodedRuns = bench::smokeOr(200, 10);
const int readRateTicks = bench::smokeOr(250, 15);

// A run's name as Google Benchmark reports it with a fixed iteration count.
std::string fixedName(const std::string& base, int iterations, bool manualTime)
{
    return base + "/iterations:" + std::to_string(iterations) + (manualTime ? "/manual_time" : "");
}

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
    // An echo server: everyone is let in at once.
    srv.connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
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
        // Each from a loopback address of its own, as players on separate hosts.
        auto bound = testclient::openBoundUdpSocket(testclient::loopbackSource(static_cast<unsigned>(i)));
        if (!bound) {
            state.SkipWithError("could not bind a loopback address");
            return;
        }
        auto socket = std::make_unique<countingSocket>(std::move(bound), &wireBytes, &wireDatagrams);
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

// Counts the datagrams read off a socket.
class readCounter : public zun::datagramSocket {
public:
    std::unique_ptr<zun::datagramSocket> inner;
    uint64_t* read;
    readCounter(std::unique_ptr<zun::datagramSocket> s, uint64_t* r) : inner(std::move(s)), read(r) {}
    bool isOpen() const override { return inner->isOpen(); }
    zun::receiveStatus receive(std::vector<zun::packet*>& out, int maxCount) override
    {
        std::size_t before = out.size();
        zun::receiveStatus status = inner->receive(out, maxCount);
        *read += out.size() - before;
        return status;
    }
    bool sendTo(const IPaddress& to, std::span<const unsigned char> b) override { return inner->sendTo(to, b); }
    int sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& many) override
    {
        return inner->sendManyTo(to, many);
    }
    std::string lastFailure() const override { return inner->lastFailure(); }
};

// A peer that floods the server with keep-alives.
struct floodingPeer {
    std::unique_ptr<testclient::testClient> client;
    zun::packet keepAlive;

    void flood(int count)
    {
        for (int i = 0; i < count; ++i)
            client->sendRaw({keepAlive.data.data(), keepAlive.getByteLength()});
    }
};

// A server on the game's own socket settings over loopback, with peers let
// in, each on a host of its own, that flood it with keep-alives.
struct floodedServer {
    uint64_t read = 0;
    zun::networkingPreferences settings;
    std::unique_ptr<zun::server> srv;
    std::vector<floodingPeer> peers;

    bool open(int peerCount = 1)
    {
        testclient::ensureNetworking();
        settings.port = floodPort;
        srv = std::make_unique<zun::server>(
            settings, std::make_unique<readCounter>(zun::openUdpSocket(floodPort, settings.packetsPerTick + 1,
                                                                       settings.maxPacketSize,
                                                                       zun::serverReceiveBufferBytes),
                                                    &read));
        if (!srv->isUsable())
            return false;
        srv->connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
        IPaddress serverAddress{};
        SDLNet_ResolveHost(&serverAddress, "127.0.0.1", floodPort);
        for (int p = 0; p < peerCount; ++p) {
            auto bound = testclient::openBoundUdpSocket(testclient::loopbackSource(static_cast<unsigned>(p)));
            if (!bound)
                return false;
            auto client = std::make_unique<testclient::testClient>(std::move(bound), serverAddress);
            client->keepAliveMs = 0;
            client->requestConnection();
            for (int t = 0; t < 50 && client->state != testclient::connectionState::connected; ++t) {
                srv->run();
                client->pump();
                SDL_Delay(2);
            }
            if (client->state != testclient::connectionState::connected)
                return false;
            zun::packet keepAlive;
            keepAlive.writeUInt(static_cast<unsigned>(client->slot), static_cast<unsigned char>(client->clientIdBits));
            zun::writeKind(&keepAlive, zun::datagramKind::keepAlive);
            peers.push_back({std::move(client), keepAlive});
        }
        return true;
    }
    void flood(int count) { peers.front().flood(count); }
};

// Between two runs the peer sends as many as one run reads (or none); once
// its waiting datagrams are at their bound, as in a flood that has gone on a
// while, each run's thread CPU is timed.
void BM_floodedRun(benchmark::State& state)
{
    floodedServer at;
    if (!at.open()) {
        state.SkipWithError("could not open the flood port or connect the peer");
        return;
    }
    const int perRun = static_cast<int>(state.range(0));
    for (int i = 0; i < 12; ++i) {
        at.flood(perRun);
        at.srv->run();
    }
    at.read = 0;
    double cpu = 0;
    for (auto _ : state) {
        at.flood(perRun);
        double before = threadCpuSeconds();
        at.srv->run();
        double spent = threadCpuSeconds() - before;
        cpu += spent;
        state.SetIterationTime(spent);
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["read_per_run"] = double(at.read) / runs;
    state.counters["cpu_us_per_run"] = cpu / runs * 1e6;
}

// Datagrams the system's receive buffer holds while the server does not
// read: what arrives between two runs beyond it is dropped, everyone's alike.
void BM_receiveBufferHolds(benchmark::State& state)
{
    floodedServer at;
    if (!at.open()) {
        state.SkipWithError("could not open the flood port or connect the peer");
        return;
    }
    uint64_t held = 0;
    for (auto _ : state) {
        at.read = 0;
        at.flood(static_cast<int>(state.range(0)));
        SDL_Delay(5);
        for (uint64_t before = ~uint64_t(0); before != at.read;) {
            before = at.read;
            at.srv->run();
        }
        held = at.read;
    }
    state.counters["datagrams_held"] = static_cast<double>(held);
}

// Every peer floods from a thread of its own, as fast as it can send, while
// the server runs one paced 20 ms tick an iteration, as the game does: the
// datagrams read a second of wall time, and those the peers sent (the
// system drops what its receive buffer cannot hold).
void BM_socketReadRate(benchmark::State& state)
{
    floodedServer at;
    if (!at.open(readRatePeers)) {
        state.SkipWithError("could not open the flood port or connect the peers");
        return;
    }
    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> sent{0};
    std::vector<std::thread> threads;
    for (floodingPeer& peer : at.peers)
        threads.emplace_back([&flooding, &sent, &peer] {
            while (flooding.load(std::memory_order_relaxed)) {
                peer.flood(64);
                sent.fetch_add(64, std::memory_order_relaxed);
            }
        });
    using steady = std::chrono::steady_clock;
    auto nextTick = steady::now();
    auto tick = [&] {
        at.srv->run();
        nextTick += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(nextTick);
    };
    // Until the peers' waiting datagrams are at their bound, as in a flood
    // that has gone on a while.
    for (int i = 0; i < 12; ++i)
        tick();
    at.read = 0;
    uint64_t sentBefore = sent.load();
    auto started = steady::now();
    for (auto _ : state)
        tick();
    double seconds = std::chrono::duration<double>(steady::now() - started).count();
    uint64_t sentDuring = sent.load() - sentBefore;
    flooding = false;
    for (std::thread& t : threads)
        t.join();
    state.counters["read_per_s"] = double(at.read) / seconds;
    state.counters["sent_per_s"] = double(sentDuring) / seconds;
    state.counters["read_per_run"] = double(at.read) / double(state.iterations());
}

constexpr unsigned unacknowledgedBacklog = 32000; // the figures printed in main
constexpr unsigned acknowledgementDatagrams = 100;

// One server and peer for every iteration, as in a server that has been up a
// while. Only the run that takes the acknowledgements is timed; building the
// backlog and the datagrams is not.
void BM_acknowledgementRun(benchmark::State& state)
{
    bench::memoryCrowd at(1);
    auto [clock, settings, serverAddress, net, srv] =
        std::tie(at.clock, at.settings, at.serverAddress, at.net, at.srv);
    auto peer = net.open(testclient::loopbackAddress(30000));
    auto sendToServer = [&](const zun::packet& p) { peer->sendTo(serverAddress, {p.data.data(), p.getByteLength()}); };
    auto drainPeer = [&] {
        std::vector<zun::packet*> arrived;
        peer->receive(arrived, 1 << 20);
        for (zun::packet* p : arrived)
            delete p;
    };
    zun::packet request;
    request.writeUInt(zun::connectionRequestCode, 32);
    sendToServer(request);
    srv.run();
    drainPeer();
    zun::serverClientHandle* handle = srv.clientSlots[0];
    if (!handle) {
        state.SkipWithError("the peer did not connect");
        return;
    }
    zun::packet payload;
    payload.writeUInt(0xABCD, 16);
    const unsigned perDatagram = static_cast<unsigned>(srv.maxIdsPerPacket) - 1;
    std::vector<uint32_t> ids(unacknowledgedBacklog);
    for (auto _ : state) {
        for (uint32_t& id : ids) {
            handle->send(&payload, true);
            id = payload.packetId;
        }
        // Each names as many ids as one datagram carries; together they name
        // every unacknowledged id, and some twice, as a peer's repeats do.
        for (unsigned k = 0; k < acknowledgementDatagrams; ++k) {
            zun::packet ack;
            ack.writeUInt(0, static_cast<unsigned char>(srv.clientIdBits));
            zun::writeKind(&ack, zun::datagramKind::acknowledge);
            ack.writeUInt(perDatagram, zun::idCountBits);
            for (unsigned j = 0; j < perDatagram; ++j)
                ack.writeUInt(ids[(k * perDatagram + j) % unacknowledgedBacklog], settings.packetIdBits);
            sendToServer(ack);
        }
        clock.advance(20);
        auto start = std::chrono::steady_clock::now();
        srv.run();
        auto spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        if (srv.clientSlots[0] != handle || !handle->criticalPackets.empty()) {
            state.SkipWithError("not every acknowledged datagram was forgotten");
            return;
        }
        // The clears, and the rest of the clears the next runs send.
        for (int i = 0; i < 2; ++i) {
            drainPeer();
            srv.run();
        }
        drainPeer();
    }
}

// Each iteration drains one whole burst; the time is the server's mean CPU per run.
void BM_backlogDrain(benchmark::State& state)
{
    const unsigned burst = static_cast<unsigned>(state.range(0));
    double slowestRun = 0;
    for (auto _ : state) {
        bench::memoryCrowd at(1);
        auto [clock, settings, serverAddress, net, srv] =
        std::tie(at.clock, at.settings, at.serverAddress, at.net, at.srv);
        testclient::testClient client(net.open(testclient::loopbackAddress(30000)), serverAddress);
        client.requestConnection();
        srv.run();
        client.pump();
        zun::packet payload;
        payload.writeUInt(0xABCD, 16);
        for (unsigned i = 0; i < burst; ++i)
            srv.send(&payload, true, 0);
        unsigned arrived = 0;
        double serverSeconds = 0;
        uint64_t runs = 0;
        while (arrived < burst && client.state == testclient::connectionState::connected) {
            clock.advance(20);
            // CPU time: on a shared machine a preempted run would show the wait.
            double start = threadCpuSeconds();
            srv.run();
            double spent = threadCpuSeconds() - start;
            serverSeconds += spent;
            slowestRun = std::max(slowestRun, spent);
            ++runs;
            client.pump();
            arrived += static_cast<unsigned>(client.inbox.size());
            client.inbox.clear();
        }
        if (arrived < burst) {
            state.SkipWithError("the client was dropped before the burst arrived");
            return;
        }
        state.SetIterationTime(serverSeconds / double(runs));
    }
    state.counters["slowest_run_us"] = slowestRun * 1e6;
}

} // namespace

BENCHMARK(BM_transportLoopbackLoad)->Iterations(loopbackTicks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_acknowledgementRun)->UseManualTime()->Iterations(acknowledgementRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_backlogDrain)
    ->Arg(1000)
    ->Arg(longBurst)
    ->UseManualTime()
    ->Iterations(drainBursts)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_floodedRun)
    ->Arg(0)
    ->Arg(readPerRun)
    ->UseManualTime()
    ->Iterations(floodedRuns)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_receiveBufferHolds)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_socketReadRate)->Iterations(readRateTicks)->Unit(benchmark::kMillisecond);

// The socket's read rate from its run's counters; negative when it did not run.
double readRate(const bench::ratioReporter& reporter, const char* counter)
{
    return reporter.counter(fixedName("BM_socketReadRate", readRateTicks, false), counter);
}

int main(int argc, char** argv)
{
    bench::initialize(argc, argv);
    bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double run = reporter.get(fixedName("BM_acknowledgementRun", acknowledgementRuns, true));
    if (run >= 0)
        std::printf("one run taking 100 full acknowledgements against 32,000 unacknowledged: %.3f ms "
                    "(goal under 1 ms: %s)\n",
                    run / 1e6, run < 1e6 ? "ok" : "MISSED");
    reporter.printRatios({{fixedName("BM_backlogDrain/" + std::to_string(longBurst), drainBursts, true),
                           fixedName("BM_backlogDrain/1000", drainBursts, true), 1.5}});
    double idle = reporter.get(fixedName("BM_floodedRun/0", floodedRuns, true));
    double flooded = reporter.get(fixedName("BM_floodedRun/" + std::to_string(readPerRun), floodedRuns, true));
    if (idle >= 0 && flooded >= 0)
        std::printf("a run reading %d flood datagrams: %.3f ms (%.2f us a datagram over an idle run)\n", readPerRun,
                    flooded / 1e6, std::max(flooded - idle, 0.0) / 1e3 / readPerRun);
    double read = readRate(reporter, "read_per_s"), sent = readRate(reporter, "sent_per_s");
    if (read >= 0 && sent >= 0)
        std::printf("the socket read %.0f datagrams a second in paced 20 ms ticks while %d peers sent %.0f a second "
                    "(at most %d a run: %d a second)\n",
                    read, readRatePeers, sent, readPerRun, readPerRun * 50);
    benchmark::Shutdown();
    return reporter.anyFailed ? 1 : 0;
}
