// The golden pages kept with the tests (tests/golden/pageN.png).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/files/page_png.h"
#include "services/screen.h"

// Reads a golden page; a failed read marks the test failed through EXPECT_TRUE, since ASSERT_TRUE
// cannot be used in a function returning a value.
inline svc::Page goldenPage(int number) {
    svc::Page page{};
    svc::RgbPalette palette{};
    std::string error;
    const std::string path = std::string(CARTOON_GOLDEN_DIR) + "/page" + std::to_string(number) + ".png";
    EXPECT_TRUE(host::readPagePng(path, page, palette, error)) << error;
    return page;
}
