#include "host/web/web_parameters.h"

#include <algorithm>
#include <optional>
#include <set>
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

const PageParameter* pageParameter(std::string_view name) {
    for (const PageParameter& parameter : kPageParameters)
        if (parameter.name == name) return &parameter;
    return nullptr;
}

std::string pageParameterList() {
    std::string list;
    for (const PageParameter& parameter : kPageParameters)
        list += (list.empty() ? "" : ", ") + std::string(parameter.name);
    return list;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The command line's message without the program's name and the hint to
// --help, neither of which means anything on the page.
std::string commandLineReason(const std::string& commandLineError) {
    std::string line = commandLineError.substr(0, commandLineError.find('\n'));
    if (const std::size_t colon = line.find(": "); colon != std::string::npos) line.erase(0, colon + 2);
    return line;
}

// A value the command line's parser refused, in the page's words: its
// reason (after "invalid --NAME 'VALUE': " or "invalid --NAME: ") with the
// parameter's name instead of the option's; nothing when the reason is not
// about this parameter's value.
std::optional<std::string> valueMessage(const std::string& reason, const std::string& name, const std::string& value) {
    const std::string withValue = "invalid --" + name + " '" + value + "': ";
    const std::string withoutValue = "invalid --" + name + ": ";
    if (reason.starts_with(withValue))
        return "The parameter " + quoted(name) + " cannot be " + quoted(value) + ": " +
               reason.substr(withValue.size()) + ".";
    if (reason.starts_with(withoutValue))
        return "The parameter " + quoted(name) + " is refused: " + reason.substr(withoutValue.size()) + ".";
    return std::nullopt;
}

}  // namespace

bool parseWebParameters(std::string_view query, WebSettings& settings, std::string& error) {
    settings = WebSettings{};
    if (query.size() > kLongestWebQuery) {
        constexpr std::size_t kQuoted = 40;
        error = "The address's parameters are too long: " + std::to_string(query.size()) + " bytes, from '" +
                std::string(query.substr(0, kQuoted)) + "...'; the page reads at most " +
                std::to_string(kLongestWebQuery) + ".";
        return false;
    }
    std::set<std::string> seen;
    std::vector<std::string> words{"cartoon"};
    struct Given {
        const PageParameter* parameter;
        std::string value;
    };
    std::vector<Given> given;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        std::string name, value;
        if (!percentDecode(item.substr(0, eq), name) ||
            !percentDecode(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1), value)) {
            error = "The address holds a broken %-escape in '" + std::string(item) + "'.";
            return false;
        }
        // Only the page's own names, written out in full: the command line's
        // other options (the window's scale, the GIF, the pages' files, help)
        // have no meaning in a browser.
        const PageParameter* const parameter = pageParameter(name);
        if (!parameter) {
            error = "The page has no parameter " + quoted(name) + "; it takes " + pageParameterList() + ".";
            return false;
        }
        if (!seen.insert(name).second) {
            error = "The parameter " + quoted(name) + " is given twice.";
            return false;
        }
        const bool hasValue = eq != std::string_view::npos;
        if (parameter->value.empty() && hasValue) {
            error = "The parameter " + quoted(name) + " takes no value: write ?" + name + " alone.";
            return false;
        }
        if (!parameter->value.empty() && !hasValue) {
            error =
                "The parameter " + quoted(name) + " needs a value: " + name + "=" + std::string(parameter->value) + ".";
            return false;
        }
        if (name == "embed") {
            settings.embedded = true;
            continue;
        }
        given.push_back({parameter, value});
        words.push_back("--" + name + (hasValue ? "=" + value : ""));
    }

    // Where each parameter does something: the paced page or ?headless.
    const bool headless = seen.contains("headless");
    for (const auto& [parameter, value] : given) {
        const std::string name(parameter->name);
        if (parameter->where == Where::HeadlessOnly && !headless) {
            error = "The parameter " + quoted(name) +
                    " goes only with 'headless': the paced page replays until "
                    "Enter or Escape.";
            return false;
        }
        if (parameter->where == Where::PacedOnly && headless) {
            error = "The parameter " + quoted(name) + " does nothing with 'headless', which draws without pacing.";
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
        const std::string reason = commandLineReason(commandLine.error);
        for (const auto& [parameter, value] : given) {
            if (auto message = valueMessage(reason, std::string(parameter->name), value)) {
                error = std::move(*message);
                return false;
            }
        }
        error = "The address's parameters are refused: " + reason + ".";
        return false;
    }
    const Options& options = commandLine.options;
    settings.paced = options.mode != Mode::Headless;
    settings.pacing = options.pacing;
    settings.cycles = options.cycles;
    settings.keys = options.keys;
    return true;
}

}  // namespace host
