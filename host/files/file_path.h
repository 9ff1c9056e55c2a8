// Paths are UTF-8 text in the program. std::filesystem reads a std::string
// in the system's narrow encoding, which on Windows is not UTF-8 (and the
// C runtime's fopen takes the code page): there, a path goes in and comes out
// as UTF-8 explicitly, and files are opened by their UTF-16 names. Elsewhere
// the bytes are the path, as they always were.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include "host/common/windows_text.h"
#endif

namespace host {

inline std::filesystem::path filePath(const std::string& text) {
#if defined(_WIN32)
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

inline std::string pathText(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

inline std::FILE* openFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return _wfopen(wideText(path).c_str(), wideText(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace host
