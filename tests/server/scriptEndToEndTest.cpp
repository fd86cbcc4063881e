// What an add-on sets up at start-up reaches a joining player, and what a
// schedule does afterwards reaches it in the ticks that follow: against the
// real binary over 127.0.0.1.

#include "boundUdpSocket.h"
#include "clock.h"
#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using testclient::gameClient;
using testclient::serverMessage;
using testclient::serverType;

namespace {

constexpr uint32_t waitMs = 10000;

// Server-wide settings at start-up, and a schedule started by each join.
const std::string settingsAndGreeting = R"(
setColorPalette(7, 0, 1, 0, 1)
setWaterLevel(2.5)

function greet()
    messageAll("scheduled hello", "test")
end

function onJoin(client)
    schedule(200, "greet")
end

registerEventListener("clientJoin", "onJoin")
)";

// The same with particle, emitter and light content.
const std::string everything = R"(
addParticleType("testSpark", {texture = "assets/particles/spark.png", color0 = "1 0.5 0 1", size0 = 0.5})
addEmitterType("testEmitter", {particles = "testSpark", uiName = "Test sparks"})
addLight(4, 5, 6, 0.25, 0.5, 1)
setColorPalette(7, 0, 1, 0, 1)
setWaterLevel(2.5)

function placeAndGreet()
    addEmitter("testEmitter", 1, 2, 3)
    messageAll("emitter placed", "test")
end

function onJoin(client)
    schedule(200, "placeAndGreet")
end

registerEventListener("clientJoin", "onJoin")
)";

struct scriptRoad : ::testing::Test {
    // Each client plays a host of its own, as players on separate hosts.
    unsigned hosts = 0;
    testsupport::tempDir dir;
    testsupport::serverProcess server{dir.path};

    // Starts the server with one add-on and joins it as a guest.
    std::unique_ptr<gameClient> startAndJoin(const std::string& addOnCode)
    {
        EXPECT_TRUE(server.seedFrom(BRICK_DATA));
        std::filesystem::create_directories(dir / "add-ons/EndToEnd");
        testsupport::writeFile(dir / "add-ons/EndToEnd/server.lua", addOnCode);
        if (!server.start() || !server.waitForLog("Start-up complete.")) {
            ADD_FAILURE() << server.log();
            return nullptr;
        }
        auto client = gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
        if (!client || !client->joinAsGuest("watcher", {1, 1, 1}, waitMs)) {
            ADD_FAILURE() << "join: " << server.log();
            return nullptr;
        }
        return client;
    }

    static void expectPaletteAndWater(const gameClient& client)
    {
        const serverMessage* palette = find(client, [](const serverMessage& m) { return m.is(serverType::colorPalette); });
        ASSERT_NE(palette, nullptr) << "palette";
        bool sawSlot = false;
        for (const auto& e : palette->get<testclient::colorPalette>()->entries)
            if (e.slot == 7) {
                sawSlot = true;
                EXPECT_EQ((std::array<uint8_t, 4>{e.r, e.g, e.b, e.a}), (std::array<uint8_t, 4>{0, 255, 0, 255}));
            }
        EXPECT_TRUE(sawSlot);
        EXPECT_EQ(client.waterLevel, std::optional<float>(2.5f));
    }

    static bool sawChat(gameClient& client, const std::string& text)
    {
        return client.waitUntil(
            [&] {
                for (const auto& line : client.chat)
                    if (line.text == text && line.category == "test")
                        return true;
                return false;
            },
            waitMs);
    }

    // The first message received so far that matches.
    static const serverMessage* find(const gameClient& client, const std::function<bool(const serverMessage&)>& match)
    {
        for (const serverMessage& m : client.received)
            if (match(m))
                return &m;
        return nullptr;
    }
};

} // namespace

// Needs addParticleType, addEmitterType, addEmitter and addLight, which are
// built on other branches: enable once they are merged.
TEST_F(scriptRoad, addOnContentReachesAJoiningPlayer)
{
    auto client = startAndJoin(everything);
    ASSERT_NE(client, nullptr);

    unsigned sparkId = 0, emitterId = 0;
    const serverMessage* particle = find(*client, [](const serverMessage& m) {
        const auto* t = m.get<testclient::defineParticleOrEmitterType>();
        return t && !t->emitter && t->texture == "assets/particles/spark.png";
    });
    ASSERT_NE(particle, nullptr) << "particle type";
    sparkId = particle->get<testclient::defineParticleOrEmitterType>()->typeId;
    const serverMessage* emitterType = find(*client, [&](const serverMessage& m) {
        const auto* t = m.get<testclient::defineParticleOrEmitterType>();
        return t && t->emitter && t->uiName == std::optional<std::string>("Test sparks");
    });
    ASSERT_NE(emitterType, nullptr) << "emitter type";
    const auto* type = emitterType->get<testclient::defineParticleOrEmitterType>();
    emitterId = type->typeId;
    EXPECT_EQ(type->particleTypes, std::vector<unsigned>{sparkId});

    const serverMessage* light = find(*client, [](const serverMessage& m) {
        const auto* l = m.get<testclient::addOrRemoveLight>();
        return l && l->add;
    });
    ASSERT_NE(light, nullptr) << "light";
    const auto* lamp = light->get<testclient::addOrRemoveLight>();
    EXPECT_EQ(lamp->position.x, 4);
    EXPECT_EQ(lamp->position.y, 5);
    EXPECT_EQ(lamp->position.z, 6);
    EXPECT_EQ(lamp->colour.b, 1);

    expectPaletteAndWater(*client);

    // The schedule the join started; it may run before the join's last
    // message is read.
    auto isPlaced = [](const serverMessage& m) {
        const auto* e = m.get<testclient::addOrRemoveEmitter>();
        return e && e->add;
    };
    ASSERT_TRUE(client->waitUntil([&] { return find(*client, isPlaced) != nullptr; }, waitMs)) << server.log();
    const serverMessage* placed = find(*client, isPlaced);
    const auto* e = placed->get<testclient::addOrRemoveEmitter>();
    EXPECT_EQ(e->typeId, emitterId);
    EXPECT_EQ(e->position.x, 1);
    EXPECT_EQ(e->position.y, 2);
    EXPECT_EQ(e->position.z, 3);
    EXPECT_TRUE(sawChat(*client, "emitter placed"));
}

