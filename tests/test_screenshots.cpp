// The window's screenshots (host/window/screenshots.h) when they cannot be
// saved: the message names the file, and so the folder, and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "child_process.h"
#include "host/window/screenshots.h"
#include "services/screen.h"

namespace fs = std::filesystem;

namespace {

// Takes the write permission off a fresh folder, points the pictures directory at it and saves a
// blank page in a child process, once without a shape and once with 640 by 480. The child hands
// back the result and its error text, which the parent checks.
TEST(Screenshots, OneThatCannotBeSavedNamesItsFileAndWhy) {
    const fs::path folder = fs::temp_directory_path() / ("cartoon-screenshots-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Mode 0555: another user can still enter and list the folder, but creating a file in it fails
    // with "Permission denied".
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::optional<host::ShownShape> kinds[] = {std::nullopt, host::ShownShape{640, 480}};
    for (const std::optional<host::ShownShape>& scaled : kinds) {
        // In a child as nobody: root writes into a read-only folder all the same.
        const child_process::Outcome outcome = child_process::inChild([&](std::string& error) {
            // Set inside the child, so the test process keeps its own environment.
            setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
            setenv("XDG_PICTURES_DIR", folder.c_str(), 1);
            host::Screenshots screenshots;
            const host::ScreenshotResult result = screenshots.save(svc::Page{}, svc::standardPalette(), scaled);
            error = result.error;
            return result.saved;
        });
        ASSERT_NE(outcome.error, "child failed");
        EXPECT_FALSE(outcome.ok);
        // The whole message must match; with a shape the name ends like
        // cartoon-12345678-123456-123-scaled.png.
        const std::regex said("cannot write " + folder.string() + "/cartoon-[0-9]{8}-[0-9]{6}-[0-9]{3}" +
                              (scaled ? "-scaled" : "") + "\\.png: Permission denied");
        EXPECT_TRUE(std::regex_match(outcome.error, said)) << outcome.error;
        // The failed save must not leave even an empty or partial file.
        EXPECT_TRUE(fs::is_empty(folder));
    }
    // Deleting entries needs write permission on their folder, should a failed check have left a
    // file there.
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
}

}  // namespace
