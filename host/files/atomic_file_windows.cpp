// Writing files safely on Windows: what atomic_file.cpp does with mkostemp,
// fsync and rename, done with Windows' calls. The temporary file is made
// afresh beside the target (_O_EXCL), flushed to disk (_commit), then moved
// over the target in one step (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH: the move itself is on disk when it returns). Paths
// are UTF-8 in the program and UTF-16 to Windows.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "host/common/windows_text.h"
#include "host/files/atomic_file.h"
#include "host/files/file_path.h"

namespace host {

namespace {

std::string cannotWrite(const std::string& path, const std::string& why) { return "cannot write " + path + ": " + why; }

// 0 once all of `bytes` is written, else errno's number.
int writeEverything(int descriptor, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1u << 30);
        const int n = ::_write(descriptor, bytes.data() + done, static_cast<unsigned>(piece));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            return EIO;
        else
            return errno;
    }
    return 0;
}

// A new name in `path`'s folder: ".NAME" `kind` ".XXXXXX", six random
// letters and digits.
std::string besideName(const std::string& path, const std::string& kind) {
    static std::mt19937 random{std::random_device{}()};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::filesystem::path where = filePath(path);
    const std::filesystem::path folder = where.has_parent_path() ? where.parent_path() : ".";
    std::string name(1, '.');
    name.append(pathText(where.filename())).append(kind).push_back('.');
    for (int i = 0; i < 6; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    return pathText(folder / filePath(name));
}

// Makes `path` afresh for writing (never a file already there): the
// descriptor, or -1 with errno's number in `number`.
int createNew(const std::string& path, int& number) {
    int descriptor = -1;
    number = _wsopen_s(&descriptor, wideText(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return number == 0 ? descriptor : -1;
}

bool moveReplacing(const std::string& from, const std::string& to) {
    return MoveFileExW(wideText(from).c_str(), wideText(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
    int number = EEXIST;
    for (int attempt = 0; attempt < 100 && number == EEXIST; ++attempt) {
        const std::string name = besideName(path, ".new");
        // Noted for removal the moment it exists.
        const EndSignalsHeld held;
        fd_ = createNew(name, number);
        if (fd_ >= 0) {
            temporary_ = name;
            note_ = std::make_unique<TemporaryFileNote>(temporary_);
        }
    }
    if (fd_ < 0) return fail(number, "", error);
    return true;
}

bool AtomicFile::createBeside(const AtomicFile&, const std::string& path, std::string& error) {
    return create(path, error);
}

bool AtomicFile::write(std::string_view bytes, std::string& error) {
    if (fd_ < 0) return fail(EBADF, "", error);
    const int failed = writeEverything(fd_, bytes);
    return failed == 0 || fail(failed, "", error);
}

bool AtomicFile::finish(std::string& error) {
    if (fd_ < 0) return fail(EBADF, "", error);
    if (_commit(fd_) != 0) return fail(errno, "", error);
    const int descriptor = fd_;
    fd_ = -1;
    if (::_close(descriptor) != 0) return fail(errno, "", error);
    return true;
}

bool AtomicFile::commit(std::string& error) {
    if (fd_ >= 0 && !finish(error)) return false;
    if (temporary_.empty()) return fail(EBADF, "", error);
    if (!moveReplacing(temporary_, path_)) {
        error = cannotWrite(path_, windowsErrorText(GetLastError()));
        abandon();
        return false;
    }
    temporary_.clear();
    note_.reset();
    return true;
}

void AtomicFile::abandon() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) DeleteFileW(wideText(temporary_).c_str());
    temporary_.clear();
    note_.reset();
}

long long AtomicFile::roomLeft() const {
    const std::filesystem::path where = filePath(temporary_);
    const std::filesystem::path folder = where.has_parent_path() ? where.parent_path() : ".";
    ULARGE_INTEGER available{};
    if (fd_ < 0 || !GetDiskFreeSpaceExW(folder.wstring().c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<long long>(std::min<unsigned long long>(available.QuadPart, LLONG_MAX));
}

bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    AtomicFile file;
    return file.create(path, error) && file.write(bytes, error) && file.commit(error);
}

bool commitTogether(std::span<AtomicFile> files, std::string& error) {
    // The old file is kept under a second name until the set is in: as a
    // second link where the file system has them (NTFS), so that the file's
    // own name is never empty, else moved there.
    enum class Old { None, Linked, Moved };
    struct Move {
        std::string aside;
        Old old = Old::None;
        bool newIn = false;
    };
    std::vector<Move> moves(files.size());
    const EndSignalsHeld held;
    const auto undo = [&]() {
        for (std::size_t i = files.size(); i-- > 0;) {
            const Move& move = moves[i];
            const std::wstring path = wideText(files[i].path());
            // The old file back in one step; if it cannot be, its copy stays and is said.
            if (move.old != Old::None && (move.newIn || move.old == Old::Moved)) {
                if (!moveReplacing(move.aside, files[i].path()))
                    error += "; " + files[i].path() + " could not be put back as it was (" +
                             windowsErrorText(GetLastError()) + "): its old copy is " + move.aside;
            } else if (move.newIn && !DeleteFileW(path.c_str())) {
                error += "; the new " + files[i].path() + " could not be taken out (" +
                         windowsErrorText(GetLastError()) + "): there was none before";
            } else if (move.old == Old::Linked) {
                DeleteFileW(wideText(move.aside).c_str());  // the old file's second name, never needed
            }
            files[i].abandon();
        }
        return false;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path();
        const std::wstring widePath = wideText(path);
        Move& move = moves[i];
        const DWORD attributes = GetFileAttributesW(widePath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                error = cannotWrite(path, std::strerror(EISDIR));
                return undo();
            }
            // A name of its own for the old file, never one already there.
            DWORD failure = ERROR_ALREADY_EXISTS;
            for (int attempt = 0; attempt < 100 && move.old == Old::None && failure == ERROR_ALREADY_EXISTS;
                 ++attempt) {
                move.aside = besideName(path, ".old");
                const std::wstring aside = wideText(move.aside);
                if (CreateHardLinkW(aside.c_str(), widePath.c_str(), nullptr)) {
                    move.old = Old::Linked;
                } else if (failure = GetLastError(); failure != ERROR_ALREADY_EXISTS && failure != ERROR_FILE_EXISTS) {
                    if (MoveFileExW(widePath.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
                        move.old = Old::Moved;
                    else
                        failure = GetLastError();
                } else {
                    failure = ERROR_ALREADY_EXISTS;
                }
            }
            if (move.old == Old::None) {
                error = "cannot replace " + path + ": " + windowsErrorText(failure);
                return undo();
            }
        }
        if (!files[i].commit(error)) return undo();
        move.newIn = true;
    }
    for (const Move& move : moves)
        if (move.old != Old::None) DeleteFileW(wideText(move.aside).c_str());
    return true;
}

std::optional<std::string> openInPlace(const std::string& path, int& descriptor) {
    // A device (NUL, a serial port) or a named pipe: nothing to replace, the
    // bytes go straight in, as into /dev/null or a FIFO elsewhere. Anything
    // else that opens is a file, replaced whole.
    descriptor = -1;
    const HANDLE handle = CreateFileW(wideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const DWORD type = GetFileType(handle);
    DWORD consoleMode = 0;
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
        CloseHandle(handle);
        return std::nullopt;
    }
    if (GetConsoleMode(handle, &consoleMode)) {
        CloseHandle(handle);
        return std::string("it is a terminal (redirect it to a file or a pipe)");
    }
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return std::string(std::strerror(errno));
    }
    return std::string();
}

bool writeAll(int descriptor, std::string_view bytes, std::string& error) {
    const int failed = writeEverything(descriptor, bytes);
    if (failed != 0) error = std::strerror(failed);
    return failed == 0;
}

bool writeNewFile(const std::string& path, std::string_view bytes, std::string& error) {
    int descriptor = -1;
    int number = 0;
    std::unique_ptr<TemporaryFileNote> note;  // until it is whole, a kill removes it
    {
        const EndSignalsHeld held;
        descriptor = createNew(path, number);
        if (descriptor >= 0) note = std::make_unique<TemporaryFileNote>(path);
    }
    if (descriptor < 0) {
        error = cannotWrite(path, std::strerror(number));
        errno = number;
        return false;
    }
    int failed = writeEverything(descriptor, bytes);
    if (failed == 0 && _commit(descriptor) != 0) failed = errno;
    if (::_close(descriptor) != 0 && failed == 0) failed = errno;
    if (failed == 0) return true;
    DeleteFileW(wideText(path).c_str());
    error = cannotWrite(path, std::strerror(failed));
    errno = failed;
    return false;
}

}  // namespace host
