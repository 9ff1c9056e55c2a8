// The window host run in full with SDL's dummy video driver (no display
// needed): the window's shape, full screen, screenshots, keys pressed in the
// window and the pacing, with key presses pushed as SDL events at chosen polls.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cartoon/cartoon.h"
#include "cartoon/cartoon_state.h"
#include "host/files/page_png.h"
#include "host/window/window_host.h"
#include "services/lifecycle.h"
#include "services/screen.h"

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

    // Runs the program in a window; `atPoll` is called at each poll with the host.
    int run(host::WindowSettings settings, std::vector<host::ScriptedKey> keys,
            const std::function<void(long long, host::WindowHost&)>& atPoll) {
        host::WindowHost* running = nullptr;
        settings.afterPollEvents = [&](long long poll) { atPoll(poll, *running); };
        host::WindowHost window(settings, std::move(keys));
        running = &window;
        // A run that does not end by itself within 5 s is closed, as if by
        // the window's close button, so that a fault fails the test instead of hanging it.
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!ended.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        });
        const int status = svc::runProgram(window, cartoon::programEntry(), nullptr);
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
