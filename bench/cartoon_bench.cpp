// Costs of the frame commit, a replay cycle and the whole headless run,
// beside the yardstick of a plain copy of 3,949 pages of 64,000 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/headless.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace {

// A headless host that keeps its output to itself.
struct QuietHost : host::HeadlessHost {
    QuietHost(long long cycles = 6) : HeadlessHost({}, true, cycles) {}
    void writeOutput(std::string_view) override {}
};

constexpr int kPicturePages = 3949;

void rawPageCopies(benchmark::State& state) {
    std::vector<svc::Page> pages(7);
    for (auto _ : state) {
        for (int i = 0; i < kPicturePages; ++i) {
            std::memcpy(pages[0].data(), pages[1 + i % 6].data(), sizeof(svc::Page));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kPicturePages);
}
BENCHMARK(rawPageCopies)->Unit(benchmark::kMillisecond);

void fullHeadlessRun(benchmark::State& state) {
    for (auto _ : state) {
        QuietHost host;
        benchmark::DoNotOptimize(svc::runProgram(host, nullptr));
    }
}
BENCHMARK(fullHeadlessRun)->Unit(benchmark::kMillisecond);

void frameCommit(benchmark::State& state) {
    QuietHost host;
    svc::startUp(host, nullptr);
    cartoon::setUpCartoon();
    for (auto _ : state) cartoon::commitFrame();
}
BENCHMARK(frameCommit);

void replayCycle(benchmark::State& state) {
    QuietHost host(1LL << 62);
    svc::startUp(host, nullptr);
    cartoon::setUpCartoon();
    for (auto _ : state) {
        svc::copyPage(1 + static_cast<int>(state.iterations() % 6), 0);
        cartoon::paceFrame();
        benchmark::DoNotOptimize(svc::pollKey());
    }
}
BENCHMARK(replayCycle);

}  // namespace

BENCHMARK_MAIN();
