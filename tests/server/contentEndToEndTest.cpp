// Custom content against the real binary over 127.0.0.1: add-ons register
// files and types, a client gets the list and every byte over TCP, and a
// guest slices the shipped wheel type into a car and drives it.

#include "boundUdpSocket.h"
#include "contentDownload.h"
#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

using testclient::gameClient;
using testclient::vec3;

namespace {

// The limit, in milliseconds, for each wait on the server or the network.
constexpr uint32_t waitMs = 10000;

// A small Wavefront wheel: an eight-sided disc 2 units across and 1 thick.
std::string tyreModel()
{
    std::string text;
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < 8; ++i) {
            // The angle steps by a quarter of pi, giving eight points at a radius of 1 in y and z
            // on each face; the two faces sit at x = -0.5 and x = 0.5.
            double a = i * 3.14159265358979 / 4;
            text += "v " + std::to_string(side - 0.5) + " " + std::to_string(std::cos(a)) + " " +
                    std::to_string(std::sin(a)) + "\n";
        }
    for (int i = 0; i < 8; ++i) {
        // Each side is a quad joining points i and j on one face with the same points on the
        // other. Indices start at 1, and the other face starts at 9. For i = 7 this gives "f 8 1 9
        // 16".
        int j = (i + 1) % 8;
        text += "f " + std::to_string(i + 1) + " " + std::to_string(j + 1) + " " + std::to_string(j + 9) + " " +
                std::to_string(i + 9) + "\n";
    }
    return text;
}

struct contentRoad : ::testing::Test {
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};
    std::unique_ptr<gameClient> guest;

    void SetUp() override
    {
        // The server directory is seeded from BRICK_DATA before the add-on is written.
        ASSERT_TRUE(server.seedFrom(BRICK_DATA));
        std::filesystem::create_directories(dir / "add-ons/Kit");
        std::string sound = "RIFF";
        for (int i = 0; i < 5000; ++i)
            sound += static_cast<char>(i * 37);
        testsupport::writeFile(dir / "add-ons/Kit/beep.wav", sound);
        testsupport::writeFile(dir / "add-ons/Kit/icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "icon");
        testsupport::writeFile(dir / "add-ons/Kit/tyre.obj", tyreModel());
        // The script registers beep.wav as a custom file and as the sound "kitBeep", the icon as a
        // custom file, and tyre.obj as a special brick type.
        testsupport::writeFile(dir / "add-ons/Kit/server.lua", R"(
            local beep = addCustomFile("beep", "Kit/beep.wav")
            addSoundType(beep, "kitBeep")
            addCustomFile("icon", "Kit/icon.png")
            addSpecialBrickType("Kit/tyre.obj", "Kit Tyre", false, true)
        )");
        ASSERT_TRUE(server.start());
        // The client connects only once start-up has been logged as complete.
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
        // Port 20000 serves both the UDP game client here and the TCP downloads later.
        guest = gameClient::overUdp("127.0.0.1", 20000);
        ASSERT_NE(guest, nullptr);
    }

    // Every special type the guest was told of.
    std::vector<testclient::defineSpecialBrickTypes::entry> types() const
    {
        // Collects the entries of every defineSpecialBrickTypes message received, since the types
        // may arrive in several messages.
        std::vector<testclient::defineSpecialBrickTypes::entry> all;
        for (const auto& m : guest->received)
            if (const auto* defined = m.get<testclient::defineSpecialBrickTypes>())
                all.insert(all.end(), defined->types.begin(), defined->types.end());
        return all;
    }
    // The id of the special type whose file name ends in `file`.
    std::optional<unsigned> specialType(const std::string& file) const
    {
        std::string names;
        for (const auto& t : types()) {
            // Matches on the end of the name. The names seen are gathered only for the failure
            // message.
            if (t.name.size() >= file.size() && t.name.compare(t.name.size() - file.size(), file.size(), file) == 0)
                return t.id;
            names += t.name + " ";
        }
        ADD_FAILURE() << "no special type " << file << " among " << names;
        return std::nullopt;
    }

    std::optional<vec3> self() const
    {
        // Dereferences controlledNetId, so it needs a guest that has joined. It is empty until
        // that body's position has arrived.
        auto it = guest->bodyPositions.find(*guest->controlledNetId);
        if (it == guest->bodyPositions.end())
            return std::nullopt;
        return it->second;
    }
};

