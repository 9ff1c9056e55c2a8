// Links only the cartoon and its services, with a host of a few lines: the
// whole picture is drawn, one replay cycle runs, and Enter ends the program.
// It would not link if the cartoon or the services reached up to a host.
#include <cstdio>

#include "cartoon/cartoon.h"
#include "services/host.h"
#include "services/lifecycle.h"

namespace {

struct MinimalHost final : svc::Host {
    bool openDisplay() override { return true; }
    void showPage(const svc::Page&, const svc::RgbPalette&) override { ++shown; }
    void closeDisplay() override {}
    void pollStarted() override {}
    std::optional<svc::Keystroke> takeKeystroke() override {
        if (!replayed) return std::nullopt;
        replayed = false;
        return svc::Keystroke{0x0D, 0x1C};
    }
    void pauseBeforeFrame() override {}
    void pausePasses(long double) override { replayed = true; }
    bool inputIsConsole() override { return true; }
    bool outputIsConsole() override { return false; }
    int readInputByte() override { return -1; }
    void writeOutput(std::string_view) override {}
    void waitForAnyKey() override {}
    bool endRequested() override { return false; }

    long shown = 0;
    bool replayed = false;
};

}  // namespace

int main() {
    MinimalHost host;
    const int status = svc::runProgram(host, cartoon::programEntry(), nullptr);
    std::printf("status %d, %ld pages shown\n", status, host.shown);
    return status == 0 && host.shown > 3900 ? 0 : 1;
}
