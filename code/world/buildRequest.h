#pragma once
// A plant or an undo as the client sent it, kept while it waits for the
// build pace. A plant's fields are read, not yet checked: it is checked
// when applied, against the world as it is then.

#include <cstddef>
#include <cstdint>

struct buildRequest {
    bool undo = false;
    uint32_t x = 0, y = 0, z = 0;
    bool halfX = false, halfY = false, halfZ = false;
    float color[4] = {0, 0, 0, 0};
    int angle = 0;
    int material = 0;
    bool basic = true;
    // Special bricks only.
    uint32_t typeId = 0;
    // Basic bricks only.
    int width = 0, height = 0, length = 0;
};

// Plants and undos that may wait beyond the pace, a second's worth of it;
// more are refused.
inline constexpr std::size_t maxHeldBackBuilds = 18;
