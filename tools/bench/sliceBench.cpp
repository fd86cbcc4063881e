// Slicing 10,000 of a guest's own bricks into a car in a 100k-brick world,
// beside planting the same 10,000 bricks through the plant handler in the
// same run. The slice's tick is split into its steps: the box's scan, copying
// and compiling the car, and removing the source bricks; the reliable
// datagrams each of the two joined guests is queued are counted for both.

#include "boundUdpSocket.h"
#include "brickLoader.h"
#include "brickType.h"
#include "gameClient.h"
#include "selectionSlicing.h"
#include "serverHarness.h"
#include "smokeRun.h"
#include "threadCpuTime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const int worldBricks = bench::smokeOr(100000, 10000);
const int runs = bench::smokeOr(3, 1);
constexpr double timeGoalRatio = 3.0;
constexpr double datagramGoal = 400;
// The build: 25 x 25 one-stud bricks in 16 layers, less five places for the
// steering seat and four wheels, well away from where players spawn.
constexpr int buildX = 100;
// In the smoke form, the first 1,000 of them: a layer and a half.
const std::size_t buildBricks = bench::smokeOr<std::size_t>(10000, 1000);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int typeWhoseFileHolds(const brickLoader& catalogue, const std::string& file)
{
    for (std::size_t i = 0; i < catalogue.brickTypes.size(); ++i)
        if (catalogue.brickTypes[i]->typeName.find(file) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

std::vector<zun::packet> buildPlants(int wheelType, int steeringType)
{
    std::vector<zun::packet> plants;
    for (std::size_t i = 0; i + 5 < buildBricks; ++i) {
        testclient::brickPlacement b;
        b.gridX = buildX + static_cast<int>(i % 25) - 12;
        b.gridZ = static_cast<int>(i / 25 % 25) - 12;
        b.gridY = 20 + static_cast<unsigned>(i / 625);
        b.halfY = true;
        plants.push_back(testclient::plantBrick(b));
    }
    testclient::brickPlacement seat;
    seat.gridX = buildX;
    seat.gridY = 37;
    seat.basic = false;
    seat.typeId = static_cast<unsigned>(steeringType);
    plants.push_back(testclient::plantBrick(seat));
    for (int x : {-14, 14})
        for (int z : {-10, 10}) {
            testclient::brickPlacement wheel;
            wheel.gridX = buildX + x;
            wheel.gridY = 23;
            wheel.gridZ = z;
            wheel.angle = 1;
            wheel.basic = false;
            wheel.typeId = static_cast<unsigned>(wheelType);
            plants.push_back(testclient::plantBrick(wheel));
        }
    for (zun::packet& p : plants)
        p.seek(0);
    return plants;
}

class sliceRun {
public:
    bench::serverHarness& server;
    std::vector<std::unique_ptr<testclient::gameClient>> clients;

    explicit sliceRun(bench::serverHarness& s) : server(s) {}

    void tickAndPump()
    {
        server.loop->tick();
        for (auto& c : clients)
            c->pump();
    }

    bool join(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto c = testclient::gameClient::overUdp("127.0.0.1", server.port,
                                                     testclient::loopbackSource(static_cast<unsigned>(clients.size())));
            if (!c)
                return false;
            c->betweenPumps = [this] { server.loop->tick(); };
            if (!c->joinAsGuest("slicer" + std::to_string(i), {1, 1, 1}, 120000))
                return false;
            c->betweenPumps = nullptr;
            clients.push_back(std::move(c));
        }
        return true;
    }

    std::vector<std::size_t> queued() const
    {
        std::vector<std::size_t> sizes;
        for (clientData* c : server.world.clients)
            sizes.push_back(c->handle->criticalPackets.size());
        return sizes;
    }

    // Reliable datagrams queued for each client since `before`, the most of any.
    std::size_t mostQueuedSince(const std::vector<std::size_t>& before) const
    {
        std::vector<std::size_t> now = queued();
        std::size_t most = 0;
        for (std::size_t i = 0; i < now.size() && i < before.size(); ++i)
            most = std::max(most, now[i] - before[i]);
        return most;
    }

    // Runs ticks until every client has acknowledged everything.
    bool drain()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            std::vector<std::size_t> sizes = queued();
            if (std::all_of(sizes.begin(), sizes.end(), [](std::size_t n) { return n == 0; }))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            tickAndPump();
        }
    }
};

