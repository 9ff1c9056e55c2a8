// The cartoon's entry: the start-up line, the graphics screen and window,
// then the scene and the replay.
#include "cartoon/cartoon.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/window.h"

namespace cartoon {

using namespace num;

void setUpCartoon() {
    CartoonState& c = state;
    svc::printLine("1");
    c.delayCount = 23_s;
    // The cartoon's 3.14156, stored as it always was: 3.1415594 (not pi, and
    // a few units below the nearest Single to the decimal text).
    c.pi = Single::fromBits(0x40490F4Fu);
    svc::clearScreen();
    svc::setScreenMode(7, svc::kOmitted, 1, 0);
    svc::clearScreen();
    svc::setForeground(7);
    svc::setWindow(0_s, 1_s, 600_s, 400_s, 0);
    svc::clearScreen();
}

const svc::ProgramEntry& programEntry() {
    static constexpr svc::ProgramEntry entry{[] { state = {}; }, runCartoon};
    return entry;
}

void runCartoon() {
    setUpCartoon();
    try {
        drawScene();
    } catch (const SceneAbandoned&) {
        // Enter during the drawing: replay what has been drawn so far.
    }
    replayLoop();
}

}  // namespace cartoon
