#pragma once
// What a game client holds of the world, built from the server's messages
// alone, applied one by one as they arrive: bricks, emitters, players, chat,
// where bodies and cars are, sounds. Tests compare it with the server's world.

#include "serverMessages.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testclient {

class clientModel {
public:
    struct player {
        std::string name;
        bool typing = false;
    };
    struct heardSound {
        // The name the sound was defined under; empty for an unknown index.
        std::string name;
        soundForm form = soundForm::plain;
        vec3 position;
    };

    // Chat lines (textMessage sub-type 0) kept, oldest dropped first.
    std::size_t chatLimit = 64;
    // Sounds kept, oldest dropped first.
    std::size_t soundLimit = 256;

    std::map<uint32_t, worldBrick> bricks;
    // Emitters by net id, as last added; a removal forgets one.
    std::map<uint32_t, addOrRemoveEmitter> emitters;
    std::map<unsigned, player> players;
    // Each dynamic's node colours: a message sets the nodes it names (one,
    // or all of them) and its appearance; nodes keep their first place.
    std::map<unsigned, nodeColors> nodeColours;
    // Lights by id, as last added; a removal forgets one.
    std::map<uint32_t, addOrRemoveLight> lights;
    std::deque<textMessage> chat;
    std::optional<textMessage> lastBottomPrint;
    std::optional<loginAccepted> login;
    std::optional<unsigned> controlledNetId;
    // The count announced by the last "skipBricksCompile".
    std::optional<uint32_t> announcedBricks;
    std::optional<float> waterLevel;
    // The last snapshot position of each dynamic (and loose item) and car,
    // by net id and car id; forgotten when the object is removed.
    std::map<unsigned, vec3> bodyPositions;
    std::map<unsigned, vec3> carPositions;
    // Sound names by index, as defined.
    std::vector<std::string> soundNames;
    std::deque<heardSound> sounds;
    // Net ids of the dynamics and items, car ids, rope ids and sound loop
    // ids held: added, not yet removed (or stopped).
    std::set<unsigned> bodies;
    std::set<unsigned> cars;
    std::set<unsigned> ropes;
    std::set<uint32_t> loops;
    // Each dynamic's shape name, as last named.
    std::map<unsigned, std::string> shapeNames;
    // The first message that named an object the client did not hold when
    // it arrived (the removal or an update of a brick, light, emitter,
    // dynamic or item, car, rope, sound loop or listed player, or a light or
    // emitter put on a missing brick), told in words; empty while there is
    // none. Checked on every delivery.
    std::string firstMisnamed;

    virtual ~clientModel() = default;
    // Applies one message as the game client does.
    void apply(const serverMessage& message);

private:
    // What the message names that the client does not hold, or empty.
    std::string misnaming(const serverMessage& message) const;
    void applyCommand(const namedCommand& command);
    void applyText(const textMessage& text);
    void applySnapshot(const objectUpdates& snapshot);
    void applySound(const startSound& sound);
};

} // namespace testclient
