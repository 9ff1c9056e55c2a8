// World coordinates on the graphics screen: the window, the conversion of a
// world point to a pixel, clipping, the current point and plotting.
#pragma once

#include <cstdint>

#include "services/lifecycle.h"
#include "services/numeric.h"

namespace svc {

struct WorldWindow {
    bool active = false;
    bool yDown = false;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double extentX = 0, extentY = 0;
    double scaleX = 0, scaleY = 0;
    double unitsPerPixelX = 0, unitsPerPixelY = 0;
};

struct CurrentPoint {
    std::int16_t pixelX = 0, pixelY = 0;
    num::Single worldX, worldY;
};

struct PixelPoint {
    std::int32_t x, y;
    bool operator==(const PixelPoint&) const = default;
};

extern WorldWindow& worldWindow;  // part of the run's services record
// When set, told of every point handed to plotPoint (for tracing the figures).
using PlotTrace = void (*)(num::Single x, num::Single y, int colour);
extern PlotTrace plotTrace;
extern CurrentPoint& currentPoint;

void setWindow(num::Single x1, num::Single y1, num::Single x2, num::Single y2,
               std::int16_t screenOrientation SVC_CALLER_PLACE_PARAMETER);
void plotPoint(num::Single x, num::Single y, int colour SVC_CALLER_PLACE_PARAMETER);
PixelPoint worldToPixel(num::Single x, num::Single y);

// Resets made by the screen services.
void resetWindowForModeChange();   // a new display mode forgets the window
void resetCurrentPointToCentre();  // clearing the graphics screen

}  // namespace svc
