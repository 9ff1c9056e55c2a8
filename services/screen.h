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

// Start-up and end.
void resetScreen(const StartState& start);
void restoreStartDisplay(const StartState& start);

}  // namespace svc
