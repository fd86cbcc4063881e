#pragma once
// The chat word filter: "assets/nonowords.txt" lists unwanted words, each
// with an optional replacement after a tab.

#include <string>

class unifiedWorld;

inline constexpr const char* nonoWordsFile = "assets/nonowords.txt";

// Reads the list into the world's `nonoWords` and `nonoReplacements`.
void loadNonoWords(unifiedWorld& world, const std::string& path = nonoWordsFile);
