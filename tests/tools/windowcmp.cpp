// Test helper: `windowcmp PICTURE.ppm PAGE.png...` exits 0 when the window's
// picture (a binary PPM of the whole window, as `xprobe picture` writes it)
// is, pixel for pixel, one of the pages as the window draws it at that size
// (4:3, sharp scaling, black bars), and says which page; otherwise it says
// how near the nearest page came and exits 1.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/files/page_png.h"
#include "host/window/picture_scaler.h"

namespace {

bool readPpm(const char* path, int& width, int& height, std::vector<std::uint8_t>& rgb) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    int most = 0;
    const bool header = std::fscanf(file, "P6 %d %d %d", &width, &height, &most) == 3 && most == 255 && width > 0 &&
                        height > 0 && std::fgetc(file) != EOF;
    rgb.resize(header ? static_cast<std::size_t>(width) * height * 3 : 0);
    const bool read = header && std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size();
    std::fclose(file);
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: windowcmp PICTURE.ppm PAGE.png...\n");
        return 2;
    }
    int width = 0, height = 0;
    std::vector<std::uint8_t> shown;
    if (!readPpm(argv[1], width, height, shown)) {
        std::fprintf(stderr, "windowcmp: cannot read %s\n", argv[1]);
        return 2;
    }
    host::PictureScaler scaler;
    scaler.setOutput(width, height, true, host::Scaling::Sharp);
    std::vector<std::uint32_t> drawn(static_cast<std::size_t>(width) * height);
    long fewest = -1;
    std::string nearest;
    for (int i = 2; i < argc; ++i) {
        svc::Page page;
        svc::RgbPalette palette;
        std::string error;
        if (!host::readPagePng(argv[i], page, palette, error)) {
            std::fprintf(stderr, "windowcmp: %s\n", error.c_str());
            return 2;
        }
        std::uint32_t colours[16];
        for (int c = 0; c < 16; ++c)
            colours[c] = std::uint32_t{palette[c].red} << 16 | std::uint32_t{palette[c].green} << 8 | palette[c].blue;
        scaler.draw(page, colours, drawn.data(), width);
        long differences = 0;
        for (std::size_t p = 0; p < drawn.size(); ++p) {
            const std::uint32_t pixel =
                std::uint32_t{shown[3 * p]} << 16 | std::uint32_t{shown[3 * p + 1]} << 8 | shown[3 * p + 2];
            differences += pixel != (drawn[p] & 0xFFFFFFu);
        }
        if (differences == 0) {
            std::printf("%s\n", argv[i]);
            return 0;
        }
        if (fewest < 0 || differences < fewest) fewest = differences, nearest = argv[i];
    }
    std::fprintf(stderr, "windowcmp: %s is none of the pages; the nearest, %s, differs in %ld of %dx%d pixels\n",
                 argv[1], nearest.c_str(), fewest, width, height);
    return 1;
}
