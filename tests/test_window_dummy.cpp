// The window host run in full with SDL's dummy video driver (no display
// needed): the window's shape, full screen, screenshots and the note over
// the picture, keys pressed in the window, the Pause key, the title and the
// pacing, with key presses pushed as SDL events at chosen polls.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cartoon/cartoon.h"
#include "cartoon/cartoon_state.h"
#include "host/files/page_png.h"
#include "host/window/picture_scaler.h"
#include "host/window/window_host.h"
#include "services/failure_numbers.h"
#include "services/lifecycle.h"
#include "services/screen.h"
#include "services/text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A key pressed in the window.
void press(SDL_Scancode key, Uint16 modifiers = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    event.key.keysym.mod = modifiers;
    SDL_PushEvent(&event);
}

class WindowDummy : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        folder_ = fs::temp_directory_path() / ("cartoon-window-test-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "config");
        fs::create_directories(folder_ / "pictures");
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);  // no user-dirs.dirs there
        setenv("XDG_PICTURES_DIR", (folder_ / "pictures").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the program (or `entry`) in a window; `atPoll` is called at each
    // poll with the host, `whilePaused` at each look at the events while
    // Pause holds it, `whilePrompting` while the failure prompt waits.
    int run(host::WindowSettings settings, std::vector<host::ScriptedKey> keys,
            const std::function<void(long long, host::WindowHost&)>& atPoll,
            const std::function<void(host::WindowHost&)>& whilePaused = {},
            std::chrono::seconds longest = std::chrono::seconds(5),
            const std::function<void(host::WindowHost&)>& whilePrompting = {},
            const svc::ProgramEntry& entry = cartoon::programEntry()) {
        host::WindowHost* running = nullptr;
        settings.afterPollEvents = [&](long long poll) { atPoll(poll, *running); };
        if (whilePaused) settings.whilePaused = [&] { whilePaused(*running); };
        if (whilePrompting) settings.whilePrompting = [&] { whilePrompting(*running); };
        host::WindowHost window(settings, std::move(keys));
        running = &window;
        // A run that does not end by itself within `longest` is closed, as if
        // by the window's close button, so that a fault fails the test instead of hanging it.
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!ended.wait_for(lock, longest, [&] { return done; })) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        });
        const int status = svc::runProgram(window, entry, nullptr);
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_one();
        watchdog.join();
        return status;
    }

    static host::WindowSettings quick() {
        host::WindowSettings settings;
        settings.pacing = {0, 0};
        return settings;
    }

    fs::path folder_;
};

// Enter at the first commit ends the drawing: polls 2k and 2k+1 are replay
// cycle k's pacing and end-of-cycle polls.
constexpr long long pacingPoll(int cycle) { return 2 * cycle; }
constexpr long long endOfCyclePoll(int cycle) { return 2 * cycle + 1; }
const std::vector<host::ScriptedKey> kEnterFirst = {{1, {0x0D, 0x1C}}};

TEST_F(WindowDummy, TheWindowIsFourByThreeAndFitsTheScreen) {
    struct Case {
        int scale;
        bool aspect;
        int width, height;
    };
    // The dummy display is 1024x768.
    const Case cases[] = {{0, true, 960, 720}, {2, true, 640, 480}, {16, true, 960, 720}, {0, false, 960, 600}};
    for (const Case& c : cases) {
        host::WindowSettings settings = quick();
        settings.scale = c.scale;
        settings.aspectCorrection = c.aspect;
        int width = 0, height = 0, minimumWidth = 0, minimumHeight = 0;
        const int status =
            run(settings, {{1, {0x0D, 0x1C}}, {2, {0x1B, 0x01}}}, [&](long long poll, host::WindowHost& window) {
                if (poll != 1) return;
                SDL_GetWindowSize(window.window(), &width, &height);
                SDL_GetWindowMinimumSize(window.window(), &minimumWidth, &minimumHeight);
            });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(width, c.width) << "scale " << c.scale;
        EXPECT_EQ(height, c.height) << "scale " << c.scale;
        EXPECT_EQ(minimumWidth, 320);
        EXPECT_EQ(minimumHeight, c.aspect ? 240 : 200);
    }
}