double cpuMs(const std::function<void()>& work)
{
    double before = threadCpuSeconds();
    work();
    return (threadCpuSeconds() - before) * 1e3;
}

} // namespace

int main()
{
    bench::serverHarness server(20970);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    unifiedWorld& world = server.world;
    int wheelType = typeWhoseFileHolds(*world.loader, "wheel_small");
    int steeringType = typeWhoseFileHolds(*world.loader, "steering_seat");
    if (wheelType < 0 || steeringType < 0) {
        std::printf("the default catalogue has no wheel or steering seat\n");
        return 1;
    }
    // The fixture wheel type: a script would flag it so.
    world.loader->brickTypes[static_cast<std::size_t>(wheelType)]->isWheel = true;
    server.fillWithBricks(worldBricks);

    sliceRun run(server);
    if (!run.join(2)) {
        std::printf("the guests did not join in time\n");
        return 1;
    }
    clientData* slicer = world.clients.front();
    // The figures are the handlers' costs: the planter's build pace, budget
    // and the share of all players' input, which hold a real client to 18
    // plants a second, are lifted.
    slicer->paces.builds = inputPace(buildBricks, 1000);
    slicer->paces.budget = messageCost(buildBricks);
    slicer->paces.share = nullptr;
    const btVector3 low(buildX - 16, 7, -13), high(buildX + 16, 16, 13);

    std::vector<double> plant, scan, compile, removal, slice;
    std::vector<double> plantDatagrams, sliceDatagrams;
    for (int i = 0; i < runs; ++i) {
        std::vector<zun::packet> plants = buildPlants(wheelType, steeringType);
        std::vector<std::size_t> before = run.queued();
        // Planting: every plant message through the dispatcher, then the
        // next tick's batch that announces them.
        plant.push_back(cpuMs([&] {
            for (zun::packet& p : plants)
                receiveData(world.udpServer, slicer->handle, &p);
            world.announceNewBricks();
        }));
        plantDatagrams.push_back(static_cast<double>(run.mostQueuedSince(before)));
        if (slicer->ownBricks.size() != buildBricks) {
            std::printf("planted %zu bricks of %zu\n", slicer->ownBricks.size(), buildBricks);
            return 1;
        }
        if (!run.drain()) {
            std::printf("the planting's datagrams were not acknowledged in time\n");
            return 1;
        }

        before = run.queued();
        sliceSelection selection;
        brickCar* car = nullptr;
        scan.push_back(cpuMs([&] { selection = scanSelection(low, high, world, slicer); }));
        compile.push_back(cpuMs([&] { car = buildSlicedCar(world, slicer, selection); }));
        removal.push_back(cpuMs([&] {
            if (car)
                removeSlicedBricks(world, selection, car);
        }));
        slice.push_back(scan.back() + compile.back() + removal.back());
        sliceDatagrams.push_back(static_cast<double>(run.mostQueuedSince(before)));
        if (!car || !slicer->ownBricks.empty()) {
            std::printf("the slice made no car\n");
            return 1;
        }
        world.removeBrickCar(car);
        if (!run.drain()) {
            std::printf("the slice's datagrams were not acknowledged in time\n");
            return 1;
        }
    }

    double planted = median(plant), sliced = median(slice);
    std::printf("\n%zu bricks of a guest's own in a %d-brick world, 2 guests, median of %d runs (CPU ms)\n",
                buildBricks, worldBricks, runs);
    std::printf("%-36s %10s %14s %8s %s\n", "figure", "value", "reference", "ratio", "goal");
    std::printf("%-36s %10.2f\n", "slice: scan of the box", median(scan));
    std::printf("%-36s %10.2f\n", "slice: copy and compile", median(compile));
    std::printf("%-36s %10.2f\n", "slice: removal of the sources", median(removal));
    std::printf("%-36s %10.2f %14.2f %8.2f <=%.1f %s\n", "slice: handling tick", sliced, planted, sliced / planted,
                timeGoalRatio, sliced / planted <= timeGoalRatio ? "ok" : "MISSED");
    std::printf("%-36s %10.0f %14s %8s <=%.0f %s\n", "slice: reliable datagrams per client", median(sliceDatagrams),
                "-", "-", datagramGoal, median(sliceDatagrams) <= datagramGoal ? "ok" : "MISSED");
    std::printf("%-36s %10.2f\n", "plant: handlers and announcement", planted);
    std::printf("%-36s %10.0f\n", "plant: reliable datagrams per client", median(plantDatagrams));
    return 0;
}
