#pragma once
// The server's own content, added before any add-on: seven dynamic types,
// five item types over them and 62 sounds and music tracks. Their list
// positions are their ids, so the order is fixed.

class unifiedWorld;

void loadBuiltInContent(unifiedWorld& world);
