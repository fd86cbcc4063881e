#pragma once
// A plain UDP socket bound to a chosen local address, so that each test
// client can play a host of its own: the whole 127/8 is local on Linux, and
// the server counts its limits by address.

#include "datagramSocket.h"

#include <memory>
#include <string>

namespace testclient {

// A socket on a free port of `source` (an IPv4 address as text); null when
// it cannot be made or bound.
std::unique_ptr<zun::datagramSocket> openBoundUdpSocket(const std::string& source);

// 127.0.0.<2 + n>, then on into 127.0.1.x and beyond: a loopback address of
// its own for the n-th of many clients (n from 0), never 127.0.0.1.
std::string loopbackSource(unsigned n);

} // namespace testclient
