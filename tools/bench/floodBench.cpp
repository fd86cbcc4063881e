// What all players' input together sends one client: 30 guests each flood
// the effects that a client's input makes the server send reliably to
// everyone, 150 inputs a second each (past every pace, and as many as the
// server takes from one sender a tick when all send at once, so that no
// flooder's acknowledgements are lost behind its own flood), for 150 s,
// beside one guest that only chats and one that acknowledges as the game
// client does (every 250 ms); then, for as long, those 31 guests each plant
// ten bricks a second in a row of their own; then, for 300 s, the watching
// guest plays behind an emulated link of 100 ms round trip and 5 % loss each
// way while 16 of the others flood and the rest idle.
// That guest holds Lua access, as an admin does, so that it is also sent the
// log lines the flooders cause. A few seconds with every guest sending idle
// input come first, as the reference of what it receives anyway, and then a
// burst of lines from the server to the watching guest alone, which measures
// what one guest takes a second against the transport's own figure.
// Reported, for the watching guest: the reliable messages queued to it per
// second because of the others, per sender (what reaches it is bounded by its
// link), what reaches it, its backlog after 60 s and after 150 s, whether it
// is still connected, and how long a chat line from another guest (sent every
// three seconds by the guest that does not flood) takes to reach it; and
// the server's CPU per tick. While building: the plants applied of those
// sent, and what reached the guest by kind. Behind the lossy link: what the
// guest takes alone, what it acknowledged a second, its backlog after 60
// and 300 s, and its chat delays.
//
// Then the watching guest plays as a player without Lua access, and the jets
// make emitters (their type defined as an add-on does). Behind 100 ms round
// trip with 1 % loss, then with 5 % and 10 ms jitter, 120 s each: 4 guests
// press and release the jets and 4 plant a brick and undo it 250 ms later, 4
// a second; once what waited for it has gone, the bricks and lasting emitters
// its model holds that the server does not, and the reverse. Behind 500 ms
// round trip, then 300 ms with 3 % loss each way, 300 s each: 15 guests flood
// as a real client can (an input a tick with jump held, typing and the jets
// toggled and the spray on the brick below; a chat line, new colours, a plant
// and its undo a second), one builds 5 bricks a second in a row of its own
// and the chatter goes on (the guests are 32, so 14 idle); what reached the
// guest a second by kind, what it acknowledged, its backlog (what waits for
// it, held messages included) after 60 s and at the end, whether it is still
// connected, the delays of every chat line, and the builder's bricks it holds.
//
// The flooders send unreliably: the server takes every message either way,
// and reliable sends would wait on its acknowledgements. Each input goes
// round a mix: jump held, typing and jets toggled on every input, the spray
// painting a public brick below, the wrench fired at it, appearance resent
// with a full node list, a tool dropped and picked up again (every other
// flooder fires instead), a brick planted and undone, eval code without
// access, a click along a NaN ray.

#include "benchFigures.h"
#include "connectionLife.h"
#include "farReport.h"
#include "floodRows.h"
#include "gameClient.h"
#include "guestLoad.h"
#include "item.h"
#include "luaInclude.h"
#include "protocol.h"
#include "serverHarness.h"
#include "smokeRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench::activity;
using bench::backlogText;
using bench::flatBacklog;
using bench::judged;
using bench::number;
using bench::phase;
using bench::printRow;
using bench::yes;

constexpr int worldBricks = 40000;
constexpr int clientCount = 32;
constexpr int inputsPerSecond = 150;
constexpr int inputsPerTick = inputsPerSecond * int(tickMs) / 1000;
// The smoke form (BRICK_BENCH_SMOKE) plays seconds, not minutes.
const int smokeDivisor = bench::smokeOr(1, 50);
const int referenceTicks = 250 / smokeDivisor;
constexpr int ticksASecond = 1000 / int(tickMs);
const int playedTicks = 150 * ticksASecond / smokeDivisor;
const int firstBacklogTick = 60 * ticksASecond / smokeDivisor;
const int backlogWindowTicks = 10 * ticksASecond / smokeDivisor;
constexpr int chatEveryTicks = 3 * ticksASecond;
constexpr int buildEveryTicks = ticksASecond / 10;
constexpr std::size_t lossyFlooders = 16;
const int lossyTicks = bench::smokeOr(300, 3) * ticksASecond;
constexpr double lossyChatGoalMs = 6000;
const int capacityBurst = 6000 / smokeDivisor;
const int capacityTicks = 30 * ticksASecond / smokeDivisor;
constexpr double perFlooderGoal = 40;
constexpr double tickP99GoalMs = 10;
constexpr double chatDelayGoalMs = 2000;
// Behind far links: 15 flood as a real player can, the next one builds at 5
// a second, and the chatter and the watching guest go on.
constexpr std::size_t farFlooders = 15;
constexpr std::size_t farBuilder = farFlooders;
const int farTicks = bench::smokeOr(300, 2) * ticksASecond;
constexpr int farBuildEveryTicks = ticksASecond / 5;
// The server refuses a second chat line within one second of the first.
constexpr int farChatEveryTicks = 55;
// Jets pressed and released, and bricks undone 250 ms after their plant,
// behind 100 ms round trip with loss.
constexpr std::size_t ghostJetPressers = 4, ghostUndoers = 4;
const int ghostTicks = bench::smokeOr(120, 1) * ticksASecond;
constexpr int ghostPlantsPerSecond = 4;
// What waited for the watching guest has gone, or it never will.
constexpr int drainLimitSeconds = 60;
const std::string chatMark = "chat from the crowd ";

