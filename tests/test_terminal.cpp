// The terminal host's pieces: each picture stream decoded back into dots and
// compared with the page, the raw key bytes, the terminal's probe (also one
// that never answers), the choice of route and the layout.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "golden_pages.h"
#include "host/common/options.h"
#include "host/files/page_png.h"
#include "host/terminal/terminal_host.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_picture.h"
#include "host/terminal/terminal_probe.h"
#include "services/keyboard.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace {

using host::terminal::Layout;
using host::terminal::Route;
using host::terminal::TerminalInput;

constexpr int kW = svc::kPageWidth;
constexpr int kH = svc::kPageHeight;

// A page that uses all 16 colours, in runs and single dots.
svc::Page everyColourPage() {
    svc::Page page{};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) page[y * kW + x] = static_cast<std::uint8_t>(((x / (1 + y % 5)) + y) % 16);
    return page;
}

int paletteIndex(const svc::RgbPalette& palette, svc::Rgb colour) {
    for (int i = 0; i < 16; ++i)
        if (palette[i] == colour) return i;
    return -1;
}

// An enlarged picture back into dots: every unit of a dot's block must be
// the same colour. Returns the page, or fails the test.
svc::Page shrink(const std::vector<int>& units, int width, int height, const Layout& layout) {
    svc::Page page{};
    if (width != kW * layout.scaleX || height != kH * layout.scaleY ||
        units.size() != static_cast<std::size_t>(width) * height) {
        ADD_FAILURE() << "a picture of " << width << "x" << height << " for scale " << layout.scaleX << "x"
                      << layout.scaleY;
        return page;
    }
    int mixed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int first = units[static_cast<std::size_t>(y * layout.scaleY) * width + x * layout.scaleX];
            for (int dy = 0; dy < layout.scaleY; ++dy)
                for (int dx = 0; dx < layout.scaleX; ++dx)
                    mixed += units[static_cast<std::size_t>(y * layout.scaleY + dy) * width + x * layout.scaleX + dx] !=
                             first;
            page[y * kW + x] = static_cast<std::uint8_t>(first);
        }
    EXPECT_EQ(mixed, 0) << "units of one dot differ";
    return page;
}

