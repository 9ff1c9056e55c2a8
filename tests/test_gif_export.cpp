// The animated GIF: decoded with giflib's own reader, composed frame by
// frame as a viewer does, against the pages; and the program's GIF options.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <vector>

#include "host/files/gif_export.h"
#include "host/headless/gif_recorder.h"
#include "program_runner.h"
#include "services/screen.h"
#include "slow_calls.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Frame {
    svc::Page picture;
    int delayCs;
};

struct Decoded {
    bool loops = false;
    std::vector<svc::Rgb> palette;
    std::vector<Frame> frames;
};

// A GIF read back: its size and colours, and each frame as a viewer shows
// it, composed onto the canvas honouring transparency and disposal.
struct GifRead {
    int width = 0, height = 0;
    bool loops = false;
    std::vector<svc::Rgb> palette;
};
struct ComposedFrame {
    const std::vector<std::uint8_t>& canvas;  // width x height colour numbers
    int delayCs;
    GifImageDesc stored;  // the rectangle the frame stores
    GraphicsControlBlock control;
};

GifRead readGif(const std::string& path, const std::function<void(const ComposedFrame&)>& each) {
    GifRead result;
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    EXPECT_NE(gif, nullptr);
    if (!gif) return result;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    for (int i = 0; gif->SColorMap && i < gif->SColorMap->ColorCount; ++i) {
        const GifColorType c = gif->SColorMap->Colors[i];
        result.palette.push_back({c.Red, c.Green, c.Blue});
    }
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(gif->SWidth) * gif->SHeight, 0);
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& image = gif->SavedImages[f];
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, f, &control);
        for (int e = 0; e < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& block = image.ExtensionBlocks[e];
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                std::string(reinterpret_cast<const char*>(block.Bytes), 11) == "NETSCAPE2.0")
                result.loops = true;
        }
        const std::vector<std::uint8_t> before = canvas;
        const GifImageDesc& d = image.ImageDesc;
        EXPECT_LE(d.Left + d.Width, gif->SWidth) << "frame " << f;
        EXPECT_LE(d.Top + d.Height, gif->SHeight) << "frame " << f;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int pixel = image.RasterBits[y * d.Width + x];
                if (pixel != control.TransparentColor)
                    canvas[(d.Top + y) * gif->SWidth + d.Left + x] = static_cast<std::uint8_t>(pixel);
            }
        each({canvas, control.DelayTime, d, control});
        if (control.DisposalMode == DISPOSE_PREVIOUS) canvas = before;
        EXPECT_NE(control.DisposalMode, DISPOSE_BACKGROUND);
    }
    for (int e = 0; e < gif->ExtensionBlockCount; ++e)
        if (gif->ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE) result.loops = true;
    DGifCloseFile(gif, &code);
    return result;
}

// A GIF of 320x200, its frames as pages.
Decoded decode(const std::string& path) {
    Decoded result;
    const GifRead gif = readGif(path, [&](const ComposedFrame& f) {
        svc::Page page{};
        if (f.canvas.size() == page.size()) std::copy(f.canvas.begin(), f.canvas.end(), page.begin());
        result.frames.push_back({page, f.delayCs});
    });
    EXPECT_EQ(gif.width, 320);
    EXPECT_EQ(gif.height, 200);
    result.loops = gif.loops;
    result.palette = gif.palette;
    return result;
}

struct Export {
    int status;
    std::string error;
    std::array<svc::Page, 8> pages;
    std::string mergeNote;
    long long framesReused;
};

Export exportGif(const std::string& path, const std::string& keys, host::GifTiming timing, long long cycles = 6,
                 host::GifScale scale = {}, bool reuseEncodedFrames = true) {
    host::GifWriter writer(scale, reuseEncodedFrames);
    Export result{};
    EXPECT_TRUE(writer.open(path, svc::standardPalette(), result.error)) << result.error;
    struct QuietRecorder : host::GifRecorderHost {
        using GifRecorderHost::GifRecorderHost;
        void writeOutput(std::string_view) override {}
    };
    QuietRecorder recorder(testing_support::keys(keys), cycles, timing, writer);
    result.status = svc::runProgram(recorder, cartoon::programEntry(), nullptr);
    EXPECT_TRUE(recorder.finish(result.error)) << result.error;
    EXPECT_TRUE(writer.close(result.error)) << result.error;
    result.pages = svc::screen.pages;
    result.mergeNote = recorder.mergeNote();
    result.framesReused = writer.framesReused();
    return result;
}

class GifExport : public ::testing::Test {
protected:
    void SetUp() override {
        path = (fs::temp_directory_path() / ("cartoon-gif-" + std::to_string(::getpid()) + ".gif")).string();
    }
    void TearDown() override { fs::remove(path); }
    std::string path;
};

TEST_F(GifExport, ReplayIsPagesOneToSixLoopingWithCarriedDelays) {
    const Export run = exportGif(path, "", {{5, 2}, false});
    EXPECT_EQ(run.status, 0);
    const Decoded gif = decode(path);
    EXPECT_TRUE(gif.loops);
    ASSERT_GE(gif.palette.size(), 16u);
    const svc::RgbPalette standard = svc::standardPalette();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gif.palette[i], standard[i]) << i;
    ASSERT_EQ(gif.frames.size(), 6u);
    int total = 0;
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(gif.frames[f].picture, run.pages[f + 1]) << "frame " << f;
        EXPECT_GE(gif.frames[f].delayCs, 4);
        EXPECT_LE(gif.frames[f].delayCs, 5);
        total += gif.frames[f].delayCs;
    }
    EXPECT_EQ(total, 28);  // 6 x 46 ms = 27.6 hundredths
    EXPECT_LT(fs::file_size(path), 100u * 1024);
}

// The recorder's frames as a writer is given them: their delays alone.
struct DelayLog final : host::GifOutput {
    std::vector<long long> delays;
    bool open(const std::string&, const svc::RgbPalette&, std::string&) override { return true; }
    bool add(const svc::Page&, svc::PageIdentity, long long delayCs, std::string&) override {
        if (delayCs > 0) delays.push_back(delayCs);
        return true;
    }
    const svc::Page* heldPicture(svc::PageIdentity) const override { return nullptr; }
    bool close(std::string&) override { return true; }
    void abandon() override {}
};

