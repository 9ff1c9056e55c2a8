/*
 * Turns the command line into a CommandLine record and prints the option lists, all of it driven
 * by one table, kOptionRows. parseCommandLine looks up each word's row by name or unambiguous
 * beginning, works out the value, and calls the row's apply, which writes into the Options through
 * a Parsed. The mode is settled only after the last word, and the given options are then checked
 * against it, so their order on the command line does not matter. Refusals travel back as false or
 * nullopt with a message, and end as exit status 2. The help, the manual page and the Markdown
 * list read the same rows, so a new row reaches all three.
 */
#include "host/common/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace host {

namespace {

constexpr std::string_view kProgram = "cartoon";

struct NamedKey {
    std::string_view name;
    svc::Keystroke keystroke;
};

// Keystrokes as an enhanced PC keyboard gives them: character code, scan code.
constexpr NamedKey kNamedKeys[] = {
    {"enter", {0x0D, 0x1C}}, {"escape", {0x1B, 0x01}}, {"left", {0x00, 0x4B}},
    {"right", {0x00, 0x4D}}, {"up", {0x00, 0x48}},     {"down", {0x00, 0x50}},
    {"space", {0x20, 0x39}}, {"ctrl-c", {0x03, 0x2E}}, {"ctrl-break", {0x00, 0x00}},
};

// Takes one or two hexadecimal digits and nothing else: "1C" gives 28, while "0x1C" is too long.
// Two digits cannot exceed 255, so the narrowing below loses nothing. `value` keeps its old
// content on failure.
bool parseHexByte(std::string_view text, std::uint8_t& value) {
    if (text.empty() || text.size() > 2) return false;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end must be compared too: "1g" would otherwise pass as 1.
    if (ec != std::errc{} || end != text.data() + text.size()) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

// Tries the fixed names first, then one printable character, then the prefixed forms, and leaves
// `key` alone when none fits. The halves a form does not mention are zero: "a" gives {0x61, 0x00}.
bool parseKeyName(std::string_view name, svc::Keystroke& key) {
    for (const NamedKey& named : kNamedKeys)
        if (name == named.name) {
            key = named.keystroke;
            return true;
        }
    // The range is '!' to '~'. The space is left out and has to be written by its name, and bytes
    // outside ASCII fail whether char is signed or not.
    if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
        key = {static_cast<std::uint8_t>(name[0]), 0x00};
        return true;
    }
    std::uint8_t a = 0, b = 0;
    if (name.starts_with("code:") && parseHexByte(name.substr(5), a)) {
        key = {a, 0x00};
        return true;
    }
    if (name.starts_with("scan:") && parseHexByte(name.substr(5), a)) {
        key = {0x00, a};
        return true;
    }
    // Gives both halves: "raw:0D:1C" is the same keystroke as "enter". An empty half ("raw::1C")
    // or a third part ("raw:0D:1C:2") fails in parseHexByte, which wants one or two digits and no
    // more.
    if (name.starts_with("raw:")) {
        const std::string_view rest = name.substr(4);
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos && parseHexByte(rest.substr(0, colon), a) &&
            parseHexByte(rest.substr(colon + 1), b)) {
            key = {a, b};
            return true;
        }
    }
    return false;
}

// A whole number from `low` to `high`.
bool parseWhole(std::string_view text, long long low, long long high, long long& value) {
    // The length counts leading zeros and a sign as well. Nineteen digits can still exceed a long
    // long; from_chars reports that through `ec`, and the number is then refused.
    if (text.empty() || text.size() > 19) return false;
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc{} || end != text.data() + text.size() || v < low || v > high) return false;
    // Written only once the number has passed, so callers may hand over an option's own field and
    // keep its default when the text is refused.
    value = v;
    return true;
}