int differingDots(const svc::Page& a, const svc::Page& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// ---- kitty: a stream of graphics commands, as the terminal keeps them ----------

std::string unbase64(const std::string& text) {
    std::string out;
    int bits = 0, value = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || !at || c == '\0') continue;
        value = value << 6 | static_cast<int>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

struct KittyTerminal {
    std::map<int, std::string> images;  // id to PNG bytes
    int shown = 0;                      // the id placed (placement 1), 0 for none
    int transmissions = 0;
    std::string partial;
    int partialId = 0;

    void feed(const std::string& stream) {
        for (std::size_t at = stream.find("\x1b_G"); at != std::string::npos; at = stream.find("\x1b_G", at)) {
            const std::size_t end = stream.find("\x1b\\", at);
            ASSERT_NE(end, std::string::npos);
            const std::string body = stream.substr(at + 3, end - at - 3);
            at = end + 2;
            const std::size_t semicolon = body.find(';');
            std::map<std::string, std::string> keys;
            const std::string control = body.substr(0, semicolon);
            for (std::size_t k = 0; k < control.size();) {
                const std::size_t comma = std::min(control.find(',', k), control.size());
                const std::string pair = control.substr(k, comma - k);
                keys[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
                k = comma + 1;
            }
            const std::string payload = semicolon == std::string::npos ? "" : body.substr(semicolon + 1);
            if (keys.count("a") && keys["a"] == "t") {
                partialId = std::stoi(keys["i"]);
                EXPECT_EQ(keys["f"], "100");
                partial.clear();
            }
            if (keys.count("m")) {
                partial += payload;
                if (keys["m"] == "0") {
                    images[partialId] = unbase64(partial);
                    ++transmissions;
                }
                continue;
            }
            if (keys["a"] == "p") {
                const int id = std::stoi(keys["i"]);
                EXPECT_TRUE(images.count(id)) << "placed an image never sent";
                shown = id;
            } else if (keys["a"] == "d") {
                if (keys["d"] == "A") images.clear(), shown = 0;
                if (keys["d"] == "I") images.erase(std::stoi(keys["i"]));
                if ((keys["d"] == "i" || keys["d"] == "I") && shown == std::stoi(keys["i"])) shown = 0;
            }
        }
    }

    // The shown image's dots, mapped to palette indices.
    svc::Page shownPage(const svc::RgbPalette& palette, const Layout& layout) {
        if (shown == 0 || !images.count(shown)) {
            ADD_FAILURE() << "no image shown";
            return {};
        }
        const std::string& png = images[shown];
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
        image.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
        EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        std::vector<int> units(image.width * image.height);
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = paletteIndex(palette, {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
        return shrink(units, static_cast<int>(image.width), static_cast<int>(image.height), layout);
    }
};

// ---- sixel: decoded by hand -----------------------------------------------------

struct SixelImage {
    int width = 0, height = 0;
    std::vector<int> units;  // colour register per pixel, -1 where nothing was drawn
    std::map<int, svc::Rgb> registers;
};

SixelImage decodeSixel(const std::string& stream) {
    SixelImage image;
    const std::size_t start = stream.find("\x1bP");
    const std::size_t q = stream.find('q', start);
    const std::size_t end = stream.find("\x1b\\", q);
    EXPECT_NE(end, std::string::npos);
    const std::string data = stream.substr(q + 1, end - q - 1);
    std::vector<std::vector<int>> rows;  // grows as bands come
    int x = 0, band = 0, colour = 0;
    const auto number = [&](std::size_t& i) {
        int n = 0;
        while (i < data.size() && std::isdigit(static_cast<unsigned char>(data[i]))) n = n * 10 + (data[i++] - '0');
        return n;
    };
    const auto paint = [&](int bits, int count) {
        for (int r = 0; r < 6; ++r) {
            if (!(bits & (1 << r))) continue;
            const std::size_t y = static_cast<std::size_t>(band * 6 + r);
            if (rows.size() <= y) rows.resize(y + 1);
            if (rows[y].size() < static_cast<std::size_t>(x + count)) rows[y].resize(x + count, -1);
            for (int k = 0; k < count; ++k) rows[y][x + k] = colour;
        }
        x += count;
        image.width = std::max(image.width, x);
    };
    for (std::size_t i = 0; i < data.size();) {
        const char c = data[i];
        if (c == '"') {  // raster attributes: Pan;Pad;Ph;Pv
            ++i;
            std::vector<int> p;
            for (;;) {
                p.push_back(number(i));
                if (i < data.size() && data[i] == ';')
                    ++i;
                else
                    break;
            }
            if (p.size() == 4) image.height = p[3];
        } else if (c == '#') {
            ++i;
            colour = number(i);
            if (i < data.size() && data[i] == ';') {
                std::vector<int> p;
                while (i < data.size() && data[i] == ';') {
                    ++i;
                    p.push_back(number(i));
                }
                EXPECT_EQ(p.size(), 4u);
                EXPECT_EQ(p[0], 2) << "colours as RGB percentages";
                const auto byte = [](int percent) { return static_cast<std::uint8_t>((percent * 255 + 50) / 100); };
                image.registers[colour] = {byte(p[1]), byte(p[2]), byte(p[3])};
            }
        } else if (c == '!') {
            ++i;
            const int count = number(i);
            paint(data[i] - 0x3F, count);
            ++i;
        } else if (c == '$') {
            x = 0;
            ++i;
        } else if (c == '-') {
            x = 0;
            ++band;
            ++i;
        } else if (c >= 0x3F && c <= 0x7E) {
            paint(c - 0x3F, 1);
            ++i;
        } else {
            ++i;
        }
    }
    if (image.height == 0) image.height = static_cast<int>(rows.size());
    image.units.assign(static_cast<std::size_t>(image.width) * image.height, -1);
    for (int y = 0; y < image.height && y < static_cast<int>(rows.size()); ++y)
        for (std::size_t xx = 0; xx < rows[y].size(); ++xx) image.units[y * image.width + xx] = rows[y][xx];
    return image;
}

// Each register's colour is given in whole percents: it must be nearest to
// exactly one of the 16 colours (within the rounding of a percent).
int nearestColour(const svc::RgbPalette& palette, svc::Rgb colour) {
    int best = -1, bestDistance = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        const int d = std::abs(palette[i].red - colour.red) + std::abs(palette[i].green - colour.green) +
                      std::abs(palette[i].blue - colour.blue);
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return bestDistance <= 6 ? best : -1;
}

// ---- text cells: the cursor's moves, as a terminal makes them ------------------------------

// The numbers of a control sequence's parameters, 0 where one is left out.
std::vector<int> sequenceNumbers(const std::string& params) {
    std::vector<int> p;
    for (std::size_t k = 0; k <= params.size();) {
        const std::size_t e = std::min(params.find(';', k), params.size());
        p.push_back(std::atoi(params.substr(k, e - k).c_str()));
        k = e + 1;
    }
    return p;
}

// Moves the cursor as CUP (H), CUU (A), CUD (B), CUF (C), CUB (D) and CHA
// (G) do, a number left out or 0 counting as 1; false for any other final.
// Each form used is counted in `forms`.
bool moveCursor(char final, const std::vector<int>& p, int& row, int& column, std::map<char, int>& forms) {
    const auto number = [&](std::size_t k) { return k < p.size() && p[k] > 0 ? p[k] : 1; };
    switch (final) {
        case 'H': row = number(0) - 1, column = number(1) - 1; break;
        case 'A': row -= number(0); break;
        case 'B': row += number(0); break;
        case 'C': column += number(0); break;
        case 'D': column -= number(0); break;
        case 'G': column = number(0) - 1; break;
        default: return false;
    }
    ++forms[final];
    return true;
}

// ---- half blocks: a small terminal that understands what the encoder sends ------------

struct CellTerminal {
    struct Cell {
        svc::Rgb upper{}, lower{};
        bool written = false;
    };
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, column = 0;
    svc::Rgb foreground{170, 170, 170}, background{};
    int unknown = 0;                    // anything else in the stream
    std::map<char, int> moves;          // the cursor's moves by their final
    std::map<std::string, int> glyphs;  // the characters written

    CellTerminal(int c, int r) : columns(c), rows(r), cells(static_cast<std::size_t>(c) * r) {}

    void put(svc::Rgb upper, svc::Rgb lower) {
        ASSERT_GE(column, 0);
        ASSERT_LT(column, columns);
        ASSERT_GE(row, 0);
        ASSERT_LT(row, rows);
        cells[static_cast<std::size_t>(row) * columns + column] = {upper, lower, true};
        // No wrapping: at the last column the cursor stays there.
        if (column < columns - 1) ++column;
    }

    void feed(const std::string& s) {
        for (std::size_t i = 0; i < s.size();) {
            if (s.compare(i, 2, "\x1b[") == 0) {
                std::size_t j = i + 2;
                while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
                const std::vector<int> p = sequenceNumbers(s.substr(i + 2, j - i - 2));
                const char final = s[j];
                if (moveCursor(final, p, row, column, moves)) {
                } else if (final == 'm') {
                    for (std::size_t k = 0; k < p.size(); ++k) {
                        if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() + 0 && p[k + 1] == 2) {
                            const svc::Rgb c{static_cast<std::uint8_t>(p[k + 2]), static_cast<std::uint8_t>(p[k + 3]),
                                             static_cast<std::uint8_t>(p[k + 4])};
                            (p[k] == 38 ? foreground : background) = c;
                            k += 4;
                        } else if (p[k] == 0) {
                            foreground = {170, 170, 170};
                            background = {};
                        } else {
                            ++unknown;
                        }
                    }
                } else {
                    ++unknown;
                }
                i = j + 1;
            } else if (s.compare(i, 3, "\u2580") == 0) {  // the upper half
                put(foreground, background);
                ++glyphs["upper half"];
                i += 3;
            } else if (s.compare(i, 3, "\u2584") == 0) {  // the lower half
                put(background, foreground);
                ++glyphs["lower half"];
                i += 3;
            } else if (s.compare(i, 3, "\u2588") == 0) {  // the whole cell
                put(foreground, foreground);
                ++glyphs["full block"];
                i += 3;
            } else if (s[i] == ' ') {
                put(background, background);
                ++glyphs["space"];
                ++i;
            } else {
                ++unknown;
                ++i;
            }
        }
    }

    // The dots of a picture whose top left cell is at the layout's place.
    svc::Page picture(const svc::RgbPalette& palette, const Layout& layout) {
        const int width = kW * layout.scaleX, height = kH * layout.scaleY;
        std::vector<int> units(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Cell& cell = cells[static_cast<std::size_t>(layout.row + y / 2) * columns + layout.column + x];
                EXPECT_TRUE(cell.written);
                units[static_cast<std::size_t>(y) * width + x] =
                    paletteIndex(palette, y % 2 == 0 ? cell.upper : cell.lower);
            }
        return shrink(units, width, height, layout);
    }
};

// ---- braille: cells of 2x4 dots, one colour a cell ----------------------------------------

// The bit of each dot of a braille cell, row by row: U+2800's dots 1 to 3
// down the left, 4 to 6 down the right, then 7 and 8 below them.
constexpr std::uint8_t kBrailleBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

struct BrailleTerminal {
    struct Cell {
        svc::Rgb foreground{}, background{};
        int foreground256 = -1, background256 = -1;  // set as one of the 256 colours
        std::uint8_t dots = 0;
        bool written = false;
    };
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, column = 0;
    Cell pen;  // the colours set
    int unknown = 0;
    std::map<char, int> moves;  // the cursor's moves by their final

    BrailleTerminal(int c, int r) : columns(c), rows(r), cells(static_cast<std::size_t>(c) * r) {}

    void put(std::uint8_t dots) {
        ASSERT_GE(column, 0);
        ASSERT_LT(column, columns);
        ASSERT_GE(row, 0);
        ASSERT_LT(row, rows);
        Cell cell = pen;
        cell.dots = dots;
        cell.written = true;
        cells[static_cast<std::size_t>(row) * columns + column] = cell;
        // No wrapping: at the last column the cursor stays there.
        if (column < columns - 1) ++column;
    }

    void feed(const std::string& s) {
        for (std::size_t i = 0; i < s.size();) {
            const auto byte = static_cast<unsigned char>(s[i]);
            if (s.compare(i, 2, "\x1b[") == 0) {
                std::size_t j = i + 2;
                while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
                const std::vector<int> p = sequenceNumbers(s.substr(i + 2, j - i - 2));
                if (moveCursor(s[j], p, row, column, moves)) {
                } else if (s[j] == 'm') {
                    for (std::size_t k = 0; k < p.size(); ++k) {
                        const bool fore = p[k] == 38, back = p[k] == 48;
                        if ((fore || back) && k + 4 < p.size() && p[k + 1] == 2) {
                            const svc::Rgb c{static_cast<std::uint8_t>(p[k + 2]), static_cast<std::uint8_t>(p[k + 3]),
                                             static_cast<std::uint8_t>(p[k + 4])};
                            (fore ? pen.foreground : pen.background) = c;
                            (fore ? pen.foreground256 : pen.background256) = -1;
                            k += 4;
                        } else if ((fore || back) && k + 2 < p.size() && p[k + 1] == 5) {
                            (fore ? pen.foreground256 : pen.background256) = p[k + 2];
                            k += 2;
                        } else if (p[k] == 0) {
                            pen = {};
                        } else {
                            ++unknown;
                        }
                    }
                } else {
                    ++unknown;
                }
                i = j + 1;
            } else if (byte == 0xE2 && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xFC) == 0xA0) {
                put(static_cast<std::uint8_t>((static_cast<unsigned char>(s[i + 1]) & 3) << 6 |
                                              (static_cast<unsigned char>(s[i + 2]) & 0x3F)));
                i += 3;
            } else if (s[i] == ' ') {
                put(0);
                ++i;
            } else {
                ++unknown;
                ++i;
            }
        }
    }

    const Cell& at(int cellRow, int cellColumn) const {
        return cells[static_cast<std::size_t>(cellRow) * columns + cellColumn];
    }

    // The dots lit (1) and unlit (0) of a picture whose top left cell is at
    // the layout's place, one a dot of the page.
    svc::Page litDots(const Layout& layout) const {
        const int width = kW * layout.scaleX, height = kH * layout.scaleY;
        std::vector<int> units(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Cell& cell = at(layout.row + y / 4, layout.column + x / 2);
                EXPECT_TRUE(cell.written);
                units[static_cast<std::size_t>(y) * width + x] = (cell.dots & kBrailleBits[y % 4][x % 2]) != 0;
            }
        return shrink(units, width, height, layout);
    }

    // A cell's colour as a colour number of the palette (-1: none of them).
    static int colourNumber(const svc::RgbPalette& palette, svc::Rgb rgb, int index256) {
        for (int i = 0; i < 16; ++i)
            if (index256 >= 0 ? host::terminal::nearest256(palette[i]) == index256 : palette[i] == rgb) return i;
        return -1;
    }
};

// 1 for each dot of any colour but 0.
svc::Page litDots(const svc::Page& page) {
    svc::Page lit{};
    for (std::size_t i = 0; i < page.size(); ++i) lit[i] = page[i] != 0;
    return lit;
}

// What a braille cell of the page at `layout` must show: the colour of most
// of its lit dots, the lower colour number on a tie (0 when none is lit);
// and whether its dots are of more than one colour.
struct BrailleCellColour {
    int colour = 0;
    bool mixed = false;
};
BrailleCellColour brailleCellColour(const svc::Page& page, const Layout& layout, int cellRow, int cellColumn) {
    int counts[16] = {};
    for (int y = cellRow * 4; y < cellRow * 4 + 4; ++y)
        for (int x = cellColumn * 2; x < cellColumn * 2 + 2; ++x)
            ++counts[page[(y / layout.scaleY) * kW + x / layout.scaleX]];
    BrailleCellColour result;
    int most = 0, colours = 0;
    for (int colour = 1; colour < 16; ++colour) {
        colours += counts[colour] > 0;
        if (counts[colour] > most) most = counts[colour], result.colour = colour;
    }
    result.mixed = colours > 1;
    return result;
}

// The page as braille at 1x1 shows it: each lit dot in its cell's colour.
svc::Page brailleView(const svc::Page& page) {
    const Layout layout{1, 1, 0, 0, 0, 0};
    svc::Page view{};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (page[y * kW + x] != 0)
                view[y * kW + x] = static_cast<std::uint8_t>(brailleCellColour(page, layout, y / 4, x / 2).colour);
    return view;
}

// ---- the round trips ------------------------------------------------------------------

const Layout kLayouts[] = {{1, 1, 0, 0, 0, 0}, {2, 2, 3, 1, 0, 0}, {3, 4, 0, 2, 5, 7}, {1, 2, 4, 0, 0, 0}};

TEST(TerminalPicture, KittyPngFramesCarryEveryDot) {
    const svc::RgbPalette palette = svc::standardPalette();
    for (const Layout& layout : kLayouts) {
        for (const svc::Page& page : {goldenPage(3), everyColourPage()}) {
            host::terminal::KittyEncoder encoder;
            KittyTerminal terminal;
            terminal.feed(encoder.frame(page, palette, layout));
            EXPECT_EQ(differingDots(terminal.shownPage(palette, layout), page), 0)
                << "at scale " << layout.scaleX << "x" << layout.scaleY;
        }
    }
}

TEST(TerminalPicture, KittyReplaySendsEachPageOnceThenOnlyShowsIt) {
    const svc::RgbPalette palette = svc::standardPalette();
    const Layout layout{2, 2, 1, 1, 3, 4};
    std::vector<svc::Page> pages;
    for (int p = 1; p <= 6; ++p) pages.push_back(goldenPage(p));
    host::terminal::KittyEncoder encoder;
    KittyTerminal terminal;
    std::size_t firstCycleBytes = 0, laterBytes = 0;
    for (int cycle = 0; cycle < 3; ++cycle)
        for (const svc::Page& page : pages) {
            const std::string frame = encoder.frame(page, palette, layout);
            (cycle == 0 ? firstCycleBytes : laterBytes) += frame.size();
            terminal.feed(frame);
            ASSERT_EQ(differingDots(terminal.shownPage(palette, layout), page), 0);
            EXPECT_LE(terminal.images.size(), host::terminal::KittyEncoder::kMaxKept);
        }
    EXPECT_EQ(terminal.transmissions, 6);
    EXPECT_LT(laterBytes / 12, 100u) << "a page already sent costs a few bytes";
    EXPECT_GT(firstCycleBytes / 6, 1000u);

    // More different pages than are kept: the oldest go, and come back when shown again.
    svc::Page page = pages[0];
    for (int n = 0; n < 12; ++n) {
        page[n] = 12;
        terminal.feed(encoder.frame(page, palette, layout));
        ASSERT_EQ(differingDots(terminal.shownPage(palette, layout), page), 0);
    }
    EXPECT_LE(terminal.images.size(), host::terminal::KittyEncoder::kMaxKept);
    terminal.feed(encoder.frame(pages[0], palette, layout));
    EXPECT_EQ(differingDots(terminal.shownPage(palette, layout), pages[0]), 0);
    // A new layout (a resize) starts again: everything stored is dropped.
    const Layout larger{3, 4, 0, 0, 0, 0};
    terminal.feed(encoder.frame(pages[1], palette, larger));
    EXPECT_EQ(terminal.images.size(), 1u);
    EXPECT_EQ(differingDots(terminal.shownPage(palette, larger), pages[1]), 0);
}

TEST(TerminalPicture, SixelFramesCarryEveryDot) {
    const svc::RgbPalette palette = svc::standardPalette();
    for (const Layout& layout : kLayouts) {
        for (const svc::Page& page : {goldenPage(5), everyColourPage()}) {
            const std::string stream = host::terminal::sixelFrame(page, palette, layout);
            char move[32];
            std::snprintf(move, sizeof move, "\x1b[%d;%dH", layout.row + 1, layout.column + 1);
            EXPECT_EQ(stream.rfind(move, 0), 0u) << "starts where the picture goes";
            const SixelImage image = decodeSixel(stream);
            std::map<int, int> toIndex;
            for (const auto& [reg, colour] : image.registers) toIndex[reg] = nearestColour(palette, colour);
            std::vector<int> units(image.units.size());
            for (std::size_t i = 0; i < units.size(); ++i)
                units[i] = image.units[i] < 0 ? -1 : toIndex.count(image.units[i]) ? toIndex[image.units[i]] : -2;
            EXPECT_EQ(differingDots(shrink(units, image.width, image.height, layout), page), 0)
                << "at scale " << layout.scaleX << "x" << layout.scaleY;
            // The colours the page uses are defined, no others.
            std::set<int> colours(page.begin(), page.end());
            EXPECT_EQ(image.registers.size(), colours.size());
        }
    }
}

TEST(TerminalPicture, HalfBlockFramesCarryEveryDotAndSendOnlyChanges) {
    const svc::RgbPalette palette = svc::standardPalette();
    struct Case {
        Layout layout;
        int spareColumns;  // right of the picture; with none its last column is the terminal's
    };
    std::map<char, int> moves;
    std::map<std::string, int> glyphs;
    for (const Case& c : {Case{{1, 1, 5, 3, 0, 0}, 5}, Case{{2, 2, 0, 0, 0, 0}, 5}, Case{{1, 3, 2, 1, 0, 0}, 5},
                          Case{{1, 1, 10, 0, 0, 0}, 0}}) {
        const Layout& layout = c.layout;
        SCOPED_TRACE("at " + std::to_string(layout.scaleX) + "x" + std::to_string(layout.scaleY) + ", " +
                     std::to_string(c.spareColumns) + " columns spare");
        CellTerminal terminal(layout.column + kW * layout.scaleX + c.spareColumns, kH * layout.scaleY / 2 + 6);
        host::terminal::BlockEncoder encoder;
        const svc::Page first = everyColourPage();
        terminal.feed(encoder.frame(first, palette, layout));
        EXPECT_EQ(differingDots(terminal.picture(palette, layout), first), 0);
        // The pages of the replay, one after another: each frame of changes
        // over the one before gives exactly the next page, and never costs
        // more than the whole picture.
        for (int cycle = 0; cycle < 2; ++cycle)
            for (int p = 1; p <= 6; ++p) {
                const svc::Page page = goldenPage(p);
                const std::string frame = encoder.frame(page, palette, layout);
                terminal.feed(frame);
                ASSERT_EQ(differingDots(terminal.picture(palette, layout), page), 0) << "page " << p;
                host::terminal::BlockEncoder fresh;
                EXPECT_LE(frame.size(), fresh.frame(page, palette, layout).size());
            }
        // Two colours in a cell, over a cell of one colour and of two.
        svc::Page mixed = goldenPage(6);
        for (int x = 40; x < 60; ++x) mixed[50 * kW + x] = static_cast<std::uint8_t>(x % 3 == 0 ? 12 : 9);
        for (int x = 44; x < 64; ++x) mixed[51 * kW + x] = static_cast<std::uint8_t>(x % 4 == 0 ? 0 : x % 2 ? 9 : 14);
        terminal.feed(encoder.frame(mixed, palette, layout));
        EXPECT_EQ(differingDots(terminal.picture(palette, layout), mixed), 0) << "two colours in a cell";
        // One changed dot costs a few bytes; an unchanged page nothing.
        svc::Page page = goldenPage(6);
        terminal.feed(encoder.frame(page, palette, layout));
        page[100 * kW + 200] = 14;
        const std::string oneDot = encoder.frame(page, palette, layout);
        terminal.feed(oneDot);
        EXPECT_EQ(differingDots(terminal.picture(palette, layout), page), 0);
        EXPECT_LT(oneDot.size(), 80u);
        EXPECT_TRUE(encoder.frame(page, palette, layout).empty()) << "nothing changed, nothing sent";
        EXPECT_EQ(terminal.unknown, 0);
        for (const auto& [form, count] : terminal.moves) moves[form] += count;
        for (const auto& [glyph, count] : terminal.glyphs) glyphs[glyph] += count;
    }
    // Every way of writing a cell, and the moves the replay needs, were decoded above.
    for (const char* glyph : {"upper half", "lower half", "full block", "space"})
        EXPECT_GT(glyphs[glyph], 0) << "no " << glyph;
    for (const char move : {'H', 'B', 'C', 'G'}) EXPECT_GT(moves[move], 0) << "no move " << move;
}

// What a frame of the replay costs on each text and sixel route, loosely
// bounded: a frame written without the colour passes, the short moves or the
// painted band (each costs a third more or worse) is over the bound.
TEST(TerminalPicture, TheReplaysFramesAreSmall) {
    using host::terminal::ColourDepth;
    const svc::RgbPalette palette = svc::standardPalette();
    struct Case {
        const char* route;
        Layout layout;
        std::size_t mostBytes;  // a frame, on average over the cycle
    };
    const Case cases[] = {
        {"blocks", {1, 1, 5, 5, 0, 0}, 20'000},
        {"braille", {1, 1, 0, 0, 0, 0}, 13'000},
        {"sixel", {1, 1, 0, 0, 0, 0}, 10'000},
        {"sixel", {4, 5, 0, 0, 0, 0}, 40'000},
    };
    for (const Case& c : cases) {
        host::terminal::BlockEncoder blocks;
        host::terminal::BrailleEncoder braille(ColourDepth::Colours256);
        const auto frame = [&](const svc::Page& page) {
            const std::string route = c.route;
            if (route == "blocks") return blocks.frame(page, palette, c.layout);
            if (route == "braille") return braille.frame(page, palette, c.layout);
            return host::terminal::sixelFrame(page, palette, c.layout);
        };
        std::size_t bytes = 0;
        for (int cycle = 0; cycle < 2; ++cycle)
            for (int p = 1; p <= 6; ++p) {
                const std::size_t size = frame(goldenPage(p)).size();
                if (cycle == 1) bytes += size;
            }
        EXPECT_LT(bytes / 6, c.mostBytes) << c.route << " at " << c.layout.scaleX << "x" << c.layout.scaleY;
    }
}

// Each move to a cell in its shortest form, from where the cursor stands
// (or from anywhere when that is not known), as a terminal takes it.
TEST(TerminalPicture, TheCursorMovesByTheShortestWay) {
    struct Case {
        int fromRow, fromColumn;  // -1: not known
        int toRow, toColumn;
        const char* bytes;
    };
    const Case cases[] = {
        {-1, -1, 4, 9, "\x1b[5;10H"},
        {4, 2, 4, 9, "\x1b[7C"},
        {4, 9, 4, 8, "\x1b[D"},
        {4, 2, 5, 2, "\x1b[B"},
        {6, 2, 4, 2, "\x1b[2A"},
        {140, -1, 141, 3, "\x1b[B\x1b[4G"},
        {140, 200, 141, 3, "\x1b[B\x1b[4G"},
        {140, 5, 142, 6, "\x1b[2B\x1b[C"},
        {4, -1, 5, 120, "\x1b[6;121H"},
        {90, 3, 2, 3, "\x1b[88A"},
        {90, 3, 2, 150, "\x1b[3;151H"},
        {90, 3, 89, 0, "\x1b[A\x1b[G"},
        {7, 7, 0, 0, "\x1b[1;1H"},
    };
    for (const Case& c : cases) {
        host::terminal::TextCursor cursor{c.fromRow, c.fromColumn};
        std::string bytes;
        cursor.appendMoveTo(bytes, c.toRow, c.toColumn);
        EXPECT_EQ(bytes, c.bytes) << "from " << c.fromRow << "," << c.fromColumn << " to " << c.toRow << ","
                                  << c.toColumn;
        // Where a terminal puts it, from where the cursor stands (anywhere, if not known).
        CellTerminal terminal(300, 100);
        terminal.row = c.fromRow >= 0 ? c.fromRow : 50;
        terminal.column = c.fromColumn >= 0 ? c.fromColumn : 123;
        terminal.feed(bytes);
        EXPECT_EQ(terminal.row, c.toRow);
        EXPECT_EQ(terminal.column, c.toColumn);
        EXPECT_EQ(terminal.unknown, 0);
        EXPECT_EQ(cursor.row, c.toRow);
        EXPECT_EQ(cursor.column, c.toColumn);
    }
    // Past the last column a terminal may keep the cursor there: no longer known.
    host::terminal::TextCursor cursor{3, 10};
    cursor.wrote(5, 20);
    EXPECT_EQ(cursor.column, 15);
    cursor.wrote(6, 20);
    EXPECT_EQ(cursor.column, -1);
    EXPECT_EQ(cursor.row, 3);
}

// Braille frames decoded back into dots: every lit dot in its exact place
// and no other, each cell in the colour of most of its dots (24-bit, or the
// nearest of the 256 colours), over the replay's pages one after another.
TEST(TerminalPicture, BrailleFramesPutEveryDotInItsPlaceInOneColourACell) {
    using host::terminal::ColourDepth;
    const svc::RgbPalette palette = svc::standardPalette();
    for (const ColourDepth depth : {ColourDepth::TrueColour, ColourDepth::Colours256}) {
        for (const Layout& layout :
             {Layout{1, 1, 0, 0, 0, 0}, Layout{1, 1, 7, 3, 0, 0}, Layout{2, 2, 0, 1, 0, 0}, Layout{3, 4, 2, 0, 0, 0}}) {
            SCOPED_TRACE(std::string(depth == ColourDepth::TrueColour ? "24-bit" : "256 colours") + " at " +
                         std::to_string(layout.scaleX) + "x" + std::to_string(layout.scaleY));
            const int columns = kW * layout.scaleX / 2, rows = kH * layout.scaleY / 4;
            BrailleTerminal terminal(layout.column + columns + 3, layout.row + rows + 2);
            host::terminal::BrailleEncoder encoder(depth);
            const auto expectShown = [&](const svc::Page& page, const std::string& what) {
                ASSERT_EQ(differingDots(terminal.litDots(layout), litDots(page)), 0) << what << ": a dot out of place";
                int wrongColour = 0, wrongBackground = 0;
                for (int row = 0; row < rows; ++row)
                    for (int column = 0; column < columns; ++column) {
                        const BrailleTerminal::Cell& cell = terminal.at(layout.row + row, layout.column + column);
                        const int expected = brailleCellColour(page, layout, row, column).colour;
                        if (depth == ColourDepth::TrueColour) {
                            wrongBackground += !(cell.background == palette[0]) || cell.background256 >= 0;
                            wrongColour +=
                                cell.dots != 0 && (!(cell.foreground == palette[expected]) || cell.foreground256 >= 0);
                        } else {
                            wrongBackground += cell.background256 != host::terminal::nearest256(palette[0]);
                            wrongColour +=
                                cell.dots != 0 && cell.foreground256 != host::terminal::nearest256(palette[expected]);
                        }
                    }
                EXPECT_EQ(wrongColour, 0) << what;
                EXPECT_EQ(wrongBackground, 0) << what;
            };
            const svc::Page first = everyColourPage();
            terminal.feed(encoder.frame(first, palette, layout));
            expectShown(first, "every colour");
            for (int cycle = 0; cycle < 2; ++cycle)
                for (int p = 1; p <= 6; ++p) {
                    const svc::Page page = goldenPage(p);
                    const std::string frame = encoder.frame(page, palette, layout);
                    terminal.feed(frame);
                    expectShown(page, "page " + std::to_string(p));
                    host::terminal::BrailleEncoder fresh(depth);
                    EXPECT_LE(frame.size(), fresh.frame(page, palette, layout).size()) << "page " << p;
                }
            // One changed dot costs a few bytes; an unchanged page nothing.
            svc::Page page = goldenPage(6);
            page[101 * kW + 201] = page[101 * kW + 201] == 0 ? 14 : 0;
            const std::string oneDot = encoder.frame(page, palette, layout);
            terminal.feed(oneDot);
            expectShown(page, "one dot changed");
            EXPECT_LT(oneDot.size(), 80u);
            EXPECT_TRUE(encoder.frame(page, palette, layout).empty()) << "nothing changed, nothing sent";
            EXPECT_EQ(terminal.unknown, 0);
        }
    }
    // What one colour a cell costs on the replay's first page: the cells with
    // dots, and those among them whose dots are of two colours (shown in one).
    const svc::Page page = goldenPage(1);
    int occupied = 0, mixed = 0;
    for (int row = 0; row < kH / 4; ++row)
        for (int column = 0; column < kW / 2; ++column) {
            const BrailleCellColour cell = brailleCellColour(page, Layout{}, row, column);
            occupied += cell.colour != 0;
            mixed += cell.mixed;
        }
    std::printf("braille, page 1: %d cells with dots, %d of them with dots of two colours\n", occupied, mixed);
    EXPECT_GT(mixed, 0);
}

// The xterm 256-colour set: the cube's and the greys' nearest, never the
// first 16 (which each terminal sets as it likes).
TEST(TerminalPicture, The256ColourNearestIsFromTheCubeOrTheGreys) {
    struct Case {
        svc::Rgb colour;
        int index;
    };
    for (const Case& c : {Case{{0, 0, 0}, 16}, Case{{255, 255, 255}, 231}, Case{{85, 85, 255}, 63},
                          Case{{255, 85, 85}, 203}, Case{{170, 170, 170}, 248}, Case{{0, 0, 170}, 19},
                          Case{{170, 85, 0}, 130}, Case{{85, 85, 85}, 240}, Case{{8, 8, 8}, 232}})
        EXPECT_EQ(host::terminal::nearest256(c.colour), c.index)
            << int(c.colour.red) << "," << int(c.colour.green) << "," << int(c.colour.blue);
}

TEST(TerminalPicture, LayoutIsTheLargestWholeScaleThatFitsCentred) {
    struct Case {
        Route route;
        host::terminal::TerminalSize size;
        bool aspect;
        std::optional<Layout> expected;
    };
    const Case cases[] = {
        // 80x24 cells of 10x20 pixels: 800x460 usable pixels (less a row): 2x2 (4:3 rounds 2.4 to 2).
        {Route::Kitty, {80, 24, 800, 480}, true, Layout{2, 2, 8, 1, 0, 10}},
        {Route::Sixel, {80, 24, 800, 480}, true, Layout{2, 2, 8, 1, 0, 0}},
        // 1920x1200 of 10x20 cells: 1920x1180: scale 5 is 1600x1200 (too tall); 4 is 1280x1000.
        {Route::Kitty, {192, 60, 1920, 1200}, true, Layout{4, 5, 32, 4, 0, 10}},
        {Route::Kitty, {192, 60, 1920, 1200}, false, Layout{5, 5, 16, 4, 0, 10}},
        // Too small, or no pixel size: nothing.
        {Route::Kitty, {40, 12, 300, 200}, true, std::nullopt},
        {Route::Sixel, {200, 60, 0, 0}, true, std::nullopt},
        // Half blocks: 320x100 cells is exactly 1x1; 330x110 centred; 640x240 cells is 2x2.
        {Route::Blocks, {320, 100, 0, 0}, true, Layout{1, 1, 0, 0, 0, 0}},
        {Route::Blocks, {330, 110, 0, 0}, true, Layout{1, 1, 5, 5, 0, 0}},
        {Route::Blocks, {640, 240, 0, 0}, true, Layout{2, 2, 0, 20, 0, 0}},
        {Route::Blocks, {319, 200, 0, 0}, true, std::nullopt},
        {Route::Blocks, {400, 99, 0, 0}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto layout = host::terminal::fitPicture(c.route, c.size, c.aspect);
        ASSERT_EQ(layout.has_value(), c.expected.has_value()) << c.size.columns << "x" << c.size.rows;
        if (layout) {
            EXPECT_EQ(*layout, *c.expected) << c.size.columns << "x" << c.size.rows;
        }
    }
    EXPECT_EQ(host::terminal::aspectScale(5, true), (std::pair{5, 6}));
    EXPECT_EQ(host::terminal::aspectScale(1, true), (std::pair{1, 1}));
}

// Whatever size a terminal claims, the scale stays within kLargestScale (the
// page enlarged at it is a bounded allocation) and the picture within the
// terminal; the largest real screens are not held back by the bound.
TEST(TerminalPicture, AnAbsurdSizeGivesABoundedScaleAndARealOneItsFullScale) {
    using host::terminal::kLargestScale;
    using host::terminal::TerminalSize;
    constexpr int kMost = std::numeric_limits<int>::max();
    const TerminalSize absurd[] = {
        {100, 30, 65535, 65535},       // a pseudo-terminal's pixels at their largest
        {65535, 65535, 65535, 65535},  // and its cells
        {65535, 65535, 0, 0},         {kMost, kMost, kMost, kMost}, {1, kMost, kMost, kMost},
    };
    for (const TerminalSize& size : absurd) {
        for (const Route route : {Route::Kitty, Route::Sixel, Route::Blocks}) {
            for (const bool aspect : {true, false}) {
                const auto layout = host::terminal::fitPicture(route, size, aspect);
                SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) + " cells, " +
                             std::to_string(size.pixelWidth) + "x" + std::to_string(size.pixelHeight) + " pixels, " +
                             host::terminal::routeName(route));
                // Half blocks need 320 columns, the graphics a pixel size.
                const bool usable = route == Route::Blocks ? size.columns >= kW : size.pixelWidth > 0;
                ASSERT_EQ(layout.has_value(), usable);
                if (!layout) continue;
                EXPECT_EQ(layout->scaleX, kLargestScale);
                EXPECT_EQ(layout->scaleY, host::terminal::aspectScale(kLargestScale, aspect).second);
                EXPECT_GE(layout->column, 0);
                EXPECT_GE(layout->row, 0);
                if (route == Route::Blocks) {
                    EXPECT_LE(static_cast<long long>(layout->column) + kW * layout->scaleX, size.columns);
                } else {
                    EXPECT_LE(static_cast<long long>(layout->column) * size.cellWidth() + layout->offsetX +
                                  kW * layout->scaleX,
                              size.pixelWidth);
                }
            }
        }
    }
    // An 8K screen of 10x20 cells: 7680x4300 pixels less a row, 17x20 (21x21
    // without the 4:3 correction), as without the bound.
    const TerminalSize eightK{768, 216, 7680, 4320};
    EXPECT_EQ(host::terminal::fitPicture(Route::Kitty, eightK, true), (Layout{17, 20, 112, 7, 0, 10}));
    EXPECT_EQ(host::terminal::fitPicture(Route::Kitty, eightK, false), (Layout{21, 21, 48, 2, 0, 10}));
}

// ---- the option ---------------------------------------------------------------------------

TEST(TerminalOptions, TheRouteIsOptionalAndOtherModesRefuseIt) {
    const auto parse = [](std::vector<std::string> words) {
        words.insert(words.begin(), "cartoon");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        return host::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    };
    struct Case {
        std::vector<std::string> words;
        bool accepted;
        std::optional<host::TerminalRoute> route;  // nothing: the best the terminal has
        const char* message;
    };
    const Case cases[] = {
        {{"--terminal"}, true, std::nullopt, ""},
        {{"--terminal=kitty"}, true, host::TerminalRoute::Kitty, ""},
        {{"--terminal=sixel", "--stroke-ms", "1", "--no-aspect"}, true, host::TerminalRoute::Sixel, ""},
        {{"--term=blocks", "--keys", "escape@9"}, true, host::TerminalRoute::Blocks, ""},
        {{"--terminal=braille"}, true, host::TerminalRoute::Braille, ""},
        {{"--terminal=vt100"}, false, std::nullopt, "invalid --terminal 'vt100': need kitty, sixel, blocks or braille"},
        {{"--terminal="}, false, std::nullopt, "needs a value after '='"},
        {{"--terminal", "kitty"}, false, std::nullopt, "unexpected argument 'kitty'"},
        {{"--terminal", "--scale", "2"}, false, std::nullopt, "option '--scale' does nothing with --terminal"},
        {{"--terminal", "--headless"}, false, std::nullopt, "option '--terminal' does nothing with --headless"},
        {{"--terminal", "--export-gif", "a.gif"},
         false,
         std::nullopt,
         "option '--terminal' does nothing with --export-gif"},
    };
    for (const Case& c : cases) {
        const host::CommandLine result = parse(c.words);
        if (c.accepted) {
            ASSERT_EQ(result.action, host::CommandLine::Action::Run) << result.error;
            EXPECT_EQ(result.options.mode, host::Mode::Terminal);
            EXPECT_EQ(result.options.terminalRoute, c.route);
        } else {
            EXPECT_EQ(result.exitCode, 2) << c.words[0];
            EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
        }
    }
}

// ---- keys -------------------------------------------------------------------------------

TEST(TerminalKeys, RawBytesBecomePcKeystrokes) {
    struct Case {
        const char* bytes;
        std::vector<svc::Keystroke> keys;
    };
    const svc::Keystroke enter{0x0D, 0x1C}, escape{0x1B, 0x01}, left{0xE0, 0x4B}, right{0xE0, 0x4D};
    const Case cases[] = {
        {"\r", {enter}},
        {"\x1b", {escape}},      // a lone Escape, once the wait is over
        {"\x1b[27u", {escape}},  // kitty's keyboard protocol
        {"\x1b[13u", {enter}},
        {"\x1b[D\x1b[C", {left, right}},
        {"\x1bOD\x1bOC", {left, right}},  // application cursor keys
        {"\x1b[1;2D", {left}},            // Shift with the arrow: the arrow
        {"\x1b[1;5D", {{0xE0, 0x73}}},    // Ctrl
        {"\x1b[1;3C", {{0x00, 0x9D}}},    // Alt
        {"\x1b[A\x1b[B\x1b[H\x1b[F", {{0xE0, 0x48}, {0xE0, 0x50}, {0xE0, 0x47}, {0xE0, 0x4F}}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {{0xE0, 0x52}, {0xE0, 0x53}, {0xE0, 0x49}, {0xE0, 0x51}}},
        {"\x1bOP\x1b[15~\x1b[24~\x1b[1;2P", {{0x00, 0x3B}, {0x00, 0x3F}, {0x00, 0x86}, {0x00, 0x54}}},
        {"aK 1", {{'a', 0x1E}, {'K', 0x25}, {' ', 0x39}, {'1', 0x02}}},
        {"\x03\x7f\t", {{0x03, 0x2E}, {0x08, 0x0E}, {0x09, 0x0F}}},      // Ctrl-C is a key, as on the PC
        {"\x1bx", {{0x00, 0x2D}}},                                       // Alt with x
        {"\x1b\x1b[D", {escape, left}},                                  // Escape, then an arrow
        {"\x1b[97;5u", {{0x01, 0x1E}}},                                  // kitty: Ctrl with a
        {"\xc3\xa9\r", {enter}},                                         // a character no PC key gives is passed over
        {"\x1b[?62;4;6c\x1b_Gi=31;OK\x1b\\\x1b[4;400;640t\r", {enter}},  // late answers are no keys
        {"\x1b]11;rgb:0000/0000/0000\x07\r", {enter}},
        {"\x1bP1$r0;38:2::1:2:3m\x1b\\\r", {enter}},
    };
    for (const Case& c : cases) {
        std::vector<svc::Keystroke> keys;
        for (const TerminalInput& input : host::terminal::decodeAll(c.bytes))
            if (input.kind == TerminalInput::Kind::Key) keys.push_back(input.key);
        EXPECT_EQ(keys, c.keys) << "bytes: " << ::testing::PrintToString(std::string(c.bytes));
    }
}

// A key held with modifiers reaches the program as one keystroke, however the
// terminal spells it: as a character or control code, with an Escape before it
// for Alt, in xterm's "ESC [ ... ; modifiers" form, or in kitty's keyboard
// protocol (which names the key by its unshifted character).
TEST(TerminalKeys, EveryWayOfSendingAKeyGivesItsPcKeystroke) {
    using namespace std::string_view_literals;
    struct Case {
        const char* key;
        svc::Keystroke keystroke;
        std::vector<std::string_view> spellings;
    };
    const Case cases[] = {
        {"Shift-A", {'A', 0x1E}, {"A", "\x1b[97;2u"}},
        {"Shift-1", {'!', 0x02}, {"!", "\x1b[49;2u"}},
        {"Shift-'", {'"', 0x28}, {"\"", "\x1b[39;2u"}},
        {"keypad digit (Num Lock on): the digit row's", {'7', 0x08}, {"7", "\x1b[55u"}},
        {"Ctrl-A", {0x01, 0x1E}, {"\x01", "\x1b[97;5u", "\x1b[97;6u"}},
        {"Ctrl-2", {0x00, 0x03}, {"\0"sv, "\x1b[50;5u", "\x1b[64;6u"}},
        {"Ctrl-6", {0x1E, 0x07}, {"\x1e", "\x1b[54;5u"}},
        {"Ctrl-\\", {0x1C, 0x2B}, {"\x1c", "\x1b[92;5u"}},
        {"Ctrl-Enter", {0x0A, 0x1C}, {"\n", "\x1b[13;5u"}},
        {"Ctrl-Backspace", {0x7F, 0x0E}, {"\x1b[127;5u", "\x1b[8;5u"}},
        {"Backspace", {0x08, 0x0E}, {"\x7f", "\b", "\x1b[127;2u"}},
        {"Alt-Backspace", {0x00, 0x0E}, {"\x1b\x7f", "\x1b\b", "\x1b[127;3u"}},
        {"Alt-Shift-1", {0x00, 0x78}, {"\x1b!", "\x1b[49;4u"}},
        {"Alt-Space", {' ', 0x39}, {"\x1b ", "\x1b[32;3u"}},
        {"Alt-Escape", {0x00, 0x01}, {"\x1b[27;3u"}},
        // Alt decides over Ctrl, for control codes as for the keys kitty names.
        {"Ctrl-Alt-A", {0x00, 0x1E}, {"\x1b\x01", "\x1b[97;7u"}},
        {"Ctrl-Alt-2", {0x00, 0x79}, {"\x1b\0"sv, "\x1b[50;7u"}},
        {"Ctrl-Alt-\\", {0x00, 0x2B}, {"\x1b\x1c", "\x1b[92;7u"}},
        {"Ctrl-Alt-]", {0x00, 0x1B}, {"\x1b\x1d", "\x1b[93;7u"}},
        {"Ctrl-Alt-6", {0x00, 0x7D}, {"\x1b\x1e", "\x1b[54;7u"}},
        {"Ctrl-Alt--", {0x00, 0x82}, {"\x1b\x1f", "\x1b[45;7u"}},
        {"Ctrl-Alt-Enter", {0x00, 0x1C}, {"\x1b\n", "\x1b\r", "\x1b[13;7u", "\x1b[13;3u"}},
        {"Shift-Tab", {0x00, 0x0F}, {"\x1b[Z", "\x1b[9;2u"}},
        {"keypad Enter", {0x0D, 0xE0}, {"\x1bOM"}},
        {"F3", {0x00, 0x3D}, {"\x1bOR", "\x1b[13~"}},
        {"Shift-F5", {0x00, 0x58}, {"\x1b[15;2~"}},
        {"Ctrl-F12", {0x00, 0x8A}, {"\x1b[24;5~"}},
        {"Alt-F11", {0x00, 0x8B}, {"\x1b[23;3~"}},
        {"Alt-Home", {0x00, 0x97}, {"\x1b[1;3H", "\x1b[1;3~", "\x1b[7;3~"}},
        {"Ctrl-End", {0xE0, 0x75}, {"\x1b[1;5F", "\x1b[4;5~", "\x1b[8;5~"}},
        {"Ctrl-Delete", {0xE0, 0x93}, {"\x1b[3;5~"}},
        {"Shift-Insert", {0xE0, 0x52}, {"\x1b[2;2~"}},
    };
    for (const Case& c : cases) {
        for (const std::string_view bytes : c.spellings) {
            const std::vector<TerminalInput> inputs = host::terminal::decodeAll(bytes);
            ASSERT_EQ(inputs.size(), 1u) << c.key << " as " << ::testing::PrintToString(std::string(bytes));
            EXPECT_EQ(inputs[0].kind, TerminalInput::Kind::Key) << c.key;
            EXPECT_EQ(inputs[0].key, c.keystroke) << c.key << " as " << ::testing::PrintToString(std::string(bytes));
        }
    }
}

TEST(TerminalKeys, KittysPauseKeyHoldsAndCtrlPauseIsBreak) {
    // Kitty's keyboard protocol reports Pause (no other terminal sends it).
    for (const std::string_view bytes : {"\x1b[57362u", "\x1b[57362;1u", "\x1b[57362;2u", "\x1b[57362;3u"}) {
        const std::vector<TerminalInput> inputs = host::terminal::decodeAll(bytes);
        ASSERT_EQ(inputs.size(), 1u) << ::testing::PrintToString(std::string(bytes));
        EXPECT_EQ(inputs[0].kind, TerminalInput::Kind::Pause) << ::testing::PrintToString(std::string(bytes));
    }
    const std::vector<TerminalInput> ctrl = host::terminal::decodeAll("\x1b[57362;5u");
    ASSERT_EQ(ctrl.size(), 1u);
    EXPECT_EQ(ctrl[0].kind, TerminalInput::Kind::Key);
    EXPECT_EQ(ctrl[0].key, host::pcKeystroke(host::HidKey::PAUSE, {.ctrl = true}));
}

TEST(TerminalKeys, AnEscapeWaitsUntilNothingFollowsIt) {
    host::terminal::KeyDecoder decoder;
    decoder.feed("\x1b");
    EXPECT_FALSE(decoder.next(false)) << "the start of a sequence is not yet a key";
    decoder.feed("[");
    EXPECT_FALSE(decoder.next(false));
    decoder.feed("D");
    auto left = decoder.next(false);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->key, (svc::Keystroke{0xE0, 0x4B}));
    decoder.feed("\x1b");
    auto escape = decoder.next(true);  // the wait ran out
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->key, (svc::Keystroke{0x1B, 0x01}));
    EXPECT_FALSE(decoder.waiting());
    // ESC [ with nothing after it: Escape, then the '[' key.
    const auto inputs = host::terminal::decodeAll("\x1b[");
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].key, (svc::Keystroke{0x1B, 0x01}));
    EXPECT_EQ(inputs[1].key, (svc::Keystroke{'[', 0x1A}));
}

// The keys among everything a decoder makes of `bytes` fed in pieces of
// `chunk` (the wait for more running out only at the end); the bytes it
// holds after each piece are at most `mostHeld`.
std::vector<svc::Keystroke> keysFedInPieces(std::string_view bytes, std::size_t chunk, std::size_t& mostHeld) {
    host::terminal::KeyDecoder decoder;
    std::vector<svc::Keystroke> keys;
    mostHeld = 0;
    const auto drain = [&](bool quiet) {
        while (auto input = decoder.next(quiet))
            if (input->kind == TerminalInput::Kind::Key) keys.push_back(input->key);
        mostHeld = std::max(mostHeld, decoder.bufferedBytes());
    };
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        decoder.feed(bytes.substr(at, chunk));
        drain(false);
    }
    drain(true);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
    return keys;
}

