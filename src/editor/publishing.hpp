#pragma once
// The build and publish commands of the editor (publishing.cpp).
#include "editor/router.hpp"

namespace zabrel::editor {

// POST /api/build and /api/publish. Also wires publishing's facts into the workspace's
// recent-project cards, which cannot reach up to publishing themselves.
void add_publishing_routes(Router& router);

}  // namespace zabrel::editor