TEST_F(GifExport, ReplayDelaysRoundToTheNearestHundredthTiesToEven) {
    // Pages of 5 ms passes shown as the replay shows them: the GIF's time
    // so far rounded, its halves to the even hundredth, less the time
    // written before.
    struct Case {
        long double passes;
        std::vector<long long> delays;  // from 0: 25, 50, 75 ms ... or 35, 70, 105 ms ...
    };
    const Case cases[] = {
        {5, {2, 3, 3, 2, 2, 3, 3, 2}},  // 2.5 to 2, 5, 7.5 to 8, 10, 12.5 to 12 ...
        {7, {4, 3, 3, 4, 4, 3, 3, 4}},  // 3.5 to 4, 7, 10.5 to 10, 14, 17.5 to 18 ...
    };
    for (const Case& c : cases) {
        DelayLog log;
        host::GifRecorderHost recorder({}, 1, {{5, 5}, false}, log);
        const svc::Page page{};
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            recorder.pauseBeforeFrame();
            recorder.showPage(page, svc::standardPalette());
            recorder.pausePasses(c.passes);
        }
        std::string error;
        ASSERT_TRUE(recorder.finish(error)) << error;
        EXPECT_EQ(log.delays, c.delays) << c.passes << " passes";
    }
}

TEST_F(GifExport, AFrameTheWriterCannotAddEndsTheGifEvenWithoutAReason) {
    // A writer that fails its third frame, with or without saying why: no
    // frame is offered after it, and finish fails with the reason given.
    struct FailingWriter final : host::GifOutput {
        std::string reason;
        int added = 0;
        bool open(const std::string&, const svc::RgbPalette&, std::string&) override { return true; }
        bool add(const svc::Page&, svc::PageIdentity, long long delayCs, std::string& error) override {
            if (delayCs > 0 && ++added == 3) {
                error = reason;
                return false;
            }
            return true;
        }
        const svc::Page* heldPicture(svc::PageIdentity) const override { return nullptr; }
        bool close(std::string&) override { return true; }
        void abandon() override {}
    };
    for (const std::string reason : {"cannot write x.gif: No space left on device", ""}) {
        FailingWriter writer;
        writer.reason = reason;
        host::GifRecorderHost recorder({}, 1, {{5, 5}, false}, writer);
        const svc::Page page{};
        for (int i = 0; i < 8; ++i) {
            recorder.pauseBeforeFrame();
            recorder.showPage(page, svc::standardPalette());
            recorder.pausePasses(5);
        }
        std::string error;
        EXPECT_FALSE(recorder.finish(error)) << "'" << reason << "'";
        EXPECT_EQ(error, reason);
        EXPECT_EQ(writer.added, 3) << "'" << reason << "': frames offered after the failure";
    }
}

TEST_F(GifExport, ArrowKeysChangeTheDelaysAndEnterSkipsTheDrawing) {
    // Enter at commit 100; left arrows at the first two pacing polls (101, 103).
    exportGif(path, "enter@100,left@101,left@103", {{5, 2}, false});
    const Decoded gif = decode(path);
    ASSERT_EQ(gif.frames.size(), 6u);
    // 9.2 then 18.4 hundredths a page: the delays written keep the running
    // total at the nearest hundredth (9, 28, 46, 64, 83, 101).
    const int expected[6] = {9, 19, 18, 18, 19, 18};
    for (int f = 0; f < 6; ++f) EXPECT_EQ(gif.frames[f].delayCs, expected[f]) << f;
}

TEST_F(GifExport, WithTheDrawingFirstThenTheReplay) {
    const Export run = exportGif(path, "", {{5, 2}, true}, 6);
    const Decoded gif = decode(path);
    ASSERT_GT(gif.frames.size(), 6u);
    const std::size_t replay = gif.frames.size() - 6;
    for (int f = 0; f < 6; ++f) EXPECT_EQ(gif.frames[replay + f].picture, run.pages[f + 1]) << f;
    int drawingCs = 0;
    for (std::size_t f = 0; f < replay; ++f) {
        EXPECT_EQ(gif.frames[f].delayCs % 2, 0) << f;  // whole samples of 2/100 s
        drawingCs += gif.frames[f].delayCs;
    }
    // 3,949 strokes of 5 ms, in samples of 20 ms.
    EXPECT_NEAR(drawingCs, 3949 * 5 / 10, 3);
    EXPECT_EQ(gif.frames.front().picture, svc::Page{});  // the blank screen first
}

TEST_F(GifExport, FramesTooShortToBeSeenAreLeftOutButTheGifKeepsAPicture) {
    // At 0.1 ms a pass every page lasts 0.23 hundredths: the running total
    // reaches a whole hundredth only every few pages.
    const Export run = exportGif(path, "", {{5, 0.1}, false});
    const Decoded some = decode(path);
    EXPECT_GE(some.frames.size(), 1u);
    EXPECT_LT(some.frames.size(), 6u);
    exportGif(path, "", {{5, 0}, false});
    const Decoded still = decode(path);
    ASSERT_EQ(still.frames.size(), 1u);
    EXPECT_EQ(still.frames[0].picture, run.pages[6]);
}

TEST_F(GifExport, AnUnwritableFileIsReported) {
    host::GifWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open("/nonexistent-directory/x.gif", svc::standardPalette(), error));
    EXPECT_NE(error.find("cannot write /nonexistent-directory/x.gif"), std::string::npos) << error;
}

// Runs of equal pictures as one picture with their delays added up: what a
// viewer shows, however the frames were cut.
std::vector<Frame> shown(const std::vector<Frame>& frames) {
    std::vector<Frame> runs;
    for (const Frame& f : frames) {
        if (!runs.empty() && runs.back().picture == f.picture)
            runs.back().delayCs += f.delayCs;
        else
            runs.push_back(f);
    }
    return runs;
}

