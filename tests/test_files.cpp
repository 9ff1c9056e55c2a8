// Writing files safely (host/files/atomic_file.h) and the PNG encoder
// (host/files/png.h): what is left on disk after each way of failing, modes,
// links, and pictures decoded back with libpng.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "folder_contents.h"
#include "host/files/atomic_file.h"
#include "host/files/gif_export.h"
#include "host/files/page_png.h"
#include "host/files/png.h"
#include "own_folder.h"
#include "services/screen.h"

namespace fs = std::filesystem;

namespace {

using folder_contents::contentsOf;
using folder_contents::put;
using folder_contents::slurp;

using child_process::inChild;
using child_process::Outcome;

// Fixture that gives each test its own folder and puts two things back afterwards: the umask,
// which belongs to the whole process and would otherwise leak into later tests, and the owner's
// rights on subfolders, without which the folder could not be emptied.
class Files : public InOwnFolder {
protected:
    void SetUp() override {
        InOwnFolder::SetUp();
        fs::permissions(dir, fs::perms::all);  // the child writes here as nobody too
        // A fixed umask keeps the results independent of the shell that started the tests. Tests
        // that call umask() again need no clean-up of their own, since TearDown restores the value
        // saved here.
        savedUmask = umask(022);
    }
    void TearDown() override {
        umask(savedUmask);
        // The rights are given back while walking. The iterator enters a folder only when it
        // advances, so a shut folder is opened up before its entries are read. Links are skipped
        // because is_directory() and permissions() both follow them and would change the mode of
        // whatever they point to.
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all);
        InOwnFolder::TearDown();
    }

    mode_t savedUmask = 0;
};

// Each case prepares its own folder, takes a snapshot, tries the replacement in a child process
// and compares the folder with the snapshot. A new case needs only a set-up, a target relative to
// that folder and the system's text for the error.
TEST_F(Files, AFailedReplaceSaysWhyAndLeavesEverythingAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setUp;
        const char* target;
        // Handed to inChild; -1 in the cases that are not about file size.
        long sizeLimit;
        const char* reason;
    };
    const Case cases[] = {
        {"a read-only folder",
         [](const fs::path& d) {
             fs::create_directory(d / "shut");
             put(d / "shut" / "page.png", "old page");
             fs::permissions(d / "shut", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         },
         "shut/page.png", -1, "Permission denied"},
        {"a file in place of the folder", [](const fs::path& d) { put(d / "pages", "not a folder"); }, "pages/page.png",
         -1, "Not a directory"},
        {"a folder in place of the file", [](const fs::path& d) { fs::create_directory(d / "page.png"); }, "page.png",
         -1, "Is a directory"},
        {"a write beyond the file size limit", [](const fs::path& d) { put(d / "page.png", "old page"); }, "page.png",
         100, "File too large"},
    };
    // Ten times the 100 bytes of the size limit case, so that write cannot be completed. The other
    // cases fail whatever the length.
    const std::string bytes(1000, 'x');
    for (const Case& c : cases) {
        const fs::path folder = dir / c.name;
        fs::create_directory(folder);
        // create_directory() is subject to the umask, which would take the write right from group
        // and others. Setting the mode outright lets a child running as another user write here,
        // so each case fails for its own reason and not for this folder's mode.
        fs::permissions(folder, fs::perms::all);
        c.setUp(folder);
        // Taken after the set-up, so the snapshot holds the old page, the blocking file or the
        // blocking folder, and an extra temporary file shows up as a difference.
        const auto before = contentsOf(folder);
        const std::string target = (folder / c.target).string();
        // The lambda's writes to memory stay in the child, so the result and the message are read
        // from the Outcome and not from a captured variable.
        const Outcome outcome =
            inChild([&](std::string& error) { return host::replaceFile(target, bytes, error); }, c.sizeLimit);
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.error, "cannot write " + target + ": " + c.reason) << c.name;
        EXPECT_EQ(contentsOf(folder), before) << c.name << ": no temporary file left, the old one untouched";
    }
}

