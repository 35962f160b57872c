// The desktop window module: GTK 3 windows with a WebKitGTK web view. The program loads it only
// for `zabrel desktop`, so that neither the server nor the headless commands need the toolkit.
// Everything here runs on the window thread (the thread that called start), except pick_folder
// and close_window, which carry their work over to it and never touch GTK themselves.
#include <glib-unix.h>
#include <signal.h>

#include "editor/desktop/module.hpp"

namespace zabrel::editor::desktop::module {

namespace {

GtkWidget* editor_window = nullptr;
WebKitWebView* editor_view = nullptr;
bool closing = false;

// A page that never lets go (a script stuck in its unload handling) is closed anyway.
constexpr guint CLOSE_FALLBACK_SECONDS = 4;

gboolean force_close(gpointer) {
    if (editor_window) gtk_widget_destroy(editor_window);
    return G_SOURCE_REMOVE;
}

// Closing goes through the page: try_close runs its unload handling, which sends the last save
// of an edit still waiting for its pause, and then the view asks to be closed ("close"). An open
// folder dialog is answered "" first, so that its request lets go of the workspace and that save
// is not kept waiting behind it.
void begin_close() {
    if (!editor_view || closing) return;
    closing = true;
    refuse_picks();
    webkit_web_view_try_close(editor_view);
    g_timeout_add_seconds(CLOSE_FALLBACK_SECONDS, force_close, nullptr);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    begin_close();
    return TRUE;  // the window stays until the page has let go
}

void on_view_close(WebKitWebView*, gpointer) {
    if (editor_window) gtk_widget_destroy(editor_window);
}

void on_destroy(GtkWidget*, gpointer) {
    editor_window = nullptr;
    editor_view = nullptr;
    gtk_main_quit();
}

gboolean close_from_elsewhere(gpointer) {
    begin_close();
    return G_SOURCE_REMOVE;
}

// Ctrl+C in the terminal that started the window, or the session ending, closes it the way the
// person would, so that the page's last edit is saved.
gboolean on_stop_signal(gpointer) {
    begin_close();
    return G_SOURCE_CONTINUE;
}

gboolean quit_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

GtkWidget* new_window(const char* title, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_icon_name(GTK_WINDOW(window), "zabrel");
    return window;
}

// ---- The table ----

const char* start() {
    // The windows' class (WM_CLASS "zabrel"), by which the desktop matches them to the menu entry.
    g_set_prgname("zabrel");
    if (!gtk_init_check(nullptr, nullptr)) return "не удалось открыть экран";
    return nullptr;
}

void show_html(const char* title, const char* html, int width, int height) {
    GtkWidget* window = new_window(title, width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    WebKitWebView* view = new_page_view();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, html, nullptr);
    // Escape or Enter closes it as well: it has nothing else to offer.
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* key, gpointer) -> gboolean {
                         if (key->keyval != GDK_KEY_Escape && key->keyval != GDK_KEY_Return) return FALSE;
                         gtk_widget_destroy(widget);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    const guint interrupt = g_unix_signal_add(SIGINT, quit_loop, nullptr);
    const guint terminate = g_unix_signal_add(SIGTERM, quit_loop, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    g_source_remove(interrupt);
    g_source_remove(terminate);
}

void run_editor(const ZabrelEditorWindow* spec) {
    closing = false;
    editor_window = new_window(spec->title, spec->width, spec->height);
    GdkGeometry hints{};
    hints.min_width = spec->min_width;
    hints.min_height = spec->min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(editor_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    editor_view = new_editor_view(*spec);
    gtk_container_add(GTK_CONTAINER(editor_window), GTK_WIDGET(editor_view));
    g_signal_connect(editor_view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(editor_window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(editor_window, "destroy", G_CALLBACK(on_destroy), nullptr);
    const guint interrupt = g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
    const guint terminate = g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);

    take_picks(GTK_WINDOW(editor_window));
    webkit_web_view_load_uri(editor_view, spec->url);
    gtk_widget_show_all(editor_window);
    gtk_main();
    // Whatever ended the loop, no request waits on a dialog of a window that is gone.
    refuse_picks();
    g_source_remove(interrupt);
    g_source_remove(terminate);
}

char* pick(const char* start) { return pick_folder(start); }

void release(char* text) { g_free(text); }

void close_window() { g_main_context_invoke(nullptr, close_from_elsewhere, nullptr); }

const ZabrelDesktopTable TABLE{start, show_html, run_editor, pick, release, close_window};

}  // namespace

}  // namespace zabrel::editor::desktop::module

extern "C" __attribute__((visibility("default"))) const void* zabrel_desktop_module(int version) {
    return version == ZABREL_DESKTOP_VERSION ? &zabrel::editor::desktop::module::TABLE : nullptr;
}
