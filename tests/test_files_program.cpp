// The files the program itself leaves after a kill that nothing can hold up
// (SIGKILL in the middle of the page swap): a later run that writes the
// pages removes them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "program_runner.h"
#include "slow_calls.h"

namespace fs = std::filesystem;

namespace {

class PageFiles : public program_runner::Program {};

std::vector<std::string> hiddenNamesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : program_runner::namesIn(folder))
        if (name[0] == '.') found.push_back(name);
    return found;
}

TEST_F(PageFiles, ALaterRunRemovesWhatKillsInTheSwapLeft) {
    const fs::path pages = dir / "pages";
    fs::create_directories(pages);
    for (int p = 0; p < 8; ++p) std::ofstream(pages / ("page" + std::to_string(p) + ".png")) << "old page";
    std::mt19937 random(4040);
    std::size_t leftovers = 0;
    for (int trial = 0; trial < 6 && leftovers == 0; ++trial) {
        // Every rename 25 ms slower: the swap takes some 0.4 s, and kills land in it.
        const SlowCalls slow(25);
        program_runner::Running running(
            dir, {"--headless", "--keys", "", "--cycles", "1000000000", "--dump-pages", pages.string()});
        ASSERT_TRUE(running.started());
        running.signal(SIGTERM);
        usleep(static_cast<useconds_t>(60 + random() % 300) * 1000);
        running.signal(SIGKILL);
        running.wait();
        leftovers = hiddenNamesIn(pages).size();
    }
    ASSERT_GT(leftovers, 0u) << "no kill landed in the swap";
    const program_runner::Result r = run("--headless --keys= --dump-pages '" + pages.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hiddenNamesIn(pages), std::vector<std::string>{});
    for (const std::string& page : program_runner::pagesIn(pages)) EXPECT_EQ(page.rfind("\x89PNG", 0), 0u);
}

}  // namespace
