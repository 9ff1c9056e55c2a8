// The picture as a terminal shows it: where it goes, at what scale, and the
// bytes of one frame for each of the three ways a terminal can show exact
// dots (kitty's graphics protocol, sixel, and 24-bit upper half blocks), and
// for braille, which puts every dot in its place in any terminal of 160x50
// cells but gives each cell of 2x4 dots one colour.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/common/terminal_route.h"
#include "services/host.h"

namespace host::terminal {

using Route = TerminalRoute;
const char* routeName(Route route);

// The terminal's size in text cells and, when it says, in pixels.
struct TerminalSize {
    int columns = 0;
    int rows = 0;
    int pixelWidth = 0;  // 0: unknown
    int pixelHeight = 0;
    int cellWidth() const { return columns > 0 && pixelWidth > 0 ? pixelWidth / columns : 0; }
    int cellHeight() const { return rows > 0 && pixelHeight > 0 ? pixelHeight / rows : 0; }
};

// Each dot of the page becomes scaleX by scaleY units (pixels, or for half
// blocks columns and half rows, or for braille the dots of its cells), placed at `left`/`top` units from the top
// left of the terminal; for the graphics routes also the cell it starts in.
struct Layout {
    int scaleX = 1;
    int scaleY = 1;
    int column = 0;  // first cell, from 0
    int row = 0;
    int offsetX = 0;  // pixels into that cell
    int offsetY = 0;
    bool operator==(const Layout&) const = default;
};

// A dot's width and height at a whole scale: with `aspect`, 1.2 times as
// tall as wide (320x200 at 4:3, as on the monitors the cartoon was made
// for) as nearly as whole units allow, never less tall than wide.
std::pair<int, int> aspectScale(int scale, bool aspect);

// The largest whole scale a dot is given. The largest screens (8K, 7680x4320
// pixels) fit 21 at most, and half blocks 32 only in 10240 columns; the
// picture enlarged at 32 (with the 4:3 correction 32x38) is 78 MB, which
// bounds what a frame costs whatever size a terminal claims.
constexpr int kLargestScale = 32;

// The largest layout that fits, centred, at most kLargestScale; nothing
// when even 1x1 does not. The graphics routes need the pixel size; the last
// text row is kept free, so that no terminal scrolls after an image that
// reaches the bottom.
std::optional<Layout> fitPicture(Route route, const TerminalSize& size, bool aspect = true);
// What the route needs, for messages: "320x100 cells", "a pixel size"...
std::string whatDoesNotFit(Route route, const TerminalSize& size);

// The page enlarged to the layout's scale, one colour number a byte.
std::vector<std::uint8_t> scalePage(const svc::Page& page, int scaleX, int scaleY);

// Kitty: images sent once as PNG and kept by the terminal under an id, then
// shown by placing them. The encoder remembers which pages the terminal
// holds; a page it already holds costs a few bytes to show.
class KittyEncoder {
public:
    // The bytes that show `page` at `layout`; at most kMaxKept images stay stored.
    std::string frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout);
    // Forget (and tell the terminal to forget) every stored image.
    std::string clear();

    static constexpr std::size_t kMaxKept = 8;

private:
    struct Stored {
        svc::Page page;
        svc::RgbPalette palette;
        std::uint32_t id;
        unsigned long long lastUsed;
    };
    std::vector<Stored> stored_;  // the pages the terminal holds, a few
    std::uint32_t nextId_ = 1;
    std::uint32_t shownId_ = 0;
    unsigned long long uses_ = 0;
    Layout storedLayout_{};
};

