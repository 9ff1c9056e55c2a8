// Build tool: the program's icon, made from the picture. Runs the cartoon
// without a display, lays pages 1 to 6 over each other (the whole picture),
// takes the 128x128 square around the cross's centre and makes it smaller
// by averaging. Black, the background, is transparent.
//   makeicon OUTPUT_DIR
// writes OUTPUT_DIR/icon-N.png for N = 16, 32, 48, 64 and 128, and
// OUTPUT_DIR/window_icons.cpp, the same images for the window.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/files/atomic_file.h"
#include "host/files/png.h"
#include "host/headless/headless.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace {

constexpr int kSizes[] = {16, 32, 48, 64, 128};
constexpr int kLargest = 128;
constexpr int kLeft = 106 - kLargest / 2, kTop = 100 - kLargest / 2;

struct Argb {
    double alpha = 0, red = 0, green = 0, blue = 0;  // red, green and blue weighted by alpha
};

// The picture at `size` pixels square: each pixel the mean of the square of
// full-size pixels it covers.
std::vector<Argb> scaled(const std::vector<Argb>& full, int size) {
    std::vector<Argb> out(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int x0 = x * kLargest / size, x1 = (x + 1) * kLargest / size;
            const int y0 = y * kLargest / size, y1 = (y + 1) * kLargest / size;
            Argb sum;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const Argb& p = full[static_cast<std::size_t>(sy) * kLargest + sx];
                    sum.alpha += p.alpha, sum.red += p.red, sum.green += p.green, sum.blue += p.blue;
                }
            const double count = static_cast<double>((x1 - x0) * (y1 - y0));
            out[static_cast<std::size_t>(y) * size + x] = {sum.alpha / count, sum.red / count, sum.green / count,
                                                           sum.blue / count};
        }
    return out;
}

// Straight (not alpha-weighted) 8-bit ARGB.
std::uint32_t packed(const Argb& p) {
    if (p.alpha <= 0) return 0;
    const auto byte = [](double v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
    return byte(p.alpha * 255) << 24 | byte(p.red / p.alpha) << 16 | byte(p.green / p.alpha) << 8 |
           byte(p.blue / p.alpha);
}

bool writePng(const std::string& path, const std::vector<std::uint32_t>& argb, int size) {
    std::vector<std::uint8_t> rgba(argb.size() * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) {
        rgba[4 * i] = static_cast<std::uint8_t>(argb[i] >> 16);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(argb[i] >> 8);
        rgba[4 * i + 2] = static_cast<std::uint8_t>(argb[i]);
        rgba[4 * i + 3] = static_cast<std::uint8_t>(argb[i] >> 24);
    }
    std::string png, error;
    if (!host::encodeRgbaPng(rgba.data(), size, size, png, error)) {
        std::fprintf(stderr, "makeicon: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (!host::replaceFile(path, png, error)) {
        std::fprintf(stderr, "makeicon: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeicon OUTPUT_DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The whole drawing, then the replay's six cycles; "1" goes to standard output.
    host::HeadlessHost headless({}, true, 6);
    if (svc::runProgram(headless, cartoon::programEntry(), nullptr) != 0) {
        std::fprintf(stderr, "makeicon: the cartoon did not end normally\n");
        return 1;
    }
    svc::Page picture{};
    for (int p = 1; p <= 6; ++p)
        for (std::size_t i = 0; i < picture.size(); ++i)
            if (svc::screen.pages[p][i] != 0) picture[i] = svc::screen.pages[p][i];
    const svc::RgbPalette palette = svc::standardPalette();
    std::vector<Argb> full(static_cast<std::size_t>(kLargest) * kLargest);
    for (int y = 0; y < kLargest; ++y)
        for (int x = 0; x < kLargest; ++x) {
            const int colour = picture[static_cast<std::size_t>(kTop + y) * svc::kPageWidth + kLeft + x] & 15;
            if (colour == 0) continue;
            const svc::Rgb c = palette[colour];
            full[static_cast<std::size_t>(y) * kLargest + x] = {1.0, double(c.red), double(c.green), double(c.blue)};
        }

    std::ofstream source(folder + "/window_icons.cpp");
    source
        << "// Made by tools/makeicon from the picture.\n#include \"host/window/window_icon.h\"\n\nnamespace host {\n"
           "namespace {\n";
    for (const int size : kSizes) {
        const std::vector<Argb> image = scaled(full, size);
        std::vector<std::uint32_t> argb(image.size());
        for (std::size_t i = 0; i < image.size(); ++i) argb[i] = packed(image[i]);
        if (!writePng(folder + "/icon-" + std::to_string(size) + ".png", argb, size)) return 1;
        source << "const std::uint32_t kIcon" << size << "[] = {";
        for (std::size_t i = 0; i < argb.size(); ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%s0x%08X", i % 8 == 0 ? "\n    " : " ", argb[i]);
            source << number << ",";
        }
        source << "\n};\n";
    }
    source << "const WindowIcon kIcons[] = {";
    for (const int size : kSizes) source << "{" << size << ", kIcon" << size << "}, ";
    source << "};\n}  // namespace\n\nstd::span<const WindowIcon> windowIcons() { return kIcons; }\n\n}  // namespace "
              "host\n";
    source.close();
    if (!source) {
        std::fprintf(stderr, "makeicon: cannot write %s/window_icons.cpp\n", folder.c_str());
        return 1;
    }
    return 0;
}
