#include "host/terminal/terminal_picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "host/files/png.h"

namespace host::terminal {

namespace {

constexpr int kWidth = svc::kPageWidth;
constexpr int kHeight = svc::kPageHeight;

void appendNumber(std::string& out, int number) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendCursorTo(std::string& out, int row, int column) {
    out += "\x1b[";
    appendNumber(out, row + 1);
    out += ';';
    appendNumber(out, column + 1);
    out += 'H';
}

std::string cursorTo(int row, int column) {
    std::string out;
    appendCursorTo(out, row, column);
    return out;
}

// A control sequence with one number, left out where it is 1 (the default).
void appendStep(std::string& out, int count, char final) {
    out += "\x1b[";
    if (count != 1) appendNumber(out, count);
    out += final;
}

}  // namespace

void TextCursor::appendMoveTo(std::string& out, int toRow, int toColumn) {
    // The absolute move always works; a relative one from where the cursor
    // stands is often shorter.
    std::string best;
    appendCursorTo(best, toRow, toColumn);
    if (row >= 0) {
        std::string vertical;
        if (toRow > row) appendStep(vertical, toRow - row, 'B');
        if (toRow < row) appendStep(vertical, row - toRow, 'A');
        std::string horizontal;
        appendStep(horizontal, toColumn + 1, 'G');  // to the column, from anywhere in the row
        if (column >= 0) {
            std::string relative;
            if (toColumn > column) appendStep(relative, toColumn - column, 'C');
            if (toColumn < column) appendStep(relative, column - toColumn, 'D');
            if (relative.size() < horizontal.size()) horizontal = std::move(relative);
        }
        if (vertical.size() + horizontal.size() < best.size()) best = vertical + horizontal;
    }
    out += best;
    row = toRow;
    column = toColumn;
}

void TextCursor::wrote(int cells, int lastColumn) {
    column += cells;
    // At the last column the terminal may keep the cursor where it is.
    if (column > lastColumn) column = -1;
}

const char* routeName(Route route) {
    switch (route) {
        case Route::Kitty: return "kitty";
        case Route::Sixel: return "sixel";
        case Route::Blocks: return "blocks";
        case Route::Braille: return "braille";
    }
    return "";
}

std::pair<int, int> aspectScale(int scale, bool aspect) {
    if (!aspect) return {scale, scale};
    return {scale, std::max(scale, (scale * 12 + 5) / 10)};
}

std::optional<Layout> fitPicture(Route route, const TerminalSize& size, bool aspect) {
    if (size.columns <= 0 || size.rows <= 0) return std::nullopt;
    // The units the picture may take each way; wide, so that no size overflows.
    long long width = 0, height = 0;
    const int cellWidth = size.cellWidth();
    const int cellHeight = size.cellHeight();
    if (route == Route::Blocks) {
        // Units are columns and half rows; a cell's halves are taken as square dots.
        width = size.columns;
        height = static_cast<long long>(size.rows) * 2;
    } else if (route == Route::Braille) {
        // Units are the 2x4 dots of a cell, taken as square.
        width = static_cast<long long>(size.columns) * 2;
        height = static_cast<long long>(size.rows) * 4;
    } else {
        if (cellWidth <= 0 || cellHeight <= 0) return std::nullopt;
        width = static_cast<long long>(size.columns) * cellWidth;
        height = static_cast<long long>(size.rows - 1) * cellHeight;  // the last row stays free
    }
    const long long largest = std::min<long long>({width / kWidth, height / kHeight, kLargestScale});
    for (int scale = static_cast<int>(largest); scale >= 1; --scale) {
        auto [sx, sy] = aspectScale(scale, aspect);
        if (kWidth * sx > width || kHeight * sy > height) continue;
        Layout layout{sx, sy};
        // Within the terminal's size, so within an int.
        const int left = static_cast<int>((width - kWidth * sx) / 2);
        if (route == Route::Blocks) {
            layout.column = left;
            layout.row = static_cast<int>((height - kHeight * sy) / 4);  // whole cells
            return layout;
        }
        if (route == Route::Braille) {
            // The picture takes whole cells (320 and 200 dots are 160 and 50
            // cells), centred in whole cells.
            layout.column = static_cast<int>((size.columns - kWidth * sx / 2) / 2);
            layout.row = static_cast<int>((size.rows - kHeight * sy / 4) / 2);
            return layout;
        }
        const int top = static_cast<int>((height - kHeight * sy) / 2);
        layout.column = left / cellWidth;
        layout.row = top / cellHeight;
        // Sixel images start at a cell's corner; kitty's may start inside it.
        if (route == Route::Kitty) {
            layout.offsetX = left % cellWidth;
            layout.offsetY = top % cellHeight;
        }
        return layout;
    }
    return std::nullopt;
}

std::string whatDoesNotFit(Route route, const TerminalSize& size) {
    char text[160];
    if (route == Route::Blocks) {
        std::snprintf(text, sizeof text, "half blocks need 320x100 text cells, the terminal has %dx%d", size.columns,
                      size.rows);
    } else if (route == Route::Braille) {
        std::snprintf(text, sizeof text, "braille needs 160x50 text cells, the terminal has %dx%d", size.columns,
                      size.rows);
    } else if (size.cellWidth() <= 0) {
        std::snprintf(text, sizeof text, "the terminal does not say its size in pixels");
    } else {
        std::snprintf(text, sizeof text, "the picture needs 320x200 pixels, the terminal has %dx%d (less a row)",
                      size.pixelWidth, size.pixelHeight);
    }
    return text;
}

std::vector<std::uint8_t> scalePage(const svc::Page& page, int scaleX, int scaleY) {
    const int width = kWidth * scaleX;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * kHeight * scaleY);
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* rowStart = out;
        const std::uint8_t* in = page.data() + static_cast<std::size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) out = std::fill_n(out, scaleX, in[x]);
        for (int copy = 1; copy < scaleY; ++copy) out = std::copy(rowStart, rowStart + width, out);
    }
    return pixels;
}

