#include "contentServer.h"

#include "clock.h"
#include "logger.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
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

std::string addressText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace

contentServer::contentServer(const std::vector<fileDescriptor>& registry)
    : files(registry), chunk(std::max<std::size_t>(64 * 1024, contentReceiveBytes))
{
}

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
    cache.prepare(files);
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
    work = {contentOpensPerTick, contentReadBytesPerTick, contentChecksPerTick};
    acceptWaiting(now);

    std::size_t count = connections.size();
    std::size_t receiveBudget = contentReceiveBytesPerTick;
    std::optional<std::size_t> closing;
    std::size_t k = 0;
    for (; k < count && receiveBudget > 0; ++k) {
        std::size_t i = (firstReceiver + k) % count;
        if (connections[i].answered)
            continue;
        if (!receive(connections[i], receiveBudget, now)) {
            closing = i;
            ++k;
            break;
        }
    }
    // Those the tick had no turn for have not fallen behind.
    for (; k < count; ++k) {
        connection& c = connections[(firstReceiver + k) % count];
        if (!c.answered)
            progress(c, 0, true, now);
    }
    firstReceiver = count > 0 ? (firstReceiver + 1) % count : 0;
    // After a tear-down the later connections wait for the next tick.
    if (closing) {
        tearDown(*closing);
        count = connections.size();
    }

    // A read whose connections have all gone would hold its descriptor and
    // memory until the file is asked for again.
    if (cache.readsOpen() > 0) {
        collectWanted();
        cache.keepReadsOf(wanted);
    }

    std::size_t budget = contentBytesPerTick;
    std::vector<std::size_t> finished;
    for (k = 0; k < count; ++k) {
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
            log.info(now, "deadline",
                     "CDN client sent no whole request in " + std::to_string(contentRequestDeadlineMs / 1000) +
                         " s; closing it.");
            finished.push_back(i);
        } else if (zun::msSince(now, c.lastProgressMs) >= contentIdleTimeoutMs) {
            log.info(now, "timed out", "CDN client timed out.");
            finished.push_back(i);
        }
    }
    std::sort(finished.begin(), finished.end(), std::greater<>());
    for (std::size_t i : finished)
        tearDown(i);
    log.reportLeftOut(now);
}

void contentServer::acceptWaiting(uint32_t now)
{
    for (int taken = 0; taken < contentAcceptsPerTick; ++taken) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int s = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0)
            return;
        std::string address = addressText(peer.sin_addr.s_addr);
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
        log.info(now, "accepted", "Accepted a cdn client, IP: " + address);
        connection c(files, answerCap());
        c.socket = s;
        c.address = peer.sin_addr.s_addr;
        c.acceptedMs = now;
        c.lastProgressMs = now;
        c.paidUntilMs = now + contentRateCreditMs;
        c.handedSinceMs = now;
        connections.push_back(std::move(c));
    }
}

bool contentServer::slotFor(uint32_t address, const std::string& newcomerText, uint32_t now)
{
    if (connections.size() < contentMaxConnections)
        return true;
    if (!standingOf)
        return false;
    contentStanding newcomer = standingOf(address);
    if (newcomer == contentStanding::stranger)
        return false;
    std::optional<std::size_t> victim = makingRoomFor(address, newcomer, now);
    if (!victim)
        return false;
    const connection& c = connections[*victim];
    std::string line = "Closed a CDN connection from " + addressText(c.address);
    if (standingOf(c.address) < newcomer)
        line += " to make room for one from " + newcomerText + ", whose address has a game connection.";
    else if (behind(c, now))
        line += ", which fell behind, to make room for one from " + newcomerText + ".";
    else
        line += ", which had held its slot for " + std::to_string(zun::msSince(now, c.acceptedMs) / 1000) +
                " s, to make room for one from " + newcomerText + ", which held none.";
    tearDown(*victim);
    log.error(now, "made room", line);
    return true;
}

std::optional<std::size_t> contentServer::makingRoomFor(uint32_t address, contentStanding newcomer, uint32_t now)
{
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
    if (victim)
        return victim;
    // Else the one of its own standing furthest behind, the oldest of those
    // as far behind.
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const connection& c = connections[i];
        if (standingOf(c.address) == newcomer && behind(c, now) &&
            (!victim || zun::msAfter(connections[*victim].paidUntilMs, c.paidUntilMs)))
            victim = i;
    }
    if (victim || connectionsFrom(address) > 0)
        return victim;
    // Else, for an address that holds no slot, the one of its own standing
    // that has held its slot longest, once beyond a fair turn: connections
    // that keep just above the least rate would otherwise keep it out for as
    // long as their answers last.
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const connection& c = connections[i];
        if (standingOf(c.address) == newcomer && zun::msSince(now, c.acceptedMs) >= contentFairTurnMs &&
            (!victim || zun::msAfter(connections[*victim].acceptedMs, c.acceptedMs)))
            victim = i;
    }
    return victim;
}

