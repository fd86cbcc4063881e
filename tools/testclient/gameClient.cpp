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
        received.push_back(decodeServerMessage(*payload));
        apply(received.back());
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
    auto left = [&] {
        uint32_t spent = zun::msSince(zun::getTicks(), start);
        return spent < waitMs ? waitMs - spent : 0;
    };
    if (client->state != connectionState::connected && !connect(waitMs))
        return false;
    if (!send(std::move(login)))
        return false;
    if (!waitForType(serverType::loginAccepted, left()))
        return false;
    // The water level closes the first half.
    if (!waitForMessage([](const serverMessage& m) { return m.command("setWaterLevel") != nullptr; }, left()))
        return false;
    if (!send(loadingStageTwo()))
        return false;
    return waitForMessage(
               [](const serverMessage& m) {
                   const controlState* c = m.get<controlState>();
                   return c && c->sub == controlSub::startControlling;
               },
               left()) != nullptr;
}

void gameClient::apply(const serverMessage& message)
{
    if (const ping* p = message.get<ping>()) {
        if (answerPings)
            send(pingReply(p->id));
    } else if (const loginAccepted* l = message.get<loginAccepted>()) {
        login = *l;
    } else if (const addBricks* added = message.get<addBricks>()) {
        for (const worldBrick& b : added->bricks)
            bricks[b.netId] = b;
    } else if (const removeBricks* removed = message.get<removeBricks>()) {
        for (uint32_t id : removed->netIds)
            bricks.erase(id);
    } else if (const updateBrick* update = message.get<updateBrick>()) {
        auto it = bricks.find(update->brick.netId);
        if (it != bricks.end()) {
            // The update carries no shape; the brick keeps the one it was added with.
            worldBrick changed = update->brick;
            changed.special = it->second.special;
            changed.typeId = it->second.typeId;
            changed.width = it->second.width;
            changed.height = it->second.height;
            changed.length = it->second.length;
            it->second = changed;
        }
    } else if (const playerListUpdate* listed = message.get<playerListUpdate>()) {
        if (listed->joined())
            players[listed->netId] = player{listed->name, false};
        else if (listed->left())
            players.erase(listed->netId);
        else if (auto it = players.find(listed->netId); it != players.end())
            it->second.typing = listed->state;
    } else if (const controlState* control = message.get<controlState>()) {
        if (control->sub == controlSub::startControlling)
            controlledNetId = control->netId;
        else if (control->sub == controlSub::stopControlling && controlledNetId == control->netId)
            controlledNetId.reset();
    } else if (const objectUpdates* snapshot = message.get<objectUpdates>()) {
        applySnapshot(*snapshot);
    } else if (const addOrRemoveDynamic* body = message.get<addOrRemoveDynamic>()) {
        if (!body->add)
            bodyPositions.erase(body->netId);
    } else if (const addOrRemoveItem* loose = message.get<addOrRemoveItem>()) {
        if (!loose->add)
            bodyPositions.erase(loose->netId);
    } else if (const removeCar* car = message.get<removeCar>()) {
        carPositions.erase(car->carId);
    } else if (const defineSoundType* defined = message.get<defineSoundType>()) {
        if (soundNames.size() <= defined->index)
            soundNames.resize(defined->index + 1);
        soundNames[defined->index] = defined->name;
    } else if (const startSound* sound = message.get<startSound>()) {
        applySound(*sound);
    } else if (const namedCommand* command = message.get<namedCommand>()) {
        applyCommand(*command);
    } else if (const textMessage* text = message.get<textMessage>()) {
        applyText(*text);
    }
}

void gameClient::applyCommand(const namedCommand& command)
{
    if (command.keyword == "skipBricksCompile")
        announcedBricks = command.count;
    else if (command.keyword == "setWaterLevel")
        waterLevel = command.value;
    else if (command.keyword == "clearAllBricks")
        bricks.clear();
}

void gameClient::applyText(const textMessage& text)
{
    if (text.sub == textSub::bottomPrint) {
        lastBottomPrint = text;
        return;
    }
    if (text.sub != textSub::chatLine)
        return;
    chat.push_back(text);
    while (chat.size() > chatLimit)
        chat.pop_front();
}

void gameClient::applySnapshot(const objectUpdates& snapshot)
{
    for (const objectUpdates::body& b : snapshot.bodies)
        if (!b.held)
            bodyPositions[b.netId] = b.position;
    for (const objectUpdates::car& c : snapshot.cars)
        carPositions[c.carId] = c.position;
}

void gameClient::applySound(const startSound& sound)
{
    heardSound heard;
    if (sound.sound < soundNames.size())
        heard.name = soundNames[sound.sound];
    heard.form = sound.form;
    heard.position = sound.position;
    sounds.push_back(heard);
    while (sounds.size() > soundLimit)
        sounds.pop_front();
}

} // namespace testclient
