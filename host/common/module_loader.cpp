#include "host/common/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// The link's target, or "" when it cannot be read.
std::string linkTarget(const char* link) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link, target.data(), target.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);  // it may have been cut: read it again with more room
    }
}

// An absolute path with its "." and ".." parts and doubled slashes taken
// out, by its text alone (as a folder is shown in a message).
std::string normalAbsolutePath(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) normal.append("/").append(part);
    return normal.empty() ? "/" : normal;
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

std::vector<std::string> moduleFolders() {
    // The executable's own path with every link resolved: a link to the
    // program (in a folder on PATH, say) still finds the program's files.
    const std::string self = linkTarget("/proc/self/exe");
    if (!self.starts_with('/')) return {};
    const std::size_t slash = self.rfind('/');
    const std::string folder = slash == 0 ? "/" : self.substr(0, slash);
    return {folder, normalAbsolutePath(inFolder(folder, CARTOON_MODULE_DIR_FROM_BIN))};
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
        if (const std::string candidate = inFolder(folder, fileName); ::stat(candidate.c_str(), &status) == 0) {
            path = candidate;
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
