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
// When all are taken and none of lower standing is left, a newcomer with a
// game connection takes the slot of one of its own standing that has fallen
// behind: one that sends its request, or acknowledges its answer while its
// socket is full, slower than this. Any line an honest player has does
// better, while a connection that reads now and then falls behind within
// seconds.
inline constexpr std::size_t contentMinBytesPerSecond = 16 * 1024;
// The headroom a connection starts with, and banks again by keeping up:
// a stall shorter than this never counts. What it misses is owed for as
// long, so that a trickle now and then does not make up for a stall.
inline constexpr uint32_t contentRateCreditMs = 2000;
// When none has fallen behind either, a newcomer whose address holds no slot
// takes that of the one of its standing that has held a slot longest, once
// for this long: enough for a file of the largest size at the least rate
// (122 s), so that a slow client that asks again for what it lacks still
// gets on, turn by turn.
inline constexpr uint32_t contentFairTurnMs = 180000;

// Clients can cause the content server's lines at will: each kind is
// written at most once an interval, all kinds together at most so many a
// minute, and a written line tells how many like it were left out.
inline constexpr uint32_t contentLogIntervalMs = 1000;
inline constexpr std::size_t contentLogLinesPerMinute = 120;
inline constexpr uint32_t contentLogMinuteMs = 60000;

// One receive per connection and tick, of at most this much, and no more
// than the tick's receive budget in all: the request is parsed as it comes,
// so this bounds the tick's parsing too. A request of the largest size
// arrives within a second while every slot sends one.
inline constexpr std::size_t contentReceiveBytes = 64 * 1024;
inline constexpr std::size_t contentReceiveBytesPerTick = 128 * 1024;
inline constexpr std::size_t contentMaxRequestBytes = 1 << 20;
// The most files a request may name: as many index lines as a request of
// the largest size holds.
inline constexpr int contentMaxRequestFiles = static_cast<int>(contentMaxRequestBytes / 2);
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
// What the answers may cost the file system in one tick: files opened, the
// bytes read and checked against their checksum (a larger file takes a few
// ticks), and kept files checked again. An open with its checks costs about
// as much as sending a few dozen kilobytes; the bytes about 0.4 ms a
// mebibyte.
inline constexpr int contentOpensPerTick = 8;
inline constexpr std::size_t contentReadBytesPerTick = 512 * 1024;
inline constexpr int contentChecksPerTick = 64;
// Files kept in memory once read: each at most this large, and all of them
// together. A larger file is held only while a connection sends it.
inline constexpr std::size_t contentKeptFileMaxBytes = 64 * 1024;
inline constexpr std::size_t contentKeptMaxBytes = 32 << 20;

// The custom-file list goes out a share per tick, and only while the
// client's reliable window has room, so that a long list never piles up in
// the transport.
inline constexpr std::size_t fileListDescriptionsPerTick = 32;
