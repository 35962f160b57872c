#pragma once
// What the application state reports of the parts that self-update and the desktop window own,
// until those parts are wired in: their documented answers for "nothing has happened yet". Each
// value comes from one function here, so that wiring a part in replaces one function and nothing
// else.
#include <string_view>

#include "base/json.hpp"
#include "projects/project.hpp"

namespace zabrel::editor::stand_in {

// The maker's support address, fixed when the program is built.
inline constexpr std::string_view SUPPORT_MAIL = "support@zabrel.example";

// Self-update: no update happened, none can be rolled back, no failed install left a note.
Json rollback_info();  // {from: "", at: "", can: false, shown: false}
std::string_view update_note();  // ""

}  // namespace zabrel::editor::stand_in
