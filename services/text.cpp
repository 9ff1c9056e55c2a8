/*
 * Turns text into character cells or glyph pixels. A TextTarget pairs a place with its cursor:
 * printLine takes the active page, consoleOutput the shown one, and writeToScreen then walks the
 * bytes through it. lineEnd moves the cursor down or, at screen.textBottom, has scrollRegion move
 * the text up. Lines and columns count from 1, the arrays behind them from 0.
 */
#include "services/text.h"

#include <algorithm>
#include <string>

#include "services/font8x8.h"
#include "services/keyboard.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace svc {

namespace {

constexpr std::uint8_t kTextAttribute = 0x07;

// ---- text on the screen --------------------------------------------------

// A place text can go: the start text screen, or one page of the graphics mode.
struct TextTarget {
    // When false, the target is the text screen and `page` is not used.
    bool graphics;
    int page;
    TextCursor* cursor;
};

void putCharacter(const TextTarget& target, std::uint8_t code) {
    const int line = target.cursor->line;
    const int column = target.cursor->column;
    if (!target.graphics) {
        // A character outside the screen is dropped, but writeToScreen still advances the cursor
        // past it.
        if (line >= 1 && line <= kTextScreenRows && column >= 1 && column <= kTextScreenColumns)
            screen.text[line - 1][column - 1] = TextCell{code, kTextAttribute};
        return;
    }
    // A character cell of 8x8 pixels: the glyph in the foreground colour on colour 0.
    Page& page = pageToChange(target.page);
    const auto& glyph = glyphOf(code);
    const int left = (column - 1) * 8;
    const int top = (line - 1) * 8;
    if (left + 8 > kPageWidth || top + 8 > kPageHeight) return;
    for (int row = 0; row < 8; ++row) {
        std::uint8_t* pixel = &page[(top + row) * kPageWidth + left];
        // Bit 7 is the leftmost pixel, so a row of 0x81 lights pixels 0 and 7 and sets the six
        // between to 0.
        for (int bit = 0; bit < 8; ++bit) pixel[bit] = (glyph[row] & (0x80 >> bit)) ? screen.foreground : 0;
    }
}

void scrollRegion(const TextTarget& target) {
    const int top = screen.textTop;
    const int bottom = screen.textBottom;
    // A region of one line has nothing to move up; its text stays and is overwritten.
    if (bottom <= top) return;
    if (!target.graphics) {
        // With top 1 and bottom 24, rows 1 to 23 of the array move to 0 to 22, and row 23 is
        // blanked.
        std::copy(&screen.text[top], &screen.text[bottom], &screen.text[top - 1]);
        screen.text[bottom - 1].fill(kBlankCell);
        return;
    }
    Page& page = pageToChange(target.page);
    const int lineBytes = 8 * kPageWidth;
    // The region may reach below the page's last pixel row, so its end is cut to the page's size.
    const int regionEnd = std::min(bottom * lineBytes, static_cast<int>(page.size()));
    std::copy(page.begin() + top * lineBytes, page.begin() + regionEnd, page.begin() + (top - 1) * lineBytes);
    std::fill(page.begin() + regionEnd - lineBytes, page.begin() + regionEnd, std::uint8_t{0});
}

void lineEnd(const TextTarget& target) {
    TextCursor& cursor = *target.cursor;
    cursor.column = 1;
    if (cursor.line >= screen.textBottom) {
        scrollRegion(target);
        cursor.line = screen.textBottom;
    } else {
        ++cursor.line;
    }
}

void writeToScreen(const TextTarget& target, std::string_view bytes) {
    for (const char c : bytes) {
        // Tested inside the loop, so empty text leaves the scroll pending.
        if (screen.scrollBeforeFirstText && !target.graphics) {
            scrollRegion(target);
            screen.scrollBeforeFirstText = false;
        }
        if (c == '\n') {
            lineEnd(target);
            continue;
        }
        // Wrapping waits for the next character: a line filled exactly and then ended by '\n'
        // moves down once, not twice.
        if (target.cursor->column > screen.textColumns) lineEnd(target);
        putCharacter(target, static_cast<std::uint8_t>(c));
        ++target.cursor->column;
    }
}

TextTarget activeTarget() { return {screen.screenMode != 0, screen.activePage, &screen.textCursor}; }

// Console output appears on the page being shown.
TextTarget shownTarget() {
    if (screen.screenMode == 0 || screen.visiblePage == screen.activePage) return activeTarget();
    // A shown page that is not the active one has its own saved cursor, so writing there leaves
    // the active page's cursor alone.
    return {true, screen.visiblePage, &screen.savedCursors[screen.visiblePage]};
}

void showIfVisible(const TextTarget& target) {
    if (target.graphics && target.page == screen.visiblePage) visiblePageChanged();
}

}  // namespace

void printLine(std::string_view text) {
    screen.used = true;
    const int n = static_cast<int>(text.size());
    if (console.outputRedirected) {
        // Text that does not fit in the rest of the line starts on a new one: with 80 columns and
        // column 71, 10 are left, so 11 characters move down. At column 1 no break is made, since
        // it would only add a blank line.
        if (n > screen.textColumns - (console.outputColumn - 1) && console.outputColumn > 1) {
            platform().writeOutput("\n");
            console.outputColumn = 1;
        }
        platform().writeOutput(text);
        console.outputColumn += n;
        platform().writeOutput("\n");
        console.outputColumn = 1;
        return;
    }
    const TextTarget target = activeTarget();
    if (n > screen.textColumns - (target.cursor->column - 1) && target.cursor->column > 1) lineEnd(target);
    writeToScreen(target, text);
    lineEnd(target);
    showIfVisible(target);
    // The host's terminal stands for the text screen the program starts on.
    if (!target.graphics) platform().writeOutput(std::string(text) + "\n");
}

void consoleOutput(std::string_view bytes) {
    platform().writeOutput(bytes);
    if (console.outputRedirected) return;
    const TextTarget target = shownTarget();
    writeToScreen(target, bytes);
    showIfVisible(target);
}

void placeTextCursor(int line, int column) {
    screen.scrollBeforeFirstText = false;
    // The last row and anything below it mean the bottom of the region, with the scroll put off
    // until a character is written.
    if (line >= screen.textRows) {
        line = screen.textBottom;
        screen.scrollBeforeFirstText = true;
    }
    // Clamped before narrowing to a byte: column 300 becomes 255, where the cast alone would give
    // 44.
    screen.textCursor = TextCursor{static_cast<std::uint8_t>(std::clamp(line, 1, 255)),
                                   static_cast<std::uint8_t>(std::clamp(column, 1, 255))};
}

const std::array<std::uint8_t, 8>& glyphOf(std::uint8_t code) { return kFont8x8[code]; }

}  // namespace svc
