/*
 * Finds out what the terminal can show and picks the way the picture is drawn on it. The
 * environment variables decide which questions probePlan writes; probeTerminal sends them, and a
 * KeyDecoder turns the bytes that come back into inputs that ProbeAnswers gathers into abilities.
 * From those, chooseRoute takes a route and a layout, or says why there is none. The device
 * attributes answer marks the end of a probe: once the planned number has come, nothing more is
 * waited for. A probe that gives up earlier notes the time, and awaitLateAnswer counts from there
 * to take in what still arrives.
 */
#include "host/terminal/terminal_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/terminal/terminal_keys.h"

namespace host::terminal {

// Answers come back in the order of the questions, and a terminal stays silent on those it does
// not know. So the one nearly all terminals answer goes last: when it arrives, no earlier answer
// is still to come. The colour 1;2;3 is set just before its state is asked for and reset right
// after, so that it colours no later text.
std::string probeQuestions() {
    return "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty graphics: can it take a 1x1 image?
           "\x1b[?u"                                     // kitty keyboard protocol flags
           "\x1b[14t"                                    // the text area in pixels
           "\x1b[16t"                                    // one cell in pixels
           "\x1b[38;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"       // a 24-bit colour: is it kept as set?
           "\x1b[c";                                     // primary device attributes, answered last
}

namespace {

// The same bytes as in probeQuestions, here singly so that each can be wrapped for tmux by itself.
constexpr std::string_view kKittyGraphicsQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";

}  // namespace

std::string tmuxPassthrough(std::string_view bytes) {
    std::string out = "\x1bPtmux;";
    out.reserve(bytes.size() + bytes.size() / 8 + 16);
    for (const char byte : bytes) {
        if (byte == '\x1b') out += '\x1b';
        out += byte;
    }
    return out + "\x1b\\";
}

// Besides the questions, the plan says how many device attributes answers to wait for. Outside a
// multiplexer that is one.
ProbePlan probePlan(const TerminalEnvironment& environment) {
    if (!environment.multiplexer) return {probeQuestions(), 1};
    ProbePlan plan;
    // With passthrough two terminals answer: the one around tmux, through the wrapping, and tmux
    // itself. Counting both keeps the probe from ending at tmux's own answer while the outer
    // terminal's, which tells of graphics, is still on its way.
    if (environment.passthrough()) {
        plan.questions = tmuxPassthrough(kKittyGraphicsQuery) + tmuxPassthrough(kDeviceAttributesQuery);
        plan.deviceAttributes = 2;
    }
    // Asked before the device attributes, so that the type is known by the time the last awaited
    // answer ends the probe.
    plan.questions += "\x1b[>c";  // which terminal: tmux and screen say so
    plan.questions += kDeviceAttributesQuery;
    return plan;
}

namespace {

// Takes a long long so that a product of cell size and count can be tested before it is narrowed
// to int.
bool possiblePixels(long long pixels) { return pixels > 0 && pixels <= kLargestPixels; }

}  // namespace

// The size as the kernel holds it. When the call fails everything stays 0, and the pixel size is
// taken only when both sides are possible, so one side is never known without the other.
TerminalSize driverSize(int fd) {
    TerminalSize size;
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        size.columns = ws.ws_col;
        size.rows = ws.ws_row;
        if (possiblePixels(ws.ws_xpixel) && possiblePixels(ws.ws_ypixel)) {
            size.pixelWidth = ws.ws_xpixel;
            size.pixelHeight = ws.ws_ypixel;
        }
    }
    return size;
}

