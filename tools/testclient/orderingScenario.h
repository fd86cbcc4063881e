#pragma once
// Messages about a few objects, from the real transport to one to three
// receivers over links that lose, duplicate, delay and reorder, each
// receiver applying what arrives to its model of the objects as a game
// client does. Every delivery is checked: nothing twice, nothing made that
// the receiver holds already, and nothing else naming an object (an update,
// a removal, a reference, a form) that it does not hold in the life the
// message was sent about: each object's life is the message that made it.
// What the transport holds back is bounded on every tick. Once the links
// are clean and quiet, each model must equal the server's objects. Driven by
// the ordering fuzz harness and the transport's tests.

#include "clock.h"
#include "memoryNetwork.h"
#include "server.h"
#include "testClient.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testclient {

class orderingScenario {
public:
    // Ids the operations pick from, and the parts of an object's state.
    static constexpr unsigned objectPool = 16;
    static constexpr unsigned partCount = 3;

    struct objectState {
        std::array<uint32_t, partCount> parts{};
        std::optional<unsigned> reference;
        // The serial of the message that made it.
        uint32_t life = 0;
        bool operator==(const objectState&) const = default;
    };
    using objects = std::map<unsigned, objectState>;

    // What links do to datagrams, by number (any value picks one).
    static networkFaults faultProfile(unsigned profile);

    orderingScenario(unsigned receivers, uint64_t seed);
    ~orderingScenario();
    orderingScenario(const orderingScenario&) = delete;
    orderingScenario& operator=(const orderingScenario&) = delete;

    // The operations: each sends what a server would, and the server's own
    // objects follow. Ones that make no sense now (an update of an object
    // that is not there) are turned into the nearest that does.
    void make(unsigned object, uint32_t value, std::optional<unsigned> reference);
    void makeBatch(unsigned first, unsigned count, uint32_t value);
    void restateWhole(unsigned object, uint32_t value);
    void restatePart(unsigned object, unsigned part, uint32_t value);
    // The object's form anew, attached to `reference` (or to nothing).
    void refer(unsigned object, std::optional<unsigned> reference);
    // What refers to a removed object is first detached from it, or removed
    // (`detach` false), as the world does before it removes a brick.
    void remove(unsigned object, bool detach);
    void removeMany(const std::vector<unsigned>& chosen, bool detach);
    // The objects still there of the batch that made `object`, removed in
    // pieces: `pattern` picks one by one up or down, in pairs, or the first
    // alone and the rest together, whether referrers are detached, and
    // whether a tick runs between the pieces.
    void removeSplit(unsigned object, unsigned pattern);
    // A part of every object restated.
    void paintAll(unsigned part, uint32_t value);
    void removeAll();
    void aboutNothing();
    // Runs of 20 ms each: the server, then every receiver.
    void tick(unsigned runs = 1);
    void advance(uint32_t ms);
    void setFaults(unsigned direction, unsigned profile);

    // Clean links, ticks until nothing waits; then the final checks.
    void finish();

    // The first broken property, or empty.
    const std::string& failure() const { return firstFailure; }
    // The most messages held for one receiver at any tick, and the most its
    // bound was over what was held then (never negative).
    std::size_t mostHeld = 0;
    std::size_t leastSpare = SIZE_MAX;
    const objects& serverObjects() const { return server; }
    const objects& receiverObjects(unsigned receiver) const { return models[receiver]; }

private:
    zun::manualClock clock;
    zun::scopedClock useClock{clock};
    memoryNetwork net;
    std::unique_ptr<zun::server> transport;
    std::vector<std::unique_ptr<testClient>> receivers;
    objects server;
    // Objects whose removal is under way, their referrers dealt with first.
    std::set<unsigned> removing;
    std::vector<objects> models;
    // Per receiver: the serials of what it was handed, and per object the
    // serial of the last removal applied (a sweep counts for every object).
    std::vector<std::set<uint32_t>> delivered;
    std::vector<std::map<unsigned, uint32_t>> removedAt;
    std::vector<uint32_t> sweptAt;
    // How many objects each life made, while any of them is there.
    std::map<uint32_t, unsigned> madeInLife;
    // Per receiver: removals naming objects of more than one life since
    // nothing last waited for it. Each may keep a making and itself waiting
    // however the rest goes (the transport cannot take a removal back in
    // part): a batch removed with part of another, that one with part of a
    // third, and so on.
    std::vector<std::size_t> spanningRemovals;
    uint32_t nextSerial = 0;
    std::string firstFailure;

    void fail(const std::string& what);
    // All parts, or one.
    void restateParts(unsigned object, std::optional<unsigned> part, uint32_t value);
    void send(zun::packet& message);
    void forget(unsigned object);
    void detachOrRemoveReferrers(const std::set<unsigned>& going, bool detach);
    void receiveAll();
    void apply(unsigned receiver, zun::packet& message);
    // How a message names an object.
    enum class naming { making, form, holding };
    // A message with this serial may name the object in that life at the
    // receiver: it was sent after the receiver's last word that the object
    // went, and the receiver holds the object in that life (`holding`),
    // does not hold it (`making`), or either (`form`, which makes it where
    // it took a making's place).
    void checkNames(unsigned receiver, unsigned object, uint32_t life, uint32_t serial, naming how, const char* what);
    // What the transport may hold for a receiver: a making and a removal
    // per object, the latest of each state (every part, the whole, the
    // form) of each object there, a removal of each object gone from a
    // batch with an object still there, and the spanning removals' own.
    std::size_t heldBound(unsigned receiver) const;
    void checkHeld();
};

} // namespace testclient