// A decimal number of milliseconds, digits with at most one point.
bool parseMilliseconds(std::string_view text, double low, double high, double& value) {
    // strtod by itself would also take signs, exponents, hexadecimal, "inf" and "nan"; this filter
    // leaves digits and a point. ".5" and "5." pass, "." and "1.2.3" do not.
    if (text.empty() || text.size() > 30 || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return false;
    // The copy supplies the terminating null that strtod needs and a string_view does not promise.
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    // Put as the negation of "in range" so that a NaN, for which each comparison is false, would
    // be refused too.
    if (!(v >= low && v <= high)) return false;
    value = v;
    return true;
}

// Ten significant digits keep the hour's limit readable: 3600000 is printed in full, where plain
// %g with its six digits would give 3.6e+06.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// ---- the table of options ---------------------------------------------------

// The modes an option works in.
constexpr unsigned kInWindow = 1, kInHeadless = 2, kInGif = 4, kInTerminal = 8, kEverywhere = 15;

// Each mode has a bit of its own, so that a row's `modes` can hold several at once: 1 + 2 + 4 + 8
// is kEverywhere.
constexpr unsigned modeBit(Mode mode) {
    switch (mode) {
        case Mode::Window: return kInWindow;
        case Mode::Headless: return kInHeadless;
        case Mode::Gif: return kInGif;
        case Mode::Terminal: return kInTerminal;
    }
    // Reached only by a value outside the enumeration; zero matches no row's mask.
    return 0;
}

// A cycle is one page: a billion lasts about a day and a half at the default pace.
constexpr long long kMostCycles = 1'000'000'000;
constexpr long long kLargestScale = 16;
constexpr double kLongestMilliseconds = 3'600'000;  // an hour

// What the rows' apply functions write to. `options` refers to the Options inside the result being
// built, so accepted values land there directly. `headless` and `terminal` are only noted, because
// the mode depends on all the options together.
struct Parsed {
    Options& options;
    bool headless = false;
    bool terminal = false;
    std::string error;
};

// One option as the parser and the three lists see it. An empty `value` means that the option
// takes none, and the parser then refuses "--name=...".
struct OptionRow {
    std::string_view name;
    std::string_view value;  // what the value is called; empty for an option without one
    std::string_view help;   // one paragraph
    // The modes, as or-ed bits, in which the option has an effect. The parser refuses it in any
    // other.
    unsigned modes;
    // Returns true when the value was taken, or false with the reason in `parsed.error`. It is
    // null for help and version, which the parser must answer before it gets to this call.
    bool (*apply)(Parsed& parsed, std::string_view value);
    // Null when the help shows no default. Some rows work the text out from the Options they are
    // given; others return a fixed text, which has to be changed by hand along with the default it
    // describes.
    std::string (*defaultText)(const Options& defaults) = nullptr;
    bool valueOptional = false;  // --name alone, or --name=VALUE
};

// The result is always false, so that an apply function can set the message and fail in one return
// statement.
bool refuse(Parsed& parsed, std::string message) {
    parsed.error = std::move(message);
    return false;
}

// A value of milliseconds for `option`, or a message that names the range.
bool applyMilliseconds(Parsed& parsed, std::string_view option, std::string_view value, std::string_view example,
                       double& target) {
    // `target` is the option's own field; parseMilliseconds writes it only when the value is in
    // range.
    if (parseMilliseconds(value, 0, kLongestMilliseconds, target)) return true;
    std::string message = "invalid --";
    message += option;
    message += " '";
    message += value;
    message += "': need milliseconds from 0 to ";
    message += number(kLongestMilliseconds);
    message += ", e.g. ";
    message += example;
    message += " or 0.5";
    return refuse(parsed, std::move(message));
}

// The order here is the order in the help, the manual and the Markdown list. The parser keeps
// pointers to these rows and tells a repeated option by its row's address. Help texts carry no
// closing full stop, since helpOf may add a default after them and the manual and Markdown lists
// add the stop themselves.
const OptionRow kOptionRows[] = {
    {"headless", "", "no window and no pacing; runs as fast as it can", kInHeadless | kInGif,
     [](Parsed& p, std::string_view) { return p.headless = true; }},
    {"keys", "LIST",
     "comma-separated KEY@N: put KEY into the keyboard buffer just before keyboard poll N (from 1); KEY is "
     "enter, escape, left, right, up, down, space, ctrl-c, ctrl-break, one printable character, code:HH, "
     "scan:HH or raw:CC:SS (hexadecimal)",
     kEverywhere,
     [](Parsed& p, std::string_view value) {
         std::string error;
         auto keys = parseKeyList(value, error);
         if (!keys) return refuse(p, "invalid --keys: " + error);
         // Set for an empty list too: "--keys=" gives no keystrokes, yet it differs from leaving
         // the option out.
         p.options.keysGiven = true;
         p.options.keys.insert(p.options.keys.end(), keys->begin(), keys->end());
         return true;
     }},
    {"cycles", "N", "without a window, the replay ends as on Enter after N cycles of one page each",
     kInHeadless | kInGif,
     [](Parsed& p, std::string_view value) {
         // On failure `cycles` is still the default, and the right-hand side supplies the message
         // and the false result.
         return parseWhole(value, 1, kMostCycles, p.options.cycles) ||
                refuse(p, "invalid --cycles '" + std::string(value) + "': need a whole number from 1 to " +
                              std::to_string(kMostCycles));
     },
     [](const Options& d) { return std::to_string(d.cycles); }},
    {"dump-pages", "DIR",
     "at the end, write the eight pages to DIR as page0.png ... page7.png (320x200, 8-bit indexed: the "
     "index is the colour number)",
     kEverywhere,
     [](Parsed& p, std::string_view value) {
         // An empty value does get this far, from "--dump-pages=" or from an empty argument.
         if (value.empty()) return refuse(p, "--dump-pages needs a directory");
         p.options.dumpDirectory = std::string(value);
         return true;
     }},
    {"scale", "N",
     "a window of N times the picture; with --export-gif, a GIF of 320N x 240N, 4:3, each dot a block of whole "
     "pixels (5x6 at N = 5), or 320N x 200N with --no-aspect",
     kInWindow | kInGif,
     [](Parsed& p, std::string_view value) {
         long long scale = 0;
         if (!parseWhole(value, 1, kLargestScale, scale))
             return refuse(p, "invalid --scale '" + std::string(value) + "': need a whole number from 1 to " +
                                  std::to_string(kLargestScale));
         // At most 16 by the check above, so the cast to int cannot lose anything.
         p.options.scale = static_cast<int>(scale);
         return true;
     },
     [](const Options&) { return std::string("the largest that fits the screen; the GIF 320x200"); }},
    {"no-aspect", "",
     "square pixels; by default 320x200 is shown at 4:3, as on a CRT, and so is the GIF when --scale is given",
     kInWindow | kInGif | kInTerminal,
     [](Parsed& p, std::string_view) {
         p.options.aspectCorrection = false;
         return true;
     }},
    {"fullscreen", "", "start full screen; F11 or Alt+Enter toggles it", kInWindow,
     [](Parsed& p, std::string_view) { return p.options.fullscreen = true; }},
    {"scaling", "HOW",
     "how the picture is scaled to the window: sharp (whole multiples, then smooth the rest: even dots at any "
     "size), nearest (each pixel from the nearest dot) or integer (whole multiples only, with black bars)",
     kInWindow,
     [](Parsed& p, std::string_view value) {
         if (const auto scaling = scalingNamed(value)) {
             p.options.scaling = *scaling;
             return true;
         }
         return refuse(p, "invalid --scaling '" + std::string(value) + "': need sharp, nearest or integer");
     },
     [](const Options&) { return std::string("sharp"); }},
    {"stroke-ms", "X", "least time of one drawing stroke, in milliseconds; decimals allowed, 0 for none",
     kInWindow | kInGif | kInTerminal,
     [](Parsed& p, std::string_view value) {
         return applyMilliseconds(p, "stroke-ms", value, "5", p.options.pacing.strokeMilliseconds);
     },
     [](const Options& d) { return number(d.pacing.strokeMilliseconds); }},
    {"pass-ms", "X",
     "time of one pass of the replay's pause, which starts at 23 passes, in milliseconds; decimals allowed, 0 "
     "for none",
     kInWindow | kInGif | kInTerminal,
     [](Parsed& p, std::string_view value) {
         return applyMilliseconds(p, "pass-ms", value, "2", p.options.pacing.passMilliseconds);
     },
     [](const Options& d) { return number(d.pacing.passMilliseconds); }},
    {"terminal", "ROUTE",
#if defined(_WIN32)
     "play in the terminal itself: not on Windows, which has no terminal host; the program says so and ends "
     "with status 2",
#else
     "play in the terminal itself, through its graphics: ROUTE is kitty (kitty's graphics protocol), sixel, "
     "blocks (24-bit colour half blocks, at least 320x100 cells) or braille (every dot in its place, at least "
     "160x50 cells, but one colour a cell of 2x4 dots); without ROUTE the first the terminal has, braille only "
     "when no other fits. Chosen without this option when there is no display and the terminal can show the "
     "picture",
#endif
     kInTerminal,
     [](Parsed& p, std::string_view value) {
         // Noted even when no route is named, since it is this flag, not the route, that selects
         // the terminal mode.
         p.terminal = true;
         // Empty means the bare "--terminal": the parser has already refused "--terminal=" with
         // nothing after it.
         if (value.empty())
             p.options.terminalRoute.reset();
         else if (value == "kitty")
             p.options.terminalRoute = TerminalRoute::Kitty;
         else if (value == "sixel")
             p.options.terminalRoute = TerminalRoute::Sixel;
         else if (value == "blocks")
             p.options.terminalRoute = TerminalRoute::Blocks;
         else if (value == "braille")
             p.options.terminalRoute = TerminalRoute::Braille;
         else
             return refuse(p, "invalid --terminal '" + std::string(value) + "': need kitty, sixel, blocks or braille");
         return true;
     },
     nullptr, true},
    {"export-gif", "FILE",
     "without a window, write the replay, pages 1 to 6, as an animated GIF that loops for ever; each page "
     "lasts the replay's pause; FILE - is standard output, and the program's own text then goes to standard "
     "error",
     kInGif,
     [](Parsed& p, std::string_view value) {
         if (value.empty()) return refuse(p, "--export-gif needs a file name");
         // Having a file name here is what selects Mode::Gif later, ahead of --headless and
         // --terminal.
         p.options.gifFile = std::string(value);
         return true;
     }},
    {"with-drawing", "", "with --export-gif: first the drawing as a display showed it, then --cycles pages", kInGif,
     [](Parsed& p, std::string_view) { return p.options.gifWithDrawing = true; }},
    {"help", "", "show this help and exit", kEverywhere, nullptr},
    {"version", "", "show the version and exit", kEverywhere, nullptr},
};

// The option as the help and the Markdown list show it, in one of three forms:
// "--terminal[=ROUTE]", "--scale N" or "--fullscreen".
std::string optionWord(const OptionRow& row) {
    std::string word = "--" + std::string(row.name);
    if (row.valueOptional)
        word += "[=" + std::string(row.value) + "]";
    else if (!row.value.empty())
        word += " " + std::string(row.value);
    return word;
}

std::string helpOf(const OptionRow& row) {
    std::string help(row.help);
    // The default comes from a freshly made Options, so the text is the same whatever the command
    // line has set.
    if (row.defaultText) help += " (default: " + row.defaultText(Options{}) + ")";
    return help;
}

// Where an option works, for the message that refuses it elsewhere.
std::string whereItWorks(unsigned modes) {
    std::vector<std::string> places;
    if (modes & kInWindow) places.push_back("the window");
    if (modes & kInHeadless) places.push_back("--headless");
    if (modes & kInGif) places.push_back("--export-gif");
    if (modes & kInTerminal) places.push_back("--terminal");
    std::string text;
    // Joins with commas and a last "or". With three places, as for --no-aspect, the separators are
    // none, ", " and " or ": "the window, --export-gif or --terminal".
    for (std::size_t i = 0; i < places.size(); ++i)
        text += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i];
    return text;
}

