// The log lines that clients' bad input causes, through the real dispatcher
// on the manual clock: one a second of a kind from a client, a few a second
// of all kinds, and a bounded number a minute from every client together.

#include "carLoadFixture.h"

#include "inputLogLimit.h"
#include "pacedInput.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tc = testclient;

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

struct badInput {
    const char* what;
    std::function<zun::packet()> message;
    const char* text; // in every line it causes
    bool namesTheClient;
};

// One of each kind of bad input that logs a line.
const std::vector<badInput>& badInputs()
{
    static const std::vector<badInput> kinds = {
        {"node colours past the body's room",
         [] {
             std::vector<tc::nodeColourChoice> nodes;
             for (int i = 0; i < 40; ++i)
                 nodes.push_back({std::string(58, 'x') + std::to_string(10 + i)});
             return tc::appearancePrefs(1, nodes);
         },
         "No room for another node colour from ", true},
        {"a selection box", [] { return tc::selectionBox({-8, 0, -8}, {8, 4, 8}); }, " is slicing: ", true},
        {"a selection box that is not a number", [] { return tc::selectionBox({nan, 0, 0}, {1, 1, 1}); },
         "that is not a number", true},
        {"eval code without access", [] { return tc::evalCode("wrong", "x = 1"); },
         "Received eval code", false},
        {"a click along no ray", [] { return tc::clickRay(true, {0, 0, 0}, {nan, 0, 0}); },
         "clicked along a ray that is not a number", true},
    };
    return kinds;
}

struct inputLogFixture : testsupport::carLoadFixture {
    std::vector<std::string> lines;
    std::vector<uint32_t> loggedAt; // the clock at each line

    void SetUp() override
    {
        carLoadFixture::SetUp();
        zun::logger::setDebug(true);
        zun::logger::setCallback([this](std::string line) {
            lines.push_back(std::move(line));
            loggedAt.push_back(clock.now);
        });
        boxType();
        addGuest(client);
    }
    void TearDown() override
    {
        zun::logger::setCallback(nullptr);
        zun::logger::setDebug(false);
        carLoadFixture::TearDown();
    }

    // A player with a brick of its own where the selection boxes fall.
    void addGuest(clientData* who)
    {
        world->spawnPlayer(who, 50, 10, 50 + 10 * static_cast<float>(world->clients.size()));
        tc::brickPlacement b;
        b.gridY = 5;
        b.width = 6;
        b.height = 2;
        b.length = 10;
        send(who, tc::plantBrick(b));
        recorder.take();
        lines.clear();
        loggedAt.clear();
    }

    // 20 ms: the messages from each client, then the tick's reports.
    void tick(const std::vector<clientData*>& from, const std::vector<badInput>& kinds)
    {
        for (clientData* who : from)
            for (const badInput& kind : kinds)
                send(who, kind.message());
        clock.advance(20);
        sendHeldBackInput(*world);
        recorder.take();
    }

    int count(const std::string& text) const
    {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

} // namespace

// A flood of one kind, 50 a second for 10 s: about a line a second, each
// naming the client where the kind does.
TEST_F(inputLogFixture, eachKindLogsOneLineASecondNamingTheClient)
{
    for (const badInput& kind : badInputs()) {
        SCOPED_TRACE(kind.what);
        clock.advance(60000); // a fresh second and minute for each kind
        lines.clear();
        for (int t = 0; t < 500; ++t)
            tick({client}, {kind});
        for (int t = 0; t < 100; ++t)
            tick({}, {});
        EXPECT_GE(count(kind.text), 10);
        EXPECT_LE(count(kind.text), 11);
        for (const std::string& line : lines) {
            if (kind.namesTheClient && line.find(kind.text) != std::string::npos) {
                EXPECT_NE(line.find(client->playerName), std::string::npos) << line;
            }
        }
    }
}

// Every kind at once from one client: no more than 4 lines in any second.
// From many clients for minutes on end: no more than the bound a minute in all,
// and under 100 KB of log a minute (an error line goes to both files).
TEST_F(inputLogFixture, floodsOfEveryKindStayUnderTheBounds)
{
    struct row {
        int clients;
        int seconds;
    };
    // Eight clients: as many as one address may hold. All join first: the
    // clock runs on without the transport hearing from them.
    std::vector<clientData*> everyone{client};
    while (everyone.size() < 8) {
        everyone.push_back(guest("flood" + std::to_string(everyone.size())));
        addGuest(everyone.back());
    }
    for (row r : {row{1, 10}, row{8, 150}}) {
        SCOPED_TRACE(r.clients);
        std::vector<clientData*> from(everyone.begin(), everyone.begin() + r.clients);
        clock.advance(60000);
        lines.clear();
        loggedAt.clear();
        for (int t = 0; t < r.seconds * 50; ++t)
            tick(from, badInputs());
        // Every second and every minute from each line on.
        std::size_t mostInASecond = 0, mostInAMinute = 0, mostBytesInAMinute = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::size_t second = 0, minute = 0, bytes = 0;
            for (std::size_t k = i; k < lines.size() && zun::msSince(loggedAt[k], loggedAt[i]) < 60000; ++k) {
                second += zun::msSince(loggedAt[k], loggedAt[i]) < 1000;
                ++minute;
                bytes += (lines[k].size() + 1) * (lines[k].find("ERROR - ") != std::string::npos ? 2 : 1);
            }
            mostInASecond = std::max(mostInASecond, second);
            mostInAMinute = std::max(mostInAMinute, minute);
            mostBytesInAMinute = std::max(mostBytesInAMinute, bytes);
        }
        EXPECT_LE(mostInASecond, 4u * from.size());
        EXPECT_LE(mostInAMinute, inputLogLinesPerMinute);
        EXPECT_LT(mostBytesInAMinute, 100u * 1024u);
        EXPECT_GT(lines.size(), 0u);
    }
}