TEST_F(GifExport, AFrameLongerThanAGifDelayIsSplitNotCut) {
    svc::Page a{}, b{};
    a[1000] = 9;
    b[2000] = 12;
    host::GifWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, svc::standardPalette(), error)) << error;
    ASSERT_TRUE(writer.add(a, 100000, error) && writer.add(b, 100000, error) && writer.add(a, 7, error)) << error;
    ASSERT_TRUE(writer.close(error)) << error;
    const Decoded gif = decode(path);
    for (const Frame& f : gif.frames) EXPECT_LE(f.delayCs, 65535);
    const std::vector<Frame> runs = shown(gif.frames);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].picture, a);
    EXPECT_EQ(runs[0].delayCs, 100000);
    EXPECT_EQ(runs[1].picture, b);
    EXPECT_EQ(runs[1].delayCs, 100000);
    EXPECT_EQ(runs[2].delayCs, 7);
}

TEST_F(GifExport, ReplayPausesOfHoursKeepTheirLengthUpToADay) {
    // An hour a pass: 23 hours a page. After a left arrow the first page
    // lasts 46 hours, shown as a day; the time beyond is dropped, not
    // carried into the next pages, which are back at 23 hours after a right
    // arrow.
    const Export slow = exportGif(path, "", {{5, 3600000}, false});
    std::vector<Frame> runs = shown(decode(path).frames);
    ASSERT_EQ(runs.size(), 6u);
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(runs[f].picture, slow.pages[f + 1]) << f;
        EXPECT_EQ(runs[f].delayCs, 23 * 3600 * 100) << f;
    }
    exportGif(path, "enter@600,left@601,right@603", {{5, 3600000}, false});
    runs = shown(decode(path).frames);
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[0].delayCs, 24 * 3600 * 100);
    for (int f = 1; f < 6; ++f) EXPECT_EQ(runs[f].delayCs, 23 * 3600 * 100) << f;
}

TEST_F(GifExport, AnHourAStrokeIsRecordedWithoutSamplingEmptyTime) {
    // 3,949 strokes of an hour: sampled every 2/100 s this took half an hour.
    // Only the delays are read: the frames are too many to compose in memory.
    exportGif(path, "", {{3600000, 2}, true}, 1);
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    long long drawingCs = 0;
    for (int f = 0; f + 1 < gif->ImageCount; ++f) {
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, f, &control);
        drawingCs += control.DelayTime;
    }
    DGifCloseFile(gif, &code);
    EXPECT_NEAR(drawingCs, 3949LL * 360000, 2);
}

// ---- scaled GIFs ------------------------------------------------------------

// The page row that GIF row y shows: y * 200 / (240 n) at 4:3, y / n with
// square dots.
int pageRowOf(int y, int n, bool fourByThree) { return fourByThree ? y * 200 / (240 * n) : y / n; }

// A scaled frame as the page it shows, each dot taken from the first pixel of
// its block; `stray` counts the pixels that differ from their dot, and the
// dots that no pixel shows.
svc::Page reduce(const std::vector<std::uint8_t>& canvas, int n, bool fourByThree, long long& stray) {
    const int width = 320 * n;
    const int height = static_cast<int>(canvas.size()) / width;
    std::vector<int> firstRow(200, -1);
    for (int y = height - 1; y >= 0; --y) firstRow[pageRowOf(y, n, fourByThree)] = y;
    svc::Page page{};
    for (int r = 0; r < 200; ++r) {
        if (firstRow[r] < 0) stray += 320;
        for (int x = 0; firstRow[r] >= 0 && x < 320; ++x) page[r * 320 + x] = canvas[firstRow[r] * width + x * n];
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* pixels = canvas.data() + static_cast<std::size_t>(y) * width;
        const std::uint8_t* dots = page.data() + pageRowOf(y, n, fourByThree) * 320;
        for (int x = 0; x < width; ++x) stray += pixels[x] != dots[x / n];
    }
    return page;
}

// Everything of a 320x200 frame but its pixels' order.
struct UnscaledFrame {
    svc::Page picture;
    int delayCs;
    GifImageDesc stored;
    GraphicsControlBlock control;
};

std::vector<UnscaledFrame> unscaledFrames(const std::string& path) {
    std::vector<UnscaledFrame> frames;
    readGif(path, [&](const ComposedFrame& f) {
        UnscaledFrame frame{{}, f.delayCs, f.stored, f.control};
        std::copy(f.canvas.begin(), f.canvas.end(), frame.picture.begin());
        frames.push_back(frame);
    });
    return frames;
}

TEST_F(GifExport, ScaledFramesShowTheUnscaledFramesDotForDot) {
    struct Case {
        int n;
        bool fourByThree;
        bool withDrawing;
        int width, height;
    };
    const Case cases[] = {
        {1, false, false, 320, 200}, {1, true, false, 320, 240},    {2, false, false, 640, 400},
        {2, true, false, 640, 480},  {5, false, false, 1600, 1000}, {5, true, false, 1600, 1200},
        {2, true, true, 640, 480},
    };
    std::vector<UnscaledFrame> unscaled[2];
    for (const bool withDrawing : {false, true}) {
        exportGif(path, "", {{5, 2}, withDrawing});
        unscaled[withDrawing] = unscaledFrames(path);
    }
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.n) + (c.fourByThree ? " at 4:3" : " square") + (c.withDrawing ? " with the drawing" : "");
        exportGif(path, "", {{5, 2}, c.withDrawing}, 6, {c.n, c.fourByThree});
        const std::vector<UnscaledFrame>& expected = unscaled[c.withDrawing];
        // The GIF rows that show each page row, by the rule: from rowStart[r] to rowStart[r + 1].
        std::vector<int> rowStart(201, c.height);
        for (int y = c.height - 1; y >= 0; --y) rowStart[pageRowOf(y, c.n, c.fourByThree)] = y;
        std::size_t f = 0;
        long long stray = 0, wrongPictures = 0;
        const GifRead gif = readGif(path, [&](const ComposedFrame& frame) {
            if (f >= expected.size()) return;
            const UnscaledFrame& e = expected[f];
            EXPECT_EQ(frame.delayCs, e.delayCs) << name << ", frame " << f;
            EXPECT_EQ(frame.control.TransparentColor, e.control.TransparentColor) << name << ", frame " << f;
            EXPECT_EQ(frame.control.DisposalMode, e.control.DisposalMode) << name << ", frame " << f;
            // Only the changed rectangle, scaled.
            EXPECT_EQ(frame.stored.Left, e.stored.Left * c.n) << name << ", frame " << f;
            EXPECT_EQ(frame.stored.Width, e.stored.Width * c.n) << name << ", frame " << f;
            EXPECT_EQ(frame.stored.Top, rowStart[e.stored.Top]) << name << ", frame " << f;
            EXPECT_EQ(frame.stored.Height, rowStart[e.stored.Top + e.stored.Height] - rowStart[e.stored.Top])
                << name << ", frame " << f;
            if (reduce(frame.canvas, c.n, c.fourByThree, stray) != e.picture) ++wrongPictures;
            ++f;
        });
        EXPECT_EQ(gif.width, c.width) << name;
        EXPECT_EQ(gif.height, c.height) << name;
        EXPECT_TRUE(gif.loops) << name;
        const svc::RgbPalette standard = svc::standardPalette();
        EXPECT_EQ(gif.palette, std::vector<svc::Rgb>(standard.begin(), standard.end())) << name;
        EXPECT_EQ(f, expected.size()) << name;
        EXPECT_EQ(stray, 0) << name << ": pixels that are not whole dots";
        EXPECT_EQ(wrongPictures, 0) << name << ": frames that show another picture";
    }
}

