// Building and publishing from the editor. Both run inside the window's scope, which holds the
// workspace lock for the whole request: a publication's build and delivery are one step that
// no other request sees half-done.
#include "editor/publishing.hpp"

#include "projects/workspace.hpp"
#include "publish/publish.hpp"

namespace zabrel::editor {

void add_publishing_routes(Router& router) {
    workspace::set_publication_facts(publish::publication_facts());
    router.post["/api/build"] = [](const Json&) { return publish::run_build(); };
    router.post["/api/publish"] = [](const Json& body) { return publish::op_publish(body); };
}

}  // namespace zabrel::editor
