#pragma once
// The server-wide script functions that put text in front of players and the
// operator and play sounds; registered by bindMiscFuncs in its order.

class scriptArgs;

int echoLua(scriptArgs& args);
int messageAllLua(scriptArgs& args);
int bottomPrintAllLua(scriptArgs& args);
int playSoundLua(scriptArgs& args);
int playSoundClientLua(scriptArgs& args);
int setAudioEffectLua(scriptArgs& args);
