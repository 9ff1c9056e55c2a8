// What the services need from the machine they run on: a display for one
// 320x200 page of 16 colours, a keyboard buffer of PC keystrokes, the text
// console and its redirection, and pauses. Nothing else reaches the platform.
//
// How a plotted dot reaches the eye: plotPoint writes a colour number into
// the active page, one of eight Pages that the screen services keep in
// memory; nothing is drawn on the host then. A frame commit copies a page
// onto the visible page 0, and each change to what is shown ends in
// showPage(visible page, palette). What the host does with that page, shows
// it scaled through the palette, encodes it or records it, is its own
// affair; the colour numbers of the pages are what every saved page holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace svc {

inline constexpr int kPageWidth = 320;
inline constexpr int kPageHeight = 200;
inline constexpr int kPageCount = 8;

// One page: a colour number (0 to 15) per pixel, rows top to bottom.
using Page = std::array<std::uint8_t, kPageWidth * kPageHeight>;

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};
using RgbPalette = std::array<Rgb, 16>;

// A name for the picture a page holds: two pages of one identity hold the
// same dots, and a page keeps its identity until its dots may have changed
// (a dot, text, a clear, a mode change, a copy onto it). A copy gives the
// destination the source's identity. Equal pictures may still have
// different identities. kNoIdentity names no picture.
using PageIdentity = std::uint64_t;
inline constexpr PageIdentity kNoIdentity = 0;

// Asked of the services by a host, for a page showPage gave it. The
// identity of the picture the page holds now (kNoIdentity for a page that is
// not the services'): a host that keeps pictures knows one again by it
// without comparing dots. And the page made whole: a host that does not look
// at every page (see looksAtPages) and needs one now and then may find it
// behind a copy put off until then.
PageIdentity pageIdentity(const Page& page);
const Page& pageMadeWhole(const Page& page);

// A keystroke as the PC keyboard BIOS gives it.
struct Keystroke {
    std::uint8_t character;
    std::uint8_t scan;
    bool operator==(const Keystroke&) const = default;
};

class Host {
public:
    virtual ~Host() = default;

    // Display. openDisplay is asked once, when the graphics mode is first
    // entered; false means there is no colour graphics display. showPage
    // says the display shows this page through this palette from now on,
    // including the page's later changes; it is called again after every
    // change to what is shown, so it must be cheap.
    virtual bool openDisplay() = 0;
    virtual void showPage(const Page& page, const RgbPalette& palette) = 0;
    virtual void closeDisplay() = 0;
    // Whether the host reads the shown page whenever it changes. One that
    // does not (no display; a recording that reads a page only now and then,
    // through pageMadeWhole) lets a page copy wait until something needs the
    // page.
    virtual bool looksAtPages() { return true; }
    // Whether the pages are read once the program has ended (saved, or
    // compared): a page copy still waiting then is made only for such a host.
    virtual bool readsPagesAfterRun() { return true; }

    // Keyboard. pollStarted marks the start of one keyboard poll; then
    // takeKeystroke removes the oldest waiting keystroke, if any.
    virtual void pollStarted() = 0;
    virtual std::optional<Keystroke> takeKeystroke() = 0;

    // Time. pauseBeforeFrame comes just before each new frame is shown;
    // pausePasses is the replay's wait of a number of passes (up to the
    // largest Single). The host chooses how long a frame and a pass last, and
    // may spend a pass wait before the next frame instead of at once.
    virtual void pauseBeforeFrame() = 0;
    virtual void pausePasses(long double passes) = 0;

    // Text console.
    virtual bool inputIsConsole() = 0;
    virtual bool outputIsConsole() = 0;
    virtual int readInputByte() = 0;  // -1 at the end of input
    virtual void writeOutput(std::string_view bytes) = 0;
    // The failure prompt's wait: forget keys typed so far, wait for one more.
    virtual void waitForAnyKey() = 0;

    // The user closed the window or the process was told to stop: the
    // program ends as at Enter in the replay. Asked at every poll and pause.
    virtual bool endRequested() = 0;
};

}  // namespace svc
