#include "host/common/module_check.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "build_stamp.h"
#include "host/common/build_note.h"

// The program's own ELF header, as the linker maps it (the linker's own
// name for it): its class, byte order and machine are what a module must have.
extern "C" [[gnu::visibility("hidden")]] const ElfW(Ehdr) __ehdr_start;  // NOLINT(bugprone-reserved-identifier)

namespace host {

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);
using SectionHeader = ElfW(Shdr);

// The file, open without blocking (for reading, or for the seal to be
// written in), closed at the end.
class ModuleFile {
public:
    ModuleFile(const std::string& path, int access)
        : fd_(::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~ModuleFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;
    int fd() const { return fd_; }
    // `size` bytes at `offset`, all of them, or false.
    bool read(std::uint64_t offset, void* into, std::size_t size) const {
        auto* bytes = static_cast<char*>(into);
        while (size > 0) {
            const ssize_t got = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) errno = 0;  // its end came early: it was cut meanwhile
            if (got <= 0) return false;
            bytes += got;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// The machine an ELF header names, as people call it.
std::string machineName(const unsigned char* ident, std::uint16_t machine) {
    const bool wide = ident[EI_CLASS] == ELFCLASS64;
    switch (machine) {
        case EM_X86_64: return wide ? "x86-64" : "x32";
        case EM_386: return "32-bit x86";
        case EM_AARCH64: return wide ? "arm64" : "arm64 (32-bit)";
        case EM_ARM: return "32-bit arm";
        case EM_RISCV: return wide ? "riscv64" : "riscv32";
        case EM_PPC64: return ident[EI_DATA] == ELFDATA2LSB ? "ppc64el" : "ppc64";
        case EM_S390: return "s390x";
        default: return "machine number " + std::to_string(machine);
    }
}

// The header's machine field in the file's own byte order.
std::uint16_t machineOf(const unsigned char* file) {
    const unsigned char low = file[18], high = file[19];
    return file[EI_DATA] == ELFDATA2MSB ? static_cast<std::uint16_t>(low << 8 | high)
                                        : static_cast<std::uint16_t>(high << 8 | low);
}

bool refuse(const std::string& path, const std::string& reason, std::string& why) {
    why = "cannot load " + path + ": " + reason;
    return false;
}

// Why a read of the file failed.
std::string readFailure() { return errno != 0 ? std::strerror(errno) : "it was cut short while it was read"; }

// The module's segments, once its file has been found whole: a regular
// file, an ELF shared object of the program's class, byte order and
// machine, every table and segment its headers place in the file inside it.
bool readSegments(const ModuleFile& file, const std::string& path, std::vector<ProgramHeader>& segments,
                  std::string& why) {
    if (file.fd() < 0) return refuse(path, std::strerror(errno), why);
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) return refuse(path, std::strerror(errno), why);
    if (S_ISDIR(status.st_mode)) return refuse(path, "it is a folder", why);
    if (!S_ISREG(status.st_mode)) return refuse(path, "it is not a regular file", why);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const auto cutShort = [&](std::uint64_t needed) {
        return refuse(
            path,
            "it is cut short, " + std::to_string(size) + " bytes where its headers need " + std::to_string(needed),
            why);
    };

    // The identification first: another machine's module is said as such,
    // whatever its class and byte order.
    unsigned char start[EI_NIDENT + 4] = {};
    if (size < sizeof start || !file.read(0, start, sizeof start) || std::memcmp(start, ELFMAG, SELFMAG) != 0)
        return refuse(path, "it is not a shared object", why);
    const Header& own = __ehdr_start;
    if (start[EI_CLASS] != own.e_ident[EI_CLASS] || start[EI_DATA] != own.e_ident[EI_DATA] ||
        machineOf(start) != own.e_machine)
        return refuse(path,
                      "it is built for " + machineName(start, machineOf(start)) + ", and this program for " +
                          machineName(own.e_ident, own.e_machine),
                      why);

    Header header{};
    if (size < sizeof header || !file.read(0, &header, sizeof header)) return cutShort(sizeof header);
    if (header.e_type != ET_DYN) return refuse(path, "it is not a shared object", why);
    const unsigned char osAbi = header.e_ident[EI_OSABI];
    if (osAbi != own.e_ident[EI_OSABI] && osAbi != ELFOSABI_SYSV && osAbi != ELFOSABI_GNU)
        return refuse(path, "it is built for another system", why);
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT || header.e_flags != own.e_flags ||
        header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 ||
        (header.e_shnum != 0 && header.e_shentsize != sizeof(SectionHeader)))
        return refuse(path, "its headers are damaged", why);

    if (header.e_phoff > size || header.e_shoff > size) return cutShort(std::max(header.e_phoff, header.e_shoff));
    std::uint64_t needed = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
    needed = std::max(needed, header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(SectionHeader));
    if (needed > size) return cutShort(needed);
    segments.resize(header.e_phnum);
    if (!file.read(header.e_phoff, segments.data(), segments.size() * sizeof(ProgramHeader)))
        return refuse(path, readFailure(), why);
    for (const ProgramHeader& segment : segments) {
        if (segment.p_offset > UINT64_MAX - segment.p_filesz ||
            (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz))
            return refuse(path, "its headers are damaged", why);
        needed = std::max(needed, segment.p_offset + segment.p_filesz);
    }
    if (needed > size) return cutShort(needed);
    return true;
}

// The build note as the file has it.
struct FoundNote {
    bool found = false;
    std::string stamp;
    std::uint64_t seal = 0;
    std::uint64_t sealAt = 0;  // where the seal is in the file
};

FoundNote buildNoteIn(const ModuleFile& file, const std::vector<ProgramHeader>& segments) {
    for (const ProgramHeader& segment : segments) {
        if (segment.p_type != PT_NOTE || segment.p_filesz > (1u << 20)) continue;
        std::vector<char> notes(segment.p_filesz);
        if (!file.read(segment.p_offset, notes.data(), notes.size())) continue;
        const auto aligned = [](std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; };
        for (std::uint64_t at = 0; at + 12 <= notes.size();) {
            std::uint32_t sizes[3];  // name's, descriptor's, type
            std::memcpy(sizes, notes.data() + at, sizeof sizes);
            const std::uint64_t name = at + 12, descriptor = name + aligned(sizes[0]);
            const std::uint64_t next = descriptor + aligned(sizes[1]);
            if (next > notes.size()) break;
            if (sizes[2] == kBuildNoteType && sizes[0] == sizeof kBuildNoteName &&
                std::memcmp(notes.data() + name, kBuildNoteName, sizeof kBuildNoteName) == 0) {
                FoundNote note;
                note.found = true;
                const char* stamp = notes.data() + descriptor;
                note.stamp.assign(stamp, strnlen(stamp, std::min<std::size_t>(sizes[1], kBuildStampBytes)));
                if (sizes[1] == kBuildNoteDescriptorBytes) {
                    std::memcpy(&note.seal, notes.data() + descriptor + kBuildStampBytes, sizeof note.seal);
                    note.sealAt = segment.p_offset + descriptor + kBuildStampBytes;
                }
                return note;
            }
            at = next;
        }
    }
    return {};
}

// The seal of the module's contents: a hash of every byte its segments load
// but the ELF header (which strip rewrites: its sections' place) and the
// seal itself (taken as zero). Strip and the package's tools leave every
// loaded byte as it was, so the seal holds for an installed module as for
// the build's. The bytes are taken eight at a time, each segment's last
// word filled up with zeros; each step (FNV-1a's, then a shift mixed in) is
// one-to-one, so a change in any one word always changes the seal.
std::optional<std::uint64_t> sealOf(const ModuleFile& file, const std::vector<ProgramHeader>& segments,
                                    std::uint64_t sealAt) {
    std::uint64_t seal = 0xcbf29ce484222325;
    std::vector<unsigned char> chunk(1 << 16);  // a whole number of words
    for (const ProgramHeader& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        const std::uint64_t end = segment.p_offset + segment.p_filesz;
        for (std::uint64_t at = std::max<std::uint64_t>(segment.p_offset, sizeof(Header)); at < end;) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
            if (!file.read(at, chunk.data(), length)) return std::nullopt;
            std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(length), chunk.end(), 0);
            for (std::uint64_t byte = std::max(sealAt, at); byte < std::min(sealAt + sizeof seal, at + length); ++byte)
                chunk[byte - at] = 0;
            for (std::size_t i = 0; i < length; i += sizeof seal) {
                std::uint64_t word = 0;
                std::memcpy(&word, chunk.data() + i, sizeof word);
                seal = (seal ^ word) * 0x100000001b3;
                seal ^= seal >> 32;
            }
            at += length;
        }
    }
    return seal;
}

}  // namespace

