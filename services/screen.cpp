/*
 * Carries out the program's mode, page, clearing and colour requests on the shared `screen` record
 * and tells the platform when the shown picture changes. Requests are range-checked before they
 * alter the display settings. Page copies may stay pending, so code that changes a page's dots
 * here first goes through pageToChange, which settles such a copy and drops the page's identity.
 * resetScreen must run before anything else, because the record is meaningless while zero;
 * restoreStartDisplay puts the start settings back at the end.
 */
#include "services/screen.h"

#include <algorithm>
#include <functional>

#include "services/window.h"
#include "services/zero_fill.h"

namespace svc {

namespace {

constexpr std::uint8_t kGraphicsMode = 7;
constexpr std::uint8_t kTextMode = 0;

// The settings that follow from the mode alone, grouped so that setScreenMode can take a snapshot,
// load the new mode's set and put the old one back if a page number turns out not to fit.
struct ModeParameters {
    std::uint8_t mode, maxPage, textColumns, textRows, foreground;
};

ModeParameters parametersOf(std::uint8_t mode) {
    // Each page counts as 32 KB of video memory: 256 / 32 - 1 gives 7 as the highest page number.
    if (mode == kGraphicsMode) return {kGraphicsMode, static_cast<std::uint8_t>(kVideoMemoryKB / 32 - 1), 40, 25, 15};
    return {kTextMode, 7, kTextScreenColumns, kTextScreenRows, 7};
}

ModeParameters currentParameters() {
    return {screen.screenMode, screen.maxPage, screen.textColumns, screen.textRows, screen.foreground};
}

void load(const ModeParameters& p) {
    screen.screenMode = p.mode;
    screen.maxPage = p.maxPage;
    screen.textColumns = p.textColumns;
    screen.textRows = p.textRows;
    screen.foreground = p.foreground;
}

void paletteChanged() {
    for (int i = 0; i < 16; ++i) screen.paletteRgb[i] = paletteValueToRgb(screen.palette[i]);
}

void setDefaultPalette() {
    // Colours 8 to 15 are stored as 16 to 23, because paletteValueToRgb reads brightness from bit
    // 4, not bit 3. Colour 9, for example, is stored as 17.
    for (int i = 0; i < 16; ++i) screen.palette[i] = static_cast<std::uint8_t>(i < 8 ? i : i + 8);
    paletteChanged();
}

// An omitted argument passes, so callers must still test for presence before using the value.
bool inRange(const std::optional<int>& argument, int low, int high) {
    return !argument || (*argument >= low && *argument <= high);
}

// The platform is asked once and its answer kept, a refusal included. Returning to text mode
// through setScreenMode clears both flags, so the next switch to graphics asks again.
bool graphicsAvailable() {
    if (!screen.displayAsked) {
        screen.displayAsked = true;
        screen.displayAvailable = platform().openDisplay();
    }
    return screen.displayAvailable;
}

// Blanks the scrolling region and also the last line, which normally lies outside it. Lines above
// textTop keep their text. Lines count from 1, hence the `line - 1`.
void blankTextScreen() {
    const auto blankLine = [](int line) { screen.text[line - 1].fill(kBlankCell); };
    for (int line = screen.textTop; line <= screen.textBottom; ++line) blankLine(line);
    blankLine(kTextScreenRows);
}

}  // namespace

Rgb paletteValueToRgb(std::uint8_t value) {
    // Bits 0 to 2 give the hue and bit 4 the brightness; bit 3 is ignored. Value 20 becomes colour
    // 12: red 0xAA + 0x55 = 0xFF, green and blue 0x55.
    const int colour = (value & 7) + 8 * ((value >> 4) & 1);
    const auto component = [colour](int bit) {
        return static_cast<std::uint8_t>(((colour & bit) ? 0xAA : 0) + (colour >= 8 ? 0x55 : 0));
    };
    Rgb rgb{component(4), component(2), component(1)};
    // Colour 6 would come out as dark yellow (AA, AA, 00); halving its green makes it brown.
    if (colour == 6) rgb.green = 0x55;
    return rgb;
}

RgbPalette standardPalette() {
    RgbPalette rgb{};
    for (int i = 0; i < 16; ++i) rgb[i] = paletteValueToRgb(static_cast<std::uint8_t>(i < 8 ? i : i + 8));
    return rgb;
}

// Hands over the page array as it stands, without making a copy still pending onto it;
// pageMadeWhole does that for whoever needs the dots.
void visiblePageChanged() {
    if (screen.screenMode == kGraphicsMode) platform().showPage(screen.pages[screen.visiblePage], screen.paletteRgb);
}

void setScreenMode(std::optional<int> mode, std::optional<int> colourSwitch, std::optional<int> activePage,
                   std::optional<int> visiblePage SVC_CALLER_PLACE_DEFINITION) {
    const void* caller = SVC_CALLER_ADDRESS;
    // Set before the checks, so even a refused request makes restoreStartDisplay do its work.
    screen.used = true;
    if (!mode && !colourSwitch && !activePage && !visiblePage) raiseFailureAt(kFailureIllegalFunctionCall, caller);
    if (!inRange(mode, 0, 255) || !inRange(colourSwitch, 0, 255) || !inRange(activePage, 0, 255) ||
        !inRange(visiblePage, 0, 255))
        raiseFailureAt(kFailureIllegalFunctionCall, caller);

    const int requestedMode = mode.value_or(screen.screenMode);
    const int requestedSwitch = colourSwitch.value_or(screen.colourSwitch);
    int requestedActive = screen.activePage;
    int requestedVisible = screen.visiblePage;
    // An active page given alone moves the visible page with it: active 2 with no visible page
    // shows page 2. A visible page given alone leaves the active page where it is.
    if (activePage) requestedActive = requestedVisible = *activePage;
    if (visiblePage) requestedVisible = *visiblePage;

    if (requestedMode == screen.screenMode && requestedSwitch == screen.colourSwitch &&
        requestedActive == screen.activePage && requestedVisible == screen.visiblePage)
        return;  // nothing changes, not even the foreground

    // Must come after the comparison above. Asking for the current mode again while on page 2
    // therefore changes nothing, whereas a real change of mode or colour switch without page
    // numbers goes to page 0.
    if (!activePage && !visiblePage) requestedActive = requestedVisible = 0;

    // Only the text screen and the 16-colour 320x200 mode are provided.
    if (requestedMode != kTextMode && requestedMode != kGraphicsMode)
        raiseFailureAt(kFailureIllegalFunctionCall, caller);
    if (requestedMode == kGraphicsMode && !graphicsAvailable()) raiseFailureAt(kFailureIllegalFunctionCall, caller);

    const ModeParameters previous = currentParameters();
    const bool modeChanges = requestedMode != screen.screenMode;
    // The new set is loaded before the page check because maxPage depends on the mode. On failure
    // the previous set is put back before the failure is raised.
    load(parametersOf(static_cast<std::uint8_t>(requestedMode)));
    if (requestedActive > screen.maxPage || requestedVisible > screen.maxPage) {
        load(previous);
        raiseFailureAt(kFailureIllegalFunctionCall, caller);
    }
    screen.colourSwitch = static_cast<std::uint8_t>(requestedSwitch);

    screen.textTop = 1;
    screen.textBottom = static_cast<std::uint8_t>(screen.textRows - 1);

    if (modeChanges) {
        screen.putOff.pending = false;  // every page is blanked
        zeroFill(screen.pages.data(), sizeof screen.pages);
        screen.identities.fill(kNoIdentity);
        screen.savedCursors.fill(kHomeCursor);
        resetWindowForModeChange();
        setDefaultPalette();
        if (requestedMode == kTextMode) {
            for (auto& line : screen.text) line.fill(kBlankCell);
            if (screen.displayAvailable) platform().closeDisplay();
            screen.displayAsked = screen.displayAvailable = false;
        }
    } else {
        // Saves the cursor under the page being left, so this must precede the change of
        // activePage below. After a mode change there is nothing to save, as every page starts
        // with the cursor at home.
        screen.savedCursors[screen.activePage] = screen.textCursor;
    }

    // Worked out before visiblePage is overwritten; afterwards the comparison could not tell a
    // change.
    const bool shownPageChanges = modeChanges || requestedVisible != screen.visiblePage;
    screen.visiblePage = static_cast<std::uint8_t>(requestedVisible);
    screen.activePage = static_cast<std::uint8_t>(requestedActive);
    screen.textCursor = screen.savedCursors[screen.activePage];
    if (shownPageChanges) visiblePageChanged();
}

void copyPage(int source, int destination SVC_CALLER_PLACE_DEFINITION) {
    screen.used = true;
    if (source < 0 || source > screen.maxPage || destination < 0 || destination > screen.maxPage)
        raiseFailureAt(kFailureIllegalFunctionCall, SVC_CALLER_ADDRESS);
    // Tested after the range check, so copying an invalid page onto itself still fails.
    if (source == destination) return;
    PutOffCopy& putOff = screen.putOff;
    // A pending copy onto the same page is simply replaced; any other is made first.
    if (putOff.pending && putOff.destination != destination) makePutOffCopy();
    // Both pages hold the source's picture now, put off or not.
    screen.identities[destination] = identityOfPage(source);
    // A host that looks at the pages needs real dots at once. A pending copy that gets this far
    // had the same destination, so it can be dropped.
    if (platform().looksAtPages()) {
        putOff.pending = false;
        screen.pages[destination] = screen.pages[source];
    } else {
        putOff.pending = true;
        putOff.source = static_cast<std::uint8_t>(source);
        putOff.destination = static_cast<std::uint8_t>(destination);
        // Notes of a replaced copy describe an older moment of the source and must not be undone
        // in this one.
        putOff.noteCount = 0;
    }
    if (destination == screen.visiblePage && screen.screenMode == kGraphicsMode) {
        // The end request is looked at after the pause, so one that arrives during the wait ends
        // the program before another frame is shown.
        platform().pauseBeforeFrame();
        if (platform().endRequested()) endProgram();
        visiblePageChanged();
    }
}

void clearScreen(std::optional<int> region SVC_CALLER_PLACE_DEFINITION) {
    screen.used = true;
    if (region && (*region < 0 || *region > 2)) raiseFailureAt(kFailureIllegalFunctionCall, SVC_CALLER_ADDRESS);
    // Region 0 or none clears both kinds, 1 graphics only, 2 text only. In text mode, region 1
    // therefore does nothing, not even move the cursor.
    const bool clearGraphics = !region || *region == 0 || *region == 1;
    const bool clearText = !region || *region == 0 || *region == 2;

    if (screen.screenMode == kTextMode) {
        if (!clearText) return;
        blankTextScreen();
        screen.textCursor = TextCursor{screen.textTop, 1};
        // The cursor is now on the top line, so the scroll owed to a start on the last line no
        // longer applies.
        screen.scrollBeforeFirstText = false;
        return;
    }

    Page& page = pageToChange(screen.activePage);
    if (clearGraphics) {
        zeroFill(page.data(), page.size());
    } else {
        // The scrolling text region only: its character lines, 8 pixel rows each.
        const int top = (screen.textTop - 1) * 8;
        const int bottom = std::min<int>(screen.textBottom * 8, kPageHeight);
        std::fill(page.begin() + top * kPageWidth, page.begin() + bottom * kPageWidth, std::uint8_t{0});
    }
    screen.textCursor = TextCursor{screen.textTop, 1};
    resetCurrentPointToCentre();
    if (screen.activePage == screen.visiblePage) visiblePageChanged();
}

void setForeground(std::optional<int> foreground, std::optional<int> background SVC_CALLER_PLACE_DEFINITION) {
    screen.used = true;
    if (!inRange(foreground, 0, 15) || !inRange(background, 0, 15))
        raiseFailureAt(kFailureIllegalFunctionCall, SVC_CALLER_ADDRESS);
    if (foreground) screen.foreground = static_cast<std::uint8_t>(*foreground);
    if (background && screen.screenMode == kGraphicsMode) {
        const int b = *background;
        // Copies bit 3 into bit 4, where paletteValueToRgb looks for brightness: 12 becomes 28,
        // which shows as colour 12. In text mode a background is range-checked but otherwise
        // ignored.
        screen.palette[0] = static_cast<std::uint8_t>(b | ((b & 8) << 1));
        paletteChanged();
        visiblePageChanged();
    }
}

void makePutOffCopy() {
    PutOffCopy& putOff = screen.putOff;
    if (!putOff.pending) return;
    Page& destination = screen.pages[putOff.destination];
    // Takes the source as it is now, then undoes the dots plotted since the copy. If a dot held 3
    // and was plotted 5, then 7, the notes hold 3 and 5; undoing writes 5, then 3. This is exact
    // only if every change to the source went through beforePlotting or pageToChange.
    destination = screen.pages[putOff.source];
    // Newest first, so a dot plotted twice gets back what was there at the copy.
    for (int i = putOff.noteCount - 1; i >= 0; --i) destination[putOff.notes[i].offset] = putOff.notes[i].before;
    putOff.pending = false;
    putOff.noteCount = 0;
}

// Call this again for each change instead of keeping the reference: a later copyPage or
// identityOfPage would not learn of dots written through an old one.
Page& pageToChange(int page) {
    const PutOffCopy& putOff = screen.putOff;
    if (putOff.pending && (page == putOff.source || page == putOff.destination)) makePutOffCopy();
    screen.identities[page] = kNoIdentity;
    return screen.pages[page];
}

PageIdentity identityOfPage(int page) {
    // Counted for the whole process, outside the run's record, which every
    // start-up clears: a host may keep pictures from one run into the next,
    // and no identity may ever name two pictures.
    static PageIdentity lastHandedOut = kNoIdentity;
    // A reference, so a newly handed out number is stored, and further calls return the same one
    // until the page changes.
    PageIdentity& identity = screen.identities[page];
    if (identity == kNoIdentity) identity = ++lastHandedOut;
    return identity;
}

namespace {

// Which of the screen's pages `page` is, found by its place (std::less
// orders any two pointers); -1 for none.
int numberOfPage(const Page& page) {
    const std::less<const Page*> before;
    const Page* first = screen.pages.data();
    if (before(&page, first) || !before(&page, first + kPageCount)) return -1;
    return static_cast<int>(&page - first);
}

}  // namespace

// A page that is not one of the screen's own gets kNoIdentity, and no number is used up.
PageIdentity pageIdentity(const Page& page) {
    const int number = numberOfPage(page);
    return number < 0 ? kNoIdentity : identityOfPage(number);
}

const Page& pageMadeWhole(const Page& page) {
    // Only the destination of a put-off copy is behind.
    if (screen.putOff.pending && numberOfPage(page) == screen.putOff.destination) makePutOffCopy();
    // The copy writes into this same array, so the caller's reference already shows the finished
    // dots.
    return page;
}

void resetScreen(const StartState& start) {
    // Reset in place (a temporary record, eight pages, would sit on the
    // stack), writing only what is not zero already.
    resetToZero(screen);
    screen.screenMode = start.mode;
    screen.maxPage = parametersOf(start.mode).maxPage;
    screen.foreground = parametersOf(start.mode).foreground;
    screen.textColumns = start.textColumns;
    screen.textRows = start.textRows;
    screen.textTop = 1;
    screen.textBottom = static_cast<std::uint8_t>(start.textRows - 1);
    screen.activePage = start.activePage;
    screen.visiblePage = start.visiblePage;
    screen.textCursor = kHomeCursor;
    screen.savedCursors.fill(kHomeCursor);
    for (auto& line : screen.text) line.fill(kBlankCell);
    setDefaultPalette();
}

void restoreStartDisplay(const StartState& start) {
    // If no screen service ran, the start display is untouched and must stay so.
    if (!screen.used) return;
    if (screen.screenMode != start.mode || screen.textColumns != start.textColumns ||
        screen.textRows != start.textRows) {
        // Back to the start text mode: an empty text screen, cursor top left.
        // The pages' memory is left as it is, so what was drawn can still be saved.
        screen.screenMode = start.mode;
        screen.maxPage = parametersOf(start.mode).maxPage;
        screen.textColumns = start.textColumns;
        screen.textRows = start.textRows;
        screen.foreground = parametersOf(start.mode).foreground;
        screen.textTop = 1;
        screen.textBottom = static_cast<std::uint8_t>(start.textRows - 1);
        for (auto& line : screen.text) line.fill(kBlankCell);
        screen.textCursor = kHomeCursor;
    }
    screen.activePage = start.activePage;
    screen.visiblePage = start.visiblePage;
    // Undoes palette changes such as a background set by setForeground, even when mode and text
    // size never changed.
    setDefaultPalette();
    if (screen.displayAvailable) platform().closeDisplay();
}

}  // namespace svc
