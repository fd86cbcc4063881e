#pragma once
// The stand-in master server (fakeMaster.py) in a process of its own, with a
// certificate for 127.0.0.1 made by openssl for the run.

#include "tempDir.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A self-signed certificate for IP 127.0.0.1: <stem>.pem and <stem>.key.
inline bool makeCertificate(const std::filesystem::path& folder, const std::string& stem)
{
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                          (folder / (stem + ".key")).string() + "' -out '" + (folder / (stem + ".pem")).string() +
                          "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One request as the fake master recorded it.
struct masterRecord {
    std::string path;
    std::string body;

    // The form's fields in order, values decoded.
    std::vector<std::pair<std::string, std::string>> fields() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        std::stringstream pieces(body);
        std::string piece;
        while (std::getline(pieces, piece, '&')) {
            std::size_t equals = piece.find('=');
            out.emplace_back(decode(piece.substr(0, equals)),
                             equals == std::string::npos ? "" : decode(piece.substr(equals + 1)));
        }
        return out;
    }
    std::string field(const std::string& name) const
    {
        for (const auto& [field, value] : fields())
            if (field == name)
                return value;
        return "(absent)";
    }

    static std::string decode(const std::string& text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i] == '+' ? ' ' : text[i];
            }
        }
        return out;
    }
};

class fakeMaster {
public:
    tempDir dir;
    pid_t pid = -1;
    uint16_t port = 0;

    // Starts serving the script (see fakeMaster.py); `ready()` tells whether it came up.
    explicit fakeMaster(const std::string& scriptJson)
    {
        setScript(scriptJson);
        if (!makeCertificate(dir.path, "master"))
            return;
        pid = fork();
        if (pid == 0) {
            std::vector<std::string> arguments = {"python3",
                                                  FAKE_MASTER_SCRIPT,
                                                  "--cert",
                                                  (dir / "master.pem").string(),
                                                  "--key",
                                                  (dir / "master.key").string(),
                                                  "--script",
                                                  (dir / "script.json").string(),
                                                  "--record",
                                                  (dir / "requests.jsonl").string(),
                                                  "--port-file",
                                                  (dir / "port").string()};
            std::vector<char*> argv;
            for (std::string& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
            std::string text = readFile(dir / "port");
            if (!text.empty()) {
                port = static_cast<uint16_t>(std::stoi(text));
                break;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~fakeMaster()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    fakeMaster(const fakeMaster&) = delete;
    fakeMaster& operator=(const fakeMaster&) = delete;

    bool ready() const { return port != 0; }
    std::string address() const { return "https://127.0.0.1:" + std::to_string(port); }
    // The certificate that makes the master trusted.
    std::string caFile() const { return (dir / "master.pem").string(); }

    // Read again by the master for every request.
    void setScript(const std::string& scriptJson) { writeFile(dir / "script.json", scriptJson); }

    // Every request so far, in arrival order. A last line still without its
    // line end is being written: it is not a record yet.
    std::vector<masterRecord> requests() const
    {
        std::vector<masterRecord> out;
        std::string text = readFile(dir / "requests.jsonl");
        std::stringstream lines(text.substr(0, text.rfind('\n') + 1));
        std::string line;
        while (std::getline(lines, line))
            out.push_back({stringField(line, "path"), stringField(line, "body")});
        return out;
    }
    std::vector<masterRecord> requestsTo(const std::string& path) const
    {
        std::vector<masterRecord> out;
        for (masterRecord& r : requests())
            if (r.path == path)
                out.push_back(std::move(r));
        return out;
    }

    // Polls until `count` requests to `path` have arrived.
    bool waitForRequests(const std::string& path, std::size_t count, int timeoutMs = 20000) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (requestsTo(path).size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    // A string value of the record line; path and body never hold a quote or
    // a backslash (the body is URL-encoded).
    static std::string stringField(const std::string& line, const std::string& name)
    {
        std::string marker = "\"" + name + "\": \"";
        std::size_t start = line.find(marker);
        if (start == std::string::npos)
            return "";
        start += marker.size();
        return line.substr(start, line.find('"', start) - start);
    }
};

} // namespace testsupport
