// The web page's program: reads the page's URL parameters, then runs the
// start-up and the cartoon on the page's host.
#include <emscripten.h>

#include <string>

#include "cartoon/cartoon.h"
#include "host/web/web_host.h"
#include "host/web/web_parameters.h"
#include "services/lifecycle.h"
#include "services/screen.h"

// clang-format off
// The URL's query without its "?", cut at `size` - 1 bytes.
EM_JS(void, web_query, (char* text, int size), { stringToUTF8(location.search.substring(1), text, size); });
EM_JS(void, web_refuse, (const char* message), { CartoonPage.refuse(UTF8ToString(message)); });
EM_JS(void, web_ended, (int status), { CartoonPage.ended(status); });
// clang-format on

int main() {
    static char query[16384];
    web_query(query, sizeof query);
    const std::string text = query;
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

// For the page's tests: the colour numbers of page `page` (0 to 7).
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_page_pixels(int page) {
    return svc::screen.pages[static_cast<std::size_t>(page & 7)].data();
}
