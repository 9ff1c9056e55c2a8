#include "host/window/picture_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

}  // namespace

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
    for (int x = 0; x < pictureWidth; ++x) {
        const Tap& tap = columnTaps_[x];
        ColumnRun* last = columnRuns_.empty() ? nullptr : &columnRuns_.back();
        if (tap.weight == 0 && last && last->tap.weight == 0 && last->tap.first == tap.first)
            ++last->count;
        else
            columnRuns_.push_back({x, 1, tap});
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

}  // namespace host