// Opening page.png for writing would follow the link and overwrite the victim. Putting a finished
// file in under the name replaces the link itself. The listing proves both halves: the victim
// keeps its bytes, and page.png shows as a file with the page's bytes where a link would show as
// "link to ...".
TEST_F(Files, APlantedLinkIsReplacedNotWrittenThrough) {
    put(dir / "victim", "someone else's file");
    fs::create_symlink(dir / "victim", dir / "page.png");
    std::string error;
    ASSERT_TRUE(host::replaceFile((dir / "page.png").string(), "the page", error)) << error;
    EXPECT_EQ(contentsOf(dir),
              (std::map<std::string, std::string>{{"page.png", "the page"}, {"victim", "someone else's file"}}));
}

TEST_F(Files, EveryWriterGivesItsFileTheModeOfTheUmask) {
    const svc::Page page{};
    const svc::RgbPalette palette = svc::standardPalette();
    const std::pair<const char*, std::function<bool(const std::string&, std::string&)>> writers[] = {
        {"replaceFile",
         [](const std::string& path, std::string& error) { return host::replaceFile(path, "x", error); }},
        {"writeNewFile",
         [](const std::string& path, std::string& error) { return host::writeNewFile(path, "x", error); }},
        {"writePagePng",
         [&](const std::string& path, std::string& error) { return host::writePagePng(path, page, palette, error); }},
        {"GifWriter",
         [&](const std::string& path, std::string& error) {
             // The calls depend on each other in this order, and && stops at the first that fails,
             // leaving its message in error. The mode is looked at only after close() has
             // succeeded.
             host::GifWriter gif;
             return gif.open(path, palette, error) && gif.add(page, 10, error) && gif.close(error);
         }},
    };
    for (const mode_t mask : {022, 077, 002, 0}) {
        umask(mask);
        for (const auto& [name, write] : writers) {
            // The mask goes into the name in decimal, so 022 gives "replaceFile-18". A name of its
            // own for each writer and mask matters: a file already there would pass on its old
            // mode and hide the effect of the umask.
            const fs::path path = dir / (std::string(name) + "-" + std::to_string(mask));
            std::string error;
            ASSERT_TRUE(write(path.string(), error)) << name << ": " << error;
            struct stat written {};
            ASSERT_EQ(::stat(path.c_str(), &written), 0) << name;
            // A new file asks for 0666 and the umask takes bits away: 022 leaves 0644, 077 leaves
            // 0600, 002 leaves 0664 and 0 leaves 0666. A temporary file's private mode must
            // therefore not survive into the finished file.
            EXPECT_EQ(written.st_mode & 0777, 0666 & ~mask) << name << " with umask 0" << std::oct << mask;
        }
    }
}

// The counterpart of the umask test: when a file is already there, its mode wins over the umask.
// Both writers here replace an existing file.
TEST_F(Files, AReplacedFileKeepsItsMode) {
    const svc::Page page{};
    const svc::RgbPalette palette = svc::standardPalette();
    const std::pair<const char*, std::function<bool(const std::string&, std::string&)>> writers[] = {
        {"replaceFile",
         [](const std::string& path, std::string& error) { return host::replaceFile(path, "x", error); }},
        {"GifWriter",
         [&](const std::string& path, std::string& error) {
             host::GifWriter gif;
             return gif.open(path, palette, error) && gif.add(page, 10, error) && gif.close(error);
         }},
    };
    umask(022);
    // None of these is 0644, which a new file would get under umask 022, so a writer that ignored
    // the old mode fails every round. 0444 also shows that a read-only file can be replaced, since
    // renaming over it needs rights on the folder and not on the file.
    for (const mode_t kept : {0600, 0640, 0444}) {
        for (const auto& [name, write] : writers) {
            const fs::path path = dir / (std::string(name) + "-" + std::to_string(kept));
            put(path, "the file before");
            // chmod() is not filtered by the umask, so the file has exactly this mode before it is
            // replaced.
            ASSERT_EQ(::chmod(path.c_str(), kept), 0);
            std::string error;
            ASSERT_TRUE(write(path.string(), error)) << name << ": " << error;
            struct stat written {};
            ASSERT_EQ(::stat(path.c_str(), &written), 0) << name;
            // Compared over 07777 and not 0777, so a stray set-ID or sticky bit would be noticed
            // too.
            EXPECT_EQ(written.st_mode & 07777, kept) << name << " over a file of mode 0" << std::oct << kept;
        }
    }
    // Only the permissions: a set-user-ID bit is never handed on.
    const fs::path marked = dir / "marked";
    put(marked, "x");
    ASSERT_EQ(::chmod(marked.c_str(), 04755), 0);
    std::string error;
    ASSERT_TRUE(host::replaceFile(marked.string(), "y", error)) << error;
    struct stat written {};
    ASSERT_EQ(::stat(marked.c_str(), &written), 0);
    // 04755 loses its leading 4 and keeps 0755.
    EXPECT_EQ(written.st_mode & 07777, 0755u);
}

