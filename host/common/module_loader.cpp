#include "host/common/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

std::vector<std::string> moduleFolders() {
    // The executable's own path with every link resolved: a link to the
    // program (in a folder on PATH, say) still finds the program's files.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute()) return {};
    const fs::path folder = self.parent_path();
    return {folder.string(), (folder / CARTOON_MODULE_DIR_FROM_BIN).lexically_normal().string()};
}

void* moduleSymbol(const std::string& fileName, const char* symbol, std::string& why) {
    const std::vector<std::string> folders = moduleFolders();
    if (folders.empty()) {
        why = "cannot find " + fileName + ": the program's own folder is unknown (/proc/self/exe cannot be read)";
        return nullptr;
    }
    std::string path;
    for (const std::string& folder : folders) {
        struct stat status {};
        if (const fs::path candidate = fs::path(folder) / fileName; ::stat(candidate.c_str(), &status) == 0) {
            path = candidate.string();
            break;
        }
    }
    if (path.empty()) {
        why = "cannot find " + fileName + " in " + folders[0];
        for (std::size_t i = 1; i < folders.size(); ++i) why.append(" or ").append(folders[i]);
        return nullptr;
    }
    // Every symbol bound now: a module that does not fit the program fails
    // here, with the loader's reason, not at its first call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // The loader's reason, without the module's path when it begins with it.
        const char* said = ::dlerror();
        std::string reason = said ? said : "unknown error";
        if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
        why = "cannot load " + path + " (" + reason + ")";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(module, symbol);
    if (address == nullptr) {
        why = path + " is not the program's module: it has no " + symbol;
        ::dlclose(module);
    }
    return address;
}

}  // namespace host