// What one flooder is and has sent.
struct flooder {
    testclient::gameClient* guest = nullptr;
    clientData* onServer = nullptr;
    unsigned sent = 0;
    bool typing = false;
    bool jet = false;
    // Bricks asked for while building.
    std::size_t planted = 0;
    // Its last quick plant stands, for its undo to take.
    bool quickBrickStanding = false;
};

// True at the ticks at which a steady rhythm of `perSecond` acts.
bool actsAt(int tick, int perSecond)
{
    return (tick + 1) * perSecond / ticksASecond > tick * perSecond / ticksASecond;
}

// A builder's i-th brick: a row of its own above the floor, clear of every other.
testclient::brickPlacement rowBrick(std::size_t row, std::size_t i)
{
    testclient::brickPlacement b;
    b.gridX = -300 + 3 * int(i % 200);
    b.gridY = 10 + 4 * unsigned(i / 200);
    b.gridZ = 60 + 6 * int(row);
    return b;
}

testclient::playerInputState floodInput(flooder& f)
{
    testclient::playerInputState in;
    in.keys = testclient::keyJump;
    in.jump = true;
    f.typing = !f.typing;
    f.jet = !f.jet;
    in.typing = f.typing;
    in.jet = f.jet;
    // Straight down at the floor of public bricks.
    in.direction = {0, -1, 0};
    return in;
}

zun::packet wrenchFire(flooder& f)
{
    testclient::playerInputState in = floodInput(f);
    in.fire = true;
    in.slot = 0; // the wrench
    return testclient::playerInput(in);
}

// A click from the player's eye at the nearest loose item, as the flooder
// would aim at what its snapshots show.
zun::packet pickUpClick(unifiedWorld& world, flooder& f)
{
    dynamic* player = f.onServer ? f.onServer->player : nullptr;
    if (!player)
        return testclient::clickRay(true, {0, 0, 0}, {0, -1, 0});
    btVector3 eye = player->eyePoint();
    const item* nearest = nullptr;
    double best = std::numeric_limits<double>::max();
    for (const item* it : world.items)
        if (it && !it->holder && it->position().distance2(eye) < best) {
            best = it->position().distance2(eye);
            nearest = it;
        }
    btVector3 aim = nearest ? nearest->position() - eye : btVector3(0, -1, 0);
    return testclient::clickRay(true, {float(eye.x()), float(eye.y()), float(eye.z())},
                                {float(aim.x()), float(aim.y()), float(aim.z())});
}

// Appearance with a full node list, coloured by `step`.
zun::packet appearance(unsigned step)
{
    std::vector<testclient::nodeColourChoice> nodes;
    for (int n = 0; n < 40; ++n)
        nodes.push_back({"node" + std::to_string(n), uint8_t(step), uint8_t(n), 128});
    return testclient::appearancePrefs(0, nodes);
}

// The next message of the mix.
zun::packet nextFloodMessage(unifiedWorld& world, flooder& f, int index)
{
    unsigned step = f.sent++;
    switch (step % 10) {
    case 0:
        return testclient::playerInput(floodInput(f));
    case 1: {
        testclient::playerInputState in = floodInput(f);
        in.fire = true;
        in.paint = testclient::colour4{float(step % 7) / 7, 0.5f, 0.25f, 1};
        return testclient::playerInput(in);
    }
    case 2:
        return wrenchFire(f);
    case 3:
        return appearance(step);
    // A pick-up holds back the fire of the item in hand for a moment, so
    // every other flooder fires in place of the pick-up loop.
    case 4:
        // Slot 0 keeps the wrench for the fire.
        return index % 2 == 0 ? testclient::dropHeldItem(1 + (step / 10) % 2) : wrenchFire(f);
    case 5:
        return index % 2 == 0 ? pickUpClick(world, f) : wrenchFire(f);
    case 6: {
        testclient::brickPlacement b;
        b.gridX = index * 8 - 128;
        b.gridZ = 64;
        b.gridY = 30;
        return testclient::plantBrick(b);
    }
    case 7:
        return testclient::undoBrick();
    case 8:
        return testclient::evalCode("not the password", "print('flood')");
    default: {
        float nan = std::numeric_limits<float>::quiet_NaN();
        return testclient::clickRay(true, {nan, 0, 0}, {0, -1, 0});
    }
    }
}

