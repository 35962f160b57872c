#include "base/plugin.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace zabrel::plugin {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> places() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        out.push_back(exe.parent_path());
        out.push_back(exe.parent_path() / ".." / "lib" / "zabrel");
    }
    out.push_back(fs::path(ZABREL_MODULE_DIR));
    return out;
}

const void* open_module(const std::string& name) {
    const std::string file = "zabrel-" + name + ".so";
    std::string failures;
    for (const auto& folder : places()) {
        const fs::path candidate = folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        // Local symbols: two modules never see each other's libraries.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            failures += std::string("; ") + (why ? why : candidate.string());
            continue;
        }
        using Entry = const void* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, "zabrel_module_entry"));
        if (!entry) throw ModuleError("module " + file + " has no entry: " + candidate.string());
        const void* table = entry();
        if (!table) throw ModuleError("module " + file + " answered no table");
        return table;
    }
    throw ModuleError("module " + file + " not found" + failures);
}

}  // namespace

const void* load(std::string_view name) {
    static std::mutex mutex;
    static auto* opened = new std::map<std::string, const void*, std::less<>>();  // never freed: modules stay open
    std::lock_guard lock(mutex);
    if (auto it = opened->find(name); it != opened->end()) return it->second;
    const void* table = open_module(std::string(name));
    opened->emplace(std::string(name), table);
    return table;
}

}  // namespace zabrel::plugin
