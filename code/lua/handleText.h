#pragma once
// The text of a handle, as its __tostring gives it: the kind's word and the
// handle's own id, without looking the object up (a removed object's handle
// still prints).

#include "scriptArgs.h"

// Pushes "(" + word + " " + id + ")", the id 0 when the field is no integer.
// The field is read with Lua's ordinary access; an argument Lua cannot index
// leaves its error pending and pushes nothing.
int pushHandleText(scriptArgs& args, const char* word);
