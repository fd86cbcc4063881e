#pragma once
// The TCP content server from which clients download custom files, beside
// the UDP game transport on the same port number. It shares the one thread
// with the game: served once per tick, it never waits on a socket.

#include "contentLimits.h"
#include "fileDescriptor.h"
#include "logLimit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class contentServer {
public:
    static constexpr uint16_t defaultPort = 20000;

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

private:
    struct queuedFile {
        int32_t file = 0;
        int64_t offset = 0;
    };
    struct connection {
        int socket = -1;
        uint32_t address = 0; // the peer's, in network order
        std::string request;
        uint32_t acceptedMs = 0;
        uint32_t lastProgressMs = 0;
        // The request has been parsed: nothing more is read.
        bool answered = false;
        std::deque<queuedFile> queue;
        // The open file of the queue's first entry.
        int file = -1;
    };

    const std::vector<fileDescriptor>& files;
    int listener = -1;
    std::vector<connection> connections;
    // The connection that sends first, turning round from tick to tick so
    // that none waits behind the others' share of the tick.
    std::size_t firstSender = 0;
    std::vector<char> chunk;
    std::size_t lastServeBytes = 0;
    zun::logLimit refusalLog{contentRefusalLogIntervalMs};

    void acceptWaiting(uint32_t now);
    void refuse(int socket, const std::string& line, uint32_t now);
    void reportUnloggedRefusals(uint32_t now);
    std::size_t connectionsFrom(uint32_t address) const;
    // False when the connection is to be torn down.
    bool receive(connection& c, uint32_t now);
    bool send(connection& c, std::size_t& budget, uint32_t now);
    void tearDown(std::size_t index);
};