std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

// ---- kitty ------------------------------------------------------------------

std::string KittyEncoder::clear() {
    stored_.clear();
    shownId_ = 0;
    // Every image this program stored, placements and data.
    return "\x1b_Ga=d,d=A,q=2\x1b\\";
}

std::string KittyEncoder::frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout) {
    std::string out;
    if (!(layout == storedLayout_)) {
        if (!stored_.empty()) out += clear();
        storedLayout_ = layout;
    }
    ++uses_;
    auto found = std::find_if(stored_.begin(), stored_.end(),
                              [&](const Stored& s) { return s.page == page && s.palette == palette; });
    if (found == stored_.end()) {
        if (stored_.size() >= kMaxKept) {
            auto oldest = std::min_element(stored_.begin(), stored_.end(),
                                           [](const Stored& a, const Stored& b) { return a.lastUsed < b.lastUsed; });
            // The one shown is the latest used, so it is never the oldest.
            out += "\x1b_Ga=d,d=I,i=" + std::to_string(oldest->id) + ",q=2\x1b\\";
            stored_.erase(oldest);
        }
        const std::uint32_t id = nextId_++;
        const std::vector<std::uint8_t> pixels = scalePage(page, layout.scaleX, layout.scaleY);
        std::string png, error;
        if (!encodeIndexedPng(pixels.data(), kWidth * layout.scaleX, kHeight * layout.scaleY, 4, palette, png, error))
            return out;
        const std::string data = base64(png);
        // Sent in chunks of 4096 characters; only the first carries the keys.
        constexpr std::size_t kChunk = 4096;
        for (std::size_t at = 0; at < data.size() || at == 0; at += kChunk) {
            const bool last = at + kChunk >= data.size();
            out += "\x1b_G";
            if (at == 0) out += "a=t,f=100,t=d,i=" + std::to_string(id) + ",q=2,";
            out += last ? "m=0;" : "m=1;";
            out.append(data, at, kChunk);
            out += "\x1b\\";
            if (last) break;
        }
        stored_.push_back(Stored{page, palette, id, 0});
        found = stored_.end() - 1;
    }
    found->lastUsed = uses_;
    const std::uint32_t id = found->id;
    if (id != shownId_) {
        // Place the new image first, then take the old one away: no blank frame between.
        out += cursorTo(layout.row, layout.column);
        out += "\x1b_Ga=p,i=" + std::to_string(id) + ",p=1,X=" + std::to_string(layout.offsetX) +
               ",Y=" + std::to_string(layout.offsetY) + ",C=1,q=2\x1b\\";
        if (shownId_ != 0) out += "\x1b_Ga=d,d=i,i=" + std::to_string(shownId_) + ",p=1,q=2\x1b\\";
        shownId_ = id;
    }
    return out;
}

