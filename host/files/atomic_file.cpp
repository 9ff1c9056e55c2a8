#include "host/files/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace host {

namespace {

std::string cannotWrite(const std::string& path, int number) {
    return "cannot write " + path + ": " + std::strerror(number);
}

// 0 once all of `bytes` is written, else errno's number.
int writeEverything(int descriptor, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// The process's umask, read without changing it: umask() reads it only by
// setting it, and a file another thread made meanwhile would miss it.
mode_t processUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A new file's name in `path`'s folder: ".NAME" `kind` ".XXXXXX", for
// mkostemp. NAME is cut if the whole would be longer than a name may be.
// The folder is what comes before the last slash, as the system reads it
// (the current folder when there is none).
std::string besideName(const std::string& path, const std::string& kind) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    const std::string suffix = kind + ".XXXXXX";
    std::string name(1, '.');
    name += path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() + suffix.size() > NAME_MAX) name.resize(NAME_MAX - suffix.size());
    return folder + name + suffix;
}

}  // namespace

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::fail(int number, const std::string& what, std::string& error) {
    error = "cannot write " + path_ + ": " + (what.empty() ? "" : what + ": ") + std::strerror(number);
    abandon();
    return false;
}

bool AtomicFile::create(const std::string& path, std::string& error) {
    abandon();
    path_ = path;
    // A file replaced keeps its mode; a new one has the mode any new file gets.
    struct stat existing {};
    const mode_t mode = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) ? existing.st_mode & 0777
                                                                                         : 0666 & ~processUmask();
    std::string name = besideName(path, ".new");
    {
        // Noted for removal the moment it exists: a kill in between would leave it.
        const EndSignalsHeld held;
        // mkostemp makes the file afresh (O_EXCL): a link planted under the name is never followed.
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            temporary_ = name;
            note_ = std::make_unique<TemporaryFileNote>(temporary_);
        }
    }
    if (fd_ < 0) return fail(errno, "", error);
    // mkostemp gives the owner alone.
    if (fchmod(fd_, mode) != 0) return fail(errno, "cannot set the mode of " + temporary_, error);
    return true;
}

bool AtomicFile::write(std::string_view bytes, std::string& error) {
    if (fd_ < 0) return fail(EBADF, "", error);
    const int failed = writeEverything(fd_, bytes);
    return failed == 0 || fail(failed, "", error);
}

bool AtomicFile::finish(std::string& error) {
    if (fd_ < 0) return fail(EBADF, "", error);
    if (fsync(fd_) != 0) return fail(errno, "", error);
    const int descriptor = fd_;
    fd_ = -1;
    // After EINTR the descriptor is closed all the same, and fsync has put the bytes on disk.
    if (::close(descriptor) != 0 && errno != EINTR) return fail(errno, "", error);
    return true;
}

bool AtomicFile::commit(std::string& error) {
    if (fd_ >= 0 && !finish(error)) return false;
    if (temporary_.empty()) return fail(EBADF, "", error);
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return fail(errno, "", error);
    temporary_.clear();
    note_.reset();
    return true;
}

void AtomicFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    note_.reset();
}

bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    AtomicFile file;
    return file.create(path, error) && file.write(bytes, error) && file.commit(error);
}

bool commitTogether(std::span<AtomicFile> files, std::string& error) {
    // The old file is kept under a second name until the set is in: as a
    // second link where the file system has them, so that the file's own
    // name is never empty (even a kill that nothing can hold up leaves no
    // page missing), else moved there.
    enum class Old { None, Linked, Moved };
    struct Move {
        std::string aside;  // where the old file is kept, or was to be
        Old old = Old::None;
        bool newIn = false;
    };
    std::vector<Move> moves(files.size());
    // The swap is not cut by a kill at once: the old set or the new one, whole.
    const EndSignalsHeld held;
    const auto undo = [&]() {
        for (std::size_t i = files.size(); i-- > 0;) {
            const Move& move = moves[i];
            const char* path = files[i].path().c_str();
            if (move.old != Old::None && (move.newIn || move.old == Old::Moved))
                std::rename(move.aside.c_str(), path);  // the old file back in one step
            else if (move.newIn)
                unlink(path);
            else if (!move.aside.empty())
                unlink(move.aside.c_str());
            files[i].abandon();
        }
        return false;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path();
        Move& move = moves[i];
        struct stat existing {};
        if (lstat(path.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                error = cannotWrite(path, EISDIR);
                return undo();
            }
            // A new name for the old file, made afresh, then given to it.
            move.aside = besideName(path, ".old");
            const int descriptor = mkostemp(move.aside.data(), O_CLOEXEC);
            if (descriptor < 0) {
                error = cannotWrite(path, errno);
                move.aside.clear();
                return undo();
            }
            ::close(descriptor);
            unlink(move.aside.c_str());
            if (link(path.c_str(), move.aside.c_str()) == 0) {
                move.old = Old::Linked;
            } else if (std::rename(path.c_str(), move.aside.c_str()) == 0) {
                move.old = Old::Moved;
            } else {
                error = "cannot replace " + path + ": " + std::strerror(errno);
                return undo();
            }
        }
        if (!files[i].commit(error)) return undo();
        move.newIn = true;
    }
    for (const Move& move : moves)
        if (move.old != Old::None) unlink(move.aside.c_str());
    return true;
}

bool writeAll(int descriptor, std::string_view bytes, std::string& error) {
    const int failed = writeEverything(descriptor, bytes);
    if (failed != 0) error = std::strerror(failed);
    return failed == 0;
}

bool writeNewFile(const std::string& path, std::string_view bytes, std::string& error) {
    int descriptor = -1;
    std::unique_ptr<TemporaryFileNote> note;  // until it is whole, a kill removes it
    {
        const EndSignalsHeld held;
        // O_EXCL: made here and now, never a file or a link already there.
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) note = std::make_unique<TemporaryFileNote>(path);
    }
    if (descriptor < 0) {
        const int number = errno;
        error = cannotWrite(path, number);
        errno = number;
        return false;
    }
    int failed = writeEverything(descriptor, bytes);
    if (failed == 0 && fsync(descriptor) != 0) failed = errno;
    if (::close(descriptor) != 0 && failed == 0 && errno != EINTR) failed = errno;
    if (failed == 0) return true;
    unlink(path.c_str());
    error = cannotWrite(path, failed);
    errno = failed;
    return false;
}

}  // namespace host
