// Test helper: `pagecmp A.png B.png` exits 0 when both files hold the same
// page: the same colour number at every pixel and the same palette. Unlike a
// byte comparison, it does not depend on how libpng and zlib compress.
#include <cstdio>
#include <string>

#include "host/files/page_png.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pagecmp A.png B.png\n");
        return 2;
    }
    svc::Page pages[2];
    svc::RgbPalette palettes[2];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        if (!host::readPagePng(argv[1 + i], pages[i], palettes[i], error)) {
            std::fprintf(stderr, "pagecmp: %s\n", error.c_str());
            return 2;
        }
    }
    int differences = 0;
    for (std::size_t i = 0; i < pages[0].size(); ++i) differences += pages[0][i] != pages[1][i];
    if (differences == 0 && palettes[0] == palettes[1]) return 0;
    std::fprintf(stderr, "pagecmp: %s and %s differ in %d pixels%s\n", argv[1], argv[2], differences,
                 palettes[0] == palettes[1] ? "" : " and in their palettes");
    return 1;
}
