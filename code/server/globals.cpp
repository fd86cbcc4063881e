/*
 * Defines the process-wide settings, each starting empty, false or zero.
 */
#include "globals.h"

bool silent = false;
std::string username;
std::string keyID;
std::string key;
bool loginOkay = false;
float debugYaw = 0;