std::string_view programBuildStamp() { return CARTOON_BUILD_STAMP; }

bool checkModuleFile(const std::string& path, std::string_view stamp, std::string& why, ModuleIdentity& checked) {
    const ModuleFile file(path, O_RDONLY);
    std::vector<ProgramHeader> segments;
    if (!readSegments(file, path, segments, why)) return false;
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) return refuse(path, std::strerror(errno), why);
    checked = {status.st_dev, status.st_ino};
    const FoundNote note = buildNoteIn(file, segments);
    if (!note.found) {
        why = path + " is not the program's module: it carries no build stamp";
        return false;
    }
    if (note.sealAt == 0) {
        why = path + " is from another build (its build note is not of this build's kind)";
        return false;
    }
    if (note.stamp != stamp) {
        why =
            path + " is from another build (its stamp is " + note.stamp + ", the program's " + std::string(stamp) + ")";
        return false;
    }
    const std::optional<std::uint64_t> seal = sealOf(file, segments, note.sealAt);
    if (!seal) return refuse(path, readFailure(), why);
    if (*seal != note.seal) return refuse(path, "it is damaged: its contents do not match its seal", why);
    return true;
}

bool sealModuleFile(const std::string& path, std::string& why) {
    const ModuleFile file(path, O_RDWR);
    std::vector<ProgramHeader> segments;
    if (!readSegments(file, path, segments, why)) return false;
    const FoundNote note = buildNoteIn(file, segments);
    if (note.sealAt == 0) {
        why = path + " has no build note to seal";
        return false;
    }
    const std::optional<std::uint64_t> seal = sealOf(file, segments, note.sealAt);
    if (!seal) return refuse(path, readFailure(), why);
    if (::pwrite(file.fd(), &*seal, sizeof *seal, static_cast<off_t>(note.sealAt)) != sizeof *seal)
        return refuse(path, std::strerror(errno), why);
    return true;
}

}  // namespace host
