// Build tool: the program's icon, made from the picture. Reads the saved
// pages 1 to 6, lays them over each other (the whole picture) and writes the
// 128x128 square around the cross's centre as an RGB PNG.
#include <png.h>

#include <cstdio>
#include <string>

#include "host/page_png.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: makeicon PAGES_DIR ICON.png\n");
        return 2;
    }
    svc::Page picture{};
    svc::RgbPalette palette{};
    for (int p = 1; p <= 6; ++p) {
        svc::Page page;
        std::string error;
        if (!host::readPagePng(std::string(argv[1]) + "/page" + std::to_string(p) + ".png", page, palette, error)) {
            std::fprintf(stderr, "makeicon: %s\n", error.c_str());
            return 1;
        }
        for (std::size_t i = 0; i < page.size(); ++i)
            if (page[i] != 0) picture[i] = page[i];
    }
    constexpr int kSize = 128, kLeft = 106 - kSize / 2, kTop = 100 - kSize / 2;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSize;
    image.height = kSize;
    image.format = PNG_FORMAT_RGB;
    unsigned char rgb[kSize * kSize * 3];
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const svc::Rgb c = palette[picture[(kTop + y) * svc::kPageWidth + kLeft + x] & 15];
            unsigned char* out = rgb + (y * kSize + x) * 3;
            out[0] = c.red, out[1] = c.green, out[2] = c.blue;
        }
    if (!png_image_write_to_file(&image, argv[2], 0, rgb, 0, nullptr)) {
        std::fprintf(stderr, "makeicon: %s\n", image.message);
        return 1;
    }
    return 0;
}
