// Telling clients of bricks that came and went: once a tick, in as few
// messages as they fit, each player charged its part of them.

#include "brick.h"
#include "unifiedWorld.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace {

zun::packet removeBricksMessage(const int32_t* ids, std::size_t count)
{
    zun::packet removal;
    removal.writeUInt(removeBricksType, 5);
    removal.writeUInt(static_cast<uint32_t>(count), 8);
    removal.topic.removes = true;
    for (std::size_t i = 0; i < count; ++i) {
        removal.writeUInt(static_cast<uint32_t>(ids[i]), brickIdBits);
        removal.topic.objects.add(topicObject(topicKind::brick, ids[i]));
    }
    return removal;
}

// Changes of one kind by each player who made some, and of all together.
struct changeCount {
    std::map<int32_t, std::size_t> byPlayer;
    std::size_t all = 0;

    void note(int32_t cause)
    {
        ++all;
        if (cause != unadmittedNetId)
            ++byPlayer[cause];
    }
};

} // namespace

void unifiedWorld::announceLater(brick* b, const clientData* by)
{
    newBricks.push_back(b);
    b->unannounced = true;
    if (by && by->admitted())
        newBrickCauses[b] = by->netId;
}

void unifiedWorld::queueRemoval(brick* b, const clientData* by)
{
    auto waiting = std::find(newBricks.begin(), newBricks.end(), b);
    if (waiting != newBricks.end()) {
        newBricks.erase(waiting);
        newBrickCauses.erase(b);
        b->unannounced = false;
        return;
    }
    goneBrickIds.push_back(b->netId);
    goneBrickCauses.push_back(by && by->admitted() ? by->netId : unadmittedNetId);
}

void unifiedWorld::announceNewBricks()
{
    if (newBricks.empty() && goneBrickIds.empty())
        return;
    // Removals first: a removal that waits is of a brick announced before,
    // and a new brick can only have taken its id once it had left.
    changeCount removed, added;
    std::size_t removalMessages = 0;
    // A client that never held some of them hears of the others alone.
    auto sendRemovals = [&](const std::vector<int32_t>& ids, const clientData* to) {
        for (std::size_t first = 0; first < ids.size(); first += maxIdsPerRemoveBricks) {
            std::size_t count = std::min(maxIdsPerRemoveBricks, ids.size() - first);
            zun::packet removal = removeBricksMessage(ids.data() + first, count);
            if (to) {
                sendToClient(to, removal);
                continue;
            }
            if (goneUnheld.empty())
                sendToAll(removal);
            else
                for (const clientData* client : clients)
                    if (!goneUnheld.count(client))
                        sendToClient(client, removal);
            ++removalMessages;
        }
    };
    sendRemovals(goneBrickIds, nullptr);
    for (auto& [client, unheld] : goneUnheld) {
        std::unordered_set<int32_t> skipped(unheld.begin(), unheld.end());
        std::vector<int32_t> held;
        for (int32_t id : goneBrickIds)
            if (!skipped.count(id))
                held.push_back(id);
        sendRemovals(held, client);
    }
    goneUnheld.clear();
    for (int32_t cause : goneBrickCauses)
        removed.note(cause);

    std::vector<zun::packet*> messages;
    addBrickPacketsFromVector(newBricks, messages);
    for (zun::packet* message : messages) {
        sendToAll(*message);
        delete message;
    }
    for (brick* b : newBricks) {
        b->unannounced = false;
        auto cause = newBrickCauses.find(b);
        added.note(cause == newBrickCauses.end() ? unadmittedNetId : cause->second);
    }

    // Each player pays its share of each kind's messages by the changes it made.
    std::map<int32_t, messageUnits> owed;
    const std::pair<const changeCount*, std::size_t> kinds[] = {{&removed, removalMessages},
                                                                {&added, messages.size()}};
    for (const auto& [kind, messageCount] : kinds)
        for (const auto& [player, count] : kind->byPlayer)
            owed[player] += (messageCost(messageCount) * count + kind->all - 1) / kind->all;
    uint32_t now = zun::getTicks();
    for (const auto& [player, units] : owed)
        if (clientData* client = clientByNetId(player))
            client->paces.spendOnAction(now, units);

    newBricks.clear();
    newBrickCauses.clear();
    goneBrickIds.clear();
    goneBrickCauses.clear();
}