// ---- sixel ------------------------------------------------------------------

namespace {

// A run of one sixel (six dots of a column) `count` times: the repeat
// introducer where it is shorter than the sixels written out.
void appendSixelRun(std::string& out, char sixel, int count) {
    if (count > 3) {
        out += '!';
        appendNumber(out, count);
        out += sixel;
    } else {
        out.append(static_cast<std::size_t>(count), sixel);
    }
}

// A colour in whole percents, as sixel takes it.
int percentOf(std::uint8_t part) { return (part * 100 + 127) / 255; }

}  // namespace

// Each band of six rows is first painted all in its most common colour (the
// black around the picture's lines), then each other colour the band has is
// drawn over it, in its own pass from the band's left edge (graphics
// carriage return, $) up to its last dot. Only the colours the picture uses
// are defined, the colour number as the register's.
std::string sixelFrame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout) {
    const std::vector<std::uint8_t> pixels = scalePage(page, layout.scaleX, layout.scaleY);
    const int width = kWidth * layout.scaleX;
    const int height = kHeight * layout.scaleY;
    std::string out = cursorTo(layout.row, layout.column);
    out += "\x1bPq\"1;1;";
    appendNumber(out, width);
    out += ';';
    appendNumber(out, height);
    bool used[16] = {};
    for (const std::uint8_t colour : page) used[colour & 15] = true;
    for (int colour = 0; colour < 16; ++colour) {
        if (!used[colour]) continue;
        out += '#';
        appendNumber(out, colour);
        out += ";2";
        for (const std::uint8_t part : {palette[colour].red, palette[colour].green, palette[colour].blue}) {
            out += ';';
            appendNumber(out, percentOf(part));
        }
    }
    // For each colour, the bits of its dots in each column of the band.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(16) * width);
    for (int top = 0; top < height; top += 6) {
        const int bandRows = std::min(6, height - top);
        std::fill(bits.begin(), bits.end(), 0);
        int count[16] = {}, last[16];
        std::fill_n(last, 16, -1);
        for (int r = 0; r < bandRows; ++r) {
            const std::uint8_t* line = pixels.data() + static_cast<std::size_t>(top + r) * width;
            for (int x = 0; x < width; ++x) {
                const int colour = line[x] & 15;
                bits[static_cast<std::size_t>(colour) * width + x] |= static_cast<std::uint8_t>(1 << r);
                ++count[colour];
                last[colour] = std::max(last[colour], x);
            }
        }
        const int base = static_cast<int>(std::max_element(count, count + 16) - count);
        if (top > 0) out += '-';
        out += '#';
        appendNumber(out, base);
        appendSixelRun(out, static_cast<char>(0x3F + (1 << bandRows) - 1), width);
        for (int colour = 0; colour < 16; ++colour) {
            if (colour == base || count[colour] == 0) continue;
            out += "$#";
            appendNumber(out, colour);
            const std::uint8_t* column = bits.data() + static_cast<std::size_t>(colour) * width;
            for (int x = 0; x <= last[colour];) {
                int run = 1;
                while (x + run <= last[colour] && column[x + run] == column[x]) ++run;
                appendSixelRun(out, static_cast<char>(0x3F + column[x]), run);
                x += run;
            }
        }
    }
    out += "\x1b\\";
    return out;
}

