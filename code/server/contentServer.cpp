#include "contentServer.h"

#include "clock.h"
#include "contentRequest.h"
#include "logger.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>

namespace {

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Unread input would turn the close into a reset, which may throw away
// answer bytes still on their way to the client.
void closeGently(int socket)
{
    char sink[1024];
    for (int i = 0; i < 64 && ::recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(socket);
}

// An answer may repeat files, up to the larger of a fixed bound and the
// whole registry once.
int64_t answerCap(const std::vector<fileDescriptor>& files)
{
    int64_t registry = std::accumulate(files.begin(), files.end(), int64_t{0},
                                       [](int64_t sum, const fileDescriptor& f) { return sum + f.fileSize; });
    return std::max(contentMinAnswerCapBytes, registry);
}

} // namespace

contentServer::contentServer(const std::vector<fileDescriptor>& registry) : files(registry), chunk(64 * 1024) {}

contentServer::~contentServer()
{
    while (!connections.empty())
        tearDown(connections.size() - 1);
    if (listener >= 0)
        ::close(listener);
}

bool contentServer::open(uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* address = nullptr;
    if (getaddrinfo(nullptr, std::to_string(port).c_str(), &hints, &address) != 0 || !address) {
        zun::error("Error resolving content server internal IP");
        return false;
    }
    int s = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int reuse = 1;
    bool opened = s >= 0 && setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
                  bind(s, address->ai_addr, address->ai_addrlen) == 0 && listen(s, SOMAXCONN) == 0;
    freeaddrinfo(address);
    if (!opened) {
        if (s >= 0)
            ::close(s);
        zun::error("Error opening content server.");
        return false;
    }
    listener = s;
    return true;
}

uint16_t contentServer::port() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (listener < 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void contentServer::serve()
{
    if (listener < 0)
        return;
    uint32_t now = zun::getTicks();
    cache.startTick();
    work = {contentOpensPerTick, contentChecksPerTick};
    acceptWaiting(now);
    // After a tear-down the later connections wait for the next tick.
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (connections[i].answered)
            continue;
        if (!receive(connections[i], now)) {
            tearDown(i);
            break;
        }
    }

    std::size_t budget = contentBytesPerTick;
    std::vector<std::size_t> finished;
    std::size_t count = connections.size();
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t i = (firstSender + k) % count;
        connection& c = connections[i];
        if (!c.answered)
            continue;
        // An answer closes the connection once all of it has been sent.
        if (!send(c, budget, now) || c.answerSent())
            finished.push_back(i);
    }
    firstSender = count > 0 ? (firstSender + 1) % count : 0;
    lastServeBytes = contentBytesPerTick - budget;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::find(finished.begin(), finished.end(), i) != finished.end())
            continue;
        const connection& c = connections[i];
        if (!c.answered && zun::msSince(now, c.acceptedMs) >= contentRequestDeadlineMs) {
            zun::info("CDN client sent no whole request in " + std::to_string(contentRequestDeadlineMs / 1000) +
                      " s; closing it.");
            finished.push_back(i);
        } else if (zun::msSince(now, c.lastProgressMs) >= contentIdleTimeoutMs) {
            zun::info("CDN client timed out.");
            finished.push_back(i);
        }
    }
    std::sort(finished.begin(), finished.end(), std::greater<>());
    for (std::size_t i : finished)
        tearDown(i);
    reportUnloggedRefusals(now);
}

void contentServer::acceptWaiting(uint32_t now)
{
    for (int taken = 0; taken < contentAcceptsPerTick; ++taken) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int s = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0)
            return;
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        if (connectionsFrom(peer.sin_addr.s_addr) >= contentMaxConnectionsPerAddress) {
            refuse(s,
                   "More than " + std::to_string(contentMaxConnectionsPerAddress) + " CDN connections from " +
                       address + ", rejecting connection.",
                   now);
            continue;
        }
        if (!slotFor(peer.sin_addr.s_addr, address, now)) {
            refuse(s, "More than 10 simultaneous CDN connections, rejecting connection.", now);
            continue;
        }
        zun::info(std::string("Accepted a cdn client, IP: ") + address);
        connection c;
        c.socket = s;
        c.address = peer.sin_addr.s_addr;
        c.acceptedMs = now;
        c.lastProgressMs = now;
        connections.push_back(std::move(c));
    }
}

namespace {

void logUnloggedRefusals(std::size_t count)
{
    if (count > 0)
        zun::error(std::to_string(count) + " more CDN connections rejected, not logged one by one.");
}

} // namespace

bool contentServer::slotFor(uint32_t address, const std::string& addressText, uint32_t now)
{
    if (connections.size() < contentMaxConnections)
        return true;
    if (!standingOf)
        return false;
    contentStanding newcomer = standingOf(address);
    if (newcomer == contentStanding::stranger)
        return false;
    // The lowest standing below the newcomer's goes; among equals one still
    // sending its request before one being answered, then the oldest.
    std::optional<std::size_t> victim;
    std::pair<contentStanding, bool> victimKey;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        std::pair<contentStanding, bool> key{standingOf(connections[i].address), connections[i].answered};
        if (key.first < newcomer && (!victim || key < victimKey)) {
            victim = i;
            victimKey = key;
        }
    }
    if (!victim)
        return false;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &connections[*victim].address, text, sizeof text);
    tearDown(*victim);
    logRefusal(std::string("Closed a CDN connection from ") + text + " to make room for one from " + addressText +
                   ", whose address has a game connection.",
               now);
    return true;
}

