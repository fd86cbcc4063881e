// The real UDP socket under the transport: the receive buffer the server asks for.

#include "datagramSocket.h"
#include "logCapture.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

struct udpSocketTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(SDLNet_Init(), 0); }
    void TearDown() override { SDLNet_Quit(); }
};

// What the system grants a fresh datagram socket that asks for `bytes`.
int grantedToAFreshSocket(int bytes)
{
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
    UDPsocket first = SDLNet_UDP_Open(0), second = SDLNet_UDP_Open(0);
    ASSERT_TRUE(first && second);
    for (UDPsocket socket : {first, second}) {
        int fd = zun::systemDescriptor(socket);
        ASSERT_GE(fd, 0);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
        EXPECT_EQ(local.sin_port, SDLNet_UDP_GetPeerAddress(socket, -1)->port);
        EXPECT_NE(local.sin_port, 0);
    }
    EXPECT_NE(zun::systemDescriptor(first), zun::systemDescriptor(second));
    SDLNet_UDP_Close(second);
    SDLNet_UDP_Close(first);
    EXPECT_EQ(zun::systemDescriptor(nullptr), -1);
}

TEST_F(udpSocketTest, theServerSocketAsksForItsReceiveBufferAndLogsWhatWasGranted)
{
    testsupport::logCapture log;
    auto asking = zun::openUdpSocket(0, 101, 1500, zun::serverReceiveBufferBytes);
    ASSERT_TRUE(asking->isOpen());
    const std::string expected = "UDP receive buffer: asked for 4194304 bytes, the system granted " +
                                 std::to_string(grantedToAFreshSocket(zun::serverReceiveBufferBytes));
    ASSERT_EQ(log.count("UDP receive buffer"), 1);
    EXPECT_NE(log.lines[0].find(expected), std::string::npos) << log.lines[0];

    // Without a request the system's default stands, and nothing is logged.
    log.clear();
    auto plain = zun::openUdpSocket(0, 101, 1500);
    ASSERT_TRUE(plain->isOpen());
    EXPECT_TRUE(log.lines.empty());
}
