#include "host/files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// The first part of a name made beside NAME: ".NAME" `kind` ".", six
// letters or digits to follow. NAME is cut if the whole would be longer than
// a name may be.
std::string besideStem(const std::string& name, const std::string& kind) {
    const std::size_t suffix = kind.size() + 7;
    std::string stem = "." + name;
    if (stem.size() + suffix > NAME_MAX) stem.resize(NAME_MAX - suffix);
    return stem + kind + ".";
}

constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kNameLetterCount = sizeof kNameLetters - 1;
constexpr int kRandomLetters = 6;

// `stem` and six random letters or digits, as mkostemp makes them.
std::string randomName(const std::string& stem) {
    unsigned char bytes[kRandomLetters] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's random bytes: the clock and the process, which
        // O_EXCL makes safe all the same (a name taken is tried again).
        static unsigned long long mixed = static_cast<unsigned long long>(getpid()) << 32;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        mixed = mixed * 6364136223846793005ULL + static_cast<unsigned long long>(now.tv_nsec) + 1442695040888963407ULL;
        for (int i = 0; i < kRandomLetters; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i + 16));
    }
    std::string name = stem;
    for (const unsigned char byte : bytes) name.push_back(kNameLetters[byte % kNameLetterCount]);
    return name;
}

// A file made afresh in `folder` under `stem` and six random letters (never
// through a link: O_EXCL), its name in `name`; -1 with errno set.
int createUnique(int folder, const std::string& stem, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = randomName(stem);
        const int descriptor = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// Whether `entry` is `stem` and six letters or digits of a made name.
bool isMadeName(const std::string& entry, const std::string& stem) {
    if (entry.size() != stem.size() + kRandomLetters || entry.compare(0, stem.size(), stem) != 0) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(stem.size()), entry.end(),
                       [](char c) { return std::memchr(kNameLetters, c, kNameLetterCount) != nullptr; });
}

// The leftovers of `name` in `folder` that a run killed at once left: its
// temporary files, and the old copies kept aside in a swap while `name`
// itself is there (without it, such a copy may be the only one). Regular
// files of exactly the names made here, nothing else.
void removeLeftovers(int folder, const std::string& name) {
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* entries = fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    struct stat found {};
    const bool nameIsThere = fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
    const std::string newStem = besideStem(name, ".new"), oldStem = besideStem(name, ".old");
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(entries)) {
        const std::string entryName = entry->d_name;
        if (isMadeName(entryName, newStem) || (nameIsThere && isMadeName(entryName, oldStem)))
            leftovers.push_back(entryName);
    }
    closedir(entries);
    for (const std::string& leftover : leftovers)
        if (fstatat(folder, leftover.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode))
            unlinkat(folder, leftover.c_str(), 0);
}

// Gives an old copy kept aside as `aside` (a ".NAME.old.XXXXXX", which a
// later run removes once NAME is there) a name that no run removes,
// ".NAME.kept.XXXXXX", never in place of a file already there: the name it
// has in the end, `aside` when it cannot be given another.
std::string keepForGood(int folder, const std::string& name, const std::string& aside) {
    const std::string stem = besideStem(name, ".kept");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string kept = randomName(stem);
        if (linkat(folder, aside.c_str(), folder, kept.c_str(), 0) == 0) {
            unlinkat(folder, aside.c_str(), 0);
            return kept;
        }
        if (errno == EEXIST) continue;
        // Where the file system has no second links: moved, never over a file.
        if (renameat2(folder, aside.c_str(), folder, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        if (errno != EEXIST) break;
    }
    return aside;
}

// What comes before the last slash of `path`, as the system reads it: the
// current folder when there is none, the root for "/NAME".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A folder opened for writing files in: for reading where it may be, which
// lets it be locked (a folder that can only be written and entered is
// opened as a path, and then not locked).
struct AtomicFile::Folder {
    int fd = -1;
    bool locked = false;  // held shared

    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }

    // Removes the leftovers of these names when no other run writes here,
    // then goes on holding the folder shared. Only while none of this run's
    // own files are in the folder: a lock changed is let go for a moment.
    // Never while the folder is not held: a run that holds another lock on
    // it may have its files there.
    void clearLeftovers(std::span<const std::string> names) {
        if (!locked) return;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            for (const std::string& name : names) removeLeftovers(fd, name);
        locked = holdShared(fd);
    }

    // Takes the folder shared without waiting long: another run holds it
    // whole only while it removes leftovers, and a lock that never comes (a
    // network file system whose lock service is down) must not hold up the
    // write, which then goes on without it (and removes nothing).
    static bool holdShared(int fd) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            const timespec pause{0, 2 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return false;
    }

    // The folder at `path`, held shared; null with errno's number in `number`.
    static std::shared_ptr<Folder> open(const std::string& path, int& number) {
        auto folder = std::make_shared<Folder>();
        folder->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool lockable = folder->fd >= 0;
        if (folder->fd < 0 && errno == EACCES) folder->fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder->fd < 0) {
            number = errno;
            return nullptr;
        }
        folder->locked = lockable && holdShared(folder->fd);
        return folder;
    }
};