// Three files are committed as one set over a folder that holds only a and c. Undoing thus has two
// forms: a gets its old bytes back, while b, which did not exist, has to disappear.
TEST_F(Files, ASetFailingPartWayPutsTheOldFilesBack) {
    put(dir / "a", "old a");
    put(dir / "c", "old c");
    // Writes and finishes the three files but commits none, so the old files still stand under
    // their names when this returns. The assertion inside leaves only the lambda, not the test
    // that called it.
    const auto writeSet = [&](std::array<host::AtomicFile, 3>& files) {
        std::string error;
        for (const char* name : {"a", "b", "c"}) {
            // The letter gives the place in the array, "a" being 0 and "c" being 2, so the files
            // are committed in the order of their names.
            host::AtomicFile& file = files[static_cast<std::size_t>(*name - 'a')];
            ASSERT_TRUE(file.create((dir / name).string(), error) && file.write(std::string("new ") + name, error) &&
                        file.finish(error))
                << error;
        }
    };
    {
        // a and b are in place when c cannot be renamed: its temporary file is gone.
        std::array<host::AtomicFile, 3> files;
        writeSet(files);
        fs::remove(files[2].temporaryPath());
        std::string error;
        EXPECT_FALSE(host::commitTogether(files, error));
        EXPECT_EQ(error, "cannot write " + (dir / "c").string() + ": No such file or directory");
        // Checked while the AtomicFile objects are still alive, so the restoring must be the work
        // of commitTogether() and cannot be left to their destructors.
        EXPECT_EQ(contentsOf(dir), (std::map<std::string, std::string>{{"a", "old a"}, {"c", "old c"}}));
    }
    std::array<host::AtomicFile, 3> files;
    writeSet(files);
    std::string error;
    EXPECT_TRUE(host::commitTogether(files, error)) << error;
    // After a success no old copy kept aside for undoing may remain, so the listing has exactly
    // the three new files.
    EXPECT_EQ(contentsOf(dir), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}, {"c", "new c"}}));
}

TEST_F(Files, AFolderMovedMidWriteTakesItsFilesAlongAndNothingIsLeftBehind) {
    // The folder is renamed while its files are written, and a new one made
    // under its name: the files go into the folder that was opened, never
    // into the new one, and no temporary file is left in either.
    struct Case {
        const char* name;
        bool commit;
        std::map<std::string, std::string> moved;  // what the moved folder holds at the end
    };
    const Case cases[] = {
        {"committed", true, {{"a", "new a"}, {"b", "new b"}}},
        {"given up", false, {{"a", "old a"}}},
    };
    for (const Case& c : cases) {
        for (const bool together : {false, true}) {
            const fs::path van = dir / "van", moved = dir / "van.moved";
            // Both names are used again in each of the four rounds, so what the round before left
            // is cleared first.
            fs::remove_all(van);
            fs::remove_all(moved);
            fs::create_directory(van);
            put(van / "a", "old a");
            std::array<host::AtomicFile, 2> files;
            std::string error;
            ASSERT_TRUE(files[0].create((van / "a").string(), error)) << error;
            // The second file is made relative to the first one's folder, so the two stay together
            // whatever happens to the path afterwards.
            ASSERT_TRUE(files[1].createBeside(files[0], (van / "b").string(), error)) << error;
            ASSERT_TRUE(files[0].write("new a", error) && files[1].write("new b", error)) << error;
            // From here the path van/a leads to a different, empty folder. A commit that looked
            // the path up again would miss its temporary file or put the page in the wrong place.
            fs::rename(van, moved);
            fs::create_directory(van);
            const std::string where = std::string(c.name) + (together ? ", as a set" : ", one by one");
            if (!c.commit) {
                // Giving up must also find the temporary files in the moved folder. What remains
                // there is the old a alone, and b never appears.
                files[0].abandon();
                files[1].abandon();
            } else if (together) {
                EXPECT_TRUE(host::commitTogether(files, error)) << where << ": " << error;
            } else {
                // No finish() is called before either way of committing, so commit() and
                // commitTogether() have to cope with files that were only written.
                EXPECT_TRUE(files[0].commit(error) && files[1].commit(error)) << where << ": " << error;
            }
            EXPECT_EQ(contentsOf(moved), c.moved) << where;
            EXPECT_EQ(contentsOf(van), (std::map<std::string, std::string>{})) << where;
        }
    }
}