// Abilities are only ever added: an answer that lacks one does not take back what an earlier
// answer showed. That matters inside tmux, where two terminals answer the same question.
void ProbeAnswers::take(const TerminalInput& input) {
    switch (input.kind) {
        case TerminalInput::Kind::Key: abilities.typed.push_back(input.key); break;
        case TerminalInput::Kind::KittyGraphics: abilities.kittyGraphics |= input.text == "OK"; break;
        case TerminalInput::Kind::KittyKeyboard: abilities.kittyKeyboard = true; break;
        case TerminalInput::Kind::StatusString: {
            // "0;38:2::1:2:3m" (xterm), "38:2:1:2:3m" (kitty), or with semicolons.
            std::string setting = input.text;
            // With one separator, two searches cover all three spellings: "0;38;2;1;2;3m" becomes
            // "0:38:2:1:2:3m", which holds "38:2:1:2:3m".
            std::replace(setting.begin(), setting.end(), ';', ':');
            abilities.trueColour |=
                setting.find("38:2:1:2:3m") != std::string::npos || setting.find("38:2::1:2:3m") != std::string::npos;
            break;
        }
        case TerminalInput::Kind::PixelSize:
            // The terminal reports height before width. An answer with other than two numbers, or
            // with an impossible one, leaves the earlier values alone.
            if (input.numbers.size() == 2 && possiblePixels(input.numbers[0]) && possiblePixels(input.numbers[1])) {
                areaHeight = input.numbers[0];
                areaWidth = input.numbers[1];
            }
            break;
        case TerminalInput::Kind::CellSize:
            if (input.numbers.size() == 2 && possiblePixels(input.numbers[0]) && possiblePixels(input.numbers[1])) {
                cellHeight = input.numbers[0];
                cellWidth = input.numbers[1];
            }
            break;
        case TerminalInput::Kind::DeviceAttributes:
            abilities.answered = true;
            ++abilities.deviceAttributes;
            // The first number names the terminal's class, so the search starts at the second; a 4
            // among the rest stands for sixel. Example: 62;4;22 sets it, 64;22 does not.
            for (std::size_t i = 1; i < input.numbers.size(); ++i) abilities.sixel |= input.numbers[i] == 4;
            break;
        case TerminalInput::Kind::TerminalType:
            // Only the first type reported counts; a negative value means none has come.
            if (abilities.terminalType < 0 && !input.numbers.empty()) abilities.terminalType = input.numbers[0];
            break;
        case TerminalInput::Kind::Pause:  // pressed before the program started: nothing to hold
        case TerminalInput::Kind::Ignored: break;
    }
}

TerminalSize ProbeAnswers::finish(TerminalSize driver) const {
    // The pixel size: the driver's if it knows it, else the terminal's answers.
    TerminalSize size = driver;
    if (possiblePixels(size.pixelWidth) && possiblePixels(size.pixelHeight)) return size;
    // Wide products: the cells' sizes and counts are each far from int's end, not both.
    const long long fromCellsWidth = static_cast<long long>(cellWidth) * size.columns;
    const long long fromCellsHeight = static_cast<long long>(cellHeight) * size.rows;
    // The measured area goes before the product of cells, which misses any pixels left over at the
    // edges. Example for the product: cells of 10x20 in 160 columns and 50 rows give 1600x1000.
    if (areaWidth > 0 && areaHeight > 0) {
        size.pixelWidth = areaWidth;
        size.pixelHeight = areaHeight;
    } else if (possiblePixels(fromCellsWidth) && possiblePixels(fromCellsHeight)) {
        size.pixelWidth = static_cast<int>(fromCellsWidth);
        size.pixelHeight = static_cast<int>(fromCellsHeight);
    } else {
        // Both sides become 0, which TerminalSize reads as unknown, even if the driver gave one of
        // them.
        size.pixelWidth = size.pixelHeight = 0;
    }
    return size;
}

