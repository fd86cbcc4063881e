/*
 * Loads the chat word list and finds or replaces its words in chat text after lowercasing it.
 */
#include "wordFilter.h"

#include "logger.h"
#include "textHelpers.h"
#include "unifiedWorld.h"

#include <fstream>

void loadNonoWords(unifiedWorld& world, const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        zun::error("No assets/nonowords.txt found!");
        return;
    }
    std::string line;
    while (readLine(file, line)) {
        // Empty and one-character lines are skipped. A line without a tab gets "****" as its
        // replacement, and a line starting with a tab is skipped, so no stored word is empty.
        if (line.size() <= 1)
            continue;
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            world.nonoWords.push_back(line);
            world.nonoReplacements.push_back("****");
        } else if (tab > 0) {
            world.nonoWords.push_back(line.substr(0, tab));
            world.nonoReplacements.push_back(line.substr(tab + 1));
        }
    }
}

bool unifiedWorld::hasNonoWord(const std::string& text) const
{
    std::string reduced = lowercase(text);
    for (const std::string& word : nonoWords)
        if (!word.empty() && reduced.find(word) != std::string::npos)
            return true;
    return false;
}

std::string unifiedWorld::replaceNonoWords(const std::string& text) const
{
    // The result is lowercased even when nothing is replaced. Words are replaced in list order, so
    // a later word can match text that an earlier replacement put in.
    std::string reduced = lowercase(text);
    for (std::size_t i = 0; i < nonoWords.size(); ++i)
        replaceAll(reduced, nonoWords[i], nonoReplacements[i]);
    return reduced;
}
