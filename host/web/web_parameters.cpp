#include "host/web/web_parameters.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace host {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%40" and "+" as a URL's query writes them; false for a broken escape.
bool percentDecode(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            if (i + 2 >= text.size()) return false;
            const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return true;
}

// Text from the address as the page shows it: a control character or a byte
// outside ASCII as the address writes it ("%00", "%C3%A9"), never raw.
std::string shownSafely(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            shown += '%';
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// What the page knows of each of its parameters, to word its messages.
enum class Where { Always, PacedOnly, HeadlessOnly };
struct PageParameter {
    std::string_view name;
    std::string_view value;  // how its value is written; empty for one without a value
    Where where;
};
constexpr PageParameter kPageParameters[] = {
    {"headless", "", Where::Always},      {"keys", "KEY@N,...", Where::Always}, {"cycles", "N", Where::HeadlessOnly},
    {"stroke-ms", "X", Where::PacedOnly}, {"pass-ms", "X", Where::PacedOnly},   {"embed", "", Where::Always},
};

constexpr std::size_t kPageParameterCount = std::size(kPageParameters);

// The parameter's place in kPageParameters; kPageParameterCount for none.
std::size_t parameterIndex(std::string_view name) {
    std::size_t index = 0;
    while (index < kPageParameterCount && kPageParameters[index].name != name) ++index;
    return index;
}

// The pieces of a message, one after another (one routine for them all
// keeps the page's program small).
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) text += piece;
    return text;
}

// "The parameter 'NAME'" and the rest of the message.
std::string aboutParameter(std::string_view name, std::string_view rest) {
    return joined({"The parameter '", name, "' ", rest});
}

std::string pageParameterList() {
    std::string list;
    for (const PageParameter& parameter : kPageParameters) {
        if (!list.empty()) list += ", ";
        list += parameter.name;
    }
    return list;
}

// "The parameter 'NAME' cannot be 'VALUE': REASON."
std::string badValue(std::string_view name, std::string_view value, std::string_view reason) {
    return aboutParameter(name, joined({"cannot be '", shownSafely(value), "': ", shownSafely(reason), "."}));
}

// The reason for a refused ?cycles=: the page's own bound.
std::string cyclesReason() {
    return joined(
        {"need a whole number from 1 to ", std::to_string(kMostWebCycles), ", which a page replays in seconds"});
}

// A value the command line's parser refused, in the page's words: the
// reason from its message (after "invalid --NAME 'VALUE': " or "invalid
// --NAME: "), with the parameter's name instead of the option's; empty when
// the message is not about this parameter's value.
std::string valueMessage(std::string_view message, std::string_view name, std::string_view value) {
    message = message.substr(0, message.find('\n'));
    if (const std::size_t colon = message.find(": "); colon != std::string_view::npos) message.remove_prefix(colon + 2);
    const std::string withValue = joined({"invalid --", name, " '", value, "': "});
    const std::string withoutValue = joined({"invalid --", name, ": "});
    if (message.starts_with(withValue)) return badValue(name, value, message.substr(withValue.size()));
    if (message.starts_with(withoutValue))
        return aboutParameter(name, joined({"is refused: ", shownSafely(message.substr(withoutValue.size())), "."}));
    return {};
}

}  // namespace

bool parseWebParameters(std::string_view query, WebSettings& settings, std::string& error) {
    settings = WebSettings{};
    if (query.size() > kLongestWebQuery) {
        constexpr std::size_t kQuoted = 40;
        error =
            joined({"The address's parameters are too long: ", std::to_string(query.size()), " bytes, from '",
                    query.substr(0, kQuoted), "...'; the page reads at most ", std::to_string(kLongestWebQuery), "."});
        return false;
    }
    // Each parameter: whether it was given, and its value.
    std::array<bool, kPageParameterCount> given{};
    std::array<std::string, kPageParameterCount> values;
    const auto isGiven = [&given](std::string_view name) { return given[parameterIndex(name)]; };
    std::vector<std::string> words{"cartoon"};
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        std::string name, value;
        if (!percentDecode(item.substr(0, eq), name) ||
            !percentDecode(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1), value)) {
            error = joined({"The address holds a broken %-escape in '", shownSafely(item), "'."});
            return false;
        }
        // Only the page's own names, written out in full: the command line's
        // other options (the window's scale, the GIF, the pages' files, help)
        // have no meaning in a browser.
        const std::size_t index = parameterIndex(name);
        if (index == kPageParameterCount) {
            error =
                joined({"The page has no parameter '", shownSafely(name), "'; it takes ", pageParameterList(), "."});
            return false;
        }
        const PageParameter& parameter = kPageParameters[index];
        if (given[index]) {
            error = aboutParameter(name, "is given twice.");
            return false;
        }
        const bool hasValue = eq != std::string_view::npos;
        if (parameter.value.empty() && hasValue) {
            error = aboutParameter(name, joined({"takes no value: write ?", name, " alone."}));
            return false;
        }
        if (!parameter.value.empty() && !hasValue) {
            error = aboutParameter(name, joined({"needs a value: ", name, "=", parameter.value, "."}));
            return false;
        }
        // A control character (a NUL above all, which would end the
        // command line's word there) is in no value the page takes.
        if (holdsControlCharacter(value)) {
            error = badValue(name, value, "it holds a control character");
            return false;
        }
        if (name != "embed") words.push_back(joined({"--", name, hasValue ? "=" : "", value}));
        given[index] = true;
        values[index] = std::move(value);
    }

    // Where each parameter does something: the paced page or ?headless.
    const bool headless = isGiven("headless");
    for (std::size_t index = 0; index < kPageParameterCount; ++index) {
        if (!given[index]) continue;
        const PageParameter& parameter = kPageParameters[index];
        if (parameter.where == Where::HeadlessOnly && !headless) {
            error = aboutParameter(parameter.name,
                                   "goes only with 'headless': the paced page replays until Enter or Escape.");
            return false;
        }
        if (parameter.where == Where::PacedOnly && headless) {
            error = aboutParameter(parameter.name, "does nothing with 'headless', which draws without pacing.");
            return false;
        }
    }

    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const CommandLine commandLine = parseCommandLine(static_cast<int>(words.size()), argv.data());
    if (commandLine.action != CommandLine::Action::Run) {
        // Only a value can be refused here: each parameter is a known option,
        // with a value where it needs one, given where it does something.
        for (std::size_t index = 0; index < kPageParameterCount; ++index) {
            if (!given[index]) continue;
            const std::string_view name = kPageParameters[index].name;
            error = valueMessage(commandLine.error, name, values[index]);
            if (!error.empty() && name == "cycles") error = badValue(name, values[index], cyclesReason());
            if (!error.empty()) return false;
        }
        error = joined({"The address's parameters are refused: ",
                        shownSafely(commandLine.error.substr(0, commandLine.error.find('\n'))), "."});
        return false;
    }
    const Options& options = commandLine.options;
    if (headless && options.cycles > kMostWebCycles) {
        error = badValue("cycles", values[parameterIndex("cycles")], cyclesReason());
        return false;
    }
    settings.paced = options.mode != Mode::Headless;
    settings.pacing = options.pacing;
    settings.cycles = options.cycles;
    settings.keys = options.keys;
    settings.embedded = isGiven("embed");
    return true;
}

}  // namespace host
