#include "host/common/module_loader.h"

#include "host/common/module_check.h"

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

namespace {

// The module at `path`, checked already (`checked`), loaded with every
// symbol bound: one that does not fit the program fails here, with the
// reason, not at its first call. nullptr, with why, when it cannot be, or
// when the file loaded is not the one checked (another put in its place
// meanwhile, as an upgrade does): nothing of it has been called then.
void* openModule(const std::string& path, const ModuleIdentity& checked, std::string& why) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // The loader's reason, without the module's path when it begins with it.
        const char* said = ::dlerror();
        std::string reason = said ? said : "unknown error";
        if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
        why = "cannot load " + path + " (" + reason + ")";
        return nullptr;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !(ModuleIdentity{status.st_dev, status.st_ino} == checked)) {
        ::dlclose(module);
        why = path + " was replaced while it was being loaded: start the program again";
        return nullptr;
    }
    return module;
}

// The module at `path` checked, then loaded.
void* checkAndOpenModule(const std::string& path, std::string& why) {
    ModuleIdentity checked;
    if (!checkModuleFile(path, programBuildStamp(), why, checked)) return nullptr;
    return openModule(path, checked, why);
}

}  // namespace

void* moduleSymbol(const std::string& fileName, const char* symbol, std::string& why,
                   std::initializer_list<const char*> needs) {
    const std::vector<std::string> folders = moduleFolders();
    if (folders.empty()) {
        why = "cannot find " + fileName + ": the program's own folder is unknown (/proc/self/exe cannot be read)";
        return nullptr;
    }
    std::string folder;
    for (const std::string& candidate : folders) {
        struct stat status {};
        if (::lstat(inFolder(candidate, fileName).c_str(), &status) == 0) {
            folder = candidate;
            break;
        }
    }
    if (folder.empty()) {
        why = "cannot find " + fileName + " in " + folders[0];
        for (std::size_t i = 1; i < folders.size(); ++i) why.append(" or ").append(folders[i]);
        return nullptr;
    }
    const std::string path = inFolder(folder, fileName);
    ModuleIdentity checked;
    if (!checkModuleFile(path, programBuildStamp(), why, checked)) return nullptr;
    // The modules it needs, from its own folder, by their full paths, before
    // it: the system's loader then takes those already loaded for its needs
    // (they are known by their names), so that no folder the environment
    // names (LD_LIBRARY_PATH) can hand it others.
    for (const char* need : needs) {
        const std::string needPath = inFolder(folder, need);
        struct stat status {};
        if (::lstat(needPath.c_str(), &status) != 0) {
            why = "cannot load " + path;
            why.append(": it needs ").append(need).append(" beside it, in ").append(folder);
            return nullptr;
        }
        if (!checkAndOpenModule(needPath, why)) return nullptr;
    }
    void* module = openModule(path, checked, why);
    if (module == nullptr) return nullptr;
    ::dlerror();
    void* address = ::dlsym(module, symbol);
    if (address == nullptr) {
        why = path + " is not the program's module: it has no " + symbol;
        ::dlclose(module);
    }
    return address;
}

}  // namespace host
