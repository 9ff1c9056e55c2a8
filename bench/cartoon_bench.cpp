// Costs of the frame commit, a replay cycle and the whole headless run,
// beside the yardstick of a plain copy of 3,949 pages of 64,000 bytes; of
// one present of the window's scaler; and of the GIF export, beside the
// yardstick of its frames' bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/files/atomic_file.h"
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

// The window's scaler at 1280x960 and two pages that differ in 3,000 dots
// scattered over every row (as the replay's pages after Enter do).
struct ScatteredChanges {
    host::PictureScaler scaler;
    std::uint32_t colours[16];
    svc::Page pages[2]{};

    ScatteredChanges() {
        scaler.setOutput(1280, 960, true, host::Scaling::Sharp);
        for (std::uint32_t i = 0; i < 16; ++i) colours[i] = 0xFF000000u | (i * 0x0F0B07u);
        std::mt19937 random(1987);
        for (auto& dot : pages[0]) dot = static_cast<std::uint8_t>(random() % 16);
        pages[1] = pages[0];
        for (int i = 0; i < 3000; ++i) pages[1][random() % pages[1].size()] = static_cast<std::uint8_t>(random() % 16);
    }
};

// One present of the window at 1280x960: the dots that changed found, and
// only their pixels drawn again, for two pages that differ in 3,000 dots
// scattered over every row (as the replay's pages after Enter do). With
// cold caches (argument 1), as after the window's sleep between pages.
void scaledPresent(benchmark::State& state) {
    ScatteredChanges fixture;
    auto& [scaler, colours, pages] = fixture;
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
    ScatteredChanges fixture;
    auto& [scaler, colours, pages] = fixture;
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
// frames were written again from the bytes of an earlier one. Into a file,
// or into /dev/null, which shows the export's own cost without the file
// system's.
struct QuietRecorder : host::GifRecorderHost {
    using GifRecorderHost::GifRecorderHost;
    void writeOutput(std::string_view) override {}
};

void gifExport(benchmark::State& state, bool withDrawing, long long cycles, bool intoNothing = false) {
    const std::string path =
        intoNothing ? "/dev/null" : (std::filesystem::temp_directory_path() / "cartoon-bench.gif").string();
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
    if (intoNothing) return;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(gifExport, replay, false, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gifExport, withDrawing, true, 6)->Unit(benchmark::kMillisecond);
// A long replay: the same six pages over and over.
BENCHMARK_CAPTURE(gifExport, replay6000Cycles, false, 6000)->Unit(benchmark::kMillisecond);
// Into nothing, ten and a hundred times as long: the cost of a page, less
// the replay's own (replayCycle), against the yardstick's copy of its bytes.
// The longest run makes the six-page run's time, taken off it, a small part.
BENCHMARK_CAPTURE(gifExport, replayIntoNothing, false, 6, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gifExport, replay60000CyclesIntoNothing, false, 60000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gifExport, replay600000CyclesIntoNothing, false, 600000, true)->Unit(benchmark::kMillisecond);

// The writer alone, as the long replay gives it its pages after the first
// six: each by an identity it holds, at a delay that alternates as the
// replay's rounded delays do, written again from the bytes of its frame.
void gifWriterFrameAgain(benchmark::State& state) {
    QuietHost replayed;
    svc::runProgram(replayed, cartoon::programEntry(), nullptr);
    const std::array<svc::Page, svc::kPageCount> pages = svc::screen.pages;
    host::GifWriter writer;
    std::string error;
    if (!writer.open("/dev/null", svc::standardPalette(), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    long long page = 0;
    for (auto _ : state) {
        const svc::PageIdentity identity = page % 6 + 1;
        const svc::Page* held = writer.heldPicture(identity);
        if (!writer.add(held ? *held : pages[identity], identity, 4 + page % 5 % 2, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ++page;
    }
    if (!writer.close(error)) state.SkipWithError(error.c_str());
    state.counters["reused"] = static_cast<double>(writer.framesReused());
}
BENCHMARK(gifWriterFrameAgain);

// The yardstick of the long replay's GIF: its bytes beyond those of the
// six-page one, which every page after the first six adds as the bytes of
// a frame written before, copied from one replay cycle's frames (in the
// cache) into memory as large as they are (argument 0), or into a file as
// the writer writes one: in pieces of its buffer's size, put on disk and
// renamed into place (argument 1).
void gifFrameBytes(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() / "cartoon-bench-bytes.gif").string();
    const auto exportedBytes = [&path](long long cycles) {
        host::GifWriter writer;
        std::string error;
        QuietRecorder recorder({}, cycles, host::GifTiming{host::Pacing{}, false}, writer);
        if (!writer.open(path, svc::standardPalette(), error)) return std::vector<char>{};
        svc::runProgram(recorder, cartoon::programEntry(), nullptr);
        if (!recorder.finish(error) || !writer.close(error)) return std::vector<char>{};
        std::vector<char> bytes(std::filesystem::file_size(path));
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
        if (file) std::fclose(file);
        return bytes;
    };
    const std::vector<char> shortGif = exportedBytes(6), longGif = exportedBytes(6000);
    if (shortGif.empty() || longGif.size() <= shortGif.size()) {
        state.SkipWithError("no GIF to measure against");
        return;
    }
    // One cycle of frames written again: the last six pages' bytes, before the trailer.
    const std::size_t extra = longGif.size() - shortGif.size();
    const std::size_t cycleBytes = extra / 999;
    const char* cycle = longGif.data() + longGif.size() - 1 - cycleBytes;
    std::vector<char> copy(extra, 1);
    constexpr std::size_t kChunk = host::GifWriter::kWriteChunk;
    std::vector<char> chunk(kChunk);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            for (std::size_t at = 0; at < extra; at += cycleBytes)
                std::memcpy(copy.data() + at, cycle, std::min(cycleBytes, extra - at));
            benchmark::ClobberMemory();
            continue;
        }
        host::AtomicFile file;
        std::string error;
        bool ok = file.create(path, error);
        // Cycle after cycle, through the buffer.
        for (std::size_t at = 0, filled = 0; ok && at < extra;) {
            const std::size_t offset = at % cycleBytes;
            const std::size_t piece = std::min({cycleBytes - offset, kChunk - filled, extra - at});
            std::memcpy(chunk.data() + filled, cycle + offset, piece);
            filled += piece, at += piece;
            if (filled == kChunk || at == extra) {
                ok = file.write(std::string_view(chunk.data(), filled), error);
                filled = 0;
            }
        }
        if (!ok || !file.commit(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(extra);
    std::filesystem::remove(path);
}
BENCHMARK(gifFrameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
