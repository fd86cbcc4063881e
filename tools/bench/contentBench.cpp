// Downloads from the content server while 32 guests play, ten of them
// joined from the hosts that download, as players' clients would: nine
// connections each fetch twenty 2 MB files and a tenth reads one byte a
// second. Then the same ten hosts each ask for one 300-byte file 20,000
// times. Figures: the download rate of the nine in all, the content server
// step's CPU and wall time per tick (the tick goes on pacing at 20 ms
// meanwhile) and the longest gap between snapshots at a watching guest.
// Goals: 20 MB/s at least, the step's CPU under 2 ms at the 99th percentile,
// no step (or tick) that waits on the slow reader, and no snapshot gap over
// 40 ms.

#include "benchFigures.h"
#include "boundUdpSocket.h"
#include "contentDownload.h"
#include "contentServer.h"
#include "customContent.h"
#include "guestLoad.h"
#include "smokeRun.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

const int guestCount = bench::smokeOr(32, 12);
const int fileCount = bench::smokeOr(20, 2);
constexpr std::size_t fileSize = 2000000;
constexpr int fastReaders = 9;
constexpr int readerHosts = fastReaders + 1;
constexpr std::size_t smallSize = 300;
const int smallCopies = bench::smokeOr(20000, 2000);
constexpr double goalMBs = 20;
constexpr double goalStepMs = 2;
constexpr double goalGapMs = 40;
constexpr uint16_t port = 20971;

using clockType = std::chrono::steady_clock;

double wallMs(clockType::time_point from, clockType::time_point to = clockType::now())
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Beyond the crowd's: each reader on a host of its own.
std::string readerHost(int reader)
{
    return testclient::loopbackSource(100 + static_cast<unsigned>(reader));
}

// The per-tick figures of one phase.
struct phase {
    std::vector<double> stepCpu, stepWall, tickWall, snapshotGaps;
    clockType::time_point lastSnapshot{};
};

// Reads what has come, counting it; true once the server has closed them all.
bool drain(std::vector<std::unique_ptr<testclient::contentDownload>>& downloads, uint64_t& got)
{
    bool allClosed = true;
    for (auto& d : downloads) {
        d->pump();
        got += d->received.size();
        d->received.clear();
        allClosed = allClosed && d->closed();
    }
    return allClosed;
}

} // namespace

