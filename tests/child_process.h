// Work run in a child process: as nobody when the tests run as root (root
// writes into a read-only folder all the same), and with a file size limit
// when one is given. What the work says comes back through a pipe.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace child_process {

struct Outcome {
    bool ok = false;
    std::string error;
};

// `work` in a child, with a size limit of `sizeLimit` bytes unless it is
// negative; {false, "child failed"} when the child itself could not run it.
inline Outcome inChild(const std::function<bool(std::string&)>& work, long sizeLimit = -1) {
    int channel[2];
    if (pipe(channel) != 0) return {false, "no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        if (sizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG
            const rlimit limit{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        }
        std::string error;
        const std::string report = (work(error) ? "1" : "0") + error;
        if (::write(channel[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(2);
        _exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) return {false, "child failed"};
    return {report[0] == '1', report.substr(1)};
}

}  // namespace child_process
