// Scales a page to a window of any size: nearest neighbour, at 4:3 (as a CRT
// showed 320x200) or with square pixels, centred, with black bars.
#pragma once

#include <cstdint>
#include <vector>

#include "services/host.h"

namespace host {

class PictureScaler {
public:
    // The output's size in pixels; recomputes the pixel maps when it changed.
    void setOutput(int width, int height, bool aspectCorrection);
    // Writes the page through `colours` (one 32-bit pixel per colour number)
    // into `out`, `pitch` pixels per row.
    void draw(const svc::Page& page, const std::uint32_t (&colours)[16], std::uint32_t* out, int pitch) const;

    int pictureLeft() const { return left_; }
    int pictureTop() const { return top_; }
    int pictureWidth() const { return static_cast<int>(columnSource_.size()); }
    int pictureHeight() const { return static_cast<int>(rowSource_.size()); }

private:
    int width_ = -1, height_ = -1;
    bool aspect_ = true;
    int left_ = 0, top_ = 0;
    std::vector<int> columnSource_;  // for each output column of the picture, its page column
    std::vector<int> rowSource_;     // for each output row of the picture, its page row
};

}  // namespace host
