// Scales a page to a window of any size, at 4:3 (as a CRT showed 320x200)
// or with square pixels, centred, with black bars.
//
// - sharp (the default): each page pixel is first repeated the largest whole
//   number of times that fits, then the rest of the way is scaled with
//   linear filtering, so all dots are the same size and only their edges are
//   softened by at most one output pixel;
// - nearest: each output pixel shows the page pixel under its centre (dots
//   differ by one output pixel in size when the scale is not whole);
// - integer: whole multiples only, across and down chosen separately so that
//   the shape comes as close to the wanted one as whole multiples allow.
#pragma once

#include <cstdint>
#include <vector>

#include "host/common/scaling.h"
#include "services/host.h"

namespace host {

// The picture's shape in page pixels: 320 by 240 at 4:3, as a CRT showed
// 320x200, or 320 by 200 with square pixels.
constexpr int pictureShapeHeight(bool aspectCorrection) { return aspectCorrection ? 240 : svc::kPageHeight; }

class PictureScaler {
public:
    // The output's size in pixels; recomputes the pixel maps when it changed.
    void setOutput(int width, int height, bool aspectCorrection, Scaling scaling = Scaling::Sharp);
    // Writes the page through `colours` (one 32-bit pixel per colour number)
    // into `out`, `pitch` pixels per row.
    void draw(const svc::Page& page, const std::uint32_t (&colours)[16], std::uint32_t* out, int pitch);

    int pictureLeft() const { return left_; }
    int pictureTop() const { return top_; }
    int pictureWidth() const { return static_cast<int>(columnTaps_.size()); }
    int pictureHeight() const { return static_cast<int>(rowTaps_.size()); }

    // Where one output pixel takes its colour from along one axis: page
    // pixel `first`, mixed with `second` by `weight` 256ths (0: `first` alone).
    struct Tap {
        int first, second, weight;
    };
    const std::vector<Tap>& columnTaps() const { return columnTaps_; }
    const std::vector<Tap>& rowTaps() const { return rowTaps_; }

private:
    // Output columns side by side that show one page column alone, or one
    // output column that mixes two.
    struct ColumnRun {
        int start, count;
        Tap tap;
    };
    // One output row of the picture from page rows `rowTap`, into `out`.
    void drawRow(const svc::Page& page, const std::uint32_t (&colours)[16], const Tap& rowTap,
                 std::uint32_t* out) const;

    int width_ = -1, height_ = -1;
    bool aspect_ = true;
    Scaling scaling_ = Scaling::Sharp;
    int left_ = 0, top_ = 0;
    std::vector<Tap> columnTaps_;  // one for each output column of the picture
    std::vector<Tap> rowTaps_;     // one for each output row of the picture
    std::vector<ColumnRun> columnRuns_;
};

}  // namespace host