void contentServer::refuse(int socket, const std::string& line, uint32_t now)
{
    ::close(socket);
    log.error(now, "refused", line);
}

std::size_t contentServer::connectionsFrom(uint32_t address) const
{
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [&](const connection& c) { return c.address == address; }));
}

int64_t contentServer::answerCap()
{
    for (; registryCounted < files.size(); ++registryCounted)
        registryBytes += files[registryCounted].fileSize;
    return std::max(contentMinAnswerCapBytes, registryBytes);
}

bool contentServer::receive(connection& c, std::size_t& budget, uint32_t now)
{
    ssize_t got = ::recv(c.socket, chunk.data(), std::min(contentReceiveBytes, budget), MSG_DONTWAIT);
    if (got < 0 && wouldBlock())
        return true;
    if (got <= 0) {
        log.info(now, "disconnected", "CDN client disconnected!");
        return false;
    }
    std::size_t size = static_cast<std::size_t>(got);
    budget -= size;
    c.lastProgressMs = now;
    progress(c, size, false, now);
    if (c.requestBytes + size > contentMaxRequestBytes) {
        log.error(now, "request fault", "CDN Request from client malformed!");
        return false;
    }
    c.requestBytes += size;
    std::string_view data(chunk.data(), size);
    // Only the new bytes, with two before them, can complete an "END".
    std::string seam = c.requestTail;
    seam.append(data.substr(0, 2));
    bool ended = seam.find("END") != std::string::npos || data.find("END") != std::string_view::npos;
    c.requestTail.append(data.substr(size > 2 ? size - 2 : 0));
    c.requestTail.erase(0, c.requestTail.size() > 2 ? c.requestTail.size() - 2 : 0);
    c.request.take(data);
    if (ended)
        answer(c, now);
    return true;
}

void contentServer::answer(connection& c, uint32_t now)
{
    contentRequest parsed = c.request.finish();
    if (!parsed.announcement.empty())
        log.info(now, "request", parsed.announcement);
    if (!parsed.fault.empty())
        log.error(now, "request fault", parsed.fault);
    c.answered = true;
    c.answer = std::move(parsed.files);
}

bool contentServer::send(connection& c, std::size_t& budget, uint32_t now)
{
    if (zun::msSince(now, c.handedSinceMs) >= contentRateCreditMs) {
        c.handedBefore = zun::msSince(now, c.handedSinceMs) < 2 * contentRateCreditMs ? c.handedRecently : 0;
        c.handedRecently = 0;
        c.handedSinceMs = now;
    }
    std::size_t allowance = std::min(contentConnectionBytesPerTick, budget);
    while (!c.answerSent() && allowance > 0) {
        bool unservable = false;
        std::size_t staged = stage(c, std::min(allowance, chunk.size()), unservable);
        if (staged == 0) {
            if (!unservable)
                break;
            // Only the file's own bytes, and all of them, may go out.
            log.error(now, "unservable",
                      std::string("Custom file ") + customFilesFolder +
                          files[static_cast<std::size_t>(c.answer[c.next])].filePath +
                          " cannot be served; closing the CDN connection.");
            return false;
        }
        ssize_t sent = ::send(c.socket, chunk.data(), staged, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && !wouldBlock()) {
            log.info(now, "disconnected", "CDN client disconnected!");
            stagedBytes.clear();
            return false;
        }
        if (sent <= 0)
            break;
        c.lastProgressMs = now;
        c.handedOut += static_cast<uint64_t>(sent);
        c.handedRecently += static_cast<std::size_t>(sent);
        advance(c, static_cast<std::size_t>(sent));
        allowance -= static_cast<std::size_t>(sent);
        budget -= static_cast<std::size_t>(sent);
        // Its send buffer is full: the rest in a later tick.
        if (static_cast<std::size_t>(sent) < staged)
            break;
    }
    // Held past the send, they would keep a larger file's block for nobody.
    stagedBytes.clear();
    // What the client has taken is what it acknowledged: handed bytes may
    // only sit in its socket. When no more waits there than was handed of
    // late, the client keeps up and waits on the server.
    int waiting = 0;
    if (ioctl(c.socket, SIOCOUTQ, &waiting) != 0 || waiting < 0)
        waiting = 0;
    uint64_t acknowledged = c.handedOut - std::min<uint64_t>(c.handedOut, static_cast<uint64_t>(waiting));
    progress(c, static_cast<std::size_t>(acknowledged - std::min(acknowledged, c.acknowledged)),
             static_cast<std::size_t>(waiting) <= c.handedRecently + c.handedBefore, now);
    c.acknowledged = std::max(acknowledged, c.acknowledged);
    return true;
}

