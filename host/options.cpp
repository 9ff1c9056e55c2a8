/*
 * Turns the command line into a CommandLine: either options to run with, or an Exit action with
 * its exit code and text. parseCommandLine walks the arguments with getopt_long and hands keys and
 * numbers to small parsers that accept a value only when the whole text fits the form and the
 * range. The first bad value ends the parse with exit code 2. getopt_long keeps its position in
 * globals, so two parses must not overlap.
 */
#include "host/options.h"

#include <getopt.h>

#include <charconv>
#include <cstdlib>

namespace host {

namespace {

constexpr const char* kProgram = "cartoon";

// A name as typed before the @ of a --keys item, and the pair it puts into the buffer. left and
// right both have character 0, so only the scan code tells them apart.
struct NamedKey {
    std::string_view name;
    svc::Keystroke keystroke;
};

// Keystrokes as an enhanced PC keyboard gives them: character code, scan code.
constexpr NamedKey kNamedKeys[] = {
    {"enter", {0x0D, 0x1C}}, {"escape", {0x1B, 0x01}},     {"left", {0x00, 0x4B}}, {"right", {0x00, 0x4D}},
    {"up", {0x00, 0x48}},    {"down", {0x00, 0x50}},       {"space", {0x20, 0x39}}, {"ctrl-c", {0x03, 0x2E}},
    {"ctrl-break", {0x00, 0x00}},
};

// Reads one or two hexadecimal digits, so the result fits a byte: "d" gives 0x0D. No prefix is
// taken: for "0x" the conversion stops at the x, short of the end, and the text is refused. value
// is set only on success.
bool parseHexByte(std::string_view text, std::uint8_t& value) {
    if (text.empty() || text.size() > 2) return false;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

// Tries the forms from the most specific to the most general spelling of codes: a name from the
// table, one printable character, then code:, scan: and raw:. key is written only when a form
// matches.
bool parseKeyName(std::string_view name, svc::Keystroke& key) {
    for (const NamedKey& named : kNamedKeys)
        if (name == named.name) {
            key = named.keystroke;
            return true;
        }
    // The bounds leave out space, control characters and bytes from 0x7F up. Space has its own
    // name in the table; a comma separates list items, so as a key it has to be written code:2C.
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
    // raw: sets both halves, so raw:1B:01 gives the same pair as escape. The split is at the first
    // colon; a further one lands in the second half, where parseHexByte refuses it.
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

// Accepts whole numbers from 1. Fifteen characters hold at most 999,999,999,999,999, well inside a
// long long. A minus sign does convert, so the test against 1 turns away negative numbers as well
// as 0. value may have been overwritten even when the result is false, so callers must not use it
// then.
bool parseCount(std::string_view text, long long& value) {
    if (text.empty() || text.size() > 15) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return ec == std::errc{} && end == text.data() + text.size() && value >= 1;
}

// Milliseconds: a decimal from 0 to an hour.
bool parseMilliseconds(std::string_view text, double& value) {
    if (text.empty()) return false;
    // The fixed format takes no exponent: "1e3" stops after the 1 and is refused for its leftover
    // text. Words such as "inf" and "nan" do convert, but fail the range test.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return ec == std::errc{} && end == text.data() + text.size() && value >= 0 && value <= 3600000;
}

}  // namespace

// Splits the list at commas and each item at its @. An empty list is valid and gives no keys, but
// an empty item, as after a trailing comma, is an error. The keys come back in the order written,
// not sorted by poll. For left@3,enter@10 the result is left at poll 3, then Enter at poll 10.
std::optional<std::vector<ScriptedKey>> parseKeyList(std::string_view list, std::string& error) {
    std::vector<ScriptedKey> keys;
    if (list.empty()) return keys;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        // The last @ is the separator, so the @ key itself can be scripted: in "@@5" it is found
        // at index 1, which leaves "@" as the key and 5 as the poll.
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
        if (!parseCount(item.substr(at + 1), key.poll)) {
            error = "'" + std::string(item.substr(at + 1)) + "' in '" + std::string(item) +
                    "' is not a poll number from 1";
            return std::nullopt;
        }
        keys.push_back(key);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return keys;
}

std::string helpText() {
    return std::string("Usage: ") + kProgram + " [OPTION]...\n"
           "Draws the cartoon dot by dot onto a ring of six pages, then replays them.\n"
           "\n"
           "Keys: Enter skips the drawing and ends the replay; Escape ends the replay;\n"
           "the left arrow doubles the pause between pages, the right arrow halves it.\n"
           "\n"
           "Options:\n"
           "      --headless         no window and no pacing; runs as fast as it can\n"
           "      --keys LIST        comma-separated KEY@N: put KEY into the keyboard\n"
           "                         buffer just before keyboard poll N (from 1); KEY is\n"
           "                         enter, escape, left, right, up, down, space, ctrl-c,\n"
           "                         ctrl-break, one printable character, code:HH,\n"
           "                         scan:HH or raw:CC:SS (hexadecimal)\n"
           "      --cycles N         with --headless, end after N replay cycles, one page\n"
           "                         each (default 6)\n"
           "      --dump-pages DIR   at the end, write the eight pages to DIR as\n"
           "                         page0.png ... page7.png\n"
           "      --scale N          window of N times 320x200 (default: the largest\n"
           "                         that fits the screen)\n"
           "      --no-aspect        square pixels (default: 4:3, as on a CRT)\n"
           "      --fullscreen       start full screen; Alt+Enter toggles it\n"
           "      --stroke-ms X      least time of one drawing stroke (default 5)\n"
           "      --pass-ms X        time of one pass of the replay's pause (default 2;\n"
           "                         the pause starts at 23 passes)\n"
           "      --export-gif FILE  run without a window and write the replay, pages 1\n"
           "                         to 6, as an animated GIF looping for ever; each\n"
           "                         page lasts the replay's pause\n"
           "      --with-drawing     with --export-gif: first the drawing as a display\n"
           "                         showed it at --stroke-ms, then --cycles pages\n"
           "      --help             show this help and exit\n"
           "      --version          show the version and exit\n"
           "\n"
           "With standard input redirected and no --keys, each keyboard poll reads one\n"
           "byte of standard input, and the end of input ends the program.\n"
           "If the environment variable NO87 holds a text, it is written at start.\n"
           "\n"
           "Exit status: 0 at a normal end; after a failure report its number\n"
           "(5 illegal function call, 6 overflow, 11 division by zero, 14 out of\n"
           "string space); 2 for a bad command line.\n";
}

std::string versionText() { return std::string(kProgram) + " 1.0.0\n"; }

CommandLine parseCommandLine(int argc, char** argv) {
    // Numbering from 1000 keeps these codes clear of the characters getopt_long itself returns,
    // ':' and '?'.
    enum : int {
        kHeadless = 1000, kKeys, kCycles, kDumpPages, kHelp, kVersion,
        kScale, kNoAspect, kFullscreen, kStrokeMs, kPassMs, kExportGif, kWithDrawing,
    };
    // With a null flag pointer, getopt_long returns the last field of the matching row. The row of
    // zeros marks the end of the table and must stay last.
    static const option kLongOptions[] = {
        {"headless", no_argument, nullptr, kHeadless},    {"keys", required_argument, nullptr, kKeys},
        {"cycles", required_argument, nullptr, kCycles},  {"dump-pages", required_argument, nullptr, kDumpPages},
        {"help", no_argument, nullptr, kHelp},            {"version", no_argument, nullptr, kVersion},
        {"scale", required_argument, nullptr, kScale},    {"no-aspect", no_argument, nullptr, kNoAspect},
        {"fullscreen", no_argument, nullptr, kFullscreen}, {"stroke-ms", required_argument, nullptr, kStrokeMs},
        {"pass-ms", required_argument, nullptr, kPassMs}, {"export-gif", required_argument, nullptr, kExportGif},
        {"with-drawing", no_argument, nullptr, kWithDrawing}, {nullptr, 0, nullptr, 0},
    };
    CommandLine result;
    // Turns the result into a failed one and returns a copy, so a case can leave with a single
    // return statement.
    const auto fail = [&result](const std::string& message) {
        result.action = CommandLine::Action::Exit;
        result.exitCode = 2;
        result.error = std::string(kProgram) + ": " + message + "\nTry '" + kProgram + " --help' for more information.\n";
        return result;
    };

    optind = 0;  // full re-initialisation, so the parser can run more than once
    // Silences getopt_long's own messages; fail words them instead.
    opterr = 0;
    for (;;) {
        // Noted before the call, which moves optind on. Before the first call optind is still 0,
        // and 1 then stands for the first argument.
        const int previous = optind ? optind : 1;
        // The leading colon makes a missing argument come back as ':' rather than '?', so the two
        // errors get different messages.
        const int c = getopt_long(argc, argv, ":", kLongOptions, nullptr);
        if (c == -1) break;
        const std::string word = previous < argc ? argv[previous] : "";
        switch (c) {
            case kHeadless: result.options.headless = true; break;
            case kKeys: {
                std::string error;
                auto keys = parseKeyList(optarg, error);
                if (!keys) return fail("invalid --keys: " + error);
                // Set even for an empty list, so --keys "" counts as a given script with no keys
                // in it.
                result.options.keysGiven = true;
                // Appended, so several --keys options add up, whereas a repeated --cycles or
                // --scale replaces the earlier value.
                result.options.keys.insert(result.options.keys.end(), keys->begin(), keys->end());
                break;
            }
            case kCycles:
                if (!parseCount(optarg, result.options.cycles))
                    return fail("invalid --cycles '" + std::string(optarg) + "': need a whole number from 1");
                break;
            case kDumpPages:
                if (*optarg == '\0') return fail("--dump-pages needs a directory");
                result.options.dumpDirectory = optarg;
                break;
            case kScale: {
                long long scale = 0;
                // Read as a long long and limited to 64 first, so the narrowing to int below
                // cannot lose anything.
                if (!parseCount(optarg, scale) || scale > 64)
                    return fail("invalid --scale '" + std::string(optarg) + "': need a whole number from 1 to 64");
                result.options.scale = static_cast<int>(scale);
                break;
            }
            case kNoAspect: result.options.aspectCorrection = false; break;
            case kFullscreen: result.options.fullscreen = true; break;
            case kStrokeMs:
                if (!parseMilliseconds(optarg, result.options.strokeMilliseconds))
                    return fail("invalid --stroke-ms '" + std::string(optarg) + "': need milliseconds, e.g. 5 or 0.5");
                break;
            case kPassMs:
                if (!parseMilliseconds(optarg, result.options.passMilliseconds))
                    return fail("invalid --pass-ms '" + std::string(optarg) + "': need milliseconds, e.g. 2 or 0.5");
                break;
            case kExportGif:
                if (*optarg == '\0') return fail("--export-gif needs a file name");
                result.options.gifFile = optarg;
                break;
            case kWithDrawing: result.options.gifWithDrawing = true; break;
            // Help and version return at once: a bad option before them is still reported, one
            // after them is not looked at.
            case kHelp:
                result.action = CommandLine::Action::Exit;
                result.output = helpText();
                return result;
            case kVersion:
                result.action = CommandLine::Action::Exit;
                result.output = versionText();
                return result;
            case ':': return fail("option '" + word + "' needs an argument");
            // Reached for '?': an unknown name, an ambiguous abbreviation, or a value given to an
            // option that takes none, such as --headless=1.
            default: return fail("unrecognised option '" + word + "'");
        }
    }
    if (optind < argc) return fail("unexpected argument '" + std::string(argv[optind]) + "'");
    // Checked only after the loop, because the two options may come in either order.
    if (result.options.gifWithDrawing && !result.options.gifFile) return fail("--with-drawing goes with --export-gif");
    return result;
}

}  // namespace host