// Completes the message "option '--x' does nothing ...", so each phrase must read on from there.
std::string_view modeName(Mode mode) {
    switch (mode) {
        case Mode::Window: return "in the window";
        case Mode::Headless: return "with --headless";
        case Mode::Gif: return "with --export-gif";
        case Mode::Terminal: return "with --terminal";
    }
    return "";
}

// The rows an option word names: the exact name, or every option it begins.
std::vector<const OptionRow*> rowsNamed(std::string_view name) {
    // More than one row means that the word is ambiguous: "scal" begins both scale and scaling.
    // None means that it is unknown.
    std::vector<const OptionRow*> found;
    for (const OptionRow& row : kOptionRows) {
        // An exact name wins at once and drops beginnings collected earlier, so an option whose
        // name begins another's could still be given.
        if (row.name == name) return {&row};
        // Each name begins with the empty text, so without the first test "--=x" would match the
        // whole table instead of nothing.
        if (!name.empty() && row.name.starts_with(name)) found.push_back(&row);
    }
    return found;
}

// Words wrapped to `width` columns, each line after the first indented.
std::string wrap(std::string_view text, std::size_t firstColumn, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = firstColumn;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // The 1 is the space before the word. With a width of 79 and the column at 70, a word of 8
        // still fits (79) and one of 9 goes to the next line (80). At the start of a line no break
        // is made, so a word too long for a line stands whole on its own.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            // Skipped for the first word of a line, including the one just after a break, so lines
            // begin exactly at the indent.
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    }
    return out;
}

