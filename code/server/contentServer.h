#pragma once
// The TCP content server from which clients download custom files, beside
// the UDP game transport on the same port number. It shares the one thread
// with the game: served once per tick, it never waits on a socket.

#include "contentFileCache.h"
#include "contentLimits.h"
#include "contentLog.h"
#include "contentRequest.h"
#include "contentStanding.h"
#include "fileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class contentServer {
public:
    static constexpr uint16_t defaultPort = 20000;

    // Where each address stands with the game; unset, every address is a
    // stranger and no connection takes another's slot.
    contentStandingLookup standingOf;

    // The registry it serves from; records are only ever appended.
    explicit contentServer(const std::vector<fileDescriptor>& registry);
    ~contentServer();
    contentServer(const contentServer&) = delete;
    contentServer& operator=(const contentServer&) = delete;

    // Listens on every local address; false, with the line logged, when the
    // address cannot be resolved or the socket opened.
    bool open(uint16_t port = defaultPort);
    // The port listened on (the one the system chose, for port 0); 0 when closed.
    uint16_t port() const;
    // The tick's step: take the waiting clients (closing those beyond the
    // limits), take what requests have sent, and send queued answers within
    // the tick's allowance.
    void serve();
    std::size_t connectionCount() const { return connections.size(); }
    // Answer bytes handed to the network by the last serve.
    std::size_t sentInLastServe() const { return lastServeBytes; }
    // Files the last serve opened.
    int opensInLastServe() const { return contentOpensPerTick - work.opens; }
    std::size_t bytesKept() const { return cache.bytesKept(); }
    // Files being read, and blocks held for the larger ones.
    std::size_t readsOpen() const { return cache.readsOpen(); }
    std::size_t blocksHeld() const { return cache.blocksHeld(); }

private:
    struct connection {
        int socket = -1;
        uint32_t address = 0; // the peer's, in network order
        contentRequestParser request;
        std::size_t requestBytes = 0;
        // The last two bytes received, for an "END" split across receives.
        std::string requestTail;
        uint32_t acceptedMs = 0;
        uint32_t lastProgressMs = 0;
        // Until when its progress is paid for at the least rate; it has
        // fallen behind once that lies in the past.
        uint32_t paidUntilMs = 0;
        // Answer bytes handed to the socket, and acknowledged by the client.
        uint64_t handedOut = 0;
        uint64_t acknowledged = 0;
        // Those handed since `handedSinceMs`, and in the headroom's span before.
        std::size_t handedRecently = 0;
        std::size_t handedBefore = 0;
        uint32_t handedSinceMs = 0;
        // The request has been parsed: nothing more is read.
        bool answered = false;
        // The answer still to send: registry indices from `next` on, the
        // first of them `offset` bytes in.
        std::vector<int32_t> answer;
        std::size_t next = 0;
        int64_t offset = 0;
        // The checked bytes of files[answer[next]], held until it is sent.
        contentFileCache::bytesHeld current;
        connection(const std::vector<fileDescriptor>& registry, int64_t maxBytes) : request(registry, maxBytes) {}
        bool answerSent() const { return next == answer.size(); }
    };

    const std::vector<fileDescriptor>& files;
    int listener = -1;
    std::vector<connection> connections;
    // The connections that receive and send first, turning round from tick
    // to tick so that none waits behind the others' share of the tick.
    std::size_t firstReceiver = 0;
    std::size_t firstSender = 0;
    std::vector<char> chunk;
    // The bytes of each file in `chunk`, in order.
    std::vector<contentFileCache::bytesHeld> stagedBytes;
    // The files the connections' next sends may take, whose reads go on.
    std::vector<int32_t> wanted;
    std::size_t lastServeBytes = 0;
    contentFileCache cache{contentKeptFileMaxBytes, contentKeptMaxBytes};
    contentFileWork work;
    contentLog log;
    // The registry's bytes, summed as far as `registryCounted` records.
    std::size_t registryCounted = 0;
    int64_t registryBytes = 0;

    void acceptWaiting(uint32_t now);
    // True when a slot is free, or has been freed for this address.
    bool slotFor(uint32_t address, const std::string& addressText, uint32_t now);
    std::optional<std::size_t> makingRoomFor(uint32_t address, contentStanding newcomer, uint32_t now);
    void refuse(int socket, const std::string& line, uint32_t now);
    std::size_t connectionsFrom(uint32_t address) const;
    // An answer may repeat files, up to the larger of a fixed bound and the
    // whole registry once.
    int64_t answerCap();
    // False when the connection is to be torn down.
    bool receive(connection& c, std::size_t& budget, uint32_t now);
    void answer(connection& c, uint32_t now);
    bool send(connection& c, std::size_t& budget, uint32_t now);
    // The answer's next bytes copied into `chunk`, up to `most`, files back
    // to back, with their bytes in `stagedBytes`. Stops short where the
    // tick's file work is spent, or at a file that cannot be served
    // (`unservable`).
    std::size_t stage(connection& c, std::size_t most, bool& unservable);
    // Fills `wanted`.
    void collectWanted();
    // Past `sent` bytes of what was staged.
    void advance(connection& c, std::size_t sent);
    // Credit for `bytes` moved at the least rate; a connection that takes
    // all it is given (`keptUp`) has all its headroom.
    static void progress(connection& c, std::size_t bytes, bool keptUp, uint32_t now);
    static bool behind(const connection& c, uint32_t now);
    void tearDown(std::size_t index);
};
