#pragma once
// A client of the content server over TCP: it sends a request and reads the
// raw bytes of the answer. No call waits on the socket, so a test can drive
// an in-process server between pumps; the blocking helpers pause one
// millisecond of zun::delayMs between rounds, as the UDP test client does.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace testclient {

class contentDownload {
public:
    // Every byte the server sent, in order.
    std::string received;

    contentDownload() = default;
    ~contentDownload();
    contentDownload(const contentDownload&) = delete;
    contentDownload& operator=(const contentDownload&) = delete;

    // Starts connecting to host:port (IPv4); false when no socket can be made.
    // A receive buffer size above 0 fixes the socket's (a reader that holds
    // little in the kernel). A source address, when given, is bound first
    // (one of the loopback range plays another client machine).
    bool connect(const std::string& host, uint16_t port, int receiveBuffer = 0, const std::string& source = "");
    // Queues bytes for the server; pumps send them as the socket takes them.
    void send(const std::string& text);
    // Sends what is queued, then reads what has arrived, at most `maxRead`
    // bytes (a reader that takes its time).
    void pump(std::size_t maxRead = std::numeric_limits<std::size_t>::max());
    // The server ended the connection (an orderly close or a reset).
    bool closed() const { return peerClosed; }
    bool sending() const { return !outbox.empty(); }
    // Ends the connection from this side.
    void close();

    // Pumps until the condition holds (true) or waitMs of zun::getTicks pass.
    bool waitFor(const std::function<bool()>& condition, uint32_t waitMs,
                 const std::function<void()>& betweenPumps = {});

    // "FILES <count>", the indices, "END", one a line.
    static std::string request(const std::vector<int>& indices);

private:
    int socket = -1;
    std::string outbox;
    bool peerClosed = false;
};

// Connects, asks for the files with these indices and reads exactly the sum
// of their sizes, then waits for the server's close: each file's bytes, in
// request order. Nothing when the answer is short, runs over or does not end
// within waitMs.
std::optional<std::vector<std::string>> downloadFiles(const std::string& host, uint16_t port,
                                                      const std::vector<int>& indices,
                                                      const std::vector<std::size_t>& sizes, uint32_t waitMs,
                                                      const std::function<void()>& betweenPumps = {});

} // namespace testclient