// A sequence longer than any terminal sends is dropped up to its end,
// however it comes in pieces: the keys before and after it come as typed,
// nothing of it becomes keys, and the decoder holds less than the bound.
TEST(TerminalKeys, AnOverlongSequenceIsDroppedUpToItsEnd) {
    constexpr std::size_t kLongest = host::terminal::KeyDecoder::kLongestSequence;
    const svc::Keystroke a{'a', 0x1E}, q{'q', 0x10}, z{'z', 0x2C}, up{0xE0, 0x48}, down{0xE0, 0x50}, enter{0x0D, 0x1C};
    struct Case {
        const char* what;
        std::string start;  // the sequence's introducer
        char filler;        // its body, 3 times the bound
        std::string end;    // what ends it (dropped with it)
        std::string after;
        std::vector<svc::Keystroke> keys;  // after the 'a' before it
    };
    const Case cases[] = {
        {"a control sequence, then an arrow's", "\x1b[", '1', "", "\x1b[A", {up}},
        {"a control sequence and its final byte", "\x1b[", ';', "x", "z", {z}},
        {"a control sequence broken by Enter", "\x1b[", '1', "", "\r", {enter}},
        {"a device control string and ESC \\", "\x1bP", 'a', "\x1b\\", "q", {q}},
        {"an operating system command and BEL", "\x1b]", '1', "\a", "q", {q}},
        {"an application program command, then an arrow's", "\x1b_", 'G', "", "\x1b[B", {down}},
        {"a privacy message broken by Enter", "\x1b^", 'x', "", "\rq", {enter, q}},
        {"a start of string and ESC \\, then Escape and an arrow",
         "\x1bX",
         ' ',
         "\x1b\\",
         "\x1b\x1b[A",
         {{0x1B, 0x01}, up}},
    };
    for (const Case& c : cases) {
        const std::string bytes = "a" + c.start + std::string(3 * kLongest, c.filler) + c.end + c.after;
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{256}, kLongest, bytes.size()}) {
            std::size_t mostHeld = 0;
            std::vector<svc::Keystroke> expected = c.keys;
            expected.insert(expected.begin(), a);
            EXPECT_EQ(keysFedInPieces(bytes, chunk, mostHeld), expected) << c.what << ", in pieces of " << chunk;
            EXPECT_LT(mostHeld, kLongest) << c.what << ", in pieces of " << chunk;
        }
    }
}

