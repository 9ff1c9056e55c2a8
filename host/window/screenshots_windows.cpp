// The window's screenshots on Windows: the same files as screenshots.cpp
// makes, in the user's Pictures folder (the known folder, wherever the user
// moved it), each under a name made afresh.
#include <shlobj.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "host/common/windows_text.h"
#include "host/files/atomic_file.h"
#include "host/files/page_png.h"
#include "host/files/png.h"
#include "host/window/picture_scaler.h"
#include "host/window/screenshots.h"

namespace host {

namespace fs = std::filesystem;

// Asks the shell for the folder and gives it back as UTF-8. The result is empty when the shell
// names none or the folder named is not an existing directory; save() then writes to the current
// directory.
std::string picturesFolder() {
    wchar_t* found = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_Pictures, KF_FLAG_DEFAULT, nullptr, &found) == S_OK && found)
        folder = utf8Text(found);
    // Freed whether or not the call succeeded; a null pointer does no harm here.
    CoTaskMemFree(found);
    std::error_code ec;
    // With the error code, a folder that cannot be looked at counts as absent instead of throwing.
    if (!folder.empty() && fs::is_directory(fs::path(wideText(folder)), ec)) return folder;
    return "";
}

// Each call uses a later stamp than the one before, even within one millisecond or after the clock
// is set back: with 5000 used last and the clock at 4990, it takes 5001.
std::string Screenshots::newName(const std::string& folder, bool scaled) {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    long long stamp = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    if (stamp <= lastStamp_) stamp = lastStamp_ + 1;
    lastStamp_ = stamp;
    const std::time_t seconds = static_cast<std::time_t>(stamp / 1000);
    std::tm local{};
    localtime_s(&local, &seconds);
    char name[64];
    const std::size_t length = std::strftime(name, sizeof name, "cartoon-%Y%m%d-%H%M%S", &local);
    // Goes on over strftime's terminator: a stamp ending in 7045 gives "-045" here, its whole
    // seconds being in the name already.
    std::snprintf(name + length, sizeof name - length, "-%03lld%s.png", stamp % 1000, scaled ? "-scaled" : "");
    return utf8Text((fs::path(wideText(folder)) / name).wstring());
}

ScreenshotResult Screenshots::save(const svc::Page& page, const svc::RgbPalette& palette,
                                   const std::optional<ShownShape>& scaled) {
    ScreenshotResult result;
    std::string png;
    // Encoded before any name is taken, so a failure here leaves no file behind.
    if (scaled) {
        if (scaled->width <= 0 || scaled->height <= 0) {
            result.error = "the window shows no picture";
            return result;
        }
        const std::vector<std::uint8_t> rgb =
            scaledRgbPicture(page, palette, scaled->width, scaled->height, scaled->aspectCorrection, scaled->scaling);
        if (!encodeRgbPng(rgb.data(), scaled->width, scaled->height, png, result.error)) return result;
    }
    const std::string found = picturesFolder();
    const std::string folder = found.empty() ? "." : found;
    // A name taken by another file is never written over: the next one is
    // tried. The page's file is made empty, then replaced whole.
    std::string name;
    bool made = false;
    for (int attempt = 0; attempt < 100000 && !made; ++attempt) {
        name = newName(folder, scaled.has_value());
        made = writeNewFile(name, png, result.error);
        // Only a taken name is worth another try, and newName() moves on by itself; other errors
        // end the save with their text.
        if (!made && errno != EEXIST) return result;
    }
    if (!made) return result;
    // Tries that met a taken name may have left their text here.
    result.error.clear();
    result.saved = scaled || writePagePng(name, page, palette, result.error);
    if (!result.saved) {
        // Gives up the name taken above, so no empty file stays in the folder.
        DeleteFileW(wideText(name).c_str());
        return result;
    }
    std::error_code ec;
    const fs::path where = fs::absolute(fs::path(wideText(name)), ec).lexically_normal();
    result.path = ec ? name : utf8Text(where.wstring());
    saved_.push_back(result.path);
    return result;
}

}  // namespace host
