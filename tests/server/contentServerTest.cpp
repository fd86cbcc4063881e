// The content server over loopback TCP, served tick by tick in this thread on
// a manual clock, with the test client's download helper at the other end.

#include "clock.h"
#include "contentDownload.h"
#include "contentServer.h"
#include "logCapture.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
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

    void SetUp() override
    {
        std::filesystem::create_directories(root / "add-ons");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root.path);
        server = std::make_unique<contentServer>(registry);
        ASSERT_TRUE(server->open(0)); // a port of the system's choice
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

    // A reader with a small receive buffer holds little in the kernel.
    contentDownload& connect(std::size_t readLimit = SIZE_MAX, int receiveBuffer = 0)
    {
        clients.push_back(std::make_unique<contentDownload>());
        readLimits.push_back(readLimit);
        EXPECT_TRUE(clients.back()->connect("127.0.0.1", server->port(), receiveBuffer));
        return *clients.back();
    }
    // A connection the server has taken into its list.
    contentDownload& accepted(std::size_t readLimit = SIZE_MAX, int receiveBuffer = 0)
    {
        std::size_t before = server->connectionCount();
        contentDownload& c = connect(readLimit, receiveBuffer);
        EXPECT_TRUE(until([&] { return server->connectionCount() == before + 1; }));
        return c;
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
        // A non-numeric index is file 0; digits stop at the first other byte.
        {"non-numeric index", "FILES 2\nabc\n2x\nEND\n", zero + two},
    };
    for (const row& r : rows) {
        log.clear();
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
        {"count above the registry", "FILES 3\n0\n0\n0\nEND\n", "", malformed},
        {"negative count", "FILES -1\nEND\n", "", malformed},
        {"a line after the last index", "FILES 1\n1\n0\nEND\n", one, badEnd},
        // "END" read as an index (file 0), then the lines run out: served once.
        {"END among the indices", "FILES 2\n1\nEND\n", one + zero, badEnd},
    };
    for (const row& r : rows) {
        log.clear();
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
        accepted();
    contentDownload& eleventh = connect();
    ASSERT_TRUE(until([&] { return eleventh.closed(); }));
    EXPECT_EQ(log.count("More than 10 simultaneous CDN connections, rejecting connection."), 1);
    EXPECT_EQ(server->connectionCount(), 10u);
    EXPECT_TRUE(eleventh.received.empty());

    ASSERT_TRUE(answered(*clients[3], contentDownload::request({0})));
    EXPECT_EQ(clients[3]->received, "ab");
    contentDownload& next = accepted();
    EXPECT_EQ(server->connectionCount(), 10u);
    ASSERT_TRUE(answered(next, contentDownload::request({0})));
    EXPECT_EQ(next.received, "ab");
}

TEST_F(contentServerFixture, aRequestOverOneMebibyteIsRefused)
{
    addFile("a.wav", "ab");
    contentDownload& c = accepted();
    c.send("FILES 1\n" + std::string(contentServer::maxRequestBytes, '0'));
    ASSERT_TRUE(until([&] { return c.closed(); }));
    EXPECT_TRUE(c.received.empty());
    EXPECT_EQ(log.count("CDN Request from client malformed!"), 1);
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(contentServerFixture, aConnectionWithoutProgressFor30SecondsIsClosed)
{
    addFile("a.wav", "ab");
    contentDownload& c = accepted();
    c.send("FILES 1\n");
    for (int i = 0; i < 50; ++i)
        tick();
    clock.advance(contentServer::idleTimeoutMs - 1);
    tick();
    EXPECT_EQ(server->connectionCount(), 1u);
    // A byte is progress: the wait starts again.
    c.send("0");
    ASSERT_TRUE(until([&] { return c.sending() == false; }));
    for (int i = 0; i < 50; ++i)
        tick();
    clock.advance(contentServer::idleTimeoutMs - 1);
    tick();
    EXPECT_EQ(server->connectionCount(), 1u);
    EXPECT_FALSE(log.has("CDN client timed out."));
    clock.advance(1);
    ASSERT_TRUE(until([&] { return c.closed(); }));
    EXPECT_EQ(log.count("CDN client timed out."), 1);
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_TRUE(c.received.empty());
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
    contentDownload& first = accepted();
    first.send(contentDownload::request({0}));
    int ticks = 0;
    for (; !first.closed() && ticks < patience; ++ticks) {
        tick();
        EXPECT_LE(server->sentInLastServe(), contentServer::connectionBytesPerTick);
    }
    EXPECT_TRUE(first.received == big);
    EXPECT_GE(ticks, 7);

    // Beside one that never reads, six share the tick's allowance.
    contentDownload& stalled = accepted(0, 4096);
    stalled.send(contentDownload::request({0, 1, 2, 3}));
    std::vector<contentDownload*> readers;
    for (int i = 0; i < 6; ++i) {
        readers.push_back(&accepted());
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
        EXPECT_LE(server->sentInLastServe(), contentServer::bytesPerTick);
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
    clock.advance(contentServer::idleTimeoutMs);
    tick();
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_EQ(log.count("CDN client timed out."), 1);
    EXPECT_TRUE(log.errors().empty());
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
