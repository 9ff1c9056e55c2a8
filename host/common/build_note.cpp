// The module's build stamp, in a note section of its own: the linker puts
// it in the module's note segment, where the program finds it in the file.
#include <cstdint>

#include "build_stamp.h"
#include "host/common/build_note.h"

namespace {

struct BuildNote {
    std::uint32_t nameSize;
    std::uint32_t stampSize;
    std::uint32_t type;
    char name[sizeof host::kBuildNoteName];
    char stamp[host::kBuildStampBytes];
    unsigned char seal[8];  // written in by the build once the module is linked
};
static_assert(sizeof(host::kBuildNoteName) % 4 == 0 && host::kBuildStampBytes % 4 == 0, "a note's parts are 4-aligned");
static_assert(sizeof(BuildNote) == 12 + sizeof(host::kBuildNoteName) + host::kBuildNoteDescriptorBytes,
              "the note is its parts, with nothing between them");
static_assert(sizeof(CARTOON_BUILD_STAMP) <= host::kBuildStampBytes, "the stamp fits its note");

[[gnu::used, gnu::section(".note.cartoon.build"), gnu::aligned(4)]] const BuildNote kBuildNote{
    sizeof host::kBuildNoteName, host::kBuildNoteDescriptorBytes,
    host::kBuildNoteType,        "cartoon",
    CARTOON_BUILD_STAMP,         {}};

}  // namespace