void contentServer::refuse(int socket, const std::string& line, uint32_t now)
{
    ::close(socket);
    logRefusal(line, now);
}

void contentServer::logRefusal(const std::string& line, uint32_t now)
{
    std::optional<std::size_t> leftOut = refusalLog.admit(now, line);
    if (!leftOut)
        return;
    logUnloggedRefusals(*leftOut);
    zun::error(line);
}

void contentServer::reportUnloggedRefusals(uint32_t now)
{
    if (std::optional<std::size_t> leftOut = refusalLog.dueLeftOut(now))
        logUnloggedRefusals(*leftOut);
}

std::size_t contentServer::connectionsFrom(uint32_t address) const
{
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [&](const connection& c) { return c.address == address; }));
}

bool contentServer::receive(connection& c, uint32_t now)
{
    char data[contentReceiveBytes];
    ssize_t got = ::recv(c.socket, data, sizeof data, MSG_DONTWAIT);
    if (got < 0 && wouldBlock())
        return true;
    if (got <= 0) {
        zun::info("CDN client disconnected!");
        return false;
    }
    c.lastProgressMs = now;
    if (c.request.size() + static_cast<std::size_t>(got) > contentMaxRequestBytes) {
        zun::error("CDN Request from client malformed!");
        return false;
    }
    // Only the new bytes, with two before them, can complete an "END".
    std::size_t from = c.request.size() >= 2 ? c.request.size() - 2 : 0;
    c.request.append(data, static_cast<std::size_t>(got));
    if (c.request.find("END", from) == std::string::npos)
        return true;
    contentRequest parsed = parseContentRequest(c.request, files, answerCap(files));
    c.answered = true;
    std::string().swap(c.request);
    c.answer = std::move(parsed.files);
    return true;
}

bool contentServer::send(connection& c, std::size_t& budget, uint32_t now)
{
    std::size_t allowance = std::min(contentConnectionBytesPerTick, budget);
    while (!c.answerSent() && allowance > 0) {
        bool unservable = false;
        std::size_t staged = stage(c, std::min(allowance, chunk.size()), unservable);
        if (staged == 0) {
            if (!unservable)
                return true;
            // Only the file's own bytes, and all of them, may go out.
            zun::error(std::string("Custom file ") + customFilesFolder + files[static_cast<std::size_t>(c.answer[c.next])].filePath +
                       " cannot be served; closing the CDN connection.");
            return false;
        }
        ssize_t sent = ::send(c.socket, chunk.data(), staged, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (wouldBlock())
                return true;
            zun::info("CDN client disconnected!");
            return false;
        }
        c.lastProgressMs = now;
        advance(c, static_cast<std::size_t>(sent));
        allowance -= static_cast<std::size_t>(sent);
        budget -= static_cast<std::size_t>(sent);
        // Its send buffer is full: the rest in a later tick.
        if (static_cast<std::size_t>(sent) < staged)
            return true;
    }
    return true;
}

std::size_t contentServer::stage(connection& c, std::size_t most, bool& unservable)
{
    std::size_t staged = 0;
    std::size_t at = c.next;
    int64_t offset = c.offset;
    while (at < c.answer.size() && staged < most) {
        int32_t index = c.answer[at];
        const fileDescriptor& record = files[static_cast<std::size_t>(index)];
        // A file begun from disk ends from disk.
        contentFileCache::found kept;
        if (c.file < 0 || at != c.next)
            kept = cache.find(index, record, work);
        if (kept.result == contentFileCache::outcome::bytes) {
            std::size_t n = std::min(most - staged, static_cast<std::size_t>(record.fileSize - offset));
            std::memcpy(chunk.data() + staged, kept.bytes->data() + offset, n);
            staged += n;
            offset += static_cast<int64_t>(n);
            if (offset == record.fileSize) {
                ++at;
                offset = 0;
            }
            continue;
        }
        if (kept.result == contentFileCache::outcome::unservable) {
            unservable = true;
            break;
        }
        // Read from disk only at the head, into an empty chunk.
        if (kept.result == contentFileCache::outcome::noWork || staged > 0)
            break;
        if (c.file < 0) {
            if (work.opens <= 0)
                break;
            --work.opens;
            c.file = openServableFile(customFilesFolder + record.filePath, record.fileSize);
            if (c.file < 0) {
                unservable = true;
                break;
            }
        }
        ssize_t got = ::pread(c.file, chunk.data(), std::min(most, static_cast<std::size_t>(record.fileSize - offset)),
                              offset);
        if (got <= 0)
            unservable = true;
        else
            staged = static_cast<std::size_t>(got);
        break;
    }
    return staged;
}

void contentServer::advance(connection& c, std::size_t sent)
{
    while (!c.answerSent()) {
        int64_t left = files[static_cast<std::size_t>(c.answer[c.next])].fileSize - c.offset;
        if (static_cast<int64_t>(sent) < left) {
            c.offset += static_cast<int64_t>(sent);
            return;
        }
        sent -= static_cast<std::size_t>(left);
        ++c.next;
        c.offset = 0;
        if (c.file >= 0) {
            ::close(c.file);
            c.file = -1;
        }
    }
}

void contentServer::tearDown(std::size_t index)
{
    connection& c = connections[index];
    if (c.file >= 0)
        ::close(c.file);
    closeGently(c.socket);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
}