TEST_F(WindowDummy, AltEnterAndF11ToggleFullScreenAndReachNoPoll) {
    std::map<long long, bool> fullscreenAt;
    const int status = run(quick(), {{1, {0x0D, 0x1C}}, {12, {0x1B, 0x01}}}, [&](long long poll, host::WindowHost& w) {
        fullscreenAt[poll] = w.fullscreen();
        if (poll == 2) press(SDL_SCANCODE_RETURN, KMOD_LALT);
        if (poll == 4) press(SDL_SCANCODE_F11);
        if (poll == 6) press(SDL_SCANCODE_KP_ENTER, KMOD_RALT);
        if (poll == 8) press(SDL_SCANCODE_F11);
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fullscreenAt[2]);
    EXPECT_TRUE(fullscreenAt[4]);
    EXPECT_FALSE(fullscreenAt[6]);
    EXPECT_TRUE(fullscreenAt[8]);
    EXPECT_FALSE(fullscreenAt[10]);
    // Alt+Enter is not Enter: the replay went on to the scripted Escape.
    EXPECT_EQ(fullscreenAt.rbegin()->first, 12);
}

TEST_F(WindowDummy, ThePointerHidesOverTheFullScreenPictureWhileStill) {
    host::WindowSettings settings = quick();
    settings.pacing.passMilliseconds = 80;  // pauses of 1.84 s
    std::map<long long, int> cursorAt;
    const int status =
        run(settings, {{1, {0x0D, 0x1C}}, {pacingPoll(2), {0x1B, 0x01}}}, [&](long long poll, host::WindowHost&) {
            cursorAt[poll] = SDL_ShowCursor(SDL_QUERY);
            if (poll == pacingPoll(1) || poll == endOfCyclePoll(1)) press(SDL_SCANCODE_F11);
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cursorAt[pacingPoll(1)], SDL_ENABLE);       // in a window
    EXPECT_EQ(cursorAt[endOfCyclePoll(1)], SDL_DISABLE);  // full screen, still for 1.84 s
    EXPECT_EQ(cursorAt[pacingPoll(2)], SDL_ENABLE);       // in a window again
}

TEST_F(WindowDummy, F12SavesTheShownPageNeverOverwritingAndInOrder) {
    // Names of the next few seconds already taken: none may be written over.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long firstStamp = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::vector<fs::path> taken;
    for (long long stamp = firstStamp; stamp < firstStamp + 3000; ++stamp) {
        const std::time_t seconds = static_cast<std::time_t>(stamp / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        char name[64];
        const std::size_t length = std::strftime(name, sizeof name, "cartoon-%Y%m%d-%H%M%S", &local);
        std::snprintf(name + length, sizeof name - length, "-%03lld.png", stamp % 1000);
        taken.push_back(folder_ / "pictures" / name);
        std::ofstream(taken.back()) << "mine";
    }
    host::WindowSettings settings = quick();
    settings.pacing.passMilliseconds = 1;
    // The pages shown so far when each F12 was pressed (the page on the
    // screen is the latest of them, or an earlier one while the display
    // has not caught up; never the page due next).
    std::vector<std::vector<svc::Page>> shownBefore;
    std::vector<svc::Page> shown;
    std::vector<std::string> titles;
    long long firstEndOfCycle = 0;  // the whole picture is drawn first
    const int status = run(settings, {}, [&](long long poll, host::WindowHost& w) {
        titles.push_back(w.title());
        if (shown.empty() || shown.back() != svc::screen.pages[0]) shown.push_back(svc::screen.pages[0]);
        if (!firstEndOfCycle && w.title().find("a page") != std::string::npos) firstEndOfCycle = poll;
        if (!firstEndOfCycle) return;
        const long long cycle = (poll - firstEndOfCycle) / 2 + 1;
        if ((poll - firstEndOfCycle) % 2 != 0) return;
        // Pressed after the pause of cycles 2 and 3, before the next page is
        // copied: it is handled while that page waits for its time, and must
        // save the page on the screen.
        if (cycle == 2 || cycle == 3) {
            shownBefore.push_back(shown);
            press(SDL_SCANCODE_F12);
        }
        if (cycle == 4) press(SDL_SCANCODE_F12, KMOD_LSHIFT);
        if (cycle == 5) press(SDL_SCANCODE_ESCAPE);
    });
    EXPECT_EQ(status, 0);
    for (const fs::path& file : taken) {
        std::ifstream in(file);
        std::string text;
        in >> text;
        ASSERT_EQ(text, "mine") << file;
    }
    std::vector<std::string> saved;
    for (const auto& entry : fs::directory_iterator(folder_ / "pictures"))
        if (std::find(taken.begin(), taken.end(), entry.path()) == taken.end()) saved.push_back(entry.path().string());
    std::sort(saved.begin(), saved.end());
    ASSERT_EQ(saved.size(), 3u);
    // Sorted by name they are in the order taken: two pages, then the scaled picture.
    EXPECT_EQ(saved[2].find("-scaled.png"), saved[2].size() - 11) << saved[2];
    for (int i = 0; i < 2; ++i) {
        svc::Page page{};
        svc::RgbPalette palette{};
        std::string error;
        ASSERT_TRUE(host::readPagePng(saved[i], page, palette, error)) << error;
        const auto& before = shownBefore[i];
        EXPECT_NE(std::find(before.end() - std::min<std::ptrdiff_t>(3, std::ssize(before)), before.end(), page),
                  before.end())
            << "screenshot " << i << " is none of the pages shown last before F12";
        EXPECT_NE(std::count_if(page.begin(), page.end(), [](std::uint8_t c) { return c != 0; }), 0);
    }
    // The scaled picture is the window's picture: 960x720 at 4:3.
    std::ifstream png(saved[2], std::ios::binary);
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    const auto big = [&](int at) {
        return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
    };
    EXPECT_EQ(big(16), 960);
    EXPECT_EQ(big(20), 720);
    // The title said so.
    EXPECT_NE(std::find_if(titles.begin(), titles.end(),
                           [](const std::string& t) { return t.find("saved cartoon-") != std::string::npos; }),
              titles.end());
}

TEST_F(WindowDummy, ScreenshotsGoToThePicturesFolderThatExists) {
    struct Case {
        const char* userDirsLine;  // in $XDG_CONFIG_HOME/user-dirs.dirs, if any
        const char* environment;   // XDG_PICTURES_DIR, relative to the test folder
        bool homePictures;         // whether ~/Pictures exists
        const char* expected;      // the folder, relative to the test folder
    };
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Shots\"", "other", true, "home/Shots"},
        {nullptr, "other", true, "other"},
        {nullptr, nullptr, true, "home/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Missing\"", nullptr, false, "cwd"},
    };
    const fs::path before = fs::current_path();
    const char* homeVariable = std::getenv("HOME");
    const std::string home = homeVariable ? homeVariable : "";
    for (const Case& c : cases) {
        fs::remove_all(folder_);
        for (const char* sub : {"config", "home/Shots", "other", "cwd"}) fs::create_directories(folder_ / sub);
        if (c.homePictures) fs::create_directories(folder_ / "home/Pictures");
        if (c.userDirsLine)
            std::ofstream(folder_ / "config/user-dirs.dirs") << "# made by a test\n" << c.userDirsLine << "\n";
        setenv("HOME", (folder_ / "home").c_str(), 1);
        if (c.environment)
            setenv("XDG_PICTURES_DIR", (folder_ / c.environment).c_str(), 1);
        else
            unsetenv("XDG_PICTURES_DIR");
        fs::current_path(folder_ / "cwd");
        std::vector<std::string> saved;
        const int status =
            run(quick(), {{1, {0x0D, 0x1C}}, {pacingPoll(1), {0x1B, 0x01}}}, [&](long long poll, host::WindowHost& w) {
                if (poll == 1) press(SDL_SCANCODE_F12);
                saved = w.savedScreenshots();
            });
        fs::current_path(before);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(saved.size(), 1u) << c.expected;
        EXPECT_EQ(fs::path(saved[0]).parent_path(), folder_ / c.expected);
    }
    setenv("HOME", home.c_str(), 1);
}

TEST_F(WindowDummy, ASingleEnterEndsTheReplayEvenInAnHourLongPause) {
    struct Case {
        double passMilliseconds;
        long long pressedAt, endsAt;
    };
    const Case cases[] = {
        // Pressed in a pause of 23 hours: the pause is cut short and the end-of-cycle poll takes it.
        {3600000, pacingPoll(1), endOfCyclePoll(1)},
        // Pressed while the next page is being shown, before its pacing poll,
        // which must not swallow it.
        {1, endOfCyclePoll(1), endOfCyclePoll(2)},
    };
    for (const Case& c : cases) {
        host::WindowSettings settings = quick();
        settings.pacing.passMilliseconds = c.passMilliseconds;
        long long lastPoll = 0;
        Clock::time_point pressed{};
        const int status = run(settings, kEnterFirst, [&](long long poll, host::WindowHost&) {
            lastPoll = poll;
            if (poll == c.pressedAt) {
                press(SDL_SCANCODE_RETURN);  // handled at the next look at the events
                pressed = Clock::now();
            }
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lastPoll, c.endsAt) << "pressed at poll " << c.pressedAt;
        EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(2));
    }
}

TEST_F(WindowDummy, EnterInAnHourLongStrokeEndsTheDrawingAtOnce) {
    host::WindowSettings settings = quick();
    settings.pacing.strokeMilliseconds = 3600000;
    long long lastPoll = 0;
    const Clock::time_point started = Clock::now();
    // Enter pressed after the first commit's poll is taken by the second
    // commit, an hour later but for the wait cut short; Escape then ends
    // the replay at its first pacing poll.
    const int status = run(settings, {{3, {0x1B, 0x01}}}, [&](long long poll, host::WindowHost&) {
        lastPoll = poll;
        if (poll == 1) press(SDL_SCANCODE_RETURN);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastPoll, 3);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

TEST_F(WindowDummy, ArrowsActOncePerPressAndEscapeEndsAfterThem) {
    host::WindowSettings settings = quick();
    settings.pacing.passMilliseconds = 1;
    std::vector<float> delays;
    long long lastPoll = 0;
    const int status = run(settings, kEnterFirst, [&](long long poll, host::WindowHost&) {
        lastPoll = poll;
        if (poll == pacingPoll(1)) {
            // A burst in one pause: each acts once, in order, one a cycle.
            press(SDL_SCANCODE_RIGHT);
            press(SDL_SCANCODE_LEFT);
            press(SDL_SCANCODE_LEFT);
            press(SDL_SCANCODE_ESCAPE);
        }
        if (poll % 2 == 1) delays.push_back(static_cast<float>(cartoon::state.delayCount.extended()));
    });
    EXPECT_EQ(status, 0);
    // After cycle 1 nothing was handed yet; then 11.5, 23, 46; Escape at cycle 5's pacing poll.
    const std::vector<float> want = {23, 11.5f, 23, 46};
    EXPECT_EQ(std::vector<float>(delays.begin() + 1, delays.end()), want);
    EXPECT_EQ(lastPoll, pacingPoll(5));
}

TEST_F(WindowDummy, PauseHoldsTheProgramUntilTheNextKeyWhichIsNoKeyForTheCartoon) {
    struct Case {
        const char* name;
        std::vector<host::ScriptedKey> script;
        long long pausedAt;  // the poll after which Pause is pressed
        long long endsAt;
    };
    const svc::Keystroke enter{0x0D, 0x1C}, escape{0x1B, 0x01};
    const Case cases[] = {
        // The Enter that ends the hold would otherwise end the replay at once.
        {"in the replay", {{1, enter}, {pacingPoll(3), escape}}, pacingPoll(1), pacingPoll(3)},
        // It would otherwise end the drawing at poll 4, and the scripted
        // Enter would then fall on an end-of-cycle poll and end the program.
        {"while drawing", {{50, enter}, {53, escape}}, 3, 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::WindowSettings settings = quick();
        settings.pacing.passMilliseconds = 1;
        long long lastPoll = 0;
        int looks = 0;
        std::vector<long long> pollsWhileHeld;
        std::vector<std::string> titlesWhileHeld;
        std::size_t screenshotsWhileHeld = 0;
        const int status = run(
            settings, c.script,
            [&](long long poll, host::WindowHost&) {
                lastPoll = poll;
                if (poll == c.pausedAt) press(SDL_SCANCODE_PAUSE);
            },
            [&](host::WindowHost& w) {
                ++looks;
                pollsWhileHeld.push_back(lastPoll);
                titlesWhileHeld.push_back(w.title());
                screenshotsWhileHeld = w.savedScreenshots().size();
                // The window's own keys and Shift alone do not end the hold; Enter does.
                if (looks == 2) press(SDL_SCANCODE_F12);
                if (looks == 3) press(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
                if (looks == 5) press(SDL_SCANCODE_RETURN);
            });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lastPoll, c.endsAt);
        ASSERT_GE(looks, 5);
        // No poll while held: the program stood still at its wait.
        EXPECT_EQ(pollsWhileHeld.front(), c.pausedAt);
        EXPECT_EQ(pollsWhileHeld.back(), c.pausedAt);
        for (const std::string& title : titlesWhileHeld) EXPECT_EQ(title, "cartoon \u2014 paused: any key goes on");
        EXPECT_EQ(screenshotsWhileHeld, 1u);
    }
}

// While it exists, standard output is a pseudo-terminal: the failure
// report's prompt is shown only when the output is the console.
class OutputOnATerminal {
public:
    OutputOnATerminal() {
        std::fflush(stdout);
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        fcntl(master_, F_SETFL, O_NONBLOCK);
        saved_ = dup(STDOUT_FILENO);
        dup2(slave_, STDOUT_FILENO);
    }
    ~OutputOnATerminal() {
        std::fflush(stdout);
        if (saved_ >= 0) dup2(saved_, STDOUT_FILENO), close(saved_);
        if (master_ >= 0) close(master_), close(slave_);
    }
    OutputOnATerminal(const OutputOnATerminal&) = delete;
    OutputOnATerminal& operator=(const OutputOnATerminal&) = delete;
    // What was written to it so far.
    std::string written() {
        char bytes[4096];
        for (ssize_t n; (n = read(master_, bytes, sizeof bytes)) > 0;) text_.append(bytes, static_cast<std::size_t>(n));
        return text_;
    }

private:
    int master_ = -1, slave_ = -1, saved_ = -1;
    std::string text_;
};

// At a failure's prompt the title says what the prompt waits for. Pause
// holds it, as it holds the program, and the title says so; the key after
// it only goes on (Shift alone does not), and the prompt then waits for a
// key of its own.
TEST_F(WindowDummy, AtTheFailurePromptPauseHoldsAndTheTitleSaysWhatItWaitsFor) {
    static const svc::ProgramEntry failing{[] {},
                                           [] {
                                               svc::printLine("1");
                                               svc::setScreenMode(7, svc::kOmitted, 1, 0);
                                               svc::raiseFailure(svc::kFailureIllegalFunctionCall);
                                           }};
    const std::string prompting = "cartoon \u2014 any key ends it", held = "cartoon \u2014 paused: any key goes on";
    enum class Phase { Prompting, Pausing, Held, GoingOn, Answered } phase = Phase::Prompting;
    std::vector<std::string> titlesBeforePause, titlesHeld, titlesAfterHold;
    int looksHeld = 0, looksAfterHold = 0;
    std::string written;
    auto terminal = std::make_unique<OutputOnATerminal>();
    const int status = run(
        quick(), {}, [](long long, host::WindowHost&) {}, {}, std::chrono::seconds(10),
        [&](host::WindowHost& w) {
            switch (phase) {
                case Phase::Prompting:
                    titlesBeforePause.push_back(w.title());
                    press(SDL_SCANCODE_PAUSE);
                    phase = Phase::Pausing;
                    break;
                case Phase::Pausing:
                    if (w.title() == held) phase = Phase::Held;
                    break;
                case Phase::Held:
                    titlesHeld.push_back(w.title());
                    if (++looksHeld == 2) press(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
                    if (looksHeld == 4) {
                        press(SDL_SCANCODE_RETURN);
                        phase = Phase::GoingOn;
                    }
                    break;
                case Phase::GoingOn:
                    if (w.title() == held) break;
                    titlesAfterHold.push_back(w.title());
                    if (++looksAfterHold == 3) {
                        press(SDL_SCANCODE_A);
                        phase = Phase::Answered;
                    }
                    break;
                case Phase::Answered: break;
            }
        },
        failing);
    written = terminal->written();
    terminal.reset();  // what the test says goes to its own output again
    EXPECT_EQ(status, svc::kFailureIllegalFunctionCall);
    EXPECT_NE(written.find("Hit any key to return to system"), std::string::npos) << written;
    EXPECT_EQ(phase, Phase::Answered) << "the prompt did not wait for a key after the hold";
    ASSERT_FALSE(titlesBeforePause.empty());
    EXPECT_EQ(titlesBeforePause.front(), prompting);
    for (const std::string& title : titlesHeld) EXPECT_EQ(title, held);
    EXPECT_EQ(titlesHeld.size(), 4u) << "Shift alone ended the hold";
    for (const std::string& title : titlesAfterHold) EXPECT_EQ(title, prompting);
}

TEST_F(WindowDummy, TheTitleSaysWhatTheKeysDoInEachPhase) {
    host::WindowSettings settings = quick();
    settings.pacing.passMilliseconds = 1;
    std::map<long long, std::string> titleAt, plainTitleAt;
    std::string titleHeld;
    const int status = run(
        settings, {{2, {0x0D, 0x1C}}},
        [&](long long poll, host::WindowHost& w) {
            titleAt[poll] = w.title();
            plainTitleAt[poll] = SDL_GetWindowTitle(w.window());
            if (poll == pacingPoll(1) + 1) press(SDL_SCANCODE_LEFT);  // acts at cycle 2's pacing poll
            if (poll == pacingPoll(3) + 1) press(SDL_SCANCODE_PAUSE);
            if (poll == pacingPoll(4) + 1) press(SDL_SCANCODE_ESCAPE);
        },
        [&](host::WindowHost& w) {
            titleHeld = w.title();
            press(SDL_SCANCODE_A);
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(titleAt[1], "cartoon \u2014 drawing: Enter skips");
    // Enter at poll 2 ends the drawing; the replay's cycles are one poll later than with kEnterFirst.
    EXPECT_EQ(titleAt[endOfCyclePoll(1) + 1], "cartoon \u2014 23 ms a page: \u2190/\u2192 change it, Esc ends");
    EXPECT_EQ(titleAt[endOfCyclePoll(2) + 1], "cartoon \u2014 46 ms a page: \u2190/\u2192 change it, Esc ends");
    EXPECT_EQ(titleHeld, "cartoon \u2014 paused: any key goes on");
    EXPECT_EQ(titleAt[endOfCyclePoll(3) + 1], "cartoon \u2014 46 ms a page: \u2190/\u2192 change it, Esc ends");
    // SDL's own title is plain ASCII.
    EXPECT_EQ(plainTitleAt[1], "cartoon - drawing: Enter skips");
    EXPECT_EQ(plainTitleAt[endOfCyclePoll(2) + 1], "cartoon - 46 ms a page: <-/-> change it, Esc ends");
}

// The window's picture as 8-bit RGB, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Picture windowPicture(SDL_Window* window) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    Picture picture{surface->w, surface->h, {}};
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x) {
            const Uint32 pixel = static_cast<const Uint32*>(surface->pixels)[y * (surface->pitch / 4) + x];
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(pixel, surface->format, &r, &g, &b);
            picture.rgb.insert(picture.rgb.end(), {r, g, b});
        }
    return picture;
}

// A page scaled as the window scales it, without anything over it.
Picture scaledPage(const svc::Page& page, const svc::RgbPalette& palette, int width, int height, bool aspect = true,
                   host::Scaling scaling = host::Scaling::Sharp) {
    host::PictureScaler scaler;
    scaler.setOutput(width, height, aspect, scaling);
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = (std::uint32_t{palette[i].red} << 16) | (palette[i].green << 8) | palette[i].blue;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    scaler.draw(page, colours, pixels.data(), width);
    Picture picture{width, height, {}};
    for (const std::uint32_t pixel : pixels)
        picture.rgb.insert(picture.rgb.end(),
                           {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                            static_cast<std::uint8_t>(pixel)});
    return picture;
}

Picture readRgbPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return picture;
    }
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) ADD_FAILURE() << image.message;
    return picture;
}

// The rows in which two pictures of one size differ: first and last, or -1.
std::pair<int, int> differingRows(const Picture& a, const Picture& b) {
    std::pair<int, int> rows{-1, -1};
    const std::size_t row = static_cast<std::size_t>(a.width) * 3;
    for (int y = 0; y < a.height; ++y)
        if (!std::equal(a.rgb.begin() + y * row, a.rgb.begin() + (y + 1) * row, b.rgb.begin() + y * row)) {
            if (rows.first < 0) rows.first = y;
            rows.second = y;
        }
    return rows;
}

TEST_F(WindowDummy, TheScreenshotNoteIsOverThePictureNeverInThePageOrTheScreenshot) {
    // Pages of 1.15 s: F12 at cycle 1's pacing poll; a page later, the note
    // up, the window looked at and Shift+F12 pressed; in the window, once
    // the note's 4 s are over, looked at once more.
    for (const bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "full screen" : "in a window");
        host::WindowSettings settings = quick();
        settings.pacing.passMilliseconds = 50;
        settings.fullscreen = fullscreen;
        Picture withNote, expected, afterNote, expectedAfter;
        std::array<svc::Page, svc::kPageCount> pages{};
        std::vector<std::string> saved;
        Clock::time_point shotPressed{};
        const auto atPoll = [&](long long poll, host::WindowHost& w) {
            saved = w.savedScreenshots();
            if (poll == pacingPoll(1)) press(SDL_SCANCODE_F12);
            if (poll == endOfCyclePoll(1)) {
                withNote = windowPicture(w.window());
                pages = svc::screen.pages;
                expected = scaledPage(pages[0], svc::screen.paletteRgb, withNote.width, withNote.height);
                press(SDL_SCANCODE_F12, KMOD_LSHIFT);
                shotPressed = Clock::now();
                if (fullscreen) press(SDL_SCANCODE_ESCAPE);
            }
            const bool noteOver = Clock::now() - shotPressed > std::chrono::milliseconds(4300);
            if (!fullscreen && poll > endOfCyclePoll(1) && poll % 2 == 1 && noteOver && afterNote.rgb.empty()) {
                afterNote = windowPicture(w.window());
                expectedAfter =
                    scaledPage(svc::screen.pages[0], svc::screen.paletteRgb, afterNote.width, afterNote.height);
                press(SDL_SCANCODE_ESCAPE);
            }
        };
        const int status = run(settings, kEnterFirst, atPoll, {}, std::chrono::seconds(15));
        EXPECT_EQ(status, 0);
        ASSERT_EQ(saved.size(), 2u);
        // The page saved is the page on the screen then, one of the ring's, untouched.
        svc::Page page{};
        svc::RgbPalette palette{};
        std::string error;
        ASSERT_TRUE(host::readPagePng(saved[0], page, palette, error)) << error;
        EXPECT_NE(std::find(pages.begin() + 1, pages.end(), page), pages.end());
        // The picture saved as shown while the note was up is one of the
        // ring's pages scaled, without the note.
        const Picture shot = readRgbPng(saved[1]);
        ASSERT_EQ(shot.width, withNote.width);  // 4:3 windows: no bars
        ASSERT_EQ(shot.height, withNote.height);
        EXPECT_TRUE(std::any_of(pages.begin() + 1, pages.end(), [&](const svc::Page& ring) {
            return differingRows(shot, scaledPage(ring, palette, shot.width, shot.height)).first < 0;
        }));
        // The window shows the note over the picture's foot, and nothing else differs.
        const auto [first, last] = differingRows(withNote, expected);
        EXPECT_GT(first, withNote.height * 3 / 4);
        EXPECT_LT(last, withNote.height);
        EXPECT_GT(last - first, 16) << "some lines of text";
        if (!fullscreen) {
            ASSERT_FALSE(afterNote.rgb.empty());
            EXPECT_EQ(differingRows(afterNote, expectedAfter), std::make_pair(-1, -1)) << "gone after 4 s";
        }
    }
}

TEST_F(WindowDummy, APresentDrawsWhatChangedAndTheWholeWindowWhenItMust) {
    // The host on its own, shown pages one by one. Before each step a pixel
    // of the black bar above the picture is marked: a present that draws
    // the window whole paints it black again, one that draws only what
    // changed leaves it. Either way the window shows the page as drawn
    // whole, with the note over its foot while there is one.
    struct Step {
        const char* name;
        std::function<void(svc::Page&, svc::RgbPalette&, host::WindowHost&)> act;
        bool whole;
        bool noteOver = false;
    };
    const auto dots = [](std::vector<std::pair<int, int>> places) {
        return [places](svc::Page& page, svc::RgbPalette&, host::WindowHost&) {
            for (const auto& [x, y] : places)
                page[y * svc::kPageWidth + x] = static_cast<std::uint8_t>(page[y * svc::kPageWidth + x] + 5) % 16;
        };
    };
    const auto nothing = [](svc::Page&, svc::RgbPalette&, host::WindowHost&) {};
    const Step steps[] = {
        {"the first page", nothing, true},
        {"dots changed", dots({{10, 10}, {11, 10}, {200, 150}, {319, 199}}), false},
        {"the same page again", nothing, false},
        {"the palette changed",
         [](svc::Page&, svc::RgbPalette& palette, host::WindowHost&) {
             palette[1] = {0x12, 0x34, 0x56};
         },
         true},
        {"a dot in a corner", dots({{0, 0}}), false},
        {"an expose",
         [](svc::Page&, svc::RgbPalette&, host::WindowHost& w) {
             SDL_Event event{};
             event.type = SDL_WINDOWEVENT;
             event.window.event = SDL_WINDOWEVENT_EXPOSED;
             event.window.windowID = SDL_GetWindowID(w.window());
             SDL_PushEvent(&event);
         },
         true},
        {"a resize to a size between whole multiples",
         [](svc::Page&, svc::RgbPalette&, host::WindowHost& w) { SDL_SetWindowSize(w.window(), 850, 600); }, true},
        {"dots changed at the new size", dots({{160, 100}, {0, 199}}), false},
        {"full screen", [](svc::Page&, svc::RgbPalette&, host::WindowHost&) { press(SDL_SCANCODE_F11); }, true},
        {"dots changed full screen", dots({{5, 6}, {300, 20}}), false},
        {"the note of a screenshot", [](svc::Page&, svc::RgbPalette&, host::WindowHost&) { press(SDL_SCANCODE_F12); },
         true, true},
        {"dots changed under the note", dots({{8, 190}, {9, 190}, {150, 50}}), true, true},
    };
    for (const host::Scaling scaling : {host::Scaling::Sharp, host::Scaling::Nearest, host::Scaling::Integer}) {
        SCOPED_TRACE(static_cast<int>(scaling));
        host::WindowSettings settings = quick();
        settings.aspectCorrection = false;  // 320x200 in the 4:3 windows: bars above and below
        settings.scaling = scaling;
        host::WindowHost window(settings);
        ASSERT_TRUE(window.openDisplay());
        SDL_SetWindowSize(window.window(), 1000, 700);
        window.pollStarted();
        svc::Page page{};
        for (int i = 0; i < svc::kPageWidth * svc::kPageHeight; ++i)
            page[i] = static_cast<std::uint8_t>((i / 3 + i / 960) % 16);
        svc::RgbPalette palette = svc::standardPalette();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            SDL_Surface* surface = SDL_GetWindowSurface(window.window());
            constexpr Uint32 kMark = 0x00ABCDEF;
            static_cast<Uint32*>(surface->pixels)[surface->w / 2] = kMark;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a refresh later: the page is due at once
            step.act(page, palette, window);
            window.showPage(page, palette);
            // The events, and what they make due; some (full screen's new
            // size) come a look later.
            for (int look = 0; look < 3; ++look) window.pollStarted();
            surface = SDL_GetWindowSurface(window.window());
            Uint32& mark = static_cast<Uint32*>(surface->pixels)[surface->w / 2];
            EXPECT_EQ(mark != kMark, step.whole) << "drawn whole";
            mark = SDL_MapRGB(surface->format, 0, 0, 0);  // the bar as it was
            const Picture shown = windowPicture(window.window());
            const Picture wanted = scaledPage(page, palette, shown.width, shown.height, false, scaling);
            const auto [first, last] = differingRows(shown, wanted);
            if (step.noteOver) {
                EXPECT_GT(first, shown.height * 3 / 4) << "the note, and nothing else, over the picture's foot";
            } else {
                EXPECT_EQ(first, -1) << shown.width << "x" << shown.height << ": rows " << first << " to " << last;
            }
        }
        window.closeDisplay();
    }
}

TEST_F(WindowDummy, TheDrawingAndTheReplayArePaced) {
    // 100 strokes of 2 ms, then 10 pages of 23 passes of 1 ms: loose bounds
    // that only catch pacing gone missing or doubled.
    host::WindowSettings settings;
    settings.pacing = {2, 1};
    std::map<long long, Clock::time_point> at;
    const int status = run(settings, {{101, {0x0D, 0x1C}}, {101 + 21, {0x1B, 0x01}}},
                           [&](long long poll, host::WindowHost&) { at[poll] = Clock::now(); });
    EXPECT_EQ(status, 0);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const double drawing = ms(at[101] - at[1]);
    const double replay = ms(at[101 + 21] - at[101 + 1]);
    EXPECT_GT(drawing, 100 * 2 * 0.5);  // a late start is made up, so less than nominal is possible
    // Loose upper bounds: they catch a pacing doubled or run away, not a
    // slow machine.
    EXPECT_LT(drawing, 100 * 2 * 10);
    EXPECT_GT(replay, 10 * 23 * 0.5);
    EXPECT_LT(replay, 10 * 23 * 10);
}

}  // namespace
