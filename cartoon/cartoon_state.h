// Every variable of the cartoon, in one record that starts all zero.
#pragma once

#include "services/keyboard.h"
#include "services/numeric.h"

namespace cartoon {

using num::Single;

struct CartoonState {
    // Shared by several routines.
    Single delayCount, pi, framePage;
    Single tileSize, ringRadius, crossX, crossY;
    Single segX1, segY1, segX2, segY2;
    Single ringX, ringY;

    // Frame commit and replay.
    svc::KeyString pacingKey;
    Single waitCounter;

    // Scene layout.
    Single tileX0, tileY0, tileCount, savedX, savedY, tileRow, tileCol;

    // Band phase.
    Single bandHalf, bandDistance, bandLow, bandRatio, bandHigh, bandWidth, bandOffset, bandAngle;

    // Leaf.
    Single leafStepScale, leafHeight, leafDots, leafCurl0, leafCurl;
    Single segDX, segDY, segLength, segAngle, leafAngle, leafPos;
    Single barbHeight, barbCount, barbLimit, barbStep, barbReach, barbIndex, barbTurn, barbBend;
    Single dotX, dotY, leafPhase;

    // Ring.
    Single sweepScale, spokeStart, spokeGroups, spokeHalfDots, sweepRadius;
    Single ringDots, ringDotAngle, ringAngle, ringDot, ringPass;
    Single spokeSector, spokeGroupStep, sweepDir, spokeAngle, groupIndex, groupLimit, sweepStep;
    Single arcHalfDots, arcStep, arcOffset, arcIndex, arcLimit;
};

extern CartoonState state;

}  // namespace cartoon
