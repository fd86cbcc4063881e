#pragma once
// The real dispatcher with physics and a catalogue that holds a wheel type
// (flagged as a script would flag it) and a steering type, for loading and
// slicing cars.

#include "brickCar.h"
#include "carFixture.h"
#include "carLoading.h"
#include "handlerFixture.h"

#include <string>
#include <vector>

namespace testsupport {

struct carHandlerFixture : handlerFixture {
    int wheelType = -1;
    int steeringType = -1;
    clientData* client = nullptr;

    void SetUp() override
    {
        handlerFixture::SetUp();
        withPhysics();
        withCatalogue();
        wheelType = addSpecialType(*catalogue, "wheel", 2, 6, 2, true);
        steeringType = addSpecialType(*catalogue, "steering seat", 2, 2, 2, false);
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
        for (brickCar* car : std::vector<brickCar*>(world->brickCars))
            world->removeBrickCar(car);
        handlerFixture::TearDown();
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
