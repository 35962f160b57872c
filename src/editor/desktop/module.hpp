#pragma once
// Inside the desktop window module: what its three parts give one another. window.cpp owns the
// windows, their closing and the module's table; web_view.cpp makes the editor's web view a good
// home for the editor page; folder_dialog.cpp carries the folder dialogs of request threads over
// to the window thread. Everything here runs on the window thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "editor/desktop/window.hpp"

namespace zabrel::editor::desktop::module {

// ---- folder_dialog.cpp ----

// From a request thread: the folder the person chose in a dialog modal to `parent`, "" when they
// cancelled or the window is gone. The text is g_malloc'ed.
char* pick_folder(const char* start);
// The window loop runs with `parent` as the dialogs' window; picks are taken from now on.
void take_picks(GtkWindow* parent);
// The window is closing: every dialog open or still to open is answered "" and closed, and no
// pick waits any longer, so that no request thread holds the workspace lock on a window gone.
void refuse_picks();

// ---- web_view.cpp ----

// The editor's web view: spelling in the given languages, the window's mark in its user agent,
// navigation kept to the editor (other addresses go to the system's browser), the context menu
// cut to text, a picture on the clipboard pasted as a file, and automation when a driver asks.
WebKitWebView* new_editor_view(const ZabrelEditorWindow& spec);
// A web view for a page of the program's own (the failure page): navigation kept, the menu cut.
WebKitWebView* new_page_view();

}  // namespace zabrel::editor::desktop::module
