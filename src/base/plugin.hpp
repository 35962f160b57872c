#pragma once
// Modules loaded on demand: libraries that cost start-up time (the HTTPS client, the image stack,
// the desktop window) live in shared objects of their own, opened the first time they are needed.
// A module's entry is an extern "C" function `zabrel_module_entry` that returns a table of plain
// C functions; no exception or C++ object crosses the boundary.
#include <string_view>

#include "base/error.hpp"

namespace zabrel::plugin {

// A module that cannot be found or opened, or that has no entry. The text names the module and
// carries the loader's own message.
class ModuleError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ModuleError"; }
};

// The entry's table of the module "zabrel-<name>.so", looked for beside the executable, in
// "<exe dir>/../lib/zabrel" and last in the build folder compiled in. The module is opened once
// per process and stays open; later calls answer the same table. Throws ModuleError.
const void* load(std::string_view name);

// The same, typed: the table a module's entry returns.
template <typename Table>
const Table& load_as(std::string_view name) {
    return *static_cast<const Table*>(load(name));
}

}  // namespace zabrel::plugin
