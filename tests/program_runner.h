// Running the real binary from a test: in the foreground through the shell,
// or in the background, for signals.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "own_folder.h"

namespace program_runner {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string out, err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes of page0.png ... page7.png in `folder` ("" for a missing one).
inline std::vector<std::string> pagesIn(const fs::path& folder) {
    std::vector<std::string> pages;
    for (int p = 0; p < 8; ++p) pages.push_back(slurp(folder / ("page" + std::to_string(p) + ".png")));
    return pages;
}

// Every name in `folder`, hidden ones too.
inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Program : public InOwnFolder {
protected:
    // Runs the binary with `arguments` (shell words) and `redirections`.
    Result run(const std::string& arguments, const std::string& redirections = "< /dev/null",
               const std::string& prefix = "") {
        const std::string command = prefix + " '" + CARTOON_BINARY + "' " + arguments + " " + redirections + " > '" +
                                    (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(dir / "out"), slurp(dir / "err")};
    }
};

// A run of the binary in the background, for signals: standard output and
// error go to files in `dir`; the signals in `ignored` start ignored (as for
// a background job or under nohup), every other one at its default.
class Running {
public:
    // `errorDescriptor`, if given, is the program's standard error instead of a file.
    Running(const fs::path& dir, std::vector<std::string> arguments, std::vector<int> ignored = {},
            int errorDescriptor = -1)
        : out_(dir / "running-out"), err_(dir / "running-err") {
        // posix_spawn may return before the child has opened its files (it
        // does under an emulator): an earlier run's output left here would
        // be taken for this one's start.
        fs::remove(out_);
        fs::remove(err_);
        arguments.insert(arguments.begin(), CARTOON_BINARY);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errorDescriptor >= 0)
            posix_spawn_file_actions_adddup2(&files, errorDescriptor, 2);
        else
            posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigfillset(&defaults);
        for (const int signal : ignored) sigdelset(&defaults, signal);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // Signals ignored here are inherited ignored; put back after the spawn.
        std::vector<struct sigaction> saved(ignored.size());
        for (std::size_t i = 0; i < ignored.size(); ++i) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(ignored[i], &ignore, &saved[i]);
        }
        spawned_ = posix_spawn(&pid_, CARTOON_BINARY, &files, &attributes, argv.data(), environ) == 0;
        for (std::size_t i = 0; i < ignored.size(); ++i) sigaction(ignored[i], &saved[i], nullptr);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    ~Running() {
        if (spawned_ && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits until the start-up line is out: the program is past its start-up.
    bool started() {
        for (int i = 0; spawned_ && i < 2000; ++i) {
            if (!slurp(out_).empty()) return true;
            usleep(5000);
        }
        return false;
    }
    void signal(int signal) { kill(pid_, signal); }
    bool stillRunningAfter(int milliseconds) {
        usleep(static_cast<useconds_t>(milliseconds) * 1000);
        return waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    // The raw wait status; a program still running after 30 s is killed
    // (and the test fails on its SIGKILL status).
    int wait() {
        int status = 0;
        for (int i = 0; i < 3000; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return status;
            }
            usleep(10000);
        }
        ADD_FAILURE() << "the program did not end";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ended_ = true;
        return status;
    }
    std::string err() const { return slurp(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool spawned_ = false, ended_ = false;
};

}  // namespace program_runner
