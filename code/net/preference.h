/*
 * Declares the abstract preference, its bool, integer and string kinds, and preferenceFile, which
 * owns them through raw pointers. Each preference keeps its name, a lowered copy for lookup and an
 * `updated` flag. Callers reach a kind's typed value through one set of virtual conversions.
 * Fields are public, and writing `value` or `name` directly bypasses the upkeep of `updated` and
 * `lowerName`.
 */
#pragma once
// Named, typed settings kept in tab-separated text files
// ("Type<TAB>Name<TAB>Value" per line), looked up without regard to case.

#include <cstdint>
#include <string>
#include <vector>

class preference {
public:
    std::string name;
    // Must equal asciiLowered(name) for getPreference to find the entry. setName keeps the two in
    // step.
    std::string lowerName;
    // Starts true, so a new preference counts as changed until setUpdateFlags(false).
    bool updated = true;

    explicit preference(const std::string& name);
    virtual ~preference() = default;

    virtual std::string toString() = 0;
    virtual int toInteger() = 0;
    virtual bool toBool() = 0;
    virtual void reset() = 0;
    // Each kind parses text, maps numbers and flags to its value, and raises `updated` only on a
    // change.
    virtual void set(const std::string& text) = 0;
    virtual void set(int number) = 0;
    virtual void set(bool flag) = 0;
    virtual std::string textSerialize() = 0;

    // Disambiguates literals: a character array is text, not a flag.
    void set(const char* text) { set(std::string(text ? text : "")); }

    std::string getName() const { return name; }
    void setName(const std::string& newName);
};

class boolPreference : public preference {
public:
    bool value = false;
    explicit boolPreference(const std::string& name) : preference(name) {}
    std::string toString() override;
    int toInteger() override;
    bool toBool() override;
    void reset() override;
    using preference::set;
    // The using-declaration keeps the base's const char* overload visible, which these overrides
    // would otherwise hide.
    void set(const std::string& text) override;
    void set(int number) override;
    void set(bool flag) override;
    std::string textSerialize() override;
};

class integerPreference : public preference {
public:
    int32_t value = 0;
    explicit integerPreference(const std::string& name) : preference(name) {}
    std::string toString() override;
    int toInteger() override;
    bool toBool() override;
    void reset() override;
    using preference::set;
    void set(const std::string& text) override;
    void set(int number) override;
    void set(bool flag) override;
    std::string textSerialize() override;
};

class stringPreference : public preference {
public:
    // The same text reset restores.
    std::string value = "default";
    explicit stringPreference(const std::string& name) : preference(name) {}
    std::string toString() override;
    int toInteger() override;
    bool toBool() override;
    void reset() override;
    using preference::set;
    void set(const std::string& text) override;
    void set(int number) override;
    void set(bool flag) override;
    std::string textSerialize() override;
};

class preferenceFile {
public:
    // Cursor shared by pollFirstUpdate and pollNextUpdate, so two interleaved polls disturb each
    // other.
    uint32_t pollIndex = 0;
    // Owned: entries are deleted by removePreference and by the destructor.
    std::vector<preference*> preferences;
    bool beenUpdated = false;
    std::string importPath;

    preferenceFile() = default;
    ~preferenceFile();
    // A copy would delete the same preferences a second time.
    preferenceFile(const preferenceFile&) = delete;
    preferenceFile& operator=(const preferenceFile&) = delete;

    preference* getPreference(const std::string& name);
    bool addStringPreference(const std::string& name, const std::string& defaultValue);
    bool addBoolPreference(const std::string& name, bool defaultValue);
    bool addIntegerPreference(const std::string& name, int defaultValue);
    bool removePreference(const std::string& name);

    void set(const std::string& name, const std::string& text);
    // A null pointer becomes empty text. Without this overload a string literal would convert to
    // bool.
    void set(const std::string& name, const char* text) { set(name, std::string(text ? text : "")); }
    void set(const std::string& name, int number);
    void set(const std::string& name, bool flag);

    bool hasBeenUpdated() const { return beenUpdated; }
    void setUpdateFlags(bool flag);
    preference* pollFirstUpdate();
    preference* pollNextUpdate();

    bool importFromFile(const std::string& path);
    // Replaces the file atomically; an existing file keeps its permissions,
    // a new one is made readable by its owner only (it may hold a password).
    // `ownerOnly` makes an existing file owner-only as well.
    bool exportToFile(const std::string& path, bool ownerOnly = false);

private:
    // Shared by the three add functions and refuses duplicate names.
    template <typename kind, typename valueType>
    bool addPreference(const std::string& name, const valueType& defaultValue);
};

// Case-insensitive comparison using asciiLower per character.
bool iequals(const std::string& a, const std::string& b);
