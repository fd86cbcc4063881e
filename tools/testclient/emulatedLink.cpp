/*
 * Puts a datagram socket behind a faulty link. In both directions each datagram first passes
 * admit, which drops it at the loss chance or stamps it with a due time, and is then kept in the
 * outgoing or incoming queue, ordered by due time. Nothing runs on its own: every receive and
 * sendTo first forwards the outgoing datagrams that are due. receive also drains the inner socket
 * completely, then hands out only the incoming datagrams whose time has come. One mutex guards the
 * faults, the generator and both queues.
 */
#include "emulatedLink.h"

#include "clock.h"

#include <algorithm>

namespace testclient {

emulatedLink::emulatedLink(std::unique_ptr<zun::datagramSocket> socket, uint64_t seed)
    : inner(std::move(socket)), rng(seed)
{
}

void emulatedLink::setFaults(const networkFaults& given)
{
    std::lock_guard<std::mutex> guard(lock);
    faults = given;
}

bool emulatedLink::isOpen() const
{
    return inner && inner->isOpen();
}

bool emulatedLink::admit(uint32_t& dueMs)
{
    // Callers hold the lock, since the generator and the faults are shared. Example: loss 0.1,
    // delay 50 and jitter 20 drop about one datagram in ten and make the rest due between now+50
    // and now+70 ms, both ends included.
    if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) < faults.loss)
        return false;
    dueMs = zun::getTicks() + faults.delayMs;
    if (faults.jitterMs > 0)
        dueMs += std::uniform_int_distribution<uint32_t>(0, faults.jitterMs)(rng);
    return true;
}

void emulatedLink::hold(std::deque<held>& queue, held datagram)
{
    // In the order they become due; most go last.
    auto after = std::find_if(queue.rbegin(), queue.rend(),
                              [&](const held& waiting) { return !zun::msAfter(waiting.dueMs, datagram.dueMs); });
    // The search runs from the back and stops at the last entry not due after this one, so equal
    // due times keep arrival order and the usual case costs one step.
    queue.insert(after.base(), std::move(datagram));
}

void emulatedLink::sendDue(uint32_t now)
{
    // The queue is ordered by due time, so sending stops at the first datagram that is not yet
    // due.
    while (!outgoing.empty() && zun::msReached(now, outgoing.front().dueMs)) {
        const held& next = outgoing.front();
        inner->sendTo(next.address, next.bytes);
        outgoing.pop_front();
    }
}

zun::receiveStatus emulatedLink::receive(std::vector<zun::packet*>& out, int maxCount)
{
    std::lock_guard<std::mutex> guard(lock);
    uint32_t now = zun::getTicks();
    sendDue(now);
    // Everything that arrived is taken off the socket now and held.
    for (;;) {
        std::vector<zun::packet*> arrived;
        zun::receiveStatus status = inner->receive(arrived, 256);
        for (zun::packet* p : arrived) {
            uint32_t due = 0;
            if (admit(due))
                hold(incoming, {due, p->sourceAddress,
                                std::vector<unsigned char>(p->data.begin(), p->data.begin() + p->receivedLength)});
            // The inner packet is freed whether it was kept or lost; a kept one holds its own copy
            // of just the received bytes.
            delete p;
        }
        if (status != zun::receiveStatus::received)
            break;
    }
    int given = 0;
    // Datagrams beyond maxCount stay held for the next call, and the result says received only
    // when at least one was handed out.
    while (given < maxCount && !incoming.empty() && zun::msReached(now, incoming.front().dueMs)) {
        const held& next = incoming.front();
        zun::packet* p = new zun::packet(next.bytes.data(), static_cast<unsigned>(next.bytes.size()));
        p->sourceAddress = next.address;
        out.push_back(p);
        incoming.pop_front();
        ++given;
    }
    return given > 0 ? zun::receiveStatus::received : zun::receiveStatus::nothingWaiting;
}

bool emulatedLink::sendTo(const IPaddress& to, std::span<const unsigned char> bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    uint32_t due = 0;
    if (admit(due))
        hold(outgoing, {due, to, std::vector<unsigned char>(bytes.begin(), bytes.end())});
    sendDue(zun::getTicks());
    // Reports success even for a lost datagram, so to the caller a loss looks the same as a send.
    return true;
}

int emulatedLink::sendManyTo(const IPaddress& to, const std::vector<std::span<const unsigned char>>& datagrams)
{
    // Each datagram goes through sendTo on its own, taking the lock and drawing its own loss and
    // delay.
    for (const auto& bytes : datagrams)
        sendTo(to, bytes);
    return static_cast<int>(datagrams.size());
}

std::string emulatedLink::lastFailure() const
{
    return inner ? inner->lastFailure() : "no socket";
}

} // namespace testclient
