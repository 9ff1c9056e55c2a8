/*
 * Writes pages as indexed PNG files, reads them back, and encodes pixels of other sizes into a
 * string, using libpng. Each of these functions hands libpng a local string for messages and marks
 * a return point with setjmp. When libpng fails, pngError fills that string and jumps back there;
 * the function then frees the libpng structures, builds the error text and returns false.
 */
#include "host/page_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace host {

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng requires that its error handler does not return, hence the jump. The message is copied
// first, into the string registered when the structure was created.
void pngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}
// An empty handler keeps libpng from printing its warnings on standard error.
void pngWarning(png_structp, png_const_charp) {}

}  // namespace

bool writePagePng(const std::string& path, const svc::Page& page, const svc::RgbPalette& palette,
                  std::string& error) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string pngMessage;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngMessage, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both allocations, as info is also null when png is. The destroy call accepts
    // a null png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot write " + path + ": out of memory";
        return false;
    }
    // The rows point into the page itself, so no pixels are copied: with 320 pixels a row, row 2
    // starts at byte 640. The const_cast is for libpng's signature only; writing leaves the pixels
    // alone.
    std::array<png_bytep, svc::kPageHeight> rows{};
    for (int y = 0; y < svc::kPageHeight; ++y)
        rows[y] = const_cast<png_bytep>(page.data() + static_cast<std::size_t>(y) * svc::kPageWidth);
    std::array<png_color, 16> colours{};
    for (int i = 0; i < 16; ++i) colours[i] = {palette[i].red, palette[i].green, palette[i].blue};

    // Returns 0 when called directly and 1 when pngError jumps here. It has to come before the
    // calls that may fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write " + path + ": " + pngMessage;
        return false;
    }
    png_init_io(png, file.get());
    // A depth of 8 matches the page's one byte per pixel, so the rows need no conversion.
    png_set_IHDR(png, info, svc::kPageWidth, svc::kPageHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), 16);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    // Output may still sit in the stdio buffer. Flushing here lets a full disk be reported, since
    // FileCloser discards the result of fclose.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The page and palette are changed only after the whole image has been decoded and checked, so a
// failure leaves both as they were.
bool readPagePng(const std::string& path, svc::Page& page, svc::RgbPalette& palette, std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string pngMessage;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &pngMessage, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "cannot read " + path + ": out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read " + path + ": " + pngMessage;
        return false;
    }
    png_init_io(png, file.get());
    // Packing spreads 1, 2 and 4-bit pixels to a byte each. Without it a 4-bit row would hold only
    // 160 bytes, and the copy below takes 320.
    png_read_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
    const bool shapeOk = png_get_image_width(png, info) == svc::kPageWidth &&
                         png_get_image_height(png, info) == svc::kPageHeight &&
                         png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    png_colorp colours = nullptr;
    int colourCount = 0;
    if (!shapeOk || !png_get_PLTE(png, info, &colours, &colourCount) || colourCount > 16) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + " is not a 320x200 indexed page of at most 16 colours";
        return false;
    }
    // A file may have fewer than 16 colours; the entries past its count are reset rather than
    // keeping the caller's old ones.
    palette = {};
    for (int i = 0; i < colourCount; ++i) palette[i] = {colours[i].red, colours[i].green, colours[i].blue};
    png_bytepp rows = png_get_rows(png, info);
    // The decoded rows belong to info, so they are copied out before it is destroyed.
    for (int y = 0; y < svc::kPageHeight; ++y)
        std::memcpy(page.data() + static_cast<std::size_t>(y) * svc::kPageWidth, rows[y], svc::kPageWidth);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

namespace {
// libpng delivers the image in many pieces, in order; the I/O pointer is the caller's output
// string.
void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// Given a null flush function, libpng would fall back to its own, which treats the I/O pointer as
// a FILE.
void flushNothing(png_structp) {}
}  // namespace

// Expects width times height bytes with no padding between rows, each a colour number from 0 to 15
// to fit 4 bits. After a failure, out may hold part of an image.
bool encodeIndexedPng(const std::uint8_t* pixels, int width, int height, const svc::RgbPalette& palette,
                      std::string& out, std::string& error) {
    std::string pngMessage;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngMessage, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot make a PNG: out of memory";
        return false;
    }
    // Built before setjmp, so that a jump back does not skip its destructor.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    std::array<png_color, 16> colours{};
    for (int i = 0; i < 16; ++i) colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
    // appendToString only adds to the end, so old contents would stand before the PNG signature.
    out.clear();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot make a PNG: " + pngMessage;
        return false;
    }
    png_set_write_fn(png, &out, appendToString, flushNothing);
    // 4 bits a pixel (packed by libpng from a byte each): smaller to send.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), 16);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Stops at the first page that fails; the files already written stay.
bool writeAllPages(const std::string& directory, const std::array<svc::Page, svc::kPageCount>& pages,
                   const svc::RgbPalette& palette, std::string& error) {
    std::error_code ec;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        error = "cannot create " + directory + ": " + ec.message();
        return false;
    }
    for (int p = 0; p < svc::kPageCount; ++p) {
        const std::string path = (std::filesystem::path(directory) / ("page" + std::to_string(p) + ".png")).string();
        if (!writePagePng(path, pages[p], palette, error)) return false;
    }
    return true;
}

}  // namespace host
