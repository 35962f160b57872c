#pragma once
// Modules loaded on demand. The program binds only what every command needs; a heavy library
// (the image stack, the HTTPS client, the desktop window) lives in a module "zabrel-<name>.so"
// that is opened the first time its work is asked for, so that `zabrel version` or a text-only
// build never pays for loading it.
//
// A module exports one `extern "C"` function, ZABREL_MODULE_ENTRY, that returns a table of plain
// C functions. No exception and no C++ object crosses the boundary: a module reports a failure as
// text, and the program's side of it turns that into one of its own exceptions.
#include <string>
#include <string_view>

#include "base/error.hpp"

#define ZABREL_MODULE_ENTRY zabrel_module_entry

namespace zabrel::plugin {

// A module could not be opened or has no entry; the text names it and gives the system's reason.
class ModuleMissing : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ModuleMissing"; }
};

// The table of the module "zabrel-<name>.so", opened once per process (later calls give the same
// table). It is looked for beside the executable, then in "<exe dir>/../lib/zabrel", then in the
// build folder compiled in. Throws ModuleMissing when none opens or it has no entry. Safe on any
// thread.
const void* load(std::string_view name);

// The same, typed: the table the module's entry returns.
template <typename Table>
const Table& load_as(std::string_view name) {
    return *static_cast<const Table*>(load(name));
}

// Whether the module is open already (tests and benchmarks: what a command has loaded).
bool loaded(std::string_view name);

}  // namespace zabrel::plugin
