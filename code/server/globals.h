#pragma once
// Process-wide state of the server application besides the world.

#include <string>

// Skips the operator's master-server login and the heartbeat.
extern bool silent;
// The operator's master-server login.
extern std::string username;
extern std::string keyID;
extern std::string key;
extern bool loginOkay;
// The yaw, within 0..2π, that the next flipped car faces.
extern float debugYaw;
