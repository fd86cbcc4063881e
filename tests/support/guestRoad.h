#pragma once
// The real binary on a copy of the shipped data folder, with one guest joined
// to it over 127.0.0.1 from a loopback address of its own.

#include "boundUdpSocket.h"
#include "gameClient.h"
#include "serverProcess.h"
#include "tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

struct guestRoad : ::testing::Test {
    // Each client plays a host of its own, as players on separate hosts.
    unsigned hosts = 0;
    tempDir dir;
    serverProcess server{dir.path};
    std::unique_ptr<testclient::gameClient> guest;

    // An add-on's code, when given, is served as one more add-on.
    void startAndJoin(const std::string& name, uint32_t waitMs, const std::string& addOnCode = "")
    {
        ASSERT_TRUE(server.seedFrom(BRICK_DATA));
        if (!addOnCode.empty()) {
            std::filesystem::create_directories(dir.path / "add-ons/EndToEnd");
            writeFile(dir.path / "add-ons/EndToEnd/server.lua", addOnCode);
        }
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLog("Start-up complete.")) << server.log();
        guest = testclient::gameClient::overUdp("127.0.0.1", 20000, testclient::loopbackSource(hosts++));
        ASSERT_NE(guest, nullptr);
        ASSERT_TRUE(guest->joinAsGuest(name, {1, 1, 1}, waitMs)) << server.log();
    }
};

} // namespace testsupport
