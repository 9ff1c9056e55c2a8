// The terminal host with the whole program on a pseudo-terminal, as a shell
// runs a job: the end into a terminal that reads nothing, the keys when
// standard input is not the terminal, and the stop signals of job control.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the terminal host writes last at every end when the picture was shown
// by sixel (without kitty's keyboard protocol): wrapping, the cursor, the
// normal screen.
constexpr std::string_view kScreenBack = "\x1b[0m\x1b[2J\x1b[?7h\x1b[?25h\x1b[?1049l";

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The last sixel frame complete in `output` from `from` on: from its start
// (ESC P) to its end (ESC \), or "" when there is none.
std::string lastSixelFrame(const std::string& output, std::size_t from = 0) {
    for (std::size_t end = output.rfind("\x1b\\"); end != std::string::npos && end >= from;) {
        const std::size_t start = output.rfind("\x1bP", end);
        if (start == std::string::npos || start < from) return {};
        if (output.find("\x1b\\", start) == end) return output.substr(start, end + 2 - start);
        if (end == 0) break;
        end = output.rfind("\x1b\\", end - 1);
    }
    return {};
}

// Every sixel sequence begun is ended (ESC \) or cancelled (CAN).
bool everySixelSequenceClosed(const std::string& output) {
    for (std::size_t start = output.find("\x1bP"); start != std::string::npos;
         start = output.find("\x1bP", start + 2)) {
        const std::size_t next = output.find("\x1bP", start + 2);
        const std::size_t end = std::min(output.find("\x1b\\", start + 2), output.find('\x18', start + 2));
        if (end == std::string::npos || end > next) return false;
    }
    return true;
}

struct Start {
    std::vector<std::string> arguments;
    winsize size{40, 100, 1000, 800};  // rows, columns, pixels: room for the picture at 2x2
    enum class Input { Terminal, Pipe, Empty } input = Input::Terminal;
    bool stopIgnored = false;  // SIGTSTP ignored when the program starts
    std::string answers{};     // the terminal's answers to the program's questions
};