TEST_F(Files, WritingPagesRemovesTheLeftoversOfKilledRunsAndNothingElse) {
    // A run killed at once leaves temporary files and old pages kept aside,
    // under names of exactly this program's pattern; only those go, and an
    // old copy only while its page is there (else it may be the only one).
    const fs::path pages = dir / "pages";
    fs::create_directory(pages);
    const std::map<std::string, std::string> leftovers = {
        {".page0.png.new.Ab3dEf", "a temporary file"},
        {".page3.png.new.zzzzzz", "a temporary file"},
        {".page3.png.old.QRS789", "an old page 3 kept aside"},
        {".page5.png.old.aBcDeF", "the only copy of page 5"},
    };
    const std::map<std::string, std::string> others = {
        {".page3.png.new.zzzzzzz", "seven letters"},
        {".page3.png.old.ab-d12", "not a letter"},
        {".page3.png.new.", "no letters"},
        {"page3.png.new.abcdef", "not hidden"},
        {".page8.png.new.abcdef", "no page of ours"},
        {".Page3.png.new.abcdef", "another name"},
        {".page3.png.tmp.abcdef", "another kind"},
        {".page3.png.kept.abcdef", "an old page 3 a failed run said it kept"},
        {".notes", "the user's"},
    };
    // With page5 false, page5.png is missing and its old copy is the only one. With true, the page
    // is there and that copy is an ordinary leftover.
    const auto plant = [&](bool page5) {
        for (const auto& [name, bytes] : leftovers) put(pages / name, bytes);
        for (const auto& [name, bytes] : others) put(pages / name, bytes);
        for (int p = 0; p < 8; ++p)
            if (p != 5 || page5) put(pages / ("page" + std::to_string(p) + ".png"), "old page");
        // "folder" is six letters, so this name fits the pattern of a temporary file exactly. It
        // must stay all the same, because it is a directory.
        fs::create_directory(pages / ".page4.png.new.folder");
    };
    // Lists only the entries directly in the folder whose names start with a dot. The pages drop
    // out, so the comparisons do not depend on whether a run wrote new ones.
    const auto hidden = [&]() {
        std::map<std::string, std::string> found = contentsOf(pages);
        // erase() returns the entry after the removed one, so the loop moves on by assignment in
        // both branches and never uses an iterator that is no longer valid.
        for (auto entry = found.begin(); entry != found.end();)
            entry = entry->first[0] == '.' && entry->first.find('/') == std::string::npos ? std::next(entry)
                                                                                          : found.erase(entry);
        return found;
    };
    std::array<svc::Page, svc::kPageCount> drawn{};
    const svc::RgbPalette palette = svc::standardPalette();
    std::map<std::string, std::string> kept = others;
    // This name has no leading dot, so hidden() leaves it out and the expected list must do the
    // same. The planted folder is added next, as contentsOf() lists it.
    kept.erase("page3.png.new.abcdef");
    kept[".page4.png.new.folder"] = "folder";

    // A run that fails (a folder in page 7's place): the first page's own
    // temporary file is gone; page 5's only copy stays.
    plant(false);
    fs::remove(pages / "page7.png");
    // A file cannot be renamed over a folder, so the run fails at page 7, after the other pages
    // have been written.
    fs::create_directory(pages / "page7.png");
    std::string error;
    EXPECT_FALSE(host::writeAllPages(pages.string(), drawn, palette, error));
    std::map<std::string, std::string> expected = kept;
    // Of the four leftovers only .page0.png.new.Ab3dEf is absent from this list. The other three
    // must outlast a run that failed.
    for (const char* stays : {".page3.png.new.zzzzzz", ".page3.png.old.QRS789", ".page5.png.old.aBcDeF"})
        expected[stays] = leftovers.at(stays);
    EXPECT_EQ(hidden(), expected);

    // Another run of the program writing in the folder (its lock held
    // shared): nothing of the leftovers goes.
    fs::remove_all(pages);
    fs::create_directory(pages);
    plant(true);
    {
        // An flock() belongs to the open file description, not to the process. This separate open
        // therefore conflicts with a lock that writeAllPages() takes on its own descriptor, and no
        // second process is needed.
        const int other = ::open(pages.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(other, LOCK_SH), 0);
        EXPECT_TRUE(host::writeAllPages(pages.string(), drawn, palette, error)) << error;
        ::close(other);
    }
    expected = kept;
    expected.insert(leftovers.begin(), leftovers.end());
    EXPECT_EQ(hidden(), expected);

    // Another run holding the folder whole (removing leftovers, or a lock
    // that never comes on a network file system): the pages are written
    // without waiting for it, and nothing of the leftovers goes.
    {
        const int other = ::open(pages.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(other, LOCK_EX), 0);
        // Run on a thread of its own so that a run stuck on the lock shows as a timeout. The lock
        // has to be released before get(), which would otherwise wait for ever on such a run.
        std::future<bool> written =
            std::async(std::launch::async, [&] { return host::writeAllPages(pages.string(), drawn, palette, error); });
        // An upper bound only; a run that does not wait ends this as soon as it is done. The
        // answer is stored before the lock is released, as afterwards a waiting run would finish
        // too.
        const bool atOnce = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        ::close(other);  // lets a run that waits go on
        EXPECT_TRUE(atOnce) << "the pages waited for the lock";
        EXPECT_TRUE(written.get()) << error;
    }
    EXPECT_EQ(hidden(), expected);
    // hidden() says nothing about the pages themselves, so this makes sure one was really written.
    // rfind() with position 0 matches only at the start of the text.
    EXPECT_EQ(slurp(pages / "page1.png").rfind("\x89PNG", 0), 0u);

    // A run that succeeds alone: every leftover goes.
    EXPECT_TRUE(host::writeAllPages(pages.string(), drawn, palette, error)) << error;
    // With no lock held elsewhere all four leftovers go, including the old copy of page 5, whose
    // page is present this time. The near-miss names, the .kept. copy and the folder remain.
    EXPECT_EQ(hidden(), kept);
}

