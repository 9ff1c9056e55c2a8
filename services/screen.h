// The display: the text screen the program starts on and graphics mode 7
// (320x200, 16 colours, eight pages), the active and visible pages, page
// copies, clearing, colours and the palette.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "services/host.h"
#include "services/lifecycle.h"

namespace svc {

inline constexpr std::optional<int> kOmitted = std::nullopt;
inline constexpr int kVideoMemoryKB = 256;
inline constexpr int kTextScreenColumns = 80;
inline constexpr int kTextScreenRows = 25;

// The records here are all zero by default, as the run's services record
// must be (see services_state.h); resetScreen sets the start values.

struct TextCursor {
    std::uint8_t line = 0;    // counted from 1
    std::uint8_t column = 0;  // counted from 1
    bool operator==(const TextCursor&) const = default;
};
inline constexpr TextCursor kHomeCursor{1, 1};  // top left

// The start text screen: one character and attribute per cell.
struct TextCell {
    std::uint8_t character = 0;
    std::uint8_t attribute = 0;
    bool operator==(const TextCell&) const = default;
};
inline constexpr TextCell kBlankCell{' ', 0x07};  // a space, light grey on black
using TextScreen = std::array<std::array<TextCell, kTextScreenColumns>, kTextScreenRows>;

// A page copy put off while no host looks at the pages: the destination is
// the source as it was at the copy. Until it is made, the dots plotted over
// the source since then are noted with what they covered, so the copy can
// still be made exactly when someone needs the destination. The frame commit
// copies a page onto page 0 that the drawing then goes on changing, and
// without a display nobody sees page 0 before the next commit replaces it.
struct PutOffCopy {
    // A page is 64,000 dots, so an offset fits in 16 bits. Past this many
    // notes the copy is made at once, which then costs no more than they do.
    static constexpr int kMostNotes = 8192;
    struct Overwritten {
        std::uint16_t offset;
        std::uint8_t before;
    };
    bool pending = false;
    std::uint8_t source = 0;
    std::uint8_t destination = 0;
    int noteCount = 0;
    std::array<Overwritten, kMostNotes> notes{};
};

struct ScreenState {
    std::uint8_t screenMode = 0;
    std::uint8_t colourSwitch = 0;
    std::array<Page, kPageCount> pages{};
    std::uint8_t maxPage = 0;
    std::uint8_t activePage = 0;
    std::uint8_t visiblePage = 0;
    std::array<std::uint8_t, 16> palette{};
    RgbPalette paletteRgb{};  // what `palette` shows, kept in step with it
    std::uint8_t foreground = 0;
    std::uint8_t textColumns = 0;
    std::uint8_t textRows = 0;
    std::uint8_t textTop = 0;
    std::uint8_t textBottom = 0;
    TextCursor textCursor;
    std::array<TextCursor, kPageCount> savedCursors{};
    TextScreen text{};
    // The start cursor lay on the last line: scroll once before the first character.
    bool scrollBeforeFirstText = false;
    // Set by any screen service; the end restores the display only then.
    bool used = false;
    // The host was asked for a graphics display, and its answer.
    bool displayAsked = false;
    bool displayAvailable = false;
    PutOffCopy putOff;
    // Each page's identity (see PageIdentity): kNoIdentity once its dots may
    // have changed, until someone asks for it; then a new one is handed out.
    // A put-off copy's destination has the source's identity at the copy.
    std::array<PageIdentity, kPageCount> identities{};
};

extern ScreenState& screen;  // part of the run's services record

void setScreenMode(std::optional<int> mode, std::optional<int> colourSwitch, std::optional<int> activePage,
                   std::optional<int> visiblePage SVC_CALLER_PLACE_PARAMETER);
void copyPage(int source, int destination SVC_CALLER_PLACE_PARAMETER);
void clearScreen(std::optional<int> region = kOmitted SVC_CALLER_PLACE_PARAMETER);
void setForeground(std::optional<int> foreground, std::optional<int> background = kOmitted SVC_CALLER_PLACE_PARAMETER);

// The colour a palette value shows as, in 8-bit RGB.
Rgb paletteValueToRgb(std::uint8_t value);
// The 16 standard colours, as the default palette shows them.
RgbPalette standardPalette();

// Tell the display that what it shows has changed (no-op outside graphics).
void visiblePageChanged();

// Makes a put-off page copy now (nothing if none is pending). Every page
// reads as drawn afterwards; the end of the run makes it, so the pages are
// whole once runProgram returns.
void makePutOffCopy();
// A page about to be changed other than by plotting single dots: a put-off
// copy from or onto it is made first, and the page loses its identity.
Page& pageToChange(int page);
// The identity of the picture page `page` holds now (a new one if its dots
// changed since it was last asked).
PageIdentity identityOfPage(int page);
// A dot about to be plotted on `page` at `offset`: the page loses its
// identity, and a put-off copy from it notes what the dot covers.
[[gnu::always_inline]] inline void beforePlotting(int page, int offset) {
    screen.identities[page] = kNoIdentity;
    PutOffCopy& putOff = screen.putOff;
    if (!putOff.pending) return;
    if (page == putOff.source && putOff.noteCount < PutOffCopy::kMostNotes) {
        putOff.notes[putOff.noteCount++] = {static_cast<std::uint16_t>(offset), screen.pages[page][offset]};
    } else if (page == putOff.source || page == putOff.destination) {
        makePutOffCopy();
    }
}

// Start-up and end.
void resetScreen(const StartState& start);
void restoreStartDisplay(const StartState& start);

}  // namespace svc
