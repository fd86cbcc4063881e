#pragma once
// The car handler fixture with one guest in it, for loading and slicing cars.

#include "brickCar.h"
#include "carFixture.h"
#include "carLoading.h"
#include "handlerFixture.h"

#include <string>
#include <vector>

namespace testsupport {

struct carLoadFixture : carHandlerFixture {
    clientData* client = nullptr;

    void SetUp() override
    {
        carHandlerFixture::SetUp();
        for (const char* sound : {"Engine", "BrickBreak"})
            world->addSoundType(sound, std::string(sound) + ".wav");
        clock.now = 100000;
        client = guest("bob");
        recorder.take();
    }

    void TearDown() override
    {
        for (clientData* c : world->clients)
            dropPendingCar(*world, c);
        carHandlerFixture::TearDown();
    }

    void sendAll(clientData* to, const std::vector<zun::packet>& messages)
    {
        for (const zun::packet& m : messages)
            send(to, m);
    }

    // Sends the messages with standard output captured (the compiler
    // prints); returns what was printed.
    std::string sendCapturingOutput(clientData* to, const std::vector<zun::packet>& messages)
    {
        testing::internal::CaptureStdout();
        sendAll(to, messages);
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace testsupport
