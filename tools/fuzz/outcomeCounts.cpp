/*
 * Counts, for each client message type, what handling one message led to. notingSink sits in front
 * of the world's sink: it records the type of every message sent, lists distinct types while
 * noting is on, and passes messages on unless muted. dispatch notes the brick and car counts, runs
 * receiveData with noting on while a logger callback keeps the last line, then builds an outcome
 * text. That text covers a gone sender, count changes, sorted sent types and a folded log line.
 * Each type's table is capped, and all tables are printed to standard error at exit.
 */
#include "outcomeCounts.h"

#include "logger.h"
#include "messageDispatch.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fuzz {

namespace {

// Once a type has this many distinct outcomes, further new ones are counted under "(other
// outcomes)".
constexpr std::size_t maxOutcomesPerType = 48;
// Short enough that code sent to be run shows only its first characters.
constexpr std::size_t maxFoldedLength = 60;

// Indexed by the 4-bit client message type.
constexpr const char* clientTypeNames[16] = {
    "clientLogin", "loadingStageTwo", "playerInput", "plantBrick", "undoBrick", "selectionBox",
    "luaAccessRequest", "evalCode", "clickRay", "dropHeldItem", "submitWrench", "loadCar",
    "chatInput", "appearancePrefs", "adminOrbToggle", "pingReply"};

// Indexed by the 5-bit server message type that note reads.
constexpr const char* serverTypeNames[32] = {
    "loginAccepted", "addOrRemoveDynamic", "defineDynamicType", "defineSpecialBrickTypes", "cameraDetails",
    "addBricks", "namedCommand", "objectUpdates", "addOrRemoveLight", "removeBricks", "defineBrickCar",
    "luaAccessResult", "colorPalette", "controlState", "ping", "removeCar", "dynamicShapeName",
    "defineItemType", "addOrRemoveItem", "defineSoundType", "startSound", "wrenchDialog", "inventorySlot",
    "playerListUpdate", "updateBrick", "type25", "addOrRemoveRope", "textMessage", "nodeColors", "type29",
    "defineParticleOrEmitterType", "addOrRemoveEmitter"};

// A log line without its time stamp, numbers folded to '#', cut short: lines
// that differ only in counts and ids are one outcome. Appended to `folded`.
void appendFolded(std::string& folded, const std::string& line)
{
    // "YYYY/MM/DD - HH:MM:SS - "
    constexpr std::size_t stamp = 24;
    // Lengths are measured from here, so the cap applies to this line's text alone and not to the
    // outcome already built.
    const std::size_t start = folded.size();
    bool inNumber = false;
    // Skips the stamp; a line shorter than the stamp appends nothing.
    for (std::size_t i = std::min(stamp, line.size()); i < line.size() && folded.size() - start < maxFoldedLength;
         ++i) {
        char c = line[i];
        if (c == '\n')
            break;
        // What a player said is the input's own text (characters compared
        // one by one: see counts).
        std::size_t n = folded.size() - start;
        // After the first ": " has been copied, the rest becomes "...": "Ann: hi 5" folds to "Ann:
        // ...". This applies to any line with ": ", not only chat.
        if (n >= 2 && folded[folded.size() - 2] == ':' && folded.back() == ' ') {
            folded += "...";
            break;
        }
        // A run of digits becomes a single '#': "added 12 bricks at 3" folds to "added # bricks at
        // #".
        bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (digit && !inNumber)
            folded += '#';
        else if (!digit)
            folded += c;
        inNumber = digit;
    }
}

} // namespace

// Noted before passing on, so a muted message is still recorded, and muted sends report success.
bool notingSink::sendToAll(zun::packet* message, bool reliable)
{
    note(*message);
    return muted || next->sendToAll(message, reliable);
}

bool notingSink::sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable)
{
    note(*message);
    return muted || next->sendToClient(handle, message, reliable);
}

// Restoring the position and lastError leaves the packet as the dispatcher will read it.
unsigned peekBits(zun::packet& message, unsigned bits)
{
    // Cheaper than reading a copy: a packet allocates.
    unsigned at = message.getStreamPos();
    auto error = message.lastError;
    unsigned value = static_cast<unsigned>(message.readUInt(static_cast<unsigned char>(bits)));
    message.seek(at);
    message.lastError = error;
    return value;
}

void notingSink::note(const zun::packet& message)
{
    if (message.data.empty())
        return;
    // The type is in the first byte's bits; read through a packet once per
    // byte value, not once per message (a packet allocates).
    static std::array<int, 256> typeOfFirstByte = [] {
        std::array<int, 256> unknown;
        unknown.fill(-1);
        return unknown;
    }();
    int& known = typeOfFirstByte[message.data[0]];
    // Only the first byte decides the type, since the type sits in its 5 bits.
    if (known < 0) {
        zun::packet view(message.data.data(), 1);
        known = static_cast<int>(view.readUInt(5));
    }
    unsigned type = static_cast<unsigned>(known);
    // inputTypes is set for every message, noting or not; gameSession's bricksTouched reads it.
    // sentTypes grows only while noting is on, each type once.
    inputTypes.set(type);
    if (noting && std::find(sentTypes.begin(), sentTypes.end(), type) == sentTypes.end())
        sentTypes.push_back(type);
}