int main()
{
    bench::serverHarness server(port);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    std::filesystem::create_directories("add-ons/Bench");
    std::string bytes(fileSize, '\0');
    for (std::size_t i = 0; i < fileSize; ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 997);
    for (int f = 0; f <= fileCount; ++f) {
        bool small = f == fileCount;
        std::string path = small ? "Bench/small.wav" : "Bench/file" + std::to_string(f) + ".wav";
        std::ofstream(customFilesFolder + path, std::ios::binary) << (small ? bytes.substr(0, smallSize) : bytes);
        if (!registerCustomFile(server.world, small ? "small" : "file" + std::to_string(f), path)) {
            std::printf("could not register %s\n", path.c_str());
            return 1;
        }
    }
    contentServer content(server.world.customFiles);
    if (!content.open(port)) {
        std::printf("could not open the content server\n");
        return 1;
    }
    content.standingOf = [&](uint32_t address) { return contentStandingIn(server.world, address); };

    bench::quietStdout quiet;
    bench::guestLoad run(server);
    if (!run.joinAll(guestCount - readerHosts, 0)) {
        quiet.restore();
        std::printf("the %d guests did not all join in time\n", guestCount - readerHosts);
        return 1;
    }
    // The readers' hosts join from this thread, which ticks the server
    // between their pumps; they are pumped here after every tick from then on.
    std::vector<std::unique_ptr<testclient::gameClient>> hosts;
    for (int i = 0; i < readerHosts; ++i) {
        hosts.push_back(testclient::gameClient::overUdp("127.0.0.1", port, readerHost(i)));
        if (!hosts.back()) {
            quiet.restore();
            std::printf("could not bind %s\n", readerHost(i).c_str());
            return 1;
        }
        hosts.back()->betweenPumps = [&] { run.tickAndPump(); };
        if (!hosts.back()->joinAsGuest("reader" + std::to_string(i), {1, 1, 1}, 30000)) {
            quiet.restore();
            std::printf("the reader's host %s did not join in time\n", readerHost(i).c_str());
            return 1;
        }
    }

    // One tick: the content step, the server's tick, every guest pumped; the
    // first reader's host watches the snapshots.
    auto tick = [&](phase& p, int number) {
        auto tickStart = clockType::now();
        double cpu = threadCpuSeconds();
        content.serve();
        p.stepCpu.push_back((threadCpuSeconds() - cpu) * 1e3);
        p.stepWall.push_back(wallMs(tickStart));
        server.loop->tick();
        p.tickWall.push_back(wallMs(tickStart));
        run.guests.run([&] {
            for (auto& c : run.clients)
                c->pump();
        });
        if (number % 50 == 0)
            run.forgetReceived();
        for (auto& h : hosts)
            h->pump();
        bool snapshot = false;
        for (const testclient::serverMessage& m : hosts[0]->received)
            snapshot = snapshot || m.get<testclient::objectUpdates>() != nullptr;
        for (auto& h : hosts) {
            h->received.clear();
            h->skipReceived();
        }
        if (snapshot) {
            auto now = clockType::now();
            if (p.lastSnapshot != clockType::time_point{})
                p.snapshotGaps.push_back(wallMs(p.lastSnapshot, now));
            p.lastSnapshot = now;
        }
    };

    std::vector<int> all(fileCount);
    std::iota(all.begin(), all.end(), 0);
    const std::string request = testclient::contentDownload::request(all);
    std::vector<std::unique_ptr<testclient::contentDownload>> readers;
    for (int i = 0; i < fastReaders; ++i) {
        readers.push_back(std::make_unique<testclient::contentDownload>());
        readers.back()->connect("127.0.0.1", port, 0, readerHost(i));
        readers.back()->send(request);
    }
    // It holds little in the kernel, so the server's sends to it soon stall.
    testclient::contentDownload slow;
    slow.connect("127.0.0.1", port, 4096, readerHost(fastReaders));
    slow.send(request);

    const uint64_t wanted = uint64_t(fastReaders) * fileCount * fileSize;
    uint64_t got = 0, slowGot = 0;
    phase downloads;
    auto started = clockType::now();
    auto nextSlowRead = started;
    double finishedMs = 0;
    bool done = false;
    // Until the nine are through, and a few seconds more with the slow one alone.
    for (int number = 0; number < 20000; ++number) {
        tick(downloads, number);
        bool allClosed = drain(readers, got);
        if (clockType::now() >= nextSlowRead) {
            slow.pump(1);
            slowGot += slow.received.size();
            slow.received.clear();
            nextSlowRead += std::chrono::seconds(1);
        } else {
            slow.pump(0);
        }
        if (allClosed && !done) {
            done = true;
            finishedMs = wallMs(started);
        }
        if (done && wallMs(started) > finishedMs + 3000)
            break;
    }
    std::size_t slowOpen = content.connectionCount();
    slow.close();
    // The slow reader's slot comes free once the server sees it gone.
    phase between;
    for (int number = 0; number < 500 && content.connectionCount() > 0; ++number)
        tick(between, number);

    // Ten hosts each ask for one small file 20,000 times and read it all.
    const std::string copies =
        testclient::contentDownload::request(std::vector<int>(smallCopies, fileCount));
    std::vector<std::unique_ptr<testclient::contentDownload>> askers;
    for (int i = 0; i < readerHosts; ++i) {
        askers.push_back(std::make_unique<testclient::contentDownload>());
        askers.back()->connect("127.0.0.1", port, 0, readerHost(i));
        askers.back()->send(copies);
    }
    const uint64_t smallWanted = uint64_t(readerHosts) * smallCopies * smallSize;
    uint64_t smallGot = 0;
    phase repeats;
    auto smallStarted = clockType::now();
    double smallMs = 0;
    for (int number = 0; number < 20000 && smallMs == 0; ++number) {
        tick(repeats, number);
        if (drain(askers, smallGot))
            smallMs = wallMs(smallStarted);
    }
    quiet.restore();
    // Forty megabytes of test files need not outlive the run.
    std::filesystem::remove_all("add-ons/Bench");

    double seconds = finishedMs / 1e3;
    double rate = seconds > 0 ? double(got) / 1e6 / seconds : 0;
    std::printf("%d guests joined, %d of them from the readers' hosts; %d readers x %d files of %zu bytes; one more "
                "reads 1 byte a second\n",
                guestCount, readerHosts, fastReaders, fileCount, fileSize);
    std::printf("received %llu of %llu bytes in %.2f s: %.1f MB/s in all (goal >= %.0f MB/s: %s)\n",
                static_cast<unsigned long long>(got), static_cast<unsigned long long>(wanted), seconds, rate, goalMBs,
                got == wanted && rate >= goalMBs ? "ok" : "MISSED");
    std::printf("the slow reader read %llu bytes; its connection is %s\n", static_cast<unsigned long long>(slowGot),
                slowOpen == 1 ? "still open" : "gone");
    std::printf("then %d hosts x %d copies of a %zu-byte file: %llu of %llu bytes in %.2f s, %zu bytes kept in memory\n",
                readerHosts, smallCopies, smallSize, static_cast<unsigned long long>(smallGot),
                static_cast<unsigned long long>(smallWanted), smallMs / 1e3, content.bytesKept());
    std::printf("per tick, milliseconds (%zu and %zu ticks)\n", downloads.stepCpu.size(), repeats.stepCpu.size());
    bench::printFigureHeader();
    std::printf("%s\n",
                bench::figureLine("content server step, CPU", downloads.stepCpu, goalStepMs, bench::goalOn::p99).c_str());
    // A step or tick that waited on the slow reader would last until its
    // next byte, up to a second: that shows in wall time, not in CPU. Wall
    // time also holds whatever else the machine runs meanwhile.
    std::printf("%s\n",
                bench::figureLine("content server step, wall", downloads.stepWall, tickMs, bench::goalOn::max).c_str());
    std::printf("%s\n",
                bench::figureLine("whole tick, wall (paced to 20)", downloads.tickWall, 1000, bench::goalOn::max).c_str());
    std::printf("%s\n", bench::figureLine("snapshot gap at a guest", downloads.snapshotGaps, goalGapMs).c_str());
    std::printf("%s\n",
                bench::figureLine("20,000 small copies x 10: step, CPU", repeats.stepCpu, goalStepMs, bench::goalOn::p99)
                    .c_str());
    std::printf("%s\n",
                bench::figureLine("20,000 small copies x 10: snapshot gap", repeats.snapshotGaps, goalGapMs).c_str());
    // Downloads that never finished leave no rate to speak of.
    return done && smallMs > 0 ? 0 : 1;
}
