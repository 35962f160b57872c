#include "base/plugin.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace zabrel::plugin {

namespace {

namespace fs = std::filesystem;

std::mutex lock;
std::map<std::string, const void*, std::less<>> tables;

std::vector<fs::path> places() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        out.push_back(exe.parent_path());
        out.push_back(exe.parent_path().parent_path() / "lib" / "zabrel");
    }
#ifdef ZABREL_MODULE_DIR
    out.emplace_back(ZABREL_MODULE_DIR);
#endif
    return out;
}

}  // namespace

const void* load(std::string_view name) {
    std::lock_guard guard(lock);
    if (const auto it = tables.find(name); it != tables.end()) return it->second;
    const std::string file = "zabrel-" + std::string(name) + ".so";
    std::string reasons;
    for (const auto& folder : places()) {
        const fs::path path = folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        // The module's own libraries stay out of the global namespace: two modules never see
        // each other's symbols, and the program never binds one by accident.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = ::dlerror();
            reasons += (reasons.empty() ? "" : "; ") + std::string(error ? error : path.string());
            continue;
        }
        using Entry = const void* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "zabrel_module_entry"));
        if (!entry) throw ModuleMissing("module " + path.string() + " has no entry");
        const void* table = entry();
        if (!table) throw ModuleMissing("module " + path.string() + " gave no table");
        // The module stays open as long as the process: its table is handed out from now on.
        tables.emplace(std::string(name), table);
        return table;
    }
    throw ModuleMissing("module " + file + " not found" + (reasons.empty() ? "" : ": " + reasons));
}

bool loaded(std::string_view name) {
    std::lock_guard guard(lock);
    return tables.contains(name);
}

}  // namespace zabrel::plugin
