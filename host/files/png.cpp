#include "host/files/png.h"

#include <png.h>

#include <array>
#include <vector>

namespace host {

namespace {

void pngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message && *message ? message : "libpng gave no reason";
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void flushNothing(png_structp) {}

// How the bytes of a picture are laid out and said in the PNG.
struct PixelFormat {
    int colourType = PNG_COLOR_TYPE_PALETTE;
    int bitDepth = 8;  // in the file; in memory a pixel always has whole bytes
    int bytesPerPixel = 1;
    const svc::RgbPalette* palette = nullptr;  // for PNG_COLOR_TYPE_PALETTE
};

// The one encoder. The chunks are those libpng's simplified API writes for
// RGB and RGBA (an sRGB chunk, nothing else), and only the palette for an
// indexed picture, so that every file comes out as it always has.
bool encode(const std::uint8_t* pixels, int width, int height, const PixelFormat& format, std::string& out,
            std::string& message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        message = "out of memory";
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width < 0 ? 0 : width) * format.bytesPerPixel;
    std::vector<png_bytep> rows(static_cast<std::size_t>(height < 0 ? 0 : height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(pixels + y * rowBytes);
    std::array<png_color, 16> colours{};
    if (format.palette)
        for (int i = 0; i < 16; ++i)
            colours[i] = {(*format.palette)[i].red, (*format.palette)[i].green, (*format.palette)[i].blue};
    out.clear();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), format.bitDepth,
                 format.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (format.palette)
        png_set_PLTE(png, info, colours.data(), 16);
    else
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_rows(png, info, rows.data());
    // Packing takes pixels of fewer than 8 bits from a byte each.
    png_write_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool encodeIndexedPng(const std::uint8_t* pixels, int width, int height, int bitDepth, const svc::RgbPalette& palette,
                      std::string& png, std::string& error) {
    if (bitDepth != 8 && bitDepth != 4) {
        error = "an indexed picture of " + std::to_string(bitDepth) + " bits a pixel (8 or 4 are made)";
        return false;
    }
    return encode(pixels, width, height, {PNG_COLOR_TYPE_PALETTE, bitDepth, 1, &palette}, png, error);
}

bool encodeRgbPng(const std::uint8_t* rgb, int width, int height, std::string& png, std::string& error) {
    return encode(rgb, width, height, {PNG_COLOR_TYPE_RGB, 8, 3, nullptr}, png, error);
}

bool encodeRgbaPng(const std::uint8_t* rgba, int width, int height, std::string& png, std::string& error) {
    return encode(rgba, width, height, {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, nullptr}, png, error);
}

}  // namespace host