TEST_F(Files, ANewFileIsNeverWrittenOverWhatIsThere) {
    put(dir / "taken", "an earlier screenshot");
    // A link to nothing is the harder case: a check that follows links reports that no file is
    // there, and writing through it would create "missing". The listing at the end has no such
    // entry.
    fs::create_symlink(dir / "missing", dir / "dangling");
    for (const char* name : {"taken", "dangling"}) {
        std::string error;
        // Cleared so that the EEXIST seen below must come from this call and not from an earlier
        // one.
        errno = 0;
        EXPECT_FALSE(host::writeNewFile((dir / name).string(), "the picture", error)) << name;
        // writeNewFile() leaves errno set, so a caller can tell a taken name from other failures
        // without reading the message.
        EXPECT_EQ(errno, EEXIST) << name;
        EXPECT_EQ(error, "cannot write " + (dir / name).string() + ": File exists");
    }
    std::string error;
    EXPECT_TRUE(host::writeNewFile((dir / "free").string(), "the picture", error)) << error;
    EXPECT_EQ(contentsOf(dir),
              (std::map<std::string, std::string>{{"dangling", "link to " + (dir / "missing").string()},
                                                  {"free", "the picture"},
                                                  {"taken", "an earlier screenshot"}}));
}

// A PNG decoded by libpng into 8-bit RGB or RGBA.
std::vector<std::uint8_t> decodePng(const std::string& png, bool alpha, int& width, int& height) {
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call. If the header cannot be read, the test is marked as failed and an empty vector
    // returned, with width and height left as the caller set them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << image.message;
        return {};
    }
    // Setting the format after the header is read asks libpng to convert, so indexed pictures come
    // out as colours. The buffer size depends on it and must be computed afterwards: 7x5 takes 105
    // bytes as RGB and 140 as RGBA.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, the layout the expected pixels have.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

