// The program's entry: reads the command line, picks the host, runs the
// start-up and the cartoon, and saves the pages when asked.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/console.h"
#include "host/gif_export.h"
#include "host/headless.h"
#include "host/options.h"
#include "host/page_png.h"
#include "host/window_host.h"
#include "cartoon/cartoon.h"
#include "services/lifecycle.h"
#include "services/screen.h"

int main(int argc, char** argv) {
    host::secureStandardHandles();
    const host::CommandLine commandLine = host::parseCommandLine(argc, argv);
    if (commandLine.action == host::CommandLine::Action::Exit) {
        std::fputs(commandLine.output.c_str(), stdout);
        std::fputs(commandLine.error.c_str(), stderr);
        return commandLine.exitCode;
    }
    const host::Options& options = commandLine.options;

    host::installEndSignals();
    int status = 0;
    if (options.mode == host::Mode::Gif) {
        host::GifWriter writer;
        std::string error;
        if (!writer.open(*options.gifFile, svc::standardPalette(), error)) {
            std::fprintf(stderr, "cartoon: %s\n", error.c_str());
            return 1;
        }
        const host::GifTiming timing{options.pacing, options.gifWithDrawing};
        host::GifRecorderHost recorder(options.keys, options.cycles, timing, writer);
        status = svc::runProgram(recorder, cartoon::programEntry(), std::getenv("NO87"));
        if (!recorder.finish(error) || !writer.close(error)) {
            std::fprintf(stderr, "cartoon: %s\n", error.c_str());
            if (status == 0) status = 1;
        }
    } else if (options.mode == host::Mode::Headless) {
        host::HeadlessHost headless(options.keys, options.keysGiven, options.cycles);
        status = svc::runProgram(headless, cartoon::programEntry(), std::getenv("NO87"));
    } else {
        host::WindowSettings settings;
        settings.scale = options.scale;
        settings.aspectCorrection = options.aspectCorrection;
        settings.fullscreen = options.fullscreen;
        settings.pacing = options.pacing;
        settings.reportTiming = std::getenv("CARTOON_REPORT_TIMING") != nullptr;
        host::WindowHost window(settings, options.keys);
        status = svc::runProgram(window, cartoon::programEntry(), std::getenv("NO87"));
    }

    if (options.dumpDirectory) {
        std::string error;
        if (!host::writeAllPages(*options.dumpDirectory, svc::screen.pages, svc::standardPalette(), error)) {
            std::fprintf(stderr, "cartoon: %s\n", error.c_str());
            if (status == 0) status = 1;
        }
    }
    return status;
}
