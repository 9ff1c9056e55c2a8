// Build tool: the program's icon, made from the picture. Runs the cartoon
// without a display and lays pages 1 to 6 over each other (the whole
// picture). Each size is an opaque black tile with rounded corners and a
// grey rim, so that it stands out on light and dark backgrounds alike; in
// it, a square of the picture around the cross's centre, in the picture's
// own colours, never blended: each icon pixel takes the colour most of the
// picture's dots under it have, where enough of them are lit (the lines stay
// bold and bright at 16x16); at 64 pixels and more the lines are drawn one
// dot thicker.
//   makeicon OUTPUT_DIR
// writes OUTPUT_DIR/icon-N.png for N = 16, 32, 48, 64 and 128, and
// OUTPUT_DIR/window_icons.cpp, the same images for the window; also
// icon-192.png and icon-512.png, the sizes an installed web page asks for,
// and picture.png, the whole picture as an indexed 320x200 page (the web
// page's link preview).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/files/atomic_file.h"
#include "host/files/page_png.h"
#include "host/files/png.h"
#include "host/headless/headless.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace {

// How each size is made from the picture.
struct IconSize {
    int size;
    int crop;           // the square of the picture it shows, in dots
    double leastLit;    // the share of lit dots under a pixel that colours it
    bool thickerLines;  // a dot next to a lit one counts as lit
};
constexpr IconSize kSizes[] = {
    {16, 80, 0.3, false}, {32, 128, 0.12, false}, {48, 128, 0.0, false}, {64, 128, 0.0, true}, {128, 128, 0.0, true},
};
// Only as files: too large to be built into the window.
constexpr IconSize kLargeSizes[] = {{192, 128, 0.0, true}, {512, 128, 0.0, true}};
constexpr int kCentreX = 106, kCentreY = 100;
constexpr std::uint32_t kTile = 0xFF000000, kRim = 0xFF555555, kOutside = 0;

std::uint32_t opaque(const svc::Rgb& c) {
    return 0xFF000000u | std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | std::uint32_t(c.blue);
}

// The colour number of the picture's dot at (x, y), 0 off the page.
int dotAt(const svc::Page& picture, int x, int y) {
    if (x < 0 || y < 0 || x >= svc::kPageWidth || y >= svc::kPageHeight) return 0;
    return picture[static_cast<std::size_t>(y) * svc::kPageWidth + x] & 15;
}

// The icon of `how.size` pixels square, as ARGB.
std::vector<std::uint32_t> makeIcon(const svc::Page& picture, const svc::RgbPalette& palette, const IconSize& how) {
    const int size = how.size, crop = how.crop;
    const int left = kCentreX - crop / 2, top = kCentreY - crop / 2;
    const double radius = std::max(2, size / 6);
    std::vector<std::uint32_t> icon(static_cast<std::size_t>(size) * size, kTile);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            std::uint32_t& pixel = icon[static_cast<std::size_t>(y) * size + x];
            // The rounded corners and the rim.
            const int fromSide = std::min(x, size - 1 - x), fromTop = std::min(y, size - 1 - y);
            if (fromSide < radius && fromTop < radius) {
                const double out = std::hypot(radius - fromSide - 0.5, radius - fromTop - 0.5);
                if (out > radius) {
                    pixel = kOutside;
                    continue;
                }
                if (out > radius - 1) {
                    pixel = kRim;
                    continue;
                }
            }
            if (fromSide == 0 || fromTop == 0) {
                pixel = kRim;
                continue;
            }
            // The dots under this pixel: how many are lit, and by which colour most.
            const int x0 = left + x * crop / size, x1 = left + (x + 1) * crop / size;
            const int y0 = top + y * crop / size, y1 = top + (y + 1) * crop / size;
            const int reach = how.thickerLines ? 1 : 0;
            std::array<int, 16> votes{};
            int lit = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    int colour = dotAt(picture, sx, sy);
                    for (int dy = -reach; colour == 0 && dy <= reach; ++dy)
                        for (int dx = -reach; colour == 0 && dx <= reach; ++dx)
                            colour = dotAt(picture, sx + dx, sy + dy);
                    if (colour == 0) continue;
                    ++lit;
                    ++votes[colour];
                }
            const int dots = (x1 - x0) * (y1 - y0);
            if (lit == 0 || lit < how.leastLit * dots) continue;
            const int colour = static_cast<int>(std::max_element(votes.begin() + 1, votes.end()) - votes.begin());
            pixel = opaque(palette[colour]);
        }
    return icon;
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
    std::string error;
    if (!host::writePagePng(folder + "/picture.png", picture, palette, error)) {
        std::fprintf(stderr, "makeicon: %s\n", error.c_str());
        return 1;
    }
    for (const IconSize& how : kLargeSizes)
        if (!writePng(folder + "/icon-" + std::to_string(how.size) + ".png", makeIcon(picture, palette, how), how.size))
            return 1;

    std::ofstream source(folder + "/window_icons.cpp");
    source
        << "// Made by tools/makeicon from the picture.\n#include \"host/window/window_icon.h\"\n\nnamespace host {\n"
           "namespace {\n";
    for (const IconSize& how : kSizes) {
        const int size = how.size;
        const std::vector<std::uint32_t> argb = makeIcon(picture, palette, how);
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
    for (const IconSize& how : kSizes) source << "{" << how.size << ", kIcon" << how.size << "}, ";
    source << "};\n}  // namespace\n\nstd::span<const WindowIcon> windowIcons() { return kIcons; }\n\n}  // namespace "
              "host\n";
    source.close();
    if (!source) {
        std::fprintf(stderr, "makeicon: cannot write %s/window_icons.cpp\n", folder.c_str());
        return 1;
    }
    return 0;
}
