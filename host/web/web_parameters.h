// The web page's settings, from its URL's query: the command line's options
// that make sense in a browser, read by the command line's own parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/common/options.h"

namespace host {

struct WebSettings {
    bool paced = true;                    // false with ?headless: no pacing, as fast as it goes
    Pacing pacing;                        // ?stroke-ms= and ?pass-ms=, as --stroke-ms and --pass-ms
    long long cycles = Options{}.cycles;  // ?cycles=N, with ?headless: Enter after N replay pauses
    std::vector<ScriptedKey> keys;        // ?keys=KEY@N,...: as --keys
};

// The parameters the page takes: ?name=value as --name=value, ?name as --name.
inline constexpr std::string_view kWebParameterNames[] = {"headless", "keys", "cycles", "stroke-ms", "pass-ms"};

// The longest query the page reads: a longer one is refused, never cut.
inline constexpr std::size_t kLongestWebQuery = 16383;

// The query without its "?" ("keys=enter%401&headless"). False, with a message
// for the page, when the query is longer than kLongestWebQuery, or a
// parameter is unknown, repeated, has a bad value or does nothing where it
// is given.
bool parseWebParameters(std::string_view query, WebSettings& settings, std::string& error);

}  // namespace host
