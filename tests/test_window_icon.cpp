// The window's icon, as the build made it from the picture: opaque, in the
// picture's own colours, with lines bold enough to be seen at 16x16.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "host/window/window_icon.h"
#include "services/screen.h"

namespace {

TEST(WindowIcon, EverySizeIsOpaqueInThePicturesColoursAndBold) {
    std::set<std::uint32_t> allowed = {0xFF555555};  // the rim
    for (const svc::Rgb& c : svc::standardPalette())
        allowed.insert(0xFF000000u | std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue);
    std::vector<int> sizes;
    for (const host::WindowIcon& icon : host::windowIcons()) {
        sizes.push_back(icon.size);
        const int n = icon.size;
        int lit = 0, clear = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint32_t pixel = icon.argb[y * n + x];
                const std::uint32_t alpha = pixel >> 24;
                if (alpha == 0) {
                    // Only the rounded corners are see-through.
                    const int fromSide = std::min(x, n - 1 - x), fromTop = std::min(y, n - 1 - y);
                    EXPECT_TRUE(fromSide < n / 6 && fromTop < n / 6) << n << ": (" << x << ", " << y << ")";
                    ++clear;
                    continue;
                }
                EXPECT_EQ(alpha, 0xFFu) << n << ": no pixel is half see-through";
                EXPECT_TRUE(allowed.count(pixel)) << n << ": " << std::hex << pixel << " is a blend";
                lit += pixel != 0xFF000000u && pixel != 0xFF555555u;
            }
        EXPECT_GT(clear, 0) << n << ": rounded corners";
        // The picture's lines cover a good part of the tile at every size.
        EXPECT_GT(lit, n * n / 5) << n;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128}));
}

}  // namespace
