#pragma once
// Constants of the UDP game protocol, shared with the game client.

#include <cstddef>
#include <cstdint>

namespace zun {

inline constexpr uint32_t connectionRequestCode = 0x05555555u;
inline constexpr uint32_t serverFullCode = 0x00E311D2u;
// Proves that an answer comes from a server of this protocol.
inline constexpr uint32_t connectionAcceptCode = 0x0ACCE97Du;
// A client's disconnect must carry this to be honoured.
inline constexpr uint32_t disconnectGuard = 0x0D15C0DEu;

// Kick reasons.
inline constexpr uint32_t kickReasonTimeout = 22334411u;
inline constexpr uint32_t kickReasonGame = 87654321u;

// Width of the count in acknowledgement and clear datagrams.
inline constexpr unsigned idCountBits = 10;
inline constexpr unsigned maxIdCount = (1u << idCountBits) - 1;

// Per client and run.
inline constexpr int criticalPacketsPerRun = 80;
inline constexpr int datagramsPerRun = 90;
inline constexpr uint32_t ackBatchIntervalMs = 250;
// What one client can take of our reliable datagrams in a second: the game
// client acknowledges in batches every ackBatchIntervalMs, and we keep at
// most criticalPacketsPerRun unacknowledged, so one window goes through per
// batch interval and the run of ours that reads its acknowledgement (a tick
// later at most). On a local network that is about 296 a second; a round
// trip adds to the interval (about 216 a second at 100 ms).
inline constexpr uint32_t runIntervalMs = 20;
inline constexpr std::size_t clientIntakePerSecond =
    std::size_t(criticalPacketsPerRun) * 1000 / (ackBatchIntervalMs + runIntervalMs);
// What a long transfer (the join, the file list) keeps awaiting a client's
// acknowledgement at most: twice what one run sends, so that the send queue
// never runs dry between ticks and the transfer never piles up in it.
inline constexpr std::size_t reliableWindow = 2 * criticalPacketsPerRun;

// The largest reliable game payload with the default settings: a datagram
// stays below 1,500 bytes after its 3 kind bits and 18-bit id.
inline constexpr unsigned defaultMaxReliablePayloadBits = (1500 - 1) * 8 - (3 + 18);

// A reliable datagram not acknowledged within the peer's measured round
// trip, its acknowledgement batch (or four times the round trip's variation,
// if more) and a run at each end is sent again: a lost one holds its place
// in the window for about two round trips, not resendMs. Never sooner than
// this, whatever the measure; never later than resendMs, which also holds
// until the first measure. The second resend of one datagram waits as long
// as the first, and each after it twice the one before, up to resendMs, so
// that a peer that has stopped answering is not sent its window over and
// over. The peer acknowledges a repeat and drops it.
inline constexpr uint32_t shortestResendMs = 300;
// The round trip and the peer's intake are smoothed over about this long.
inline constexpr uint32_t linkMeasureMs = 4000;
// A peer holding more of our reliable datagrams unacknowledged than this is
// sent no decoration of players' input (sounds, sparks, emitters), while its
// link catches up; the others still get it. One that takes what it is sent
// holds about a window and what the run adds to it; past two windows its
// link carries less than it is sent, and it gets the players' actions, chat
// and the server's own messages alone.
inline constexpr std::size_t decorationBacklogDatagrams = 2 * std::size_t(criticalPacketsPerRun);

// Bounds on what a peer can make us hold. Short of the memory bound, a
// backlog drops no peer that acknowledges: it receives the whole burst, 80
// in flight at a time.
// Reliable datagrams from the oldest unacknowledged one on (acknowledged ones
// behind it included), and datagrams waiting to go out: past either count a
// peer that has stopped acknowledging is dropped.
inline constexpr std::size_t maxCriticalBacklog = 32768;
inline constexpr std::size_t maxQueuedDatagrams = 4096;
// Stopped acknowledging: reliable datagrams wait and none was acknowledged
// for this long.
inline constexpr uint32_t acknowledgementStallMs = 10000;
// Bytes held for one peer, waiting or queued, past which nothing more is
// queued for it and it is dropped at once.
inline constexpr std::size_t maxBacklogBytes = std::size_t(64) << 20;
// A peer that acknowledges now and then must still work its backlog off:
// one over this many reliable datagrams waiting must, within each
// backlogShrinkMs, fall below the count it had at the start or see as many
// acknowledged as then waited. A burst that drains passes, however large;
// a backlog that only grows is dropped within backlogShrinkMs.
inline constexpr std::size_t largeBacklogDatagrams = 4096;
inline constexpr uint32_t backlogShrinkMs = 60000;
// Bytes held for all peers together; past it the largest backlogs go first.
// A script's burst of 30,000 chat lines of 200 characters to 32 players
// holds about 365 MB; this leaves it nearly three times that.
inline constexpr std::size_t maxTotalBacklogBytes = std::size_t(1) << 30;
// Backlogs given up (their clients dropped, or freed to keep within the
// bound above) are freed this many bytes a run at most, oldest first: a
// burst's backlogs of 650 MB freed at once took a tick 300 to 500 ms.
inline constexpr std::size_t backlogFreeStepBytes = std::size_t(8) << 20;
// Bytes of backlogs given up past which their memory is handed back to the
// system: each step freed goes back in the run after it, until none is left.
// The allocator keeps what a burst grew the heap by, and a server that once
// held 500 MB for ten clients would keep it once they are gone. Less is soon
// reused by later sends, and a hand-back walks all the heap's free memory,
// which costs milliseconds however little it returns.
inline constexpr std::size_t backlogTrimBytes = std::size_t(16) << 20;
// Asked of the system for the server's socket: 32 players' datagrams
// through a slow tick without the system dropping any.
inline constexpr int serverReceiveBufferBytes = 4 << 20;
// Received ids awaiting acknowledgement, in units of one acknowledgement datagram.
inline constexpr std::size_t pendingAckBatches = 8;
// Received datagrams waiting to be processed, per sender (unknown senders
// together count as one), in units of one run's allowance.
inline constexpr std::size_t receivedBacklogRuns = 10;
// Socket reads per run, each of up to one run's allowance: the socket is
// emptied faster than one sender's share is processed, so that a flood is
// dropped from the flooder's own waiting datagrams rather than by the
// system's buffer, which drops everyone's alike. 4,040 datagrams a run, about
// 200,000 a second; reading a datagram costs about half a microsecond, so a
// run under the heaviest flood it absorbs spends about 2 ms on it.
inline constexpr int receiveCallsPerRun = 40;

// Datagram kinds, as the leading bits after the slot index (client) or from
// bit 0 (server). Each is a run of 1 bits ended by a 0, except the last.
enum class datagramKind {
    keepAlive,   // 0
    normal,      // 1 0
    critical,    // 1 1 0
    acknowledge, // 1 1 1 0
    clear,       // 1 1 1 1 0
    disconnect   // 1 1 1 1 1 (kick, from the server)
};

// Game message types a client sends, in the 4 bits that open each message.
enum class clientMessage : unsigned {
    clientLogin = 0,
    loadingStageTwo = 1,
    playerInput = 2,
    plantBrick = 3,
    undoBrick = 4,
    selectionBox = 5,
    luaAccessRequest = 6,
    evalCode = 7,
    clickRay = 8,
    dropHeldItem = 9,
    submitWrench = 10,
    loadCar = 11,
    chatInput = 12,
    appearancePrefs = 13,
    adminOrbToggle = 14,
    pingReply = 15
};

// The part a loadCar message carries, in the 3 bits after its type.
enum class loadCarPart : unsigned { header = 0, lights = 1, wheels = 2, basicBricks = 3, specialBricks = 4 };

} // namespace zun