// The few things an encoder made last, found again by their key; when it
// is full, the one used longest ago gives way to a new one.
template <class Key, class Value>
class RecentlyMade {
public:
    explicit RecentlyMade(std::size_t most) : most_(most) {}
    const Value* find(const Key& key) {
        for (Entry& entry : entries_)
            if (entry.key == key) {
                entry.lastUsed = ++uses_;
                return &entry.value;
            }
        return nullptr;
    }
    const Value& add(Key key, Value value) {
        if (entries_.size() >= most_) {
            entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                            [](const Entry& a, const Entry& b) { return a.lastUsed < b.lastUsed; }));
        }
        entries_.push_back(Entry{std::move(key), std::move(value), ++uses_});
        return entries_.back().value;
    }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        Key key;
        Value value;
        unsigned long long lastUsed;
    };
    std::size_t most_;
    std::vector<Entry> entries_;
    unsigned long long uses_ = 0;
};

// The largest frame an encoder keeps. Real frames are far smaller (sixel
// at 21x25, the most an 8K screen fits, about 260 KB; half blocks at 1x1
// about 90 KB); one for a size past any screen's is made afresh each time,
// so that what is kept stays bounded (a few frames of 4 MiB at most).
constexpr std::size_t kLargestKeptFrame = std::size_t{4} << 20;

// Sixel, with the 16 colours as a fixed palette.
std::string sixelFrame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout);

// Sixel frames made once a page: the replay shows the same few pages again
// and again, and each is sent as it was made the first time. A new layout
// or palette starts afresh.
class SixelEncoder {
public:
    // The bytes that show `page` at `layout`, as sixelFrame makes them.
    std::string frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout);
    void clear() { made_.clear(); }
    // How many frames were made afresh, not found among those made before.
    long long framesMade() const { return framesMade_; }

    static constexpr std::size_t kMaxKept = 8;

private:
    RecentlyMade<svc::Page, std::string> made_{kMaxKept};
    Layout madeLayout_{};
    svc::RgbPalette madePalette_{};
    long long framesMade_ = 0;
};

// The frames of a route that sends only the cells that changed: the bytes
// from one page to the next are made once and kept for a few pairs of pages
// (in the replay the same pairs come again and again). Pages seen lately
// each get a number of their own (never used again for another page); 0
// for "from": nothing shown, the whole picture. A new layout or palette
// starts afresh.
class StepFrames {
public:
    static constexpr std::size_t kMaxKept = 8;

    // The frame that shows `page` after the one shown: a kept one, or
    // `make(shown)`, where shown is null when the terminal shows none of these
    // pages.
    std::string frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout,
                      const std::function<std::string(const svc::Page* shown)>& make);
    void clear();
    long long framesMade() const { return framesMade_; }

private:
    RecentlyMade<svc::Page, std::uint32_t> pageIds_{kMaxKept};
    RecentlyMade<std::pair<std::uint32_t, std::uint32_t>, std::string> frames_{kMaxKept};
    std::uint32_t nextId_ = 1;
    std::uint32_t shownId_ = 0;  // 0: the terminal shows none of these pages
    svc::Page shownPage_{};
    Layout madeLayout_{};
    svc::RgbPalette madePalette_{};
    long long framesMade_ = 0;
};

// Where a text route's frame leaves the terminal's cursor, so that a move
// from there can be written in its shortest form: relative (CUU, CUD, CUF,
// CUB, CHA) or absolute (CUP). -1: not known.
struct TextCursor {
    int row = -1;
    int column = -1;
    void appendMoveTo(std::string& out, int toRow, int toColumn);
    // `cells` written from where it stood; past `lastColumn` it is not known.
    void wrote(int cells, int lastColumn);
};

// Half blocks: each cell shows two dots one above the other, the upper in
// the foreground colour of U+2580 and the lower in the background colour,
// both as 24-bit colours. Only the cells that changed since the last frame
// are sent, unless the whole picture is shorter; clear() forgets what the
// terminal shows. The bytes from one page to the next are made once and
// kept for a few pairs of pages: in the replay the same pairs come again
// and again. A new layout or palette starts afresh.
class BlockEncoder {
public:
    std::string frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout);
    void clear() { steps_.clear(); }
    // How many frames were made afresh, not found among those made before.
    long long framesMade() const { return steps_.framesMade(); }

    static constexpr std::size_t kMaxKept = StepFrames::kMaxKept;

