/*
 * Layers game decoding over a testClient. pump takes each payload off the transport's inbox,
 * decodes it into received and passes it to receive, which answers pings and then updates the
 * inherited model. Every blocking wait runs through testClient::waitFor with waitStep as its step,
 * so betweenPumps and a decoding pump happen each round. waitForMessage scans received from
 * readMark. join chains connect, login, the end of the first half, loadingStageTwo and
 * startControlling on one shared deadline.
 */
#include "gameClient.h"

#include "clock.h"

namespace testclient {

gameClient::gameClient(std::unique_ptr<testClient> given) : client(std::move(given)) {}

std::unique_ptr<gameClient> gameClient::overUdp(const std::string& host, uint16_t port, const std::string& source)
{
    std::unique_ptr<testClient> udp = testClient::overUdp(host, port, source);
    return udp ? std::make_unique<gameClient>(std::move(udp)) : nullptr;
}

void gameClient::pump()
{
    client->pump();
    while (!client->inbox.empty()) {
        std::unique_ptr<zun::packet> payload = std::move(client->inbox.front());
        client->inbox.pop_front();
        // Messages are decoded and applied one at a time, in arrival order; the reply to a ping
        // goes out from inside this loop.
        received.push_back(decodeServerMessage(*payload));
        receive(received.back());
    }
}

bool gameClient::send(zun::packet payload, bool reliable)
{
    return client->send(payload, reliable);
}

void gameClient::waitStep()
{
    if (betweenPumps)
        betweenPumps();
    pump();
}

bool gameClient::waitUntil(const std::function<bool()>& condition, uint32_t waitMs)
{
    bool met = false;
    // Nothing more can arrive once the connection is over, so the wait ends
    // there too, unmet.
    client->waitFor(
        [&] {
            // The condition is evaluated once per round. met keeps its latest answer, so a wait
            // ended by a lost connection still returns false unless the condition also held.
            met = condition();
            return met || (client->state != connectionState::connected &&
                           client->state != connectionState::connecting);
        },
        waitMs, [this] { waitStep(); });
    return met;
}

bool gameClient::connect(uint32_t waitMs)
{
    return client->connect(waitMs, [this] { waitStep(); });
}

const serverMessage* gameClient::waitForMessage(const std::function<bool(const serverMessage&)>& match,
                                                uint32_t waitMs)
{
    const serverMessage* found = nullptr;
    // next persists across rounds, so messages already tested in this wait are not tested again;
    // readMark moves only on a match.
    std::size_t next = readMark;
    waitUntil(
        [&] {
            for (; next < received.size(); ++next)
                if (match(received[next])) {
                    found = &received[next];
                    readMark = next + 1;
                    return true;
                }
            return false;
        },
        waitMs);
    return found;
}

const serverMessage* gameClient::waitForType(serverType type, uint32_t waitMs)
{
    return waitForMessage([type](const serverMessage& m) { return m.is(type); }, waitMs);
}

bool gameClient::joinAsGuest(const std::string& name, colour3 colour, uint32_t waitMs)
{
    return join(guestLogin(name, colour), waitMs);
}

bool gameClient::join(zun::packet login, uint32_t waitMs)
{
    uint32_t start = zun::getTicks();
    // Time left of the single budget. With waitMs 5000 and 1200 spent, it is 3800; once the budget
    // is used up, it is 0.
    auto left = [&] {
        uint32_t spent = zun::msSince(zun::getTicks(), start);
        return spent < waitMs ? waitMs - spent : 0;
    };
    // A client that is already connected skips the handshake and goes straight to login.
    if (client->state != connectionState::connected && !connect(waitMs))
        return false;
    if (!send(std::move(login)))
        return false;
    if (!waitForType(serverType::loginAccepted, left()))
        return false;
    // The water level closes the first half.
    if (!waitForMessage([](const serverMessage& m) { return m.command("setWaterLevel") != nullptr; }, left()))
        return false;
    // Asks for the second half only once the water level shows the first half is complete.
    if (!send(loadingStageTwo()))
        return false;
    return waitForMessage(
               [](const serverMessage& m) {
                   const controlState* c = m.get<controlState>();
                   return c && c->sub == controlSub::startControlling;
               },
               left()) != nullptr;
}

void gameClient::receive(const serverMessage& message)
{
    // answerPings turns the replies off; the model is updated either way.
    if (const ping* p = message.get<ping>(); p && answerPings)
        send(pingReply(p->id));
    apply(message);
}

} // namespace testclient