std::size_t contentServer::stage(connection& c, std::size_t most, bool& unservable)
{
    stagedBytes.clear();
    std::size_t staged = 0;
    std::size_t at = c.next;
    int64_t offset = c.offset;
    while (at < c.answer.size() && staged < most) {
        int32_t index = c.answer[at];
        const fileDescriptor& record = files[static_cast<std::size_t>(index)];
        std::size_t size = static_cast<std::size_t>(record.fileSize);
        contentFileCache::bytesHeld bytes = at == c.next ? c.current : nullptr;
        if (!bytes) {
            // Past the head only whole files, which a chunk holds.
            if (at != c.next && size > most - staged)
                break;
            contentFileCache::found found = cache.find(index, record, work);
            if (found.result != contentFileCache::outcome::bytes) {
                unservable = found.result == contentFileCache::outcome::unservable;
                break;
            }
            bytes = std::move(found.bytes);
            if (at == c.next)
                c.current = bytes;
        }
        // Should the socket take only part of this file, the rest goes out
        // from these same bytes, whatever happens on disk meanwhile.
        stagedBytes.push_back(bytes);
        std::size_t n = std::min(most - staged, size - static_cast<std::size_t>(offset));
        std::memcpy(chunk.data() + staged, bytes.get() + offset, n);
        staged += n;
        offset += static_cast<int64_t>(n);
        if (offset == record.fileSize) {
            ++at;
            offset = 0;
        }
    }
    return staged;
}

void contentServer::collectWanted()
{
    // As far as a send can stage: the head, then whole files a chunk holds.
    wanted.clear();
    for (const connection& c : connections) {
        if (!c.answered)
            continue;
        std::size_t room = chunk.size();
        for (std::size_t at = c.next; at < c.answer.size(); ++at) {
            std::size_t size = static_cast<std::size_t>(files[static_cast<std::size_t>(c.answer[at])].fileSize -
                                                        (at == c.next ? c.offset : 0));
            if (at != c.next && size > room)
                break;
            wanted.push_back(c.answer[at]);
            if (size >= room)
                break;
            room -= size;
        }
    }
}

void contentServer::advance(connection& c, std::size_t sent)
{
    for (std::size_t staged = 0; !c.answerSent(); ++staged) {
        int64_t left = files[static_cast<std::size_t>(c.answer[c.next])].fileSize - c.offset;
        if (static_cast<int64_t>(sent) < left) {
            c.offset += static_cast<int64_t>(sent);
            // A file begun is finished with the bytes it began with.
            if (!c.current && c.offset > 0 && staged < stagedBytes.size())
                c.current = stagedBytes[staged];
            return;
        }
        sent -= static_cast<std::size_t>(left);
        ++c.next;
        c.offset = 0;
        c.current.reset();
    }
}

void contentServer::progress(connection& c, std::size_t bytes, bool keptUp, uint32_t now)
{
    uint32_t cap = now + contentRateCreditMs;
    if (keptUp) {
        c.paidUntilMs = cap;
        return;
    }
    // What was missed longer ago than the headroom is not owed: a connection
    // that moves again at the least rate is even within that time.
    uint32_t floor = now - contentRateCreditMs;
    uint32_t from = zun::msAfter(c.paidUntilMs, floor) ? c.paidUntilMs : floor;
    uint64_t earned = static_cast<uint64_t>(bytes) * 1000 / contentMinBytesPerSecond;
    c.paidUntilMs = earned >= zun::msSince(cap, from) ? cap : from + static_cast<uint32_t>(earned);
}

bool contentServer::behind(const connection& c, uint32_t now)
{
    return zun::msAfter(now, c.paidUntilMs);
}

void contentServer::tearDown(std::size_t index)
{
    closeGently(connections[index].socket);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
}
