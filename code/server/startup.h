#pragma once
// The server's main function: start-up in its fixed order, then the main
// loop. Returns only when start-up fails, with a non-zero status.

int serverMain(int argc, char** argv);

// Only argument 1 counts, and only as exactly "-silent".
bool isSilentArgument(int argc, char** argv);
