// The content server over loopback TCP, served tick by tick in this thread on
// a manual clock, with the test client's download helper at the other end.

#include "clock.h"
#include "contentDownload.h"
#include "contentFileCache.h"
#include "contentServer.h"
#include "customContent.h"
#include "logCapture.h"
#include "mainLoop.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using testclient::contentDownload;

namespace {

// Rounds of serve-and-pump a wait may take before it gives up; the clock does
// not move while waiting, so no connection times out meanwhile.
constexpr int patience = 200000;

struct contentServerFixture : ::testing::Test {
    testsupport::tempDir root;
    std::filesystem::path previous;
    zun::manualClock clock;
    zun::scopedClock scoped{clock};
    testsupport::logCapture log;
    std::vector<fileDescriptor> registry;
    std::unique_ptr<contentServer> server;
    std::vector<std::unique_ptr<contentDownload>> clients;
    // How much each client reads per pump; unlimited unless set.
    std::vector<std::size_t> readLimits;
    // What the game knows of each address; strangers unless set.
    std::map<uint32_t, contentStanding> standings;

    void SetUp() override
    {
        std::filesystem::create_directories(root / "add-ons");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root.path);
        server = std::make_unique<contentServer>(registry);
        ASSERT_TRUE(server->open(0)); // a port of the system's choice
        server->standingOf = [this](uint32_t address) {
            auto it = standings.find(address);
            return it == standings.end() ? contentStanding::stranger : it->second;
        };
    }
    void TearDown() override
    {
        clients.clear();
        server.reset();
        std::filesystem::current_path(previous);
    }

    // Writes add-ons/<path> and registers it, as a script would.
    std::string addFile(const std::string& path, std::string bytes)
    {
        std::filesystem::create_directories((root / ("add-ons/" + path)).parent_path());
        testsupport::writeFile(root / ("add-ons/" + path), bytes);
        fileDescriptor record;
        record.fileId = static_cast<int32_t>(registry.size());
        record.filePath = path;
        record.fileKind = 1;
        record.fileSize = static_cast<int32_t>(bytes.size());
        record.fileName = path;
        record.fileChecksum = getFileChecksum((root / ("add-ons/" + path)).string());
        registry.push_back(record);
        return bytes;
    }
    static std::string pattern(std::size_t size, unsigned seed)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
        return bytes;
    }

    // Another client machine: one address of the loopback range.
    static std::string machine(int n) { return "127.0.1." + std::to_string(n); }
    void stand(const std::string& address, contentStanding standing) { standings[inet_addr(address.c_str())] = standing; }

    // A reader with a small receive buffer holds little in the kernel.
    contentDownload& connect(const std::string& source = "127.0.0.1", std::size_t readLimit = SIZE_MAX,
                             int receiveBuffer = 0)
    {
        clients.push_back(std::make_unique<contentDownload>());
        readLimits.push_back(readLimit);
        EXPECT_TRUE(clients.back()->connect("127.0.0.1", server->port(), receiveBuffer, source));
        return *clients.back();
    }
    // A connection the server has taken into its list.
    contentDownload& accepted(const std::string& source = "127.0.0.1", std::size_t readLimit = SIZE_MAX,
                              int receiveBuffer = 0)
    {
        std::size_t before = server->connectionCount();
        contentDownload& c = connect(source, readLimit, receiveBuffer);
        EXPECT_TRUE(until([&] { return server->connectionCount() == before + 1; }));
        return c;
    }

    // A kind of line is written once a second, and the count of those left
    // out a second later: a new second with nothing pending, and the log
    // cleared.
    void freshLogSecond()
    {
        for (int i = 0; i < 2; ++i) {
            clock.advance(contentLogIntervalMs);
            tick();
        }
        log.clear();
    }

    // One tick of the content server, then every client sends and reads.
    void tick()
    {
        server->serve();
        pumpClients();
    }
    void pumpClients()
    {
        for (std::size_t i = 0; i < clients.size(); ++i)
            clients[i]->pump(readLimits[i]);
    }
    bool until(const std::function<bool()>& condition)
    {
        for (int i = 0; i < patience; ++i) {
            pumpClients();
            if (condition())
                return true;
            server->serve();
        }
        return condition();
    }
    // Descriptors of this process open on files below add-ons.
    std::size_t addOnsFilesOpen() const
    {
        const std::string addOns = std::filesystem::canonical(root / "add-ons").string() + "/";
        std::size_t open = 0;
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
            open += !error && target.string().rfind(addOns, 0) == 0;
        }
        return open;
    }
    // Sends a whole request and waits for the server's close.
    bool answered(contentDownload& c, const std::string& request)
    {
        c.send(request);
        return until([&] { return c.closed(); });
    }
};

TEST_F(contentServerFixture, filesGoBackToBackInRequestOrderThenTheConnectionCloses)
{
    std::string zero = addFile("a.wav", pattern(3000, 1));
    std::string one = addFile("b/c.png", pattern(70000, 2));
    std::string two = addFile("d.blb", "1 1 1\n");
    struct row {
        const char* name;
        std::string request;
        std::string answer;
    };
    const row rows[] = {
        {"count 0", "FILES 0\nEND\n", ""},
        {"0 and 1", contentDownload::request({0, 1}), zero + one},
        {"an index twice", contentDownload::request({2, 1, 2}), two + one + two},
        {"blanks before the count, no last line feed", "FILES   1\n0\nEND", zero},
        // Indices may repeat: more lines than the registry has files.
        {"more indices than files", "FILES 4\n2\n2\n0\n2\nEND\n", two + two + zero + two},
        {"blanks before an index, leading zeros", "FILES 2\n \t2\n001\nEND\n", two + one},
    };
    for (const row& r : rows) {
        freshLogSecond();
        contentDownload& c = accepted();
        ASSERT_TRUE(answered(c, r.request)) << r.name;
        EXPECT_EQ(c.received.size(), r.answer.size()) << r.name;
        EXPECT_TRUE(c.received == r.answer) << r.name;
        EXPECT_TRUE(log.errors().empty()) << r.name << ": " << log.errors().front();
        EXPECT_EQ(server->connectionCount(), 0u) << r.name;
    }
    EXPECT_TRUE(log.has("New client requesting download of 2 files."));
    EXPECT_TRUE(log.has("Accepted a cdn client, IP: 127.0.0.1"));
}

