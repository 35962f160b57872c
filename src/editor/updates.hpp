#pragma once
// The editor's update routes: check, download, progress, cancel, forget, install, rollback.
// They run without the workspace lock (the frame knows their paths) and need no open project.
#include "editor/router.hpp"

namespace zabrel::editor {

void add_update_routes(Router& router);

}  // namespace zabrel::editor
