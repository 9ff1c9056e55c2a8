// The web page's settings, from its URL's query: the command line's options
// that make sense in a browser, read by the command line's own parser, and
// the page's own ?embed.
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
    bool embedded = false;                // ?embed: the picture alone, for a frame in another page
};

// The parameters the page takes: ?headless, ?keys=, ?cycles=, ?stroke-ms=
// and ?pass-ms= as the command line's options (?name=value as --name=value,
// ?name as --name), and ?embed, the page's own.

// The longest query the page reads: a longer one is refused, never cut.
inline constexpr std::size_t kLongestWebQuery = 16383;

// The most replay cycles ?headless&cycles= takes: a run that ends within
// seconds in a browser (a run without pacing holds the page while it goes).
inline constexpr long long kMostWebCycles = 1'000'000;

// The query without its "?" ("keys=enter%401&headless"). False, with a message
// in the page's words (the parameters as the address writes them, never the
// command line's options), when the query is longer than kLongestWebQuery,
// or a parameter is unknown, repeated, has a bad value (one holding a control
// character, ?cycles= above kMostWebCycles) or does nothing where it is
// given. Text from the address is quoted with its control characters and
// bytes outside ASCII escaped as %XX.
bool parseWebParameters(std::string_view query, WebSettings& settings, std::string& error);

}  // namespace host
