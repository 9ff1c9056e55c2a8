// Test helper for the window: `xprobe colours WINDOW` prints how many pixels
// of the window are light blue (#5555FF) and light red (#FF5555);
// `xprobe close WINDOW` asks the window to close, as a window manager's close
// button does (WM_DELETE_WINDOW); `xprobe picture WINDOW FILE` writes what
// the X server shows in the window to FILE as a binary PPM (P6).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool picture = argc == 4 && std::strcmp(argv[1], "picture") == 0;
    if (!picture && (argc != 3 || (std::strcmp(argv[1], "colours") != 0 && std::strcmp(argv[1], "close") != 0))) {
        std::fprintf(stderr, "usage: xprobe colours|close WINDOW, or xprobe picture WINDOW FILE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xprobe: cannot open the display\n");
        return 1;
    }
    const Window window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));

    if (std::strcmp(argv[1], "close") == 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
        return 0;
    }

    // A window not shown yet has no pixels to read: that counts as none of
    // either colour (X errors are answered the same way, not by exiting).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (picture) {
        // One request: the picture is whole, as the server showed it at one moment.
        if (!image) {
            std::fprintf(stderr, "xprobe: the window shows nothing\n");
            XCloseDisplay(display);
            return 1;
        }
        std::FILE* file = std::fopen(argv[3], "wb");
        if (!file) {
            std::fprintf(stderr, "xprobe: cannot write %s\n", argv[3]);
            return 1;
        }
        std::fprintf(file, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                              static_cast<unsigned char>(pixel >> 8),
                                              static_cast<unsigned char>(pixel)};
                std::fwrite(rgb, 1, 3, file);
            }
        const bool written = std::fclose(file) == 0;
        XDestroyImage(image);
        XCloseDisplay(display);
        return written ? 0 : 1;
    }
    if (!image) {
        std::printf("0 0\n");
        XCloseDisplay(display);
        return 0;
    }
    long blue = 0, red = 0;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFFul;
            blue += pixel == 0x5555FFul;
            red += pixel == 0xFF5555ul;
        }
    std::printf("%ld %ld\n", blue, red);
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