// Reliable datagrams queued to the handle since `before`; ids run round
// 0..packetIdMask - 2.
uint64_t queuedSince(const zun::serverClientHandle& h, uint32_t before)
{
    uint64_t cycle = uint64_t(h.packetIdMask) - 1;
    return (uint64_t(h.nextPacketId) + cycle - before) % cycle;
}

// Counts by message type the last `count` reliable datagrams queued to the
// handle: their payload follows the prefix, the kind and the id.
void countQueuedTypes(const zun::serverClientHandle& h, uint64_t count, std::map<unsigned, uint64_t>& byType)
{
    const unsigned payloadBit = h.prefixBits + 3 + h.link.packetIdBits;
    std::size_t n = std::min<std::size_t>(count, h.criticalPackets.size());
    for (auto it = h.criticalPackets.end() - static_cast<std::ptrdiff_t>(n); it != h.criticalPackets.end(); ++it)
        if (*it) {
            zun::packet datagram = **it;
            datagram.seek(payloadBit);
            ++byType[static_cast<unsigned>(datagram.readUInt(5))];
        }
}

const char* typeName(unsigned type)
{
    static const std::map<unsigned, const char*> names = {
        {unsigned(testclient::serverType::addOrRemoveDynamic), "addOrRemoveDynamic"},
        {unsigned(testclient::serverType::addBricks), "addBricks"},
        {unsigned(testclient::serverType::namedCommand), "namedCommand"},
        {unsigned(testclient::serverType::removeBricks), "removeBricks"},
        {unsigned(testclient::serverType::addOrRemoveItem), "addOrRemoveItem"},
        {unsigned(testclient::serverType::startSound), "startSound"},
        {unsigned(testclient::serverType::inventorySlot), "inventorySlot"},
        {unsigned(testclient::serverType::playerListUpdate), "playerListUpdate"},
        {unsigned(testclient::serverType::updateBrick), "updateBrick"},
        {unsigned(testclient::serverType::textMessage), "textMessage"},
        {unsigned(testclient::serverType::nodeColors), "nodeColors"},
        {unsigned(testclient::serverType::addOrRemoveEmitter), "addOrRemoveEmitter"},
    };
    auto found = names.find(type);
    return found == names.end() ? "other" : found->second;
}

class floodRun {
public:
    bench::serverHarness& server;
    bench::guestLoad& run;
    std::vector<flooder> flooders;
    testclient::gameClient* watcher = nullptr;
    zun::serverClientHandle* watcherHandle = nullptr;
    uint64_t handled = 0;

    floodRun(bench::serverHarness& s, bench::guestLoad& r) : server(s), run(r) {}

    bool pickParts()
    {
        watcher = run.clients.back().get();
        for (std::size_t c = 0; c + 1 < run.clients.size(); ++c)
            flooders.push_back({run.clients[c].get()});
        findFlooders();
        clientData* admin = serverClient(*watcher);
        if (!admin)
            return false;
        admin->evalAccess = true;
        watcherHandle = admin->handle;
        return std::all_of(flooders.begin(), flooders.end(), [](const flooder& f) { return f.onServer; });
    }

    // A flooder the server dropped is no longer found.
    void findFlooders()
    {
        for (flooder& f : flooders)
            f.onServer = serverClient(*f.guest);
    }

    // The last of the others: it chats, and floods only by building.
    flooder& chatter() { return flooders.back(); }

    bool watcherConnected() const
    {
        const auto& slots = server.world.udpServer->clientSlots;
        return watcher->link().state == testclient::connectionState::connected &&
               std::find(slots.begin(), slots.end(), watcherHandle) != slots.end();
    }

    using chatLog = std::map<int, uint32_t>;

    // A chat line the watching guest should see, numbered and timed.
    void chat(flooder& from, chatLog& sent)
    {
        int n = int(sent.size());
        sent[n] = zun::getTicks();
        from.guest->send(testclient::chatInput(chatMark + std::to_string(n)));
    }

    // What the i-th of the others sends this tick.
    void act(activity what, std::size_t i, int t, chatLog& chatSent)
    {
        flooder& f = flooders[i];
        const bool chats = &f == &chatter();
        if (!chats && (what == activity::flood || (what == activity::lossyFlood && i < lossyFlooders))) {
            for (int k = 0; k < inputsPerTick; ++k)
                f.guest->send(nextFloodMessage(server.world, f, int(i)), false);
            return;
        }
        if (what == activity::far && i < farFlooders)
            return floodAsAPlayer(f, i, t, chatSent);
        if (what == activity::ghosts && i < ghostJetPressers) {
            testclient::playerInputState in;
            in.jet = t % 2 == 0;
            f.guest->send(testclient::playerInput(in), false);
            return;
        }
        f.guest->send(testclient::playerInput({}), false);
        if (what == activity::build && t % buildEveryTicks == 0)
            f.guest->send(testclient::plantBrick(rowBrick(i, f.planted++)), false);
        if (what == activity::far && i == farBuilder && t % farBuildEveryTicks == 0)
            f.guest->send(testclient::plantBrick(rowBrick(i, f.planted++)));
        const bool undoes = what == activity::ghosts && i < ghostJetPressers + ghostUndoers;
        if (undoes && actsAt(t + 3 * int(i), ghostPlantsPerSecond)) {
            // Each brick lives until the next plant, a quarter second.
            if (f.quickBrickStanding)
                f.guest->send(testclient::undoBrick());
            f.guest->send(testclient::plantBrick(rowBrick(i, f.planted++)));
            f.quickBrickStanding = true;
        }
    }

