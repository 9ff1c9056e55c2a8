#include "host/window/picture_scaler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace host {

namespace {

constexpr int kShapeWidth = svc::kPageWidth;

// The largest rectangle of the wanted shape that fits.
void fitShape(int width, int height, bool aspect, int& pictureWidth, int& pictureHeight) {
    const long long shapeW = kShapeWidth;
    const long long shapeH = pictureShapeHeight(aspect);
    pictureWidth = width;
    pictureHeight = static_cast<int>((width * shapeH + shapeW / 2) / shapeW);
    if (pictureHeight > height) {
        pictureHeight = height;
        pictureWidth = static_cast<int>((height * shapeW + shapeH / 2) / shapeH);
    }
}

// Whole multiples across and down whose shape is nearest the wanted one,
// the larger of equally near ones; at least 1 by 1.
void fitWholeMultiples(int width, int height, bool aspect, int& pictureWidth, int& pictureHeight) {
    const double wanted =
        static_cast<double>(pictureShapeHeight(aspect)) / svc::kPageHeight;  // height per width multiple
    const int mostAcross = std::max(1, width / svc::kPageWidth);
    const int mostDown = std::max(1, height / svc::kPageHeight);
    int bestAcross = 1, bestDown = 1;
    double bestError = 1e9;
    for (int across = 1; across <= mostAcross; ++across)
        for (int down = 1; down <= mostDown; ++down) {
            const double error = std::fabs(std::log(static_cast<double>(down) / across / wanted));
            const bool larger = across * down > bestAcross * bestDown;
            if (error < bestError - 1e-9 || (std::fabs(error - bestError) <= 1e-9 && larger)) {
                bestError = error;
                bestAcross = across;
                bestDown = down;
            }
        }
    pictureWidth = svc::kPageWidth * bestAcross;
    pictureHeight = svc::kPageHeight * bestDown;
}

// The taps of one axis: `outputSize` output pixels showing `sourceSize` page pixels.
std::vector<PictureScaler::Tap> axisTaps(int sourceSize, int outputSize, bool sharp) {
    std::vector<PictureScaler::Tap> taps(static_cast<std::size_t>(std::max(outputSize, 0)));
    if (!sharp) {
        for (int x = 0; x < outputSize; ++x) {
            const int under = static_cast<int>((2LL * x + 1) * sourceSize / (2LL * outputSize));
            taps[x] = {under, under, 0};
        }
        return taps;
    }
    // Each page pixel repeated `repeat` times, then that scaled linearly: an
    // output pixel mixes two page pixels only where its centre falls within
    // half a repeated pixel of the edge between them.
    const int repeat = std::max(1, outputSize / sourceSize);
    const int repeated = sourceSize * repeat;
    for (int x = 0; x < outputSize; ++x) {
        double position = (x + 0.5) * repeated / outputSize - 0.5;
        position = std::clamp(position, 0.0, static_cast<double>(repeated - 1));
        const int left = static_cast<int>(std::floor(position));
        const int right = std::min(left + 1, repeated - 1);
        const int first = left / repeat;
        const int second = right / repeat;
        const int weight = first == second ? 0 : static_cast<int>(std::lround((position - left) * 256));
        if (weight >= 256)
            taps[x] = {second, second, 0};
        else
            taps[x] = {first, weight == 0 ? first : second, weight};
    }
    return taps;
}

// a and b mixed byte by byte, `weight` 256ths of b.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t low = (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight) >> 8) & 0x00FF00FFu;
    const std::uint32_t high = (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight) & 0xFF00FF00u;
    return low | high;
}

// a and b alike: the same page pixels, mixed alike.
inline bool sameTap(const PictureScaler::Tap& a, const PictureScaler::Tap& b) {
    return a.first == b.first && a.second == b.second && a.weight == b.weight;
}

// Changed dots with at most this many unchanged ones between them are one run.
constexpr int kRunGap = 4;
// Page rows to a band: the rectangles drawChanges hands back, one a band,
// keep the window's update to a few requests however scattered the changes.
constexpr int kBandRows = 8;
// From this many pixels in a row between two page rows on, the 256 mixes of
// the row's weight are made first; fewer take each mix as it comes.
constexpr int kMixTableFrom = 256;

}  // namespace

