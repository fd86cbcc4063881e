// Join transfer over loopback: one guest joins a world of 10k or 100k
// bricks; the time from its request for the second half to the last
// add-bricks message, beside what the transport's per-run limit allows for
// the same datagrams.

#include "gameClient.h"
#include "protocol.h"
#include "serverHarness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// One world per process: the server's world is the process's one world.
int runJoin(int size)
{
    bench::serverHarness server(static_cast<uint16_t>(20950 + size / 10000));
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    server.fillWithBricks(size);
    auto client = testclient::gameClient::overUdp("127.0.0.1", server.port);
    // The server runs its ticks between the client's pumps.
    client->betweenPumps = [&] { server.loop->tick(); };
    if (!client->connect(5000))
        return 1;
    client->send(testclient::guestLogin("bench", {1, 1, 1}));
    client->waitUntil([&] { return client->waterLevel.has_value(); }, 20000);

    auto start = std::chrono::steady_clock::now();
    uint64_t datagramsBefore = client->link().datagramsReceived;
    client->send(testclient::loadingStageTwo());
    bool done = client->waitUntil([&] { return client->bricks.size() >= static_cast<std::size_t>(size); }, 600000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t datagrams = client->link().datagramsReceived - datagramsBefore;
    // Whole 20 ms runs, each letting at most datagramsPerRun out to a client.
    constexpr uint64_t perRun = zun::datagramsPerRun;
    double limitSeconds = static_cast<double>((datagrams + perRun - 1) / perRun) * 0.020;
    std::printf("join of %d bricks: %s in %.3f s, %llu datagrams; the per-run limit alone would take %.3f s "
                "(ratio %.1f)\n",
                size, done ? "complete" : "INCOMPLETE", seconds, static_cast<unsigned long long>(datagrams),
                limitSeconds, limitSeconds > 0 ? seconds / limitSeconds : 0.0);
    std::fflush(stdout);
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        return runJoin(std::atoi(argv[1]));
    int status = 0;
    for (int size : {10000, 100000}) {
        pid_t child = fork();
        if (child == 0)
            _exit(runJoin(size));
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        status |= childStatus;
    }
    return status == 0 ? 0 : 1;
}
