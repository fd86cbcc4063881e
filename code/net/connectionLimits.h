#pragma once
// What one address may hold of the client slots, and how long a connection
// may hold one before the application lets it in: without these, one host
// sending nothing but connection requests keeps every player out.

#include <cstdint>

namespace zun {

// From the first request to the application's admission (a login accepted).
// A connection sends its login at once; a repeated request extends nothing,
// so a connection that never logs in frees its slot. The application may
// give more time where an honest client waits on something else.
inline constexpr uint32_t admissionDeadlineMs = 10000;
// Connections of one address (any port) not yet admitted: players behind one
// router rarely join in the same few seconds, and a third may try again.
inline constexpr int maxUnadmittedPerAddress = 2;
// Connections of one address in all, admitted or not: a household or LAN
// party behind one router fits, while one host cannot fill the 32 slots.
inline constexpr int maxConnectionsPerAddress = 8;

} // namespace zun
