// Where the figures go: crosses on a grid of tiles, each cross four leaves
// meeting at its centre with rings, repeated once one arm length up and right.
#include "cartoon/cartoon.h"

namespace cartoon {

using namespace num;

namespace {

// Steps 2 to 8 of a cross, around (X, Y) = (crossX, crossY).
void drawCrossArms() {
    CartoonState& c = state;
    const Single x = c.crossX;
    const Single y = c.crossY;
    const Single s = c.tileSize;

    c.segX1 = x;
    c.segY1 = y;
    c.segX2 = x;
    c.segY2 = y + s;
    drawLeaf();

    c.segX1 = x;
    c.segY1 = y;
    c.segX2 = x;
    c.segY2 = y - s;
    drawLeaf();

    c.segX2 = x;
    c.segY2 = y;
    c.segY1 = y;
    c.segX1 = x + s;
    c.ringX = c.segX1;
    c.ringY = c.segY1;
    drawRing();
    c.ringX = c.segX2;
    c.ringY = c.segY2;
    drawRing();
    drawLeaf();

    c.segX2 = x;
    c.segY2 = y;
    c.segX1 = x - s;
    drawLeaf();
}

}  // namespace

void drawCross() {
    CartoonState& c = state;
    c.savedX = c.crossX;
    c.savedY = c.crossY;
    drawCrossArms();
    c.crossX = c.savedX + c.tileSize;
    c.crossY = c.savedY + c.tileSize;
    drawCrossArms();
    drawRing();  // the shifted centre's ring once more
    c.crossX = c.savedX;
    c.crossY = c.savedY;
}

void drawScene() {
    CartoonState& c = state;
    c.tileSize = 400_s;
    c.ringRadius = c.tileSize / 2_s;
    c.tileX0 = c.tileSize / 2_s;
    c.tileY0 = c.tileSize / 2_s;
    c.tileCount = 600_s / (c.tileSize * 2_s);
    c.crossX = c.tileX0;
    c.crossY = c.tileY0;
    const Single rowLimit = c.tileCount;
    for (c.tileRow = 0_s; c.tileRow <= rowLimit; c.tileRow = c.tileRow + 1_s) {
        const Single columnLimit = c.tileCount;
        for (c.tileCol = 0_s; c.tileCol <= columnLimit; c.tileCol = c.tileCol + 1_s) {
            drawCross();
            c.crossX = 2_s * c.tileSize + c.crossX;
        }
        c.crossX = c.tileX0;
        c.crossY = 2_s * c.tileSize + c.crossY;
    }
}

}  // namespace cartoon