    // Everything a player's input can make the server send everyone, as
    // fast as a real client sends it (one input a tick): jump held, typing
    // and the jets toggled, the spray held on the public brick below; a
    // chat line and new colours a second, and a brick planted and undone
    // half a second later.
    void floodAsAPlayer(flooder& f, std::size_t i, int t, chatLog& chatSent)
    {
        testclient::playerInputState in;
        in.keys = testclient::keyJump;
        in.jump = true;
        in.typing = t % 2 == 0;
        in.jet = t / 2 % 2 == 0;
        in.fire = true;
        in.paint = testclient::colour4{float(t % ticksASecond) / ticksASecond, 0.5f, float(i) / farFlooders, 1};
        in.direction = {0, -1, 0};
        f.guest->send(testclient::playerInput(in), false);
        const int beat = (t + 7 * int(i)) % ticksASecond;
        if (beat == 0)
            f.guest->send(testclient::plantBrick(rowBrick(i, f.planted++)));
        else if (beat == ticksASecond / 2)
            f.guest->send(testclient::undoBrick());
        else if (beat == ticksASecond / 4)
            f.guest->send(appearance(unsigned(t)));
        if ((t + 11 * int(i)) % farChatEveryTicks == 0)
            chat(f, chatSent);
    }

    phase play(int ticks, activity what)
    {
        phase out;
        uint64_t handledBefore = handled;
        std::vector<std::size_t> plantedBefore, undoneBefore;
        for (const flooder& f : flooders) {
            plantedBefore.push_back(f.planted);
            undoneBefore.push_back(f.onServer ? f.onServer->undoList.size() : 0);
        }
        std::map<int, uint32_t> chatSent;
        auto start = std::chrono::steady_clock::now();
        int t = 0;
        for (; t < ticks && watcherConnected(); ++t) {
            findFlooders();
            // A flooder's acknowledgements wait behind its own flood; one
            // dropped for that floods no more, so the figures end there.
            out.flooderDropped =
                std::any_of(flooders.begin(), flooders.end(), [](const flooder& f) { return !f.onServer; });
            if (out.flooderDropped)
                break;
            run.guests.run([&] {
                for (std::size_t i = 0; i < flooders.size(); ++i)
                    act(what, i, t, chatSent);
                if (what != activity::idle && what != activity::ghosts && t % chatEveryTicks == 0)
                    chat(chatter(), chatSent);
                watcher->send(testclient::playerInput({}), false);
            });
            uint32_t idBefore = watcherHandle->nextPacketId;
            out.tickCpuMs.push_back(run.tickAndPump());
            // A dropped guest's handle is gone: it is looked for among the slots first.
            if (watcherConnected()) {
                uint64_t queued = queuedSince(*watcherHandle, idBefore);
                out.queuedToWatcher += queued;
                countQueuedTypes(*watcherHandle, queued, out.queuedByType);
                auto largest = [&](std::optional<std::size_t>& mark, int markTick) {
                    if (t + 1 > markTick - backlogWindowTicks && t + 1 <= markTick)
                        mark = std::max(mark.value_or(0), watcherHandle->waitingCount());
                };
                largest(out.backlogAt60, firstBacklogTick);
                largest(out.backlogAtEnd, ticks);
                if ((t + 1) % ticksASecond == 0)
                    out.intake.push_back(watcherHandle->acknowledgedPerSecond(zun::getTicks()));
            }
            run.guests.run([&] {
                takeReceived(out, chatSent, true);
                if (what == activity::build)
                    out.refusalsTold += buildRefusals();
            });
            run.forgetReceived();
        }
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.completed = t == ticks && watcherConnected();
        if (what == activity::build) {
            // Plants still in their lines go within a second.
            for (int t = 0; t < ticksASecond; ++t) {
                run.tickAndPump();
                run.guests.run([&] { out.refusalsTold += buildRefusals(); });
                run.forgetReceived();
            }
            findFlooders();
            for (std::size_t i = 0; i < flooders.size(); ++i) {
                out.plantsSent += flooders[i].planted - plantedBefore[i];
                if (flooders[i].onServer)
                    out.plantsApplied += flooders[i].onServer->undoList.size() - undoneBefore[i];
            }
        }
        if (what == activity::far || what == activity::ghosts)
            settle(out, chatSent);
        if (what == activity::far && out.completed)
            countBuilderBricks(out, undoneBefore[farBuilder]);
        if (what == activity::ghosts && out.completed)
            run.guests.run([&] {
                out.bricks = bench::brickDifference(server.world, *watcher);
                out.lastingEmitters = bench::lastingEmitterDifference(server.world, *watcher, serverClient(*watcher));
            });
        out.floodHandled = handled - handledBefore;
        out.chatLinesLost = int(chatSent.size()) - int(out.chatDelaysMs.size());
        return out;
    }

