#pragma once
// The server's one log: info lines to "logs/log.txt", standard output and a
// callback; error lines also to "logs/error.txt"; debug lines when enabled.

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zun {

class logger {
public:
    std::function<void(std::string)> lineCallback;
    std::vector<std::string> scopes;
    bool lineOpen = false;
    bool debugMode = false;
    // Off where nobody reads standard output (a fuzz harness): the files
    // and the callback still get every line.
    bool toStandardOutput = true;
    std::ofstream infoFile;
    std::ofstream errorFile;
    // Set while the callback runs, so that a callback that logs cannot recurse.
    bool inCallback = false;

    static logger& get();
    static bool setInfoFile(const std::string& path);
    static bool setErrorFile(const std::string& path);
    static void setCallback(std::function<void(std::string)> callback);
    static void setDebug(bool on);
    static void addScope(const std::string& name);
    static void leave();
    static std::string format(const std::string& text, bool noNewline, bool noPrefix);
    static void info(const std::string& text, bool noNewline);
    static void infon(const std::string& text);
    static void error(const std::string& text);
    static void debug(const std::string& text);

    logger& operator<<(const std::string& piece);
    logger& operator<<(int number);
    logger& operator<<(float number);

    // Outside text may not forge lines or drive a terminal: control bytes
    // other than tab become "\xNN".
    static std::string escapeControls(const std::string& text);

private:
    static void appendEscaped(std::string& out, const std::string& text);
    logger() = default;
    void writeOut(const std::string& text, bool toFile);
    void callBack(const std::string& text);
};

// Entry points: constant-initialised, so they work before and after any
// static object of the program is built or destroyed.
struct infoEntry {
    void operator()(const std::string& text) const { logger::infon(text); }
};
struct errorEntry {
    void operator()(const std::string& text) const { logger::error(text); }
};
struct debugEntry {
    void operator()(const std::string& text) const { logger::debug(text); }
};
struct addScopeEntry {
    void operator()(const std::string& name) const { logger::addScope(name); }
};
struct leaveEntry {
    void operator()() const { logger::leave(); }
};
struct logEntry {
    logger& operator()() const { return logger::get(); }
};

inline constexpr infoEntry info{};
inline constexpr errorEntry error{};
inline constexpr debugEntry debug{};
inline constexpr addScopeEntry addScope{};
inline constexpr leaveEntry leave{};
inline constexpr logEntry log{};

// Pushes a scope for the lifetime of a function.
class scopeLogger {
public:
    explicit scopeLogger(const std::string& name) { zun::addScope(name); }
    ~scopeLogger() { zun::leave(); }
    scopeLogger(const scopeLogger&) = delete;
    scopeLogger& operator=(const scopeLogger&) = delete;
};

} // namespace zun