// Writes the questions and reads the answers in one loop, until the planned number of device
// attributes has come, the time is up or the terminal is gone. Keys pressed meanwhile arrive among
// the answers and are kept in `typed`.
TerminalAbilities probeTerminal(int fd, int timeoutMilliseconds, const TerminalEnvironment& environment) {
    const TerminalSize driver = driverSize(fd);
    const ProbePlan plan = probePlan(environment);
    const std::string& questions = plan.questions;
    std::size_t written = 0;
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole probe: each round waits only for what is left, so a steady
    // trickle of input cannot prolong it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    KeyDecoder decoder;
    ProbeAnswers answers;
    while (answers.abilities.deviceAttributes < plan.deviceAttributes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // Room to write is watched for only while questions remain. A terminal is nearly always
        // writable, so poll would otherwise return at once each time and the loop would spin.
        pollfd watch{fd, static_cast<short>(POLLIN | (written < questions.size() ? POLLOUT : 0)), 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (watch.revents & POLLOUT) {
            // A write may take only part of the questions; `written` marks where the next round
            // goes on.
            const ssize_t n = write(fd, questions.data() + written, questions.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
        // A hangup or an error also leads to read, whose result then ends the loop.
        if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[512];
            const ssize_t n = read(fd, bytes, sizeof bytes);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                break;  // the terminal went away
            }
            // The decoder outlives the round, since an answer may be split between two reads.
            decoder.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
            while (auto input = decoder.next(false)) answers.take(*input);
        }
    }
    // finish reads only the area and cell sizes, which stay in `answers` when the abilities are
    // moved out.
    TerminalAbilities abilities = std::move(answers.abilities);
    abilities.size = answers.finish(driver);
    if (abilities.answered)
        abilities.lateDeviceAttributes = std::max(0, plan.deviceAttributes - abilities.deviceAttributes);
    // Set only when something is still owed; awaitLateAnswer measures its time from here. Example:
    // of two planned answers one came, so one is late.
    if (!abilities.answered || abilities.lateDeviceAttributes > 0) abilities.gaveUp = Clock::now();
    return abilities;
}

// The variables may claim a multiplexer that the terminal is not in. If the terminal reports a
// type other than tmux's or screen's, the claim is dropped and the probe made again; with no type
// reported, the claim stands.
TerminalAbilities probeInEnvironment(int fd, int timeoutMilliseconds, TerminalEnvironment& environment) {
    TerminalAbilities abilities = probeTerminal(fd, timeoutMilliseconds, environment);
    constexpr int kTmux = 84, kScreen = 83;
    if (!environment.multiplexer || abilities.terminalType < 0 || abilities.terminalType == kTmux ||
        abilities.terminalType == kScreen)
        return abilities;
    // Not inside one after all: the questions every terminal is asked, and
    // the keys typed meanwhile kept.
    awaitLateAnswer(fd, abilities);
    // Cleared before the second probe, since probePlan chooses its questions by it. The caller's
    // environment changes too, so a later chooseRoute sees the corrected one.
    environment.multiplexer = false;
    environment.multiplexerName.clear();
    environment.tmux.reset();
    // Set aside because the second probe replaces the abilities; these keys were pressed first and
    // so go in front.
    std::vector<svc::Keystroke> typed = std::move(abilities.typed);
    abilities = probeTerminal(fd, timeoutMilliseconds, environment);
    typed.insert(typed.end(), abilities.typed.begin(), abilities.typed.end());
    abilities.typed = std::move(typed);
    return abilities;
}

// Reads until the owed device attributes have come, so that a late answer does not reach the next
// reader as if it were typed. Anything else read here is discarded. The time runs from when the
// probe gave up, so a caller that comes after it has passed returns without reading.
void awaitLateAnswer(int fd, const TerminalAbilities& abilities) {
    if (abilities.answered && abilities.lateDeviceAttributes == 0) return;
    // The late count is worked out only when some answer came; after none at all, one is awaited.
    int awaited = std::max(1, abilities.lateDeviceAttributes);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = abilities.gaveUp + std::chrono::milliseconds(kLateAnswerMilliseconds);
    KeyDecoder decoder;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        pollfd watch{fd, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char bytes[512];
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;  // the terminal went away
        decoder.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
        while (auto input = decoder.next(false))
            if (input->kind == TerminalInput::Kind::DeviceAttributes && --awaited == 0) return;
    }
}

// Example: "on|0|81|on|top|256,RGB" gives passthrough, top 1 (0 and one status line), left 81 and
// 24-bit colour. A line without exactly six fields, or without a usable place for the pane, gives
// nothing.
std::optional<TmuxPane> parseTmuxAnswer(std::string_view line) {
    // "passthrough|top|left|status|status-position|features", as askTmux asks.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        // Empty fields are kept, so that the later ones stay at their numbers.
        fields.emplace_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (fields.size() != 6) return std::nullopt;
    if (!fields[5].empty() && fields[5].back() == '\n') fields[5].pop_back();
    // The whole text must be a number from 0 to 99999: "12x" is refused, though `number` has been
    // set to 12 by then. The upper bound keeps the sum of top and status lines far from int's end.
    const auto whole = [](const std::string& text, int& number) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        return error == std::errc{} && end == text.data() + text.size() && number >= 0 && number < 100000;
    };
    TmuxPane pane;
    // "on" (or "1"), or "all" in later versions.
    pane.passthrough = fields[0] == "1" || fields[0] == "on" || fields[0] == "all";
    if (!whole(fields[1], pane.top) || !whole(fields[2], pane.left)) return std::nullopt;
    // A status line at the top moves the panes down by its lines ("on" is one).
    if (fields[4] == "top") {
        int lines = 0;
        // "on" is 1 and "2" is 2. "off" is no number and counts as 0, which is set anew because a
        // refused text may have left a value behind.
        if (fields[3] == "on")
            lines = 1;
        else if (!whole(fields[3], lines))
            lines = 0;
        pane.top += lines;
    }
    // Commas at both ends let the name match whole wherever it stands, also first or last, and not
    // as part of a longer one.
    const std::string features = "," + fields[5] + ",";
    pane.trueColour = features.find(",RGB,") != std::string::npos;
    return pane;
}