std::string SixelEncoder::frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout) {
    if (!(layout == madeLayout_) || palette != madePalette_) {
        clear();
        madeLayout_ = layout;
        madePalette_ = palette;
    }
    if (const std::string* made = made_.find(page)) return *made;
    ++framesMade_;
    std::string out = sixelFrame(page, palette, layout);
    // A failure is tried again next time.
    if (!out.empty() && out.size() <= kLargestKeptFrame) made_.add(page, out);
    return out;
}

// ---- half blocks ------------------------------------------------------------

namespace {

// U+2580, U+2584 and U+2588 in UTF-8: the upper half, the lower half, the whole cell.
constexpr std::string_view kUpperHalf = "\u2580", kLowerHalf = "\u2584", kFullBlock = "\u2588";

// The pass a text route's cell is written in: that of the one colour it
// needs (0 to 15), kTwoColours for one that needs two, kNoColour for one
// that shows only the background.
constexpr std::uint8_t kTwoColours = 16, kNoColour = 254, kUnchanged = 255;

// The cells that differ from `shown` (all of them without it), written in
// `append`'s form: in one pass for each foreground colour, so that it is set
// once a pass and not at every turn between the colours, cells of two colours
// last. A cell of no colour goes with the nearest cell to write in its row,
// to keep the runs whole. Unchanged cells between two to write are written
// again (as they are) when that is shorter than moving over them.
template <typename Cell, typename Pen, typename PassOf, typename Append>
void appendChangedCells(std::string& out, Pen& pen, const std::vector<Cell>& cells, const std::vector<Cell>* shown,
                        int width, int rows, const Layout& layout, const PassOf& passOfCell, const Append& append) {
    const int lastColumn = layout.column + width - 1;
    const auto cellAt = [&](int row, int x) { return cells[static_cast<std::size_t>(row) * width + x]; };
    std::vector<std::uint8_t> passOf(cells.size(), kUnchanged);
    std::vector<int> nextWritten(static_cast<std::size_t>(width));
    for (int row = 0; row < rows; ++row) {
        std::uint8_t* pass = passOf.data() + static_cast<std::size_t>(row) * width;
        for (int x = 0; x < width; ++x) {
            const Cell cell = cellAt(row, x);
            if (!shown || !(cell == (*shown)[static_cast<std::size_t>(row) * width + x])) pass[x] = passOfCell(cell);
        }
        // The nearest cell to write to the right of each, that is not of no colour.
        for (int x = width - 1, next = width; x >= 0; --x) {
            nextWritten[static_cast<std::size_t>(x)] = next;
            if (pass[x] != kUnchanged && pass[x] != kNoColour) next = x;
        }
        std::uint8_t left = 0;  // the pass of the nearest coloured cell to the left, 0 for none
        int leftAt = -1;
        for (int x = 0; x < width; ++x) {
            if (pass[x] < kTwoColours) left = pass[x], leftAt = x;
            if (pass[x] != kNoColour) continue;
            const int right = nextWritten[static_cast<std::size_t>(x)];
            const bool rightNearer =
                right < width && pass[right] < kTwoColours && (leftAt < 0 || right - x < x - leftAt);
            pass[x] = rightNearer ? pass[right] : left;
        }
    }
    // The cells to write, pass by pass, each pass in reading order.
    std::array<std::size_t, kTwoColours + 2> passStart{};
    for (const std::uint8_t pass : passOf)
        if (pass != kUnchanged) ++passStart[pass + 1u];
    for (std::size_t pass = 1; pass < passStart.size(); ++pass) passStart[pass] += passStart[pass - 1];
    std::vector<int> order(passStart.back());
    for (std::size_t at = 0; at < passOf.size(); ++at)
        if (passOf[at] != kUnchanged) order[passStart[passOf[at]]++] = static_cast<int>(at);
    std::string gap, move;
    TextCursor cursor;
    for (const int at : order) {
        const int row = at / width, x = at % width;
        const int column = layout.column + x;
        if (cursor.row != layout.row + row || cursor.column != column) {
            move.clear();
            TextCursor moved = cursor;
            moved.appendMoveTo(move, layout.row + row, column);
            const int gapStart = cursor.column - layout.column;
            bool rewrite = false;
            Pen gapPen = pen;
            if (cursor.row == layout.row + row && gapStart >= 0 && gapStart < x) {
                gap.clear();
                for (int g = gapStart; g < x && gap.size() < move.size(); ++g) append(gap, gapPen, cellAt(row, g));
                rewrite = gap.size() < move.size();
            }
            if (rewrite) {
                out += gap;
                pen = gapPen;
                cursor.wrote(x - gapStart, lastColumn);
            } else {
                out += move;
                cursor = moved;
            }
        }
        append(out, pen, cellAt(row, x));
        cursor.wrote(1, lastColumn);
    }
}

}  // namespace

