/*
 * Verifies joining players with the master server through libcurl's multi interface.
 * startVerification makes one request per client and numbers it with a queue turn. Each tick,
 * driveMasterRequests starts up to maxVerificationsStartedPerTick of the oldest waiting requests,
 * performs the transfers, and judges each finished answer, moving the client's loginState from
 * pending to vouched or refused. admitVerifiedPlayers then admits vouched clients, kicks refused
 * ones, and updates the player-count record.
 */
#include "playerVerification.h"

#include "clientData.h"
#include "logger.h"
#include "login.h"
#include "masterServer.h"
#include "server.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <vector>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The account id of "GOOD <id>" with nothing but white space around the id;
// 0 when the answer has another form or the id is out of range.
int32_t vouchedAccountId(const std::string& answer)
{
    // This is the largest int32_t. A larger id is refused rather than wrapped.
    constexpr int64_t largestId = 2147483647;
    // compare on a shorter string compares fewer characters and fails, so "GOO" is refused. The
    // size check makes answer[4] readable, and "GOOD42" is refused because a space must follow.
    // For example, "GOOD 42 " gives 42, while "GOOD 4x" gives 0.
    if (answer.compare(0, 4, "GOOD") != 0 || answer.size() < 5 || !isAsciiSpace(answer[4]))
        return 0;
    std::size_t at = 4;
    while (at < answer.size() && isAsciiSpace(answer[at]))
        ++at;
    int64_t id = 0;
    std::size_t digits = 0;
    for (; at < answer.size() && isDigit(answer[at]); ++at, ++digits) {
        id = id * 10 + (answer[at] - '0');
        // Checked after each digit, so id never exceeds 2147483647 * 10 + 9 before returning.
        // "GOOD 2147483648" gives 0, and so does "GOOD 0", which the verdict treats as not
        // vouched.
        if (id > largestId)
            return 0;
    }
    while (at < answer.size() && isAsciiSpace(answer[at]))
        ++at;
    // This refuses "GOOD" followed only by spaces, and any text left after the id.
    if (digits == 0 || at != answer.size())
        return 0;
    return static_cast<int32_t>(id);
}

bool stillConnected(const unifiedWorld& world, const clientData* client)
{
    // Only pointers are compared; client is never dereferenced here.
    return std::find(world.clients.begin(), world.clients.end(), client) != world.clients.end();
}

clientData* ownerOf(const unifiedWorld& world, CURL* easy)
{
    // When the client has gone, no record matches and the finished answer is dropped.
    for (clientData* client : world.clients)
        if (client->authRequest == easy)
            return client;
    return nullptr;
}

void refuse(clientData* client, const std::string& reason)
{
    client->loginState = loginRefused;
    zun::info("Verification of " + client->playerName + " failed: " + reason);
}

// The whole answer, once, when its transfer has ended.
void judgeAnswer(clientData* client, CURL* easy)
{
    const masterRequest* request = requestOf(easy);
    // An answer reaching a client that is no longer pending is ignored, so each client is judged
    // once.
    if (!request || client->loginState != loginPending)
        return;
    // Logged whenever the transfer succeeded, even if the status or the form refuses it below.
    if (request->result == CURLE_OK)
        zun::info("Auth response: " + request->answer);
    verificationVerdict verdict = judgeVerification(request->result, transferError(*request), httpStatus(easy),
                                                    request->answer, request->answerTooLong);
    if (!verdict.accepted) {
        refuse(client, verdict.reason);
        return;
    }
    // The account id is stored only on acceptance.
    client->loginState = loginVouched;
    client->accountId = verdict.accountId;
}

