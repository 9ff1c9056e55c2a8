/*
 * Replaces Xlib's process-wide error handlers, hooks the loss of one window's connection, and
 * finds out why a display fails by opening a connection of its own. That trial leaves only errno
 * behind, so the answer is pieced together from errno, the open-file limit and a probe socket.
 */
#include "host/window/display_diagnostics.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// Returning lets Xlib carry on; the failed request is simply lost.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
int quietIoError(Display*) { return 0; }  // the exit handler below speaks

void connectionLost(Display* display, void* data) {
    const auto* handler = static_cast<const DisplayLostHandler*>(data);
    handler->lost(handler->context, display ? DisplayString(display) : nullptr);
}

}  // namespace

void quietXErrors() {
    XSetErrorHandler(ignoreXError);
    XSetIOErrorHandler(quietIoError);
}

void onDisplayConnectionLost(SDL_Window* window, const DisplayLostHandler& handler) {
    SDL_SysWMinfo info;
    // SDL reads the caller's version from the structure, so it must be filled in before the query
    // below.
    SDL_VERSION(&info.version);
    if (!window || !handler.lost || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    // Xlib holds this pointer until the connection breaks, so no copy protects a handler that dies
    // early. The cast only fits the void* parameter: connectionLost reads it as const again.
    XSetIOErrorExitHandler(info.info.x11.display, connectionLost, const_cast<DisplayLostHandler*>(&handler));
}

std::string unreachableDisplayReason() {
    const char* name = std::getenv("DISPLAY");
    const std::string shown = name ? name : "";
    // SDL needs files for its libraries and its connection; a limit this low
    // (ulimit -n) is the likely cause whatever else goes wrong.
    rlimit files{};
    // A limit of 31 counts as few, 32 does not; a failed getrlimit counts as enough.
    const bool fewFiles = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 32;
    const std::string fewFilesText = fewFiles ? "at most " + std::to_string(files.rlim_cur) + " open files" : "";
    // XOpenDisplay reports failure only as null. Clearing errno first keeps out a stale value, and
    // saving it straight after keeps the later calls from overwriting it.
    errno = 0;
    Display* display = XOpenDisplay(nullptr);
    const int error = errno;
    if (display) {
        XCloseDisplay(display);
        if (fewFiles)
            return "the display '" + shown + "' answers, but SDL could not start with " + fewFilesText +
                   " (see ulimit -n)";
        return "";
    }
    const std::string reason = "cannot reach the display '" + shown + "'";
    if (fewFiles) return reason + " with " + fewFilesText + " (see ulimit -n)";
    // Xlib keeps no reason; a connection needs a socket, so see whether one can be had.
    if (const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); probe >= 0)
        close(probe);
    else if (errno == EMFILE || errno == ENFILE)
        return reason + ": too many open files (see ulimit -n)";
    if (error == EMFILE || error == ENFILE) return reason + ": too many open files (see ulimit -n)";
    if (error == ECONNREFUSED || error == ENOENT) return reason + ": no X server is listening there";
    // EAGAIN and zero explain nothing to the user, so they fall through to the general hint.
    if (error != 0 && error != EAGAIN) return reason + ": " + std::strerror(error);
    return reason + " (is the X server running, and may this user connect to it?)";
}

}  // namespace host
