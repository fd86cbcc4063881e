#pragma once
// "config.txt": read, completed with defaults, applied to the world and
// written back at every start.

#include "preference.h"

#include <string>

class unifiedWorld;

inline constexpr const char* configurationFile = "config.txt";
inline constexpr const char* defaultEvalPassword = "tulipbox";

// Reads the file and adds every missing setting with its default.
void readConfiguration(preferenceFile& config, const std::string& path);
// Sets the world's listing and password fields from the settings.
void applyConfiguration(preferenceFile& config, unifiedWorld& world);
// Writes the settings back, readable by the owner only whatever the file's
// permissions were: it holds the evaluation password.
bool writeConfiguration(preferenceFile& config, const std::string& path);

// Keeps space, '-', '_', digits and ASCII letters.
std::string filterServerName(const std::string& name);
// SHA-256 of the bytes as 64 lowercase hex digits.
std::string sha256Hex(const std::string& text);