AtomicFile::~AtomicFile() { abandon(); }

std::string AtomicFile::pathBeside(const std::string& name) const {
    return path_.substr(0, path_.size() - name_.size()) + name;
}

bool AtomicFile::fail(int number, const std::string& what, std::string& error) {
    error = "cannot write " + path_ + ": " + (what.empty() ? "" : what + ": ") + std::strerror(number);
    abandon();
    return false;
}

bool AtomicFile::create(const std::string& path, std::string& error) {
    abandon();
    folder_.reset();
    path_ = path;
    name_ = nameOf(path);
    int number = 0;
    folder_ = Folder::open(folderOf(path), number);
    if (!folder_) return fail(number, "", error);
    // None of this run's files is in the folder yet.
    folder_->clearLeftovers(std::span(&name_, 1));
    return createInFolder(error);
}

bool AtomicFile::createBeside(const AtomicFile& sibling, const std::string& path, std::string& error) {
    if (!sibling.folder_) return create(path, error);
    const std::shared_ptr<Folder> folder = sibling.folder_;
    abandon();
    path_ = path;
    name_ = nameOf(path);
    folder_ = folder;
    return createInFolder(error);
}

bool AtomicFile::createInFolder(std::string& error) {
    // A file replaced keeps its mode; a new one has the mode any new file gets.
    struct stat existing {};
    const bool found = fstatat(folder_->fd, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder's own name ("van/", ".") or a folder in the file's place is never replaced.
    if (name_.empty() || name_ == "." || name_ == ".." || (found && S_ISDIR(existing.st_mode)))
        return fail(EISDIR, "", error);
    const mode_t mode = found && S_ISREG(existing.st_mode) ? existing.st_mode & 0777 : 0666 & ~processUmask();
    std::string name;
    {
        // Noted for removal the moment it exists: a kill in between would leave it.
        const EndSignalsHeld held;
        fd_ = createUnique(folder_->fd, besideStem(name_, ".new"), name);
        if (fd_ >= 0) {
            temporaryName_ = name;
            temporary_ = pathBeside(name);
            note_ = std::make_unique<TemporaryFileNote>(folder_->fd, temporaryName_);
        }
    }
    if (fd_ < 0) return fail(errno, "", error);
    // Made for the owner alone.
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

bool AtomicFile::commitInFolder(std::string& error) {
    if (fd_ >= 0 && !finish(error)) return false;
    if (temporaryName_.empty() || !folder_) return fail(EBADF, "", error);
    if (renameat(folder_->fd, temporaryName_.c_str(), folder_->fd, name_.c_str()) != 0) return fail(errno, "", error);
    temporary_.clear();
    temporaryName_.clear();
    note_.reset();
    return true;
}

bool AtomicFile::commit(std::string& error) {
    if (!commitInFolder(error)) return false;
    folder_->clearLeftovers(std::span(&name_, 1));
    folder_.reset();
    return true;
}

void AtomicFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporaryName_.empty() && folder_) unlinkat(folder_->fd, temporaryName_.c_str(), 0);
    temporary_.clear();
    temporaryName_.clear();
    note_.reset();
}

