// brickclient: connects to a server, sends payloads given in hex, prints the
// payloads that come back, and disconnects.
//
//   brickclient [--host 127.0.0.1] [--port 20000] [--wait ms] [--unreliable] [hex ...]
//
// Each hex argument is one payload's bytes (whole bytes; the server reads the
// first bits as the message type).

#include "testClient.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads two characters at a time, so "0a1f" gives 0x0a and then 0x1f. Text of odd length, or a
// pair strtol does not consume entirely, returns false.
bool parseHex(const std::string& text, std::vector<unsigned char>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair = text.substr(i, 2);
        long value = std::strtol(pair.c_str(), &end, 16);
        if (!end || *end != '\0')
            return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    unsigned port = 20000;
    unsigned waitMs = 2000;
    bool reliable = true;
    std::vector<std::vector<unsigned char>> payloads;
    // A flag that needs a value but comes last is not matched and falls through to hex parsing,
    // where it is rejected.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            port = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--wait" && i + 1 < argc) {
            waitMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--unreliable") {
            reliable = false;
        } else {
            std::vector<unsigned char> bytes;
            // An empty argument passes parseHex with no bytes, so it is rejected here.
            if (!parseHex(arg, bytes) || bytes.empty()) {
                std::fprintf(stderr, "not a payload in hex: %s\n", arg.c_str());
                // Exit code 2 means a bad argument, 1 a failed connection, and 0 everything else,
                // including a kick.
                return 2;
            }
            payloads.push_back(bytes);
        }
    }

    auto client = testclient::testClient::overUdp(host, static_cast<uint16_t>(port));
    if (!client || !client->connect(5000)) {
        std::fprintf(stderr, "could not connect to %s:%u\n", host.c_str(), port);
        return 1;
    }
    std::printf("connected in slot %d\n", client->slot);
    for (const auto& bytes : payloads) {
        zun::packet payload;
        for (unsigned char b : bytes)
            payload.writeUInt(b, 8);
        client->send(payload, reliable);
    }
    // Flushing before the receive loop sends the payloads before any reply is awaited. Each
    // receive waits up to waitMs, so the loop ends after a quiet stretch of that length.
    client->flush(waitMs);
    while (auto payload = client->receive(waitMs)) {
        // The bits left after the cursor. Output is rounded up to whole bytes, so 13 bits print as
        // two.
        unsigned bits = payload->receivedLength * 8 - payload->getStreamPos();
        std::printf("received %u bits:", bits);
        for (unsigned i = 0; i < (bits + 7) / 8; ++i)
            std::printf(" %02x", static_cast<unsigned>(payload->readUInt(8)));
        std::printf("\n");
    }
    if (client->state == testclient::connectionState::kicked)
        std::printf("kicked with reason %u\n", client->kickReason);
    client->disconnect();
    return 0;
}
