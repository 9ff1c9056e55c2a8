// Fuzz target: the command line. The input is the words, separated by NUL
// bytes. Whatever they are, the parser either runs with every value in its
// range, or exits: 0 with the help or version text, 2 with one message that
// names the program and points to --help. The whole input is also tried as
// a --keys list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/common/options.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words{"cartoon"};
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        words.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const host::CommandLine line = host::parseCommandLine(static_cast<int>(words.size()), argv.data());
    if (line.action == host::CommandLine::Action::Run) {
        const host::Options& o = line.options;
        check(line.error.empty() && line.output.empty());
        check(o.cycles >= 1 && o.cycles <= 1'000'000'000);
        check(o.scale >= 0 && o.scale <= 16);
        check(o.pacing.strokeMilliseconds >= 0 && o.pacing.strokeMilliseconds <= 3'600'000);
        check(o.pacing.passMilliseconds >= 0 && o.pacing.passMilliseconds <= 3'600'000);
        check((o.mode == host::Mode::Gif) == o.gifFile.has_value());
        check(!o.gifFile || !o.gifFile->empty());
        check(!o.dumpDirectory || !o.dumpDirectory->empty());
        for (const host::ScriptedKey& key : o.keys) check(key.poll >= 1);
    } else if (line.exitCode == 0) {
        check(!line.output.empty() && line.error.empty());
    } else {
        check(line.exitCode == 2 && line.output.empty());
        check(line.error.rfind("cartoon: ", 0) == 0);
        check(line.error.find("--help") != std::string::npos);
        check(line.error.find('\n') + 1 < line.error.size());  // the message, then the pointer to --help
    }

    std::string error;
    const auto keys = host::parseKeyList(input, error);
    check(keys.has_value() == error.empty());
    if (keys)
        for (const host::ScriptedKey& key : *keys) check(key.poll >= 1);
    return 0;
}