TEST(Png, EveryKindOfPictureDecodesBackToItsPixels) {
    enum class Kind { Rgb, Rgba, Indexed8, Indexed4 };
    struct Case {
        Kind kind;
        int width, height;
    };
    // The odd sizes test the packing of rows: seven 4-bit pixels fill three and a half bytes, so
    // each row has to be padded to four.
    const Case cases[] = {{Kind::Rgb, 1, 1},      {Kind::Rgb, 7, 5},      {Kind::Rgb, 320, 200},
                          {Kind::Rgba, 7, 5},     {Kind::Rgba, 128, 128}, {Kind::Indexed8, 7, 5},
                          {Kind::Indexed4, 1, 1}, {Kind::Indexed4, 7, 5}, {Kind::Indexed4, 640, 400}};
    const svc::RgbPalette palette = svc::standardPalette();
    // The fixed seed gives the same pictures on every run, so a failure can be repeated.
    std::mt19937 random(12);
    for (const Case& c : cases) {
        const bool indexed = c.kind == Kind::Indexed8 || c.kind == Kind::Indexed4;
        const int channels = c.kind == Kind::Rgba ? 4 : 3;
        const std::size_t count = static_cast<std::size_t>(c.width) * c.height;
        // Random bytes, but in runs, as in a picture: rows that repeat catch rows given in the wrong place.
        std::vector<std::uint8_t> given(count * (indexed ? 1 : channels));
        // The first 16 bytes are random, then every index divisible by 11, such as 22 and 33; each
        // byte between is the one before plus one, wrapping from 255 to 0. Index 0 takes the
        // random branch, so given[i - 1] never reaches before the start.
        for (std::size_t i = 0; i < given.size(); ++i)
            given[i] = static_cast<std::uint8_t>(i % 11 == 0 || i < 16 ? random() : given[i - 1] + 1);
        std::vector<std::uint8_t> expected(count * channels);
        if (indexed) {
            // Keeps each index within four bits, so the same values suit both indexed depths.
            for (std::uint8_t& colour : given) colour &= 15;
            for (std::size_t i = 0; i < count; ++i) {
                const svc::Rgb rgb = palette[given[i]];
                expected[3 * i] = rgb.red, expected[3 * i + 1] = rgb.green, expected[3 * i + 2] = rgb.blue;
            }
        } else {
            expected = given;
        }
        std::string png, error;
        bool made = false;
        // Indexed pictures are handed over as one byte per pixel at either depth; packing two
        // pixels into a byte for depth 4 is the encoder's work.
        switch (c.kind) {
            case Kind::Rgb: made = host::encodeRgbPng(given.data(), c.width, c.height, png, error); break;
            case Kind::Rgba: made = host::encodeRgbaPng(given.data(), c.width, c.height, png, error); break;
            case Kind::Indexed8:
                made = host::encodeIndexedPng(given.data(), c.width, c.height, 8, palette, png, error);
                break;
            case Kind::Indexed4:
                made = host::encodeIndexedPng(given.data(), c.width, c.height, 4, palette, png, error);
                break;
        }
        // Indexed by the value of Kind, so the order must follow the enum.
        const char* kindNames[] = {"RGB", "RGBA", "8-bit indexed", "4-bit indexed"};
        const std::string name = std::string(kindNames[static_cast<int>(c.kind)]) + " " + std::to_string(c.width) +
                                 "x" + std::to_string(c.height);
        ASSERT_TRUE(made) << name << ": " << error;
        // The depth sits at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
        // then 4 each for width and height. Decoding alone would not notice a 4-bit picture stored
        // with 8 bits, since the pixels come out the same.
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png[24])),
                  indexed ? (c.kind == Kind::Indexed8 ? 8 : 4) : 8)
            << name << ": the bit depth in the header";
        int width = 0, height = 0;
        const std::vector<std::uint8_t> decoded = decodePng(png, c.kind == Kind::Rgba, width, height);
        EXPECT_EQ(width, c.width) << name;
        EXPECT_EQ(height, c.height) << name;
        // Compared inside EXPECT_TRUE so that a mismatch prints only the name; the largest picture
        // has 768,000 bytes.
        EXPECT_TRUE(decoded == expected) << name;
    }
}

TEST(Png, APictureLibpngRefusesIsAnErrorWithItsReason) {
    std::string png, error;
    const std::uint8_t pixel[4] = {};
    // A width of 0 is not allowed in a PNG header, and the message must carry libpng's own reason,
    // which names the IHDR chunk.
    EXPECT_FALSE(host::encodeRgbPng(pixel, 0, 1, png, error));
    EXPECT_NE(error.find("IHDR"), std::string::npos) << error;
    // For a depth of 2 with this palette only a refusal with some message is required; its wording
    // is left open.
    EXPECT_FALSE(host::encodeIndexedPng(pixel, 1, 1, 2, svc::standardPalette(), png, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
