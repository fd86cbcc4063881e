/*
 * Implements three typed preferences (bool, integer, string) and the preferenceFile that owns
 * them, looks them up by lowered name, tracks their changes and reads and writes them as
 * tab-separated lines. Each kind converts text, int and bool input to its own value, and its set
 * raises `updated` only when that value changes. preferenceFile::set copies that flag into
 * `beenUpdated`; pollFirstUpdate and pollNextUpdate walk the flagged ones through the shared
 * `pollIndex`; setUpdateFlags clears or raises all of them. importFromFile feeds each line through
 * set(text), and exportToFile writes every textSerialize line to a temporary file that it renames
 * over the target.
 */
#include "preference.h"

#include "textHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

// Compares the asciiLowered text with "true" and "yes", and the unlowered text with "1"; any other
// word, such as "2" or "on", gives false.
bool truthText(const std::string& text)
{
    std::string lower = asciiLowered(text);
    return lower == "true" || lower == "yes" || text == "1";
}

// Strips isAsciiSpace characters from both ends. The second loop stops at `start`, so all-space
// input yields an empty string.
std::string trimmed(const std::string& text)
{
    std::size_t start = 0, end = text.size();
    while (start < end && isAsciiSpace(text[start]))
        ++start;
    while (end > start && isAsciiSpace(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

std::string decimal(int number)
{
    // Sixteen bytes hold any 32-bit int: "-2147483648" takes 12 with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    return text;
}

} // namespace

bool iequals(const std::string& a, const std::string& b)
{
    // Lengths are compared first, so the loop can index both strings with the same `i`.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// lowerName is computed once here, so getPreference compares against a stored key.
preference::preference(const std::string& givenName) : name(givenName), lowerName(asciiLowered(givenName)) {}

void preference::setName(const std::string& newName)
{
    // An empty or unchanged name is ignored. lowerName is refreshed together with name, so the
    // lookup keeps finding the entry.
    if (newName.empty() || newName == name)
        return;
    name = newName;
    lowerName = asciiLowered(newName);
}

// boolPreference

std::string boolPreference::toString() { return value ? "True" : "False"; }
int boolPreference::toInteger() { return value ? 1 : 0; }
bool boolPreference::toBool() { return value; }
// Unlike set, reset marks the preference updated even when it already held false.
void boolPreference::reset()
{
    value = false;
    updated = true;
}
// Whitespace is trimmed before the truth test, so " yes\n" reads as true.
void boolPreference::set(const std::string& text) { set(truthText(trimmed(text))); }
void boolPreference::set(int number) { set(number != 0); }
// The flag is raised only on a change and never lowered here. It stays set until
// setUpdateFlags(false).
void boolPreference::set(bool flag)
{
    if (value != flag) {
        value = flag;
        updated = true;
    }
}
// Writes "Bool\tName\tTrue". importFromFile reads it back through set(text), and truthText accepts
// "True" once it is lowered.
std::string boolPreference::textSerialize() { return "Bool\t" + name + "\t" + toString() + "\n"; }

// integerPreference

std::string integerPreference::toString() { return decimal(value); }
int integerPreference::toInteger() { return value; }
bool integerPreference::toBool() { return value != 0; }
void integerPreference::reset()
{
    value = 0;
    updated = true;
}
void integerPreference::set(const std::string& text) { set(parseLeadingInt(text)); }
void integerPreference::set(int number)
{
    if (value != number) {
        value = number;
        updated = true;
    }
}
// true is stored as 1 and false as 0.
void integerPreference::set(bool flag) { set(flag ? 1 : 0); }
std::string integerPreference::textSerialize() { return "Integer\t" + name + "\t" + toString() + "\n"; }

// stringPreference

std::string stringPreference::toString() { return value; }
int stringPreference::toInteger() { return parseLeadingInt(value); }
bool stringPreference::toBool() { return truthText(value); }
// Restores "default", the same text a new stringPreference starts with.
void stringPreference::reset()
{
    value = "default";
    updated = true;
}
void stringPreference::set(const std::string& text)
{
    if (value != text) {
        value = text;
        updated = true;
    }
}
void stringPreference::set(int number) { set(decimal(number)); }
// Stored as "True" or "False", the words boolPreference writes, so toBool reads the same flag
// back.
void stringPreference::set(bool flag) { set(std::string(flag ? "True" : "False")); }
// The value is written as it is. importFromFile takes everything after the second tab as the
// value.
std::string stringPreference::textSerialize() { return "String\t" + name + "\t" + value + "\n"; }

// preferenceFile

preferenceFile::~preferenceFile()
{
    // Every preference was allocated by addPreference, so the file deletes each one here.
    for (preference* p : preferences)
        delete p;
}

preference* preferenceFile::getPreference(const std::string& wanted)
{
    // The lookup is a linear scan on the lowered key, so "Volume" and "VOLUME" find the same
    // entry. It returns nullptr when nothing matches.
    std::string key = asciiLowered(wanted);
    for (preference* p : preferences)
        if (p->lowerName == key)
            return p;
    return nullptr;
}

template <typename kind, typename valueType>
bool preferenceFile::addPreference(const std::string& name, const valueType& defaultValue)
{
    // A name already present in any case is refused, which keeps names unique regardless of case.
    if (getPreference(name))
        return false;
    kind* created = new kind(name);
    // The new preference starts with `updated` true. The call picks that kind's overload from
    // valueType, for example bool for addBoolPreference.
    created->set(defaultValue);
    preferences.push_back(created);
    return true;
}

bool preferenceFile::addStringPreference(const std::string& name, const std::string& defaultValue)
{
    return addPreference<stringPreference>(name, defaultValue);
}

bool preferenceFile::addBoolPreference(const std::string& name, bool defaultValue)
{
    return addPreference<boolPreference>(name, defaultValue);
}

bool preferenceFile::addIntegerPreference(const std::string& name, int defaultValue)
{
    return addPreference<integerPreference>(name, defaultValue);
}

bool preferenceFile::removePreference(const std::string& name)
{
    preference* found = getPreference(name);
    if (!found)
        return false;
    // The pointer is erased from the list before it is deleted, so `preferences` never holds it
    // dangling.
    std::erase(preferences, found);
    delete found;
    return true;
}

void preferenceFile::set(const std::string& name, const std::string& text)
{
    if (preference* p = getPreference(name)) {
        p->set(text);
        // beenUpdated follows the preference's own flag. That flag may already be set from
        // creation or from an earlier change, not only by this call. Unknown names are ignored.
        if (p->updated)
            beenUpdated = true;
    }
}

void preferenceFile::set(const std::string& name, int number)
{
    if (preference* p = getPreference(name)) {
        p->set(number);
        if (p->updated)
            beenUpdated = true;
    }
}

void preferenceFile::set(const std::string& name, bool flag)
{
    if (preference* p = getPreference(name)) {
        p->set(flag);
        if (p->updated)
            beenUpdated = true;
    }
}

void preferenceFile::setUpdateFlags(bool flag)
{
    // With beenUpdated already false, the per-preference flags are left as they are.
    if (!flag && !beenUpdated)
        return;
    beenUpdated = flag;
    for (preference* p : preferences)
        p->updated = flag;
}

preference* preferenceFile::pollFirstUpdate()
{
    // Restarts the shared cursor. With flags false, true, true, this returns index 1, the next
    // poll returns index 2, and the one after returns nullptr.
    pollIndex = 0;
    return pollNextUpdate();
}

preference* preferenceFile::pollNextUpdate()
{
    while (pollIndex < preferences.size()) {
        // The cursor moves past the entry before it is returned, so the next poll resumes after
        // it.
        preference* p = preferences[pollIndex++];
        if (p->updated)
            return p;
    }
    return nullptr;
}

bool preferenceFile::importFromFile(const std::string& path)
{
    importPath = path;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;
    std::string line;
    while (readLine(file, line)) {
        // "Integer\tPort\t28000" splits into kind "Integer", name "Port" and value "28000". A line
        // without two tabs is skipped.
        std::size_t firstTab = line.find('\t');
        if (firstTab == std::string::npos)
            continue;
        std::size_t secondTab = line.find('\t', firstTab + 1);
        if (secondTab == std::string::npos)
            continue;
        std::string kindWord = line.substr(0, firstTab);
        std::string name = line.substr(firstTab + 1, secondTab - firstTab - 1);
        std::string value = line.substr(secondTab + 1);
        preference* existing = getPreference(name);
        // A missing name is created with the line's kind, and an unknown kind word skips the line.
        // An existing name keeps its own kind and parses the text with its own set.
        if (!existing) {
            if (kindWord == "String")
                addStringPreference(name, "");
            else if (kindWord == "Integer")
                addIntegerPreference(name, 0);
            else if (kindWord == "Bool")
                addBoolPreference(name, false);
            else
                continue;
            // The add functions return only a bool, so the new entry is looked up again.
            existing = getPreference(name);
        }
        if (existing)
            existing->set(value);
    }
    // Returns true once the file opens, however many lines were skipped.
    return true;
}

bool preferenceFile::exportToFile(const std::string& path, bool ownerOnly)
{
    // A new file is owner read/write. Otherwise an existing file's bits, special ones included,
    // are copied.
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat existing {};
    if (!ownerOnly && ::stat(path.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;

    // Writing to a sibling file and renaming it over the target means the path holds either the
    // old contents or the new ones.
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode); // the umask must not widen or narrow what we keep
    std::string text;
    for (preference* p : preferences)
        text += p->textSerialize();
    std::size_t written = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop resumes at `written`. A result of zero or
    // below ends it.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename makes the name point to it.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    // close runs even after a failed write, so the descriptor is always released.
    if (::close(fd) != 0)
        ok = false;
    // On any failure the temporary file is removed and the target stays untouched.
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
