#include "base/plugin.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "base/files.hpp"

namespace zabrel::plugin {

namespace {

using Entry = const void* (*)(int);

std::mutex lock;
std::map<std::string, const void*, std::less<>> loaded;

}  // namespace

std::vector<std::filesystem::path> search_dirs() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return out;
    out.push_back(exe.parent_path());
    out.push_back(exe.parent_path().parent_path() / "lib" / "zabrel");
    // The build folder serves the programs built in it (the tests lie a few folders down); an
    // installed copy never loads code from wherever a build once stood.
    const auto build = files::resolved(ZABREL_MODULE_DIR);
    if (files::within(exe.parent_path(), build) && exe.parent_path() != build) out.push_back(build);
    return out;
}

const void* load(std::string_view name, int version) {
    std::lock_guard guard(lock);
    const std::string key = std::string(name) + "/" + std::to_string(version);
    if (const auto it = loaded.find(key); it != loaded.end()) return it->second;
    const std::string file = "zabrel-" + std::string(name) + ".so";
    const std::string symbol = "zabrel_" + std::string(name) + "_module";
    std::string why = "not found in";
    for (const auto& folder : search_dirs()) {
        const auto path = folder / file;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            why += " " + folder.string();
            continue;
        }
        // The module is kept open for the life of the process: its table is used from any thread.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw PluginError("cannot load " + path.string() + ": " + ::dlerror());
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, symbol.c_str()));
        if (!entry) throw PluginError("no " + symbol + " in " + path.string());
        const void* table = entry(version);
        if (!table) throw PluginError(path.string() + " is not of version " + std::to_string(version));
        loaded.emplace(key, table);
        return table;
    }
    throw PluginError("module " + file + " " + why);
}

}  // namespace zabrel::plugin