    // What reached the watching guest: the reliable messages, counted when
    // `counting`, and the chat lines' delays.
    void takeReceived(phase& out, const chatLog& chatSent, bool counting)
    {
        for (const testclient::serverMessage& m : watcher->received) {
            if (!m.payload.critical)
                continue;
            // Chat lines only: the watcher's console also shows the log's.
            const auto* text = m.get<testclient::textMessage>();
            bool chat = text && text->sub == testclient::textSub::chatLine;
            if (counting) {
                ++out.reachedWatcher;
                ++out.reachedByType[m.type];
                out.chatReached += chat;
            }
            std::size_t at = chat ? text->text.find(chatMark) : std::string::npos;
            if (at != std::string::npos) {
                auto sent = chatSent.find(std::atoi(text->text.c_str() + at + chatMark.size()));
                if (sent != chatSent.end())
                    out.chatDelaysMs.push_back(zun::msSince(zun::getTicks(), sent->second));
            }
        }
    }

    // Idle ticks until nothing waits for the watching guest (pings and
    // sounds go on, so only for a moment), then half a second more for what
    // is still on its link; at most a minute. Chat lines that arrive meanwhile
    // still count.
    void settle(phase& out, chatLog& chatSent)
    {
        std::optional<int> emptiedAt;
        auto settled = [&](int t) { return emptiedAt && t - *emptiedAt >= ticksASecond / 2; };
        for (int t = 0; t < drainLimitSeconds * ticksASecond && !settled(t); ++t) {
            if (!watcherConnected()) {
                out.completed = false;
                return;
            }
            run.guests.run([&] {
                for (std::size_t i = 0; i < flooders.size(); ++i)
                    act(activity::idle, i, t, chatSent);
                watcher->send(testclient::playerInput({}), false);
            });
            run.tickAndPump();
            if (!emptiedAt && watcherConnected() && watcherHandle->waitingCount() == 0)
                emptiedAt = t;
            run.guests.run([&] { takeReceived(out, chatSent, false); });
            run.forgetReceived();
        }
    }

    // The lone builder's bricks of the phase, and those the watching guest holds.
    void countBuilderBricks(phase& out, std::size_t undoneBefore)
    {
        const clientData* builder = flooders[farBuilder].onServer;
        if (!builder)
            return;
        std::vector<int32_t> made(builder->undoList.begin() + static_cast<std::ptrdiff_t>(undoneBefore),
                                  builder->undoList.end());
        out.builderBricks = made.size();
        run.guests.run([&] {
            for (int32_t id : made)
                out.builderBricksHeld += watcher->bricks.count(bench::wireId(topicKind::brick, id));
        });
    }

    // From here on the watching guest plays without Lua access, as a player:
    // it is no longer sent the log's lines.
    void watchAsAPlayer()
    {
        if (clientData* watching = serverClient(*watcher))
            watching->evalAccess = false;
    }

    // The jets' emitter type, as an add-on defines it: without it the jets
    // make no emitters.
    bool defineJetEmitters()
    {
        const char* definition = "addParticleType('benchJetFlame', {texture='base/data/particles/cloud.png'})\n"
                                 "addEmitterType('playerJetEmitter', {particles='benchJetFlame'})\n";
        return luaL_dostring(server.world.luaState, definition) == LUA_OK &&
               server.world.getEmitterType("playerJetEmitter") != nullptr;
    }

    // The builders' bottom prints telling them a plant was refused.
    std::size_t buildRefusals() const
    {
        std::size_t n = 0;
        for (const flooder& f : flooders)
            for (const testclient::serverMessage& m : f.guest->received) {
                const auto* text = m.get<testclient::textMessage>();
                if (text && text->sub == testclient::textSub::bottomPrint &&
                    text->text.find("Building too fast") != std::string::npos)
                    ++n;
            }
        return n;
    }

    // Idle seconds until the server holds none of the flood waiting, at most
    // a minute: neither datagrams (on a busy machine the flood may still wait
    // when it stops) nor plants and undos in the flooders' lines. The
    // builders' plants would queue behind it, and a flood's undo left in line
    // would take away a builder's first plant.
    void drainWaiting()
    {
        // An idle tick's own input, one datagram a guest, may still wait.
        auto waiting = [&] {
            std::size_t datagrams = 0, builds = 0;
            for (const zun::serverClientHandle* c : server.world.udpServer->clientSlots)
                datagrams += c ? c->receivedPackets.size() : 0;
            for (const clientData* c : server.world.clients)
                builds += c->paces.heldBackBuilds.size();
            return datagrams > clientCount || builds > 0;
        };
        for (int s = 0; s < 60 && waiting(); ++s)
            play(ticksASecond, activity::idle);
    }