// The server-wide part alone: a palette slot and the water level set at
// start-up, and a chat line from a schedule the join started.
TEST_F(scriptRoad, serverWideSettingsReachAJoiningPlayer)
{
    auto client = startAndJoin(settingsAndGreeting);
    ASSERT_NE(client, nullptr);
    expectPaletteAndWater(*client);
    EXPECT_TRUE(sawChat(*client, "scheduled hello")) << server.log();
}

// A script's burst to everyone arrives whole: 30,000 chat lines of 200
// characters to each of 32 players, who acknowledge as the game client
// does. The server holds about 365 MB for them at once; nobody is dropped
// for it, and each player reads the lines in order as its window allows.
TEST_F(scriptRoad, aScriptsBurstToThirtyTwoPlayersDropsNobody)
{
    const std::string burst = R"(
function onChat(client, line)
    if line == "burst" then
        local tail = string.rep("x", 194)
        for i = 1, 30000 do
            messageAll(string.format("%06d", i) .. tail, "burst")
        end
    end
end

registerEventListener("clientChat", "onChat")
)";
    ASSERT_TRUE(server.seedFrom(BRICK_DATA));
    std::filesystem::create_directories(dir / "add-ons/EndToEnd");
    testsupport::writeFile(dir / "add-ons/EndToEnd/server.lua", burst);
    ASSERT_TRUE(server.start() && server.waitForLog("Start-up complete.")) << server.log();

    std::vector<std::unique_ptr<gameClient>> players;
    for (int i = 0; i < 32; ++i) {
        players.push_back(gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++)));
        ASSERT_NE(players.back(), nullptr);
        players.back()->chatLimit = 0;
        players.back()->link().requestConnection();
    }
    // Every player is pumped while any waits, so none falls silent.
    auto pumpAllUntil = [&](const std::function<bool(gameClient&)>& done, uint32_t ms) {
        uint32_t until = zun::getTicks() + ms;
        while (zun::msAfter(until, zun::getTicks())) {
            bool all = true;
            for (auto& p : players) {
                p->pump();
                all = all && done(*p);
            }
            if (all)
                return true;
            zun::delayMs(1);
        }
        return false;
    };
    ASSERT_TRUE(pumpAllUntil([](gameClient& p) { return p.link().state == testclient::connectionState::connected; },
                             waitMs));
    for (std::size_t i = 0; i < players.size(); ++i)
        players[i]->send(testclient::guestLogin("player" + std::to_string(i), {1, 1, 1}));
    ASSERT_TRUE(pumpAllUntil([](gameClient& p) { return p.waterLevel.has_value(); }, 4 * waitMs)) << server.log();
    for (auto& p : players)
        p->send(testclient::loadingStageTwo());
    ASSERT_TRUE(pumpAllUntil([](gameClient& p) { return p.controlledNetId.has_value(); }, 4 * waitMs))
        << server.log();

    // Each player counts the burst's lines it reads, which must come in order.
    std::vector<int> read(players.size(), 0);
    bool inOrder = true;
    auto countLines = [&](std::size_t i) {
        for (const testclient::serverMessage& m : players[i]->received)
            if (const auto* text = m.get<testclient::textMessage>(); text && text->category == "burst")
                inOrder = inOrder && std::stoi(text->text.substr(0, 6)) == ++read[i];
        players[i]->received.clear();
    };
    players[0]->send(testclient::chatInput("burst"));
    // Until the script has queued the burst, then reading until every
    // player has had more than its first window (each window lets through
    // about 300 lines a second; a busy host running the sanitizers takes
    // longer, so the wait is generous rather than timed).
    std::size_t index = 0;
    auto reading = [&](gameClient&) {
        countLines(index++ % players.size());
        return read[0] > 0;
    };
    ASSERT_TRUE(pumpAllUntil(reading, 12 * waitMs)) << server.log();
    pumpAllUntil(
        [&](gameClient& p) {
            reading(p);
            return std::all_of(read.begin(), read.end(), [](int n) { return n > 100; });
        },
        30000);
    for (std::size_t i = 0; i < players.size(); ++i) {
        EXPECT_EQ(players[i]->link().state, testclient::connectionState::connected) << "player " << i;
        EXPECT_GT(read[i], 100) << "player " << i;
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(server.log().find("send backlog"), std::string::npos) << server.log();
}