private:
    struct Cell {
        std::uint8_t upper, lower;
        bool operator==(const Cell&) const = default;
    };
    // The SGR sequences of one palette: each colour as the foreground, as the
    // background, and each pair as both.
    struct Sequences {
        std::array<std::string, 16> foreground, background;
        std::array<std::string, 256> both;
    };
    // The colours the terminal writes with, as last set in a frame (-1: not yet).
    struct Pen {
        int foreground = -1;
        int background = -1;
    };
    static void appendCell(std::string& out, Pen& pen, Cell cell, const Sequences& sequences);
    std::vector<Cell> cellsOf(const svc::Page& page, const Layout& layout) const;
    // All cells, or (given what the terminal shows) only those that differ.
    std::string encode(const std::vector<Cell>& cells, const std::vector<Cell>* shown, const svc::RgbPalette& palette,
                       const Layout& layout) const;

    // Made once a step by shortestFrame, from the cells and their encoding.
    template <typename Encoder>
    friend std::string shortestFrame(const Encoder& encoder, const svc::Page& page, const svc::Page* shown,
                                     const svc::RgbPalette& palette, const Layout& layout);
    StepFrames steps_;
};

// How many colours a text route may use: any 24-bit colour (SGR 38;2), or
// only the xterm 256-colour set (SGR 38;5), where the nearest is taken.
enum class ColourDepth { TrueColour, Colours256 };

// The xterm 256-colour set's colour nearest to `colour`: one of the 6x6x6
// cube or the 24 greys (16 to 255; the first 16 differ from terminal to
// terminal), by squared distance, the lower number on a tie.
int nearest256(svc::Rgb colour);

// Braille: each cell is U+2800 with one bit for each of its 2x4 dots, so
// that every lit dot (any colour but 0) is in its exact place. A cell has
// one foreground colour: the colour of most of its lit dots, on a tie the
// lower colour number. Unlit dots show colour 0 as the cell's background.
// Only the cells that changed since the last frame are sent, unless the
// whole picture is shorter; the frames from one page to the next are kept
// as for half blocks. A new layout or palette starts afresh.
class BrailleEncoder {
public:
    explicit BrailleEncoder(ColourDepth depth = ColourDepth::TrueColour) : depth_(depth) {}
    std::string frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout);
    void clear() { steps_.clear(); }
    long long framesMade() const { return steps_.framesMade(); }
    ColourDepth depth() const { return depth_; }

    static constexpr std::size_t kMaxKept = StepFrames::kMaxKept;

    struct Cell {
        std::uint8_t dots = 0;    // bit of each lit dot, as U+2800 numbers them
        std::uint8_t colour = 0;  // the colour shown, 0 when no dot is lit
        bool operator==(const Cell&) const = default;
    };
    // The cells of `page` at `layout`'s scale, row by row (160x50 at 1x1).
    static std::vector<Cell> cellsOf(const svc::Page& page, const Layout& layout);

private:
    std::string encode(const std::vector<Cell>& cells, const std::vector<Cell>* shown, const svc::RgbPalette& palette,
                       const Layout& layout) const;

    ColourDepth depth_;
    // Made once a step by shortestFrame, from the cells and their encoding.
    template <typename Encoder>
    friend std::string shortestFrame(const Encoder& encoder, const svc::Page& page, const svc::Page* shown,
                                     const svc::RgbPalette& palette, const Layout& layout);
    StepFrames steps_;
};

// The bit of the braille dot at `x` (0 or 1) and `y` (0 to 3) in its cell.
constexpr std::uint8_t brailleBit(int x, int y) {
    constexpr std::uint8_t kBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    return kBits[y][x];
}

// Base64, as kitty takes its image data.
std::string base64(const std::string& bytes);

}  // namespace host::terminal
