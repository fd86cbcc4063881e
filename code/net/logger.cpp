/*
 * Implements the process-wide logger. Every static entry point works on the one instance from get.
 * A line is built by format, with a local timestamp and the escaped scope names, then goes to
 * writeOut, which writes to the info file and standard output, and to callBack. error also writes
 * the formatted line to the error file and then logs it as info with an "ERROR - " prefix, while
 * debug logs only when debugMode is set. operator<< builds a line piece by piece, and lineOpen
 * makes the next info call end that open line first.
 */
#include "logger.h"

#include <cstdio>
#include <ctime>

namespace zun {

logger& logger::get()
{
    // Never destroyed: static destructors may still log. Every line is
    // flushed as written, so nothing is lost when the process is killed.
    static logger* instance = new logger();
    return *instance;
}

static bool openAppend(std::ofstream& file, const std::string& path)
{
    if (file.is_open())
        file.close();
    // Clearing the stream state keeps a failure from an earlier open from sticking to the new
    // file.
    file.clear();
    file.open(path, std::ios::out | std::ios::app | std::ios::binary);
    return file.is_open();
}

bool logger::setInfoFile(const std::string& path)
{
    return openAppend(get().infoFile, path);
}

bool logger::setErrorFile(const std::string& path)
{
    return openAppend(get().errorFile, path);
}

void logger::setCallback(std::function<void(std::string)> callback)
{
    get().lineCallback = std::move(callback);
}

void logger::setDebug(bool on)
{
    get().debugMode = on;
}

void logger::addScope(const std::string& name)
{
    get().scopes.push_back(name);
}

void logger::leave()
{
    logger& self = get();
    if (!self.scopes.empty())
        self.scopes.pop_back();
}

std::string logger::escapeControls(const std::string& text)
{
    std::string out;
    appendEscaped(out, text);
    return out;
}

void logger::appendEscaped(std::string& out, const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    out.reserve(out.size() + text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        // A newline byte becomes the four characters \x0A, so each control byte takes one line
        // position of four characters.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
}

std::string logger::format(const std::string& text, bool noNewline, bool noPrefix)
{
    // Built in one allocation as a rule: a line is formatted for every
    // message a flood of bad input brings, whether or not it is shown.
    constexpr std::size_t stampRoom = 32;
    std::string line;
    line.reserve(stampRoom + text.size() + 1);
    if (!noPrefix) {
        char stamp[80];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // strftime returns 0 when the stamp does not fit, and then no stamp characters are
        // appended.
        std::size_t length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d - %X", &local);
        line.append(stamp, length);
        line += " - ";
        for (const std::string& scope : get().scopes) {
            if (scope.empty())
                continue;
            appendEscaped(line, scope);
            line += " - ";
        }
    }
    appendEscaped(line, text);
    if (!noNewline)
        line += "\n";
    return line;
}

void logger::writeOut(const std::string& text, bool toFile)
{
    if (toFile && infoFile.is_open()) {
        infoFile << text;
        infoFile.flush();
    }
    if (!toStandardOutput)
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void logger::callBack(const std::string& text)
{
    // When the callback itself logs, the nested line still reaches the files and standard output
    // but not the callback.
    if (!lineCallback || inCallback)
        return;
    inCallback = true;
    // A copy: the callback may replace itself.
    std::function<void(std::string)> callback = lineCallback;
    callback(text);
    inCallback = false;
}

void logger::info(const std::string& text, bool noNewline)
{
    logger& self = get();
    if (self.lineOpen) {
        self.lineOpen = false;
        // This closes a line left open by operator<<, which writes no newline of its own.
        self.writeOut("\n", true);
    }
    std::string line = format(text, noNewline, false);
    self.writeOut(line, true);
    self.callBack(line);
}

void logger::infon(const std::string& text)
{
    info(text, false);
}

void logger::error(const std::string& text)
{
    logger& self = get();
    if (self.errorFile.is_open()) {
        self.errorFile << format(text, false, false);
        self.errorFile.flush();
    }
    info("ERROR - " + text, false);
}

void logger::debug(const std::string& text)
{
    if (get().debugMode)
        info(text, false);
}

logger& logger::operator<<(const std::string& piece)
{
    // Only the first piece of a line gets the timestamp and scope prefix. The prefix goes to the
    // file and standard output, but never to the callback.
    if (!lineOpen)
        writeOut(format("", true, false), true);
    std::string safe = escapeControls(piece);
    writeOut(safe, true);
    // The callback receives each piece on its own, with no prefix and no newline.
    callBack(safe);
    lineOpen = true;
    return *this;
}

logger& logger::operator<<(int number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", number);
    return *this << std::string(text);
}

logger& logger::operator<<(float number)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(number));
    return *this << std::string(text);
}

} // namespace zun
