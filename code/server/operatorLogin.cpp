/*
 * Obtains the hosting credentials. operatorLogin reads the stored login file; if the name, id or
 * key is missing, it asks on the input for a user name and password and posts them with a blocking
 * request until the master server answers GOOD or the input ends. A successful interactive login
 * is written back. The file stores, little-endian, a magic number, the name length and name, the
 * id length and id, then the key zero-padded to a fixed length. Passwords, keys and every buffer
 * that held them are wiped after use.
 */
#include "operatorLogin.h"

#include "globals.h"
#include "logger.h"
#include "masterServer.h"
#include "textHelpers.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <vector>

namespace {

// Longest valid file: both texts at their limit.
constexpr std::size_t longestLoginInfo = 12 + 2 * maxLoginField + hostingKeyLength;

// A cursor over a borrowed byte string, which must outlive it. Each read first checks the bytes
// left, so a short file fails a read instead of reading past the end.
class byteReader {
public:
    explicit byteReader(const std::string& bytes) : data(bytes) {}
    bool u32(uint32_t& value)
    {
        if (data.size() - at < 4)
            return false;
        value = 0;
        // Low byte first: the bytes 01 00 00 00 give 1.
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
        at += 4;
        return true;
    }
    // A text field of `length` bytes, ending at its first zero byte.
    bool text(std::size_t length, std::string& out)
    {
        if (data.size() - at < length)
            return false;
        out.assign(data, at, length);
        at += length;
        // Cut at the first zero byte; a field without one keeps all `length` bytes.
        out.resize(std::strlen(out.c_str()));
        return true;
    }

private:
    const std::string& data;
    std::size_t at = 0;
};

void appendU32(std::string& out, uint32_t value)
{
    // Low byte first, matching byteReader::u32.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Reads up to a line end; the password as typed, no line editing. False when
// the input ends before anything was typed.
bool readPassword(std::istream& input, std::string& password)
{
    // The terminal mode is changed only when the input is a real console.
    const bool console = &input == &std::cin && isatty(STDIN_FILENO);
    termios saved{};
    if (console && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        // ECHO off hides the password; ICANON off, with VMIN 1 and VTIME 0, delivers each byte as
        // it is typed, without line editing.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    password.reserve(256);
    // Stays true when the input ends before a line end.
    bool ended = true;
    char c = 0;
    while (input.get(c)) {
        if (c == '\r' || c == '\n') {
            ended = false;
            break;
        }
        password += c;
    }
    if (console)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // A last line without its line end is still a password.
    return !ended || !password.empty();
}

// One attempt: the blocking request, its answer handled.
void requestHostingKey(const std::string& name, std::string& password)
{
    // Escaped first; the plain password is wiped right after.
    std::string escapedPassword = formValue(password);
    wipe(password);
    std::string escapedName = formValue(name);
    // Built in place, so that no temporary copy of the password is left behind.
    std::string body;
    // Reserved so the appends below never reallocate and leave copies behind; 16 covers the 11
    // bytes of "pass=" and "&name=".
    body.reserve(escapedPassword.size() + escapedName.size() + 16);
    body += "pass=";
    body += escapedPassword;
    body += "&name=";
    body += escapedName;
    wipe(escapedPassword);
    CURL* easy = makeMasterRequest("/getHostingKey.php", std::move(body), getLoginResponse,
                                   masterSettings().requestTimeoutMs);
    if (!easy)
        return;
    masterRequest* request = requestOf(easy);
    // Performed without a multi handle, so it blocks until it finishes or requestTimeoutMs passes.
    request->result = curl_easy_perform(easy);
    long status = httpStatus(easy);
    // Checked first, because a transfer cut short also has a failed result.
    if (request->answerTooLong)
        zun::error("Login server bad response: longer than " + std::to_string(maxAnswerBytes) + " bytes");
    else if (request->result != CURLE_OK)
        zun::error("Could not reach the master server: " + transferError(*request));
    else if (status != 200)
        zun::error("Login server bad response: HTTP status " + std::to_string(status));
    else
        handleLoginResponse(request->answer);
    // The answer can hold the key, so it is wiped before the request is freed.
    wipe(request->answer);
    // A null multi handle, because this request was never added to one.
    releaseMasterRequest(nullptr, easy);
}

bool interactiveLogin(std::istream& input)
{
    // Each failed attempt prompts again; only handleLoginResponse sets loginOkay.
    while (!loginOkay) {
        zun::info("No hosting key detected, please login to create one.");
        zun::info("Username: ");
        // operator>> takes a single whitespace-free word.
        if (!(input >> username))
            return false;
        // The rest of the user name's line, its line end included, is not the password.
        input.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        zun::info("Password:");
        std::string password;
        if (!readPassword(input, password)) {
            wipe(password);
            return false;
        }
        requestHostingKey(username, password);
    }
    return true;
}

} // namespace

loginInfoRead readLoginInfo(const std::string& path, storedLogin& login)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return loginInfoRead::missing;
    // At most one byte beyond the longest valid file is read; anything after the key is ignored.
    std::string bytes(longestLoginInfo + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));

