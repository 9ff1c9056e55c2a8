// The web page's program: reads the page's URL parameters, then runs the
// start-up and the cartoon on the page's host.
#include <emscripten.h>

#include <string>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/web/web_host.h"
#include "host/web/web_parameters.h"
#include "services/host.h"
#include "services/lifecycle.h"
#include "services/screen.h"

// clang-format off
// The URL's query without its "?": its length in bytes, and the bytes into
// `text` (`size` bytes, its last one for the terminating zero).
EM_JS(int, web_query_length, (), { return lengthBytesUTF8(CartoonProgram.query); });
EM_JS(void, web_query, (char* text, int size), { stringToUTF8(CartoonProgram.query, text, size); });
EM_JS(void, web_refuse, (const char* message), { CartoonProgram.refuse(UTF8ToString(message)); });
EM_JS(void, web_ended, (int status), { CartoonProgram.ended(status); });
// clang-format on

int main() {
    // All of it, however long: a query too long for the page is refused, not cut.
    std::vector<char> query(static_cast<std::size_t>(web_query_length()) + 1);
    web_query(query.data(), static_cast<int>(query.size()));
    const std::string text(query.data(), query.size() - 1);
    host::WebSettings settings;
    std::string error;
    if (!host::parseWebParameters(text, settings, error)) {
        web_refuse(error.c_str());
        return 2;
    }
    host::WebHost page(settings);
    const int status = svc::runProgram(page, cartoon::programEntry(), nullptr);
    web_ended(status);
    return status;
}

// For the page's tests: the colour numbers of page `page` (0 to 7), with a
// copy onto it that still waits made first.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_page_pixels(int page) {
    return svc::pageMadeWhole(svc::screen.pages[static_cast<std::size_t>(page & 7)]).data();
}
