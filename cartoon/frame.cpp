// The page ring: every stroke is committed onto the next of pages 1 to 6
// while page 0 shows the latest, and the replay cycles the six pages with a
// pause whose length the arrow keys change.
#include <cmath>

#include "cartoon/cartoon.h"
#include "services/keyboard.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace cartoon {

using namespace num;

namespace {
constexpr int kEnter = 13;
constexpr int kEscape = 27;

void advanceFramePage() {
    CartoonState& c = state;
    c.framePage = c.framePage + 1_s;
    if (c.framePage > 6_s) c.framePage = 1_s;
}
}  // namespace

void commitFrame() {
    CartoonState& c = state;
    svc::setScreenMode(7, svc::kOmitted, roundToInt(c.framePage), 0);
    svc::copyPage(roundToInt(c.framePage), 0);
    advanceFramePage();
    if (svc::keysEqual(svc::pollKey(), svc::keyFromCode(kEnter))) throw SceneAbandoned{};
}

void replayLoop() {
    CartoonState& c = state;
    c.framePage = 1_s;
    for (;;) {
        svc::copyPage(roundToInt(c.framePage), 0);
        paceFrame();
        advanceFramePage();
        if (svc::keysEqual(svc::pollKey(), svc::keyFromCode(kEnter))) svc::endProgram();
    }
}

void paceFrame() {
    CartoonState& c = state;
    c.pacingKey = svc::pollKey();
    if (svc::keysEqual(svc::keySlice(c.pacingKey, 2, 1), svc::keyText("K"))) c.delayCount = c.delayCount * 2_s;
    if (svc::keysEqual(svc::keySlice(c.pacingKey, 2, 1), svc::keyText("M"))) c.delayCount = c.delayCount / 2_s;
    if (svc::keysEqual(svc::keyFromCode(kEscape), c.pacingKey)) svc::endProgram();
    if (c.delayCount < 1_s) c.delayCount = 1_s;

    // The busy wait counts waitCounter down from delayCount by 1 until it is
    // no longer above 0. Its pass count is the smallest n >= 1 with
    // delayCount - n <= 0, i.e. ceil(delayCount); it is taken in closed form
    // so that counts beyond 2^24, where a Single minus 1 no longer changes,
    // still end.
    c.waitCounter = c.delayCount;
    const long double passes = ceill(c.delayCount.extended());
    c.waitCounter = Ext(c.waitCounter) - Ext::fromExtended(passes);
    svc::busyWait(passes);
}

}  // namespace cartoon
