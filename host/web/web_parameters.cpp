#include "host/web/web_parameters.h"

#include <algorithm>
#include <cctype>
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

std::string pageParameterList() {
    std::string list;
    for (const std::string_view name : kWebParameterNames) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

// The command line's message without the program's name and the hint to
// --help, neither of which means anything on the page.
std::string pageMessage(const std::string& commandLineError) {
    std::string line = commandLineError.substr(0, commandLineError.find('\n'));
    if (const std::size_t colon = line.find(": "); colon != std::string::npos) line.erase(0, colon + 2);
    if (!line.empty()) line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    return line + ".";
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
        if (std::find(std::begin(kWebParameterNames), std::end(kWebParameterNames), name) ==
            std::end(kWebParameterNames)) {
            error = "The page has no parameter '" + name + "'; it takes " + pageParameterList() + ".";
            return false;
        }
        if (!seen.insert(name).second) {
            error = "The parameter '" + name + "' is given twice.";
            return false;
        }
        words.push_back("--" + name + (eq == std::string_view::npos ? "" : "=" + value));
    }

    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const CommandLine commandLine = parseCommandLine(static_cast<int>(words.size()), argv.data());
    if (commandLine.action != CommandLine::Action::Run) {
        error = pageMessage(commandLine.error);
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
