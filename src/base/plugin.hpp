#pragma once
// Modules loaded on demand. The program starts in a few milliseconds because the heavy stacks
// (the image library, the HTTPS client, the desktop toolkit) are not linked into it: each lives
// in a module "zabrel-{name}.so" that is opened the first time its work is needed. A module
// exports one C function, `zabrel_{name}_module(int version)`, returning a table of plain C
// functions that the module and its caller share through a header; nothing of C++ (no exception,
// no std::string) crosses that boundary, so the two sides need not agree on anything but the
// table. A module of another version answers null and counts as missing.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zabrel::plugin {

// A module could not be found, opened, or has no entry of the expected version. The text names
// the module and carries the loader's own message.
class PluginError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "PluginError"; }
};

// The folders searched, in order: the executable's folder, "<exe dir>/../lib/zabrel" (an
// installed copy), and, for a program built in the build folder (compiled in) and lying below it,
// that folder.
std::vector<std::filesystem::path> search_dirs();

// The module's table, opened once per process and kept for its life (later calls, on any thread,
// return the same pointer). Throws PluginError.
const void* load(std::string_view name, int version);

template <typename Table>
const Table& load_table(std::string_view name, int version) {
    return *static_cast<const Table*>(load(name, version));
}

}  // namespace zabrel::plugin