// '-' is a hyphen in roff; options want the minus sign.
std::string roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // "--no-aspect" becomes "\-\-no\-aspect".
        if (c == '-' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Reads items such as "enter@3,a@5" in the order given. An empty list is valid and gives no keys;
// the first bad item gives nullopt with its message in `error`, and the keys read before it are
// dropped.
std::optional<std::vector<ScriptedKey>> parseKeyList(std::string_view list, std::string& error) {
    std::vector<ScriptedKey> keys;
    if (list.empty()) return keys;
    std::size_t start = 0;
    for (;;) {
        // The list is cut at commas before a key is looked at, so the comma key itself has to be
        // written as code:2C. A trailing comma leaves an empty last item, which is refused.
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        // The last '@' is the separator, so the '@' key can be given: "@@3" is that key at poll 3.
        // An '@' in first place has no key before it, as in "@3".
        const std::size_t at = item.rfind('@');
        ScriptedKey key{};
        if (at == std::string_view::npos || at == 0) {
            error = "'" + std::string(item) + "' is not KEY@N";
            return std::nullopt;
        }
        if (!parseKeyName(item.substr(0, at), key.keystroke)) {
            error = "unknown key '" + std::string(item.substr(0, at)) + "'";
            return std::nullopt;
        }
        if (!parseWhole(item.substr(at + 1), 1, 999'999'999'999'999, key.poll)) {
            error = "'" + std::string(item.substr(at + 1)) + "' in '" + std::string(item) +
                    "' is not a poll number from 1 to 999999999999999";
            return std::nullopt;
        }
        keys.push_back(key);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return keys;
}

std::string helpText() {
    std::string text = "Usage: " + std::string(kProgram) +
                       " [OPTION]...\n"
                       "Draws the cartoon dot by dot onto a ring of six pages, then replays them.\n"
                       "\n"
                       "Keys: Enter skips the drawing and ends the replay; Escape ends the replay;\n"
                       "the left arrow doubles the pause between pages, the right arrow halves it.\n"
                       "In the window F12 saves the shown page as a PNG and Shift+F12 the picture as\n"
                       "the window shows it; F11 or Alt+Enter toggles full screen.\n"
#if defined(_WIN32)
                       "There is no terminal host on Windows: --terminal only says so.\n"
#else
                       "With no display, a terminal that can show the picture plays it (see --terminal).\n"
#endif
                       "\n"
                       "Options:\n";
    // Descriptions start after 25 characters, in the option's own line or in the next.
    constexpr std::size_t kHelpColumn = 25;
    for (const OptionRow& row : kOptionRows) {
        // Both beginnings are six characters wide, which keeps the long names in one column.
        std::string line = (row.name == "help" ? "  -h, " : "      ") + optionWord(row);
        // Keeps at least two spaces before the description. "--export-gif FILE" makes a line of 23
        // and is filled up with two; "--terminal[=ROUTE]" makes 24, so its description starts on
        // the next line.
        if (line.size() + 1 >= kHelpColumn) {
            line += "\n" + std::string(kHelpColumn, ' ');
        } else {
            line += std::string(kHelpColumn - line.size(), ' ');
        }
        // First column and indent are the same because either branch above leaves the text at
        // kHelpColumn.
        text += line + wrap(helpOf(row), kHelpColumn, kHelpColumn, 79) + "\n";
    }
    text +=
        "\n"
        "With standard input redirected and no --keys, each keyboard poll reads one\n"
        "byte of standard input (the terminal's picture takes keys from the terminal\n"
        "itself), and the end of input ends the program; with\n"
        "--headless nothing waits: a poll that finds no byte yet reads a null byte,\n"
        "and --cycles ends the replay whatever the input holds.\n"
        "If the environment variable NO87 holds a text, it is written at start.\n"
        "Files are written whole or not at all: each to a temporary file beside it,\n"
        "then renamed into place; the eight pages are replaced as a set.\n"
        "\n"
        "Exit status:\n"
        "  0 at a normal end: Enter or Escape, the end of redirected input, the\n"
        "    cycle limit without a window, the window closed;\n"
        "  1 when the pages, the GIF, the help or the version could not be\n"
        "    written, or standard input could not be read (a line on standard\n"
        "    error says why);\n"
        "  2 for a bad command line, or when --terminal finds that the terminal\n"
        "    cannot show the picture;\n"
        "  3 when the display was lost (the pages are still written if asked);\n"
        "  5, 6, 11, 14 after a failure report: illegal function call, overflow,\n"
        "    division by zero, out of string space;\n"
#if defined(_WIN32)
        "  3221225786 (0xC000013A, as for any program Ctrl-C stops) when ended by\n"
        "    Ctrl-C, Ctrl-Break or the console closing: the program ends in order\n"
        "    (window closed, pages written, an unfinished GIF removed); a second\n"
        "    Ctrl-C ends it at once.\n";
#else
        "  128+N when ended by signal N: SIGINT, SIGTERM and SIGHUP end the program\n"
        "    in order (window closed, terminal restored, pages written, an\n"
        "    unfinished GIF removed), then it dies of the signal (130, 143, 129);\n"
        "    a second one ends it at once; SIGQUIT (131) at once, the terminal\n"
        "    restored.\n";
#endif
    return text;
}

std::string versionText() { return std::string(kProgram) + " " + CARTOON_VERSION + "\n"; }

std::string manualOptions() {
    std::string text;
    for (const OptionRow& row : kOptionRows) {
        // .TP takes the next line as the paragraph's tag and what follows as its indented text, so
        // each branch must write exactly one line.
        text += ".TP\n";
        if (row.name == "help") {
            // .BR alternates bold and roman: "-h" bold, the comma roman, "--help" bold.
            text += ".BR \\-h \", \" ";
            text += roff("--help");
        } else if (row.valueOptional) {
            // .BI alternates bold and italic and joins its arguments without spaces, so
            // "--terminal[=", "ROUTE" and "]" print as one word with ROUTE in italics.
            text += ".BI ";
            text += roff("--" + std::string(row.name));
            text += "[= ";
            text += row.value;
            text += " ]";
        } else if (row.value.empty()) {
            text += ".B ";
            text += roff("--" + std::string(row.name));
        } else {
            text += ".BI ";
            text += roff("--" + std::string(row.name));
            // The quotes keep the leading space inside the italic argument; without them roff
            // would print the value directly after the name.
            text += " \" ";
            text += row.value;
            text += "\"";
        }
        text += '\n';
        text += helpOf(row);
        text += ".\n";
    }
    return text;
}

std::string markdownOptions() {
    std::string text;
    for (const OptionRow& row : kOptionRows) {
        // For help the inserted piece closes one code span and opens the next, giving "- `-h`,
        // `--help`: ...".
        text += "- `" + std::string(row.name == "help" ? "-h`, `" : "") + optionWord(row) + "`: " + helpOf(row) + ".\n";
    }
    return text;
}

// Stops at the first error, or at the first request for help or the version. When it runs to the
// end, `action` and `exitCode` keep the values that CommandLine starts with.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine result;
    // Returns a copy of the result, whose options still hold what earlier words set; `action`
    // tells the caller to exit rather than use them.
    const auto fail = [&result](const std::string& message) {
        result.action = CommandLine::Action::Exit;
        result.exitCode = 2;
        result.error = std::string(kProgram) + ": " + message + "\nTry '" + std::string(kProgram) +
                       " --help' for more information.\n";
        return result;
    };
    // Leaves `exitCode` as CommandLine starts it, unlike fail.
    const auto exitWith = [&result](std::string output) {
        result.action = CommandLine::Action::Exit;
        result.output = std::move(output);
        return result;
    };

    Parsed parsed{result.options, false, false, {}};
    std::vector<const OptionRow*> given;
    // Leaves out the program's name. The test on argc keeps an argc of 0 from turning into a huge
    // size.
    const std::span<char*> words(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // Answered on the spot: an error in an earlier word is reported instead of the help, while
        // later words are not looked at.
        if (word == "-h") return exitWith(helpText());
        if (!word.starts_with("--") || word == "--") {
            // Only the wording differs: "-x" and "--" are called options, "-" alone and plain
            // words arguments. None of them is accepted.
            if (word.size() > 1 && word.starts_with("-"))
                return fail("unrecognised option '" + std::string(word) + "'");
            return fail("unexpected argument '" + std::string(word) + "'");
        }
        const std::string_view body = word.substr(2);
        const std::size_t equals = body.find('=');
        // Only the first '=' divides, so "--export-gif=a=b.gif" has the value "a=b.gif". Without
        // one, the whole body is the name.
        const std::string_view name = body.substr(0, equals);
        const std::vector<const OptionRow*> rows = rowsNamed(name);
        if (rows.empty()) return fail("unrecognised option '--" + std::string(name) + "'");
        if (rows.size() > 1) {
            std::string names;
            for (const OptionRow* row : rows) names += (names.empty() ? "" : ", ") + ("--" + std::string(row->name));
            return fail("option '--" + std::string(name) + "' is ambiguous: it could be " + names);
        }
        // From here on messages use the row's full name, even when the option was typed shortened.
        const OptionRow& row = *rows.front();
        std::string_view value;
        if (row.value.empty()) {
            if (equals != std::string_view::npos)
                return fail("option '--" + std::string(row.name) + "' takes no value");
        } else if (equals != std::string_view::npos) {
            value = body.substr(equals + 1);
            if (row.valueOptional && value.empty())
                return fail("option '--" + std::string(row.name) + "' needs a value after '=' (" +
                            std::string(row.value) + ")");
        } else if (row.valueOptional) {
            // The next word is never taken as an optional value: in "--terminal sixel" the second
            // word is refused as an unexpected argument.
            value = {};
        } else if (i + 1 < words.size()) {
            // Taken whatever it looks like, so that "--export-gif -" works; it also means that
            // "--keys --headless" reads "--headless" as the list.
            value = words[++i];
        } else {
            return fail("option '--" + std::string(row.name) + "' needs a value (" + std::string(row.value) + ")");
        }
        // These two must be answered before the call to apply, which is null in their rows. A
        // value, as in "--help=x", has been refused by now.
        if (row.name == "help") return exitWith(helpText());
        if (row.name == "version") return exitWith(versionText());
        // A second value would silently replace the first (or, for a
        // list, add to it): a slip either way, so neither is taken.
        if (std::find(given.begin(), given.end(), &row) != given.end())
            return fail("option '--" + std::string(row.name) + "' is given twice");
        if (!row.apply(parsed, value)) return fail(parsed.error);
        given.push_back(&row);
    }

    Options& options = result.options;
    // The first that applies wins. --headless together with --export-gif is thus the GIF mode,
    // which is why the headless row allows kInGif; --terminal together with --headless becomes
    // Headless, and the check below then refuses --terminal.
    options.mode = options.gifFile   ? Mode::Gif
                   : parsed.headless ? Mode::Headless
                   : parsed.terminal ? Mode::Terminal
                                     : Mode::Window;
    // Waits until the mode is known: "--fullscreen --headless" is refused just as "--headless
    // --fullscreen" is, with "it goes with the window".
    for (const OptionRow* row : given)
        if (!(row->modes & modeBit(options.mode)))
            return fail("option '--" + std::string(row->name) + "' does nothing " +
                        std::string(modeName(options.mode)) + ": it goes with " + whereItWorks(row->modes));
    // A GIF of the replay alone has no drawing whose strokes could last.
    for (const OptionRow* row : given)
        if (row->name == "stroke-ms" && options.mode == Mode::Gif && !options.gifWithDrawing)
            return fail("option '--stroke-ms' does nothing with --export-gif alone: it goes with --with-drawing");
    return result;
}

}  // namespace host