// One cell with the fewest colour changes: a cell of one colour is a space
// on that background or a full block in that foreground; one of two colours
// the upper or the lower half, whichever keeps the colours set. Black, the
// most common, is kept as the background where a colour must change.
void BlockEncoder::appendCell(std::string& out, Pen& pen, Cell cell, const Sequences& sequences) {
    const int upper = cell.upper, lower = cell.lower;
    int foreground = pen.foreground, background = pen.background;
    std::string_view glyph;
    if (upper == lower) {
        if (background == upper) {
            glyph = " ";
        } else if (foreground == upper) {
            glyph = kFullBlock;
        } else if (upper == 0) {
            background = 0, glyph = " ";
        } else {
            foreground = upper, glyph = kFullBlock;
        }
    } else if (foreground == upper && background == lower) {
        glyph = kUpperHalf;
    } else if (foreground == lower && background == upper) {
        glyph = kLowerHalf;
    } else if (background == lower) {
        foreground = upper, glyph = kUpperHalf;
    } else if (background == upper) {
        foreground = lower, glyph = kLowerHalf;
    } else if (foreground == upper) {
        background = lower, glyph = kUpperHalf;
    } else if (foreground == lower) {
        background = upper, glyph = kLowerHalf;
    } else if (upper == 0) {
        foreground = lower, background = 0, glyph = kLowerHalf;
    } else {
        foreground = upper, background = lower, glyph = kUpperHalf;
    }
    const bool newForeground = foreground != pen.foreground, newBackground = background != pen.background;
    if (newForeground && newBackground) {
        out += sequences.both[static_cast<std::size_t>(foreground) * 16 + static_cast<std::size_t>(background)];
    } else if (newForeground) {
        out += sequences.foreground[static_cast<std::size_t>(foreground)];
    } else if (newBackground) {
        out += sequences.background[static_cast<std::size_t>(background)];
    }
    pen = Pen{foreground, background};
    out += glyph;
}