outcomeCounts& outcomeCounts::get()
{
    // Made on the heap and never freed, so the print handler registered on the first call still
    // has a table to read at exit.
    static outcomeCounts* table = [] {
        auto* made = new outcomeCounts();
        std::atexit([] { get().print(); });
        return made;
    }();
    return *table;
}

void outcomeCounts::dispatch(unifiedWorld& world, notingSink& sink, zun::server* transport,
                             zun::serverClientHandle* handle, zun::packet* message)
{
    // The first dispatch installs the callback; from then on every log line overwrites lastLine,
    // so only the last line of a message's handling counts.
    if (!listening) {
        // Debug lines name the quiet refusals.
        zun::logger::setDebug(true);
        zun::logger::setCallback([this](const std::string& line) { lastLine = line; });
        listening = true;
    }
    unsigned type = peekBits(*message, 4);
    std::size_t bricks = world.allBricks.size();
    std::size_t cars = world.brickCars.size();
    lastLine.clear();
    sink.sentTypes.clear();
    // Noting covers only receiveData, so messages sent by ticks between dispatches are not
    // credited to a message.
    sink.noting = true;
    receiveData(transport, handle, message);
    sink.noting = false;

    outcome.clear();
    if (!world.clientByHandle(handle))
        outcome = "sender gone; ";
    if (world.allBricks.size() != bricks)
        outcome += world.allBricks.size() > bricks ? "bricks added; " : "bricks removed; ";
    if (world.brickCars.size() != cars)
        outcome += world.brickCars.size() > cars ? "car added; " : "car removed; ";
    if (!sink.sentTypes.empty()) {
        // Sorting makes the same set of sent types one outcome, whatever order it was sent in.
        std::sort(sink.sentTypes.begin(), sink.sentTypes.end());
        outcome += "sent";
        for (unsigned sent : sink.sentTypes) {
            outcome += ' ';
            outcome += serverTypeNames[sent & 31];
        }
        outcome += "; ";
    }
    if (!lastLine.empty()) {
        outcome += "log: ";
        appendFolded(outcome, lastLine);
    }
    if (outcome.empty())
        outcome = "nothing seen";
    // Logged text can hold what the input sent: the table stays bounded.
    outcomeTable& ofType = counts[type & 15];
    auto found = ofType.find(std::string_view(outcome));
    // At the cap, the overflow key itself is added as one more entry the first time it is needed.
    if (found == ofType.end() && ofType.size() >= maxOutcomesPerType) {
        outcome = "(other outcomes)";
        found = ofType.find(std::string_view(outcome));
    }
    if (found == ofType.end())
        found = ofType.emplace(std::pmr::string(outcome, &outcomeMemory), 0).first;
    ++found->second;
}

std::array<outcomeCounts::outcomeTable, 16> outcomeCounts::tables()
{
    // Each of the 16 tables is built with the same arguments by pack expansion; (void)i only
    // drives the repetition. All tables share outcomeMemory.
    auto make = [this]<std::size_t... i>(std::index_sequence<i...>) {
        return std::array<outcomeTable, 16>{((void)i, outcomeTable(maxOutcomesPerType * 2, &outcomeMemory))...};
    };
    return make(std::make_index_sequence<16>());
}

void outcomeCounts::print() const
{
    std::fprintf(stderr, "Handler outcomes (message type: count, then count per outcome):\n");
    for (unsigned type = 0; type < counts.size(); ++type) {
        const outcomeTable& outcomes = counts[type];
        if (outcomes.empty())
            continue;
        uint64_t total = 0;
        for (const auto& entry : outcomes)
            total += entry.second;
        std::fprintf(stderr, "%2u %s: %llu\n", type, clientTypeNames[type & 15],
                     static_cast<unsigned long long>(total));
        std::vector<std::pair<uint64_t, std::string>> sorted;
        for (const auto& [outcome, count] : outcomes)
            sorted.emplace_back(count, std::string(outcome));
        // Sorting in reverse lists outcomes by count, highest first, with ties in reverse text
        // order.
        std::sort(sorted.rbegin(), sorted.rend());
        for (const auto& [count, outcome] : sorted)
            std::fprintf(stderr, "   %10llu  %s: %s\n", static_cast<unsigned long long>(count),
                         clientTypeNames[type & 15], outcome.c_str());
    }
}

} // namespace fuzz
