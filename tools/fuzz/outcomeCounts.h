#pragma once
// How far the handlers got: each client message handed to the dispatcher is
// counted under its type and an outcome read from what the handler did
// (its last log line, the kinds of message it sent, bricks and cars it
// added or took, its sender kicked). The table goes to standard error when
// the process exits, so a run shows which deep paths its inputs reached.

#include "messageSink.h"

#include <bitset>
#include <cstdint>
#include <array>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class unifiedWorld;

namespace fuzz {

// The next `bits` of a message, read and then unread: the transport hands
// messages on with its own header already read.
unsigned peekBits(zun::packet& message, unsigned bits);

// Passes the world's messages on (unless muted) and notes their types: all
// of them, and apart those sent while a handler runs.
class notingSink : public messageSink {
public:
    messageSink* next = nullptr;
    bool muted = false;
    std::bitset<32> inputTypes;
    bool noting = false;
    std::vector<unsigned> sentTypes;

    bool sendToAll(zun::packet* message, bool reliable) override;
    bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override;

private:
    void note(const zun::packet& message);
};

class outcomeCounts {
public:
    // The one table of the process; its printer is registered on first use.
    static outcomeCounts& get();

    // Hands the message to the dispatcher as the transport does and counts
    // what came of it. `sink` must be the world's sink.
    void dispatch(unifiedWorld& world, notingSink& sink, zun::server* transport, zun::serverClientHandle* handle,
                  zun::packet* message);
    void print() const;

private:
    // A new outcome's entry comes from memory set aside at the start, not
    // from malloc: libFuzzer takes an input that leaves more blocks
    // allocated than it found for a leak, and checks it at great cost.
    std::pmr::monotonic_buffer_resource outcomeMemory{1 << 20};
    // Per message type (4 bits). Hashed: comparisons of unequal outcome
    // strings would feed libFuzzer's dictionary.
    struct outcomeHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    using outcomeTable = std::pmr::unordered_map<std::pmr::string, uint64_t, outcomeHash, std::equal_to<>>;
    std::array<outcomeTable, 16> counts = tables();
    std::string lastLine;
    std::string outcome;

    std::array<outcomeTable, 16> tables();
    bool listening = false;
};

} // namespace fuzz
