// The animated GIF: decoded with giflib's own reader, composed frame by
// frame as a viewer does, against the pages.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "host/files/gif_export.h"
#include "host/headless/gif_recorder.h"
#include "services/screen.h"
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

// Composes every frame onto the canvas, honouring transparency and disposal.
Decoded decode(const std::string& path) {
    Decoded result;
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    EXPECT_NE(gif, nullptr);
    if (!gif) return result;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 320);
    EXPECT_EQ(gif->SHeight, 200);
    for (int i = 0; gif->SColorMap && i < gif->SColorMap->ColorCount; ++i) {
        const GifColorType c = gif->SColorMap->Colors[i];
        result.palette.push_back({c.Red, c.Green, c.Blue});
    }
    svc::Page canvas{};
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
        const svc::Page before = canvas;
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int pixel = image.RasterBits[y * d.Width + x];
                if (pixel != control.TransparentColor)
                    canvas[(d.Top + y) * 320 + d.Left + x] = static_cast<std::uint8_t>(pixel);
            }
        result.frames.push_back({canvas, control.DelayTime});
        if (control.DisposalMode == DISPOSE_PREVIOUS) canvas = before;
        EXPECT_NE(control.DisposalMode, DISPOSE_BACKGROUND);
    }
    for (int e = 0; e < gif->ExtensionBlockCount; ++e)
        if (gif->ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE) result.loops = true;
    DGifCloseFile(gif, &code);
    return result;
}

struct Export {
    int status;
    std::string error;
    std::array<svc::Page, 8> pages;
};

Export exportGif(const std::string& path, const std::string& keys, host::GifTiming timing, long long cycles = 6) {
    host::GifWriter writer;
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

}  // namespace