long long AtomicFile::roomLeft() const {
    struct statvfs space {};
    if (fd_ < 0 || fstatvfs(fd_, &space) != 0) return -1;
    // A file system of no size (tmpfs with size=0, many FUSE and network
    // ones) has no limit it can say: its free blocks are 0 too.
    if (space.f_blocks == 0) return -1;
    unsigned long long bytes = 0;
    if (__builtin_mul_overflow(static_cast<unsigned long long>(space.f_bavail),
                               static_cast<unsigned long long>(space.f_frsize), &bytes))
        return LLONG_MAX;
    return static_cast<long long>(std::min<unsigned long long>(bytes, LLONG_MAX));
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
        std::string aside;  // the name the old file is kept under, or was to be
        Old old = Old::None;
        bool newIn = false;
    };
    std::vector<Move> moves(files.size());
    // The swap is not cut by a kill at once: the old set or the new one, whole.
    const EndSignalsHeld held;
    // Puts the old set back; what cannot be is said after the failure.
    const auto undo = [&]() {
        for (std::size_t i = files.size(); i-- > 0;) {
            const Move& move = moves[i];
            AtomicFile& file = files[i];
            const int folder = file.folder_ ? file.folder_->fd : AT_FDCWD;
            const char* name = file.name_.c_str();
            if (move.old != Old::None && (move.newIn || move.old == Old::Moved)) {
                // The old file back in one step; if it cannot be, its copy
                // stays, under a name no later run removes.
                if (renameat(folder, move.aside.c_str(), folder, name) != 0) {
                    const std::string why = std::strerror(errno);
                    error += "; " + file.path_ + " could not be put back as it was (" + why + "): its old copy is " +
                             file.pathBeside(keepForGood(folder, file.name_, move.aside));
                }
            } else if (move.newIn) {
                if (unlinkat(folder, name, 0) != 0)
                    error += "; the new " + file.path_ + " could not be taken out (" + std::strerror(errno) +
                             "): there was none before";
            } else if (move.old == Old::Linked) {
                unlinkat(folder, move.aside.c_str(), 0);
            }
            file.abandon();
        }
        return false;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        AtomicFile& file = files[i];
        Move& move = moves[i];
        if (!file.folder_) {
            error = "cannot write " + file.path_ + ": " + std::strerror(EBADF);
            return undo();
        }
        const int folder = file.folder_->fd;
        const char* name = file.name_.c_str();
        struct stat existing {};
        if (fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                error = cannotWrite(file.path_, EISDIR);
                return undo();
            }
            // A new name for the old file, made afresh, then given to it.
            const int descriptor = createUnique(folder, besideStem(file.name_, ".old"), move.aside);
            if (descriptor < 0) {
                error = cannotWrite(file.path_, errno);
                move.aside.clear();
                return undo();
            }
            ::close(descriptor);
            unlinkat(folder, move.aside.c_str(), 0);
            if (linkat(folder, name, folder, move.aside.c_str(), 0) == 0) {
                move.old = Old::Linked;
            } else if (renameat(folder, name, folder, move.aside.c_str()) == 0) {
                move.old = Old::Moved;
            } else {
                error = "cannot replace " + file.path_ + ": " + std::strerror(errno);
                move.aside.clear();
                return undo();
            }
        }
        if (!file.commitInFolder(error)) return undo();
        move.newIn = true;
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (moves[i].old != Old::None) unlinkat(files[i].folder_->fd, moves[i].aside.c_str(), 0);
    // The new set is in and none of its temporary files is left: the
    // leftovers of earlier runs can go.
    std::vector<std::string> names;
    for (const AtomicFile& file : files) names.push_back(file.name_);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (i == 0 || files[i].folder_ != files[i - 1].folder_) files[i].folder_->clearLeftovers(names);
    for (AtomicFile& file : files) file.folder_.reset();
    return true;
}

std::optional<std::string> openInPlace(const std::string& path, int& descriptor) {
    static const std::string kBlockDevice = "it is a block device (a disk): give a file's name";
    descriptor = -1;
    struct stat target {};
    if (::lstat(path.c_str(), &target) != 0 ||
        !(S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)))
        return std::nullopt;
    if (S_ISBLK(target.st_mode)) return kBlockDevice;
    const bool fifo = S_ISFIFO(target.st_mode);
    // Without O_NONBLOCK, opening a FIFO waits for a reader, and no signal
    // ends the wait (the call is restarted): the wait is done here instead,
    // a little at a time, so that an end signal ends it.
    int opened = -1;
    for (;;) {
        opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (opened >= 0) break;
        if (!(fifo && errno == ENXIO) && errno != EINTR) return std::string(std::strerror(errno));
        if (endSignalled()) return std::string("stopped before a reader came");
        usleep(20 * 1000);
    }
    const auto refuse = [opened](const std::string& why) {
        ::close(opened);
        return why;
    };
    struct stat found {};
    if (fstat(opened, &found) != 0) return refuse(std::strerror(errno));
    // A disk or a terminal written over is never what was meant.
    if (S_ISBLK(found.st_mode)) return refuse(kBlockDevice);
    if (isatty(opened) == 1) return refuse("it is a terminal (redirect it to a file or a pipe)");
    if (!S_ISFIFO(found.st_mode) && !S_ISCHR(found.st_mode)) return refuse("it changed while it was opened");
    // The writes wait for the reader, as writes to a pipe do.
    const int flags = fcntl(opened, F_GETFL);
    if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(std::strerror(errno));
    descriptor = opened;
    return std::string();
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