std::string BlockEncoder::encode(const std::vector<Cell>& cells, const std::vector<Cell>* shown,
                                 const svc::RgbPalette& palette, const Layout& layout) const {
    const int width = kWidth * layout.scaleX;
    const int rows = kHeight * layout.scaleY / 2;
    // The colours' sequences, made once a frame: 38 sets the foreground, 48
    // the background, both in one sequence when both change.
    Sequences sequences;
    std::array<std::string, 16> rgb;
    for (int i = 0; i < 16; ++i)
        for (const std::uint8_t part : {palette[i].red, palette[i].green, palette[i].blue}) {
            rgb[i] += ';';
            appendNumber(rgb[i], part);
        }
    for (int i = 0; i < 16; ++i) {
        sequences.foreground[i] = "\x1b[38;2" + rgb[i] + 'm';
        sequences.background[i] = "\x1b[48;2" + rgb[i] + 'm';
        for (int j = 0; j < 16; ++j) sequences.both[i * 16 + j] = "\x1b[38;2" + rgb[i] + ";48;2" + rgb[j] + 'm';
    }
    const auto passOfCell = [](Cell cell) -> std::uint8_t {
        if (cell.upper == 0 && cell.lower == 0) return kNoColour;
        if (cell.upper == 0 || cell.lower == 0 || cell.upper == cell.lower) return std::max(cell.upper, cell.lower);
        return kTwoColours;
    };
    Pen pen;
    std::string out;
    appendChangedCells(out, pen, cells, shown, width, rows, layout, passOfCell,
                       [&](std::string& to, Pen& with, Cell cell) { appendCell(to, with, cell, sequences); });
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

std::vector<BlockEncoder::Cell> BlockEncoder::cellsOf(const svc::Page& page, const Layout& layout) const {
    const int rows = kHeight * layout.scaleY / 2;
    std::vector<Cell> cells(static_cast<std::size_t>(kWidth) * layout.scaleX * rows);
    Cell* out = cells.data();
    for (int row = 0; row < rows; ++row) {
        // The dots' rows the cell's two halves fall in.
        const std::uint8_t* upper = page.data() + static_cast<std::size_t>(2 * row / layout.scaleY) * kWidth;
        const std::uint8_t* lower = page.data() + static_cast<std::size_t>((2 * row + 1) / layout.scaleY) * kWidth;
        for (int x = 0; x < kWidth; ++x) out = std::fill_n(out, layout.scaleX, Cell{upper[x], lower[x]});
    }
    return cells;
}

// The whole picture, or only the cells that changed since `shown` when
// that is shorter (many scattered changes cost a cursor move each).
template <typename Encoder>
std::string shortestFrame(const Encoder& encoder, const svc::Page& page, const svc::Page* shown,
                          const svc::RgbPalette& palette, const Layout& layout) {
    const auto cells = encoder.cellsOf(page, layout);
    std::string out = encoder.encode(cells, nullptr, palette, layout);
    if (shown != nullptr) {
        const auto shownCells = encoder.cellsOf(*shown, layout);
        std::string changes = encoder.encode(cells, &shownCells, palette, layout);
        if (changes.size() < out.size()) out = std::move(changes);
    }
    return out;
}

std::string StepFrames::frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout,
                              const std::function<std::string(const svc::Page* shown)>& make) {
    if (!(layout == madeLayout_) || palette != madePalette_) {
        clear();  // what the terminal shows was drawn otherwise: the whole picture
        madeLayout_ = layout;
        madePalette_ = palette;
    }
    const std::uint32_t* known = pageIds_.find(page);
    const std::uint32_t id = known ? *known : pageIds_.add(page, nextId_++);
    const std::pair<std::uint32_t, std::uint32_t> step{shownId_, id};
    std::string out;
    if (const std::string* made = frames_.find(step)) {
        out = *made;
    } else {
        ++framesMade_;
        out = make(shownId_ != 0 ? &shownPage_ : nullptr);
        if (out.size() <= kLargestKeptFrame) frames_.add(step, out);
    }
    if (id != shownId_) {
        shownPage_ = page;
        shownId_ = id;
    }
    return out;
}

void StepFrames::clear() {
    pageIds_.clear();
    frames_.clear();
    shownId_ = 0;
}

std::string BlockEncoder::frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout) {
    return steps_.frame(page, palette, layout,
                        [&](const svc::Page* shown) { return shortestFrame(*this, page, shown, palette, layout); });
}

}  // namespace host::terminal

