// Where a failure is reported: the place that called the failing service.
// Two calls of one service at different places report different locations,
// and one place the same location each time (in WebAssembly, where there are
// no code addresses, the location is a number for the caller's file and line).
#include <gtest/gtest.h>

#include <string>

#include "services/keyboard.h"
#include "services/lifecycle.h"
#include "services/screen.h"
#include "services/window.h"
#include "test_support.h"

using namespace num;
using testing_support::runEnding;
using testing_support::TestHost;

namespace {

// The "SSSS:OOOO" of the report a failing call writes.
std::string locationOf(void (*failingCall)()) {
    TestHost host;
    EXPECT_GT(runEnding(host, failingCall), 0);
    const std::string marker = "at address ";
    const std::size_t at = host.output.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no report in: " << host.output;
        return {};
    }
    return host.output.substr(at + marker.size(), 9);
}

// Each service that can fail, called at two places (each on its own line).
// In text mode, as after start-up, the window and plotting refuse.
void setScreenModeHere() { svc::setScreenMode(std::nullopt, std::nullopt, std::nullopt, std::nullopt); }
void setScreenModeElsewhere() { svc::setScreenMode(std::nullopt, std::nullopt, std::nullopt, std::nullopt); }
void copyPageHere() { svc::copyPage(9, 0); }
void copyPageElsewhere() { svc::copyPage(9, 0); }
void clearScreenHere() { svc::clearScreen(3); }
void clearScreenElsewhere() { svc::clearScreen(3); }
void setForegroundHere() { svc::setForeground(16); }
void setForegroundElsewhere() { svc::setForeground(16); }
void keyFromCodeHere() { svc::keyFromCode(300); }
void keyFromCodeElsewhere() { svc::keyFromCode(300); }
void keySliceHere() { svc::keySlice({}, 0, 1); }
void keySliceElsewhere() { svc::keySlice({}, 0, 1); }
void setWindowHere() { svc::setWindow(0_s, 0_s, 1_s, 1_s, 0); }
void setWindowElsewhere() { svc::setWindow(0_s, 0_s, 1_s, 1_s, 0); }
void plotPointHere() { svc::plotPoint(0_s, 0_s, 1); }
void plotPointElsewhere() { svc::plotPoint(0_s, 0_s, 1); }
void raiseFailureHere() { svc::raiseFailure(svc::kFailureOverflow); }
void raiseFailureElsewhere() { svc::raiseFailure(svc::kFailureOverflow); }
void overflowHere() { [[maybe_unused]] const Single s = Ext::fromExtended(1e39L); }
void overflowElsewhere() { [[maybe_unused]] const Single s = Ext::fromExtended(1e39L); }

TEST(FailurePlaces, EachCallingPlaceReportsItsOwnLocation) {
    struct Case {
        const char* service;
        void (*here)();
        void (*elsewhere)();
    };
    const Case cases[] = {
        {"setScreenMode", setScreenModeHere, setScreenModeElsewhere},
        {"copyPage", copyPageHere, copyPageElsewhere},
        {"clearScreen", clearScreenHere, clearScreenElsewhere},
        {"setForeground", setForegroundHere, setForegroundElsewhere},
        {"keyFromCode", keyFromCodeHere, keyFromCodeElsewhere},
        {"keySlice", keySliceHere, keySliceElsewhere},
        {"setWindow", setWindowHere, setWindowElsewhere},
        {"plotPoint", plotPointHere, plotPointElsewhere},
        {"raiseFailure", raiseFailureHere, raiseFailureElsewhere},
        {"a Single's overflow", overflowHere, overflowElsewhere},
    };
    for (const Case& c : cases) {
        const std::string here = locationOf(c.here);
        EXPECT_FALSE(here.empty()) << c.service;
        EXPECT_EQ(locationOf(c.here), here) << c.service << ": one place, one location";
        EXPECT_NE(locationOf(c.elsewhere), here) << c.service << ": two places, one location";
    }
}

}  // namespace