TEST_F(contentRoad, aClientGetsTheListAndEveryByteOfEveryFile)
{
    std::string log = server.log();
    std::size_t starting = log.find("Starting content server...");
    ASSERT_NE(starting, std::string::npos);
    // The wheels load before the content server starts, and the content server starts before
    // start-up completes.
    EXPECT_LT(log.find("Loading Wheels"), starting);
    EXPECT_LT(starting, log.find("Start-up complete."));

    ASSERT_TRUE(guest->connect(waitMs));
    guest->send(testclient::fileListRequest());
    const testclient::serverMessage* count = guest->waitForMessage(
        [](const testclient::serverMessage& m) { return m.command("numCustomFiles") != nullptr; }, waitMs);
    ASSERT_NE(count, nullptr) << server.log();
    const uint32_t files = count->command("numCustomFiles")->count;
    std::vector<testclient::namedCommand::customFile> list;
    // Descriptions are collected until the announced count is reached. Any missing one fails after
    // waitMs.
    while (list.size() < files) {
        const testclient::serverMessage* m = guest->waitForMessage(
            [](const testclient::serverMessage& m) { return m.command("customFileDescription") != nullptr; },
            waitMs);
        ASSERT_NE(m, nullptr) << list.size() << " of " << files;
        list.push_back(*m->command("customFileDescription")->file);
    }

    // Add-ons load in path order: the test's kit, then the shipped wheel.
    struct expected {
        const char* name;
        const char* path;
        unsigned kind;
    };
    const expected rows[] = {
        {"beep", "Kit/beep.wav", 1},
        {"icon", "Kit/icon.png", 3},
        {"Kit Tyre", "Kit/tyre.obj", 2},
        {"Wheel", "Wheels/wheel.blb", 2},
    };
    ASSERT_EQ(list.size(), std::size(rows));
    std::vector<int> indices;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& f = list[i];
        // File ids equal positions in the list.
        EXPECT_EQ(f.fileId, i);
        EXPECT_EQ(f.name, rows[i].name);
        EXPECT_EQ(f.path, rows[i].path);
        EXPECT_EQ(f.kind, rows[i].kind);
        std::string bytes = testsupport::readFile(dir / "add-ons" / rows[i].path);
        EXPECT_EQ(f.size, bytes.size()) << f.path;
        // The checksum must equal zlib's crc32 of the whole file, started from 0.
        EXPECT_EQ(f.checksum, crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())))
            << f.path;
        indices.push_back(static_cast<int>(f.fileId));
        sizes.push_back(f.size);
    }

    // Every file, in list order.
    auto downloaded = testclient::downloadFiles("127.0.0.1", 20000, indices, sizes, waitMs);
    ASSERT_TRUE(downloaded.has_value()) << server.log();
    for (std::size_t i = 0; i < downloaded->size(); ++i) {
        const std::string& path = list[static_cast<std::size_t>(indices[i])].path;
        EXPECT_TRUE((*downloaded)[i] == testsupport::readFile(dir / "add-ons" / path)) << path;
    }
    EXPECT_TRUE(server.waitForLog("Accepted a cdn client, IP: 127.0.0.1"));
    // The server logs the whole request as one download of four files.
    EXPECT_TRUE(server.waitForLog("New client requesting download of 4 files."));

    // The same connection then joins; both model types reach it.
    ASSERT_TRUE(guest->joinAsGuest("fetcher", {1, 1, 1}, waitMs)) << server.log();
    EXPECT_TRUE(specialType("add-ons/Kit/tyre.obj").has_value());
    EXPECT_TRUE(specialType("add-ons/Wheels/wheel.blb").has_value());
    // The list of sound names must hold "kitBeep" exactly once.
    EXPECT_EQ(std::count(guest->soundNames.begin(), guest->soundNames.end(), "kitBeep"), 1);
    EXPECT_FALSE(server.exited());
}

