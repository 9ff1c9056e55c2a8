// What a folder holds, for tests that compare it before and after a write.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace folder_contents {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Everything under `folder`, hidden names too: each file's bytes, "folder"
// for a folder, "link to ..." for a symbolic link.
inline std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            found[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            found[name] = "folder";
        else
            found[name] = slurp(entry.path());
    }
    return found;
}

}  // namespace folder_contents
