/*
 * Keeps the process's single set of master-server settings and builds every libcurl request to it.
 * Each request is an easy handle whose private pointer is a heap masterRequest, which owns the
 * POST body, the answer and the error buffer. Each request ends in releaseMasterRequest, which
 * detaches the handle, cleans it up, wipes the body and frees the request. Each tick,
 * performMasterRequests drives the multi handle only when a timer has expired or a socket is
 * ready, and returns the finished handles with their results recorded. startMasterServerClient
 * must run before any request; createCurlMulti calls it itself.
 */
#include "masterServer.h"

#include "globals.h"
#include "logger.h"
#include "preference.h"
#include "unifiedWorld.h"

#include <cstring>
#include <memory>

masterServerSettings& masterSettings()
{
    // A function-local static, built on the first call and shared by every caller afterwards.
    static masterServerSettings settings;
    return settings;
}

namespace {

// One part of a parsed URL; empty when it is absent.
std::string urlPart(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    // A missing part makes curl_url_get return an error code, which is mapped to the empty text.
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
        return "";
    std::string text = value;
    curl_free(value);
    return text;
}

// libcurl keeps the trusted certificates of a bundle file for the multi
// handle, but not when a certificate folder is also set, as it is by
// default here: every new connection would then read and parse the whole
// bundle inside the tick. The folder is left out when a bundle is known.
bool trustedBundleKnown(CURL* easy)
{
    char* defaultBundle = nullptr;
    // A bundle counts as known when one is configured or libcurl reports a built-in default bundle
    // path.
    return !masterSettings().caFile.empty() ||
           (curl_easy_getinfo(easy, CURLINFO_CAINFO, &defaultBundle) == CURLE_OK && defaultBundle);
}

} // namespace

std::string masterBaseAddress(const std::string& text)
{
    // The unique_ptr frees the URL handle on every return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return "";
    std::string host = urlPart(url.get(), CURLUPART_HOST);
    std::string path = urlPart(url.get(), CURLUPART_PATH);
    // The address is accepted only with the https scheme, a host, a path that is empty or a single
    // slash, and no query, fragment, user or password. Any other scheme, any longer path, or
    // embedded credentials yield the empty text.
    if (urlPart(url.get(), CURLUPART_SCHEME) != "https" || host.empty() || (path != "/" && !path.empty()) ||
        !urlPart(url.get(), CURLUPART_QUERY).empty() || !urlPart(url.get(), CURLUPART_FRAGMENT).empty() ||
        !urlPart(url.get(), CURLUPART_USER).empty() || !urlPart(url.get(), CURLUPART_PASSWORD).empty())
        return "";
    std::string port = urlPart(url.get(), CURLUPART_PORT);
    // The path is dropped, so callers can append their own, such as "/heartbeat.php".
    return "https://" + host + (port.empty() ? "" : ":" + port);
}

void readMasterServerSettings(preferenceFile& config)
{
    masterServerSettings& settings = masterSettings();
    // Cleared first, so a config without these keys leaves no settings from an earlier read.
    settings.address.clear();
    settings.caFile.clear();
    if (preference* caFile = config.getPreference("MASTERSERVERCAFILE"))
        settings.caFile = caFile->toString();
    preference* address = config.getPreference("MASTERSERVER");
    if (!address || address->toString().empty())
        return;
    // The normalized base is stored, not the raw text, so a rejected value never reaches a
    // request.
    settings.address = masterBaseAddress(address->toString());
    if (settings.address.empty())
        // Not repeated: it could carry a user name and password.
        zun::error("MASTERSERVER in config.txt is not of the form https://host[:port] and is not used.");
}

CURL* makeMasterRequest(const std::string& path, std::string body, curl_write_callback write, long timeoutMs)
{
    const masterServerSettings& settings = masterSettings();
    CURL* easy = curl_easy_init();
    if (!easy) {
        wipe(body);
        zun::error("Could not make a request to the master server.");
        return nullptr;
    }
    // Lives on the heap, reachable through CURLOPT_PRIVATE, and is freed only by
    // releaseMasterRequest.
    auto* request = new masterRequest();
    request->easy = easy;
    request->body = std::move(body);
    // libcurl copies string options such as the URL, so this local may go out of scope once the
    // option is set.
    std::string url = settings.address + path;
    // The && chain stops at the first option that fails. Restricting the protocol to https and
    // turning off redirects keeps every transfer on the configured HTTPS host.
    bool ok = curl_easy_setopt(easy, CURLOPT_PRIVATE, request) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorText) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              (settings.caFile.empty() || curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str()) == CURLE_OK) &&
              (!trustedBundleKnown(easy) || curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK) &&
              // Signals would interrupt the tick; the resolver is asynchronous.
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
              // The body stays in the request, which wipes it when released.
              curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.data()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size())) ==
                  CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, request) == CURLE_OK;
    if (!ok) {
        zun::error("Could not set up a request to the master server: " + std::string(request->errorText));
        // The handle is passed by reference and set to null, so null is what the caller gets back
        // on failure.
        releaseMasterRequest(nullptr, easy);
    }
    return easy;
}

masterRequest* requestOf(CURL* easy)
{
    char* request = nullptr;
    if (!easy || curl_easy_getinfo(easy, CURLINFO_PRIVATE, &request) != CURLE_OK)
        return nullptr;
    return reinterpret_cast<masterRequest*>(request);
}

void releaseMasterRequest(CURLM* multi, CURL*& easy)
{
    if (!easy)
        return;
    masterRequest* request = requestOf(easy);
    // A null multi handle is used for handles that were never added, such as the blocking login
    // request.
    if (multi)
        curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    // If the private pointer cannot be read, the handle is still cleaned up and only the request
    // is left alone.
    if (request) {
        wipe(request->body);
        delete request;
    }
    easy = nullptr;
}