namespace host::terminal {

// ---- braille ----------------------------------------------------------------

int nearest256(svc::Rgb colour) {
    constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    const auto distance = [&](int red, int green, int blue) {
        const int r = red - colour.red, g = green - colour.green, b = blue - colour.blue;
        return r * r + g * g + b * b;
    };
    int best = 16, bestDistance = distance(0, 0, 0);
    for (int index = 16; index < 256; ++index) {
        int red, green, blue;
        if (index < 232) {
            red = kLevels[(index - 16) / 36];
            green = kLevels[(index - 16) / 6 % 6];
            blue = kLevels[(index - 16) % 6];
        } else {
            red = green = blue = 8 + 10 * (index - 232);
        }
        const int d = distance(red, green, blue);
        if (d < bestDistance) best = index, bestDistance = d;
    }
    return best;
}

std::vector<BrailleEncoder::Cell> BrailleEncoder::cellsOf(const svc::Page& page, const Layout& layout) {
    const int columns = kWidth * layout.scaleX / 2;
    const int rows = kHeight * layout.scaleY / 4;
    std::vector<Cell> cells(static_cast<std::size_t>(columns) * rows);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            Cell cell;
            int counts[16] = {};
            for (int y = 0; y < 4; ++y) {
                const std::uint8_t* line =
                    page.data() + static_cast<std::size_t>((row * 4 + y) / layout.scaleY) * kWidth;
                for (int x = 0; x < 2; ++x) {
                    const std::uint8_t colour = line[(column * 2 + x) / layout.scaleX] & 15;
                    if (colour == 0) continue;
                    cell.dots |= brailleBit(x, y);
                    ++counts[colour];
                }
            }
            // The colour of most dots; on a tie the lower number (the first found).
            for (int colour = 1; colour < 16; ++colour)
                if (counts[colour] > counts[cell.colour]) cell.colour = static_cast<std::uint8_t>(colour);
            cells[static_cast<std::size_t>(row) * columns + column] = cell;
        }
    }
    return cells;
}

std::string BrailleEncoder::encode(const std::vector<Cell>& cells, const std::vector<Cell>* shown,
                                   const svc::RgbPalette& palette, const Layout& layout) const {
    const int width = kWidth * layout.scaleX / 2;
    const int rows = kHeight * layout.scaleY / 4;
    // The colours' sequences, made once a frame: 38 sets the foreground, 48 the background.
    const auto colourSequence = [&](int which, int index) {
        std::string out = "\x1b[";
        appendNumber(out, which);
        if (depth_ == ColourDepth::Colours256) {
            out += ";5;";
            appendNumber(out, nearest256(palette[index]));
        } else {
            out += ";2";
            for (const std::uint8_t part : {palette[index].red, palette[index].green, palette[index].blue}) {
                out += ';';
                appendNumber(out, part);
            }
        }
        return out + 'm';
    };
    std::array<std::string, 16> foregrounds;
    for (int i = 0; i < 16; ++i) foregrounds[i] = colourSequence(38, i);
    const std::string background = colourSequence(48, 0);
    // The background is set once a frame, before the first cell.
    struct Pen {
        bool backgroundSet = false;
        int foreground = -1;
    };
    const auto append = [&](std::string& to, Pen& pen, Cell cell) {
        if (!pen.backgroundSet) to += background, pen.backgroundSet = true;
        if (cell.dots == 0) {
            to += ' ';
            return;
        }
        if (pen.foreground != cell.colour) to += foregrounds[cell.colour], pen.foreground = cell.colour;
        // U+2800 + dots in UTF-8: E2, A0 + the top two bits, 80 + the other six.
        to += '\xe2';
        to += static_cast<char>(0xA0 | cell.dots >> 6);
        to += static_cast<char>(0x80 | (cell.dots & 0x3F));
    };
    const auto passOfCell = [](Cell cell) { return cell.dots == 0 ? kNoColour : cell.colour; };
    Pen pen;
    std::string out;
    appendChangedCells(out, pen, cells, shown, width, rows, layout, passOfCell, append);
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

std::string BrailleEncoder::frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout) {
    return steps_.frame(page, palette, layout,
                        [&](const svc::Page* shown) { return shortestFrame(*this, page, shown, palette, layout); });
}

}  // namespace host::terminal
