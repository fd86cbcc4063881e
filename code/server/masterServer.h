#pragma once
// The master server: where it is, how every request to it is made and
// released, the heartbeat, and the per-tick drive of the open requests.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class preferenceFile;
class unifiedWorld;

inline constexpr uint32_t heartbeatPeriodMs = 240000;
// The listing's fixed player limit, whatever the transport's slot count.
inline constexpr int listedMaxPlayers = 30;
// No answer of the master server is longer: past it the transfer is ended,
// and a verification refused, whatever the answer says.
inline constexpr std::size_t maxAnswerBytes = 4096;
// Idle connections the multi handle keeps for reuse; the others are closed
// once their transfer ends.
inline constexpr long maxIdleMasterConnections = 2;

struct masterServerSettings {
    // "https://host[:port]"; empty when none is set or the setting is unusable.
    std::string address;
    // PEM file of trusted certificates; empty: the system's store.
    std::string caFile;
    long connectTimeoutMs = 10000;
    // Operator login and heartbeat.
    long requestTimeoutMs = 30000;
    long verificationTimeoutMs = 20000;
};

// The process's one set of master-server settings.
masterServerSettings& masterSettings();
inline bool masterServerSet() { return !masterSettings().address.empty(); }

// Reads MASTERSERVER and MASTERSERVERCAFILE when present; adds neither.
void readMasterServerSettings(preferenceFile& config);
// "https://host[:port]" of an https address without path, query or user;
// empty for anything else.
std::string masterBaseAddress(const std::string& text);

// One form POST to the master server. The easy handle's private pointer is
// the request, which owns the handle, the body it sends and the answer.
struct masterRequest {
    CURL* easy = nullptr;
    std::string body;
    std::string answer;
    // Bytes of the answer taken so far, kept or not.
    std::size_t answerBytes = 0;
    bool answerTooLong = false;
    // Added to a multi handle; a verification may wait its turn first.
    bool started = false;
    // Turn of a waiting verification: lower goes first.
    uint64_t queuedAt = 0;
    char errorText[CURL_ERROR_SIZE] = {};
    CURLcode result = CURLE_OK;
};

// A request for `path` with `body`, HTTPS only and verified, ready to add to
// a multi handle or perform; null (and an error line) when it cannot be made.
CURL* makeMasterRequest(const std::string& path, std::string body, curl_write_callback write, long timeoutMs);
masterRequest* requestOf(CURL* easy);
// Takes the request out of `multi` (when given), cleans it up, wipes its body
// and sets `easy` to null.
void releaseMasterRequest(CURLM* multi, CURL*& easy);
// Why the transfer failed, in libcurl's words.
std::string transferError(const masterRequest& request);
long httpStatus(CURL* easy);

// Write callback that keeps the answer in the request; past maxAnswerBytes it
// stops the transfer.
size_t keepAnswerPiece(char* data, size_t size, size_t count, void* request);
// Adds the request to `multi`; the multi handle's error code.
CURLMcode startMasterRequest(CURLM* multi, CURL* easy);
// A form value, URL-encoded.
std::string formValue(const std::string& text);
// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);

// Drives every open transfer once without waiting; the handles whose
// transfers have ended, each with its result recorded.
std::vector<CURL*> performMasterRequests(CURLM* multi);

// The heartbeat's form: seven fields, each value URL-encoded.
std::string heartbeatBody(const unifiedWorld& world);
// Takes the answer without keeping it; past maxAnswerBytes it stops the
// transfer, as keepAnswerPiece does.
size_t getHeartbeatResponse(char* data, size_t size, size_t count, void* request);
// Releases the previous heartbeat, finished or not, and posts a new one.
void postHeartbeat(unifiedWorld& world, CURL*& heartbeatRequest);

// Sets libcurl up once for the process; before any request is made.
void startMasterServerClient();
// The multi handle of the heartbeat and the verifications; logs an error when
// libcurl resolves names blocking, which would stall the tick.
CURLM* createCurlMulti();