void PageChanges::find(const svc::Page& before, const svc::Page& after) {
    runs_.clear();
    for (int y = 0; y < svc::kPageHeight; ++y) {
        rowStarts_[y] = static_cast<int>(runs_.size());
        const std::uint8_t* a = before.data() + static_cast<std::ptrdiff_t>(y) * svc::kPageWidth;
        const std::uint8_t* b = after.data() + static_cast<std::ptrdiff_t>(y) * svc::kPageWidth;
        if (std::memcmp(a, b, svc::kPageWidth) == 0) continue;
        // Eight dots at a time: the bytes set in the two words' difference
        // are the dots that changed; its first and last set bytes are
        // where the changes in these eight begin and end.
        static_assert(svc::kPageWidth % 8 == 0);
        constexpr bool littleEndian = std::endian::native == std::endian::little;
        for (int x = 0; x < svc::kPageWidth; x += 8) {
            std::uint64_t wordA = 0, wordB = 0;
            std::memcpy(&wordA, a + x, 8);
            std::memcpy(&wordB, b + x, 8);
            const std::uint64_t differ = wordA ^ wordB;
            if (differ == 0) continue;
            const int low = std::countr_zero(differ) / 8, high = 7 - std::countl_zero(differ) / 8;
            const int left = x + (littleEndian ? low : 7 - high);
            const int right = x + (littleEndian ? high : 7 - low) + 1;
            if (runs_.size() > static_cast<std::size_t>(rowStarts_[y]) && left - runs_.back().right <= kRunGap)
                runs_.back().right = right;
            else
                runs_.push_back({left, right});
        }
    }
    rowStarts_[svc::kPageHeight] = static_cast<int>(runs_.size());
}

void PictureScaler::setOutput(int width, int height, bool aspectCorrection, Scaling scaling) {
    if (width == width_ && height == height_ && aspectCorrection == aspect_ && scaling == scaling_) return;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    aspect_ = aspectCorrection;
    scaling_ = scaling;
    int pictureWidth = 0, pictureHeight = 0;
    if (scaling == Scaling::Integer && width_ >= svc::kPageWidth && height_ >= svc::kPageHeight)
        fitWholeMultiples(width_, height_, aspectCorrection, pictureWidth, pictureHeight);
    else
        fitShape(width_, height_, aspectCorrection, pictureWidth, pictureHeight);
    left_ = (width_ - pictureWidth) / 2;
    top_ = (height_ - pictureHeight) / 2;
    const bool sharp = scaling == Scaling::Sharp;
    columnTaps_ = axisTaps(svc::kPageWidth, pictureWidth, sharp);
    rowTaps_ = axisTaps(svc::kPageHeight, pictureHeight, sharp);
    columnRuns_.clear();
    runAt_.clear();
    for (int x = 0; x < pictureWidth; ++x) {
        const Tap& tap = columnTaps_[x];
        ColumnRun* last = columnRuns_.empty() ? nullptr : &columnRuns_.back();
        if (tap.weight == 0 && last && last->tap.weight == 0 && last->tap.first == tap.first)
            ++last->count;
        else
            columnRuns_.push_back({x, 1, tap});
        runAt_.push_back(static_cast<int>(columnRuns_.size()) - 1);
    }
    rowGroups_.clear();
    for (int y = 0; y < pictureHeight; ++y) {
        if (!rowGroups_.empty() && sameTap(rowGroups_.back().tap, rowTaps_[y]))
            ++rowGroups_.back().count;
        else
            rowGroups_.push_back({y, 1, rowTaps_[y]});
    }
    // The taps go left to right over the page, so the columns that take
    // from one page column are side by side; one that none shows gets the
    // empty span where it would be.
    dotColumns_.assign(svc::kPageWidth, Span{-1, -1});
    for (int x = 0; x < pictureWidth; ++x)
        for (const int dot : {columnTaps_[x].first, columnTaps_[x].second}) {
            Span& span = dotColumns_[dot];
            if (span.left < 0) span.left = x;
            span.right = x + 1;
        }
    for (int dot = 0, end = 0; dot < svc::kPageWidth; ++dot) {
        if (dotColumns_[dot].left < 0) dotColumns_[dot] = {end, end};
        end = std::max(end, dotColumns_[dot].right);
    }
}