// Megabytes at once, a sequence that never ends or keys, take a time in
// proportion (decoding them byte by byte from the front of the buffer took
// minutes: the test's time limit catches that).
TEST(TerminalKeys, MegabytesAreDecodedInOnePass) {
    host::terminal::KeyDecoder decoder;
    decoder.feed("\x1b[");
    decoder.feed(std::string(16 << 20, '1'));
    while (auto input = decoder.next(false)) EXPECT_NE(input->kind, TerminalInput::Kind::Key);
    EXPECT_LT(decoder.bufferedBytes(), host::terminal::KeyDecoder::kLongestSequence);
    decoder.feed("\x1b[A");
    std::vector<svc::Keystroke> keys;
    while (auto input = decoder.next(true))
        if (input->kind == TerminalInput::Kind::Key) keys.push_back(input->key);
    EXPECT_EQ(keys, (std::vector<svc::Keystroke>{{0xE0, 0x48}}));
    EXPECT_EQ(decoder.bufferedBytes(), 0u);

    const std::size_t count = 8 << 20;
    decoder.feed(std::string(count, 'a'));
    std::size_t typed = 0;
    while (auto input = decoder.next(true))
        typed += input->kind == TerminalInput::Kind::Key && input->key.character == 'a';
    EXPECT_EQ(typed, count);
    EXPECT_FALSE(decoder.waiting());
}

