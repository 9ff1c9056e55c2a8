#include "host/window/picture_note.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "services/font8x8.h"

namespace host {

namespace {

constexpr int kGlyph = 8;                // dots across and down a character
constexpr int kPadding = 4;              // dots between the box's edge and the text
constexpr int kLineGap = 2;              // dots between lines
constexpr int kRowsPerDot = 240;         // window rows for each dot's size in pixels
constexpr std::uint8_t kBoxAlpha = 176;  // the picture shows dimly through the box

// UTF-8 as the font's Latin-1 characters; anything else (other scripts, a
// control character, a broken sequence) is a question mark.
std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        unsigned codePoint = 0;
        std::size_t length = 1;
        if (byte < 0x80) {
            codePoint = byte;
        } else if ((byte & 0xE0) == 0xC0 && i + 1 < utf8.size() && (utf8[i + 1] & 0xC0) == 0x80) {
            codePoint = ((byte & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
            length = 2;
        } else {
            codePoint = 0xFFFD;
            // A longer sequence stands for one character: skip its continuation bytes.
            while (i + length < utf8.size() && (utf8[i + length] & 0xC0) == 0x80) ++length;
        }
        const bool printable = (codePoint >= 0x20 && codePoint < 0x7F) || (codePoint >= 0xA0 && codePoint < 0x100);
        out += printable ? static_cast<char>(codePoint) : '?';
        i += length;
    }
    return out;
}

// A line of at most `most` characters: a longer one keeps its start and its
// end (the folder's start and the file's name) around "...".
std::string fitted(const std::string& line, std::size_t most) {
    if (line.size() <= most || most < 5) return line.substr(0, most);
    const std::size_t head = (most - 3) / 2;
    const std::size_t tail = most - 3 - head;
    return line.substr(0, head) + "..." + line.substr(line.size() - tail);
}

}  // namespace

NoteLayout layOutNote(const std::vector<std::string>& lines, int width, int height) {
    NoteLayout layout;
    const std::size_t most = static_cast<std::size_t>(std::max(1, (width - 2 * kPadding) / kGlyph));
    std::size_t longest = 0;
    for (const std::string& line : lines) {
        layout.lines.push_back(fitted(latin1(line), most));
        longest = std::max(longest, layout.lines.back().size());
    }
    const int across = static_cast<int>(longest) * kGlyph + 2 * kPadding;
    const int count = static_cast<int>(layout.lines.size());
    const int down = count * kGlyph + std::max(0, count - 1) * kLineGap + 2 * kPadding;
    layout.scale = std::max(1, height / kRowsPerDot);
    while (layout.scale > 1 && across * layout.scale > width) --layout.scale;
    layout.width = across * layout.scale;
    layout.height = down * layout.scale;
    return layout;
}

PictureNote::~PictureNote() { hide(); }

void PictureNote::show(std::vector<std::string> lines) {
    hide();
    lines_ = std::move(lines);
}

void PictureNote::hide() {
    lines_.clear();
    if (box_) SDL_FreeSurface(box_);
    box_ = nullptr;
    drawn_ = {};
}

void PictureNote::render(const NoteLayout& layout) {
    if (box_) SDL_FreeSurface(box_);
    box_ = SDL_CreateRGBSurfaceWithFormat(0, layout.width, layout.height, 32, SDL_PIXELFORMAT_ARGB8888);
    drawn_ = layout;
    if (!box_) return;
    SDL_FillRect(box_, nullptr, SDL_MapRGBA(box_->format, 0, 0, 0, kBoxAlpha));
    const Uint32 ink = SDL_MapRGBA(box_->format, 0xFF, 0xFF, 0xFF, 0xFF);
    const int dot = layout.scale;
    for (std::size_t n = 0; n < layout.lines.size(); ++n) {
        const int top = (kPadding + static_cast<int>(n) * (kGlyph + kLineGap)) * dot;
        const std::string& line = layout.lines[n];
        for (std::size_t c = 0; c < line.size(); ++c) {
            const auto& glyph = svc::kFont8x8[static_cast<unsigned char>(line[c])];
            const int left = (kPadding + static_cast<int>(c) * kGlyph) * dot;
            for (int row = 0; row < kGlyph; ++row)
                for (int bit = 0; bit < kGlyph; ++bit) {
                    if (!(glyph[row] & (0x80 >> bit))) continue;
                    SDL_Rect square{left + bit * dot, top + row * dot, dot, dot};
                    SDL_FillRect(box_, &square, ink);
                }
        }
    }
    SDL_SetSurfaceBlendMode(box_, SDL_BLENDMODE_BLEND);
}

void PictureNote::drawOver(SDL_Surface* target, int pictureLeft, int pictureBottom) {
    if (!target || lines_.empty()) return;
    const NoteLayout layout = layOutNote(lines_, target->w, target->h);
    if (!box_ || layout.lines != drawn_.lines || layout.scale != drawn_.scale) render(layout);
    if (!box_) return;
    // A box's margin from the picture's lower left corner; within the window
    // when the picture is narrower than the note.
    const int margin = kPadding * layout.scale;
    SDL_Rect place{std::max(0, std::min(pictureLeft + margin, target->w - layout.width)),
                   std::max(0, pictureBottom - margin - layout.height), layout.width, layout.height};
    SDL_BlitSurface(box_, nullptr, target, &place);
}

}  // namespace host
