// The web page's settings, from its URL's query: the command line's options
// that make sense in a browser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"

namespace host {

struct WebSettings {
    bool paced = true;              // false with ?headless: no pacing, as fast as it goes
    double strokeMilliseconds = 5;  // ?stroke-ms=: least time of one drawing stroke
    double passMilliseconds = 2;    // ?pass-ms=: time of one pass of the replay's pause
    long long cycles = 6;           // ?cycles=N, with ?headless: Enter after N replay pauses
    std::vector<ScriptedKey> keys;  // ?keys=KEY@N,...: as --keys
};

// The query without its "?" ("keys=enter%401&headless"). False, with a message
// for the page, when a parameter is unknown, repeated or has a bad value.
bool parseWebParameters(std::string_view query, WebSettings& settings, std::string& error);

}  // namespace host
