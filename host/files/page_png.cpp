#include "host/files/page_png.h"

#include "host/common/console.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace host {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void pngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void flushNothing(png_structp) {}

// An indexed picture (one colour number a byte, rows top to bottom) as a PNG
// in memory of `bitDepth` bits a pixel (libpng packs 4 bits from a byte
// each), the 16 colours as its palette; libpng's message on failure.
bool encodeIndexed(const std::uint8_t* pixels, int width, int height, int bitDepth, const svc::RgbPalette& palette,
                   std::string& out, std::string& message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        message = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    std::array<png_color, 16> colours{};
    for (int i = 0; i < 16; ++i) colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
    out.clear();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), 16);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string folderOf(const std::string& path) {
    const std::filesystem::path where(path);
    return where.has_parent_path() ? where.parent_path().string() : ".";
}

// A new file, named after `path` with a random suffix, in `path`'s folder:
// created afresh (never through a link), empty, read-write for its owner.
int createBeside(const std::string& path, const std::string& kind, std::string& created) {
    std::string name = std::filesystem::path(path).filename().string();
    name.insert(0, 1, '.');
    name += kind;
    name += ".XXXXXX";
    created = (std::filesystem::path(folderOf(path)) / name).string();
    return mkostemp(created.data(), O_CLOEXEC);
}

// The PNG of `page` in a temporary file beside `path`, complete and on disk;
// its name in `temporary`. Nothing is left behind on failure.
bool writeTemporaryPng(const std::string& path, const svc::Page& page, const svc::RgbPalette& palette,
                       std::string& temporary, std::string& error) {
    // A page in memory is a few kilobytes: writing it is then one write
    // whose errno tells what went wrong.
    std::string bytes;
    std::string message;
    if (!encodeIndexed(page.data(), svc::kPageWidth, svc::kPageHeight, 8, palette, bytes, message)) {
        error = "cannot write " + path + ": " + message;
        return false;
    }
    const int fd = createBeside(path, ".new", temporary);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    int failed = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (std::size_t done = 0; failed == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            failed = errno;
        else if (n == 0)
            failed = EIO;
    }
    if (failed == 0 && fsync(fd) != 0) failed = errno;
    if (::close(fd) != 0 && failed == 0 && errno != EINTR) failed = errno;
    if (failed != 0) {
        unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(failed);
        return false;
    }
    return true;
}

}  // namespace

bool writePagePng(const std::string& path, const svc::Page& page, const svc::RgbPalette& palette, std::string& error) {
    std::string temporary;
    if (!writeTemporaryPng(path, page, palette, temporary, error)) return false;
    const TemporaryFileNote note(temporary);
    // The rename replaces the file (or a link planted in its place) whole.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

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
    palette = {};
    for (int i = 0; i < colourCount; ++i) palette[i] = {colours[i].red, colours[i].green, colours[i].blue};
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < svc::kPageHeight; ++y)
        std::memcpy(page.data() + static_cast<std::size_t>(y) * svc::kPageWidth, rows[y], svc::kPageWidth);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool encodeIndexedPng(const std::uint8_t* pixels, int width, int height, const svc::RgbPalette& palette,
                      std::string& out, std::string& error) {
    // 4 bits a pixel: smaller to send.
    std::string message;
    if (encodeIndexed(pixels, width, height, 4, palette, out, message)) return true;
    error = "cannot make a PNG: " + message;
    return false;
}

namespace {
// Why `directory` cannot take the pages, or "" if it can (made if missing).
std::string prepareFolder(const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(directory, ec);
    if (fs::is_symlink(link) && !fs::exists(fs::status(directory, ec))) {
        const fs::path target = fs::read_symlink(directory, ec);
        return "cannot create " + directory + ": it is a symbolic link to " + target.string() +
               ", which does not exist";
    }
    if (fs::exists(fs::status(directory, ec)) && !fs::is_directory(fs::status(directory, ec)))
        return "cannot write the pages into " + directory + ": it is not a folder";
    fs::create_directories(directory, ec);
    if (ec) return "cannot create " + directory + ": " + ec.message();
    return "";
}

}  // namespace

bool writeAllPages(const std::string& directory, const std::array<svc::Page, svc::kPageCount>& pages,
                   const svc::RgbPalette& palette, std::string& error) {
    error = prepareFolder(directory);
    if (!error.empty()) return false;

    // Every page is written in full beside its place first; only then are
    // they renamed into place, each old page moved aside until all the new
    // ones are in, so that a failure puts the old set back.
    struct Slot {
        std::string path, fresh, old;
        std::unique_ptr<TemporaryFileNote> note;
        bool oldMoved = false, freshIn = false;
    };
    std::array<Slot, svc::kPageCount> slots;
    const auto undo = [&slots]() {
        for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
            if (slot->freshIn) unlink(slot->path.c_str());
            if (slot->oldMoved)
                std::rename(slot->old.c_str(), slot->path.c_str());
            else if (!slot->old.empty())
                unlink(slot->old.c_str());
            if (!slot->freshIn && !slot->fresh.empty()) unlink(slot->fresh.c_str());
        }
        return false;
    };
    for (int p = 0; p < svc::kPageCount; ++p) {
        Slot& slot = slots[p];
        slot.path = (std::filesystem::path(directory) / ("page" + std::to_string(p) + ".png")).string();
        if (!writeTemporaryPng(slot.path, pages[p], palette, slot.fresh, error)) return undo();
        slot.note = std::make_unique<TemporaryFileNote>(slot.fresh);
    }
    for (Slot& slot : slots) {
        struct stat existing {};
        if (lstat(slot.path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
            error = "cannot write " + slot.path + ": " + std::strerror(EISDIR);
            return undo();  // the pages before it go back
        }
        if (lstat(slot.path.c_str(), &existing) == 0) {
            // A place for the old page: created afresh, then replaced by it.
            const int fd = createBeside(slot.path, ".old", slot.old);
            if (fd < 0) {
                error = "cannot write " + slot.path + ": " + std::strerror(errno);
                slot.old.clear();
                return undo();
            }
            ::close(fd);
            if (std::rename(slot.path.c_str(), slot.old.c_str()) != 0) {
                error = "cannot replace " + slot.path + ": " + std::strerror(errno);
                return undo();
            }
            slot.oldMoved = true;
        }
        if (std::rename(slot.fresh.c_str(), slot.path.c_str()) != 0) {
            error = "cannot write " + slot.path + ": " + std::strerror(errno);
            return undo();
        }
        slot.freshIn = true;
    }
    for (Slot& slot : slots)
        if (slot.oldMoved) unlink(slot.old.c_str());
    return true;
}

}  // namespace host
