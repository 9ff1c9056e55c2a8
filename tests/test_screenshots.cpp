// The window's screenshots (host/window/screenshots.h) when they cannot be
// saved: the message names the file, and so the folder, and why.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "host/window/screenshots.h"
#include "services/screen.h"

namespace fs = std::filesystem;

namespace {

TEST(Screenshots, OneThatCannotBeSavedNamesItsFileAndWhy) {
    const fs::path folder = fs::temp_directory_path() / ("cartoon-screenshots-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::optional<host::ShownShape> kinds[] = {std::nullopt, host::ShownShape{640, 480}};
    for (const std::optional<host::ShownShape>& scaled : kinds) {
        // In a child as nobody: root writes into a read-only folder all the same.
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        if (child == 0) {
            ::close(channel[0]);
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
            setenv("XDG_PICTURES_DIR", folder.c_str(), 1);
            host::Screenshots screenshots;
            const host::ScreenshotResult result = screenshots.save(svc::Page{}, svc::standardPalette(), scaled);
            const std::string report = (result.saved ? "1" : "0") + result.error;
            _exit(::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 2);
        }
        ::close(channel[1]);
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
        ::close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::regex said("0cannot write " + folder.string() + "/cartoon-[0-9]{8}-[0-9]{6}-[0-9]{3}" +
                              (scaled ? "-scaled" : "") + "\\.png: Permission denied");
        EXPECT_TRUE(std::regex_match(report, said)) << report;
        EXPECT_TRUE(fs::is_empty(folder));
    }
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
}

}  // namespace
