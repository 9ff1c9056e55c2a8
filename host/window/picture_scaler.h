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

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "host/common/scaling.h"
#include "services/host.h"

namespace host {

// The picture's shape in page pixels: 320 by 240 at 4:3, as a CRT showed
// 320x200, or 320 by 200 with square pixels.
constexpr int pictureShapeHeight(bool aspectCorrection) { return aspectCorrection ? 240 : svc::kPageHeight; }

// A rectangle of output pixels: columns left to right and rows top to
// bottom, each end not included.
struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Area&) const = default;
};

// Where one page differs from another: in each page row, the runs of
// columns from a differing dot to a differing dot, left to right. Runs only
// a few dots apart are taken as one: drawing the few dots between them
// again costs less than another run.
class PageChanges {
public:
    struct Run {
        int left, right;  // page columns, `right` not included
    };
    void find(const svc::Page& before, const svc::Page& after);
    bool none() const { return runs_.empty(); }
    std::span<const Run> row(int row) const {
        return {runs_.data() + rowStarts_[row], runs_.data() + rowStarts_[row + 1]};
    }

private:
    std::vector<Run> runs_;                              // row by row
    std::array<int, svc::kPageHeight + 1> rowStarts_{};  // where each row's runs begin in runs_
};

class PictureScaler {
public:
    // The output's size in pixels; recomputes the pixel maps when it changed.
    void setOutput(int width, int height, bool aspectCorrection, Scaling scaling = Scaling::Sharp);
    // Writes the page through `colours` (one 32-bit pixel per colour number)
    // into `out`, `pitch` pixels per row.
    void draw(const svc::Page& page, const std::uint32_t (&colours)[16], std::uint32_t* out, int pitch);
    // Over an output that shows the page before `changes` through the same
    // colours, writes `page` only where it differs: every output pixel that
    // takes from a changed dot, alone or mixed with its neighbour, exactly
    // as `draw` writes it. `areas` then holds rectangles that cover all the
    // pixels written (one for each band of page rows that changed).
    void drawChanges(const svc::Page& page, const PageChanges& changes, const std::uint32_t (&colours)[16],
                     std::uint32_t* out, int pitch, std::vector<Area>& areas);

    // A rectangle of output pixels all of one colour.
    struct Fill {
        Area area;
        std::uint32_t colour;
    };
    // The same pixels as drawChanges writes, as rectangles of one colour
    // each, left to right in each group of output rows, top to bottom: for
    // a display that fills rectangles itself.
    void changeFills(const svc::Page& page, const PageChanges& changes, const std::uint32_t (&colours)[16],
                     std::vector<Fill>& fills);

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
    // Output rows one under the other with the same tap: drawn once, copied below.
    struct RowGroup {
        int start, count;
        Tap tap;
    };
    // Picture columns `left` to `right` (not included).
    struct Span {
        int left, right;
    };
    // One output row of the picture from page rows `rowTap`, into `out`.
    void drawRow(const svc::Page& page, const std::uint32_t (&colours)[16], const Tap& rowTap,
                 std::uint32_t* out) const;
    // The same for only the `spans` (left to right, apart) of `rows` output
    // rows that all show `rowTap`, from `out` on, `pitch` pixels a row:
    // the few pixels of scattered changes, without the whole row's set-up.
    void drawSpans(const svc::Page& page, const std::uint32_t (&colours)[16], const Tap& rowTap, std::uint32_t* out,
                   int pitch, int rows, std::span<const Span> spans) const;
    // The colours of the `spans` of output rows that show `rowTap`: `put`
    // is called with each stretch of picture columns of one colour.
    template <typename Put>
    void spanColours(const svc::Page& page, const std::uint32_t (&colours)[16], const Tap& rowTap,
                     std::span<const Span> spans, const Put& put) const;
    // Into spans_: the picture columns of `group` that take from a changed
    // dot, merged; false when there are none.
    bool changedSpans(const RowGroup& group, const PageChanges& changes);

    int width_ = -1, height_ = -1;
    bool aspect_ = true;
    Scaling scaling_ = Scaling::Sharp;
    int left_ = 0, top_ = 0;
    std::vector<Tap> columnTaps_;  // one for each output column of the picture
    std::vector<Tap> rowTaps_;     // one for each output row of the picture
    std::vector<ColumnRun> columnRuns_;
    std::vector<int> runAt_;  // for each picture column, the column run that holds it
    std::vector<RowGroup> rowGroups_;
    std::vector<Span> dotColumns_;  // for each page column, the picture columns that take from it
    std::vector<Span> spans_;       // drawChanges' spans of one row group
};

// The page as the scaler shows it at `width` x `height` (the picture without
// the black bars), 3 bytes a pixel: the picture of a scaled screenshot.
std::vector<std::uint8_t> scaledRgbPicture(const svc::Page& page, const svc::RgbPalette& palette, int width, int height,
                                           bool aspectCorrection, Scaling scaling);

}  // namespace host
