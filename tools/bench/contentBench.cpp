// Downloads from the content server while 32 guests play: nine connections
// each fetch twenty 2 MB files and a tenth reads one byte a second. Figures:
// the download rate of the nine in all, and the content server step's CPU
// and wall time per tick (the tick goes on pacing at 20 ms meanwhile). Goals:
// 20 MB/s at least, the step's CPU under 2 ms at the 99th percentile, and no
// step (or tick) that waits on the slow reader.

#include "benchFigures.h"
#include "contentDownload.h"
#include "contentServer.h"
#include "customContent.h"
#include "guestLoad.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int guestCount = 32;
constexpr int fileCount = 20;
constexpr std::size_t fileSize = 2000000;
constexpr int fastReaders = 9;
constexpr double goalMBs = 20;
constexpr double goalStepMs = 2;
constexpr uint16_t port = 20971;

double wallMs(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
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
    for (int f = 0; f < fileCount; ++f) {
        std::string path = "Bench/file" + std::to_string(f) + ".wav";
        std::ofstream(customFilesFolder + path, std::ios::binary) << bytes;
        if (!registerCustomFile(server.world, "file" + std::to_string(f), path)) {
            std::printf("could not register %s\n", path.c_str());
            return 1;
        }
    }
    contentServer content(server.world.customFiles);
    if (!content.open(port)) {
        std::printf("could not open the content server\n");
        return 1;
    }

    bench::quietStdout quiet;
    bench::guestLoad run(server);
    if (!run.joinAll(guestCount, 0)) {
        quiet.restore();
        std::printf("the %d guests did not all join in time\n", guestCount);
        return 1;
    }

    std::vector<int> all(fileCount);
    std::iota(all.begin(), all.end(), 0);
    const std::string request = testclient::contentDownload::request(all);
    std::vector<std::unique_ptr<testclient::contentDownload>> readers;
    for (int i = 0; i < fastReaders; ++i) {
        readers.push_back(std::make_unique<testclient::contentDownload>());
        readers.back()->connect("127.0.0.1", port);
        readers.back()->send(request);
    }
    // It holds little in the kernel, so the server's sends to it soon stall.
    testclient::contentDownload slow;
    slow.connect("127.0.0.1", port, 4096);
    slow.send(request);

    const uint64_t wanted = uint64_t(fastReaders) * fileCount * fileSize;
    uint64_t got = 0, slowGot = 0;
    std::vector<double> stepCpu, stepWall, tickWall;
    auto started = std::chrono::steady_clock::now();
    auto nextSlowRead = started;
    double finishedMs = 0;
    bool done = false;
    // Until the nine are through, and a few seconds more with the slow one alone.
    for (int tick = 0; tick < 20000; ++tick) {
        auto tickStart = std::chrono::steady_clock::now();
        double cpu = threadCpuSeconds();
        content.serve();
        stepCpu.push_back((threadCpuSeconds() - cpu) * 1e3);
        stepWall.push_back(wallMs(tickStart));
        server.loop->tick();
        tickWall.push_back(wallMs(tickStart));
        run.guests.run([&] {
            for (auto& c : run.clients)
                c->pump();
        });
        if (tick % 50 == 0)
            run.forgetReceived();
        bool allClosed = true;
        for (auto& r : readers) {
            r->pump();
            got += r->received.size();
            r->received.clear();
            allClosed = allClosed && r->closed();
        }
        if (std::chrono::steady_clock::now() >= nextSlowRead) {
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
    quiet.restore();
    // Forty megabytes of test files need not outlive the run.
    std::filesystem::remove_all("add-ons/Bench");

    double seconds = finishedMs / 1e3;
    double rate = seconds > 0 ? double(got) / 1e6 / seconds : 0;
    std::printf("%d guests joined; %d readers x %d files of %zu bytes; one more reads 1 byte a second\n", guestCount,
                fastReaders, fileCount, fileSize);
    std::printf("received %llu of %llu bytes in %.2f s: %.1f MB/s in all (goal >= %.0f MB/s: %s)\n",
                static_cast<unsigned long long>(got), static_cast<unsigned long long>(wanted), seconds, rate, goalMBs,
                got == wanted && rate >= goalMBs ? "ok" : "MISSED");
    std::printf("the slow reader read %llu bytes; its connection is %s\n", static_cast<unsigned long long>(slowGot),
                content.connectionCount() == 1 ? "still open" : "gone");
    std::printf("per tick, milliseconds (%zu ticks)\n", stepCpu.size());
    bench::printFigureHeader();
    std::printf("%s\n", bench::figureLine("content server step, CPU", stepCpu, goalStepMs, bench::goalOn::p99).c_str());
    // A step or tick that waited on the slow reader would last until its
    // next byte, up to a second: that shows in wall time, not in CPU. Wall
    // time also holds whatever else the machine runs meanwhile.
    std::printf("%s\n", bench::figureLine("content server step, wall", stepWall, tickMs, bench::goalOn::max).c_str());
    std::printf("%s\n", bench::figureLine("whole tick, wall (paced to 20)", tickWall, 1000, bench::goalOn::max).c_str());
    return 0;
}
