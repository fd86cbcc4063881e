#pragma once
// Lua 5.4 is a C library here: its errors unwind by long jump, past C++
// frames without running their destructors. Code that can raise a Lua error
// keeps no object with a destructor alive in the frames it jumps over.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