TEST_F(contentRoad, aPlayersDownloadTakesTheSlotOfAStrangersWhenAllAreTaken)
{
    // Strangers from ten other hosts hold every slot, sending nothing; they
    // are taken in the order they connected, so the eleventh is refused.
    std::vector<std::unique_ptr<testclient::contentDownload>> strangers;
    for (unsigned i = 0; i < 11; ++i) {
        strangers.push_back(std::make_unique<testclient::contentDownload>());
        // Each stranger connects from its own loopback source, 10 to 20, and sends nothing.
        ASSERT_TRUE(strangers.back()->connect("127.0.0.1", 20000, 0, testclient::loopbackSource(10 + i)));
    }
    ASSERT_TRUE(server.waitForLog("More than 10 simultaneous CDN connections, rejecting connection.")) << server.log();
    EXPECT_TRUE(strangers[10]->waitFor([&] { return strangers[10]->closed(); }, waitMs));

    ASSERT_TRUE(guest->joinAsGuest("player", {1, 1, 1}, waitMs)) << server.log();
    testclient::contentDownload download;
    ASSERT_TRUE(download.connect("127.0.0.1", 20000));
    // The request is for file 0, which is beep.wav.
    download.send(testclient::contentDownload::request({0}));
    ASSERT_TRUE(download.waitFor([&] { return download.closed(); }, waitMs)) << server.log();
    EXPECT_TRUE(download.received == testsupport::readFile(dir / "add-ons/Kit/beep.wav")) << download.received.size();
    // The oldest stranger made room; the others still wait for their deadline.
    EXPECT_TRUE(strangers[0]->waitFor([&] { return strangers[0]->closed(); }, waitMs));
    // pump handles whatever has arrived, so a close would show.
    strangers[1]->pump();
    EXPECT_FALSE(strangers[1]->closed());
}