void startWaitingVerifications(unifiedWorld& world)
{
    // Pairs sort by queuedAt first, and the turns are unique, so the oldest requests come first.
    std::vector<std::pair<uint64_t, clientData*>> waiting;
    for (clientData* client : world.clients)
        if (const masterRequest* request = requestOf(client->authRequest); request && !request->started)
            waiting.emplace_back(request->queuedAt, client);
    std::size_t turns = std::min<std::size_t>(waiting.size(), maxVerificationsStartedPerTick);
    // Only the first turns entries are ordered. With 7 waiting and a limit of 3, the 3 oldest
    // start and 4 wait for later ticks.
    std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(turns), waiting.end());
    for (std::size_t i = 0; i < turns; ++i) {
        clientData* client = waiting[i].second;
        CURLMcode code = startMasterRequest(world.curlMulti, client->authRequest);
        // Releasing the request means the client is never picked again. The refusal gets it kicked
        // in admitVerifiedPlayers.
        if (code != CURLM_OK) {
            releaseAuthRequest(world, client);
            refuse(client, "the request could not be started: " + std::string(curl_multi_strerror(code)));
        }
    }
}

} // namespace

verificationVerdict judgeVerification(CURLcode result, const std::string& transferText, long status,
                                      const std::string& answer, bool answerTooLong)
{
    verificationVerdict verdict;
    // The first failing check gives the reason. For example, a successful transfer with status 404
    // reports the HTTP status, not the answer.
    if (answerTooLong)
        verdict.reason = "the answer is longer than " + std::to_string(maxAnswerBytes) + " bytes";
    else if (result != CURLE_OK)
        verdict.reason = "the request failed: " + transferText;
    else if (status != 200)
        verdict.reason = "the master server answered with HTTP status " + std::to_string(status);
    else if ((verdict.accountId = vouchedAccountId(answer)) == 0)
        verdict.reason = "the master server did not vouch for the player";
    else
        verdict.accepted = true;
    return verdict;
}

size_t getAuthResponse(char* data, size_t size, size_t count, void* request)
{
    return keepAnswerPiece(data, size, count, request);
}

void startVerification(unifiedWorld& world, clientData* client, const std::string& hash, const std::string& name)
{
    // A record owns at most one request.
    releaseAuthRequest(world, client);
    CURL* easy = makeMasterRequest("/verifyPlayer.php", "hash=" + formValue(hash) + "&name=" + formValue(name),
                                   getAuthResponse, masterSettings().verificationTimeoutMs);
    // The earlier release leaves the client with no request, so it stays refused with none.
    if (!easy)
        return refuse(client, "the request could not be made");
    // The counter is shared by all calls and starts turns at 1. The request is only queued here;
    // startWaitingVerifications starts it.
    static uint64_t lastTurn = 0;
    requestOf(easy)->queuedAt = ++lastTurn;
    client->authRequest = easy;
}

void releaseAuthRequest(unifiedWorld& world, clientData* client)
{
    releaseMasterRequest(world.curlMulti, client->authRequest);
}

void driveMasterRequests(unifiedWorld& world)
{
    startWaitingVerifications(world);
    for (CURL* easy : performMasterRequests(world.curlMulti))
        if (clientData* client = ownerOf(world, easy))
            judgeAnswer(client, easy);
}

void admitVerifiedPlayers(unifiedWorld& world, int32_t& maxPlayerRecord)
{
    // Kicks are deferred until the walk is over, after every admission.
    std::vector<clientData*> refused;
    // `clientJoin` listeners may kick anyone, so the list is walked as it was.
    for (clientData* client : std::vector<clientData*>(world.clients)) {
        if (!stillConnected(world, client))
            continue;
        if (client->loginState == loginRefused) {
            refused.push_back(client);
        } else if (client->loginState == loginVouched) {
            // The state changes before admitPlayer runs its listeners, and the request is no
            // longer needed once the client is vouched.
            client->loginState = loginAdmitted;
            releaseAuthRequest(world, client);
            admitPlayer(world, client, true);
        }
    }
    // A refused client that a listener already kicked is skipped.
    for (clientData* client : refused)
        if (stillConnected(world, client))
            world.udpServer->kick(client->handle, zun::kickReasonGame);
    // This counts every connected client, including those still waiting for verification.
    auto count = static_cast<int32_t>(world.clients.size());
    if (maxPlayerRecord < count) {
        maxPlayerRecord = count;
        zun::info("New max player record: " + std::to_string(count));
    }
}
