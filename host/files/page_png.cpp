/*
 * Turns pages into PNG files and back. Writing encodes a page in memory through the shared encoder
 * before its bytes go to a file, while reading drives libpng directly on an open file. A full set
 * of pages goes through three stages: the folder is checked or made, each page is written to its
 * own pending file, and all are committed together. Failures come back as false with a message in
 * `error` that names the path.
 */
#include "host/files/page_png.h"

#include "host/files/atomic_file.h"
#include "host/files/file_path.h"
#include "host/files/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace host {

namespace {

// unique_ptr does not call its deleter on null, so a file that failed to open never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng requires that its error handler does not return. The message is stored first, in the
// string given when the read struct was created, and the jump then lands at the setjmp in
// readPagePng.
void pngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// The page as an 8-bit indexed PNG in memory.
bool encodePage(const std::string& path, const svc::Page& page, const svc::RgbPalette& palette, std::string& png,
                std::string& error) {
    std::string reason;
    if (encodeIndexedPng(page.data(), svc::kPageWidth, svc::kPageHeight, 8, palette, png, reason)) return true;
    error = "cannot write " + path + ": " + reason;
    return false;
}

}  // namespace

bool writePagePng(const std::string& path, const svc::Page& page, const svc::RgbPalette& palette, std::string& error) {
    // A page in memory is a few kilobytes: it goes into the file in one write.
    std::string png;
    // The && keeps replaceFile from running when encoding fails, so a file already at `path` is
    // not touched then.
    return encodePage(path, page, palette, png, error) && replaceFile(path, png, error);
}

bool readPagePng(const std::string& path, svc::Page& page, svc::RgbPalette& palette, std::string& error) {
    File file(openFile(path, "rb"));
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string pngMessage;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &pngMessage, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both allocations, since `info` stays null when `png` could not be created.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "cannot read " + path + ": out of memory";
        return false;
    }
    // Reached a second time, with a nonzero value, when pngError jumps here from a libpng call
    // below. `page` and `palette` are filled only after the decoding and the checks, so a failed
    // read leaves them as they were.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read " + path + ": " + pngMessage;
        return false;
    }
    png_init_io(png, file.get());
    // Packing spreads pixels of 1, 2 or 4 bits to a byte each, so each row of an accepted file has
    // one byte per pixel, as the copy below needs.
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
    // Cleared first because a file may bring fewer than 16 colours: with 4, entries 4 to 15 keep
    // their default value.
    palette = {};
    for (int i = 0; i < colourCount; ++i) palette[i] = {colours[i].red, colours[i].green, colours[i].blue};
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < svc::kPageHeight; ++y)
        std::memcpy(page.data() + static_cast<std::size_t>(y) * svc::kPageWidth, rows[y], svc::kPageWidth);
    // The rows and the colours belong to libpng's structs, so both are copied out before this
    // frees them.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

namespace {
// Why `directory` cannot take the pages, or "" if it can (made if missing).
std::string prepareFolder(const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = filePath(directory);
    const fs::file_status link = fs::symlink_status(folder, ec);
    // symlink_status looks at the link itself and status at what it points to; a link whose target
    // is missing is reported here by name, before create_directories is tried.
    if (fs::is_symlink(link) && !fs::exists(fs::status(folder, ec))) {
        const fs::path target = fs::read_symlink(folder, ec);
        return "cannot create " + directory + ": it is a symbolic link to " + pathText(target) +
               ", which does not exist";
    }
    if (fs::exists(fs::status(folder, ec)) && !fs::is_directory(fs::status(folder, ec)))
        return "cannot write the pages into " + directory + ": it is not a folder";
    fs::create_directories(folder, ec);
    if (ec) return "cannot create " + directory + ": " + ec.message();
    return "";
}

}  // namespace

bool writeAllPages(const std::string& directory, const std::array<svc::Page, svc::kPageCount>& pages,
                   const svc::RgbPalette& palette, std::string& error) {
    error = prepareFolder(directory);
    if (!error.empty()) return false;

    // Every page is written in full beside its place first; only then are
    // they put in place together, so that a failure leaves the old set.
    std::array<AtomicFile, svc::kPageCount> files;
    for (int p = 0; p < svc::kPageCount; ++p) {
        const std::string path = pathText(filePath(directory) / ("page" + std::to_string(p) + ".png"));
        std::string png;
        // All in the one folder, as it was opened for the first page.
        const bool made = p == 0 ? files[p].create(path, error) : files[p].createBeside(files[0], path, error);
        // A successful encodePage leaves `error` alone, so when `made` is false the message from
        // creating the file survives.
        if (!encodePage(path, pages[p], palette, png, error) || !made || !files[p].write(png, error) ||
            !files[p].finish(error))
            return false;
    }
    return commitTogether(files, error);
}

}  // namespace host
