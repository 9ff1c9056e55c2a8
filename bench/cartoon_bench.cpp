// Costs of the frame commit, a replay cycle and the whole headless run,
// beside the yardstick of a plain copy of 3,949 pages of 64,000 bytes; and
// of one present of the window's scaler.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/files/gif_export.h"
#include "host/headless/gif_recorder.h"
#include "host/headless/headless.h"
#include "host/window/picture_scaler.h"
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
        benchmark::DoNotOptimize(svc::runProgram(host, cartoon::programEntry(), nullptr));
    }
}
BENCHMARK(fullHeadlessRun)->Unit(benchmark::kMillisecond);

void frameCommit(benchmark::State& state) {
    QuietHost host;
    svc::startUp(host, cartoon::programEntry(), nullptr);
    cartoon::setUpCartoon();
    for (auto _ : state) cartoon::commitFrame();
}
BENCHMARK(frameCommit);

void replayCycle(benchmark::State& state) {
    QuietHost host(1LL << 62);
    svc::startUp(host, cartoon::programEntry(), nullptr);
    cartoon::setUpCartoon();
    for (auto _ : state) {
        svc::copyPage(1 + static_cast<int>(state.iterations() % 6), 0);
        cartoon::paceFrame();
        benchmark::DoNotOptimize(svc::pollKey());
    }
}
BENCHMARK(replayCycle);

// One present of the window at 1280x960: the dots that changed found, and
// only their pixels drawn again, for two pages that differ in 3,000 dots
// scattered over every row (as the replay's pages after Enter do). With
// cold caches (argument 1), as after the window's sleep between pages.
void scaledPresent(benchmark::State& state) {
    host::PictureScaler scaler;
    scaler.setOutput(1280, 960, true, host::Scaling::Sharp);
    std::uint32_t colours[16];
    for (std::uint32_t i = 0; i < 16; ++i) colours[i] = 0xFF000000u | (i * 0x0F0B07u);
    std::mt19937 random(1987);
    svc::Page pages[2]{};
    for (auto& dot : pages[0]) dot = static_cast<std::uint8_t>(random() % 16);
    pages[1] = pages[0];
    for (int i = 0; i < 3000; ++i) pages[1][random() % pages[1].size()] = static_cast<std::uint8_t>(random() % 16);
    std::vector<std::uint32_t> window(1280 * 960);
    scaler.draw(pages[0], colours, window.data(), 1280);
    std::vector<char> evictor(state.range(0) ? 64 << 20 : 0);
    host::PageChanges changes;
    std::vector<host::Area> areas;
    int shown = 0;
    for (auto _ : state) {
        if (!evictor.empty()) {
            state.PauseTiming();
            for (std::size_t i = 0; i < evictor.size(); i += 64) ++evictor[i];
            state.ResumeTiming();
        }
        changes.find(pages[shown], pages[1 - shown]);
        shown = 1 - shown;
        scaler.drawChanges(pages[shown], changes, colours, window.data(), 1280, areas);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(scaledPresent)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same changes as rectangles for the display to fill: nothing written
// into a window's pixels.
void scaledFills(benchmark::State& state) {
    host::PictureScaler scaler;
    scaler.setOutput(1280, 960, true, host::Scaling::Sharp);
    std::uint32_t colours[16];
    for (std::uint32_t i = 0; i < 16; ++i) colours[i] = 0xFF000000u | (i * 0x0F0B07u);
    std::mt19937 random(1987);
    svc::Page pages[2]{};
    for (auto& dot : pages[0]) dot = static_cast<std::uint8_t>(random() % 16);
    pages[1] = pages[0];
    for (int i = 0; i < 3000; ++i) pages[1][random() % pages[1].size()] = static_cast<std::uint8_t>(random() % 16);
    host::PageChanges changes;
    std::vector<host::PictureScaler::Fill> fills;
    int shown = 0;
    for (auto _ : state) {
        changes.find(pages[shown], pages[1 - shown]);
        shown = 1 - shown;
        scaler.changeFills(pages[shown], changes, colours, fills);
        benchmark::DoNotOptimize(fills.data());
    }
    state.counters["fills"] = static_cast<double>(fills.size());
}
BENCHMARK(scaledFills)->Unit(benchmark::kMicrosecond);

// A GIF export as the program makes it; reports the file's size and how many
// frames were written again from the bytes of an earlier one.
struct QuietRecorder : host::GifRecorderHost {
    using GifRecorderHost::GifRecorderHost;
    void writeOutput(std::string_view) override {}
};

void gifExport(benchmark::State& state, bool withDrawing, long long cycles) {
    const std::string path = (std::filesystem::temp_directory_path() / "cartoon-bench.gif").string();
    long long reused = 0;
    for (auto _ : state) {
        host::GifWriter writer;
        std::string error;
        if (!writer.open(path, svc::standardPalette(), error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        QuietRecorder recorder({}, cycles, host::GifTiming{host::Pacing{}, withDrawing}, writer);
        svc::runProgram(recorder, cartoon::programEntry(), nullptr);
        if (!recorder.finish(error) || !writer.close(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        reused = writer.framesReused();
    }
    state.counters["reused"] = static_cast<double>(reused);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(gifExport, replay, false, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gifExport, withDrawing, true, 6)->Unit(benchmark::kMillisecond);
// A long replay: the same six pages over and over.
BENCHMARK_CAPTURE(gifExport, replay6000Cycles, false, 6000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
