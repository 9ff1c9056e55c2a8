// The figures' rhythm: bands from the half length towards 0, each a quarter
// of the one outside it, and the place of a distance inside its band as an
// angle from 0 (outer edge) to pi (inner edge).
#include "cartoon/cartoon.h"
#include "services/lifecycle.h"

namespace cartoon {

using namespace num;

void bandPhase() {
    CartoonState& c = state;
    // A distance of 0 or less lies in no band: the shrinking loop would never
    // end (or end in 0/0). The figures never ask for one.
    if (c.bandDistance <= 0_s) svc::raiseFailure(svc::kFailureIllegalFunctionCall);
    c.bandLow = c.bandHalf;
    c.bandRatio = 0.25_s;
    do {
        c.bandLow = c.bandLow * c.bandRatio;
    } while (c.bandLow > c.bandDistance);
    c.bandHigh = c.bandLow / c.bandRatio;
    c.bandWidth = c.bandHigh - c.bandLow;
    c.bandOffset = c.bandHigh - c.bandDistance;
    c.bandAngle = c.pi * c.bandOffset / c.bandWidth;
}

}  // namespace cartoon
