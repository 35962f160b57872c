#include "editor/stand_ins.hpp"

namespace zabrel::editor::stand_in {

Json rollback_info() { return {{"from", ""}, {"at", ""}, {"can", false}, {"shown", false}}; }

std::string_view update_note() { return ""; }

}  // namespace zabrel::editor::stand_in
