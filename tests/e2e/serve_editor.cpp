// The editor in browser mode for the page's end-to-end suite, the way the command line starts
// it: the suite falls back to this program while `zabrel <folder>` does not serve the editor yet.
#include <string>
#include <vector>

#include "editor/router.hpp"
#include "editor/server.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zabrel::editor::run_browser(args, zabrel::editor::editor_routes(), zabrel::editor::PORT);
}
