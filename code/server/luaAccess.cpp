/*
 * Handles a client's request for Lua access and the code it later sends to run, comparing each
 * sent digest with the world's evaluation password. Wrong digests are counted twice: per
 * connection in the client's record, where the third one kicks, and per address in one
 * process-wide table of recent failure times that can lock an address out. A granted request sets
 * the client's evalAccess flag; handleEvalCode requires that flag and checks a fresh digest with
 * every piece of code.
 */
#include "luaAccess.h"

#include "clock.h"
#include "logger.h"
#include "messageDispatch.h"
#include "pacedInput.h"
#include "protectedCall.h"
#include "unifiedWorld.h"

#include <algorithm>

// Locked only when the address has a full ten failures, the newest under addressLockMs ago, and
// all ten within addressLockMs of each other. For example, ten failures over five minutes with the
// last one a minute ago lock it; ten spread over eleven minutes do not.
bool wrongDigestTable::locked(const std::string& address, uint32_t now) const
{
    auto found = addresses.find(address);
    if (found == addresses.end())
        return false;
    const std::deque<uint32_t>& times = found->second;
    return times.size() >= wrongDigestsPerAddress && zun::msSince(now, times.back()) < addressLockMs &&
           zun::msSince(times.back(), times.front()) < addressLockMs;
}

void wrongDigestTable::forgetExpired(uint32_t now)
{
    // Drops every address whose newest failure is at least addressLockMs old; such an address
    // fails the second test in locked, so nothing locked is lost.
    std::erase_if(addresses, [&](const auto& entry) { return zun::msSince(now, entry.second.back()) >= addressLockMs; });
}

void wrongDigestTable::record(const std::string& address, uint32_t now)
{
    forgetExpired(now);
    auto found = addresses.find(address);
    if (found == addresses.end()) {
        // At the cap, the comparator ranks the stalest address (its newest failure the longest
        // ago) as the minimum, so that one is evicted to make room.
        if (addresses.size() >= maxTrackedAddresses) {
            auto oldest = std::min_element(addresses.begin(), addresses.end(), [&](const auto& a, const auto& b) {
                return zun::msSince(now, a.second.back()) > zun::msSince(now, b.second.back());
            });
            addresses.erase(oldest);
        }
        found = addresses.emplace(address, std::deque<uint32_t>{}).first;
    }
    found->second.push_back(now);
    // Keeps only the latest ten, so the front is the oldest of those ten, which is what locked
    // measures the span from.
    if (found->second.size() > wrongDigestsPerAddress)
        found->second.pop_front();
}

wrongDigestTable& wrongDigestsByAddress()
{
    // A function-local static, built on the first call.
    static wrongDigestTable table;
    return table;
}

bool digestMatches(const std::string& sent, const std::string& expected)
{
    if (expected.empty())
        return false;
    // The loop always runs over the expected length, reading zero past the end of a short digest,
    // so its time does not depend on where they differ. "ab" against "abc" fails twice over: once
    // for the size and once for 'c' XOR zero.
    unsigned difference = sent.size() != expected.size() ? 1u : 0u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned char given = i < sent.size() ? static_cast<unsigned char>(sent[i]) : 0;
        difference |= given ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

namespace {

void answer(unifiedWorld& world, clientData* client, bool granted)
{
    zun::packet result;
    result.writeUInt(luaAccessResultType, 5);
    result.writeBit(granted);
    world.sendToClient(client, result);
}

void refuseAndKick(unifiedWorld& world, clientData* client)
{
    answer(world, client, false);
    // The kick drops what is still queued for the client: the answer goes first.
    zun::serverClientHandle* handle = client->handle;
    handle->sendCriticalPackets(zun::criticalPacketsPerRun);
    handle->sendPacketQueues(zun::datagramsPerRun);
    world.udpServer->kick(handle, zun::kickReasonGame);
}

// An address that sent too many wrong digests is refused without a look at
// what it sent. True when the client was refused (and kicked).
bool refusedAddress(unifiedWorld& world, clientData* client)
{
    std::string address = client->handle->getIP();
    if (!wrongDigestsByAddress().locked(address, zun::getTicks()))
        return false;
    zun::error("Refusing Lua access to " + address + ": too many wrong digests from it");
    refuseAndKick(world, client);
    return true;
}

// Counts a wrong digest; the last one a connection may send ends it. True
// when the client was kicked.
bool countWrongDigest(unifiedWorld& world, clientData* client)
{
    std::string address = client->handle->getIP();
    wrongDigestsByAddress().record(address, zun::getTicks());
    ++client->wrongDigests;
    zun::error("Wrong Lua access digest from " + address + " (" + std::to_string(client->wrongDigests) + " of " +
               std::to_string(wrongDigestsPerConnection) + ")");
    if (client->wrongDigests < wrongDigestsPerConnection)
        return false;
    refuseAndKick(world, client);
    return true;
}

} // namespace

void handleLuaAccessRequest(unifiedWorld& world, clientData* client, zun::packet* message)
{
    std::string digest = message->readString();
    if (endedEarly(client, message, clientMessage::luaAccessRequest))
        return;
    // With eval off or no password set, the request gets no answer at all.
    if (!world.useEvalPassword || world.evalPassword.empty())
        return;
    if (refusedAddress(world, client))
        return;
    if (!digestMatches(digest, world.evalPassword)) {
        // Below the limit the client is told no; at the limit refuseAndKick has already sent that
        // answer.
        if (!countWrongDigest(world, client))
            answer(world, client, false);
        return;
    }
    zun::info(client->playerName + " just authenticated and got Lua access!");
    client->evalAccess = true;
    answer(world, client, true);
}

void handleEvalCode(unifiedWorld& world, clientData* client, zun::packet* message)
{
    if (!world.useEvalPassword) {
        logBadInput(client, inputLogLevel::error, "evalOff", "Received eval code even though eval is turned off!");
        return;
    }
    if (!client->evalAccess) {
        logBadInput(client, inputLogLevel::error, "evalNoAccess",
                    "Received eval code from user who did not have access!");
        return;
    }
    if (refusedAddress(world, client))
        return;
    // A cut digest can never match: it is dropped without counting as wrong.
    std::string digest = message->readString();
    if (endedEarly(client, message, clientMessage::evalCode))
        return;
    if (!digestMatches(digest, world.evalPassword)) {
        zun::error("Client failed to send eval password with code to be eval'd");
        // The result is not needed: on the kicking digest the function returns here anyway.
        countWrongDigest(world, client);
        return;
    }
    std::string source = message->readString();
    if (endedEarly(client, message, clientMessage::evalCode))
        return;
    zun::info(client->playerName + " is executing code " + escapeMarkup(source));
    if (source.empty())
        return;
    // The code may kick this client: the record is not used after the run.
    luaCallResult result = runLimited(world.luaState, source, "=eval");
    // Only a non-empty text error is logged, escaped and in red; a failure with no text, or with
    // an error that is not text, is not logged.
    if (!result.ok && result.errorIsText && !result.errorText.empty())
        zun::error(redText + escapeMarkup(result.errorText));
}