// The program on a new pseudo-terminal, in a process group of its own whose
// parent (the test) is in another group of the same session, as a shell
// runs a job: a stop signal stops it.
class Program {
public:
    explicit Program(const Start& start) {
        if (openpty(&master_, &slave_, nullptr, nullptr, &start.size) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        tcgetattr(slave_, &before_);
        int input[2] = {-1, -1};
        if (start.input == Start::Input::Pipe && pipe(input) != 0) ADD_FAILURE() << "no pipe";
        std::vector<std::string> words = start.arguments;
        words.insert(words.begin(), CARTOON_BINARY);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            if (start.input == Start::Input::Pipe) {
                dup2(input[0], 0);
            } else if (start.input == Start::Input::Empty) {
                const int empty = open("/dev/null", O_RDONLY);
                dup2(empty, 0);
            } else {
                dup2(slave_, 0);
            }
            for (int fd = 3; fd < 64; ++fd) close(fd);
            if (start.stopIgnored) std::signal(SIGTSTP, SIG_IGN);
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "COLORTERM", "TMUX", "STY"})
                unsetenv(name);
            setenv("TERM", "xterm-256color", 1);
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The pipe's writing end stays open here: standard input never ends.
        if (input[0] >= 0) close(input[0]);
        pipeEnd_ = input[1];
        answers_ = start.answers;
    }

    ~Program() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {master_, slave_, pipeEnd_})
            if (fd >= 0) close(fd);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    int status() const { return status_; }
    int stopSignal() const { return stopSignal_; }
    const termios& settingsBefore() const { return before_; }
    termios settings() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    bool settingsAsBefore() const {
        const termios now = settings();
        return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_cc[VMIN] == before_.c_cc[VMIN] && now.c_cc[VTIME] == before_.c_cc[VTIME];
    }

    // Bytes typed (or answered) that nobody has read: what the shell would get.
    int unreadInput() const {
        // In line mode only whole lines count: looked at in raw mode.
        const termios now = settings();
        termios raw = now;
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        int waiting = 0;
        ioctl(slave_, FIONREAD, &waiting);
        tcsetattr(slave_, TCSANOW, &now);
        return waiting;
    }

    void type(std::string_view bytes) { EXPECT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Reads what the terminal is sent for up to `seconds`, until `done` holds.
    bool readUntil(const std::function<bool(const std::string&)>& done, double seconds) {
        const Clock::time_point until = Clock::now() + toDuration(seconds);
        while (!done(output_)) {
            if (Clock::now() >= until) return false;
            readFor(0.01);
        }
        return true;
    }
    // Until nothing has come for `quiet` seconds, at most `seconds`.
    bool readUntilQuiet(double quiet, double seconds) {
        const Clock::time_point until = Clock::now() + toDuration(seconds);
        Clock::time_point last = Clock::now();
        while (Clock::now() < until) {
            if (readFor(0.01)) last = Clock::now();
            if (Clock::now() - last >= toDuration(quiet)) return true;
        }
        return false;
    }
    // The picture shown: the alternate screen and a whole sixel frame on it.
    bool readUntilPicture(std::size_t from = 0, double seconds = 15) {
        return readUntil(
            [from](const std::string& output) {
                const std::size_t entered = output.find("\x1b[?1049h", from);
                return entered != std::string::npos && !lastSixelFrame(output, entered).empty();
            },
            seconds);
    }

    enum class Change { Stopped, Continued, Ended, Nothing };
    // The next change of the program's state within `seconds`; the terminal
    // is read meanwhile unless `reading` is false (a stalled terminal).
    Change waitForChange(double seconds, bool reading = true) {
        const Clock::time_point until = Clock::now() + toDuration(seconds);
        while (Clock::now() < until) {
            int waitStatus = 0;
            if (waitpid(pid_, &waitStatus, WNOHANG | WUNTRACED | WCONTINUED) == pid_) {
                if (WIFSTOPPED(waitStatus)) {
                    stopSignal_ = WSTOPSIG(waitStatus);
                    return Change::Stopped;
                }
                if (WIFCONTINUED(waitStatus)) return Change::Continued;
                ended_ = true;
                status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
                readFor(0.1);  // what is still on its way
                return Change::Ended;
            }
            if (reading) {
                readFor(0.01);
            } else {
                usleep(10000);
            }
        }
        return Change::Nothing;
    }

    // Reads for up to `seconds`; whether anything came.
    bool readFor(double seconds) {
        bool any = false;
        const Clock::time_point until = Clock::now() + toDuration(seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd watch{master_, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(std::max<long long>(0, left))) <= 0) return any;
            char bytes[65536];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            if (n <= 0) return any;
            output_.append(bytes, static_cast<std::size_t>(n));
            any = true;
            // Answered once the questions end (the device attributes are asked last).
            if (!answers_.empty() && output_.find("\x1b[c") != std::string::npos) {
                type(answers_);
                answers_.clear();
            }
        }
    }

    // Whether the program is stopped now (from /proc; a change waitpid did not report yet counts).
    bool stoppedNow() const {
        std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
        if (!stat) return false;
        char text[512] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        const char* state = n > 0 ? std::strrchr(text, ')') : nullptr;
        return state && (state[2] == 'T' || state[2] == 't');
    }

private:
    static Clock::duration toDuration(double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    int master_ = -1, slave_ = -1, pipeEnd_ = -1;
    termios before_{};
    pid_t pid_ = -1;
    std::string output_;
    std::string answers_;  // still to be given
    bool ended_ = false;
    int status_ = -1;
    int stopSignal_ = 0;
};

std::ostream& operator<<(std::ostream& out, Program::Change change) {
    const char* names[] = {"stopped", "continued", "ended", "nothing"};
    return out << names[static_cast<int>(change)];
}

