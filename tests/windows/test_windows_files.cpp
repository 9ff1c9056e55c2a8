// The files on Windows: a file replaced whole, a set of files swapped
// together or not at all, a new file that never writes over another, and
// every one of them under a name that is not ASCII (UTF-8 in the program,
// UTF-16 to Windows). Nothing is left beside them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/common/windows_text.h"
#include "host/files/atomic_file.h"

namespace {

namespace fs = std::filesystem;

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        folder = fs::path(temp) / (L"cartoon-files-\u00e9t\u00e9-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(folder);
        ASSERT_TRUE(fs::create_directories(folder));
    }
    void TearDown() override { fs::remove_all(folder); }

    // A path in the folder, as the program holds it: UTF-8.
    std::string at(const std::wstring& name) const { return host::utf8Text((folder / name).wstring()); }
    static std::string contents(const std::string& path) {
        std::ifstream in(fs::path(host::wideText(path)), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream(fs::path(host::wideText(path)), std::ios::binary) << bytes;
    }
    // The names in the folder, sorted.
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().wstring());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path folder;
};

const std::wstring kPage = L"p\u00e4ge-\u30da\u30fc\u30b8.png";  // "päge-ページ.png"

TEST_F(WindowsFiles, AFileIsReplacedWholeUnderItsOwnName) {
    const std::string path = at(kPage);
    std::string error;
    ASSERT_TRUE(host::replaceFile(path, "first", error)) << error;
    EXPECT_EQ(contents(path), "first");
    put(path, "an old file, longer than the new one");
    ASSERT_TRUE(host::replaceFile(path, "second", error)) << error;
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(names(), std::vector<std::wstring>{kPage});  // no temporary file beside it
}

TEST_F(WindowsFiles, AFileGivenUpLeavesTheOldOneAndNothingElse) {
    const std::string path = at(kPage);
    put(path, "old");
    {
        host::AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.create(path, error)) << error;
        ASSERT_TRUE(file.write("new", error)) << error;
        EXPECT_TRUE(fs::exists(fs::path(host::wideText(file.temporaryPath()))));
    }  // not committed
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(names(), std::vector<std::wstring>{kPage});
}

TEST_F(WindowsFiles, ASetIsSwappedTogether) {
    const std::vector<std::string> paths = {at(L"a\u00df.png"), at(L"b.png"), at(L"c.png")};
    put(paths[0], "old a");
    put(paths[2], "old c");
    std::vector<host::AtomicFile> files(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string error;
        ASSERT_TRUE(files[i].create(paths[i], error)) << error;
        ASSERT_TRUE(files[i].write("new " + std::to_string(i), error)) << error;
    }
    std::string error;
    ASSERT_TRUE(host::commitTogether(files, error)) << error;
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(contents(paths[i]), "new " + std::to_string(i));
    EXPECT_EQ(names().size(), 3u);  // no old file kept aside, no temporary one
}

TEST_F(WindowsFiles, ASetFailingPartWayPutsTheOldFilesBackAndKeepsNoSecondName) {
    // c's old file has its second name when its new one turns out gone.
    const std::vector<std::string> paths = {at(L"a.png"), at(L"b.png"), at(L"c.png")};
    for (const std::string& path : paths) put(path, "old");
    std::vector<host::AtomicFile> files(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string error;
        ASSERT_TRUE(files[i].create(paths[i], error) && files[i].write("new", error) && files[i].finish(error))
            << error;
    }
    ASSERT_TRUE(fs::remove(fs::path(host::wideText(files[2].temporaryPath()))));
    std::string error;
    EXPECT_FALSE(host::commitTogether(files, error));
    for (const std::string& path : paths) EXPECT_EQ(contents(path), "old") << path;
    EXPECT_EQ(names().size(), 3u) << "an old file's second name is left";
}

TEST_F(WindowsFiles, ASetWithAFolderInAFilesPlaceIsNotSwappedAtAll) {
    const std::vector<std::string> paths = {at(L"a.png"), at(L"b\u00e9.png"), at(L"c.png")};
    put(paths[0], "old a");
    put(paths[1], "old b");
    fs::create_directory(fs::path(host::wideText(paths[2])));
    std::vector<host::AtomicFile> files(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string error;
        ASSERT_TRUE(files[i].create(paths[i], error)) << error;
        ASSERT_TRUE(files[i].write("new", error)) << error;
    }
    std::string error;
    EXPECT_FALSE(host::commitTogether(files, error));
    EXPECT_NE(error.find("c.png"), std::string::npos) << error;
    // The files already swapped in are taken out again: the old set, whole.
    EXPECT_EQ(contents(paths[0]), "old a");
    EXPECT_EQ(contents(paths[1]), "old b");
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(WindowsFiles, ANewFileNeverWritesOverAnother) {
    const std::string path = at(kPage);
    std::string error;
    ASSERT_TRUE(host::writeNewFile(path, "mine", error)) << error;
    EXPECT_EQ(contents(path), "mine");
    EXPECT_FALSE(host::writeNewFile(path, "another", error));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(contents(path), "mine");
}

TEST(WindowsText, UTF8AndUTF16RoundTrip) {
    const std::string utf8 = "p\xc3\xa4ge-\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8 \xf0\x9f\x98\x80";  // "päge-ページ 😀"
    const std::wstring wide = host::wideText(utf8);
    EXPECT_EQ(wide, L"p\u00e4ge-\u30da\u30fc\u30b8 \U0001F600");
    EXPECT_EQ(host::utf8Text(wide), utf8);
}

}  // namespace