void PictureScaler::drawRow(const svc::Page& page, const std::uint32_t (&colours)[16], const Tap& rowTap,
                            std::uint32_t* out) const {
    const std::uint8_t* upper = page.data() + static_cast<std::ptrdiff_t>(rowTap.first) * svc::kPageWidth;
    const std::uint8_t* lower = page.data() + static_cast<std::ptrdiff_t>(rowTap.second) * svc::kPageWidth;
    const auto fill = [out](const ColumnRun& run, std::uint32_t colour) {
        std::uint32_t* pixel = out + run.start;
        for (int i = 0; i < run.count; ++i) pixel[i] = colour;
    };
    if (rowTap.weight == 0) {
        for (const ColumnRun& run : columnRuns_) {
            const std::uint32_t first = colours[upper[run.tap.first] & 15];
            if (run.tap.weight == 0)
                fill(run, first);
            else
                out[run.start] = mix(first, colours[upper[run.tap.second] & 15], run.tap.weight);
        }
        return;
    }
    // A row between two page rows: the 256 mixes of two colours at this
    // row's weight, then one look-up per run.
    const auto weight = static_cast<std::uint32_t>(rowTap.weight);
    std::uint32_t mixed[16][16];
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b) mixed[a][b] = mix(colours[a], colours[b], weight);
    for (const ColumnRun& run : columnRuns_) {
        const int c0 = run.tap.first;
        if (run.tap.weight == 0) {
            fill(run, mixed[upper[c0] & 15][lower[c0] & 15]);
            continue;
        }
        const int c1 = run.tap.second;
        out[run.start] = mix(mixed[upper[c0] & 15][lower[c0] & 15], mixed[upper[c1] & 15][lower[c1] & 15],
                             static_cast<std::uint32_t>(run.tap.weight));
    }
}

template <typename Put>
void PictureScaler::spanColours(const svc::Page& page, const std::uint32_t (&colours)[16], const Tap& rowTap,
                                std::span<const Span> spans, const Put& put) const {
    const std::uint8_t* upper = page.data() + static_cast<std::ptrdiff_t>(rowTap.first) * svc::kPageWidth;
    const std::uint8_t* lower = page.data() + static_cast<std::ptrdiff_t>(rowTap.second) * svc::kPageWidth;
    // Each span's runs, from the one that holds its first column; a run
    // that reaches past the span is cut there.
    const auto forEachRun = [&](const auto& drawRun) {
        for (const Span& span : spans)
            for (auto run = columnRuns_.begin() + runAt_[span.left];
                 run != columnRuns_.end() && run->start < span.right; ++run)
                drawRun(*run, std::max(run->start, span.left), std::min(run->start + run->count, span.right));
    };
    if (rowTap.weight == 0) {
        forEachRun([&](const ColumnRun& run, int from, int to) {
            const std::uint32_t first = colours[upper[run.tap.first] & 15];
            if (run.tap.weight == 0)
                put(from, to, first);
            else
                put(from, to, mix(first, colours[upper[run.tap.second] & 15], run.tap.weight));
        });
        return;
    }
    // A row between two page rows: the colour of a column that shows one
    // page column is its two dots mixed at this row's weight. A long row
    // makes the 256 mixes first and then looks each up.
    const auto weight = static_cast<std::uint32_t>(rowTap.weight);
    int width = 0;
    for (const Span& span : spans) width += span.right - span.left;
    std::uint32_t mixed[16][16];
    const bool table = width >= kMixTableFrom;
    if (table)
        for (int a = 0; a < 16; ++a)
            for (int b = 0; b < 16; ++b) mixed[a][b] = mix(colours[a], colours[b], weight);
    const auto down = [&](int column) {
        const int a = upper[column] & 15, b = lower[column] & 15;
        return table ? mixed[a][b] : mix(colours[a], colours[b], weight);
    };
    forEachRun([&](const ColumnRun& run, int from, int to) {
        if (run.tap.weight == 0)
            put(from, to, down(run.tap.first));
        else
            put(from, to, mix(down(run.tap.first), down(run.tap.second), static_cast<std::uint32_t>(run.tap.weight)));
    });
}

void PictureScaler::drawSpans(const svc::Page& page, const std::uint32_t (&colours)[16], const Tap& rowTap,
                              std::uint32_t* out, int pitch, int rows, std::span<const Span> spans) const {
    spanColours(page, colours, rowTap, spans, [out, pitch, rows](int from, int to, std::uint32_t colour) {
        for (int y = 0; y < rows; ++y) {
            std::uint32_t* row = out + static_cast<std::ptrdiff_t>(y) * pitch;
            std::fill(row + from, row + to, colour);
        }
    });
}