constexpr tcflag_t kLineMode = ICANON | ECHO;

// ---- the end -------------------------------------------------------------------------

// The terminal reads nothing while the program ends at Enter (a stalled
// link, a terminal scrolled back): the frame cut off is cancelled and the
// screen put back soon, not after the terminal has taken its fill.
TEST(TerminalHostEnd, AnEndIntoAStalledTerminalCancelsTheCutFrameAndPutsTheScreenBack) {
    // Enter at the first poll skips the drawing: the replay sends a whole
    // sixel frame for every page, far more than the terminal's queue holds.
    Program program({{"--terminal=sixel", "--keys", "enter@1"}});
    ASSERT_TRUE(program.readUntilPicture()) << "no picture";
    program.readFor(0.5);
    // The terminal stops reading; the queue fills and a frame is cut off.
    usleep(1'000'000);
    program.type("\r");
    const Clock::time_point entered = Clock::now();
    ASSERT_EQ(program.waitForChange(20, false), Program::Change::Ended) << "Enter did not end the program";
    const double seconds = std::chrono::duration<double>(Clock::now() - entered).count();
    program.readFor(0.2);
    EXPECT_EQ(program.status(), 0);
    EXPECT_LT(seconds, 4.0) << "the end waited for a terminal that reads nothing";
    EXPECT_TRUE(program.settingsAsBefore());
    const std::string& output = program.output();
    EXPECT_TRUE(endsWith(output, kScreenBack))
        << "the last bytes are not the ones that put the screen back: "
        << ::testing::PrintToString(output.substr(output.size() - std::min<std::size_t>(output.size(), 60)));
    EXPECT_TRUE(everySixelSequenceClosed(output)) << "a sixel sequence is left open";
}

// ---- the keys ------------------------------------------------------------------------

