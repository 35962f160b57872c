#pragma once
// The table of the desktop window module (zabrel-desktop.so), shared by the module and the
// program. Plain C: nothing of C++ crosses the boundary. The module draws its windows with GTK 3
// and WebKitGTK; the program keeps the server, and the module never calls into it except through
// the callbacks given here.

extern "C" {

inline constexpr int ZABREL_DESKTOP_VERSION = 1;

struct ZabrelEditorWindow {
    const char* title;       // "Zabrel"
    const char* url;         // the editor's address
    const char* user_agent_mark;  // added to the web view's user agent: the server knows its own window by it
    int width, height;       // the first size
    int min_width, min_height;
    const char* spell_languages;  // comma-separated dictionary names ("ru_RU,en_US")
};

struct ZabrelDesktopTable {
    // Starts the toolkit on the calling thread, which becomes the window thread. Null on success,
    // else the reason (static text).
    const char* (*start)();
    // Shows one window with an HTML document and runs the loop until the window is closed.
    void (*show_html)(const char* title, const char* html, int width, int height);
    // Shows the editor window and runs the loop until it closes: by the person, or through
    // close_window. Closing goes through the page, so that its unload handling runs first. When
    // the loop ends, every folder dialog still waiting is answered "" at once.
    void (*run_editor)(const ZabrelEditorWindow* window);
    // From any thread but the window's: opens the folder dialog (modal to the editor window) on
    // the window thread at `start` (the nearest folder of it that exists, else the home folder)
    // and waits for the answer: the chosen folder, or "" when the person cancelled or the window
    // is gone. The text is the module's; give it back with release.
    char* (*pick_folder)(const char* start);
    void (*release)(char* text);
    // From any thread: closes the editor window as the person would. Nothing when none is open.
    void (*close_window)();
};

}