TEST_F(contentRoad, aGuestSlicesTheShippedWheelsIntoACarAndDrivesIt)
{
    ASSERT_TRUE(guest->joinAsGuest("driver", {1, 1, 1}, waitMs)) << server.log();
    std::optional<unsigned> wheel = specialType("add-ons/Wheels/wheel.blb");
    std::optional<unsigned> seat = specialType("/steering_seat.blb");
    ASSERT_TRUE(wheel && seat);
    // Spawned high above the ground, it falls into the water and floats.
    ASSERT_TRUE(guest->waitUntil([&] { return self() && self()->y < 20; }, waitMs)) << server.log();
    const vec3 at = *self();

    // Above the water, on a plate of its own (top at 20 units), beside the
    // guest: a body plate on four wheels with a steering seat on top.
    const int cx = static_cast<int>(std::lround(at.x)) + 40;
    const int cz = static_cast<int>(std::lround(at.z));
    auto brick = [&](int dx, unsigned y, int dz) {
        testclient::brickPlacement b;
        b.gridX = cx + dx;
        b.gridY = y;
        b.gridZ = cz + dz;
        return b;
    };
    // The floor is 32 by 32 and 2 high. The body plate sits above the four wheels, and the seat is
    // on top of the body.
    testclient::brickPlacement floor = brick(0, 49, 0);
    floor.width = floor.length = 32;
    floor.height = 2;
    guest->send(testclient::plantBrick(floor));
    testclient::brickPlacement body = brick(0, 55, 0);
    body.width = 6;
    body.height = 2;
    body.length = 10;
    guest->send(testclient::plantBrick(body));
    for (int dx : {-4, 4})
        for (int dz : {-4, 4}) {
            testclient::brickPlacement w = brick(dx, 53, dz);
            w.basic = false;
            w.typeId = *wheel;
            // Each wheel is placed with an angle of 1.
            w.angle = 1;
            guest->send(testclient::plantBrick(w));
        }
    testclient::brickPlacement steering = brick(0, 57, 1);
    steering.basic = false;
    steering.typeId = *seat;
    guest->send(testclient::plantBrick(steering));
    // Seven bricks: the floor, the body, four wheels and the seat.
    ASSERT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 7; }, waitMs)) << server.log();

    // The box holds the car's bricks and stays clear of the floor's top.
    guest->skipReceived();
    // The box spans heights 20.5 to 24, above the floor's top at 20, and 8 either way of the car's
    // centre.
    guest->send(testclient::selectionBox({static_cast<float>(cx - 8), 20.5f, static_cast<float>(cz - 8)},
                                         {static_cast<float>(cx + 8), 24.0f, static_cast<float>(cz + 8)}));
    const testclient::serverMessage* defined = guest->waitForType(testclient::serverType::defineBrickCar, waitMs);
    ASSERT_NE(defined, nullptr) << server.log();
    const auto* car = defined->get<testclient::defineBrickCar>();
    EXPECT_EQ(car->wheels.size(), 4u);
    for (const auto& w : car->wheels)
        EXPECT_EQ(w.typeId, *wheel);
    const unsigned carId = car->carId;
    // Once the car is formed, its bricks are no longer separate bricks and only the floor is left.
    EXPECT_TRUE(guest->waitUntil([&] { return guest->bricks.size() == 1; }, waitMs)) << "the floor stays";
    // Let it settle on its wheels.
    guest->waitUntil([] { return false; }, 1000);
    ASSERT_EQ(guest->carPositions.count(carId), 1u);
    const vec3 parked = guest->carPositions[carId];
    EXPECT_GT(parked.y, 20.0f);

    // In: a secondary click down onto the car from above.
    guest->skipReceived();
    // The ray starts 4 above the parked car and points straight down; false marks a secondary
    // click.
    guest->send(testclient::clickRay(false, {parked.x, parked.y + 4, parked.z}, {0, -1, 0}));
    const testclient::serverMessage* mounted = guest->waitForMessage(
        [](const testclient::serverMessage& m) {
            const auto* c = m.get<testclient::controlState>();
            return c && c->sub == testclient::controlSub::mountCar;
        },
        waitMs);
    ASSERT_NE(mounted, nullptr) << server.log();

    // Forward: the car rolls off across its floor.
    testclient::playerInputState drive;
    drive.keys = testclient::keyForward;
    // The car has moved once it is more than 3 units from where it was parked, measured across the
    // ground.
    auto moved = [&] {
        const vec3& now = guest->carPositions[carId];
        return std::hypot(now.x - parked.x, now.z - parked.z) > 3;
    };
    bool drove = false;
    // Forward input is sent up to 50 times, waiting 100 ms after each, so about five seconds at
    // most.
    for (int i = 0; i < 50 && !drove; ++i) {
        guest->send(testclient::playerInput(drive));
        drove = guest->waitUntil(moved, 100);
    }
    EXPECT_TRUE(drove) << server.log();
    EXPECT_EQ(guest->carPositions.count(carId), 1u);
    EXPECT_FALSE(server.exited());
}

// An add-on that registers one file under a thousand names, and a sound that
// is swapped for a FIFO once the server runs.
struct crowdedContentRoad : ::testing::Test {
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};
    std::unique_ptr<gameClient> guest;
    static constexpr int names = 1000;

    void SetUp() override
    {
        ASSERT_TRUE(server.seedFrom(BRICK_DATA));
        std::filesystem::create_directories(dir / "add-ons/Crowd");
        testsupport::writeFile(dir / "add-ons/Crowd/a.wav", "RIFF one");
        testsupport::writeFile(dir / "add-ons/Crowd/b.wav", "RIFF two");
        // "b" is registered first, so it gets id 0. "a1" to "a1000" get ids 1 to 1000, all
        // pointing at the same 8-byte file.
        testsupport::writeFile(dir / "add-ons/Crowd/server.lua", R"(
            addCustomFile("b", "Crowd/b.wav")
            for i = 1, )" + std::to_string(names) + R"( do addCustomFile("a" .. i, "Crowd/a.wav") end
        )");
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
        guest = gameClient::overUdp("127.0.0.1", 20000);
        ASSERT_NE(guest, nullptr);
    }
};

