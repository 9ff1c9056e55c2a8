// The one entry of cartoon-files.so.
#include "host/files/files_module.h"

#include "host/files/page_png.h"

namespace {

// Hands out a constant function table; a constructor has no address, so GifWriter's is wrapped.
host::GifOutput* makeGifWriter(host::GifScale scale) { return new host::GifWriter(scale); }

constexpr host::FileWriting kFileWriting{&host::writeAllPages, &makeGifWriter};

}  // namespace

// C linkage keeps the name unmangled for lookup.
extern "C" const host::FileWriting* cartoon_file_writing() { return &kFileWriting; }