// The bound's edge: a sequence of kLongestSequence bytes is still decoded,
// one a byte longer is not.
TEST(TerminalKeys, ASequenceAsLongAsTheBoundIsDecodedAndOneByteMoreIsNot) {
    constexpr std::size_t kLongest = host::terminal::KeyDecoder::kLongestSequence;
    // Ctrl with Left, its code spelt with leading zeros.
    const std::string tail = "1;5D";
    const std::string arrow = "\x1b[" + std::string(kLongest - 2 - tail.size(), '0') + tail;
    ASSERT_EQ(arrow.size(), kLongest);
    auto inputs = host::terminal::decodeAll(arrow);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].key, (svc::Keystroke{0xE0, 0x73}));
    inputs = host::terminal::decodeAll("\x1b[0" + arrow.substr(2) + "q");
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].kind, TerminalInput::Kind::Ignored);
    EXPECT_EQ(inputs[1].key, (svc::Keystroke{'q', 0x10}));
    // A setting reported, padded with parameters to the bound.
    const std::string body = "1$r" + std::string(kLongest - 2 - 3 - 3 - 2, '0') + "38m";
    const std::string report = "\x1bP" + body + "\x1b\\";
    ASSERT_EQ(report.size(), kLongest);
    inputs = host::terminal::decodeAll(report);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, TerminalInput::Kind::StatusString);
    inputs = host::terminal::decodeAll("\x1bP0" + body + "\x1b\\q");
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].kind, TerminalInput::Kind::Ignored);
    EXPECT_EQ(inputs[1].key, (svc::Keystroke{'q', 0x10}));
}

// An answer cut short, the rest still on its way when the Escape wait runs
// out, is not keys (an Escape among them would end the program): only a
// sequence as short as keys typed in that time is taken as the keys typed.
TEST(TerminalKeys, AnUnfinishedAnswerWhenTheWaitRunsOutIsNoKeys) {
    const svc::Keystroke escape{0x1B, 0x01}, q{'q', 0x10}, enter{0x0D, 0x1C}, up{0xE0, 0x48};
    struct Case {
        std::string first, rest;  // the wait runs out between them
        std::vector<svc::Keystroke> keys;
    };
    const Case cases[] = {
        {"\x1b[?62;4;6;22", "c\r", {enter}},
        {"\x1b[4;1080;1920", "tq", {q}},
        {"\x1bP1$r0;38:2::1", ":2:3m\x1b\\q", {q}},
        {"\x1b_Gi=31;ENOTSU", "PPORTED\x1b\\\r", {enter}},
        // Short: Escape, then the keys typed.
        {"\x1b[", "q", {escape, {'[', 0x1A}, q}},
        {"\x1b[1;2", "", {escape, {'[', 0x1A}, {'1', 0x02}, {';', 0x27}, {'2', 0x03}}},
        {"\x1b_\x1b[A\x1b[A\x1b[A", "", {escape, {'_', 0x0C}, up, up, up}},
        // Broken off by a key: the key, not the sequence's bytes.
        {"\x1b[?62;4;6;22\r", "q", {enter, q}},
    };
    for (const Case& c : cases) {
        host::terminal::KeyDecoder decoder;
        std::vector<svc::Keystroke> keys;
        for (const std::string& part : {c.first, c.rest}) {
            decoder.feed(part);
            while (auto input = decoder.next(true))
                if (input->kind == TerminalInput::Kind::Key) keys.push_back(input->key);
        }
        EXPECT_EQ(keys, c.keys) << ::testing::PrintToString(c.first + c.rest);
    }
}

// ---- the probe ----------------------------------------------------------------------------

struct PseudoTerminal {
    int master = -1, slave = -1;
    PseudoTerminal(int columns, int rows, int pixelWidth, int pixelHeight) {
        winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                     static_cast<unsigned short>(pixelWidth), static_cast<unsigned short>(pixelHeight)};
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal() {
        close(master);
        close(slave);
    }
};

TEST(TerminalProbe, ATerminalThatAnswersNothingIsGivenUpOnSoon) {
    PseudoTerminal pty(100, 30, 0, 0);
    auto probe = std::async(std::launch::async, [&] { return host::terminal::probeTerminal(pty.slave, 200); });
    if (probe.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        ADD_FAILURE() << "the probe hangs on a terminal that answers nothing";
        close(pty.master);  // the probe then sees the terminal go away
        pty.master = open("/dev/null", O_RDONLY);
    }
    const auto abilities = probe.get();
    EXPECT_FALSE(abilities.answered);
    EXPECT_FALSE(abilities.kittyGraphics);
    EXPECT_FALSE(abilities.sixel);
    EXPECT_EQ(abilities.size.columns, 100);
    // Nothing to show the picture with: the reason says what is missing and what would work.
    const auto choice = host::terminal::chooseRoute(abilities, {}, std::nullopt);
    EXPECT_FALSE(choice.route);
    EXPECT_NE(choice.why.find("answered no query"), std::string::npos) << choice.why;
    EXPECT_NE(choice.why.find("--headless"), std::string::npos) << choice.why;
}

