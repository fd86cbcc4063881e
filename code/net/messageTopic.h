#pragma once
// What a reliable game message is about, so that the messages about one
// object reach each peer in the order they were sent: the peer hands each
// message on as it arrives, and a resent one may arrive after a later one.
// The transport knows no game; senders name objects by kind and id.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zun {

inline uint64_t topicObject(uint32_t kind, uint32_t id)
{
    return (uint64_t(kind) << 32) | id;
}

struct messageTopic {
    // The objects the message is about: one, or a batch (bricks added or
    // removed together).
    std::vector<uint64_t> objects;
    // Objects it refers to, which must be at the peer as sent before it
    // (the brick a light is on).
    std::vector<uint64_t> references;
    // Nonzero for a message that restates this aspect of its one object
    // whole: a newer one of the same aspect replaces it while it has not left.
    uint8_t aspect = 0;
    // Which part of the object an aspect restates, where it has several
    // (a body's node, by name); a newer one replaces only one of the same part.
    std::string aspectPart;
    // It makes its objects at the peer, which held nothing under their ids.
    bool creates = false;
    // It removes its objects at the peer.
    bool removes = false;
    // It is the next part of the message sent just before it about the same
    // objects (a car described in several): it goes beside the earlier parts
    // rather than after their acknowledgement.
    bool continues = false;

    bool empty() const { return objects.empty() && references.empty(); }
    bool isAbout(uint64_t object) const { return std::find(objects.begin(), objects.end(), object) != objects.end(); }
    // About that object alone.
    bool solelyAbout(uint64_t object) const { return objects.size() == 1 && objects[0] == object; }
    bool names(uint64_t object) const
    {
        return isAbout(object) || std::find(references.begin(), references.end(), object) != references.end();
    }
    template <typename visit>
    void forEachNamed(visit each) const
    {
        for (uint64_t o : objects)
            each(o);
        for (uint64_t o : references)
            if (!isAbout(o))
                each(o);
    }
};

} // namespace zun
