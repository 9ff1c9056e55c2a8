/*
 * Fits a page into an output of a given size. setOutput works out where the picture lies and which
 * page column and row each of its pixels shows; draw then only looks these up. So setOutput comes
 * first, and the buffer given to draw must have the size it was told.
 */
#include "host/picture_scaler.h"

#include <algorithm>
#include <cstring>

namespace host {

void PictureScaler::setOutput(int width, int height, bool aspectCorrection) {
    if (width == width_ && height == height_ && aspectCorrection == aspect_) return;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    aspect_ = aspectCorrection;
    // The picture's shape: 320 by 240 with aspect correction, else 320 by 200.
    const long long shapeWidth = svc::kPageWidth;
    const long long shapeHeight = aspectCorrection ? 240 : svc::kPageHeight;
    int pictureWidth = width_;
    // Full width is tried first, rounded to the nearest pixel. With aspect correction, 1920x1080
    // would need 1440 rows, so the height becomes 1080 and the width 1440, with bars of 240 on
    // each side.
    int pictureHeight = static_cast<int>((width_ * shapeHeight + shapeWidth / 2) / shapeWidth);
    if (pictureHeight > height_) {
        pictureHeight = height_;
        pictureWidth = static_cast<int>((height_ * shapeWidth + shapeHeight / 2) / shapeHeight);
    }
    left_ = (width_ - pictureWidth) / 2;
    top_ = (height_ - pictureHeight) / 2;
    // Each output pixel shows the page pixel under its centre.
    columnSource_.resize(static_cast<std::size_t>(pictureWidth));
    // Doubling keeps the half-pixel centre in whole numbers. At width 640, columns 0 and 1 give 0,
    // column 2 gives 1 and column 639 gives 319, so the result stays inside the page.
    for (int x = 0; x < pictureWidth; ++x)
        columnSource_[x] = static_cast<int>((2LL * x + 1) * svc::kPageWidth / (2LL * pictureWidth));
    rowSource_.resize(static_cast<std::size_t>(pictureHeight));
    for (int y = 0; y < pictureHeight; ++y)
        rowSource_[y] = static_cast<int>((2LL * y + 1) * svc::kPageHeight / (2LL * pictureHeight));
}

void PictureScaler::draw(const svc::Page& page, const std::uint32_t (&colours)[16], std::uint32_t* out,
                         int pitch) const {
    const int pictureWidth = this->pictureWidth();
    const int pictureHeight = this->pictureHeight();
    // Keeps the top byte of colour 0 and clears the rest, so the bars stay black whatever colour 0
    // is.
    const std::uint32_t black = colours[0] & 0xFF000000u;
    for (int y = 0; y < height_; ++y) {
        std::uint32_t* row = out + static_cast<std::ptrdiff_t>(y) * pitch;
        const int pictureRow = y - top_;
        if (pictureRow < 0 || pictureRow >= pictureHeight) {
            std::fill(row, row + width_, black);
            continue;
        }
        std::fill(row, row + left_, black);
        std::fill(row + left_ + pictureWidth, row + width_, black);
        // Rows that show the same page row are copies of the one above.
        if (pictureRow > 0 && rowSource_[pictureRow] == rowSource_[pictureRow - 1]) {
            // The pitch counts pixels, while memcpy takes bytes, hence the 4.
            std::memcpy(row + left_, row - pitch + left_, static_cast<std::size_t>(pictureWidth) * 4);
            continue;
        }
        const std::uint8_t* source = page.data() + static_cast<std::ptrdiff_t>(rowSource_[pictureRow]) * svc::kPageWidth;
        std::uint32_t* pixel = row + left_;
        for (int x = 0; x < pictureWidth; ++x) pixel[x] = colours[source[columnSource_[x]] & 15];
    }
}

}  // namespace host
