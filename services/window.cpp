/*
 * Maps world coordinates to pixels and back, and plots points with the result. setWindow orders
 * the corners and derives both scale directions; worldToPixel uses one, pixelToWorld the other,
 * and while no window is active both take world and pixel coordinates as the same. plotPoint and
 * the resets share currentPoint, whose pixel is the part kept when the window changes, its world
 * position being worked out again from it.
 */
#include "services/window.h"

#include <cmath>

#include "services/lifecycle.h"
#include "services/screen.h"

namespace svc {

PlotTrace plotTrace = nullptr;

namespace {

// One less than the page size, so the window's far edge lands on the last pixel; the full width
// would put x2 one pixel outside, where plotPoint clips it.
constexpr int kSpanX = kPageWidth - 1;
constexpr int kSpanY = kPageHeight - 1;

// Scale factors: the quotient is formed in extended precision, then each
// result rounded to a double.
void computeScale(double extent, int span, double& scale, double& unitsPerPixel) {
    const long double q = static_cast<long double>(span) / static_cast<long double>(extent);
    scale = static_cast<double>(q);
    // Taken from the unrounded quotient, so the rounding of `scale` does not carry into it.
    unitsPerPixel = static_cast<double>(1.0L / q);
}

std::int32_t nearest(long double value) {
    const long double r = num::roundToNearest(value);
    // Far-off points keep a pixel beyond the screen on the same side.
    if (r > 32767.0L) return 32767;
    if (r < -32768.0L) return -32768;
    // A whole number this small is exact as a double, and a double becomes an
    // integer without switching the x87's rounding control to truncation and
    // back at every dot.
    return static_cast<std::int32_t>(static_cast<double>(r));
}

void pixelToWorld() {
    const WorldWindow& w = worldWindow;
    const long double px = currentPoint.pixelX;
    const long double py = currentPoint.pixelY;
    if (!w.active) {
        currentPoint.worldX = num::Ext::fromExtended(px);
        currentPoint.worldY = num::Ext::fromExtended(py);
        return;
    }
    currentPoint.worldX = num::Ext::fromExtended(px * w.unitsPerPixelX + w.x1);
    // Without yDown, y grows upwards: pixel row 0 is y2, and each row below it subtracts one unit
    // step.
    currentPoint.worldY = num::Ext::fromExtended(w.yDown ? py * w.unitsPerPixelY + w.y1 : w.y2 - py * w.unitsPerPixelY);
}

}  // namespace

void setWindow(num::Single x1, num::Single y1, num::Single x2, num::Single y2,
               std::int16_t screenOrientation SVC_CALLER_PLACE_DEFINITION) {
    const void* caller = SVC_CALLER_ADDRESS;
    screen.used = true;
    WorldWindow& w = worldWindow;
    // The old window is dropped before the checks, so a failure is raised with no window in force.
    w.active = false;
    w.yDown = false;
    if (screen.screenMode == 0) raiseFailureAt(kFailureIllegalFunctionCall, caller);
    w.x1 = static_cast<double>(x1.extended());
    w.y1 = static_cast<double>(y1.extended());
    w.x2 = static_cast<double>(x2.extended());
    w.y2 = static_cast<double>(y2.extended());
    // Equal edges would give an extent of zero, by which computeScale divides.
    if (w.x1 == w.x2) raiseFailureAt(kFailureIllegalFunctionCall, caller);
    // Corners may come in either order: 10 and 0 are stored as x1 = 0 and x2 = 10.
    if (w.x1 > w.x2) std::swap(w.x1, w.x2);
    if (w.y1 == w.y2) raiseFailureAt(kFailureIllegalFunctionCall, caller);
    if (w.y1 > w.y2) std::swap(w.y1, w.y2);
    w.active = true;
    w.yDown = screenOrientation != 0;
    w.extentX = static_cast<double>(static_cast<long double>(w.x2) - w.x1);
    w.extentY = static_cast<double>(static_cast<long double>(w.y2) - w.y1);
    computeScale(w.extentX, kSpanX, w.scaleX, w.unitsPerPixelX);
    computeScale(w.extentY, kSpanY, w.scaleY, w.unitsPerPixelY);
    // The current pixel stays where it is; its world position is recomputed under the new window.
    pixelToWorld();
}

PixelPoint worldToPixel(num::Single x, num::Single y) {
    const WorldWindow& w = worldWindow;
    if (!w.active) return {nearest(x.extended()), nearest(y.extended())};
    // Differences and products in extended precision, one rounding each,
    // then to the nearest integer (ties to even).
    const std::int32_t px = nearest((x.extended() - w.x1) * w.scaleX);
    // Upwards y is measured from the top edge y2 and negated: with y2 = 10 and scaleY = 2, y = 7
    // gives -6, hence row 6.
    const std::int32_t py =
        w.yDown ? nearest((y.extended() - w.y1) * w.scaleY) : -nearest((y.extended() - w.y2) * w.scaleY);
    return {px, py};
}

void plotPoint(num::Single x, num::Single y, int colour SVC_CALLER_PLACE_DEFINITION) {
    screen.used = true;
    if (screen.screenMode == 0 || colour < 0 || colour > 255)
        raiseFailureAt(kFailureIllegalFunctionCall, SVC_CALLER_ADDRESS);
    // The trace gets the colour as passed, before the limit of 15, and also points that are
    // clipped later.
    if (plotTrace) [[unlikely]]
        plotTrace(x, y, colour);
    // Colours 16 to 255 are accepted and drawn as 15; only values outside 0 to 255 fail.
    if (colour > 15) colour = 15;
    if (worldWindow.active) {
        currentPoint.worldX = x;
        currentPoint.worldY = y;
    }
    const PixelPoint pixel = worldToPixel(x, y);
    // Stored before the clipping test, so a point off the page still moves the current point.
    currentPoint.pixelX = static_cast<std::int16_t>(pixel.x);
    currentPoint.pixelY = static_cast<std::int16_t>(pixel.y);
    if (pixel.x < 0 || pixel.x >= kPageWidth || pixel.y < 0 || pixel.y >= kPageHeight) return;
    const int offset = pixel.y * kPageWidth + pixel.x;
    // Called while the page still holds the old byte at this offset.
    beforePlotting(screen.activePage, offset);
    screen.pages[screen.activePage][offset] = static_cast<std::uint8_t>(colour);
    if (screen.activePage == screen.visiblePage) visiblePageChanged();
}

void resetWindowForModeChange() {
    currentPoint.pixelX = kPageWidth / 2;
    currentPoint.pixelY = kPageHeight / 2;
    // The edges and scales keep their old values; they are not used while `active` is false.
    worldWindow.active = false;
    worldWindow.yDown = false;
}

void resetCurrentPointToCentre() {
    currentPoint.pixelX = kPageWidth / 2;
    currentPoint.pixelY = kPageHeight / 2;
    WorldWindow& w = worldWindow;
    if (w.active) {
        // The window survives this reset, so its scales are formed again from the extents
        // setWindow stored.
        computeScale(w.extentX, kSpanX, w.scaleX, w.unitsPerPixelX);
        computeScale(w.extentY, kSpanY, w.scaleY, w.unitsPerPixelY);
    }
    pixelToWorld();
}

}  // namespace svc