TEST(TerminalProbe, AnswersAreReadUntilTheDeviceAttributes) {
    struct Case {
        const char* answers;
        bool kitty, sixel, keyboard;
        int pixelWidth, pixelHeight;
        bool trueColour = false;
    };
    const Case cases[] = {
        {"\x1b_Gi=31;OK\x1b\\\x1b[?1u\x1b[4;480;800t\x1bP1$r38:2:1:2:3m\x1b\\\x1b[?62;22c", true, false, true, 800, 480,
         true},
        {"\x1b[6;20;10t\x1b[?63;1;2;4;6;9c", false, true, false, 1000, 600},  // from the cell size
        {"\x1b_Gi=31;ENOTSUPPORTED\x1b\\\x1b[?62c", false, false, false, 0, 0},
        {"q\x1b[?1;2c", false, false, false, 0, 0},  // a key typed meanwhile is kept
        // The 24-bit colour as set comes back (xterm's form), or a palette colour instead.
        {"\x1bP1$r0;38:2::1:2:3m\x1b\\\x1b[?64;1c", false, false, false, 0, 0, true},
        {"\x1bP1$r0;38;5;16m\x1b\\\x1b[?64;1c", false, false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        PseudoTerminal pty(100, 30, 0, 0);
        std::thread terminal([&] {
            // Read the questions up to the device attributes request, then answer.
            std::string asked;
            while (asked.find("\x1b[c") == std::string::npos) {
                char bytes[256];
                const ssize_t n = read(pty.master, bytes, sizeof bytes);
                if (n <= 0) return;
                asked.append(bytes, static_cast<std::size_t>(n));
            }
            EXPECT_EQ(asked, host::terminal::probeQuestions());
            ASSERT_GT(write(pty.master, c.answers, std::strlen(c.answers)), 0);
        });
        const auto abilities = host::terminal::probeTerminal(pty.slave, 2000);
        terminal.join();
        EXPECT_TRUE(abilities.answered) << c.answers;
        EXPECT_EQ(abilities.kittyGraphics, c.kitty) << c.answers;
        EXPECT_EQ(abilities.sixel, c.sixel) << c.answers;
        EXPECT_EQ(abilities.kittyKeyboard, c.keyboard) << c.answers;
        EXPECT_EQ(abilities.size.pixelWidth, c.pixelWidth) << c.answers;
        EXPECT_EQ(abilities.size.pixelHeight, c.pixelHeight) << c.answers;
        EXPECT_EQ(abilities.trueColour, c.trueColour) << c.answers;
        if (c.answers[0] == 'q') {
            ASSERT_EQ(abilities.typed.size(), 1u);
            EXPECT_EQ(abilities.typed[0], (svc::Keystroke{'q', 0x10}));
        }
    }
}

// Sizes no screen has, from the terminal's answers or its driver, are no
// answer: no pixel size, rather than a picture too large to allocate.
TEST(TerminalProbe, SizesNoScreenHasAreNoAnswer) {
    using host::terminal::kLargestPixels;
    using host::terminal::TerminalSize;
    struct Case {
        const char* answers;
        TerminalSize driver;
        int pixelWidth, pixelHeight;
    };
    const Case cases[] = {
        {"\x1b[6;1000000;1000000t", {100, 30, 0, 0}, 0, 0},
        {"\x1b[6;1000000;1000000t", {65535, 65535, 0, 0}, 0, 0},
        {"\x1b[6;20;10t", {65535, 65535, 0, 0}, 0, 0},  // fine cells, but too many of them
        {"\x1b[6;20;10t", {1638, 819, 0, 0}, 16380, 16380},
        {"\x1b[6;0;10t", {100, 30, 0, 0}, 0, 0},
        {"\x1b[4;1000000;1000000t", {100, 30, 0, 0}, 0, 0},
        {"\x1b[4;16384;16385t", {100, 30, 0, 0}, 0, 0},
        {"\x1b[4;16384;16384t", {100, 30, 0, 0}, kLargestPixels, kLargestPixels},
        // A text area no screen has, and cells that can be: the cells say it.
        {"\x1b[4;99999;99999t\x1b[6;20;10t", {100, 30, 0, 0}, 1000, 600},
        // The driver's pixels when it knows them; when it says too many, the answers'.
        {"\x1b[4;1000000;1000000t", {100, 30, 1000, 600}, 1000, 600},
        {"\x1b[6;20;10t", {100, 30, 65535, 65535}, 1000, 600},
        {"", {100, 30, 65535, 600}, 0, 0},
    };
    for (const Case& c : cases) {
        host::terminal::ProbeAnswers answers;
        for (const TerminalInput& input : host::terminal::decodeAll(c.answers)) answers.take(input);
        const TerminalSize size = answers.finish(c.driver);
        EXPECT_EQ(size.pixelWidth, c.pixelWidth) << ::testing::PrintToString(std::string(c.answers));
        EXPECT_EQ(size.pixelHeight, c.pixelHeight) << ::testing::PrintToString(std::string(c.answers));
        EXPECT_EQ(size.columns, c.driver.columns);
        EXPECT_EQ(size.rows, c.driver.rows);
    }

    // Through a pseudo-terminal: its driver says 65535x65535 pixels, or the
    // terminal answers with cells of a million pixels.
    PseudoTerminal huge(100, 30, 65535, 65535);
    EXPECT_EQ(host::terminal::driverSize(huge.slave).pixelWidth, 0);
    EXPECT_EQ(host::terminal::driverSize(huge.slave).columns, 100);
    PseudoTerminal pty(65535, 65535, 0, 0);
    const std::string answer = "\x1b[6;1000000;1000000t\x1b[?62;4c";
    ASSERT_EQ(write(pty.master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    const auto abilities = host::terminal::probeTerminal(pty.slave, 2000);
    EXPECT_TRUE(abilities.answered);
    EXPECT_TRUE(abilities.sixel);
    EXPECT_EQ(abilities.size.pixelWidth, 0);
    EXPECT_EQ(abilities.size.pixelHeight, 0);
    EXPECT_FALSE(host::terminal::chooseRoute(abilities, {}, Route::Sixel).route);
}

// An answer that comes after the probe gave up is read at the end, not left
// in the terminal's input for the shell; a probe answered in time, or given
// up on long ago, costs no wait.
TEST(TerminalProbe, ALateAnswerIsTakenAtTheEndNotLeftForTheShell) {
    using Clock = std::chrono::steady_clock;
    const auto pending = [](int fd) {
        pollfd watch{fd, POLLIN, 0};
        return poll(&watch, 1, 0) > 0;
    };
    {
        PseudoTerminal pty(100, 30, 0, 0);
        const auto abilities = host::terminal::probeTerminal(pty.slave, 100);
        ASSERT_FALSE(abilities.answered);
        std::thread terminal([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(write(pty.master, "\x1b[?62;4c", 8), 8);
        });
        host::terminal::awaitLateAnswer(pty.slave, abilities);
        terminal.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(pending(pty.slave)) << "the late answer was left in the input";
    }
    for (const bool answeredInTime : {true, false}) {
        PseudoTerminal pty(100, 30, 0, 0);
        host::terminal::TerminalAbilities abilities;
        abilities.answered = answeredInTime;
        abilities.gaveUp = answeredInTime ? Clock::now() : Clock::now() - std::chrono::seconds(5);
        ASSERT_EQ(write(pty.master, "x", 1), 1);
        host::terminal::awaitLateAnswer(pty.slave, abilities);
        EXPECT_TRUE(pending(pty.slave)) << "input read with no late answer to wait for: " << answeredInTime;
    }
}

// Inside tmux or screen nothing is asked that a multiplexer takes for
// something else (kitty's graphics query becomes tmux's pane title): only
// the device attributes, and inside tmux that passes graphics through the
// terminal's own questions wrapped for it, whose answers come after tmux's.
TEST(TerminalProbe, InsideAMultiplexerOnlyWhatItUnderstandsIsAsked) {
    using host::terminal::TerminalEnvironment;
    using host::terminal::TmuxPane;
    TerminalEnvironment plain, tmux, screen, passing;
    tmux.multiplexer = screen.multiplexer = passing.multiplexer = true;
    tmux.multiplexerName = passing.multiplexerName = "tmux";
    screen.multiplexerName = "screen";
    tmux.tmux = TmuxPane{};
    passing.tmux = TmuxPane{true, 0, 0, false};
    EXPECT_EQ(host::terminal::probePlan(plain).questions, host::terminal::probeQuestions());
    EXPECT_EQ(host::terminal::probePlan(plain).deviceAttributes, 1);
    for (const TerminalEnvironment* environment : {&tmux, &screen}) {
        EXPECT_EQ(host::terminal::probePlan(*environment).questions, "\x1b[>c\x1b[c");
        EXPECT_EQ(host::terminal::probePlan(*environment).deviceAttributes, 1);
    }
    const host::terminal::ProbePlan through = host::terminal::probePlan(passing);
    EXPECT_EQ(through.questions,
              "\x1bPtmux;\x1b\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\x1b\\\x1b\\"
              "\x1bPtmux;\x1b\x1b[c\x1b\\"
              "\x1b[>c\x1b[c");
    EXPECT_EQ(through.deviceAttributes, 2);

    // The probe waits for the terminal's answers after tmux's own.
    PseudoTerminal pty(200, 60, 1200, 780);
    const std::string answers = "\x1b[?1;2c\x1b_Gi=31;OK\x1b\\\x1b[?62;4c";
    std::thread terminal([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(write(pty.master, answers.data(), 7), 7);  // tmux at once
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(pty.master, answers.data() + 7, answers.size() - 7), static_cast<ssize_t>(answers.size() - 7));
    });
    const auto abilities = host::terminal::probeTerminal(pty.slave, 2000, passing);
    terminal.join();
    EXPECT_TRUE(abilities.kittyGraphics);
    EXPECT_TRUE(abilities.sixel);
    EXPECT_EQ(abilities.deviceAttributes, 2);

    // Only tmux answers in time: the terminal's answer, later, is read at
    // the end, not left for the shell.
    PseudoTerminal late(200, 60, 0, 0);
    ASSERT_EQ(write(late.master, "\x1b[?1;2c", 7), 7);
    const auto onlyTmux = host::terminal::probeTerminal(late.slave, 100, passing);
    EXPECT_TRUE(onlyTmux.answered);
    EXPECT_EQ(onlyTmux.lateDeviceAttributes, 1);
    std::thread behind([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(write(late.master, "\x1b[?62;4c", 8), 8);
    });
    host::terminal::awaitLateAnswer(late.slave, onlyTmux);
    behind.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pollfd watch{late.slave, POLLIN, 0};
    EXPECT_EQ(poll(&watch, 1, 0), 0) << "the late answer was left in the input";
}

// The variables say tmux, but the terminal says it is another (a terminal
// window started from a pane): it is asked again as any terminal. When it
// says tmux, once is all.
TEST(TerminalProbe, ATerminalThatSaysItIsNoMultiplexerIsAskedAgainAsAnyTerminal) {
    struct Case {
        const char* firstAnswer;
        bool askedAgain;
    };
    for (const Case& c : {Case{"\x1b[>41;379;0c\x1b[?63;1;4c", true}, Case{"x\x1b[>84;0;0c\x1b[?1;2c", false},
                          Case{"\x1b[?1;2c", false}}) {
        host::terminal::TerminalEnvironment environment;
        environment.multiplexer = true;
        environment.multiplexerName = "tmux";
        PseudoTerminal pty(100, 30, 1000, 600);
        std::string asked;
        std::thread terminal([&] {
            // Answers each round of questions when its device attributes request comes.
            // (For at most 3 s: a probe that asks less is not waited for.)
            int rounds = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (rounds < (c.askedAgain ? 2 : 1) && std::chrono::steady_clock::now() < until) {
                pollfd watch{pty.master, POLLIN, 0};
                if (poll(&watch, 1, 50) <= 0) continue;
                char bytes[256];
                const ssize_t n = read(pty.master, bytes, sizeof bytes);
                if (n <= 0) return;
                asked.append(bytes, static_cast<std::size_t>(n));
                const std::size_t requests = [&] {
                    std::size_t count = 0;
                    for (std::size_t at = asked.find("\x1b[c"); at != std::string::npos;
                         at = asked.find("\x1b[c", at + 1))
                        ++count;
                    return count;
                }();
                if (static_cast<int>(requests) <= rounds) continue;
                const std::string answer = rounds == 0 ? c.firstAnswer : "y\x1b_Gi=31;OK\x1b\\\x1b[?62;4c";
                EXPECT_EQ(write(pty.master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
                ++rounds;
            }
        });
        const auto abilities = host::terminal::probeInEnvironment(pty.slave, 1000, environment);
        terminal.join();
        SCOPED_TRACE(::testing::PrintToString(std::string(c.firstAnswer)));
        EXPECT_EQ(environment.multiplexer, !c.askedAgain);
        EXPECT_EQ(asked, c.askedAgain ? "\x1b[>c\x1b[c" + host::terminal::probeQuestions() : "\x1b[>c\x1b[c");
        EXPECT_EQ(abilities.kittyGraphics, c.askedAgain);
        EXPECT_EQ(abilities.sixel, c.askedAgain);
        // The keys typed meanwhile, in both rounds.
        EXPECT_EQ(abilities.typed.size(), std::string(c.firstAnswer).find('x') == 0 ? 1u : c.askedAgain ? 1u : 0u);
    }
}

TEST(TerminalProbe, TmuxsAnswerSaysPassthroughAndWhereThePaneIs) {
    using host::terminal::TmuxPane;
    struct Case {
        const char* answer;
        std::optional<TmuxPane> pane;
    };
    const Case cases[] = {
        {"1|0|0|on|bottom|256,bpaste,RGB,title\n", TmuxPane{true, 0, 0, true}},
        {"0|12|81|on|bottom|256,title\n", TmuxPane{false, 12, 81, false}},
        // A status line of two at the top moves the pane down.
        {"on|3|0|2|top|RGB\n", TmuxPane{true, 5, 0, true}},
        {"all|0|4|on|top|\n", TmuxPane{true, 1, 4, false}},
        {"1|0|0|off|top|RGB", TmuxPane{true, 0, 0, true}},
        {"1|x|0|on|bottom|RGB\n", std::nullopt},
        {"1|0|0|on|bottom\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto pane = host::terminal::parseTmuxAnswer(c.answer);
        ASSERT_EQ(pane.has_value(), c.pane.has_value()) << c.answer;
        if (!pane) continue;
        EXPECT_EQ(pane->passthrough, c.pane->passthrough) << c.answer;
        EXPECT_EQ(pane->top, c.pane->top) << c.answer;
        EXPECT_EQ(pane->left, c.pane->left) << c.answer;
        EXPECT_EQ(pane->trueColour, c.pane->trueColour) << c.answer;
    }
    EXPECT_EQ(host::terminal::tmuxPassthrough("\x1bPq#0!5~\x1b\\"), "\x1bPtmux;\x1b\x1bPq#0!5~\x1b\x1b\\\x1b\\");
}

// The program asks the tmux found on PATH; a stand-in there answers as told.
TEST(TerminalProbe, TmuxIsAskedAndWaitedForButNotForLong) {
    struct Case {
        const char* name;
        const char* script;  // the stand-in's body
        bool answered;
    };
    const Case cases[] = {
        {"answers and exits", "echo '1|0|0|on|bottom|RGB'", true},
        {"exits a moment after its answer", "echo '1|0|0|on|bottom|RGB'; exec >&-; sleep 0.2", true},
        {"answers and hangs", "echo '1|0|0|on|bottom|RGB'; sleep 5", false},
        {"fails", "echo '1|0|0|on|bottom|RGB'; exit 1", false},
    };
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cartoon-tmux-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (folder.string() + ":" + oldPath).c_str(), 1);
    for (const Case& c : cases) {
        const std::filesystem::path tmux = folder / "tmux";
        {
            std::ofstream file(tmux);
            file << "#!/bin/sh\n" << c.script << "\n";
        }
        std::filesystem::permissions(tmux, std::filesystem::perms::owner_all);
        const auto start = std::chrono::steady_clock::now();
        const auto pane = host::terminal::askTmux();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(pane.has_value(), c.answered) << c.name;
        EXPECT_LT(took, std::chrono::seconds(2)) << c.name;  // never the stand-in's 5 s
    }
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(folder);
}

// tmux and screen are known by what they set in their panes, also by the
// TERM they give a pane when TMUX does not come along (SSH).
TEST(TerminalProbe, AMultiplexerIsKnownByItsVariables) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> variables;
        const char* multiplexer;
        bool colours256;
    };
    const Case cases[] = {
        {{{"TERM", "xterm-256color"}}, "", true},
        {{{"TERM", "xterm"}}, "", false},
        {{{"TERM", "tmux-256color"}}, "tmux", true},
        {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "tmux"}}, "tmux", true},
        {{{"TERM", "screen"}}, "screen", false},
        {{{"TERM", "xterm"}, {"STY", "1234.pts-0.host"}}, "screen", false},
        // TMUX naming no server that answers: still inside tmux, as it says.
        {{{"TERM", "xterm"}, {"TMUX", "/nonexistent/socket,1,0"}}, "tmux", false},
    };
    const char* names[] = {"TERM", "TMUX", "TMUX_PANE", "STY", "TERM_PROGRAM", "COLORTERM"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    for (const Case& c : cases) {
        for (const char* name : names) unsetenv(name);
        for (const auto& [name, value] : c.variables) setenv(name, value, 1);
        const auto environment = host::terminal::TerminalEnvironment::fromProcess();
        EXPECT_EQ(environment.multiplexerName, c.multiplexer) << ::testing::PrintToString(c.variables);
        EXPECT_EQ(environment.multiplexer, std::string(c.multiplexer) != "");
        EXPECT_EQ(environment.colours256, c.colours256) << ::testing::PrintToString(c.variables);
        EXPECT_FALSE(environment.tmux);
    }
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

TEST(TerminalProbe, RouteChoiceIsKittyThenSixelThenHalfBlocks) {
    using host::terminal::TerminalAbilities;
    using host::terminal::TerminalEnvironment;
    const host::terminal::TerminalSize graphics{100, 30, 1000, 600}, cells{330, 110, 0, 0}, small{80, 24, 0, 0};
    const auto abilities = [](bool kitty, bool sixel, host::terminal::TerminalSize size) {
        TerminalAbilities a;
        a.answered = true;
        a.kittyGraphics = kitty;
        a.sixel = sixel;
        a.size = size;
        return a;
    };
    TerminalEnvironment trueColour;
    trueColour.trueColour = true;
    TerminalEnvironment tmux;
    tmux.multiplexer = true;
    tmux.multiplexerName = "tmux";
    TerminalEnvironment colours256;
    colours256.colours256 = true;
    struct Case {
        TerminalAbilities abilities;
        TerminalEnvironment environment;
        std::optional<Route> asked;
        std::optional<Route> chosen;
        const char* why;  // a part of the reason when nothing is chosen
    };
    const Case cases[] = {
        {abilities(true, true, graphics), {}, std::nullopt, Route::Kitty, ""},
        {abilities(false, true, graphics), {}, std::nullopt, Route::Sixel, ""},
        {abilities(false, false, cells), trueColour, std::nullopt, Route::Blocks, ""},
        {abilities(false, true, {330, 110, 0, 0}), trueColour, std::nullopt, Route::Blocks, ""},  // no pixel size
        {abilities(false, false, cells), {}, std::nullopt, std::nullopt, "24-bit colour"},
        {[&] {
             auto a = abilities(false, false, cells);
             a.trueColour = true;
             return a;
         }(),
         {},
         std::nullopt,
         Route::Blocks,
         ""},
        {abilities(false, false, small), trueColour, std::nullopt, std::nullopt, "320x100 text cells"},
        {abilities(false, false, small), tmux, std::nullopt, std::nullopt, "escape-time"},
        {abilities(false, false, cells), {}, Route::Blocks, Route::Blocks, ""},  // asked for: trusted
        {abilities(false, false, small), {}, Route::Blocks, std::nullopt, "does not fit"},
        {abilities(false, false, graphics), {}, Route::Sixel, Route::Sixel, ""},
        // No exact route fits: braille, in 24-bit colour or the 256 colours TERM names.
        {abilities(false, false, {200, 60, 0, 0}), trueColour, std::nullopt, Route::Braille, ""},
        {abilities(false, false, {160, 50, 0, 0}), colours256, std::nullopt, Route::Braille, ""},
        {abilities(false, false, {159, 60, 0, 0}), trueColour, std::nullopt, std::nullopt, "160x50 text cells"},
        {abilities(false, false, {200, 60, 0, 0}), {}, std::nullopt, std::nullopt, "256 colours for braille"},
        {abilities(false, false, small), {}, Route::Braille, std::nullopt, "does not fit"},
    };
    for (const Case& c : cases) {
        const auto choice = host::terminal::chooseRoute(c.abilities, c.environment, c.asked);
        EXPECT_EQ(choice.route, c.chosen) << choice.why;
        if (choice.route == Route::Braille) {
            EXPECT_EQ(choice.depth, c.environment.trueColour ? host::terminal::ColourDepth::TrueColour
                                                             : host::terminal::ColourDepth::Colours256);
        }
        if (!c.chosen) {
            EXPECT_NE(choice.why.find(c.why), std::string::npos) << choice.why;
        }
        EXPECT_EQ(choice.layout.has_value(), choice.route.has_value());
    }
}

// ---- the program in a pseudo-terminal ----------------------------------------------------

// The CPU time a running process has used, from /proc.
double processCpuSeconds(pid_t pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return 0;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* fields = std::strrchr(text, ')');
    if (!fields || n == 0) return 0;
    unsigned long user = 0, system = 0;
    // After the name: state, then 10 numbers, then user and system time.
    if (std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the terminal saw, and how the program ended.
struct TerminalRun {
    std::string output;
    int status = -1;     // the exit status, or 128 + the signal
    bool ended = false;  // within the time allowed
    bool settingsRestored = false;
    double secondsAfterAction = 0;
    double seconds = 0;     // from start to end
    double cpuSeconds = 0;  // the program's
    double cpuBeforeLastSecond = 0;
    double lastSecondCpuShare = 0;  // of one core, in the second before the action
    // With StallThenEscape, 1 + what was read before the stall ended (or the program, within it).
    std::size_t bytesBeforeResume = 0;
    bool escapeInStall = false;
    // Whether the terminal's output processing (OPOST) was on when the action came.
    bool outputProcessedAtAction = true;
};

enum class Action {
    Escape,
    Enter,
    Terminate,
    Quit,
    HangUp,
    AnyKey,
    Nothing,
    StallThenEscape,
    StallThenTwoTerminations,
    ResizeThenEscape
};

// Runs the program on a new pseudo-terminal of `columns` x `rows` cells (and
// pixels, if given) that answers the program's questions with `answers`.
// Once the picture (or `trigger`) has shown for `showSeconds`, does `action`;
// with `onceQuiet`, not before a whole second in which the program used
// less than 0.3 s of processor time (its drawing over, however slow the
// build), or 25 s later than that at the latest.
TerminalRun runInTerminal(std::vector<std::string> arguments, const std::vector<std::string>& environment, winsize size,
                          const std::string& answers, Action action, double showSeconds = 1.5,
                          const std::string& trigger = "\x1b[?1049h", bool controllingTerminal = true,
                          bool onceQuiet = false) {
    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    termios before{};
    tcgetattr(slave, &before);
    arguments.insert(arguments.begin(), CARTOON_BINARY);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (controllingTerminal) ioctl(slave, TIOCSCTTY, 0);  // else no SIGHUP when it goes away
        for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
        close(master);
        close(slave);
        // Without a display; only what the case gives.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "COLORTERM", "TMUX", "STY"})
            unsetenv(name);
        setenv("TERM", "xterm-256color", 1);
        for (const std::string& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> argv;
        for (std::string& word : arguments) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> shown, acted, marked;
    bool answered = false;
    int waitStatus = 0;
    // StallThenEscape: the terminal reads nothing for 2.5 s (a stalled link),
    // with Escape typed 1 s into it.
    std::optional<Clock::time_point> resumeReading;
    std::optional<Clock::time_point> resized;
    int signalsSent = 0;
    rusage usage{};
    // Long enough for a sanitizer's build on a busy machine; a run that ends sooner stops at once.
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (wait4(child, &waitStatus, WNOHANG, &usage) == child) {
            run.ended = true;
            break;
        }
        pollfd watch{master, POLLIN, 0};
        const bool stalled = resumeReading && Clock::now() < *resumeReading;
        if (resumeReading && !stalled && run.bytesBeforeResume == 0) run.bytesBeforeResume = run.output.size() + 1;
        if (action == Action::StallThenEscape && stalled && Clock::now() - *acted > std::chrono::seconds(1) &&
            !run.escapeInStall) {
            EXPECT_EQ(write(master, "\x1b", 1), 1);
            run.escapeInStall = true;
        }
        if (action == Action::StallThenTwoTerminations && stalled) {
            // The first asks for the orderly end, which waits for the terminal; the second kills.
            const auto since = Clock::now() - *acted;
            if (since > std::chrono::milliseconds(500) && signalsSent == 0) kill(child, SIGTERM), ++signalsSent;
            if (since > std::chrono::milliseconds(1000) && signalsSent == 1) kill(child, SIGTERM), ++signalsSent;
        }
        // Escape does nothing while the drawing lasts (longer on a slow or
        // sanitized build): it is typed again every 2 s until the program ends.
        if (action == Action::Escape && acted && Clock::now() - *acted > std::chrono::seconds(2)) {
            EXPECT_EQ(write(master, "\x1b", 1), 1);
            acted = Clock::now();
        }
        // After a resize, Escape every 2 s from 1 s on: it does nothing while
        // the drawing lasts.
        if (resized && Clock::now() - *resized > std::chrono::seconds(1)) {
            EXPECT_EQ(write(master, "\x1b", 1), 1);
            resized = Clock::now() + std::chrono::seconds(1);
        }
        if (stalled) {
            usleep(10000);
        } else if (master >= 0 && poll(&watch, 1, 10) > 0) {
            char bytes[65536];
            const ssize_t n = read(master, bytes, sizeof bytes);
            if (n > 0) run.output.append(bytes, static_cast<std::size_t>(n));
        } else if (master < 0) {
            usleep(10000);
        }
        if (!answered && !answers.empty() && run.output.find("\x1b[c") != std::string::npos) {
            answered = write(master, answers.data(), answers.size()) > 0;
        }
        if (!shown && run.output.find(trigger) != std::string::npos) shown = Clock::now();
        if (shown && !marked && Clock::now() - *shown > std::chrono::duration<double>(showSeconds - 1.0)) {
            marked = Clock::now();
            run.cpuBeforeLastSecond = processCpuSeconds(child);
        }
        bool due = shown && !acted && Clock::now() - *shown > std::chrono::duration<double>(showSeconds);
        if (due && onceQuiet) {
            // Only at the end of a whole second: its share, and a new second
            // begun when it was not quiet.
            const double seconds = std::chrono::duration<double>(Clock::now() - *marked).count();
            if (seconds < 1.0) {
                due = false;
            } else {
                const double share = (processCpuSeconds(child) - run.cpuBeforeLastSecond) / seconds;
                const bool late = Clock::now() - *shown > std::chrono::duration<double>(showSeconds + 25.0);
                due = share < 0.3 || late;
                if (!due) {
                    marked = Clock::now();
                    run.cpuBeforeLastSecond = processCpuSeconds(child);
                }
            }
        }
        if (due) {
            acted = Clock::now();
            termios during{};
            tcgetattr(slave, &during);
            run.outputProcessedAtAction = (during.c_oflag & OPOST) != 0;
            if (marked) {
                run.lastSecondCpuShare = (processCpuSeconds(child) - run.cpuBeforeLastSecond) /
                                         std::chrono::duration<double>(*acted - *marked).count();
            }
            switch (action) {
                case Action::Escape: EXPECT_EQ(write(master, "\x1b", 1), 1); break;
                case Action::AnyKey: EXPECT_EQ(write(master, "x", 1), 1); break;
                case Action::Enter: EXPECT_EQ(write(master, "\r", 1), 1); break;
                case Action::Terminate: kill(child, SIGTERM); break;
                case Action::HangUp:
                    close(master);
                    master = -1;
                    break;
                case Action::Nothing: break;
                case Action::StallThenEscape:
                case Action::StallThenTwoTerminations:
                    resumeReading = Clock::now() + std::chrono::milliseconds(2500);
                    break;
                case Action::Quit: kill(child, SIGQUIT); break;
                case Action::ResizeThenEscape: {
                    const winsize larger{static_cast<unsigned short>(size.ws_row + 20),
                                         static_cast<unsigned short>(size.ws_col + 40),
                                         static_cast<unsigned short>(size.ws_xpixel ? size.ws_xpixel + 400 : 0),
                                         static_cast<unsigned short>(size.ws_ypixel ? size.ws_ypixel + 400 : 0)};
                    ioctl(master, TIOCSWINSZ, &larger);  // the program gets SIGWINCH
                    resized = Clock::now();
                    break;
                }
            }
        }
    }
    if (!run.ended) {
        kill(child, SIGKILL);
        waitpid(child, &waitStatus, 0);
    }
    if (resumeReading && run.bytesBeforeResume == 0) run.bytesBeforeResume = run.output.size() + 1;
    if (acted) run.secondsAfterAction = std::chrono::duration<double>(Clock::now() - *acted).count();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Whatever was still on its way.
    for (pollfd watch{master, POLLIN, 0}; master >= 0 && poll(&watch, 1, 50) > 0;) {
        char bytes[65536];
        const ssize_t n = read(master, bytes, sizeof bytes);
        if (n <= 0) break;
        run.output.append(bytes, static_cast<std::size_t>(n));
    }
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    termios after{};
    tcgetattr(slave, &after);
    run.settingsRestored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                           after.c_oflag == before.c_oflag && after.c_cc[VMIN] == before.c_cc[VMIN] &&
                           after.c_cc[VTIME] == before.c_cc[VTIME];
    if (master >= 0) close(master);
    close(slave);
    return run;
}

// Where the bytes that put the terminal back begin.
std::size_t closingStart(const std::string& output) {
    std::size_t closing = output.rfind("\x1b[0m\x1b[2J\x1b[?7h");
    for (const char* before : {"\x1b[<u", "\x1b_Ga=d,d=A,q=2\x1b\\"}) {
        const std::size_t at = output.rfind(before, closing);
        if (at != std::string::npos && closing - at < 40) closing = at;
    }
    return closing;
}

// The screen is put back: the normal screen, the cursor, wrapping, the
// keyboard protocol, and nothing sent after that but text.
void expectRestored(const TerminalRun& run) {
    EXPECT_TRUE(run.settingsRestored) << "the terminal's line settings were not put back";
    const std::size_t entered = run.output.find("\x1b[?1049h");
    const std::size_t left = run.output.rfind("\x1b[?1049l");
    ASSERT_NE(entered, std::string::npos);
    ASSERT_NE(left, std::string::npos) << "the alternate screen was never left";
    EXPECT_GT(left, entered);
    const std::string ending = run.output.substr(std::min(closingStart(run.output), run.output.size()));
    EXPECT_NE(ending.find("\x1b[?25h"), std::string::npos) << "the cursor stays hidden";
    EXPECT_EQ(run.output.find("\x1b_G", left), std::string::npos);
    EXPECT_EQ(run.output.find("\x1bP", left), std::string::npos);
    if (run.output.find("\x1b[>1u") != std::string::npos) {
        EXPECT_NE(ending.find("\x1b[<u"), std::string::npos) << "kitty's keyboard protocol left on";
    }
}

std::array<svc::Page, svc::kPageCount> dumpedPages(const std::string& directory) {
    std::array<svc::Page, svc::kPageCount> pages{};
    for (int p = 0; p < svc::kPageCount; ++p) {
        svc::RgbPalette palette{};
        std::string error;
        EXPECT_TRUE(host::readPagePng(directory + "/page" + std::to_string(p) + ".png", pages[p], palette, error))
            << error;
    }
    return pages;
}

// The picture the terminal showed last, decoded from everything it was sent.
svc::Page lastPicture(Route route, const std::string& output, const TerminalRun&, winsize size) {
    const svc::RgbPalette palette = svc::standardPalette();
    const std::size_t entered = output.find("\x1b[?1049h");
    const std::size_t closing = closingStart(output);
    const std::string shown = output.substr(entered, closing - entered);
    host::terminal::TerminalSize terminalSize{size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel};
    const auto layout = host::terminal::fitPicture(route, terminalSize);
    EXPECT_TRUE(layout);
    if (!layout) return {};
    switch (route) {
        case Route::Kitty: {
            KittyTerminal terminal;
            terminal.feed(shown);
            return terminal.shownPage(palette, *layout);
        }
        case Route::Sixel: {
            const SixelImage image = decodeSixel(shown.substr(shown.rfind("\x1bP")));
            std::vector<int> units(image.units.size());
            for (std::size_t i = 0; i < units.size(); ++i)
                units[i] = image.units[i] < 0 ? -1 : nearestColour(palette, image.registers.at(image.units[i]));
            return shrink(units, image.width, image.height, *layout);
        }
        case Route::Blocks: {
            CellTerminal terminal(size.ws_col, size.ws_row);
            terminal.feed(shown.substr(shown.find("\x1b[2J") + 4));
            return terminal.picture(palette, *layout);
        }
        case Route::Braille: {
            // Each lit dot in its cell's colour, as brailleView gives a page.
            BrailleTerminal terminal(size.ws_col, size.ws_row);
            terminal.feed(shown.substr(shown.find("\x1b[2J") + 4));
            const svc::Page lit = terminal.litDots(*layout);
            svc::Page view{};
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    if (!lit[y * kW + x]) continue;
                    const BrailleTerminal::Cell& cell = terminal.at(layout->row + y / 4, layout->column + x / 2);
                    const int colour = BrailleTerminal::colourNumber(palette, cell.foreground, cell.foreground256);
                    view[y * kW + x] = static_cast<std::uint8_t>(std::max(colour, 0));
                }
            return view;
        }
    }
    return {};
}

TEST(TerminalProgram, EveryRouteShowsThePicturesPagesExactlyAndEscapeRestoresTheTerminal) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        winsize size;
        std::string answers;
        Route route;
    };
    const std::string kitty = "\x1b_Gi=31;OK\x1b\\\x1b[?1u\x1b[?62;22c";
    const std::string sixel = "\x1b[?63;1;4c";
    const Case cases[] = {
        // Chosen from the terminal's answers, without --terminal (no display).
        {{}, {}, {40, 100, 1000, 800}, kitty, Route::Kitty},
        {{"--terminal"}, {}, {40, 100, 1000, 800}, sixel, Route::Sixel},
        {{"--terminal"}, {"COLORTERM=truecolor"}, {110, 330, 0, 0}, "\x1b[?62c", Route::Blocks},
        // No exact route fits 160x50 cells: braille, with the 256 colours TERM names.
        {{}, {}, {50, 160, 0, 0}, "\x1b[?62c", Route::Braille},
        // Asked for, from a terminal that answers nothing.
        {{"--terminal=blocks"}, {}, {100, 320, 0, 0}, "", Route::Blocks},
        {{"--terminal=kitty"}, {}, {40, 100, 1000, 800}, "", Route::Kitty},
        {{"--terminal=braille"}, {"COLORTERM=truecolor"}, {50, 160, 0, 0}, "", Route::Braille},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        const std::string directory =
            testing::TempDir() + "terminal-pages-" + host::terminal::routeName(c.route) + std::to_string(++caseNumber);
        std::filesystem::remove_all(directory);
        std::vector<std::string> arguments = c.arguments;
        for (const char* word : {"--stroke-ms", "0.2", "--dump-pages"}) arguments.push_back(word);
        arguments.push_back(directory);
        const TerminalRun run = runInTerminal(arguments, c.environment, c.size, c.answers, Action::Escape, 2.5);
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " as " + host::terminal::routeName(c.route));
        ASSERT_TRUE(run.ended) << "Escape did not end the program";
        EXPECT_EQ(run.status, 0);
        EXPECT_LT(run.secondsAfterAction, 1.0);
        EXPECT_FALSE(run.outputProcessedAtAction) << "the frames go through the kernel's output processing";
        expectRestored(run);
        // "1" on the normal screen before the picture, which then shows exactly one of the replay's pages.
        EXPECT_NE(run.output.find("1\r\n\x1b[?1049h"), std::string::npos);
        const auto pages = dumpedPages(directory);
        const svc::Page last = lastPicture(c.route, run.output, run, c.size);
        int matching = 0;
        // Braille: every dot in its place, in its cell's colour.
        for (int p = 1; p <= 6; ++p)
            matching += differingDots(last, c.route == Route::Braille ? brailleView(pages[p]) : pages[p]) == 0;
        EXPECT_EQ(matching, 1) << "the last picture shown is not one of the six pages";
        EXPECT_GT(differingDots(pages[1], svc::Page{}), 1000) << "the drawing was not complete";
        // Said on standard error (the terminal here) when braille is chosen, not asked for.
        const bool approximate = run.output.find("the colours are approximate") != std::string::npos;
        EXPECT_EQ(approximate, c.route == Route::Braille && c.arguments.empty());
        if (c.route == Route::Kitty && !c.answers.empty()) {
            EXPECT_NE(run.output.find("\x1b[>1u"), std::string::npos) << "kitty's keyboard protocol not used";
        }
    }
}

