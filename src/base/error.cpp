/*
 * Maps an exception to a fixed name by asking for one class after another, so the first match
 * decides.
 */
#include "base/error.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#include <nlohmann/json.hpp>

namespace zabrel {

const char* kind_of(const std::exception& error) noexcept {
    if (auto* own = dynamic_cast<const Error*>(&error)) return own->kind();
    // Derived classes stand before their bases: were json::exception asked first, a parse_error
    // would be named JsonError. The library's own out_of_range does end there, since it is no
    // std::out_of_range.
    if (dynamic_cast<const nlohmann::json::parse_error*>(&error)) return "JsonSyntaxError";
    if (dynamic_cast<const nlohmann::json::type_error*>(&error)) return "JsonTypeError";
    if (dynamic_cast<const nlohmann::json::exception*>(&error)) return "JsonError";
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "FileError";
    if (dynamic_cast<const std::system_error*>(&error)) return "SystemError";
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "OutOfMemory";
    if (dynamic_cast<const std::out_of_range*>(&error)) return "OutOfRange";
    if (dynamic_cast<const std::invalid_argument*>(&error)) return "InvalidArgument";
    return "InternalError";
}

}  // namespace zabrel
