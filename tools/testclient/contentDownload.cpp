/*
 * Drives one non-blocking TCP socket to the content server. connect starts the connection without
 * waiting for it, and send only queues bytes; pump does the work, first flushing the queue, then
 * draining whatever has arrived into received until the socket would block, the byte budget runs
 * out or the peer ends. waitFor repeats betweenPumps, pump and a condition check on the zun tick
 * clock. downloadFiles builds on these: it queues one request, waits for the server's close, then
 * cuts the bytes by the expected sizes.
 */
#include "contentDownload.h"

#include "clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

namespace testclient {

contentDownload::~contentDownload()
{
    close();
}

bool contentDownload::connect(const std::string& host, uint16_t port, int receiveBuffer, const std::string& source)
{
    // Any earlier socket is closed first, so one object holds at most one socket.
    close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only dotted IPv4 text is accepted, so a host name fails here before any socket is made.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return false;
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    // Cleared for the new socket; otherwise a close seen on an earlier connection would stop
    // pump's reading at once.
    peerClosed = false;
    if (receiveBuffer > 0)
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
            bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            close();
            return false;
        }
    }
    int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A non-blocking connect normally returns EINPROGRESS; the handshake finishes later, and
    // pump's send or recv shows whether it worked.
    if (result != 0 && errno != EINPROGRESS) {
        close();
        return false;
    }
    return true;
}

void contentDownload::send(const std::string& text)
{
    outbox += text;
}

void contentDownload::pump(std::size_t maxRead)
{
    if (socket < 0)
        return;
    while (!outbox.empty()) {
        ssize_t sent = ::send(socket, outbox.data(), outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            break; // still connecting, full, or gone: reading tells which
        // A partial send leaves the rest queued for the next pump.
        outbox.erase(0, static_cast<std::size_t>(sent));
    }
    char block[64 * 1024];
    while (maxRead > 0 && !peerClosed) {
        ssize_t got = ::recv(socket, block, std::min(sizeof block, maxRead), MSG_DONTWAIT);
        if (got > 0) {
            received.append(block, static_cast<std::size_t>(got));
            maxRead -= static_cast<std::size_t>(got);
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOTCONN)) {
            peerClosed = true;
        } else {
            break;
        }
    }
}

void contentDownload::close()
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

bool contentDownload::waitFor(const std::function<bool()>& condition, uint32_t waitMs,
                              const std::function<void()>& betweenPumps)
{
    uint32_t start = zun::getTicks();
    for (;;) {
        if (betweenPumps)
            betweenPumps();
        pump();
        if (condition())
            return true;
        // The deadline is checked only after a pump and the condition, so even a waitMs of 0 gets
        // one full round.
        if (zun::msSince(zun::getTicks(), start) >= waitMs)
            return false;
        zun::delayMs(1);
    }
}

std::string contentDownload::request(const std::vector<int>& indices)
{
    // Example: indices {3, 7} give "FILES 2\n3\n7\nEND\n".
    std::string text = "FILES " + std::to_string(indices.size()) + "\n";
    for (int index : indices)
        text += std::to_string(index) + "\n";
    return text + "END\n";
}

std::optional<std::vector<std::string>> downloadFiles(const std::string& host, uint16_t port,
                                                      const std::vector<int>& indices,
                                                      const std::vector<std::size_t>& sizes, uint32_t waitMs,
                                                      const std::function<void()>& betweenPumps)
{
    contentDownload download;
    // Lists of different lengths, a host that is not IPv4 text or a failed socket give nothing,
    // and no request is sent.
    if (sizes.size() != indices.size() || !download.connect(host, port))
        return std::nullopt;
    download.send(contentDownload::request(indices));
    // The close comes right after the last byte; anything more is an error.
    if (!download.waitFor([&] { return download.closed(); }, waitMs, betweenPumps))
        return std::nullopt;
    // Only the total is checked. Sizes {10, 5} need exactly 15 bytes; the first file is then bytes
    // 0 to 9 and the second bytes 10 to 14.
    std::size_t total = std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
    if (download.received.size() != total)
        return std::nullopt;
    std::vector<std::string> files;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        files.push_back(download.received.substr(at, size));
        at += size;
    }
    return files;
}

} // namespace testclient
