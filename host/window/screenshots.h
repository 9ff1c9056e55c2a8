// The window's screenshots: F12 saves the page on the screen as the indexed
// 320x200 PNG, Shift+F12 the picture as the window shows it, scaled. They go
// to the pictures folder, never over another file, under names that sort in
// the order taken.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/common/scaling.h"
#include "services/host.h"

namespace host {

// The XDG pictures folder: XDG_PICTURES_DIR from user-dirs.dirs (as
// xdg-user-dir reads it), else from the environment, else ~/Pictures; only
// a folder that exists. Empty when there is none.
std::string picturesFolder();

// How the window shows the picture, for a scaled screenshot.
struct ShownShape {
    int width = 0, height = 0;  // the picture without the black bars
    bool aspectCorrection = true;
    Scaling scaling = Scaling::Sharp;
};

struct ScreenshotResult {
    bool saved = false;
    std::string path;   // the absolute path of the file saved
    std::string error;  // why it was not saved
};

class Screenshots {
public:
    // The page and its palette; `scaled`: as the window shows it.
    ScreenshotResult save(const svc::Page& page, const svc::RgbPalette& palette,
                          const std::optional<ShownShape>& scaled);
    // The files saved, in the order taken.
    const std::vector<std::string>& saved() const { return saved_; }

private:
    // cartoon-YYYYMMDD-HHMMSS-mmm[-scaled].png in `folder`.
    std::string newName(const std::string& folder, bool scaled);

    long long lastStamp_ = 0;  // milliseconds since 1970 in the last name used
    std::vector<std::string> saved_;
};

}  // namespace host