// Runs the tmux client and reads the one line it prints. Reading and waiting for its exit share
// half a second; a failed start, a timeout or an exit status other than 0 gives nothing.
std::optional<TmuxPane> askTmux() {
    const char* paneVariable = std::getenv("TMUX_PANE");
    const std::string pane = paneVariable ? paneVariable : "";
    std::vector<std::string> words = {"tmux", "display-message", "-p"};
    // Names the pane this program runs in; without it tmux may answer for another one.
    if (!pane.empty()) words.insert(words.end(), {"-t", pane});
    words.push_back(
        "#{allow-passthrough}|#{pane_top}|#{pane_left}|#{status}|#{status-position}|#{client_termfeatures}");
    // These pointers lead into the strings of `words`, which must not change until the child is
    // started.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int output[2];
    // Both ends close by themselves in the child; only the copy made as its standard output stays
    // open there.
    if (pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
    // tmux reads nothing and says nothing on the terminal; its answer comes through the pipe.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own signal settings: none of the program's handlers or held signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "tmux", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the writing end has to go, or read would never see the end of the
    // output.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return std::nullopt;
    }
    std::string answer;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd watch{output[0], POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char bytes[512];
        const ssize_t n = read(output[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 4096 bytes the output is still read but dropped, so that the child does not block
        // on a full pipe.
        if (answer.size() < 4096) answer.append(bytes, static_cast<std::size_t>(n));
    }
    close(output[0]);
    // The end of its output comes as tmux exits; its exit may follow a moment
    // later, so it gets what is left of the time before one that hangs is
    // stopped.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Still running when the time is up. After the kill it is waited for once more, so that no
    // zombie is left; its status then shows a signal, and the check below gives nothing even if a
    // line was read.
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return parseTmuxAnswer(answer);
}

TerminalEnvironment TerminalEnvironment::fromProcess() {
    TerminalEnvironment environment;
    // A variable that is not set and one set to nothing come out alike.
    const auto value = [](const char* name) {
        const char* text = std::getenv(name);
        return std::string(text ? text : "");
    };
    const std::string colourTerm = value("COLORTERM");
    environment.trueColour = colourTerm == "truecolor" || colourTerm == "24bit";
    const std::string term = value("TERM");
    environment.colours256 = term.find("256color") != std::string::npos;
    // The variables tmux and screen set in their panes, and the TERM they
    // give them (also on a machine reached by SSH from a pane).
    if (!value("TMUX").empty() || value("TERM_PROGRAM") == "tmux" || term.rfind("tmux", 0) == 0) {
        environment.multiplexer = true;
        environment.multiplexerName = "tmux";
        // Only with TMUX set is there a server to ask from here. In a shell reached from a pane by
        // SSH only the terminal's name tells of tmux, and `tmux` stays empty.
        if (!value("TMUX").empty()) environment.tmux = askTmux();
    } else if (!value("STY").empty() || term.rfind("screen", 0) == 0) {
        environment.multiplexer = true;
        environment.multiplexerName = "screen";
    }
    return environment;
}

// Without a route asked for, the first one that the terminal can do and that fits is taken;
// otherwise `why` gathers what each one lacked. A route asked for is checked for its fit alone.
RouteChoice chooseRoute(const TerminalAbilities& abilities, const TerminalEnvironment& environment,
                        std::optional<Route> asked, bool aspect) {
    RouteChoice choice;
    const TerminalSize& size = abilities.size;
    // tmux sends 24-bit colours on only when it knows its terminal takes them.
    const bool saidTrueColour = environment.tmux ? environment.tmux->trueColour : environment.trueColour;
    // A terminal that takes kitty graphics is counted as having 24-bit colour even if it reported
    // none.
    const bool trueColour = saidTrueColour || abilities.trueColour || abilities.kittyGraphics;
    // Braille takes 24-bit colours where the terminal has them, else the
    // 256-colour set's nearest (also when asked for on a terminal that says neither).
    choice.depth = trueColour ? ColourDepth::TrueColour : ColourDepth::Colours256;
    if (asked) {
        // Taken as asked: the user knows the terminal can do it.
        choice.layout = fitPicture(*asked, size, aspect);
        if (choice.layout)
            choice.route = asked;
        else
            choice.why = std::string("the picture does not fit: ") + whatDoesNotFit(*asked, size);
        return choice;
    }
    std::string lacks;
    // Does nothing once a route is found, so the order of the calls below is the order of
    // preference. Each route that fails adds its reason to `lacks`, parted by "; ".
    const auto tryRoute = [&](Route route, bool able, const char* missing) {
        if (choice.route) return;
        if (!able) {
            if (!lacks.empty()) lacks += "; ";
            lacks += missing;
            return;
        }
        // Being able is not enough: a terminal with sixel but no known pixel size gets no layout,
        // and the next route is tried.
        if (auto layout = fitPicture(route, size, aspect)) {
            choice.route = route;
            choice.layout = layout;
        } else {
            if (!lacks.empty()) lacks += "; ";
            lacks += whatDoesNotFit(route, size);
        }
    };
    tryRoute(Route::Kitty, abilities.kittyGraphics, "no kitty graphics");
    tryRoute(Route::Sixel, abilities.sixel, "no sixel");
    tryRoute(Route::Blocks, trueColour,
             "no 24-bit colour for half blocks (none reported back, none said in COLORTERM)");
    // Only when no route shows every dot exactly: its colours are approximate.
    tryRoute(Route::Braille, trueColour || environment.colours256,
             "no 24-bit or 256 colours for braille (none reported back, none said in COLORTERM or TERM)");
    if (choice.route) return choice;
    if (!abilities.answered) lacks = "the terminal answered no query; " + lacks;
    choice.why = "this terminal cannot show every dot of the picture (" + lacks +
                 "). A graphics terminal (kitty, WezTerm, foot, mlterm, xterm -ti vt340), a larger window or a "
                 "smaller font for half blocks or braille, or --headless would work";
    // The advice differs because tmux can be set to pass graphics on, while for another
    // multiplexer the message offers only running outside it or 24-bit colour.
    if (environment.multiplexerName == "tmux") {
        choice.why +=
            ". Inside tmux: set -g allow-passthrough on (in ~/.tmux.conf) for sixel or kitty graphics through it, "
            "or give it 24-bit colour (set -as terminal-features ',*:RGB') for half blocks or braille; and a quick "
            "Escape (set -sg escape-time 25)";
    } else if (environment.multiplexer) {
        choice.why += ". Inside " + environment.multiplexerName +
                      ", which answers the queries itself and passes no graphics on: run the cartoon outside it, or "
                      "give it 24-bit colour (COLORTERM=truecolor) for half blocks or braille";
    }
    return choice;
}

}  // namespace host::terminal