    // A burst from the server to the watching guest alone, which then takes
    // it as fast as its acknowledgements let it: lines a second from the
    // first to the last.
    double measureIntake()
    {
        clientData* admin = serverClient(*watcher);
        if (!admin)
            return 0;
        for (int i = 0; i < capacityBurst; ++i)
            admin->message("capacity " + std::to_string(i), "bench");
        int reached = 0;
        std::optional<std::chrono::steady_clock::time_point> first, last;
        for (int t = 0; t < capacityTicks && reached < capacityBurst && watcherConnected(); ++t) {
            run.guests.run([&] {
                for (auto& c : run.clients)
                    c->send(testclient::playerInput({}), false);
            });
            run.tickAndPump();
            run.guests.run([&] {
                for (const testclient::serverMessage& m : watcher->received)
                    if (const auto* text = m.get<testclient::textMessage>(); text && text->category == "bench") {
                        auto now = std::chrono::steady_clock::now();
                        if (!first)
                            first = now;
                        last = now;
                        ++reached;
                    }
            });
            run.forgetReceived();
        }
        if (!first || reached < 2)
            return 0;
        return (reached - 1) / std::chrono::duration<double>(*last - *first).count();
    }

private:
    clientData* serverClient(testclient::gameClient& guest)
    {
        for (clientData* c : server.world.clients)
            if (c && c->handle && c->handle->slotIndex == guest.link().slot)
                return c;
        return nullptr;
    }
};

// The flood beside the reference: what it costs per flooder, by kind.
void reportFlood(const phase& reference, const phase& flood, int flooderCount)
{
    double queuedExtra = flood.perSecond(flood.queuedToWatcher) - reference.perSecond(reference.queuedToWatcher);
    double reachedExtra = flood.perSecond(flood.reachedWatcher) - reference.perSecond(reference.reachedWatcher);
    bench::figures before = bench::summarise(reference.tickCpuMs);
    bench::figures during = bench::summarise(flood.tickCpuMs);
    std::printf("\n%-58s %14s %14s %18s\n", "figure", "no flood", "flood", "goal");
    printRow("reliable messages queued to the guest per second", number(reference.perSecond(reference.queuedToWatcher)),
             number(flood.perSecond(flood.queuedToWatcher)), "-");
    printRow("  of them because of the flooders, per flooder", "-", number(queuedExtra / flooderCount),
             judged(queuedExtra / flooderCount, perFlooderGoal, true));
    printRow("reliable messages reaching the guest per second", number(reference.perSecond(reference.reachedWatcher)),
             number(flood.perSecond(flood.reachedWatcher)), "-");
    printRow("  of them because of the flooders, per flooder", "-", number(reachedExtra / flooderCount), "-");
    if (flood.flooderDropped)
        printRow("  a flooder was dropped after (s of flood)", "-", number(flood.seconds), "-");
    printRow("flood messages the server handled per flooder per second", "-",
             number(flood.perSecond(flood.floodHandled) / flooderCount), "-");
    printRow("tick CPU, median (ms)", number(before.median, "%.3f"), number(during.median, "%.3f"), "-");
    printRow("tick CPU, p99 (ms)", number(before.p99, "%.3f"), number(during.p99, "%.3f"),
             judged(during.p99, tickP99GoalMs, false));
    printRow("tick CPU, max (ms)", number(before.max, "%.3f"), number(during.max, "%.3f"), "-");
    std::printf("\nreliable messages to the guest per second, by kind:\n%-26s %12s %12s %12s %12s\n", "kind",
                "queued", "queued", "per flooder", "reached");
    std::printf("%-26s %12s %12s %12s %12s\n", "", "no flood", "flood", "flood", "flood");
    std::vector<std::pair<uint64_t, unsigned>> kinds;
    for (const auto& [type, count] : flood.queuedByType)
        kinds.push_back({count, type});
    std::sort(kinds.rbegin(), kinds.rend());
    auto countOf = [](const std::map<unsigned, uint64_t>& byType, unsigned type) {
        auto found = byType.find(type);
        return found == byType.end() ? uint64_t(0) : found->second;
    };
    for (const auto& [count, type] : kinds) {
        double before = reference.perSecond(countOf(reference.queuedByType, type));
        std::printf("%-21s (%2u) %12.1f %12.1f %12.1f %12.1f\n", typeName(type), type, before, flood.perSecond(count),
                    (flood.perSecond(count) - before) / flooderCount,
                    flood.perSecond(countOf(flood.reachedByType, type)));
    }
}