TEST_F(contentServerFixture, malformedRequestsCloseAfterTheFilesNamedBeforeTheFault)
{
    std::string zero = addFile("a.wav", pattern(5000, 3));
    std::string one = addFile("b.wav", pattern(100, 4));
    const std::string malformed = "CDN Request from client malformed!";
    const std::string badEnd = "End of CDN Request from client malformed!";
    const std::string badIndex = "Invalid custom file index from CDN client.";
    struct row {
        const char* name;
        std::string request;
        std::string answer;
        std::string line;
    };
    const row rows[] = {
        {"index equal to the count", "FILES 2\n1\n2\nEND\n", one, badIndex},
        {"negative index", "FILES 2\n0\n-1\nEND\n", zero, badIndex},
        {"no FILES first", "FILE 1\n0\nEND\n", "", malformed},
        {"CRLF: the files, then the end", "FILES 2\r\n1\r\n0\r\nEND\r\n", one + zero, badEnd},
        {"negative count", "FILES -1\nEND\n", "", malformed},
        {"a line after the last index", "FILES 1\n1\n0\nEND\n", one, badEnd},
        // A line is a count or an index only when it is wholly a number in
        // range: never file 0 in place of anything else.
        {"END among the indices", "FILES 2\n1\nEND\n", one, badIndex},
        {"a non-numeric index", "FILES 2\nabc\n1\nEND\n", "", badIndex},
        {"digits, then other bytes", "FILES 2\n1\n0x\nEND\n", one, badIndex},
        {"an empty index line", "FILES 2\n1\n\n0\nEND\n", one, badIndex},
        {"a signed index", "FILES 2\n1\n+0\nEND\n", one, badIndex},
        {"an index past 32 bits, 0 when wrapped", "FILES 2\n1\n4294967296\nEND\n", one, badIndex},
        {"a count past 32 bits", "FILES 99999999999\n1\n0\nEND\n", "", malformed},
        {"more files than a request can name", "FILES " + std::to_string(contentMaxRequestFiles + 1) + "\n1\nEND\n",
         "", "CDN Request from client names more than " + std::to_string(contentMaxRequestFiles) + " files; refused."},
        {"no count", "FILES\nEND\n", "", malformed},
        {"text after the count", "FILES 1 file\n0\nEND\n", "", malformed},
        {"FILES not first", "GET FILES 1\n0\nEND\n", "", malformed},
    };
    for (const row& r : rows) {
        freshLogSecond();
        contentDownload& c = accepted();
        ASSERT_TRUE(answered(c, r.request)) << r.name;
        EXPECT_TRUE(c.received == r.answer) << r.name << ": " << c.received.size() << " bytes";
        ASSERT_EQ(log.errors().size(), 1u) << r.name;
        EXPECT_NE(log.errors()[0].find(r.line), std::string::npos) << r.name << ": " << log.errors()[0];
        EXPECT_EQ(server->connectionCount(), 0u) << r.name;
    }
}

