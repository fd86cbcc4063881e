/*
 * Turns each zunError code into its message text.
 */
#include "errors.h"

#include "lengthPrefixedString.h"

#include <SDL_net.h>

#include <string>

namespace zun {

lengthPrefixedString getErrorString(zunError code)
{
    // Three messages append SDL_net's last error as it stands at this call. That text describes
    // the failure only while no later SDL_net error has replaced it.
    switch (code) {
    case noError:
        return "No error occurred.";
    case readPastEnd:
        return "Attempt to read from beyond the end of a stream of data.";
    case allocationTooLarge:
        return "A write operation on a packet would require it to allocate more than "
               "zunNET_MaxSingleAllocation chunks.";
    case preferenceOutOfRange:
        return "A preference passed to create an object was out of range.";
    case sdlError:
        return std::string("SDL Threw the following error: ") + SDLNet_GetError();
    case socketNotReady:
        return std::string("SDLNet said a socket was ready to receive data but it was not: ") +
               SDLNet_GetError();
    case invalidArgument:
        return "An argument passed to a function was invalid. (Missing packet, missing client, etc.)";
    case protocolViolation:
        return "We were sent a packet that did not follow zunNet protocol.";
    case sendFailed:
        return std::string("An SDL send call did not send a UDP packet successfully: ") +
               SDLNet_GetError();
    case couldNotConnect:
        return "Could not connect to server!";
    case serverFull:
        return "Server was full.";
    }
    // zunError has uint32_t underneath, so any other number can reach the switch; it falls through
    // to this text.
    return "The value given is not a zunError code.";
}

} // namespace zun
