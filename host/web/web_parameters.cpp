#include "host/web/web_parameters.h"

#include <charconv>
#include <cstdlib>
#include <set>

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

// Milliseconds: a plain decimal from 0 to an hour, as the command line takes.
bool parseMilliseconds(const std::string& text, double& value) {
    if (text.empty() || text.size() > 20) return false;
    bool point = false, digit = false;
    for (const char c : text) {
        if (c == '.' && !point)
            point = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            return false;
    }
    if (!digit) return false;
    value = std::strtod(text.c_str(), nullptr);
    return value >= 0 && value <= 3600000;
}

bool parseCount(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 15) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return ec == std::errc{} && end == text.data() + text.size() && value >= 1;
}

}  // namespace

bool parseWebParameters(std::string_view query, WebSettings& settings, std::string& error) {
    settings = WebSettings{};
    std::set<std::string> seen;
    bool cyclesGiven = false;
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
        if (!seen.insert(name).second) {
            error = "The parameter '" + name + "' is given twice.";
            return false;
        }
        if (name == "headless") {
            if (!value.empty()) {
                error = "'headless' takes no value (write ?headless).";
                return false;
            }
            settings.paced = false;
        } else if (name == "stroke-ms" || name == "pass-ms") {
            double& target = name == "stroke-ms" ? settings.strokeMilliseconds : settings.passMilliseconds;
            if (!parseMilliseconds(value, target)) {
                error = "'" + name;
                error += "=" + value + "' is not a number of milliseconds from 0 to 3600000.";
                return false;
            }
        } else if (name == "cycles") {
            if (!parseCount(value, settings.cycles)) {
                error = "'cycles=" + value + "' is not a whole number from 1.";
                return false;
            }
            cyclesGiven = true;
        } else if (name == "keys") {
            std::string keyError;
            const auto keys = parseKeyList(value, keyError);
            if (!keys) {
                error = "'keys': " + keyError + ".";
                return false;
            }
            settings.keys = *keys;
        } else {
            error = "Unknown parameter '" + name + "'; the page knows stroke-ms, pass-ms, keys, headless and cycles.";
            return false;
        }
    }
    if (cyclesGiven && settings.paced) {
        error = "'cycles' applies only with 'headless' (the paced page replays until Enter or Escape).";
        return false;
    }
    return true;
}

}  // namespace host
