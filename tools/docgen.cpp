// Build tool: the option list from the program's own table of options.
//   cartoon-docgen man TEMPLATE OUTPUT   the manual page: @OPTIONS@ and @VERSION@ filled in
//   cartoon-docgen markdown              the README's option list, on standard output
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/common/options.h"

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "markdown" && argc == 2) {
        std::fputs(host::markdownOptions().c_str(), stdout);
        return 0;
    }
    if (what != "man" || argc != 4) {
        std::fprintf(stderr, "usage: cartoon-docgen man TEMPLATE OUTPUT | cartoon-docgen markdown\n");
        return 2;
    }
    std::ifstream in(argv[2]);
    std::stringstream page;
    page << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "cartoon-docgen: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string text = page.str();
    replaceAll(text, "@OPTIONS@\n", host::manualOptions());
    std::string version = host::versionText();
    version.pop_back();  // its line end
    replaceAll(text, "@VERSION@", version);
    std::ofstream out(argv[3]);
    out << text;
    return out ? 0 : 1;
}
