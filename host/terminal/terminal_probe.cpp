#include "host/terminal/terminal_probe.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/terminal/terminal_keys.h"

namespace host::terminal {

std::string probeQuestions() {
    return "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty graphics: can it take a 1x1 image?
           "\x1b[?u"                                     // kitty keyboard protocol flags
           "\x1b[14t"                                    // the text area in pixels
           "\x1b[16t"                                    // one cell in pixels
           "\x1b[38;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"       // a 24-bit colour: is it kept as set?
           "\x1b[c";                                     // primary device attributes, answered last
}

namespace {

bool possiblePixels(long long pixels) { return pixels > 0 && pixels <= kLargestPixels; }

}  // namespace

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

void ProbeAnswers::take(const TerminalInput& input) {
    switch (input.kind) {
        case TerminalInput::Kind::Key: abilities.typed.push_back(input.key); break;
        case TerminalInput::Kind::KittyGraphics: abilities.kittyGraphics |= input.text == "OK"; break;
        case TerminalInput::Kind::KittyKeyboard: abilities.kittyKeyboard = true; break;
        case TerminalInput::Kind::StatusString: {
            // "0;38:2::1:2:3m" (xterm), "38:2:1:2:3m" (kitty), or with semicolons.
            std::string setting = input.text;
            std::replace(setting.begin(), setting.end(), ';', ':');
            abilities.trueColour |=
                setting.find("38:2:1:2:3m") != std::string::npos || setting.find("38:2::1:2:3m") != std::string::npos;
            break;
        }
        case TerminalInput::Kind::PixelSize:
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
            for (std::size_t i = 1; i < input.numbers.size(); ++i) abilities.sixel |= input.numbers[i] == 4;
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
    if (areaWidth > 0 && areaHeight > 0) {
        size.pixelWidth = areaWidth;
        size.pixelHeight = areaHeight;
    } else if (possiblePixels(fromCellsWidth) && possiblePixels(fromCellsHeight)) {
        size.pixelWidth = static_cast<int>(fromCellsWidth);
        size.pixelHeight = static_cast<int>(fromCellsHeight);
    } else {
        size.pixelWidth = size.pixelHeight = 0;
    }
    return size;
}

TerminalAbilities probeTerminal(int fd, int timeoutMilliseconds) {
    const TerminalSize driver = driverSize(fd);
    const std::string questions = probeQuestions();
    std::size_t written = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    KeyDecoder decoder;
    ProbeAnswers answers;
    while (!answers.abilities.answered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd watch{fd, static_cast<short>(POLLIN | (written < questions.size() ? POLLOUT : 0)), 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (watch.revents & POLLOUT) {
            const ssize_t n = write(fd, questions.data() + written, questions.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
        if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[512];
            const ssize_t n = read(fd, bytes, sizeof bytes);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                break;  // the terminal went away
            }
            decoder.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
            while (auto input = decoder.next(false)) answers.take(*input);
        }
    }
    TerminalAbilities abilities = std::move(answers.abilities);
    abilities.size = answers.finish(driver);
    if (!abilities.answered) abilities.gaveUp = Clock::now();
    return abilities;
}

void awaitLateAnswer(int fd, const TerminalAbilities& abilities) {
    if (abilities.answered) return;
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
            if (input->kind == TerminalInput::Kind::DeviceAttributes) return;
    }
}

TerminalEnvironment TerminalEnvironment::fromProcess() {
    TerminalEnvironment environment;
    const auto value = [](const char* name) {
        const char* text = std::getenv(name);
        return std::string(text ? text : "");
    };
    const std::string colourTerm = value("COLORTERM");
    environment.trueColour = colourTerm == "truecolor" || colourTerm == "24bit";
    const std::string term = value("TERM");
    if (!value("TMUX").empty() || term.rfind("tmux", 0) == 0) {
        environment.multiplexer = true;
        environment.multiplexerName = "tmux";
    } else if (!value("STY").empty() || term.rfind("screen", 0) == 0) {
        environment.multiplexer = true;
        environment.multiplexerName = "screen";
    }
    return environment;
}

RouteChoice chooseRoute(const TerminalAbilities& abilities, const TerminalEnvironment& environment,
                        std::optional<Route> asked, bool aspect) {
    RouteChoice choice;
    const TerminalSize& size = abilities.size;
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
    const auto tryRoute = [&](Route route, bool able, const char* missing) {
        if (choice.route) return;
        if (!able) {
            if (!lacks.empty()) lacks += "; ";
            lacks += missing;
            return;
        }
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
    tryRoute(Route::Blocks, environment.trueColour || abilities.trueColour || abilities.kittyGraphics,
             "no 24-bit colour for half blocks (none reported back, none said in COLORTERM)");
    if (choice.route) return choice;
    if (!abilities.answered) lacks = "the terminal answered no query; " + lacks;
    choice.why = "this terminal cannot show every dot of the picture (" + lacks +
                 "). A graphics terminal (kitty, WezTerm, foot, mlterm, xterm -ti vt340), a larger window or a "
                 "smaller font for half blocks, or --headless would work";
    if (environment.multiplexer) {
        choice.why += ". Inside " + environment.multiplexerName +
                      ", which answers the queries itself and paints over pictures: run the cartoon outside it, or "
                      "give it 24-bit colour (COLORTERM=truecolor; in tmux: set -as terminal-features ',*:RGB') "
                      "for half blocks";
        if (environment.multiplexerName == "tmux") choice.why += " and a quick Escape (set -sg escape-time 25)";
    }
    return choice;
}

}  // namespace host::terminal