// What the watching guest saw of the flood and of the builders.
void reportWatcher(const phase& flood, bool afterFlood, const phase& build, bool afterBuild, double intake)
{
    std::printf("\nthe guest that acknowledges every 250 ms, for %d s of each:\n", playedTicks / ticksASecond);
    std::printf("%-58s %14s %14s %18s\n", "figure", "30 flooding", "31 building", "goal");
    printRow("reliable messages it takes a second, measured alone", number(intake), "-",
             "about " + std::to_string(zun::clientIntakePerSecond));
    printRow("reliable messages queued to it per second", number(flood.perSecond(flood.queuedToWatcher)),
             number(build.perSecond(build.queuedToWatcher)), "-");
    printRow("reliable messages reaching it per second", number(flood.perSecond(flood.reachedWatcher)),
             number(build.perSecond(build.reachedWatcher)), "-");
    printRow("its largest backlog in the 10 s before 60 s", backlogText(flood.backlogAt60),
             backlogText(build.backlogAt60), "-");
    printRow("its largest backlog in the 10 s before the end", backlogText(flood.backlogAtEnd),
             backlogText(build.backlogAtEnd), bench::met(flatBacklog(flood) && flatBacklog(build), "flat"));
    printRow("plants applied of those the builders sent", "-",
             number(double(build.plantsApplied), "%.0f") + " of " + number(double(build.plantsSent), "%.0f"),
             build.plantsApplied == build.plantsSent ? "all ok" : "all MISSED");
    printRow("refusals the builders were told", "-", number(double(build.refusalsTold), "%.0f"),
             build.refusalsTold == 0 ? "0 ok" : "0 MISSED");
    printRow("it is still connected", yes(afterFlood), yes(afterBuild),
             afterFlood && afterBuild ? "yes ok" : "yes MISSED");
    bench::figures floodChat = bench::summarise(flood.chatDelaysMs), buildChat = bench::summarise(build.chatDelaysMs);
    printRow("chat from another guest, median delay (ms)", number(floodChat.median, "%.0f"),
             number(buildChat.median, "%.0f"), "-");
    printRow("chat from another guest, longest delay (ms)", number(floodChat.max, "%.0f"),
             number(buildChat.max, "%.0f"), judged(std::max(floodChat.max, buildChat.max), chatDelayGoalMs, false));
    printRow("chat lines that never reached it", number(flood.chatLinesLost, "%.0f"),
             number(build.chatLinesLost, "%.0f"), flood.chatLinesLost + build.chatLinesLost == 0 ? "0 ok" : "0 MISSED");
    printRow("tick CPU, p99 (ms)", number(bench::summarise(flood.tickCpuMs).p99, "%.3f"),
             number(bench::summarise(build.tickCpuMs).p99, "%.3f"), "-");
    // What reached it, by kind: the players' actions ride in batched brick
    // messages; the sounds are decoration, left out first.
    const double floodBricks = flood.reachedPerSecond({testclient::serverType::addBricks}),
                 buildBricks = build.reachedPerSecond({testclient::serverType::addBricks});
    const double floodRemovals = flood.reachedPerSecond({testclient::serverType::removeBricks}),
                 buildRemovals = build.reachedPerSecond({testclient::serverType::removeBricks});
    const double floodSounds = flood.reachedPerSecond({testclient::serverType::startSound}),
                 buildSounds = build.reachedPerSecond({testclient::serverType::startSound});
    printRow("reaching it a second, by kind: bricks", number(floodBricks), number(buildBricks), "-");
    printRow("  removals", number(floodRemovals), number(buildRemovals), "-");
    printRow("  sounds", number(floodSounds), number(buildSounds), "-");
    printRow("  other", number(flood.perSecond(flood.reachedWatcher) - floodBricks - floodRemovals - floodSounds),
             number(build.perSecond(build.reachedWatcher) - buildBricks - buildRemovals - buildSounds), "-");
}

// The watching guest behind a link of 100 ms and 5 % loss each way, beside
// 16 flooders and 14 idle guests.
void reportLossy(double intakeAlone, const phase& lossy, bool connected)
{
    std::printf("\nthe same guest behind a link of 100 ms round trip (10 ms jitter) and 5 %% loss each way, "
                "beside %zu flooding and %zu idle, for %d s:\n",
                lossyFlooders, std::size_t(clientCount - 2) - lossyFlooders, lossyTicks / ticksASecond);
    std::printf("%-58s %14s %14s %18s\n", "figure", "", "lossy link", "goal");
    printRow("reliable messages it takes a second, measured alone", "-", number(intakeAlone), "-");
    printRow("what it acknowledged a second, median of the phase", "-",
             number(bench::summarise(lossy.intake).median), "-");
    printRow("reliable messages queued to it per second", "-", number(lossy.perSecond(lossy.queuedToWatcher)), "-");
    printRow("reliable messages reaching it per second", "-", number(lossy.perSecond(lossy.reachedWatcher)), "-");
    printRow("its largest backlog in the 10 s before 60 s", "-", backlogText(lossy.backlogAt60), "-");
    printRow("its largest backlog in the 10 s before the end", "-", backlogText(lossy.backlogAtEnd),
             bench::met(flatBacklog(lossy), "flat"));
    printRow("it is still connected", "-", connected ? "yes" : "no", connected ? "yes ok" : "yes MISSED");
    bench::figures chat = bench::summarise(lossy.chatDelaysMs);
    printRow("chat from another guest, median delay (ms)", "-", number(chat.median, "%.0f"), "-");
    printRow("chat from another guest, 99th percentile (ms)", "-", number(chat.p99, "%.0f"), "-");
    printRow("chat from another guest, longest delay (ms)", "-", number(chat.max, "%.0f"),
             judged(chat.max, lossyChatGoalMs, false));
    printRow("chat lines that never reached it", "-", number(lossy.chatLinesLost, "%.0f"),
             lossy.chatLinesLost == 0 ? "0 ok" : "0 MISSED");
}

} // namespace

