// The failure prompt on a real terminal (a pseudo-terminal): the program
// turns off line editing and echo to wait for one key, and every way out of
// the wait, a key, SIGINT, SIGQUIT typed or sent, gives the terminal back as
// it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// 124 left arrows in the replay overflow the pause: a failure report, and
// with the terminal on both handles, the prompt.
std::string overflowKeys() {
    std::string list = "enter@1";
    for (int i = 1; i <= 124; ++i) list += ",left@" + std::to_string(2 * i);
    return list;
}

class AtThePrompt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        ASSERT_TRUE(before.c_lflag & ECHO);
        const std::string keys = overflowKeys();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0), dup2(slave, 1), dup2(slave, 2);
            close(master), close(slave);
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
            execl(CARTOON_BINARY, CARTOON_BINARY, "--headless", "--cycles", "1000", "--keys", keys.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        fcntl(master, F_SETFL, O_NONBLOCK);
        ASSERT_TRUE(promptShown()) << "output so far: " << output;
    }
    void TearDown() override {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        close(slave);
    }

    void readOutput() {
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    // The prompt is out and the terminal gives single keys without echo.
    bool promptShown() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            readOutput();
            termios now{};
            if (output.find("Hit any key to return to system") != std::string::npos && tcgetattr(slave, &now) == 0 &&
                !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO))
                return true;
            usleep(10000);
        }
        return false;
    }
    // The raw wait status; `nudge` is repeated until the program has ended.
    int waitForEnd(const std::function<void()>& nudge) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (Clock::now() < deadline) {
            nudge();
            readOutput();
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                return status;
            }
            usleep(50000);
        }
        ADD_FAILURE() << "the program did not end";
        return -1;
    }
    void expectTerminalAsBefore() {
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ICANON);
        EXPECT_TRUE(after.c_lflag & ECHO);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }

    int master = -1, slave = -1;
    termios before{};
    pid_t pid = -1;
    bool ended = false;
    std::string output;
};

TEST_F(AtThePrompt, AKeyEndsItWithTheFailuresNumber) {
    const int status = waitForEnd([this] { (void)!write(master, "x", 1); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
    expectTerminalAsBefore();
}

TEST_F(AtThePrompt, SigintEndsItAsTheSignal) {
    const int status = waitForEnd([this] { kill(pid, SIGINT); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    expectTerminalAsBefore();
}

TEST_F(AtThePrompt, SigquitTypedRestoresTheTerminal) {
    const int status = waitForEnd([this] { (void)!write(master, "\x1c", 1); });  // Ctrl-\ on the terminal
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    readOutput();
    // SIGQUIT ends in order, as the other end signals do; its line starts a line of its own.
    EXPECT_NE(output.find("return to system\r\ncartoon: stopped by SIGQUIT\r\n"), std::string::npos) << output;
    expectTerminalAsBefore();
}

TEST_F(AtThePrompt, SigquitSentRestoresTheTerminal) {
    const int status = waitForEnd([this] { kill(pid, SIGQUIT); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    readOutput();
    EXPECT_NE(output.find("return to system\r\ncartoon: stopped by SIGQUIT\r\n"), std::string::npos) << output;
    expectTerminalAsBefore();
}

}  // namespace
