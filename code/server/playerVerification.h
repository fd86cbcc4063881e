#pragma once
// Players who log in with an account: the master server is asked to vouch
// for them, and the tick admits or refuses them once it has answered.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

class clientData;
class unifiedWorld;

// `loginState` of a client record.
inline constexpr int32_t loginNotVerified = 0;
inline constexpr int32_t loginPending = 1;
inline constexpr int32_t loginAdmitted = 2;
inline constexpr int32_t loginRefused = 3;
inline constexpr int32_t loginVouched = 4;

// Each new transfer's TLS handshake costs the tick milliseconds inside the
// multi handle's perform: logins that arrive together are sent to the master
// server a few a tick, in the order they came.
inline constexpr int maxVerificationsStartedPerTick = 2;

struct verificationVerdict {
    bool accepted = false;
    int32_t accountId = 0;
    // Why not, when not accepted.
    std::string reason;
};

// The master server vouches only with a completed transfer, status 200 and
// "GOOD", white space and an account id of 1..2147483647.
verificationVerdict judgeVerification(CURLcode result, const std::string& transferText, long status,
                                      const std::string& answer, bool answerTooLong);

// Asks the master server about `name` with `hash`, both as the client sent
// them; the record owns the request, which waits its turn to start. A request
// that cannot be made or started refuses the player at the next admission.
void startVerification(unifiedWorld& world, clientData* client, const std::string& hash, const std::string& name);
size_t getAuthResponse(char* data, size_t size, size_t count, void* request);
// Takes the record's request, if any, out of the multi handle and frees it.
void releaseAuthRequest(unifiedWorld& world, clientData* client);

// Tick step: waiting verifications start in turn, every open request
// advances; ended verifications are judged.
void driveMasterRequests(unifiedWorld& world);
// Tick step: vouched players are admitted, refused ones kicked; then the
// player-count record.
void admitVerifiedPlayers(unifiedWorld& world, int32_t& maxPlayerRecord);