TEST_F(GifExport, AtFiveTimesEachDotIsFivePixelsByFiveOrSix) {
    // The rule in its plainest case: page row r is GIF rows 6r to 6r + 5.
    for (int y = 0; y < 1200; ++y) ASSERT_EQ(pageRowOf(y, 5, true), y / 6) << y;
    // And the writer's own rows agree with it for every scale.
    for (int n = 1; n <= 16; ++n)
        for (const bool fourByThree : {false, true}) {
            const host::GifScale scale{n, fourByThree};
            for (int r = 0; r < 200; ++r) {
                const int first = scale.firstRowOf(r), next = scale.firstRowOf(r + 1);
                ASSERT_LT(first, next) << n << " " << r;
                for (int y = first; y < next; ++y) ASSERT_EQ(pageRowOf(y, n, fourByThree), r) << n << " " << y;
            }
            EXPECT_EQ(scale.height(), (fourByThree ? 240 : 200) * n);
        }
}

TEST_F(GifExport, AScaledGifStillSplitsALongFrameWithOneTransparentPixel) {
    svc::Page a{}, b{};
    a[1000] = 9;
    b[2000] = 12;
    host::GifWriter writer({3, true});
    std::string error;
    ASSERT_TRUE(writer.open(path, svc::standardPalette(), error)) << error;
    ASSERT_TRUE(writer.add(a, 100000, error) && writer.add(b, 100000, error) && writer.add(a, 7, error)) << error;
    ASSERT_TRUE(writer.close(error)) << error;
    std::vector<Frame> frames;
    long long stray = 0;
    int fillers = 0;
    readGif(path, [&](const ComposedFrame& f) {
        const svc::Page picture = reduce(f.canvas, 3, true, stray);
        if (!frames.empty() && frames.back().picture == picture) {
            // A frame that only makes the one before last longer: one pixel, not a dot's block.
            ++fillers;
            EXPECT_EQ(f.stored.Width, 1);
            EXPECT_EQ(f.stored.Height, 1);
        }
        frames.push_back({picture, f.delayCs});
    });
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(fillers, 2);  // 100,000 hundredths: 65,535 and 34,465, twice
    const std::vector<Frame> runs = shown(frames);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].picture, a);
    EXPECT_EQ(runs[0].delayCs, 100000);
    EXPECT_EQ(runs[1].picture, b);
    EXPECT_EQ(runs[1].delayCs, 100000);
    EXPECT_EQ(runs[2].picture, a);
    EXPECT_EQ(runs[2].delayCs, 7);
}

TEST_F(GifExport, ASizeAGifCannotHoldIsRefused) {
    struct Case {
        host::GifScale scale;
        const char* message;
    };
    const Case cases[] = {
        {{205, false}, "a GIF cannot be 65600x41000 pixels"},
        {{0, true}, "a GIF cannot be 0x0 pixels"},
    };
    for (const Case& c : cases) {
        host::GifWriter writer(c.scale);
        std::string error;
        EXPECT_FALSE(writer.open(path, svc::standardPalette(), error)) << c.message;
        EXPECT_EQ(error, "cannot write " + path + ": " + c.message);
        EXPECT_FALSE(fs::exists(path)) << c.message;
    }
    // The largest scale of the command line fits.
    exportGif(path, "", {{5, 2}, false}, 1, {16, true});
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->SWidth, 5120);
    EXPECT_EQ(gif->SHeight, 3840);
    DGifCloseFile(gif, &code);
}

// ---- pages faster than a GIF shows them ---------------------------------------