    byteReader reader(bytes);
    storedLogin read;
    uint32_t magic = 0, nameLength = 0, idLength = 0;
    // Each check runs only if the previous one passed. The casts to int32_t make huge lengths
    // negative, so 0xFFFFFFFF becomes -1 and is rejected. The name needs at least one byte; the id
    // may be empty.
    bool valid = reader.u32(magic) && magic == loginInfoMagic && reader.u32(nameLength) &&
                 static_cast<int32_t>(nameLength) >= 1 && static_cast<int32_t>(nameLength) <= maxLoginField &&
                 reader.text(nameLength, read.username) && reader.u32(idLength) &&
                 idLength <= static_cast<uint32_t>(maxLoginField) && reader.text(idLength, read.keyID) &&
                 reader.text(hostingKeyLength, read.key);
    // The file's bytes are wiped whether they were valid or not.
    wipe(bytes);
    if (!valid) {
        wipe(read.key);
        return loginInfoRead::invalid;
    }
    // `login` is changed only for a valid file.
    login = std::move(read);
    return loginInfoRead::read;
}

bool writeLoginInfo(const std::string& path, const storedLogin& login)
{
    std::string bytes;
    appendU32(bytes, loginInfoMagic);
    appendU32(bytes, static_cast<uint32_t>(login.username.size()));
    bytes += login.username;
    appendU32(bytes, static_cast<uint32_t>(login.keyID.size()));
    bytes += login.keyID;
    // A key cut or zero-padded to hostingKeyLength; on reading, text() strips the padding again.
    std::string keyField = login.key.substr(0, hostingKeyLength);
    keyField.resize(hostingKeyLength, '\0');
    bytes += keyField;
    wipe(keyField);

    // Owner-only from the first byte, and whole or not at all.
    std::vector<char> temporary(path.begin(), path.end());
    for (char c : std::string(".XXXXXX"))
        temporary.push_back(c);
    temporary.push_back('\0');
    int fd = ::mkstemp(temporary.data());
    bool written = fd >= 0;
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; a write of 0 counts as failure, so the loop cannot spin
        // forever.
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    wipe(bytes);
    // Flushed to disk before the rename, so the name never points at incomplete contents.
    written = written && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    written = written && std::rename(temporary.data(), path.c_str()) == 0;
    if (!written) {
        zun::error("Could not write " + path + ": " + std::strerror(errno));
        // The temporary file is removed when any step failed.
        if (fd >= 0)
            ::unlink(temporary.data());
    }
    return written;
}

size_t getLoginResponse(char* data, size_t size, size_t count, void* request)
{
    return keepAnswerPiece(data, size, count, request);
}

void handleLoginResponse(const std::string& answer)
{
    std::vector<std::string> words;
    split(answer, words);
    if (words.empty())
        zun::error("Login server bad response: an empty answer");
    else if (words[0] == "NOACCOUNT")
        zun::error("No account by that name. Register at " + masterSettings().address);
    else if (words[0] == "BAD")
        zun::error("Incorrect password!");
    else if (words[0] == "GOOD" && words.size() >= 3) {
        zun::info("Welcome, " + username + ".");
        keyID = words[1];
        key = words[2];
        loginOkay = true;
    } else if (words[0] == "GOOD")
        zun::error("Login server bad response: GOOD without a key id and a key");
    else
        zun::error("Login server bad response: an answer that is not understood");
    // Every word is wiped, the key's included; the globals keep their own copies.
    for (std::string& word : words)
        wipe(word);
}

bool operatorLogin(std::istream& input, const std::string& path)
{
    storedLogin stored;
    switch (readLoginInfo(path, stored)) {
    case loginInfoRead::invalid:
        zun::error("Login info file existed but was invalid.");
        break;
    case loginInfoRead::read:
        username = stored.username;
        keyID = stored.keyID;
        key = stored.key;
        wipe(stored.key);
        break;
    case loginInfoRead::missing:
        break;
    }
    // A complete stored login skips prompting; if any of the three parts is empty, the interactive
    // login runs.
    if (!username.empty() && !keyID.empty() && !key.empty())
        return true;
    if (!interactiveLogin(input)) {
        zun::error("Standard input ended before the login finished; start with -silent to run unlisted.");
        return false;
    }
    // Written only after an interactive login. A failed write is logged, but the login still
    // succeeds for this run.
    storedLogin login{username, keyID, key};
    writeLoginInfo(path, login);
    wipe(login.key);
    return true;
}