TEST(TerminalProgram, SignalsAndAHangUpEndItWithTheTerminalPutBack) {
    const winsize size{100, 320, 0, 0};
    const TerminalRun terminated = runInTerminal({"--terminal=blocks"}, {}, size, "", Action::Terminate);
    ASSERT_TRUE(terminated.ended);
    EXPECT_LT(terminated.secondsAfterAction, 1.0);
    expectRestored(terminated);

    // SIGQUIT kills at once, and still the terminal is put back.
    const TerminalRun quit = runInTerminal({"--terminal=blocks"}, {}, size, "", Action::Quit);
    ASSERT_TRUE(quit.ended);
    EXPECT_EQ(quit.status, 128 + SIGQUIT);
    expectRestored(quit);

    // A second SIGTERM while the orderly end waits for a terminal that takes
    // nothing: killed at once, the terminal's settings put back all the same.
    const TerminalRun twice =
        runInTerminal({"--terminal=blocks", "--stroke-ms", "0.2"}, {}, size, "", Action::StallThenTwoTerminations, 2.5);
    ASSERT_TRUE(twice.ended);
    EXPECT_EQ(twice.status, 128 + SIGTERM);
    expectRestored(twice);

    // The terminal goes away (the SSH link drops), and no SIGHUP says so (it
    // is not the program's controlling terminal): the program notices and ends.
    const TerminalRun hungUp =
        runInTerminal({"--terminal=blocks"}, {}, size, "", Action::HangUp, 1.5, "\x1b[?1049h", false);
    ASSERT_TRUE(hungUp.ended) << "still running after the terminal went away";
    EXPECT_LT(hungUp.secondsAfterAction, 2.0);
}