TEST_F(GifExport, PagesFasterThanAGifShowsAreMergedAndSaidSo) {
    struct Case {
        double passMs;
        const char* keys;
        long long cycles;
        bool withDrawing;
        const char* note;  // "" for none
    };
    const std::string faster = ", faster than a GIF can show them (at most one frame every 20 ms): ";
    const Case cases[] = {
        {2, "", 6, false, ""},
        {2, "", 6, true, ""},
        {1, "", 6, false, ""},  // 23 ms a page: just long enough
        {0.3, "", 6, false, "every 6.9 ms|6 pages merged into 2 frames"},
        {0.1, "", 6, false, "every 2.3 ms|6 pages merged into 1 frame"},
        {0, "", 6, false, "with no pause|6 pages merged into 1 frame"},
        {0.1, "", 6, true, "every 2.3 ms|6 pages left out"},
        // 24 ms, then 12 ms a page after two right arrows.
        {2, "enter@100,right@101,right@103", 12, false, "as fast as one every 12 ms|12 pages merged into 8 frames"},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.passMs) + " ms " + c.keys + (c.withDrawing ? " with drawing" : "");
        const Export run = exportGif(path, c.keys, {{5, c.passMs}, c.withDrawing}, c.cycles);
        std::string expected = c.note;
        if (!expected.empty()) {
            const std::size_t bar = expected.find('|');
            expected = "the replay's pages come " + expected.substr(0, bar) + faster + expected.substr(bar + 1);
        }
        EXPECT_EQ(run.mergeNote, expected) << name;
        const Decoded gif = decode(path);
        // No frame a viewer would slow down; a still picture has no delay to keep.
        for (std::size_t f = 0; gif.frames.size() > 1 && f < gif.frames.size(); ++f) {
            EXPECT_GE(gif.frames[f].delayCs, 2) << name << " " << f;
        }
    }
    // Merged pages give their time to the page after them.
    const Export run = exportGif(path, "", {{5, 0.3}, false});
    const Decoded gif = decode(path);
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[0].picture, run.pages[3]);
    EXPECT_EQ(gif.frames[1].picture, run.pages[6]);
    EXPECT_EQ(gif.frames[0].delayCs, 2);  // pages 1 to 3: 20.7 ms
    EXPECT_EQ(gif.frames[1].delayCs, 2);  // pages 4 to 6: 41.4 ms in all
}

// ---- frames written again from their bytes --------------------------------------

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two files' bytes first differ ("" when they do not).
std::string difference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    return "the GIFs differ from byte " + std::to_string(at) + " (of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size()) + ")";
}

int imageCount(const std::string& path) {
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    EXPECT_NE(gif, nullptr);
    if (!gif) return -1;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    const int count = gif->ImageCount;
    DGifCloseFile(gif, &code);
    return count;
}

// Page k of a made-up set, 0 black: stripes and a block of colour k % 15 + 1
// in a place of its own, so that any two pages differ in a rectangle and in
// the colours they use.
svc::Page madeUpPage(int k) {
    svc::Page page{};
    if (k == 0) return page;
    for (int y = 0; y < 200; y += 4) std::fill_n(page.begin() + y * 320, 320, 1);
    const int left = k * 37 % 280, top = k * 23 % 180;
    for (int y = top; y < top + 20; ++y) std::fill_n(page.begin() + y * 320 + left, 40, k % 15 + 1);
    return page;
}

TEST_F(GifExport, FramesWrittenAgainAreTheBytesOfFramesEncodedAfresh) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, long long>> frames;  // made-up page, delay
    };
    std::vector<std::pair<int, long long>> manyPages;
    for (int k = 0; k < 24; ++k) manyPages.push_back({k % 12 + 1, 5});
    for (unsigned i = 0, r = 1; i < 300; ++i) {
        r = r * 1103515245 + 12345;
        manyPages.push_back({static_cast<int>(r >> 16) % 12 + 1, 3 + i % 4});
    }
    const Case cases[] = {
        {"the same page over different canvases", {{1, 5}, {2, 5}, {1, 5}, {3, 5}, {2, 5}, {3, 5}, {1, 5}, {2, 5}}},
        {"the same pages at other delays", {{1, 4}, {2, 5}, {1, 5}, {2, 4}, {1, 9}, {2, 4}}},
        // Frames put on black and taken away again, then one that stays.
        {"over black and back",
         {{0, 5}, {1, 5}, {2, 5}, {1, 5}, {0, 5}, {1, 5}, {0, 5}, {1, 100000}, {0, 5}, {1, 5}, {2, 5}}},
        {"frames longer than a GIF delay", {{1, 100000}, {2, 100000}, {1, 7}, {2, 200000}, {1, 100000}}},
        // The same frame over black at the longest delay, put and taken away
        // again, and then as the first piece of a longer one, which stays.
        {"over black at the longest delay, then split",
         {{0, 5}, {1, 65535}, {0, 5}, {1, 70000}, {0, 5}, {1, 65535}, {0, 5}}},
        {"more pages than are kept", manyPages},
    };
    for (const host::GifScale scale : {host::GifScale{1, false}, host::GifScale{3, true}}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + " at " + std::to_string(scale.factor);
            std::string bytes[2];
            long long reused[2] = {};
            for (const bool reuse : {false, true}) {
                host::GifWriter writer(scale, reuse);
                std::string error;
                ASSERT_TRUE(writer.open(path, svc::standardPalette(), error)) << error;
                for (const auto& [page, delay] : c.frames) ASSERT_TRUE(writer.add(madeUpPage(page), delay, error));
                ASSERT_TRUE(writer.close(error)) << error;
                bytes[reuse] = fileBytes(path);
                reused[reuse] = writer.framesReused();
            }
            EXPECT_EQ(reused[false], 0) << name;
            EXPECT_GT(reused[true], 0) << name;
            EXPECT_FALSE(bytes[false].empty()) << name;
            EXPECT_EQ(difference(bytes[true], bytes[false]), "") << name;
        }
    }
}

TEST_F(GifExport, FramesLargerThanTheWriteBufferAreWrittenAgainWhole) {
    // Two pages of noise at 4x: every frame is larger than the writer's
    // buffer, and the ones written again go out past it in one piece.
    std::mt19937 random(1987);
    svc::Page noise[2];
    for (svc::Page& page : noise)
        for (auto& dot : page) dot = static_cast<std::uint8_t>(random() % 16);
    const std::pair<int, long long> frames[] = {{0, 5}, {1, 5}, {0, 6}, {1, 5}, {0, 5}, {1, 7}};
    std::string bytes[2];
    for (const bool reuse : {false, true}) {
        host::GifWriter writer({4, false}, reuse);
        std::string error;
        ASSERT_TRUE(writer.open(path, svc::standardPalette(), error)) << error;
        for (const auto& [page, delay] : frames) ASSERT_TRUE(writer.add(noise[page], delay, error)) << error;
        ASSERT_TRUE(writer.close(error)) << error;
        bytes[reuse] = fileBytes(path);
        EXPECT_EQ(writer.framesReused(), reuse ? 3 : 0);
    }
    EXPECT_GT(bytes[false].size() / std::size(frames), host::GifWriter::kWriteChunk);
    EXPECT_EQ(difference(bytes[true], bytes[false]), "");
}