TEST_F(contentServerFixture, aRequestInPiecesIsServedWhenItsEndArrives)
{
    std::string one = addFile("a.wav", "ab");
    std::string two = addFile("b.wav", pattern(2048, 5));
    contentDownload& c = accepted();
    // "END" split across pieces is found too.
    for (const char* piece : {"FIL", "ES 2\n1\n", "0\nE", "N"}) {
        c.send(piece);
        for (int i = 0; i < 50; ++i)
            tick();
        EXPECT_TRUE(c.received.empty()) << piece;
        EXPECT_FALSE(c.closed()) << piece;
    }
    ASSERT_TRUE(answered(c, "D\n"));
    EXPECT_TRUE(c.received == two + one);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(contentServerFixture, anEarlyCloseIsAnsweredWithNothing)
{
    addFile("a.wav", "ab");
    contentDownload& c = accepted();
    c.send("FILES 1\n0\n");
    for (int i = 0; i < 50; ++i)
        tick();
    c.close();
    ASSERT_TRUE(until([&] { return server->connectionCount() == 0; }));
    EXPECT_TRUE(log.has("CDN client disconnected!"));
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(contentServerFixture, anEleventhConnectionIsClosedAtOnceUntilOneOfTheTenGoes)
{
    addFile("a.wav", "ab");
    for (int i = 0; i < 10; ++i)
        accepted(machine(i));
    contentDownload& eleventh = connect(machine(10));
    ASSERT_TRUE(until([&] { return eleventh.closed(); }));
    EXPECT_EQ(log.count("More than 10 simultaneous CDN connections, rejecting connection."), 1);
    EXPECT_EQ(server->connectionCount(), 10u);
    EXPECT_TRUE(eleventh.received.empty());

    ASSERT_TRUE(answered(*clients[3], contentDownload::request({0})));
    EXPECT_EQ(clients[3]->received, "ab");
    contentDownload& next = accepted(machine(11));
    EXPECT_EQ(server->connectionCount(), 10u);
    ASSERT_TRUE(answered(next, contentDownload::request({0})));
    EXPECT_EQ(next.received, "ab");
}

TEST_F(contentServerFixture, aRequestOverOneMebibyteIsRefused)
{
    addFile("a.wav", "ab");
    contentDownload& c = accepted();
    c.send("FILES 1\n" + std::string(contentMaxRequestBytes, '0'));
    ASSERT_TRUE(until([&] { return c.closed(); }));
    EXPECT_TRUE(c.received.empty());
    EXPECT_EQ(log.count("CDN Request from client malformed!"), 1);
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(contentServerFixture, aRequestOfTheLargestSizesArrivesWellWithinItsDeadlineBesideOthers)
{
    const std::string one = addFile("one.wav", "x");
    // A registry of 65,535 files, all of them that one file.
    for (int i = 1; i < 65535; ++i) {
        fileDescriptor record = registry[0];
        record.fileId = i;
        registry.push_back(record);
    }
    std::vector<int> everyFile(65535);
    std::iota(everyFile.begin(), everyFile.end(), 0);
    struct row {
        const char* name;
        std::vector<int> indices;
    };
    const row rows[] = {
        {"700,000 bytes: one file named 350,000 times", std::vector<int>(350000, 0)},
        {"every one of 65,535 files once: about 390 KB", everyFile},
    };
    constexpr int busy = 8;
    for (const row& r : rows) {
        const std::string request = contentDownload::request(r.indices);
        // Eight other connections each send a 1 MiB line for as long as the test runs.
        std::vector<std::unique_ptr<contentDownload>> others(busy);
        auto busyTick = [&] {
            clock.advance(tickMs);
            server->serve();
            for (std::size_t i = 0; i < others.size(); ++i) {
                if (!others[i] || others[i]->closed()) {
                    others[i] = std::make_unique<contentDownload>();
                    others[i]->connect("127.0.0.1", server->port(), 0, machine(100 + static_cast<int>(i)));
                    others[i]->send(std::string(contentMaxRequestBytes + 1, 'x'));
                }
                others[i]->pump();
            }
            pumpClients();
        };
        for (int i = 0; i < 50; ++i)
            busyTick();
        uint32_t start = clock.now;
        contentDownload& c = connect(machine(1));
        c.send(request);
        while (c.received.empty() && !c.closed() && zun::msSince(clock.now, start) < contentRequestDeadlineMs)
            busyTick();
        const uint32_t arrivedMs = zun::msSince(clock.now, start);
        EXPECT_FALSE(c.received.empty()) << r.name;
        // Well within the deadline of 10 s.
        EXPECT_LE(arrivedMs, 2000u) << r.name;
        RecordProperty(std::string(r.name) + ": ms to the first answer byte", static_cast<int>(arrivedMs));

        others.clear();
        ASSERT_TRUE(until([&] { return c.closed(); })) << r.name;
        EXPECT_EQ(c.received.size(), r.indices.size()) << r.name;
        EXPECT_EQ(c.received.find_first_not_of(one), std::string::npos) << r.name;
        while (server->connectionCount() > 0) {
            clock.advance(contentRequestDeadlineMs);
            tick();
        }
    }
}

TEST_F(contentServerFixture, slowWritersGetTenSecondsFromAcceptToEndAndTwoSlotsAnAddress)
{
    std::string zero = addFile("a.wav", "ab");
    std::vector<contentDownload*> slow;
    for (int i = 0; i < 2; ++i)
        slow.push_back(&accepted(machine(1)));
    // A third from the same address is closed at once; other addresses still
    // find a slot.
    contentDownload& third = connect(machine(1));
    ASSERT_TRUE(until([&] { return third.closed(); }));
    EXPECT_EQ(log.count("More than 2 CDN connections from 127.0.1.1, rejecting connection."), 1);
    contentDownload& other = accepted(machine(2));
    EXPECT_EQ(server->connectionCount(), 3u);

    // One byte a second each, never "END": every byte is progress, yet the
    // deadline holds.
    const std::string request = "FILES 1\n0\n";
    for (std::size_t second = 0; second < request.size(); ++second) {
        for (contentDownload* c : slow)
            c->send(request.substr(second, 1));
        for (int i = 0; i < 20; ++i)
            tick();
        clock.advance(1000);
        tick();
        if (clock.now < contentRequestDeadlineMs) {
            EXPECT_EQ(server->connectionCount(), 3u) << clock.now;
        }
    }
    ASSERT_GE(clock.now, contentRequestDeadlineMs);
    ASSERT_TRUE(until([&] { return server->connectionCount() == 0; }));
    // All three in one tick: one line, and a second later the last with the
    // count of the others.
    const std::string deadline = "CDN client sent no whole request in 10 s; closing it.";
    EXPECT_EQ(log.count(deadline), 1);
    clock.advance(contentLogIntervalMs);
    tick();
    EXPECT_EQ(log.count(deadline + " (1 more like this left out)"), 1);
    for (contentDownload* c : slow) {
        EXPECT_TRUE(c->closed());
        EXPECT_TRUE(c->received.empty());
    }
    EXPECT_TRUE(other.closed());

    // The address has its slots back.
    contentDownload& again = accepted(machine(1));
    ASSERT_TRUE(answered(again, contentDownload::request({0})));
    EXPECT_EQ(again.received, zero);
}

TEST_F(contentServerFixture, aBurstIsClosedWithinTicksAndLoggedOnceASecond)
{
    std::string zero = addFile("a.wav", "ab");
    for (int i = 0; i < 9; ++i)
        accepted(machine(i));
    // 300 more from a spread of addresses; only one finds the last slot.
    std::vector<contentDownload*> burst;
    for (int i = 0; i < 300; ++i)
        burst.push_back(&connect(machine(20 + i % 200)));
    auto burstClosed = [&] {
        return std::count_if(burst.begin(), burst.end(), [](contentDownload* c) { return c->closed(); });
    };
    int ticks = 0;
    for (; burstClosed() < 299 && ticks < 1000; ++ticks)
        tick();
    EXPECT_EQ(burstClosed(), 299);
    // One accept a tick would have taken 300 ticks.
    EXPECT_LE(ticks, 30);
    EXPECT_EQ(server->connectionCount(), 10u);
    EXPECT_EQ(log.count("More than 10 simultaneous CDN connections, rejecting connection."), 1);

    clock.advance(contentLogIntervalMs);
    tick();
    EXPECT_EQ(log.count("More than 10 simultaneous CDN connections, rejecting connection. (297 more like this left "
                        "out)"),
              1);
    EXPECT_EQ(log.errors().size(), 2u);

    // A download beside it goes through as ever.
    ASSERT_TRUE(answered(*clients[4], contentDownload::request({0})));
    EXPECT_EQ(clients[4]->received, zero);
}

TEST_F(contentServerFixture, aFileSwappedAfterRegistrationIsServedOnlyAsARegularFileInsideAddOns)
{
    const std::string bytes = pattern(3000, 9);
    testsupport::writeFile(root / "outside.wav", bytes);
    std::filesystem::create_directories(root / "outsideDir");
    testsupport::writeFile(root / "outsideDir/c.wav", bytes);
    struct row {
        const char* name;
        std::string path;
        std::function<void(const std::filesystem::path&)> swap;
    };
    const row rows[] = {
        // Nothing writes to it: an open that waits would hold the tick for good.
        {"a FIFO", "a.wav", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a file outside",
         "b.wav",
         [&](const std::filesystem::path& p) { std::filesystem::create_symlink(root / "outside.wav", p); }},
        {"a folder link to outside",
         "d/c.wav",
         [&](const std::filesystem::path& p) {
             std::filesystem::remove_all(p.parent_path());
             std::filesystem::create_directory_symlink(root / "outsideDir", p.parent_path());
         }},
    };
    for (const row& r : rows) {
        addFile(r.path, bytes);
        std::filesystem::path file = root / ("add-ons/" + r.path);
        std::filesystem::remove(file);
        r.swap(file);
        freshLogSecond();
        contentDownload& c = accepted();
        ASSERT_TRUE(answered(c, contentDownload::request({static_cast<int>(registry.size()) - 1}))) << r.name;
        EXPECT_TRUE(c.received.empty()) << r.name;
        EXPECT_EQ(log.count("Custom file add-ons/" + r.path + " cannot be served; closing the CDN connection."), 1)
            << r.name;
    }

    // A link that stays inside add-ons is served, as registration allows.
    std::string inside = addFile("e.wav", pattern(500, 10));
    addFile("f.wav", inside);
    std::filesystem::remove(root / "add-ons/f.wav");
    std::filesystem::create_symlink(root / "add-ons/e.wav", root / "add-ons/f.wav");
    contentDownload& c = accepted();
    ASSERT_TRUE(answered(c, contentDownload::request({static_cast<int>(registry.size()) - 1})));
    EXPECT_TRUE(c.received == inside);
}

TEST_F(contentServerFixture, repeatedIndicesAreBoundedByTheAnswersBytesNotTheRegistrysLength)
{
    for (int i = 0; i < 27; ++i)
        addFile("f" + std::to_string(i) + ".wav", pattern(100 + i, i));
    std::vector<int> indices;
    std::string answer;
    for (int i = 0; i < 27; ++i) {
        indices.push_back(i);
        answer += pattern(100 + i, i);
    }
    indices.push_back(26);
    answer += pattern(126, 26);
    contentDownload& c = accepted();
    ASSERT_TRUE(answered(c, contentDownload::request(indices)));
    EXPECT_TRUE(c.received == answer) << c.received.size();
    EXPECT_TRUE(log.errors().empty());

    // Records of the largest size whose files are gone: a request is refused
    // for its bytes before anything is opened.
    std::size_t first = registry.size();
    for (int i = 0; i < 40; ++i) {
        fileDescriptor record;
        record.fileId = static_cast<int32_t>(registry.size());
        record.filePath = "gone.wav";
        record.fileSize = 2000000;
        registry.push_back(record);
    }
    struct row {
        const char* name;
        std::vector<int> indices;
        std::string line;
    };
    std::vector<int> everyLargeOnce, oneLargeTooOften;
    for (int i = 0; i < 40; ++i)
        everyLargeOnce.push_back(static_cast<int>(first) + i);
    oneLargeTooOften.assign(41, static_cast<int>(first));
    const std::string capLine = "bytes; refused.";
    const row rows[] = {
        // More than 64 MiB, but the whole registry once is always allowed.
        {"the whole registry once", everyLargeOnce, "Custom file add-ons/gone.wav cannot be served"},
        {"one file past the registry's size", oneLargeTooOften, capLine},
    };
    for (const row& r : rows) {
        freshLogSecond();
        contentDownload& d = accepted();
        ASSERT_TRUE(answered(d, contentDownload::request(r.indices))) << r.name;
        EXPECT_TRUE(d.received.empty()) << r.name;
        ASSERT_EQ(log.errors().size(), 1u) << r.name;
        EXPECT_NE(log.errors()[0].find(r.line), std::string::npos) << r.name << ": " << log.errors()[0];
    }
}

TEST_F(contentServerFixture, aFileShortenedAfterRegistrationIsNeverPadded)
{
    std::string zero = addFile("a.wav", pattern(4000, 6));
    addFile("b.wav", pattern(4000, 7));
    testsupport::writeFile(root / "add-ons/b.wav", "short");
    contentDownload& c = accepted();
    ASSERT_TRUE(answered(c, contentDownload::request({0, 1})));
    EXPECT_TRUE(c.received == zero) << c.received.size() << " bytes";
    EXPECT_EQ(log.count("Custom file add-ons/b.wav cannot be served; closing the CDN connection."), 1);

    freshLogSecond();
    std::filesystem::remove(root / "add-ons/a.wav");
    contentDownload& d = accepted();
    ASSERT_TRUE(answered(d, contentDownload::request({0})));
    EXPECT_TRUE(d.received.empty());
    EXPECT_EQ(log.count("Custom file add-ons/a.wav cannot be served; closing the CDN connection."), 1);
}

TEST_F(contentServerFixture, aReaderThatStopsHoldsUpNeitherTheTickNorTheOthers)
{
    const std::size_t size = 2000000;
    std::string big = addFile("big.wav", pattern(size, 8));
    // More than the socket buffers can take: the server's send buffer grows
    // to 4 MiB at most, and the reader's stays small.
    for (int i = 0; i < 3; ++i)
        addFile("big.wav", big);

    // Alone, a reader gets at most its own allowance per tick.
    contentDownload& first = accepted(machine(0));
    first.send(contentDownload::request({0}));
    int ticks = 0;
    for (; !first.closed() && ticks < patience; ++ticks) {
        tick();
        EXPECT_LE(server->sentInLastServe(), contentConnectionBytesPerTick);
    }
    EXPECT_TRUE(first.received == big);
    EXPECT_GE(ticks, 7);

    // Beside one that never reads, six share the tick's allowance.
    contentDownload& stalled = accepted(machine(1), 0, 4096);
    stalled.send(contentDownload::request({0, 1, 2, 3}));
    std::vector<contentDownload*> readers;
    for (int i = 0; i < 6; ++i) {
        readers.push_back(&accepted(machine(2 + i)));
        readers.back()->send(contentDownload::request({i % 4}));
    }
    auto allDone = [&] {
        for (contentDownload* r : readers)
            if (!r->closed())
                return false;
        return true;
    };
    for (ticks = 0; !allDone() && ticks < patience; ++ticks) {
        tick();
        EXPECT_LE(server->sentInLastServe(), contentBytesPerTick);
    }
    ASSERT_TRUE(allDone());
    for (contentDownload* r : readers)
        EXPECT_TRUE(r->received == big);
    // Twelve megabytes at one mebibyte a tick at the most.
    EXPECT_GE(ticks, 11);

    // The stalled reader is still waiting, and its connection with it; once
    // nothing has moved for 30 s it goes.
    EXPECT_EQ(server->connectionCount(), 1u);
    EXPECT_FALSE(stalled.closed());
    clock.advance(contentIdleTimeoutMs);
    tick();
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_EQ(log.count("CDN client timed out."), 1);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(contentServerFixture, whenAllTenAreTakenAGameConnectionsAddressTakesTheSlotOfALowerOne)
{
    std::string big = addFile("big.wav", pattern(2000000, 12));
    std::map<int, contentDownload*> byMachine;
    std::set<int> gone;
    const contentStanding stranger = contentStanding::stranger, fileList = contentStanding::fileList,
                          player = contentStanding::player;
    const contentStanding first[] = {stranger, stranger, stranger, stranger, stranger,
                                     stranger, fileList, fileList, player,   player};
    for (int i = 0; i < 10; ++i) {
        stand(machine(i), first[i]);
        // The first stranger is being answered, into a reader that stopped.
        byMachine[i] = i == 0 ? &accepted(machine(i), 0, 4096) : &accepted(machine(i));
    }
    // More than the socket buffers hold.
    byMachine[0]->send(contentDownload::request({0, 0, 0, 0}));
    ASSERT_TRUE(until([&] { return server->sentInLastServe() > 0; }));

    struct row {
        int machine;
        contentStanding standing;
        int victim; // -1: the newcomer is refused
        const char* line = nullptr;
    };
    const row rows[] = {
        {20, stranger, -1, "More than 10 simultaneous CDN connections, rejecting connection."},
        // Strangers go first, those still sending their request before the
        // one being answered, oldest first.
        {21, fileList, 1,
         "Closed a CDN connection from 127.0.1.1 to make room for one from 127.0.1.21, whose address has a game "
         "connection."},
        {22, player, 2},
        {23, player, 3},
        {24, fileList, 4},
        {25, player, 5},
        {26, fileList, 0},
        // Then lists, oldest first, but only for a player.
        {27, fileList, -1},
        {28, player, 6},
        {29, player, 7},
        {30, player, 21},
        {31, player, 24},
        {32, player, 26},
        {33, player, -1},
    };
    for (const row& r : rows) {
        log.clear();
        stand(machine(r.machine), r.standing);
        contentDownload& newcomer = connect(machine(r.machine));
        if (r.victim < 0) {
            ASSERT_TRUE(until([&] { return newcomer.closed(); })) << r.machine;
        } else {
            // The reader that stopped reads again, to see its close.
            if (r.victim == 0)
                readLimits[0] = SIZE_MAX;
            ASSERT_TRUE(until([&] { return byMachine[r.victim]->closed(); })) << r.machine;
            for (int i = 0; i < 20; ++i)
                tick();
            EXPECT_FALSE(newcomer.closed()) << r.machine;
            byMachine[r.machine] = &newcomer;
        }
        if (r.line) {
            EXPECT_EQ(log.count(r.line), 1) << r.machine;
        }
        if (r.victim >= 0)
            gone.insert(r.victim);
        EXPECT_EQ(server->connectionCount(), 10u) << r.machine;
        for (const auto& [m, c] : byMachine)
            EXPECT_EQ(c->closed(), gone.count(m) > 0) << r.machine << ": " << m;
    }
    // The newcomers are served as ever.
    ASSERT_TRUE(answered(*byMachine[32], contentDownload::request({0})));
    EXPECT_TRUE(byMachine[32]->received == big);
}

TEST_F(contentServerFixture, underEachAttackAPlayerDownloadsNineTimesInTenWithinFiveSeconds)
{
    std::string file = addFile("kit/beep.wav", pattern(20000, 13));
    addFile("big.wav", pattern(2000000, 40));
    const std::string player = machine(250);
    stand(player, contentStanding::player);
    struct row {
        const char* name;
        int addresses;
        int connectionsEach;
        // Sent on connecting.
        std::string opening;
        // Strangers send a byte a second after it and read nothing; players
        // read 4 KiB every 20 s.
        contentStanding standing = contentStanding::stranger;
    };
    const row rows[] = {
        {"three addresses, each connection a byte a second", 3, 4, ""},
        {"49 addresses, one connection each", 49, 1, ""},
        {"1 MiB lines without a line end", 10, 2, std::string(1 << 20, 'x')},
        {"five logged-in players, two connections each, asking for 60 MB", 5, 2,
         contentDownload::request(std::vector<int>(30, 1)), contentStanding::player},
    };
    constexpr int rounds = 10;
    constexpr uint32_t goalMs = 5000;
    for (const row& r : rows) {
        const bool players = r.standing == contentStanding::player;
        auto attacker = [&](std::size_t i) { return machine(100 + static_cast<int>(i) / r.connectionsEach); };
        std::vector<std::unique_ptr<contentDownload>> held(static_cast<std::size_t>(r.addresses * r.connectionsEach));
        for (std::size_t i = 0; i < held.size(); ++i)
            stand(attacker(i), r.standing);
        int ticks = 0;
        // A tick: the server, then every attacker, reconnecting the moment
        // it is closed.
        auto attackTick = [&] {
            clock.advance(tickMs);
            server->serve();
            for (std::size_t i = 0; i < held.size(); ++i) {
                if (!held[i] || held[i]->closed()) {
                    held[i] = std::make_unique<contentDownload>();
                    held[i]->connect("127.0.0.1", server->port(), players ? 8192 : 0, attacker(i));
                    held[i]->send(r.opening);
                }
                if (!players && ticks % 50 == 0)
                    held[i]->send("F");
                if (!players)
                    held[i]->pump();
                else
                    held[i]->pump((ticks + static_cast<int>(i) * 100) % 1000 == 0 ? 4096 : 0);
            }
            pumpClients();
            ++ticks;
        };
        // Every slot the attack can have is taken, and every buffer filled.
        for (int i = 0; i < 500; ++i)
            attackTick();
        if (players) {
            EXPECT_EQ(server->connectionCount(), contentMaxConnections);
        }
        int served = 0;
        uint32_t slowestMs = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < 100; ++i)
                attackTick();
            uint32_t start = clock.now;
            contentDownload& c = connect(player);
            c.send(contentDownload::request({0}));
            while (!c.closed() && zun::msSince(clock.now, start) <= goalMs)
                attackTick();
            if (c.closed() && c.received == file) {
                ++served;
                slowestMs = std::max(slowestMs, zun::msSince(clock.now, start));
            }
        }
        EXPECT_GE(served, 9) << r.name;
        if (players) {
            EXPECT_TRUE(log.has(", which fell behind, to make room for one from " + player + "."));
        }
        RecordProperty(std::string(r.name) + ": downloads served", served);
        RecordProperty(std::string(r.name) + ": slowest download, ms", static_cast<int>(slowestMs));
        held.clear();
        while (server->connectionCount() > 0) {
            clock.advance(contentRequestDeadlineMs);
            tick();
        }
    }
}

TEST_F(contentServerFixture, aConnectionThatKeepsUpKeepsItsSlotWhileThoseThatFellBehindGiveWay)
{
    addFile("big.wav", pattern(2000000, 42));
    for (int i = 0; i < 40; ++i)
        stand(machine(i), contentStanding::player);
    // A reader taking 1 KiB a tick (51 KB/s) of a long answer, one sending its
    // request a byte a second, and eight readers that stopped.
    contentDownload& steady = accepted(machine(0), 1024, 8192);
    steady.send(contentDownload::request(std::vector<int>(20, 0)));
    contentDownload& trickle = accepted(machine(1));
    std::vector<contentDownload*> stopped;
    for (int i = 2; i < 10; ++i) {
        stopped.push_back(&accepted(machine(i), 0, 4096));
        stopped.back()->send(contentDownload::request(std::vector<int>(4, 0)));
    }
    const std::string request = contentDownload::request({0});
    for (int t = 0; t < 400; ++t) {
        if (t % 50 == 0)
            trickle.send(request.substr(static_cast<std::size_t>(t / 50), 1));
        clock.advance(tickMs);
        tick();
    }
    ASSERT_EQ(server->connectionCount(), contentMaxConnections);

    // Nine newcomers of the same standing take the nine slots, one by one;
    // the reader that keeps up stays.
    std::vector<contentDownload*> newcomers;
    for (int i = 0; i < 9; ++i) {
        newcomers.push_back(&connect(machine(20 + i)));
        for (int t = 0; t < 20; ++t)
            tick();
    }
    for (contentDownload* c : newcomers)
        EXPECT_FALSE(c->closed());
    EXPECT_TRUE(log.has(", which fell behind, to make room for one from 127.0.1.20."));
    // Those that stopped read again, to see their close.
    for (std::size_t i = 0; i < readLimits.size(); ++i)
        if (clients[i].get() != &steady)
            readLimits[i] = SIZE_MAX;
    EXPECT_TRUE(until([&] {
        return trickle.closed() && std::all_of(stopped.begin(), stopped.end(), [](contentDownload* c) { return c->closed(); });
    }));
    EXPECT_FALSE(steady.closed());
    // A tenth finds none behind: the newcomers have their headroom.
    contentDownload& tenth = connect(machine(29));
    ASSERT_TRUE(until([&] { return tenth.closed(); }));
    EXPECT_EQ(server->connectionCount(), contentMaxConnections);
    std::size_t steadyBefore = steady.received.size();
    for (int t = 0; t < 50; ++t) {
        clock.advance(tickMs);
        tick();
    }
    EXPECT_FALSE(steady.closed());
    EXPECT_GT(steady.received.size(), steadyBefore);
}

TEST_F(contentServerFixture, aPlayerWithoutASlotGetsTheLongestHeldOnceItsFairTurnIsOver)
{
    addFile("big.wav", pattern(2000000, 43));
    const std::string small = addFile("kit/beep.wav", pattern(20000, 44));
    // 410 bytes a 20 ms tick: 20 KiB a second, just above the least rate.
    constexpr std::size_t trickle = 410;
    for (int i = 0; i < 8; ++i)
        stand(machine(i), contentStanding::player);
    // Five players, two connections each, read 60 MB answers at that rate.
    for (int i = 0; i < 10; ++i)
        accepted(machine(i / 2), trickle, 8192).send(contentDownload::request(std::vector<int>(30, 0)));
    auto run = [&](uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += tickMs) {
            clock.advance(tickMs);
            tick();
        }
    };
    auto refusedAtOnce = [&](const std::string& address) {
        contentDownload& c = connect(address);
        c.send(contentDownload::request({1}));
        return until([&] { return c.closed(); }) && c.received.empty();
    };
    const std::string made = "Closed a CDN connection from ";
    auto madeRoom = [&](const std::string& from, uint32_t heldS, const std::string& newcomer) {
        return log.count(made + from + ", which had held its slot for " + std::to_string(heldS) +
                         " s, to make room for one from " + newcomer + ", which held none.");
    };

    // None falls behind: within its fair turn each keeps its slot.
    run(10000);
    EXPECT_TRUE(refusedAtOnce(machine(5)));
    run(contentFairTurnMs - 12000);
    EXPECT_TRUE(refusedAtOnce(machine(5)));
    EXPECT_FALSE(log.has(made));

    // Past it, a player holding no slot takes the longest held, and is
    // served at the same rate.
    run(2000);
    contentDownload& sixth = connect(machine(5), trickle, 8192);
    sixth.send(contentDownload::request({1, 0, 0}));
    run(3000);
    EXPECT_EQ(madeRoom(machine(0), contentFairTurnMs / 1000, machine(5)), 1);
    EXPECT_EQ(log.count(made), 1);
    EXPECT_EQ(server->connectionCount(), contentMaxConnections);
    EXPECT_FALSE(sixth.closed());
    EXPECT_EQ(sixth.received.compare(0, small.size(), small), 0);

    // The address that lost a slot still holds one: it waits its turn. One
    // that holds none takes the next longest held, not the newcomer's.
    EXPECT_TRUE(refusedAtOnce(machine(0)));
    connect(machine(6));
    run(200);
    EXPECT_EQ(madeRoom(machine(0), contentFairTurnMs / 1000 + 3, machine(6)), 1);
    EXPECT_EQ(log.count(made), 2);
    EXPECT_FALSE(sixth.closed());
}

TEST_F(contentServerFixture, clientsInALoopWriteAFewLinesAMinuteAndAreToldOfInCounts)
{
    const std::string small = addFile("s.wav", pattern(300, 50));
    struct row {
        const char* name;
        int addresses;
        int connectionsEach;
        std::string request;
        // Ticks between a close and the next connection.
        int pause;
    };
    const row rows[] = {
        {"one address fetching a 300-byte file", 1, 1, contentDownload::request({0}), 0},
        {"five addresses fetching it", 5, 1, contentDownload::request({0}), 0},
        {"five addresses sending malformed requests", 5, 2, "FILE 1\n0\nEND\n", 0},
        {"five addresses asking for a file that is not there", 5, 2, contentDownload::request({7}), 0},
        {"fifteen addresses connecting twice a second without a request", 15, 2, "", 25},
    };
    constexpr int minuteTicks = 60000 / tickMs;
    for (const row& r : rows) {
        // A fresh minute.
        clock.advance(contentLogMinuteMs);
        tick();
        log.clear();
        std::vector<std::unique_ptr<contentDownload>> loops(static_cast<std::size_t>(r.addresses * r.connectionsEach));
        std::vector<int> closedAt(loops.size(), -r.pause);
        int fetched = 0;
        for (int t = 0; t < minuteTicks; ++t) {
            clock.advance(tickMs);
            server->serve();
            for (std::size_t i = 0; i < loops.size(); ++i) {
                if (loops[i] && loops[i]->closed()) {
                    fetched += loops[i]->received == small;
                    loops[i].reset();
                    closedAt[i] = t;
                }
                if (!loops[i] && t - closedAt[i] >= r.pause) {
                    loops[i] = std::make_unique<contentDownload>();
                    loops[i]->connect("127.0.0.1", server->port(), 0,
                                      machine(60 + static_cast<int>(i) / r.connectionsEach));
                    loops[i]->send(r.request);
                }
                if (loops[i])
                    loops[i]->pump();
            }
        }
        std::size_t bytes = 0;
        for (const std::string& line : log.lines)
            bytes += line.size();
        EXPECT_LE(log.lines.size(), contentLogLinesPerMinute) << r.name;
        // The operator still learns how much went on.
        EXPECT_TRUE(log.has(" more like this left out)")) << r.name;
        if (r.request == contentDownload::request({0})) {
            EXPECT_GE(fetched, 1000 * r.addresses) << r.name;
        }
        RecordProperty(std::string(r.name) + ": lines a minute", static_cast<int>(log.lines.size()));
        RecordProperty(std::string(r.name) + ": log bytes a minute", static_cast<int>(bytes));
        RecordProperty(std::string(r.name) + ": fetches", fetched);
        loops.clear();
        while (server->connectionCount() > 0) {
            clock.advance(contentRequestDeadlineMs);
            tick();
        }
    }
}

TEST_F(contentServerFixture, aSmallFileNamedTwentyThousandTimesOverTenConnectionsIsReadOnce)
{
    std::string small = addFile("s.wav", pattern(300, 14));
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += small;
    const std::string request = contentDownload::request(std::vector<int>(20000, 0));
    std::vector<contentDownload*> readers;
    for (int i = 0; i < 10; ++i)
        readers.push_back(&accepted(machine(i)));
    for (contentDownload* r : readers)
        r->send(request);
    auto allClosed = [&] {
        return std::all_of(readers.begin(), readers.end(), [](contentDownload* c) { return c->closed(); });
    };
    int opens = 0;
    int ticks = 0;
    for (; !allClosed() && ticks < patience; ++ticks) {
        tick();
        opens += server->opensInLastServe();
        EXPECT_LE(server->sentInLastServe(), contentBytesPerTick);
    }
    for (contentDownload* c : readers)
        EXPECT_TRUE(c->received == expected) << c->received.size();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(server->bytesKept(), small.size());

    // Forty files named once each are read once each, a few a tick.
    std::vector<int> indices;
    std::string all;
    for (int i = 0; i < 40; ++i) {
        all += addFile("many/f" + std::to_string(i) + ".wav", pattern(1000 + i, 15 + i));
        indices.push_back(static_cast<int>(registry.size()) - 1);
    }
    contentDownload& c = accepted(machine(20));
    contentDownload& d = accepted(machine(21));
    c.send(contentDownload::request(indices));
    d.send(contentDownload::request(indices));
    opens = 0;
    for (ticks = 0; !(c.closed() && d.closed()) && ticks < patience; ++ticks) {
        tick();
        opens += server->opensInLastServe();
        EXPECT_LE(server->opensInLastServe(), contentOpensPerTick);
    }
    EXPECT_TRUE(c.received == all);
    EXPECT_TRUE(d.received == all);
    EXPECT_EQ(opens, 40);
    EXPECT_GE(ticks, 40 / contentOpensPerTick);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(contentServerFixture, aKeptFileChangedOnDiskIsServedOnlyWhileItsBytesAreStillTheRegisteredOnes)
{
    const std::string outside = pattern(700, 16);
    testsupport::writeFile(root / "outside.wav", outside);
    struct row {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    };
    const row rows[] = {
        {"the same size, other bytes", [](const std::filesystem::path& p) { testsupport::writeFile(p, pattern(700, 17)); }},
        {"shortened", [](const std::filesystem::path& p) { testsupport::writeFile(p, "short"); }},
        {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
        {"a link to the same bytes outside",
         [&](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink(root / "outside.wav", p);
         }},
    };
    for (const row& r : rows) {
        std::string path = std::string("k") + std::to_string(registry.size()) + ".wav";
        addFile(path, outside);
        int index = static_cast<int>(registry.size()) - 1;
        std::filesystem::path file = root / ("add-ons/" + path);
        freshLogSecond();
        contentDownload& first = accepted();
        ASSERT_TRUE(answered(first, contentDownload::request({index}))) << r.name;
        EXPECT_TRUE(first.received == outside) << r.name;

        r.change(file);
        contentDownload& changed = accepted();
        ASSERT_TRUE(answered(changed, contentDownload::request({index}))) << r.name;
        EXPECT_TRUE(changed.received.empty()) << r.name;
        EXPECT_EQ(log.count("Custom file add-ons/" + path + " cannot be served; closing the CDN connection."), 1)
            << r.name;

        // Its registered bytes back: read and served again.
        std::filesystem::remove(file);
        testsupport::writeFile(file, outside);
        contentDownload& restored = accepted();
        ASSERT_TRUE(answered(restored, contentDownload::request({index}))) << r.name;
        EXPECT_TRUE(restored.received == outside) << r.name;
    }
    EXPECT_EQ(server->bytesKept(), outside.size() * std::size(rows));

    // Changed before it was ever served: its first read is refused too.
    addFile("late.wav", outside);
    testsupport::writeFile(root / "add-ons/late.wav", pattern(700, 18));
    freshLogSecond();
    contentDownload& late = accepted();
    ASSERT_TRUE(answered(late, contentDownload::request({static_cast<int>(registry.size()) - 1})));
    EXPECT_TRUE(late.received.empty());
    EXPECT_EQ(log.count("Custom file add-ons/late.wav cannot be served; closing the CDN connection."), 1);
}

TEST_F(contentServerFixture, aLargeFileChangedOnDiskIsNeverServedWithOtherBytes)
{
    const std::size_t size = 300000;
    auto renameOver = [](const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::path other = p;
        other += ".new";
        testsupport::writeFile(other, bytes);
        std::filesystem::rename(other, p);
    };
    // The same file keeps its size throughout.
    auto inPlace = [](const std::filesystem::path& p, const std::string& bytes) {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    struct row {
        const char* name;
        std::function<void(const std::filesystem::path&, const std::string&)> put;
    };
    const row rows[] = {{"renamed over", renameOver}, {"overwritten in place", inPlace}};
    for (const row& r : rows) {
        unsigned seed = static_cast<unsigned>(registry.size());
        std::string path = "big" + std::to_string(seed) + ".wav";
        const std::string registered = addFile(path, pattern(size, 30 + seed));
        const int index = static_cast<int>(registry.size()) - 1;
        std::filesystem::path file = root / ("add-ons/" + path);
        const std::string refused = "Custom file add-ons/" + path + " cannot be served; closing the CDN connection.";
        freshLogSecond();

        // A reader that has stopped is part-way through many copies, more
        // than the socket buffers hold, when the file changes.
        const std::size_t copies = 30;
        std::size_t duringAt = clients.size();
        contentDownload& during = accepted(machine(1), 0, 4096);
        during.send(contentDownload::request(std::vector<int>(copies, index)));
        for (int i = 0; i < 50; ++i)
            tick();
        ASSERT_EQ(server->connectionCount(), 1u) << r.name;
        r.put(file, pattern(size, 60 + seed));

        // A request from now on is refused ...
        contentDownload& after = accepted(machine(2));
        ASSERT_TRUE(answered(after, contentDownload::request({index}))) << r.name;
        EXPECT_TRUE(after.received.empty()) << r.name;
        EXPECT_EQ(log.count(refused), 1) << r.name;
        // ... and the reader part-way gets the copy it was in with the bytes
        // that were checked, then a short answer: never other bytes.
        readLimits[duringAt] = SIZE_MAX;
        ASSERT_TRUE(until([&] { return during.closed(); })) << r.name;
        EXPECT_GE(during.received.size(), size) << r.name;
        EXPECT_LT(during.received.size(), copies * size) << r.name;
        EXPECT_EQ(during.received.size() % size, 0u) << r.name;
        for (std::size_t at = 0; at < during.received.size(); at += size)
            EXPECT_EQ(during.received.compare(at, size, registered), 0) << r.name << ": copy at " << at;

        // Its registered bytes back, the same way: served again.
        r.put(file, registered);
        contentDownload& restored = accepted();
        ASSERT_TRUE(answered(restored, contentDownload::request({index}))) << r.name;
        EXPECT_TRUE(restored.received == registered) << r.name;
    }
}

TEST_F(contentServerFixture, aFileBegunIsFinishedWithItsCheckedBytesHoweverTheSocketTakesIt)
{
    // Sizes that put many whole files after the first in a send, so that a
    // full socket takes one of those in part.
    for (std::size_t size : {300u, 1000u, 7777u}) {
        unsigned seed = static_cast<unsigned>(registry.size());
        std::string path = "s" + std::to_string(seed) + ".wav";
        const std::string registered = addFile(path, pattern(size, 70 + seed));
        const int index = static_cast<int>(registry.size()) - 1;
        const std::size_t copies = 8000000 / size;
        freshLogSecond();

        // A reader that has stopped: the socket takes what it can hold, the
        // last of it short of the tick's allowance.
        std::size_t readerAt = clients.size();
        contentDownload& reader = accepted(machine(1), 0, 4096);
        reader.send(contentDownload::request(std::vector<int>(copies, index)));
        std::size_t handed = 0;
        ASSERT_TRUE(until([&] {
            handed += server->sentInLastServe();
            return server->sentInLastServe() > 0 && server->sentInLastServe() < contentConnectionBytesPerTick;
        })) << size;
        // The file changes at once, while the rest of the copy the socket
        // took in part waits.
        testsupport::writeFile(root / ("add-ons/" + path), pattern(size, 90 + seed));

        readLimits[readerAt] = SIZE_MAX;
        ASSERT_TRUE(until([&] { return reader.closed(); })) << size;
        EXPECT_GE(reader.received.size(), handed) << size;
        EXPECT_EQ(reader.received.size() % size, 0u) << size;
        for (std::size_t at = 0; at < reader.received.size(); at += size)
            ASSERT_EQ(reader.received.compare(at, size, registered), 0) << size << ": copy at " << at;
        EXPECT_EQ(log.count("Custom file add-ons/" + path + " cannot be served; closing the CDN connection."), 1)
            << size;
    }
}

TEST_F(contentServerFixture, aLargeFileIsLetGoOnceNoConnectionWantsIt)
{
    const std::size_t size = 1900000;
    for (int i = 0; i < 10; ++i)
        addFile("big" + std::to_string(i) + ".wav", pattern(size, 80 + static_cast<unsigned>(i)));
    // Ten strangers each ask for a different file; a tick reads only part of
    // one, and they take turns.
    for (int i = 0; i < 10; ++i)
        accepted(machine(i / 2));
    for (int i = 0; i < 10; ++i)
        clients[static_cast<std::size_t>(i)]->send(contentDownload::request({i}));
    for (int t = 0; t < 12; ++t)
        tick();
    ASSERT_EQ(server->readsOpen(), 10u);
    ASSERT_EQ(addOnsFilesOpen(), 10u);
    EXPECT_EQ(server->blocksHeld(), 10u);

    // Players take their slots part-way through the reads.
    for (int i = 0; i < 10; ++i) {
        stand(machine(10 + i / 2), contentStanding::player);
        connect(machine(10 + i / 2));
    }
    ASSERT_TRUE(until([&] {
        return std::all_of(clients.begin(), clients.begin() + 10, [](const auto& c) { return c->closed(); });
    }));
    EXPECT_EQ(server->connectionCount(), 10u);
    EXPECT_EQ(server->readsOpen(), 0u);
    EXPECT_EQ(addOnsFilesOpen(), 0u);
    EXPECT_EQ(server->blocksHeld(), 0u);

    // A read finished and sent lets go as well.
    contentDownload& player = *clients[10];
    ASSERT_TRUE(answered(player, contentDownload::request({3})));
    EXPECT_TRUE(player.received == pattern(size, 83));
    EXPECT_EQ(addOnsFilesOpen(), 0u);
    EXPECT_EQ(server->blocksHeld(), 0u);
}

TEST_F(contentServerFixture, theKeptBytesStayWithinTheirCapAndATicksWork)
{
    for (int i = 0; i < 3; ++i)
        addFile("c" + std::to_string(i) + ".wav", pattern(100, 19 + i));
    addFile("large.wav", pattern(101, 22));
    contentFileCache cache(100, 250);
    contentFileWork work{8, 1000, 64};
    cache.startTick();
    using outcome = contentFileCache::outcome;
    // Every file is handed out checked; only the first two stay kept.
    std::vector<contentFileCache::bytesHeld> held;
    for (int i = 0; i < 4; ++i) {
        contentFileCache::found f = cache.find(i, registry[static_cast<std::size_t>(i)], work);
        ASSERT_EQ(f.result, outcome::bytes) << i;
        std::size_t size = i < 3 ? 100 : 101;
        EXPECT_EQ(std::string(f.bytes.get(), size), pattern(size, 19 + static_cast<unsigned>(i))) << i;
        held.push_back(f.bytes);
    }
    EXPECT_EQ(cache.bytesKept(), 200u);
    EXPECT_EQ(work.opens, 4);
    EXPECT_EQ(work.readBytes, 1000u - 401u);

    // Within the tick a file costs nothing more; in the next it is checked
    // once, and without work left it waits.
    EXPECT_EQ(cache.find(0, registry[0], work).result, outcome::bytes);
    cache.startTick();
    contentFileWork spent{0, 0, 0};
    EXPECT_EQ(cache.find(0, registry[0], spent).result, outcome::noWork);
    contentFileWork oneCheck{0, 0, 1};
    EXPECT_EQ(cache.find(0, registry[0], oneCheck).result, outcome::bytes);
    EXPECT_EQ(cache.find(0, registry[0], oneCheck).result, outcome::bytes);
    EXPECT_EQ(oneCheck.checks, 0);
    // A file not kept is shared, checked, while someone holds it, and read
    // again once nobody does.
    contentFileWork checksOnly{0, 0, 2};
    EXPECT_EQ(cache.find(3, registry[3], checksOnly).result, outcome::bytes);
    held.clear();
    cache.startTick();
    EXPECT_EQ(cache.find(3, registry[3], checksOnly).result, outcome::noWork);
    EXPECT_EQ(cache.find(0, registry[0], checksOnly).result, outcome::bytes);

    // A tick reads no more bytes than it may; a file goes on being read in
    // the next, without opening it again.
    contentFileCache fresh(100, 250);
    fresh.startTick();
    contentFileWork fewBytes{8, 150, 64};
    EXPECT_EQ(fresh.find(0, registry[0], fewBytes).result, outcome::bytes);
    EXPECT_EQ(fresh.find(1, registry[1], fewBytes).result, outcome::noWork);
    EXPECT_EQ(fewBytes.readBytes, 0u);
    fresh.startTick();
    contentFileWork next{0, 150, 64};
    contentFileCache::found second = fresh.find(1, registry[1], next);
    ASSERT_EQ(second.result, outcome::bytes);
    EXPECT_EQ(std::string(second.bytes.get(), 100), pattern(100, 20));
    EXPECT_EQ(next.readBytes, 100u);

    // A file that changes while it is read is refused: its checksum covers
    // every byte read, whenever.
    fresh.startTick();
    contentFileWork part{8, 100, 64};
    EXPECT_EQ(fresh.find(3, registry[3], part).result, outcome::noWork);
    {
        std::fstream f(root / "add-ons/large.wav", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('!');
    }
    fresh.startTick();
    contentFileWork rest{8, 101, 64};
    EXPECT_EQ(fresh.find(3, registry[3], rest).result, outcome::unservable);
}

TEST(contentServerStart, aPortInUseCannotBeOpened)
{
    testsupport::logCapture log;
    std::vector<fileDescriptor> registry;
    contentServer first(registry);
    ASSERT_TRUE(first.open(0));
    contentServer second(registry);
    EXPECT_FALSE(second.open(first.port()));
    EXPECT_EQ(second.port(), 0);
    EXPECT_TRUE(log.has("Error opening content server."));
}

} // namespace