TEST_F(crowdedContentRoad, aLongListComesOnceAndWholeAndAFifoHoldsUpNobody)
{
    ASSERT_TRUE(guest->connect(waitMs));
    // The list is asked for twenty times, but it must arrive only once.
    for (int i = 0; i < 20; ++i)
        guest->send(testclient::fileListRequest());
    const testclient::serverMessage* count = guest->waitForMessage(
        [](const testclient::serverMessage& m) { return m.command("numCustomFiles") != nullptr; }, waitMs);
    ASSERT_NE(count, nullptr) << server.log();
    const uint32_t files = count->command("numCustomFiles")->count;
    // At least b and its thousand names; shipped add-ons may add more.
    ASSERT_GE(files, 1u + names);
    for (uint32_t i = 0; i < files; ++i) {
        const testclient::serverMessage* m = guest->waitForMessage(
            [](const testclient::serverMessage& m) { return m.command("customFileDescription") != nullptr; },
            waitMs);
        ASSERT_NE(m, nullptr) << i << " of " << files;
        // Descriptions arrive in id order, each exactly once.
        ASSERT_EQ(m->command("customFileDescription")->file->fileId, i);
    }
    // Nothing more of the list, however often it was asked for.
    guest->waitUntil([] { return false; }, 500);
    for (std::size_t i = 0; i < guest->received.size(); ++i)
        if (guest->received[i].command("numCustomFiles") && &guest->received[i] != count)
            ADD_FAILURE() << "a second numCustomFiles";
    // find and rfind agree, so the log line appears at most once.
    EXPECT_EQ(server.log().find("Sending custom file list to client"),
              server.log().rfind("Sending custom file list to client"));

    // Nothing ever writes to the FIFO: opening it must not wait.
    std::filesystem::remove(dir / "add-ons/Crowd/b.wav");
    ASSERT_EQ(mkfifo((dir / "add-ons/Crowd/b.wav").c_str(), 0600), 0);
    testclient::contentDownload fifo;
    ASSERT_TRUE(fifo.connect("127.0.0.1", 20000));
    fifo.send(testclient::contentDownload::request({0}));
    // The download of the FIFO ends closed with nothing received, and the server logs that it
    // cannot be served.
    ASSERT_TRUE(fifo.waitFor([&] { return fifo.closed(); }, waitMs)) << server.log();
    EXPECT_TRUE(fifo.received.empty());
    EXPECT_TRUE(server.waitForLog("Custom file add-ons/Crowd/b.wav cannot be served")) << server.log();

    // Ids 1 and 2 both name a.wav, 8 bytes each, and download after the FIFO attempt.
    auto downloaded = testclient::downloadFiles("127.0.0.1", 20000, {1, 2}, {8, 8}, waitMs);
    ASSERT_TRUE(downloaded.has_value()) << server.log();
    EXPECT_EQ((*downloaded)[0], "RIFF one");
    ASSERT_TRUE(guest->joinAsGuest("fetcher", {1, 1, 1}, waitMs)) << server.log();
    EXPECT_FALSE(server.exited());
}

} // namespace

TEST(contentServerStartUp, aTakenContentPortEndsStartUpWithAnError)
{
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    // Earlier tests' connections may leave the port in TIME_WAIT; a listener
    // holds it all the same.
    int reuse = 1;
    // SO_REUSEADDR lets the bind succeed even if earlier connections left the port in TIME_WAIT.
    setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(20000);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A TCP listener holds port 20000 before the server starts.
    ASSERT_EQ(listen(taken, 1), 0);

    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};
    ASSERT_TRUE(server.start());
    // The server must exit with a nonzero status.
    EXPECT_NE(server.waitForExit(), 0);
    close(taken);
    EXPECT_NE(server.log().find("Starting content server..."), std::string::npos);
    // The failure is written to logs/error.txt, and start-up is never reported complete.
    EXPECT_NE(testsupport::readFile(dir / "logs" / "error.txt").find("Error opening content server."),
              std::string::npos);
    EXPECT_EQ(server.log().find("Start-up complete."), std::string::npos);
}