int main()
{
    bench::serverHarness server(20980);
    if (!server.ready()) {
        std::printf("could not open the benchmark port\n");
        return 1;
    }
    server.fillWithBricks(worldBricks);
    // Guests' bricks are public: the spray paints them and the wrench opens them.
    for (brick* b : server.world.allBricks)
        b->ownerId = 0;
    // Lua access exists, so eval code from a guest without it is a log line,
    // and every line goes to the guests that hold access.
    server.world.useEvalPassword = true;
    server.world.evalPassword = "the operator's password";
    zun::logger::setCallback(updateClientConsoles);
    // The server logs its lines, many of them bad messages, to standard output.
    bench::quietStdout quiet;
    auto fail = [&](const char* why) {
        quiet.restore();
        std::printf("%s\n", why);
        return 1;
    };

    bench::guestLoad run(server);
    run.lastBehindLink = true;
    floodRun flood(server, run);
    // Counts the flooders' messages that the server took off the wire and handled.
    auto dispatch = server.world.udpServer->receiveCallback;
    server.world.udpServer->receiveCallback = [&](zun::server* s, zun::serverClientHandle* h, zun::packet* p) {
        if (h != flood.watcherHandle)
            ++flood.handled;
        dispatch(s, h, p);
    };
    if (!run.joinAll(clientCount, worldBricks))
        return fail("the guests did not all join in time");
    if (!flood.pickParts())
        return fail("the guests were not found on the server");
    run.rotatePumps = true;
    phase reference = flood.play(referenceTicks, activity::idle);
    double intake = flood.measureIntake();
    phase flooded = flood.play(playedTicks, activity::flood);
    bool afterFlood = flood.watcherConnected();
    flood.drainWaiting();
    phase built = flood.play(playedTicks, activity::build);
    bool afterBuild = afterFlood && flood.watcherConnected();
    // The watching guest moves behind a lossy link.
    testclient::networkFaults lossyLink;
    lossyLink.loss = 0.05;
    lossyLink.delayMs = 45;
    lossyLink.jitterMs = 10;
    if (run.lastLink)
        run.lastLink->setFaults(lossyLink);
    double intakeBehindLink = afterBuild ? flood.measureIntake() : 0;
    phase lossy = afterBuild ? flood.play(lossyTicks, activity::lossyFlood) : phase{};
    bool afterLossy = afterBuild && flood.watcherConnected();
    // The rest plays with the jets' emitters, the watching guest as a player.
    if (!flood.defineJetEmitters())
        return fail("the jets' emitter type could not be defined");
    flood.watchAsAPlayer();
    auto behind = [&](testclient::networkFaults link, int ticks, activity what) {
        if (!flood.watcherConnected())
            return phase{};
        flood.drainWaiting();
        if (run.lastLink)
            run.lastLink->setFaults(link);
        return flood.play(ticks, what);
    };
    phase ghostsLowLoss = behind({.loss = 0.01, .delayMs = 50}, ghostTicks, activity::ghosts);
    phase ghostsHighLoss = behind({.loss = 0.05, .delayMs = 45, .jitterMs = 10}, ghostTicks, activity::ghosts);
    phase far = behind({.delayMs = 245, .jitterMs = 10}, farTicks, activity::far);
    phase farLossy = behind({.loss = 0.03, .delayMs = 145, .jitterMs = 10}, farTicks, activity::far);
    quiet.restore();
    std::printf("%d guests in a %d-brick world; %d of them flood %d inputs a second each for %d s beside one that "
                "chats, then those %d plant ten bricks a second each for as long, after %.0f s of idle input as "
                "the reference\n",
                clientCount, worldBricks, clientCount - 2, inputsPerSecond, playedTicks / ticksASecond,
                clientCount - 1, referenceTicks * int(tickMs) / 1000.0);
    reportFlood(reference, flooded, clientCount - 2);
    reportWatcher(flooded, afterFlood, built, afterBuild, intake);
    reportLossy(intakeBehindLink, lossy, afterLossy);
    bench::reportGhosts(ghostsLowLoss, ghostsHighLoss, ghostTicks / ticksASecond);
    bench::reportFar(far, farLossy, farTicks / ticksASecond);
    // The smoke form fails when a phase could not make its figures.
    const phase* played[] = {&ghostsLowLoss, &ghostsHighLoss, &far, &farLossy};
    bool made = std::all_of(std::begin(played), std::end(played), [](const phase* p) { return p->completed; });
    return made || !bench::smokeRun() ? 0 : 1;
}
