#pragma once
// Where the world's messages go. Production forwards to the transport; tests
// put a recorder here and read the messages back bit for bit.

#include "packet.h"
#include "server.h"

class messageSink {
public:
    virtual ~messageSink() = default;
    // Every occupied transport slot, logged in or not.
    virtual bool sendToAll(zun::packet* message, bool reliable) = 0;
    virtual bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) = 0;
};

// Forwards to the transport the world holds.
class transportSink : public messageSink {
public:
    zun::server** transport;
    explicit transportSink(zun::server** server) : transport(server) {}
    bool sendToAll(zun::packet* message, bool reliable) override
    {
        return *transport ? (*transport)->send(message, reliable, -1) : true;
    }
    bool sendToClient(zun::serverClientHandle* handle, zun::packet* message, bool reliable) override
    {
        return handle ? handle->send(message, reliable) : false;
    }
};
