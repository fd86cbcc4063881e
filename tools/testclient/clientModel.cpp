/*
 * Keeps a test client's picture of the world built from the server messages it receives, and
 * checks each message against that picture. apply first asks misnaming whether the message names a
 * brick, light, emitter, player, body, car, rope or sound loop the model does not hold, keeping
 * only the first such complaint, and then updates the matching collection. Snapshots, sounds,
 * named commands and text go to their own helpers. Chat lines and heard sounds are kept as bounded
 * queues that drop their oldest entries, and message kinds not handled here leave the model
 * unchanged.
 */
#include "clientModel.h"

#include <algorithm>

namespace testclient {

std::string clientModel::misnaming(const serverMessage& message) const
{
    // Empty when `held` has the id; otherwise a sentence naming the id and what referred to it.
    auto lacks = [](const auto& held, uint32_t id, const std::string& what) {
        return held.count(id) ? std::string() : what + " " + std::to_string(id) + ", which the client does not hold";
    };
    if (const auto* removed = message.get<removeBricks>()) {
        // Returns at the first missing id, so later ids of the same removal go unchecked.
        for (uint32_t id : removed->netIds)
            if (!bricks.count(id))
                return lacks(bricks, id, "the removal of brick");
    } else if (const auto* update = message.get<updateBrick>()) {
        return lacks(bricks, update->brick.netId, "an update of brick");
    } else if (const auto* l = message.get<addOrRemoveLight>()) {
        if (!l->add)
            return lacks(lights, l->lightId, "the removal of light");
        // Only a light whose attachment is 1 is checked against bricks; an added light with any
        // other attachment passes.
        if (l->attachment == 1)
            return lacks(bricks, l->brickId, "a light on brick");
    } else if (const auto* e = message.get<addOrRemoveEmitter>()) {
        if (!e->add)
            return lacks(emitters, e->netId, "the removal of emitter");
        if (e->attachment == 0)
            return lacks(bricks, e->brickId, "an emitter on brick");
    } else if (const auto* listed = message.get<playerListUpdate>()) {
        if (listed->left())
            return lacks(players, listed->netId, "the leaving of player");
        if (listed->typingChange())
            return lacks(players, listed->netId, "the typing of player");
    } else if (const auto* body = message.get<addOrRemoveDynamic>()) {
        if (!body->add)
            return lacks(bodies, body->netId, "the removal of dynamic");
    } else if (const auto* loose = message.get<addOrRemoveItem>()) {
        // Items are checked against bodies because apply records an added item's id in bodies.
        if (!loose->add)
            return lacks(bodies, loose->netId, "the removal of item");
    } else if (const auto* named = message.get<dynamicShapeName>()) {
        return lacks(bodies, named->netId, "the shape name of dynamic");
    } else if (const auto* colours = message.get<nodeColors>()) {
        return lacks(bodies, colours->netId, "the node colours of dynamic");
    } else if (const auto* car = message.get<removeCar>()) {
        return lacks(cars, car->carId, "the removal of car");
    } else if (const auto* r = message.get<addOrRemoveRope>()) {
        if (!r->add)
            return lacks(ropes, r->ropeId, "the removal of rope");
    } else if (const auto* command = message.get<namedCommand>()) {
        // The loop id travels in `count`, the same field applyCommand erases loops by.
        if (command->keyword == "stopLoop")
            return lacks(loops, command->count, "the stopping of sound loop");
        if (command->keyword.starts_with("setItem"))
            return lacks(bodies, command->itemId, "a setting of item");
    }
    // An empty string means the message named nothing the model lacks.
    return "";
}

void clientModel::apply(const serverMessage& message)
{
    // Checked before the message is applied, so a removal is judged against the state that holds
    // the thing; once a complaint is kept, later messages are no longer checked at all.
    if (firstMisnamed.empty())
        firstMisnamed = misnaming(message);
    if (const loginAccepted* l = message.get<loginAccepted>()) {
        login = *l;
    } else if (const addBricks* added = message.get<addBricks>()) {
        for (const worldBrick& b : added->bricks)
            bricks[b.netId] = b;
    } else if (const removeBricks* removed = message.get<removeBricks>()) {
        for (uint32_t id : removed->netIds)
            bricks.erase(id);
    } else if (const updateBrick* update = message.get<updateBrick>()) {
        // An update for a brick the model does not hold is dropped rather than added.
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
    } else if (const addOrRemoveEmitter* e = message.get<addOrRemoveEmitter>()) {
        if (e->add)
            emitters[e->netId] = *e;
        else
            emitters.erase(e->netId);
    } else if (const playerListUpdate* listed = message.get<playerListUpdate>()) {
        // A player who joins again is replaced, with typing reset to false; a typing change for an
        // unknown player is ignored.
        if (listed->joined())
            players[listed->netId] = player{listed->name, false};
        else if (listed->left())
            players.erase(listed->netId);
        else if (auto it = players.find(listed->netId); it != players.end())
            it->second.typing = listed->state;
    } else if (const nodeColors* colours = message.get<nodeColors>()) {
        // operator[] creates the entry if absent, so colours for a body never added are still
        // kept; nodes merge by name, a newer colour replacing the older and new names appended.
        nodeColors& held = nodeColours[colours->netId];
        held.netId = colours->netId;
        held.appearance = colours->appearance;
        for (const nodeColors::node& n : colours->nodes) {
            auto same = std::find_if(held.nodes.begin(), held.nodes.end(),
                                     [&](const nodeColors::node& h) { return h.name == n.name; });
            if (same != held.nodes.end())
                *same = n;
            else
                held.nodes.push_back(n);
        }
    } else if (const addOrRemoveLight* l = message.get<addOrRemoveLight>()) {
        if (l->add)
            lights[l->lightId] = *l;
        else
            lights.erase(l->lightId);
    } else if (const controlState* control = message.get<controlState>()) {
        // A stop clears control only when it names the body being controlled, so a stop for
        // another id leaves it in place.
        if (control->sub == controlSub::startControlling)
            controlledNetId = control->netId;
        else if (control->sub == controlSub::stopControlling && controlledNetId == control->netId)
            controlledNetId.reset();
    } else if (const objectUpdates* snapshot = message.get<objectUpdates>()) {
        applySnapshot(*snapshot);
    } else if (const addOrRemoveDynamic* body = message.get<addOrRemoveDynamic>()) {
        if (body->add) {
            bodies.insert(body->netId);
        } else {
            // Removing a body forgets everything kept per body, so a later body reusing the id
            // starts with no name, position or colours.
            bodies.erase(body->netId);
            shapeNames.erase(body->netId);
            bodyPositions.erase(body->netId);
            nodeColours.erase(body->netId);
        }
    } else if (const addOrRemoveItem* loose = message.get<addOrRemoveItem>()) {
        // An item's removal is followed by its body's, which forgets it.
        if (loose->add)
            bodies.insert(loose->netId);
        else
            bodyPositions.erase(loose->netId);
    } else if (const dynamicShapeName* named = message.get<dynamicShapeName>()) {
        shapeNames[named->netId] = named->name;
    } else if (const defineBrickCar* made = message.get<defineBrickCar>()) {
        cars.insert(made->carId);
    } else if (const removeCar* car = message.get<removeCar>()) {
        cars.erase(car->carId);
        // The car's last snapshot position goes with it.
        carPositions.erase(car->carId);
    } else if (const addOrRemoveRope* r = message.get<addOrRemoveRope>()) {
        if (r->add)
            ropes.insert(r->ropeId);
        else
            ropes.erase(r->ropeId);
    } else if (const defineSoundType* defined = message.get<defineSoundType>()) {
        // Grows the table to fit the index: index 5 in a table of 3 gives 6 entries, with entries
        // 3 and 4 empty until defined.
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

void clientModel::applyCommand(const namedCommand& command)
{
    // Unknown keywords are ignored; clearAllBricks empties only bricks, leaving lights, emitters
    // and the rest as they are.
    if (command.keyword == "skipBricksCompile")
        announcedBricks = command.count;
    else if (command.keyword == "setWaterLevel")
        waterLevel = command.value;
    else if (command.keyword == "clearAllBricks")
        bricks.clear();
    else if (command.keyword == "stopLoop")
        loops.erase(command.count);
}

void clientModel::applyText(const textMessage& text)
{
    // Only the latest bottom print is kept; subtypes other than bottom prints and chat lines are
    // dropped.
    if (text.sub == textSub::bottomPrint) {
        lastBottomPrint = text;
        return;
    }
    if (text.sub != textSub::chatLine)
        return;
    chat.push_back(text);
    // Trims after each push, so the queue holds the newest chatLimit lines.
    while (chat.size() > chatLimit)
        chat.pop_front();
}

void clientModel::applySnapshot(const objectUpdates& snapshot)
{
    // A held body keeps the last position recorded while it was free.
    for (const objectUpdates::body& b : snapshot.bodies)
        if (!b.held)
            bodyPositions[b.netId] = b.position;
    // Positions are stored even for a car id never defined.
    for (const objectUpdates::car& c : snapshot.cars)
        carPositions[c.carId] = c.position;
}

void clientModel::applySound(const startSound& sound)
{
    // Only these two forms start a loop that a stopLoop command can end.
    if (sound.form == soundForm::carLoop || sound.form == soundForm::positionalLoop)
        loops.insert(sound.loopId);
    heardSound heard;
    // A sound index past the defined names leaves the name empty.
    if (sound.sound < soundNames.size())
        heard.name = soundNames[sound.sound];
    heard.form = sound.form;
    heard.position = sound.position;
    sounds.push_back(heard);
    // As with chat, only the newest soundLimit sounds are kept.
    while (sounds.size() > soundLimit)
        sounds.pop_front();
}

} // namespace testclient
