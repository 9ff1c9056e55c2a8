// A short note drawn over the window's picture, e.g. where a screenshot went:
// a few lines in the program's own 8x8 font, white on a dimmed box at the
// foot of the picture. It goes onto the window's surface only, after the
// picture: never into a page, and so never into a screenshot, which is made
// from the page.
#pragma once

#include <string>
#include <vector>

struct SDL_Surface;

namespace host {

// How a note fits a window: its lines as drawn (in Latin-1, the font's
// characters; a line too long has its middle cut out), the size of one
// font dot in window pixels, and the box's size in window pixels.
struct NoteLayout {
    std::vector<std::string> lines;
    int scale = 1;
    int width = 0, height = 0;
};

// The lines are UTF-8; `width` and `height` are the window's. The dots grow
// with the window (one window pixel a dot up to 240 rows, as at the
// smallest window), as long as the longest line fits across.
NoteLayout layOutNote(const std::vector<std::string>& lines, int width, int height);

class PictureNote {
public:
    PictureNote() = default;
    ~PictureNote();
    PictureNote(const PictureNote&) = delete;
    PictureNote& operator=(const PictureNote&) = delete;

    void show(std::vector<std::string> lines);
    void hide();
    bool shown() const { return !lines_.empty(); }

    // Over `target`, at the lower left of the picture's place in it (the
    // picture's left edge, and the row below its last).
    void drawOver(SDL_Surface* target, int pictureLeft, int pictureBottom);

private:
    // The box, drawn for this layout: drawn again only when the text or the
    // window's size changes.
    void render(const NoteLayout& layout);

    std::vector<std::string> lines_;
    SDL_Surface* box_ = nullptr;
    NoteLayout drawn_;
};

}  // namespace host