TEST(TerminalProgram, KeysInTheReplayActOnEveryPress) {
    struct Case {
        std::vector<std::string> arguments;
        Action key;
        const char* what;
    };
    const Case cases[] = {
        // One Enter ends the replay: it is handed to the poll that reads Enter.
        // The drawing is cut at its first stroke (a scripted Enter), so that
        // the Enter typed comes in the replay however slow the build is.
        {{"--terminal=blocks", "--keys", "enter@1", "--stroke-ms", "0.2"}, Action::Enter, "one Enter"},
        // Pages of 2300 s: Escape still acts at once.
        {{"--terminal=blocks", "--stroke-ms", "0.2", "--pass-ms", "100000"}, Action::Escape, "Escape in a long pause"},
        {{"--terminal=blocks", "--stroke-ms", "0.2", "--pass-ms", "100000"}, Action::Enter, "Enter in a long pause"},
    };
    for (const Case& c : cases) {
        // In a long pause the key comes once the drawing (0.8 s nominal) is
        // over, which in a sanitizer's build can take a quarter of a minute.
        const bool longPause = c.arguments.back() == "100000";
        const TerminalRun run = runInTerminal(c.arguments, {}, {100, 320, 0, 0}, "", c.key, longPause ? 3.0 : 2.0,
                                              "\x1b[?1049h", true, longPause);
        ASSERT_TRUE(run.ended) << c.what << " did not end the program";
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_LT(run.secondsAfterAction, 1.0) << c.what;
        if (longPause) {
            // In a long pause the program waits without a busy loop, even with a
            // frame bigger than the terminal's buffer (a loose bound: a spin takes a core).
            EXPECT_LT(run.lastSecondCpuShare, 0.3) << c.what;
        }
    }
}

TEST(TerminalProgram, AfterAResizeThePictureIsRedrawnCentredInTheNewSize) {
    struct Case {
        std::string route;
        winsize size, larger;  // larger: as the test makes it
        Route expected;
    };
    const Case cases[] = {
        {"blocks", {100, 320, 0, 0}, {120, 360, 0, 0}, Route::Blocks},
        {"kitty", {40, 100, 1000, 800}, {60, 140, 1400, 1200}, Route::Kitty},
    };
    for (const Case& c : cases) {
        const std::string directory = testing::TempDir() + "terminal-resize-" + c.route;
        std::filesystem::remove_all(directory);
        const TerminalRun run =
            runInTerminal({"--terminal=" + c.route, "--stroke-ms", "0.2", "--dump-pages", directory}, {}, c.size, "",
                          Action::ResizeThenEscape, 2.5);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0);
        const auto pages = dumpedPages(directory);
        // Decoded at the new size's layout: it must be one of the pages there.
        const svc::Page last = lastPicture(c.expected, run.output, run, c.larger);
        int matching = 0;
        for (int p = 1; p <= 6; ++p) matching += differingDots(last, pages[p]) == 0;
        EXPECT_EQ(matching, 1) << c.route << ": not redrawn at the new size";
    }
}

TEST(TerminalProgram, AStalledTerminalGetsNoQueueOfFrames) {
    // Half blocks at 320x100 cells: frames of up to 92 KB, far more than the
    // terminal's buffer. While the terminal reads nothing, frames are dropped
    // and Escape is still read; afterwards only the frame begun (or, if the
    // end gives up on it within the stall, what the terminal's queue kept of
    // it), the end and the report follow.
    const TerminalRun run = runInTerminal({"--terminal=blocks", "--stroke-ms", "0.2"}, {"CARTOON_REPORT_TIMING=1"},
                                          {100, 320, 0, 0}, "", Action::StallThenEscape, 2.5);
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(run.escapeInStall);
    ASSERT_GT(run.bytesBeforeResume, 0u);
    EXPECT_EQ(run.status, 0);
    expectRestored(run);
    EXPECT_LT(run.output.size() - (run.bytesBeforeResume - 1), 300'000u)
        << "frames were queued while the terminal stalled";
    EXPECT_LT(run.secondsAfterAction, 2.5 + 1.0) << "the end waited for more than the stall";
    const std::size_t report = run.output.find("frames sent, ");
    ASSERT_NE(report, std::string::npos);
    EXPECT_GT(std::atoi(run.output.c_str() + report + 13), 0) << "no frame was dropped";
}

// While the picture shows, what is written goes out as it is (no line end
// turned into two); the text after it has its line ends as before.
TEST(TerminalProgram, TextAfterThePictureHasItsLineEnds) {
    const TerminalRun run = runInTerminal({"--terminal=braille", "--stroke-ms", "0.2"}, {"CARTOON_REPORT_TIMING=1"},
                                          {50, 160, 0, 0}, "", Action::Escape, 2.5);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.outputProcessedAtAction);
    expectRestored(run);
    const std::size_t report = run.output.find("frames sent, ", closingStart(run.output));
    ASSERT_NE(report, std::string::npos);
    const std::size_t end = run.output.find('\n', report);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(run.output[end - 1], '\r') << "the line after the picture has no carriage return";
}

TEST(TerminalProgram, ATerminalThatCannotShowThePictureIsToldSo) {
    const winsize size{24, 80, 0, 0};
    // Asked for: status 2 and the reason, the terminal as it was, no alternate screen.
    const TerminalRun asked = runInTerminal({"--terminal"}, {}, size, "", Action::Nothing);
    ASSERT_TRUE(asked.ended);
    EXPECT_EQ(asked.status, 2);
    EXPECT_TRUE(asked.settingsRestored);
    EXPECT_NE(asked.output.find("cannot show every dot"), std::string::npos) << asked.output;
    EXPECT_EQ(asked.output.find("\x1b[?1049h"), std::string::npos);
    const TerminalRun tooSmall = runInTerminal({"--terminal=blocks"}, {}, size, "", Action::Nothing);
    EXPECT_EQ(tooSmall.status, 2);
    EXPECT_NE(tooSmall.output.find("320x100 text cells"), std::string::npos) << tooSmall.output;
    // Not asked for: the no-display failure report and its prompt as before,
    // and one line that says the terminal cannot show it either.
    const TerminalRun unasked = runInTerminal({}, {}, size, "", Action::AnyKey, 0.2, "Hit any key");
    ASSERT_TRUE(unasked.ended);
    EXPECT_EQ(unasked.status, 5);
    EXPECT_TRUE(unasked.settingsRestored);
    EXPECT_NE(unasked.output.find("Illegal function call"), std::string::npos) << unasked.output;
    EXPECT_NE(unasked.output.find("), and this terminal shows no pictures; what works here"), std::string::npos)
        << unasked.output;
}

// A failure while the picture is shown: the report is written over the
// picture, the prompt waits for a key, and afterwards the terminal is as it
// was with the report repeated on the normal screen (not the prompt). Pause
// (kitty's keyboard protocol reports it) holds the prompt: the key after it
// only goes on, and the prompt waits for a key of its own.
TEST(TerminalHost, AFailureReportIsShownOnThePictureAndKeptAfterTheEnd) {
    const winsize size{100, 320, 0, 0};
    const struct {
        const char* what;
        std::vector<std::string> keys;  // typed one by one
    } cases[] = {
        {"a key", {"x"}},
        {"Pause, Enter to go on, then a key", {"\x1b[57362u", "\r", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        termios before{};
        tcgetattr(slave, &before);
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
            close(master);
            host::terminal::TerminalSettings settings;
            settings.route = Route::Blocks;
            std::string why;
            auto terminal = host::terminal::TerminalHost::open(settings, {}, why);
            if (!terminal) _exit(100);
            static const svc::ProgramEntry entry{[] {},
                                                 [] {
                                                     svc::printLine("1");
                                                     svc::setScreenMode(7, svc::kOmitted, 1, 0);
                                                     svc::raiseFailure(svc::kFailureIllegalFunctionCall);
                                                 }};
            const int status = svc::runProgram(*terminal, entry, nullptr);
            terminal.reset();
            _exit(status);
        }
        std::string output;
        std::size_t typed = 0;
        int waitStatus = 0;
        bool ended = false;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            if (waitpid(child, &waitStatus, WNOHANG) == child) {
                ended = true;
                EXPECT_EQ(typed, c.keys.size()) << "the prompt ended before its own key";
                break;
            }
            pollfd watch{master, POLLIN, 0};
            if (poll(&watch, 1, 20) > 0) {
                char bytes[65536];
                const ssize_t n = read(master, bytes, sizeof bytes);
                if (n > 0) output.append(bytes, static_cast<std::size_t>(n));
            }
            if (typed < c.keys.size() &&
                std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500 + 400 * typed)) {
                EXPECT_EQ(write(master, c.keys[typed].data(), c.keys[typed].size()),
                          static_cast<ssize_t>(c.keys[typed].size()));
                ++typed;
            }
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &waitStatus, 0);
        }
        for (pollfd watch{master, POLLIN, 0}; poll(&watch, 1, 50) > 0;) {
            char bytes[65536];
            const ssize_t n = read(master, bytes, sizeof bytes);
            if (n <= 0) break;
            output.append(bytes, static_cast<std::size_t>(n));
        }
        termios after{};
        tcgetattr(slave, &after);
        close(master);
        close(slave);
        ASSERT_TRUE(ended) << "the failure prompt did not end at a key";
        EXPECT_EQ(WEXITSTATUS(waitStatus), svc::kFailureIllegalFunctionCall);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        TerminalRun run;
        run.output = output;
        run.settingsRestored = true;
        expectRestored(run);
        // On the picture: the report's text, in white.
        const svc::Page last = lastPicture(Route::Blocks, output, run, size);
        EXPECT_GT(std::count(last.begin(), last.end(), 15), 100) << "no report on the picture";
        // After it: the report line again, not the prompt.
        const std::string afterEnd = output.substr(output.rfind("\x1b[?1049l"));
        EXPECT_NE(afterEnd.find("Illegal function call in module KESO"), std::string::npos) << afterEnd;
        EXPECT_EQ(afterEnd.find("Hit any key"), std::string::npos) << afterEnd;
        EXPECT_NE(output.find("1\r\n\x1b[?1049h"), std::string::npos);
    }
}

}  // namespace