TEST_F(GifExport, FramesKnownByIdentityMakeTheGifOfFramesKnownByDots) {
    struct Given {
        int page;  // made-up page
        svc::PageIdentity identity;
        long long delayCs;
    };
    struct Case {
        const char* name;
        std::vector<Given> frames;
    };
    // An identity names one picture, but a picture may come under several.
    std::vector<Given> replay, evicted;
    for (int k = 0; k < 60; ++k) replay.push_back({k % 6 + 1, static_cast<svc::PageIdentity>(k % 6 + 1), 5});
    for (unsigned i = 0, r = 7; i < 300; ++i) {
        r = r * 1103515245 + 12345;
        const int page = static_cast<int>(r >> 16) % 12 + 1;
        // Some pictures come without a name, some under a second one.
        const svc::PageIdentity identity = i % 5 == 0 ? svc::kNoIdentity : page + (i % 3 == 0 ? 100 : 0);
        evicted.push_back({page, identity, 3 + i % 4});
    }
    const Case cases[] = {
        {"the replay's pages, each under its name", replay},
        {"one picture under two names, one after the other", {{1, 1, 5}, {1, 2, 5}, {2, 3, 5}, {1, 2, 5}, {1, 1, 7}}},
        {"a name given after the picture came without one", {{1, 0, 5}, {2, 0, 5}, {1, 1, 5}, {2, 2, 5}, {1, 1, 5}}},
        {"too short to be seen, then seen", {{1, 1, 0}, {2, 2, 0}, {2, 2, 5}, {1, 1, 0}, {1, 1, 5}, {2, 2, 5}}},
        {"nothing long enough to be seen", {{1, 1, 0}, {2, 2, 0}, {1, 1, 0}}},
        {"over black and back, and longer than a GIF delay",
         {{0, 9, 5}, {1, 1, 5}, {0, 9, 5}, {1, 1, 100000}, {0, 10, 5}, {2, 2, 200000}, {1, 1, 5}}},
        {"more pictures than are kept", evicted},
    };
    for (const Case& c : cases) {
        std::string bytes[2];
        for (const bool reuse : {false, true}) {
            host::GifWriter writer({}, reuse);
            std::string error;
            ASSERT_TRUE(writer.open(path, svc::standardPalette(), error)) << error;
            for (const Given& f : c.frames) {
                // What the recorder does: the writer's own picture when it holds one.
                const svc::Page page = madeUpPage(f.page);
                const svc::Page* held = writer.heldPicture(f.identity);
                if (held) {
                    EXPECT_EQ(*held, page) << c.name << ": the picture held under " << f.identity;
                }
                ASSERT_TRUE(writer.add(held ? *held : page, f.identity, f.delayCs, error)) << error;
            }
            ASSERT_TRUE(writer.close(error)) << error;
            bytes[reuse] = fileBytes(path);
        }
        EXPECT_FALSE(bytes[false].empty()) << c.name;
        EXPECT_EQ(difference(bytes[true], bytes[false]), "") << c.name;
    }
}

TEST_F(GifExport, TheWriterHoldsAPictureByItsIdentityOnlyWhileItKeepsIt) {
    for (const bool reuse : {false, true}) {
        host::GifWriter writer({}, reuse);
        std::string error;
        ASSERT_TRUE(writer.open(path, svc::standardPalette(), error)) << error;
        EXPECT_EQ(writer.heldPicture(1), nullptr);
        ASSERT_TRUE(writer.add(madeUpPage(1), 1, 5, error) && writer.add(madeUpPage(2), 2, 5, error)) << error;
        const svc::Page* held = writer.heldPicture(1);
        if (!reuse) {
            EXPECT_EQ(held, nullptr) << "without reuse pictures are known by their dots alone";
            continue;
        }
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(*held, madeUpPage(1));
        EXPECT_EQ(writer.heldPicture(svc::kNoIdentity), nullptr);
        EXPECT_EQ(writer.heldPicture(3), nullptr);
        // Twenty other pictures, unnamed, push the first out: its name goes with it.
        for (int k = 3; k < 23; ++k) ASSERT_TRUE(writer.add(madeUpPage(k), 5, error)) << error;
        EXPECT_EQ(writer.heldPicture(1), nullptr);
        ASSERT_TRUE(writer.close(error)) << error;
    }
}

// The writer, as the program's recorder sees it, counting the frames whose
// picture was the writer's own (named by its identity, never copied).
struct CountingOutput final : host::GifOutput {
    host::GifWriter writer;
    long long frames = 0, named = 0;
    bool open(const std::string& path, const svc::RgbPalette& palette, std::string& error) override {
        return writer.open(path, palette, error);
    }
    bool add(const svc::Page& frame, svc::PageIdentity identity, long long delayCs, std::string& error) override {
        ++frames;
        named += &frame == writer.heldPicture(identity);
        return writer.add(frame, identity, delayCs, error);
    }
    const svc::Page* heldPicture(svc::PageIdentity identity) const override { return writer.heldPicture(identity); }
    bool close(std::string& error) override { return writer.close(error); }
    void abandon() override { writer.abandon(); }
};

TEST_F(GifExport, ALongReplayGivesTheWriterItsPagesByIdentity) {
    struct Case {
        const char* name;
        host::GifTiming timing;
    };
    const Case cases[] = {{"the replay", {{5, 2}, false}}, {"the drawing and the replay", {{5, 2}, true}}};
    for (const Case& c : cases) {
        CountingOutput output;
        std::string error;
        ASSERT_TRUE(output.open(path, svc::standardPalette(), error)) << error;
        struct QuietRecorder : host::GifRecorderHost {
            using GifRecorderHost::GifRecorderHost;
            void writeOutput(std::string_view) override {}
        };
        QuietRecorder recorder({}, 600, c.timing, output);
        EXPECT_EQ(svc::runProgram(recorder, cartoon::programEntry(), nullptr), 0);
        ASSERT_TRUE(recorder.finish(error) && output.close(error)) << error;
        // Of the replay's pages only the first six are copied.
        EXPECT_GE(output.frames, 600) << c.name;
        EXPECT_GE(output.named, 600 - 6) << c.name;
    }
}

