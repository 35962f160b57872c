#pragma once
// The editor in a window of its own: the server runs on a background thread and the window loop
// on the main thread, with the native folder dialog and programmatic closing that a browser tab
// cannot offer. The window is drawn by the module zabrel-desktop.so (GTK 3 and WebKitGTK), loaded
// only here, so that the server and the headless commands never need the toolkit or a display.
#include <string>
#include <string_view>
#include <vector>

namespace zabrel::editor::desktop {

inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 820;
inline constexpr int MIN_WIDTH = 900;
inline constexpr int MIN_HEIGHT = 600;
inline constexpr int FAILURE_WIDTH = 560;
inline constexpr int FAILURE_HEIGHT = 300;

struct Options {
    int port;
    // The mark the window's web view puts in its user agent, by which the server knows its
    // requests; empty: a new one no other program can know. The tests' build may fix it, so that a
    // test can speak as the window does.
    std::string mark;
};

// The desktop entry: args are the arguments after the command (a project folder, as in browser
// mode). Returns the exit status: 0 when the window was closed, 1 when the editor could not start
// (after its failure window was closed) or no window can be shown at all (without a display the
// reason goes to the error stream).
int main(const std::vector<std::string>& args, const Options& options);

// The page shown when the editor cannot start: "{app} не запустился" and one paragraph per
// non-blank line of the message, everything escaped.
std::string failure_page(std::string_view message);

// Whether a display to draw on is named (DISPLAY or WAYLAND_DISPLAY).
bool has_display();

}  // namespace zabrel::editor::desktop
