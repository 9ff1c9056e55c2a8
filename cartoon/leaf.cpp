// A leaf: pairs of short curling barbs across the segment from
// (segX1, segY1) to (segX2, segY2), one pair per frame, tallest in the middle.
#include "cartoon/cartoon.h"
#include "services/window.h"

namespace cartoon {

using namespace num;

namespace {

constexpr int kLeafColour = 9;

// Step 7 of the leaf: the band is placed by the distance to the nearer end.
void placeLeafBand() {
    CartoonState& c = state;
    if (c.segLength / 2_s > c.leafPos) c.bandDistance = c.leafPos;
    if (c.segLength / 2_s <= c.leafPos) c.bandDistance = c.segLength - c.leafPos;
    c.bandHalf = c.segLength / 2_s;
    bandPhase();
}

// One barb of five dots standing off the segment at leafPos: to the right of
// the leaf's direction, or to the left, curling by leafCurl.
void drawBarb(bool rightHand) {
    CartoonState& c = state;
    c.barbCount = c.leafDots;
    c.barbStep = c.barbHeight / c.leafDots;
    c.barbReach = 0_s;
    c.barbLimit = c.barbCount;
    for (c.barbIndex = 1_s; c.barbIndex <= c.barbLimit; c.barbIndex = c.barbIndex + 1_s) {
        c.barbTurn = c.leafCurl * c.barbReach / c.barbHeight;
        c.barbBend = sine(c.barbTurn) * c.barbReach;
        // Each angle's sine and cosine looked up once for both coordinates.
        const SineAndCosine along = sineAndCosine(c.leafAngle);
        const SineAndCosine across =
            rightHand ? sineAndCosine(c.leafAngle - c.pi / 2_s) : sineAndCosine(c.pi / 2_s + c.leafAngle);
        const SineAndCosine curl =
            rightHand ? sineAndCosine(c.leafAngle + c.barbTurn) : sineAndCosine(c.leafAngle - c.barbTurn);
        c.dotX = along.cosine * c.leafPos + c.segX1 + across.cosine * c.barbReach + curl.cosine * c.barbBend;
        c.dotY = along.sine * c.leafPos + c.segY1 + across.sine * c.barbReach + curl.sine * c.barbBend;
        svc::plotPoint(c.dotX, c.dotY, kLeafColour);
        c.barbReach = c.barbReach + c.barbStep;
    }
}

}  // namespace

void drawLeaf() {
    CartoonState& c = state;
    c.leafStepScale = 3_s;
    c.leafHeight = 150_s;
    c.leafDots = 5_s;
    c.leafCurl0 = -c.pi / 16_s;
    c.leafCurl = c.leafCurl0;
    c.leafCurl = c.leafCurl0;  // every leaf starts with the first half's curl

    c.segDX = c.segX2 - c.segX1;
    c.segDY = c.segY2 - c.segY1;
    c.segLength = squareRoot(c.segDX * c.segDX + c.segDY * c.segDY);
    if (c.segDX != 0_s) {
        c.segAngle = arctangent(c.segDY / c.segDX);
        if (c.segDX < 0_s) c.segAngle = c.pi + c.segAngle;
        if (c.segAngle < 0_s) c.segAngle = 2_s * c.pi + c.segAngle;
    } else {
        c.segAngle = c.pi / 2_s;
        if (c.segDY < 0_s) c.segAngle = c.pi / 2_s + c.pi;
    }

    c.leafAngle = c.segAngle;
    c.leafPos = 1_s;
    for (;;) {
        placeLeafBand();
        c.barbHeight = sine(c.leafPos * c.pi / c.segLength) * c.leafHeight;
        c.barbHeight = absolute(cosine(c.bandAngle)) * c.barbHeight / 5_s + c.barbHeight * 0.8_s;
        drawBarb(true);
        drawBarb(false);
        commitFrame();

        placeLeafBand();
        c.leafPhase = c.bandAngle;
        if (c.segLength / 2_s < c.leafPos) c.leafCurl = c.leafCurl0 * -1_s;
        c.leafPos = absolute(cosine(c.leafPhase)) * c.leafStepScale + c.leafPos + c.leafStepScale / 10_s;
        if (c.leafPos >= c.segLength) return;
    }
}

}  // namespace cartoon
