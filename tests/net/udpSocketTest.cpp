// The real UDP socket under the transport: the receive buffer the server asks for.

#include "datagramSocket.h"
#include "logCapture.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

namespace {

// The fixture starts SDL_net before each test and stops it after. A failed start aborts the test
// through the assert in SetUp, and TearDown still runs.
struct udpSocketTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(SDLNet_Init(), 0); }
    void TearDown() override { SDLNet_Quit(); }
};

// What the system grants a fresh datagram socket that asks for `bytes`.
int grantedToAFreshSocket(int bytes)
{
    // The helper asks a bare socket for a receive buffer of the given size and reads back what the
    // system reports. It returns -1 if the socket cannot be opened or the request fails. The
    // reported size need not equal the request, so the test compares against this value rather
    // than a constant.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int granted = -1;
    socklen_t length = sizeof granted;
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0)
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    if (fd >= 0)
        close(fd);
    return granted;
}

} // namespace

TEST_F(udpSocketTest, theDescriptorUnderAnSdlSocketIsTheOneBoundWhereItSays)
{
    // Port 0 lets the system choose a free port, which is why each bound port must come out
    // nonzero.
    UDPsocket first = SDLNet_UDP_Open(0), second = SDLNet_UDP_Open(0);
    ASSERT_TRUE(first && second);
    for (UDPsocket socket : {first, second}) {
        int fd = zun::systemDescriptor(socket);
        ASSERT_GE(fd, 0);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
        // Channel -1 makes SDL_net report the socket's own address. Both ports are in network byte
        // order, so they compare directly.
        EXPECT_EQ(local.sin_port, SDLNet_UDP_GetPeerAddress(socket, -1)->port);
        EXPECT_NE(local.sin_port, 0);
    }
    EXPECT_NE(zun::systemDescriptor(first), zun::systemDescriptor(second));
    SDLNet_UDP_Close(second);
    SDLNet_UDP_Close(first);
    // A null socket has no descriptor and reports -1.
    EXPECT_EQ(zun::systemDescriptor(nullptr), -1);
}

TEST_F(udpSocketTest, theServerSocketAsksForItsReceiveBufferAndLogsWhatWasGranted)
{
    testsupport::logCapture log;
    // The expected line hardcodes 4194304, so this test passes only while serverReceiveBufferBytes
    // keeps that value.
    auto asking = zun::openUdpSocket(0, 101, 1500, zun::serverReceiveBufferBytes);
    ASSERT_TRUE(asking->isOpen());
    const std::string expected = "UDP receive buffer: asked for 4194304 bytes, the system granted " +
                                 std::to_string(grantedToAFreshSocket(zun::serverReceiveBufferBytes));
    // Exactly one matching line must appear, so opening the socket may not log the buffer twice.
    ASSERT_EQ(log.count("UDP receive buffer"), 1);
    EXPECT_NE(log.lines[0].find(expected), std::string::npos) << log.lines[0];

    // Without a request the system's default stands, and nothing is logged.
    log.clear();
    // Leaving out the fourth argument makes no request, so the log must stay empty.
    auto plain = zun::openUdpSocket(0, 101, 1500);
    ASSERT_TRUE(plain->isOpen());
    EXPECT_TRUE(log.lines.empty());
}

// A batch goes out whole, in order and byte for byte, up to the socket's
// buffers and up to the first datagram too large for one.
TEST_F(udpSocketTest, aBatchIsSentInOrderUpToItsBuffersAndTheFirstDatagramTooLarge)
{
    // The receiver binds to loopback on port 0. getsockname then writes the chosen port back into
    // bound, so the sender has a real destination.
    int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // A 4 MiB buffer lets every datagram in a batch queue up before it is read. Whether the
    // request is granted is not checked.
    int roomy = 1 << 22;
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy);
    // The address and port are already in network order and are copied as they are.
    IPaddress to{bound.sin_addr.s_addr, bound.sin_port};

    // The arguments 4 and 1500 match the limits the cases below show: at most four datagrams per
    // call, and 1500 bytes as the largest size accepted.
    auto sender = zun::openUdpSocket(0, 4, 1500);
    ASSERT_TRUE(sender->isOpen());
    std::vector<std::vector<unsigned char>> bytes = {{1, 2, 3}, std::vector<unsigned char>(1500, 7), {9}};
    // The batch reads bytes each time it is called, so reassigning bytes below changes what the
    // next batch sends.
    auto batch = [&](std::size_t count) {
        std::vector<std::span<const unsigned char>> spans;
        for (std::size_t i = 0; i < count; ++i)
            spans.emplace_back(bytes[i]);
        return spans;
    };
    // recv is repeated without blocking until it fails once the queue is empty. The 2048-byte
    // buffer is larger than any datagram sent, so none is cut short.
    auto readAll = [&] {
        std::vector<std::vector<unsigned char>> got;
        unsigned char buffer[2048];
        ssize_t n;
        while ((n = recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
            got.emplace_back(buffer, buffer + n);
        return got;
    };
    EXPECT_EQ(sender->sendManyTo(to, batch(3)), 3);
    EXPECT_EQ(readAll(), bytes);

    bytes = {{1}, {2}, std::vector<unsigned char>(1501, 3), {4}};
    // The 1501-byte datagram is one byte over the limit, so sending stops there and the {4} after
    // it never goes out.
    EXPECT_EQ(sender->sendManyTo(to, batch(4)), 2) << "stops at the one too large";
    EXPECT_EQ(readAll(), (std::vector<std::vector<unsigned char>>{{1}, {2}}));

    bytes = {{1}, {2}, {3}, {4}, {5}};
    // Five datagrams of one byte each are cut to four by the buffer count, not by their size.
    EXPECT_EQ(sender->sendManyTo(to, batch(5)), 4) << "four buffers";
    EXPECT_EQ(readAll(), (std::vector<std::vector<unsigned char>>{{1}, {2}, {3}, {4}}));
    close(receiver);
}
