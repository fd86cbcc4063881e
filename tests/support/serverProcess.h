#pragma once
// Runs the real server binary in a folder of its own, for end-to-end tests.

#include "tempDir.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class serverProcess {
public:
    pid_t pid = -1;
    std::filesystem::path folder;

    // When set, the next start reads this text as its standard input, which
    // then ends; otherwise the test's own is inherited.
    std::optional<std::string> input;

    explicit serverProcess(std::filesystem::path workingFolder) : folder(std::move(workingFolder)) {}

    // Fills the working folder with a copy of a data folder (the default
    // assets), as the run script does.
    bool seedFrom(const std::filesystem::path& data)
    {
        std::error_code error;
        std::filesystem::copy(data, folder, std::filesystem::copy_options::recursive, error);
        return !error;
    }
    ~serverProcess() { stop(); }
    serverProcess(const serverProcess&) = delete;
    serverProcess& operator=(const serverProcess&) = delete;

    bool start(const std::vector<std::string>& arguments = {"-silent"})
    {
        int feed[2] = {-1, -1};
        if (input && pipe(feed) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            if (input && (dup2(feed[0], STDIN_FILENO) < 0 || close(feed[0]) != 0 || close(feed[1]) != 0))
                _exit(127);
            if (chdir(folder.c_str()) != 0)
                _exit(127);
            std::vector<char*> argv;
            std::string program = BRICKSERVER_PATH;
            argv.push_back(program.data());
            std::vector<std::string> copies = arguments;
            for (std::string& a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            // The server's console is not wanted in test output; tests read
            // it from its file.
            FILE* console = freopen("console.txt", "w", stdout);
            (void)console;
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (input) {
            close(feed[0]);
            // Small enough for the pipe's buffer: never blocks.
            ssize_t written = write(feed[1], input->data(), input->size());
            close(feed[1]);
            if (written != static_cast<ssize_t>(input->size()))
                return false;
        }
        return pid > 0;
    }

    std::string log() const { return readFile(folder / "logs" / "log.txt"); }
    // What the server wrote to standard output.
    std::string console() const { return readFile(folder / "console.txt"); }

    // Polls the info log until it holds `text`, the process ends or time runs
    // out; generous, as a sanitizer build on a busy machine starts slowly.
    bool waitForLog(const std::string& text, int timeoutMs = 60000)
    {
        return pollUntil([&] { return log().find(text) != std::string::npos; }, timeoutMs);
    }

    // Polls a file the server (or a script of it) writes until it reads
    // `expected`, the process ends or time runs out; what it last read. A
    // file exists before its writer has written it, so its existence says
    // nothing of its content.
    std::string waitForFile(const std::filesystem::path& file, const std::string& expected, int timeoutMs = 60000)
    {
        std::string text;
        pollUntil(
            [&] {
                text = readFile(file);
                return text == expected;
            },
            timeoutMs);
        return text;
    }

    // Waits for the process to end; its exit status, or -1.
    int waitForExit(int timeoutMs = 20000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited())
                return exitStatus;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    bool exited()
    {
        if (pid <= 0)
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
            return true;
        }
        return false;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL); // the server is always killed, never shut down
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    int exitStatus = -1;

private:
    // True once `done` holds; after the process has ended, it is asked once more.
    template <typename condition>
    bool pollUntil(condition done, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            if (exited())
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

} // namespace testsupport
