// A ring: its dotted circle on every page, then 16 dots swept from the rim
// to the centre and, turned by half their spacing, back out again.
#include "cartoon/cartoon.h"
#include "services/window.h"

namespace cartoon {

using namespace num;

namespace {

constexpr int kRingColour = 12;

// The radius step: small at the band edges, largest in the middle of a band.
void takeSweepStep() {
    CartoonState& c = state;
    c.bandHalf = c.ringRadius;
    c.bandDistance = c.sweepRadius;
    bandPhase();
    c.sweepStep = absolute(sine(c.bandAngle)) * c.sweepScale + c.sweepScale / 10_s;
}

}  // namespace

void drawSpokeArcs() {
    CartoonState& c = state;
    c.arcHalfDots = c.spokeHalfDots;
    c.arcStep = c.spokeSector / (2_s * c.spokeHalfDots);
    c.arcOffset = 0_s;
    c.arcLimit = c.arcHalfDots;
    for (c.arcIndex = 0_s; c.arcIndex <= c.arcLimit; c.arcIndex = c.arcIndex + 1_s) {
        const SineAndCosine ahead = sineAndCosine(c.spokeAngle + c.arcOffset);
        svc::plotPoint(ahead.cosine * c.sweepRadius + c.ringX, ahead.sine * c.sweepRadius + c.ringY, kRingColour);
        const SineAndCosine behind = sineAndCosine(c.spokeAngle - c.arcOffset);
        svc::plotPoint(behind.cosine * c.sweepRadius + c.ringX, behind.sine * c.sweepRadius + c.ringY, kRingColour);
        c.arcOffset = c.arcOffset + c.arcStep;
    }
}

void drawRing() {
    CartoonState& c = state;
    c.sweepScale = 2_s;
    c.spokeStart = c.pi / 20_s;
    c.spokeGroups = 2_s;
    c.spokeHalfDots = 4_s;
    c.sweepRadius = c.ringRadius + -0.1_s;
    c.ringDots = c.spokeGroups * c.spokeHalfDots * 10_s;
    c.ringDotAngle = 2_s * c.pi / c.ringDots;

    // The circle, seven times: with six pages in the ring every page gets it.
    for (c.ringPass = 1_s; c.ringPass <= 7_s; c.ringPass = c.ringPass + 1_s) {
        c.ringAngle = 0_s;
        const Single dotLimit = c.ringDots;
        for (c.ringDot = 1_s; c.ringDot <= dotLimit; c.ringDot = c.ringDot + 1_s) {
            const SineAndCosine around = sineAndCosine(c.ringAngle);
            svc::plotPoint(around.cosine * c.ringRadius + c.ringX, around.sine * c.ringRadius + c.ringY, kRingColour);
            c.ringAngle = c.ringAngle + c.ringDotAngle;
        }
        commitFrame();
    }

    c.spokeSector = 2_s * c.pi / c.spokeGroups;
    c.spokeGroupStep = 2_s * c.pi / c.spokeGroups;
    c.sweepDir = 1_s;
    for (;;) {
        c.spokeAngle = c.spokeStart;
        c.groupLimit = c.spokeGroups;
        for (c.groupIndex = 1_s; c.groupIndex <= c.groupLimit; c.groupIndex = c.groupIndex + 1_s) {
            drawSpokeArcs();
            c.spokeAngle = c.spokeAngle + c.spokeGroupStep;
        }
        commitFrame();

        if (c.sweepDir >= 0_s) {
            takeSweepStep();
            c.sweepRadius = c.sweepRadius - c.sweepStep;
            if (!(0.01_s * c.ringRadius >= c.sweepRadius)) continue;
            // Near the centre: turn back outwards, the dots turned by pi/16,
            // and take the first outward step at once.
            c.sweepDir = -1_s;
            c.spokeStart = c.spokeSector / (c.spokeHalfDots * 4_s) + c.spokeStart;
        }
        takeSweepStep();
        c.sweepRadius = c.sweepRadius + c.sweepStep;
        if (c.sweepRadius >= c.ringRadius) return;
    }
}

}  // namespace cartoon