// The terminal is the keyboard, whatever standard input is: a pipe that never
// ends, or one at its end. Keys typed on the terminal and the script of
// --keys both reach the program.
TEST(TerminalHostKeys, KeysComeFromTheTerminalDrawnOnNotFromStandardInput) {
    struct Case {
        const char* what;
        Start::Input input;
        std::vector<std::string> keys;  // --keys, or nothing: typed on the terminal
    };
    const Case cases[] = {
        {"input from a pipe, keys typed", Start::Input::Pipe, {}},
        {"input at its end, keys typed", Start::Input::Empty, {}},
        // Enter skips the drawing; Escape at the second pause's poll ends the replay.
        {"input from a pipe, keys scripted", Start::Input::Pipe, {"--keys", "enter@1,escape@4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start start{{"--terminal=sixel", "--stroke-ms", "0.2", "--pass-ms", "20"}};
        start.input = c.input;
        start.arguments.insert(start.arguments.end(), c.keys.begin(), c.keys.end());
        Program program(start);
        ASSERT_TRUE(program.readUntilPicture()) << "no picture";
        Program::Change change = Program::Change::Nothing;
        if (c.keys.empty()) {
            change = program.waitForChange(0.5);
            EXPECT_EQ(change, Program::Change::Nothing) << "it did not wait for a key";
            if (change != Program::Change::Nothing) continue;
            // Enter skips the drawing, and another ends the replay.
            for (int tries = 0; tries < 20 && change == Program::Change::Nothing; ++tries) {
                program.type("\r");
                change = program.waitForChange(0.5);
            }
        } else {
            change = program.waitForChange(15);
        }
        EXPECT_EQ(change, Program::Change::Ended) << "the keys did not end the program";
        if (change != Program::Change::Ended) continue;
        EXPECT_EQ(program.status(), 0);
        EXPECT_TRUE(program.settingsAsBefore());
        EXPECT_TRUE(endsWith(program.output(), kScreenBack));
    }
}

// ---- stopped and continued -------------------------------------------------------------

// The program stopped by `stop` and continued: stopped, it leaves the shell
// a terminal it can use (line mode, echo, the normal screen, the cursor);
// continued, it takes the terminal again and shows the whole picture, and
// Enter then ends it as before.
void stopAndContinue(int stop) {
    // The replay's first page, then a pause of 2300 s: the picture stands still.
    Program program({{"--terminal=sixel", "--keys", "enter@1", "--pass-ms", "100000"}});
    ASSERT_TRUE(program.readUntilPicture()) << "no picture";
    ASSERT_TRUE(program.readUntilQuiet(0.5, 10));
    const std::string shown = lastSixelFrame(program.output());
    ASSERT_FALSE(shown.empty());

    const std::size_t beforeStop = program.output().size();
    kill(program.pid(), stop);
    ASSERT_EQ(program.waitForChange(10), Program::Change::Stopped);
    EXPECT_EQ(program.stopSignal(), stop) << "the shell is told which signal stopped it";
    program.readFor(0.2);
    EXPECT_TRUE(program.settingsAsBefore()) << "stopped with the terminal in raw mode";
    const std::string atStop = program.output().substr(beforeStop);
    EXPECT_TRUE(endsWith(atStop, kScreenBack))
        << "stopped with the picture shown: " << ::testing::PrintToString(atStop);

    const std::size_t beforeContinue = program.output().size();
    kill(program.pid(), SIGCONT);
    ASSERT_EQ(program.waitForChange(10), Program::Change::Continued);
    ASSERT_TRUE(program.readUntilPicture(beforeContinue, 10)) << "continued without the picture";
    EXPECT_EQ(lastSixelFrame(program.output(), beforeContinue), shown) << "not the whole picture again";
    EXPECT_EQ(program.settings().c_lflag & kLineMode, 0u) << "continued in line mode";

    program.type("\r");
    ASSERT_EQ(program.waitForChange(10), Program::Change::Ended) << "Enter did not end it after the stop";
    EXPECT_EQ(program.status(), 0);
    EXPECT_TRUE(program.settingsAsBefore());
    EXPECT_TRUE(endsWith(program.output(), kScreenBack));
}

// kill -TSTP, and the terminal's own stop signals, which a program in the
// background gets when it reads from the terminal or changes it.
TEST(TerminalHostStop, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
    const std::pair<int, const char*> stops[] = {{SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}};
    for (const auto& [stop, name] : stops) {
        SCOPED_TRACE(name);
        stopAndContinue(stop);
    }
}

// A SIGTSTP ignored when the program starts stays ignored: the program plays on.
TEST(TerminalHostStop, AnIgnoredStopStaysIgnored) {
    Start start{{"--terminal=sixel", "--keys", "enter@1", "--pass-ms", "100000"}};
    start.stopIgnored = true;
    Program program(start);
    ASSERT_TRUE(program.readUntilPicture()) << "no picture";
    ASSERT_TRUE(program.readUntilQuiet(0.5, 10));
    kill(program.pid(), SIGTSTP);
    EXPECT_EQ(program.waitForChange(1.0), Program::Change::Nothing) << "stopped by an ignored SIGTSTP";
    EXPECT_EQ(program.settings().c_lflag & kLineMode, 0u) << "the terminal was given back";
    program.type("\r");
    ASSERT_EQ(program.waitForChange(10), Program::Change::Ended);
    EXPECT_EQ(program.status(), 0);
    const std::string& output = program.output();
    EXPECT_EQ(output.find("\x1b[?1049l"), output.rfind("\x1b[?1049l")) << "the normal screen came back before the end";
}

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// A terminal that answers as one with kitty's keyboard mode, so that both
// screen modes are pushed (the alternate screen and kitty's); the replay's
// first page, then a pause of 2300 s.
Start kittyModeInALongPause() {
    Start start{{"--terminal=sixel", "--keys", "enter@1", "--pass-ms", "100000"}};
    start.answers = "\x1b[?0u\x1b[?62;4c";
    return start;
}

// The picture shown, and kitty's keyboard mode pushed once.
void awaitPictureInKittyMode(Program& program) {
    ASSERT_TRUE(program.readUntilPicture()) << "no picture";
    ASSERT_TRUE(program.readUntilQuiet(0.3, 10));
    ASSERT_EQ(occurrences(program.output(), "\x1b[>1u"), 1u) << "kitty's keyboard mode not taken";
}

// Job control in any order and number: every push of the screen's modes
// (the alternate screen, kitty's keyboard mode) gets one pop, whatever
// stops and continues came between, and at the end the terminal is as it
// was. A SIGCONT finds the modes pushed unless a stop the program saw
// popped them; after SIGSTOP, which it cannot see, it has not either.
TEST(TerminalHostStop, PushesAndPopsOfTheScreensModesBalanceOverAnyStopsAndContinues) {
    enum class Send { Storm, Rounds, Random };
    struct Case {
        const char* what;
        Send send;
        std::vector<int> signals;  // Storm: sent back to back; Rounds: each waited for
    };
    const Case cases[] = {
        {"a storm of SIGCONT", Send::Storm, std::vector<int>(30, SIGCONT)},
        {"SIGTSTP and SIGCONT in turn", Send::Rounds, {SIGTSTP, SIGCONT, SIGTSTP, SIGCONT, SIGTSTP, SIGCONT}},
        {"SIGSTOP and SIGCONT in turn", Send::Rounds, {SIGSTOP, SIGCONT, SIGCONT, SIGSTOP, SIGCONT}},
        {"stops of both kinds mixed", Send::Rounds, {SIGSTOP, SIGCONT, SIGTSTP, SIGCONT, SIGCONT, SIGSTOP, SIGCONT}},
        {"SIGTSTP, SIGSTOP and SIGCONT at random", Send::Random, {SIGTSTP, SIGSTOP, SIGCONT, SIGCONT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(kittyModeInALongPause());
        ASSERT_NO_FATAL_FAILURE(awaitPictureInKittyMode(program));

        std::minstd_rand random(7);
        switch (c.send) {
            case Send::Storm:
                for (const int signal : c.signals) kill(program.pid(), signal);
                break;
            case Send::Rounds: {
                bool stopped = false;
                for (const int signal : c.signals) {
                    kill(program.pid(), signal);
                    const bool continuing = signal == SIGCONT;
                    if (continuing && !stopped) {
                        EXPECT_EQ(program.waitForChange(0.3), Program::Change::Nothing);
                    } else {
                        EXPECT_EQ(program.waitForChange(5),
                                  continuing ? Program::Change::Continued : Program::Change::Stopped);
                    }
                    stopped = !continuing;
                    program.readFor(0.1);
                }
                break;
            }
            case Send::Random:
                for (int i = 0; i < 300; ++i) {
                    kill(program.pid(), c.signals[random() % c.signals.size()]);
                    program.readFor(static_cast<double>(random() % 4) / 1000);
                }
                break;
        }
        // Continued until it plays on, and the picture shown again.
        for (int tries = 0; tries < 50; ++tries) {
            program.waitForChange(0.1);
            if (!program.stoppedNow()) {
                program.readUntilQuiet(0.3, 5);
                if (!program.stoppedNow()) break;
            }
            kill(program.pid(), SIGCONT);
        }
        ASSERT_FALSE(program.stoppedNow());
        EXPECT_EQ(program.settings().c_lflag & kLineMode, 0u) << "continued in line mode";
        const std::string& output = program.output();
        const std::size_t lastShown = std::max(output.rfind("\x1b[?1049h"), output.rfind("\x1b[?25l"));
        EXPECT_FALSE(lastSixelFrame(output, lastShown).empty()) << "the picture is not shown again";

        program.type("\r");
        Program::Change change = Program::Change::Nothing;
        for (int looks = 0; looks < 20 && change != Program::Change::Ended; ++looks) change = program.waitForChange(1);
        ASSERT_EQ(change, Program::Change::Ended) << "Enter did not end it";
        EXPECT_EQ(program.status(), 0);
        EXPECT_TRUE(program.settingsAsBefore());
        EXPECT_EQ(occurrences(output, "\x1b[>1u"), occurrences(output, "\x1b[<u")) << "kitty's keyboard mode";
        EXPECT_EQ(occurrences(output, "\x1b[?1049h"), occurrences(output, "\x1b[?1049l")) << "the alternate screen";
        EXPECT_TRUE(endsWith(output, std::string("\x1b[<u") + std::string(kScreenBack)))
            << ::testing::PrintToString(output.substr(output.size() - std::min<std::size_t>(output.size(), 60)));
    }
}

// Killed at once after a stop: every push of the screen's modes still gets
// one pop. Continued and killed before it looks at the terminal again, the
// kill pops nothing a second time (that would pop the shell's own keyboard
// mode and leave its screen): SIGCONT and two end signals are sent back to
// back while it is stopped, so the end signals wait for it to go on and
// come before its next look, and the second (SIGTERM: the lower number,
// SIGINT, is delivered first) kills it at once. Killed once the picture is
// back, the kill pops the modes pushed again.
TEST(TerminalHostStop, AKillAtOnceAfterAStopPopsWhatIsPushedOnce) {
    struct Case {
        const char* what;
        bool pictureBack;  // killed once the picture is shown again
    };
    const Case cases[] = {{"killed right as it goes on", false}, {"killed once the picture is back", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(kittyModeInALongPause());
        ASSERT_NO_FATAL_FAILURE(awaitPictureInKittyMode(program));

        kill(program.pid(), SIGTSTP);
        ASSERT_EQ(program.waitForChange(10), Program::Change::Stopped);
        program.readFor(0.2);
        const std::size_t beforeContinue = program.output().size();
        kill(program.pid(), SIGCONT);
        if (c.pictureBack) {
            ASSERT_EQ(program.waitForChange(10), Program::Change::Continued);
            ASSERT_TRUE(program.readUntilPicture(beforeContinue, 10)) << "continued without the picture";
            ASSERT_TRUE(program.readUntilQuiet(0.3, 10));
        }
        kill(program.pid(), SIGINT);
        kill(program.pid(), SIGTERM);
        Program::Change change = Program::Change::Nothing;
        for (int looks = 0; looks < 20 && change != Program::Change::Ended; ++looks) change = program.waitForChange(1);
        ASSERT_EQ(change, Program::Change::Ended) << "not killed";
        EXPECT_EQ(program.status(), 128 + SIGTERM);
        EXPECT_TRUE(program.settingsAsBefore());
        const std::string& output = program.output();
        EXPECT_NE(output.find("stopped at once by SIGTERM"), std::string::npos) << "not a kill at once";
        EXPECT_EQ(occurrences(output, "\x1b[>1u"), occurrences(output, "\x1b[<u")) << "kitty's keyboard mode";
        EXPECT_EQ(occurrences(output, "\x1b[?1049h"), occurrences(output, "\x1b[?1049l")) << "the alternate screen";
    }
}

TEST(TerminalHostEnd, AnAnswerThatComesLateIsNotLeftForTheShell) {
    // A terminal too small for the picture: the program ends soon after its
    // questions, which this terminal answers only half a second later.
    Start start;
    start.arguments = {"--terminal=kitty"};
    start.size = winsize{5, 10, 50, 40};
    Program program(start);
    ASSERT_TRUE(program.readUntil([](const std::string& out) { return out.find("\x1b[c") != std::string::npos; }, 5));
    usleep(500 * 1000);
    program.type("\x1b[?62;4c");
    ASSERT_EQ(program.waitForChange(10), Program::Change::Ended);
    EXPECT_EQ(program.status(), 2);
    EXPECT_TRUE(program.settingsAsBefore());
    EXPECT_EQ(program.unreadInput(), 0);
}

}  // namespace