std::string transferError(const masterRequest& request)
{
    // libcurl's detailed message when it wrote one; otherwise the generic text for the result
    // code.
    if (request.errorText[0] != '\0')
        return request.errorText;
    return curl_easy_strerror(request.result);
}

long httpStatus(CURL* easy)
{
    // Stays 0 when no response was received.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

namespace {

size_t takeAnswerPiece(const char* data, size_t bytes, void* target, bool keep)
{
    auto* request = static_cast<masterRequest*>(target);
    // With no target, the bytes are accepted and dropped.
    if (!request)
        return bytes;
    // Written as a subtraction so the sum cannot overflow; answerBytes never exceeds
    // maxAnswerBytes, because it grows only when the piece fits. With 4000 bytes taken, a 200-byte
    // piece exceeds the 96 left, so 0 is returned, which libcurl treats as a write error.
    if (bytes > maxAnswerBytes - request->answerBytes) {
        request->answerTooLong = true;
        return 0; // ends the transfer
    }
    // Counted even when the piece is not kept, so the heartbeat's answer is limited as well.
    request->answerBytes += bytes;
    if (keep)
        request->answer.append(data, bytes);
    return bytes;
}

} // namespace

size_t keepAnswerPiece(char* data, size_t size, size_t count, void* request)
{
    return takeAnswerPiece(data, size * count, request, true);
}

CURLMcode startMasterRequest(CURLM* multi, CURL* easy)
{
    if (!multi)
        return CURLM_BAD_HANDLE;
    CURLMcode code = curl_multi_add_handle(multi, easy);
    // The request is marked started only when the multi handle accepted it.
    if (code == CURLM_OK)
        if (masterRequest* request = requestOf(easy))
            request->started = true;
    return code;
}

std::string formValue(const std::string& text)
{
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        return "";
    std::string value = escaped;
    // The value may be a password or a key: no copy stays behind.
    std::memset(escaped, 0, value.size());
    curl_free(escaped);
    return value;
}

void wipe(std::string& secret)
{
    // The stores go through volatile so they are not dropped as dead writes before clear().
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

namespace {

// curl_multi_perform looks at every open connection with a system call of
// its own; most ticks none of them has anything, so one poll of them all
// and libcurl's next timer decide whether it runs at all.
bool masterRequestsDue(CURLM* multi)
{
    long timerMs = -1;
    // A timer of -1 means none is set; 0 means libcurl wants to act right away.
    if (curl_multi_timeout(multi, &timerMs) != CURLM_OK || timerMs == 0)
        return true;
    int ready = 0;
    // A zero timeout polls without blocking; if the poll itself fails, the transfers are driven
    // anyway.
    return curl_multi_wait(multi, nullptr, 0, 0, &ready) != CURLM_OK || ready > 0;
}

} // namespace

std::vector<CURL*> performMasterRequests(CURLM* multi)
{
    std::vector<CURL*> finished;
    if (!multi || !masterRequestsDue(multi))
        return finished;
    int running = 0;
    // A failure is logged, but finished transfers are still collected below.
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK)
        zun::error("curl_multi_perform failed with error code " + std::to_string(static_cast<int>(code)));
    int left = 0;
    // The finished handles stay in the multi handle; the caller must release them.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        if (masterRequest* request = requestOf(message->easy_handle))
            request->result = message->data.result;
        finished.push_back(message->easy_handle);
    }
    return finished;
}

std::string heartbeatBody(const unifiedWorld& world)
{
    return "key=" + formValue(key) + "&id=" + formValue(keyID) + "&players=" + std::to_string(world.clients.size()) +
           "&maxplayers=" + std::to_string(listedMaxPlayers) + "&mature=" + (world.isMature ? "1" : "0") +
           "&servername=" + formValue(world.serverName) + "&bricks=" + std::to_string(world.allBricks.size());
}

size_t getHeartbeatResponse(char* data, size_t size, size_t count, void* request)
{
    return takeAnswerPiece(data, size * count, request, false);
}

void postHeartbeat(unifiedWorld& world, CURL*& heartbeatRequest)
{
    // At most one heartbeat exists at a time; one that is still running is abandoned.
    releaseMasterRequest(world.curlMulti, heartbeatRequest);
    heartbeatRequest =
        makeMasterRequest("/heartbeat.php", heartbeatBody(world), getHeartbeatResponse, masterSettings().requestTimeoutMs);
    // Without a multi handle, the request is made but never started, and is released by the next
    // post or by the loop's destructor.
    if (!heartbeatRequest || !world.curlMulti)
        return;
    CURLMcode code = startMasterRequest(world.curlMulti, heartbeatRequest);
    if (code != CURLM_OK)
        zun::error("Posting to master server resulted in error " + std::string(curl_multi_strerror(code)));
}

void startMasterServerClient()
{
    static bool started = false;
    // The flag is set even when initialization fails, so it is never retried and the error is
    // logged once.
    if (!started && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        zun::error("Could not set up libcurl: the master server cannot be reached.");
    started = true;
}

CURLM* createCurlMulti()
{
    startMasterServerClient();
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    // Only a warning: the multi handle is still made.
    if (!version || !(version->features & CURL_VERSION_ASYNCHDNS))
        zun::error("libcurl looks names up blocking: a master server given by name will stall the tick while it "
                   "is looked up.");
    CURLM* multi = curl_multi_init();
    if (!multi)
        zun::error("Could not make the HTTP multi handle: no heartbeat and no verification.");
    // Left to itself libcurl keeps four idle connections per transfer it has seen.
    else if (curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, maxIdleMasterConnections) != CURLM_OK)
        zun::error("Could not limit the master server's idle connections.");
    return multi;
}
