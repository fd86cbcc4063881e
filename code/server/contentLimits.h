#pragma once
// Every bound the content server and the custom-file list keep, in one place:
// what one client, address or burst can take of the tick, the memory and the
// slots that every other client needs too.

#include <cstddef>
#include <cstdint>

// Connections served at a time, in all and from one address. When all are
// taken, an address with a game connection takes the slot of one without.
inline constexpr std::size_t contentMaxConnections = 10;
inline constexpr std::size_t contentMaxConnectionsPerAddress = 2;
// Waiting connections taken per tick; those beyond the free slots are closed
// at once, so that a burst leaves the backlog within a few ticks.
inline constexpr int contentAcceptsPerTick = 64;
// A refusal is logged at most once per interval; the rest are counted.
inline constexpr uint32_t contentRefusalLogIntervalMs = 1000;

// One receive of at most this much per connection and tick.
inline constexpr std::size_t contentReceiveBytes = 1024;
inline constexpr std::size_t contentMaxRequestBytes = 1 << 20;
// From accept to the end of the request; a byte now and then does not
// stretch it.
inline constexpr uint32_t contentRequestDeadlineMs = 10000;
// Once answering: without a byte either way for this long, a connection is
// closed.
inline constexpr uint32_t contentIdleTimeoutMs = 30000;
// An answer may hold at most this many bytes, or the whole registry once
// when that is more: an index may repeat, but never without bound.
inline constexpr int64_t contentMinAnswerCapBytes = 64ll << 20;
// What the answers may send in one tick, per connection and in all.
inline constexpr std::size_t contentConnectionBytesPerTick = 256 * 1024;
inline constexpr std::size_t contentBytesPerTick = 1 << 20;
// What the answers may cost the file system in one tick: files opened, and
// kept files checked again. An open with its checks costs about as much as
// sending a few dozen kilobytes.
inline constexpr int contentOpensPerTick = 8;
inline constexpr int contentChecksPerTick = 64;
// Files kept in memory: each at most this large, and all of them together.
inline constexpr std::size_t contentKeptFileMaxBytes = 64 * 1024;
inline constexpr std::size_t contentKeptMaxBytes = 32 << 20;

// The custom-file list goes out a share per tick, and only while the
// client's reliable window has room, so that a long list never piles up in
// the transport.
inline constexpr std::size_t fileListDescriptionsPerTick = 32;