TEST_F(GifExport, ALongExportIsTheSameWhetherFramesAreWrittenAgainOrNot) {
    // Enter at commit 100 skips the drawing; the replay's first looks are
    // then polls 101, 103 and so on, one a cycle. From 46 ms a page: 92 and
    // 184 ms; then down to 11.5 ms, pages merged in pairs; back to 46 and 23.
    const std::string arrows =
        "enter@100,left@301,left@303,right@1001,right@1003,right@1005,right@1007,left@2001,left@2003,right@3001";
    struct Case {
        const char* name;
        std::string keys;
        host::GifTiming timing;
        long long cycles;
        host::GifScale scale;
        int encodedAtMost;  // frames not written again: the first of each pair of pages
    };
    const Case cases[] = {
        {"2,000 cycles with arrows", arrows, {{5, 2}, false}, 2000, {}, 20},
        // The drawing's thousand frames may all be new.
        {"the drawing and 100 cycles", "", {{5, 2}, true}, 100, {}, 1000},
        {"300 cycles at 2, 4:3, with arrows",
         "enter@100,right@121,right@123,left@301",
         {{5, 2}, false},
         300,
         {2, true},
         20},
        {"hours a page, with arrows", "enter@600,left@601,right@603", {{5, 3600000}, false}, 12, {}, 20},
        {"pages merged in threes", "", {{5, 0.3}, false}, 500, {}, 20},
    };
    for (const Case& c : cases) {
        exportGif(path, c.keys, c.timing, c.cycles, c.scale, false);
        const std::string afresh = fileBytes(path);
        const Export reusing = exportGif(path, c.keys, c.timing, c.cycles, c.scale);
        EXPECT_FALSE(afresh.empty()) << c.name;
        EXPECT_EQ(difference(fileBytes(path), afresh), "") << c.name;
        EXPECT_LE(imageCount(path) - reusing.framesReused, c.encodedAtMost) << c.name;
    }
}

// ---- the command line ---------------------------------------------------------

using program_runner::Result;

class GifCommandLine : public program_runner::Program {
protected:
    // The width and height the logical screen of a GIF file says.
    static std::pair<int, int> sizeOf(const std::string& bytes) {
        if (bytes.size() < 10 || bytes.rfind("GIF89a", 0) != 0) return {-1, -1};
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        return {at(6) | at(7) << 8, at(8) | at(9) << 8};
    }
};

TEST_F(GifCommandLine, ScaleAndNoAspectSizeTheGif) {
    struct Case {
        const char* arguments;
        int width, height;
    };
    const Case cases[] = {
        {"", 320, 200},
        {"--no-aspect", 320, 200},  // square dots, one pixel each: as without it
        {"--scale 1", 320, 240},
        {"--scale 1 --no-aspect", 320, 200},
        {"--scale 2", 640, 480},
        {"--scale 2 --no-aspect", 640, 400},
        {"--scale 5", 1600, 1200},
        {"--scale 5 --no-aspect", 1600, 1000},
    };
    for (const Case& c : cases) {
        const Result r = run("--export-gif - " + std::string(c.arguments));
        EXPECT_EQ(r.status, 0) << c.arguments;
        EXPECT_EQ(r.err, "1\n") << c.arguments;  // the program's own text, and nothing said of merged pages
        EXPECT_EQ(sizeOf(r.out), std::make_pair(c.width, c.height)) << c.arguments;
    }
}

TEST_F(GifCommandLine, MergedPagesAreSaidOnceAtTheEnd) {
    const std::string line =
        "cartoon: the replay's pages come every 6.9 ms, faster than a GIF can show them (at most one frame every "
        "20 ms): 6 pages merged into 2 frames\n";
    const Result toFile = run("--export-gif '" + (dir / "fast.gif").string() + "' --pass-ms 0.3");
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "1\n");
    EXPECT_EQ(toFile.err, line);
    const Result toOutput = run("--export-gif - --pass-ms 0.3 --scale 2");
    EXPECT_EQ(toOutput.status, 0);
    EXPECT_EQ(toOutput.err, "1\n" + line);
    EXPECT_EQ(sizeOf(toOutput.out), std::make_pair(640, 480));
    const Result drawing = run("--export-gif '" + (dir / "drawing.gif").string() + "' --with-drawing");
    EXPECT_EQ(drawing.status, 0);
    EXPECT_EQ(drawing.err, "");
}

TEST_F(GifCommandLine, AGifItsFileSystemCannotHoldIsRefusedBeforeItStarts) {
    const fs::path gif = dir / "gifs" / "x.gif";
    fs::create_directories(gif.parent_path());
    std::ofstream(gif) << "the good GIF";
    struct statvfs space {};
    ASSERT_EQ(statvfs(gif.parent_path().c_str(), &space), 0);
    if (static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize) > 3.3e12)
        GTEST_SKIP() << "the file system has more than 3.3 TB free";
    const Result r = run("--export-gif '" + gif.string() + "' --cycles 1000000000");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("cartoon: cannot write " + gif.string() +
                                                   ": it would take about 3\\.3 TB, and its file system has "
                                                   "[0-9.]+ (bytes|KB|MB|GB|TB) free\n")))
        << r.err;
    EXPECT_EQ(program_runner::slurp(gif), "the good GIF");
    EXPECT_EQ(program_runner::namesIn(gif.parent_path()), std::vector<std::string>{"x.gif"});
    // Standard output and a device have no size to keep to: the GIF starts.
    const Result out = run("--export-gif - --cycles 1000000000", "< /dev/null | head -c 6", "timeout 1");
    EXPECT_EQ(out.out, "GIF89a");
    program_runner::Running device(dir, {"--export-gif", "/dev/null", "--cycles", "1000000000"});
    ASSERT_TRUE(device.started());
    EXPECT_TRUE(device.stillRunningAfter(300)) << device.err();
    device.signal(SIGTERM);
    device.wait();
}