void PictureScaler::draw(const svc::Page& page, const std::uint32_t (&colours)[16], std::uint32_t* out, int pitch) {
    const int pictureWidth = this->pictureWidth();
    const int pictureHeight = this->pictureHeight();
    const std::size_t rowBytes = static_cast<std::size_t>(pictureWidth) * 4;
    const std::uint32_t black = colours[0] & 0xFF000000u;  // the bars stay black whatever colour 0 shows
    for (int y = 0; y < height_; ++y) {
        std::uint32_t* row = out + static_cast<std::ptrdiff_t>(y) * pitch;
        const int pictureRow = y - top_;
        if (pictureRow < 0 || pictureRow >= pictureHeight) {
            std::fill(row, row + width_, black);
            continue;
        }
        std::fill(row, row + left_, black);
        std::fill(row + left_ + pictureWidth, row + width_, black);
        const Tap& tap = rowTaps_[pictureRow];
        // A row that shows the same as the one above is a copy of it.
        if (pictureRow > 0) {
            const Tap& above = rowTaps_[pictureRow - 1];
            if (above.first == tap.first && above.second == tap.second && above.weight == tap.weight) {
                std::memcpy(row + left_, row - pitch + left_, rowBytes);
                continue;
            }
        }
        drawRow(page, colours, tap, row + left_);
    }
}

bool PictureScaler::changedSpans(const RowGroup& group, const PageChanges& changes) {
    spans_.clear();
    const std::span<const PageChanges::Run> upper = changes.row(group.tap.first);
    const std::span<const PageChanges::Run> lower =
        group.tap.second != group.tap.first ? changes.row(group.tap.second) : std::span<const PageChanges::Run>{};
    if (upper.empty() && lower.empty()) return false;
    // Both rows' runs, left to right.
    for (auto u = upper.begin(), l = lower.begin(); u != upper.end() || l != lower.end();) {
        const bool takeUpper = l == lower.end() || (u != upper.end() && u->left <= l->left);
        const PageChanges::Run& run = takeUpper ? *u++ : *l++;
        const Span columns{dotColumns_[run.left].left, dotColumns_[run.right - 1].right};
        if (columns.left < columns.right) spans_.push_back(columns);
    }
    if (spans_.empty()) return false;
    std::size_t kept = 0;
    for (std::size_t i = 1; i < spans_.size(); ++i) {
        if (spans_[i].left <= spans_[kept].right)
            spans_[kept].right = std::max(spans_[kept].right, spans_[i].right);
        else
            spans_[++kept] = spans_[i];
    }
    spans_.resize(kept + 1);
    return true;
}

void PictureScaler::drawChanges(const svc::Page& page, const PageChanges& changes, const std::uint32_t (&colours)[16],
                                std::uint32_t* out, int pitch, std::vector<Area>& areas) {
    areas.clear();
    if (changes.none()) return;
    Area band{};
    int bandNumber = -1;
    for (const RowGroup& group : rowGroups_) {
        // The picture columns that take from a changed dot in either page row of the group.
        if (!changedSpans(group, changes)) continue;
        std::uint32_t* first = out + static_cast<std::ptrdiff_t>(top_ + group.start) * pitch + left_;
        drawSpans(page, colours, group.tap, first, pitch, group.count, spans_);
        // The band's rectangle takes in the group's spans.
        const Area drawn{left_ + spans_.front().left, top_ + group.start, left_ + spans_.back().right,
                         top_ + group.start + group.count};
        if (group.tap.first / kBandRows != bandNumber) {
            if (!band.empty()) areas.push_back(band);
            band = drawn;
            bandNumber = group.tap.first / kBandRows;
        } else {
            band = {std::min(band.left, drawn.left), band.top, std::max(band.right, drawn.right), drawn.bottom};
        }
    }
    if (!band.empty()) areas.push_back(band);
}

void PictureScaler::changeFills(const svc::Page& page, const PageChanges& changes, const std::uint32_t (&colours)[16],
                                std::vector<Fill>& fills) {
    fills.clear();
    if (changes.none()) return;
    for (const RowGroup& group : rowGroups_) {
        if (!changedSpans(group, changes)) continue;
        const int top = top_ + group.start, bottom = top + group.count;
        const std::size_t groupStart = fills.size();
        spanColours(page, colours, group.tap, spans_, [&](int from, int to, std::uint32_t colour) {
            // A stretch that goes on from the one before in the same colour widens it.
            if (fills.size() > groupStart && fills.back().colour == colour && fills.back().area.right == left_ + from)
                fills.back().area.right = left_ + to;
            else
                fills.push_back({{left_ + from, top, left_ + to, bottom}, colour});
        });
    }
}

std::vector<std::uint8_t> scaledRgbPicture(const svc::Page& page, const svc::RgbPalette& palette, int width, int height,
                                           bool aspectCorrection, Scaling scaling) {
    PictureScaler scaler;
    scaler.setOutput(width, height, aspectCorrection, scaling);
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = (std::uint32_t{palette[i].red} << 16) | (palette[i].green << 8) | palette[i].blue;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    scaler.draw(page, colours, pixels.data(), width);
    std::vector<std::uint8_t> rgb(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<std::uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(pixels[i]);
    }
    return rgb;
}

}  // namespace host
