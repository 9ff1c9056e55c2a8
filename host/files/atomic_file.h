// Writing files safely. A file replaced is replaced whole or not at all: it
// is written to a temporary file beside it (in the same folder, so that the
// rename is atomic), which is then renamed over it. Until then the old file
// stays as it was; a symbolic link planted in its place is replaced, never
// written through. The temporary file is removed on any failure, when given
// up, and by a kill (TemporaryFileNote). Messages say "cannot write PATH: "
// and why, in strerror's words (writeAll's, which knows no path, only why).
//
// The folder is opened once, when the temporary file is made: the file is
// made, renamed into place and removed relative to it (on POSIX systems), so
// that a folder moved or renamed meanwhile takes the file along, and nothing
// is ever left in it or put in a folder made since under its old name. The
// file is committed into the folder that was opened: the path named it when
// the run began, as a file opened and written in place would be.
//
// Leftovers: a kill that nothing can hold up (SIGKILL, a power cut) leaves
// a temporary file, ".NAME.new.XXXXXX", or an old file kept aside in a swap,
// ".NAME.old.XXXXXX". Making NAME's temporary file removes such leftovers of
// NAME in its folder, and a commit does it again: names of exactly that
// pattern, a ".old" one only while NAME itself is there (else it may be the
// only copy of the old file). Only when no other run of the program is
// writing in the folder: each holds a shared lock on the folder while it
// writes there, and the leftovers go only under the exclusive one. A lock
// that cannot be had at once (after a short wait for another run's cleanup)
// is done without: the file is written all the same, and no leftovers go.
// An old copy that the message of a failed swap names is never removed.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/common/console.h"

namespace host {

class AtomicFile {
public:
    struct Folder;  // where the file is written, opened once

    AtomicFile() = default;
    ~AtomicFile();  // gives up unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file that is to become `path`: a new name, never
    // through a link, noted for removal at once; the mode of the regular file
    // it replaces (its permission bits), or for a new one 0666 less the umask.
    [[nodiscard]] bool create(const std::string& path, std::string& error);
    // The same in the folder that `sibling` opened, which is `path`'s: a set
    // of files goes into one folder, even one moved meanwhile.
    [[nodiscard]] bool createBeside(const AtomicFile& sibling, const std::string& path, std::string& error);
    // The temporary file, for writing into; -1 once finished.
    int descriptor() const { return fd_; }
    [[nodiscard]] bool write(std::string_view bytes, std::string& error);
    // The temporary file on disk (fsync) and closed. Commit does it too.
    [[nodiscard]] bool finish(std::string& error);
    // Renames the temporary file over `path`.
    [[nodiscard]] bool commit(std::string& error);
    // Closes and removes the temporary file.
    void abandon();
    // The bytes free for the program on the temporary file's file system;
    // -1 when there is no temporary file or the system does not say.
    long long roomLeft() const;

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }  // "" when there is none

private:
    friend bool commitTogether(std::span<AtomicFile> files, std::string& error);

    // Makes the temporary file in folder_.
    [[nodiscard]] bool createInFolder(std::string& error);
    // Renames the temporary file over the file, in folder_.
    [[nodiscard]] bool commitInFolder(std::string& error);
    // The path of `name` in the file's folder, as the file's path names it.
    std::string pathBeside(const std::string& name) const;
    // Gives up with the message for `what` (errno's number).
    bool fail(int number, const std::string& what, std::string& error);

    std::string path_;
    std::shared_ptr<Folder> folder_;  // path_'s folder, as it was opened
    std::string name_;                // path_'s name in it
    std::string temporaryName_;       // the temporary file's name in it
    std::string temporary_;
    std::unique_ptr<TemporaryFileNote> note_;
    int fd_ = -1;
};

// `bytes` as the whole of `path`, through an AtomicFile.
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view bytes, std::string& error);

// Finished files put in place together. Each old file is moved aside until
// every new one is in; on any failure the new ones already in are taken out
// and the old ones put back, and the temporary files are removed. A kill at
// once waits until the swap or its undoing is done. A folder in
// a file's place fails (EISDIR) before that file's old one is moved. An old
// file that cannot be put back is said after the failure, with where its
// copy is kept: renamed ".NAME.kept.XXXXXX" where it can be, a name no run
// removes.
[[nodiscard]] bool commitTogether(std::span<AtomicFile> files, std::string& error);

// When `path` names a FIFO or a character device (named as itself: a link
// is replaced like a file), which is written into as it is, with nothing to
// replace: opens it for writing into `descriptor` and gives "", or why it
// cannot be (`descriptor` -1). Nothing when `path` is a file to be replaced
// or made. A block device or a terminal is refused; a FIFO's open waits for
// its reader until an end signal comes, and its writes wait as a pipe's do.
std::optional<std::string> openInPlace(const std::string& path, int& descriptor);

// All of `bytes` into the open `descriptor` (short writes and interruptions
// are taken up again); it stays open. The reason alone on failure.
[[nodiscard]] bool writeAll(int descriptor, std::string_view bytes, std::string& error);

// `path` made afresh with `bytes` in it, on disk: it must not exist (no file
// or link there is ever opened or written over), its mode is 0666 less the
// umask. On failure, and after a kill at once while it is written, nothing
// is left at `path`; errno is the reason's number (EEXIST: the name is
// taken, another may be tried).
[[nodiscard]] bool writeNewFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace host