TEST_F(GifCommandLine, TheSizeEstimateIsALittleMoreThanTheGifTakesAndItsLeastIsLess) {
    struct Case {
        const char* arguments;
        host::GifScale scale;
        long long cycles;
        bool withDrawing;
    };
    const Case cases[] = {
        {"", {}, 6, false},
        {"", {}, 600, false},
        {"--with-drawing", {}, 6, true},
        {"--with-drawing", {}, 1, true},
        {"--scale 1", {1, true}, 6, false},
        {"--scale 2 --with-drawing", {2, true}, 6, true},
        {"--scale 5 --no-aspect", {5, false}, 60, false},
        {"--scale 16", {16, true}, 12, false},
        {"--scale 9 --no-aspect --with-drawing", {9, false}, 6, true},
        // The first cycle, and those after the drawing, take less than the others.
        {"--scale 8", {8, true}, 2, false},
        {"--scale 2 --with-drawing", {2, true}, 60, true},
    };
    for (const Case& c : cases) {
        const Result r = run("--export-gif - " + std::string(c.arguments) + " --cycles " + std::to_string(c.cycles));
        ASSERT_EQ(r.status, 0) << c.arguments << ": " << r.err;
        const double real = static_cast<double>(r.out.size());
        const double estimate = host::GifWriter::estimatedBytes(c.scale, c.cycles, c.withDrawing);
        EXPECT_GE(estimate, real) << c.arguments;
        EXPECT_LE(estimate, real * 1.1) << c.arguments;
        // What a GIF is refused by: never more than it takes, and not far under.
        const double least = host::GifWriter::leastBytes(c.scale, c.cycles, c.withDrawing);
        EXPECT_LE(least, real) << c.arguments;
        EXPECT_GE(least, real * 0.75) << c.arguments;
    }
}

TEST_F(GifCommandLine, AFolderNamedAsTheGifIsSaidToBeOne) {
    const fs::path folder = dir / "work";
    fs::create_directories(folder / "gifs");
    for (const std::string& named : {std::string("."), std::string(".."), std::string("gifs"), std::string("gifs/"),
                                     (folder / "gifs").string() + "/"}) {
        const Result r = run("--export-gif '" + named + "'", "< /dev/null", "cd '" + folder.string() + "' &&");
        EXPECT_EQ(r.status, 1) << named;
        EXPECT_EQ(r.err, "cartoon: cannot write " + named + ": Is a directory\n") << named;
        EXPECT_EQ(program_runner::namesIn(folder), std::vector<std::string>{"gifs"}) << named;
        EXPECT_EQ(program_runner::namesIn(folder / "gifs"), std::vector<std::string>{}) << named;
    }
}

bool isPng(const std::string& bytes) { return bytes.rfind("\x89PNG", 0) == 0; }

// The hidden names anywhere under `folder`.
std::vector<std::string> hiddenNamesUnder(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.') found.push_back(entry.path().string());
    return found;
}

TEST_F(GifCommandLine, AFolderMovedMidWriteLeavesNoTemporaryFileAnywhere) {
    // The folder is renamed while the GIF or the pages are written, and a
    // new one made under its name; the run then ends, or is ended in order
    // (SIGTERM), or at once (a second signal). Whatever the moment, no
    // temporary file is left in either folder, and a file written is whole.
    const fs::path reference = dir / "reference.gif";
    ASSERT_EQ(run("--export-gif '" + reference.string() + "' --with-drawing").status, 0);
    const std::string whole = program_runner::slurp(reference);
    const fs::path van = dir / "van", moved = dir / "van.moved";
    const SlowCalls slow(25, 40);
    std::mt19937 random(1989);
    for (int trial = 0; trial < 18; ++trial) {
        fs::remove_all(van);
        fs::remove_all(moved);
        fs::create_directory(van);
        const bool pages = trial >= 12;
        const int ending = trial % 3;  // 0: to the end, 1: SIGTERM, 2: SIGTERM and at once SIGINT
        std::vector<std::string> arguments = {"--export-gif", (van / "x.gif").string(), "--with-drawing"};
        if (pages) {
            // The pages are written at the orderly end, over an old set (so that each is kept aside).
            for (int p = 0; p < 8; ++p) std::ofstream(van / ("page" + std::to_string(p) + ".png")) << "old";
            arguments = {"--headless", "--keys", "", "--cycles", "1000000000", "--dump-pages", van.string()};
        }
        program_runner::Running running(dir, arguments);
        ASSERT_TRUE(running.started());
        if (pages) running.signal(SIGTERM);
        const int gap = static_cast<int>(random() % (pages ? 400 : 300));
        usleep(static_cast<useconds_t>(gap) * 1000);
        fs::rename(van, moved);
        fs::create_directory(van);
        if (!pages && ending >= 1) running.signal(SIGTERM);
        if (ending == 2) {
            usleep(5 * 1000);
            running.signal(SIGINT);
        }
        running.wait();
        const std::string where = "trial " + std::to_string(trial) + ", moved after " + std::to_string(gap) + " ms";
        EXPECT_EQ(hiddenNamesUnder(dir), std::vector<std::string>{}) << where << ": " << running.err();
        for (const fs::path& folder : {van, moved}) {
            for (const std::string& name : program_runner::namesIn(folder)) {
                const std::string bytes = program_runner::slurp(folder / name);
                const bool asItShouldBe = name == "x.gif" ? bytes == whole : bytes == "old" || isPng(bytes);
                EXPECT_TRUE(asItShouldBe) << where << ": " << (folder / name) << " is not whole";
            }
        }
        if (!pages) {
            EXPECT_EQ(program_runner::namesIn(van), std::vector<std::string>{}) << where;
            const std::vector<std::string> expected =
                ending == 0 ? std::vector<std::string>{"x.gif"} : program_runner::namesIn(moved);
            EXPECT_EQ(program_runner::namesIn(moved), expected) << where << ": the GIF of a whole run";
        }
    }
}

}  // namespace
