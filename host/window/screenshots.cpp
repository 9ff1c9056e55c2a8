/*
 * Saves a page as a PNG file in the user's pictures folder, or in the current directory when no
 * such folder exists. Saving first claims a file name by creating an empty file, then fills it
 * either with the scaled RGB picture through the open descriptor or with the plain page by name. A
 * failure after the claim removes that file again. The last time stamp used and the list of saved
 * paths live in the object, so names keep rising across calls.
 */
#include "host/window/screenshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "host/files/atomic_file.h"
#include "host/files/page_png.h"
#include "host/files/png.h"
#include "host/window/picture_scaler.h"

namespace host {

namespace fs = std::filesystem;

std::string picturesFolder() {
    const char* homeVariable = std::getenv("HOME");
    const std::string home = homeVariable ? homeVariable : "";
    std::string chosen;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configHome && *configHome ? configHome : home.empty() ? "" : home + "/.config";
    if (!config.empty()) {
        std::ifstream dirs(config + "/user-dirs.dirs");
        std::string line;
        const std::string key = "XDG_PICTURES_DIR=\"";
        while (std::getline(dirs, line)) {
            // The key ends with the opening quote, so the size test makes sure that the closing
            // quote is a different character: a line that stops right after the opening quote is
            // skipped.
            if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.starts_with("$HOME")) value.replace(0, 5, home);
            // Relative values are ignored, and a later valid line replaces an earlier one.
            if (value.starts_with("/")) chosen = value;
        }
    }
    if (chosen.empty())
        if (const char* fromEnvironment = std::getenv("XDG_PICTURES_DIR"); fromEnvironment && *fromEnvironment == '/')
            chosen = fromEnvironment;
    if (chosen.empty() && !home.empty()) chosen = home + "/Pictures";
    std::error_code ec;
    // A chosen folder that does not exist gives an empty result; the remaining sources are not
    // tried after it.
    if (!chosen.empty() && fs::is_directory(chosen, ec)) return chosen;
    return "";
}

std::string Screenshots::newName(const std::string& folder, bool scaled) {
    // The names sort in the order taken: a name never repeats one used
    // before in this run, and later ones count on from it.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    long long stamp = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    // Covers two names within one millisecond and a clock set back: with 5000 used last and the
    // clock at 4990, the stamp becomes 5001.
    if (stamp <= lastStamp_) stamp = lastStamp_ + 1;
    lastStamp_ = stamp;
    // Taken from the adjusted stamp, not the clock, so a step from 1999 to 2000 moves the seconds
    // on along with the milliseconds.
    const std::time_t seconds = static_cast<std::time_t>(stamp / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    const std::size_t length = std::strftime(name, sizeof name, "cartoon-%Y%m%d-%H%M%S", &local);
    std::snprintf(name + length, sizeof name - length, "-%03lld%s.png", stamp % 1000, scaled ? "-scaled" : "");
    return (fs::path(folder) / name).string();
}

ScreenshotResult Screenshots::save(const svc::Page& page, const svc::RgbPalette& palette,
                                   const std::optional<ShownShape>& scaled) {
    const std::string found = picturesFolder();
    const std::string folder = found.empty() ? "." : found;
    // A name taken by another file is never written over: the next one is tried.
    std::string name;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100000 && descriptor < 0; ++attempt) {
        name = newName(folder, scaled.has_value());
        // O_EXCL makes the check and the creation one step, so two programs cannot both claim a
        // name.
        descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a taken name is worth another try; errno stays as open left it for the message
        // below.
        if (descriptor < 0 && errno != EEXIST) break;
    }
    ScreenshotResult result;
    // Every failure names the file, and so its folder.
    const auto cannotWrite = [&result, &name](const std::string& why) {
        result.error = "cannot write " + name + ": " + why;
        return false;
    };
    if (descriptor < 0) {
        cannotWrite(std::strerror(errno));
    } else if (scaled) {
        if (scaled->width <= 0 || scaled->height <= 0) {
            close(descriptor);
            result.error = "the window shows no picture";
        } else {
            const std::vector<std::uint8_t> rgb = scaledRgbPicture(page, palette, scaled->width, scaled->height,
                                                                   scaled->aspectCorrection, scaled->scaling);
            std::string png, why;
            if (!encodeRgbPng(rgb.data(), scaled->width, scaled->height, png, why) || !writeAll(descriptor, png, why))
                result.saved = cannotWrite(why);
            else if (fsync(descriptor) != 0)
                result.saved = cannotWrite(std::strerror(errno));
            else
                result.saved = true;
            // An earlier error keeps its message, since a failed close is reported only when all
            // went well before it.
            if (close(descriptor) != 0 && errno != EINTR && result.saved)
                result.saved = cannotWrite(std::strerror(errno));
        }
    } else {
        close(descriptor);  // the name is ours; the page is written under it
        result.saved = writePagePng(name, page, palette, result.error);
    }
    if (!result.saved) {
        // The descriptor is closed by now and only tells that this call created the file, so a
        // file of someone else is never removed.
        if (descriptor >= 0) unlink(name.c_str());
        return result;
    }
    std::error_code ec;
    const fs::path where = fs::absolute(name, ec).lexically_normal();
    result.path = ec ? name : where.string();
    saved_.push_back(result.path);
    return result;
}

}  // namespace host
