#pragma once
// The world sent to a joining client in two halves: first what can exist
// (types, palette, sounds), then what does (bricks, bodies, cars, lights,
// emitters).

#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

class clientData;
class unifiedWorld;

namespace zun {
class packet;
class serverClientHandle;
} // namespace zun

inline constexpr unsigned loginAcceptedType = 0;
inline constexpr unsigned playerListUpdateType = 23;

void sendInitalDataFirstHalf(unifiedWorld& world, clientData* client, zun::serverClientHandle* handle);

// The second half grows with the world, so it is queued a slice at a time
// rather than in one call that would hold up every player's tick. What it
// sends is fixed when it starts: an object made later reaches the client
// through its own announcement, and one gone before its turn is skipped;
// the others are written as they are when their turn comes.
//
// A slice stops at the first of: this many messages, this many list entries
// looked at, no room left in the client's reliable window, or its time up.
// Messages differ too much in cost for a count alone to bound a tick (a
// brick's is a cache miss in a large world), so the time is what holds; the
// clock is read before a slice's first message and every few after it.
//
// The count spreads the transfer over the ticks. The transport keeps at
// most criticalPacketsPerRun of a client's datagrams in flight and sends the
// next as the client acknowledges them, a batch every ackBatchIntervalMs (a
// dozen ticks): a fifth of that a slice has the next batch queued within five
// ticks, where 64 a slice wrote nearly all of it in the tick after each
// acknowledgement.
inline constexpr int secondHalfMessagesPerSlice = zun::criticalPacketsPerRun / 5;
inline constexpr std::size_t secondHalfEntriesPerSlice = 32768;
inline constexpr uint64_t secondHalfMsPerTick = 4;
inline constexpr int secondHalfMessagesPerClockCheck = 4;

// When slices begun now must stop (the clock seam's steady milliseconds).
uint64_t secondHalfDeadline();

// Fixes what the second half will send; nothing is sent yet.
void beginInitialDataSecondHalf(unifiedWorld& world, clientData* client);
// Queues the next slice, until `deadlineMs` at the latest: the joins of one
// tick share one deadline. True once the whole second half has been queued
// (the client's cursor is then dropped), and for a client with none under way.
bool continueInitialDataSecondHalf(unifiedWorld& world, clientData* client, uint64_t deadlineMs);
bool secondHalfUnderway(const clientData* client);

// `playerListUpdate` in its joined or left form.
zun::packet playerListMessage(bool joined, const std::string& name, int32_t netId);
// To every client that heard of the player's joining but `except`: a
// client that never listed the player must hear nothing more of it.
void sendAboutPlayer(unifiedWorld& world, const clientData& player, zun::packet& message,
                     const clientData* except = nullptr);
// `playerListUpdate` in its typing form: the player's new typing flag.
zun::packet playerTypingMessage(bool typing, const std::string& name, int32_t netId);
