// The desktop window module: GTK 3 windows with a WebKitGTK web view. It is loaded by the
// program only for `zabrel desktop`, so that neither the server nor the headless commands need
// the toolkit. Everything here runs on the window thread (the thread that called start), except
// pick_folder and close_window, which carry their work over to it and never touch GTK themselves.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor/desktop/window.hpp"

namespace {

// ---- State of the window thread ----------------------------------------------------------------

GtkWidget* editor_window = nullptr;
WebKitWebView* editor_view = nullptr;
std::string editor_origin;  // "http://127.0.0.1:8765": navigation inside it stays in the window
bool closing = false;

// ---- Folder dialogs asked for by request threads -----------------------------------------------

struct Pick {
    std::string start;
    std::string answer;
    bool done = false;
};

std::mutex picks_mutex;
std::condition_variable picks_answered;
std::vector<std::shared_ptr<Pick>> picks;  // waiting for their answer
bool loop_running = false;                  // under picks_mutex

void finish(const std::shared_ptr<Pick>& pick, std::string answer) {
    std::lock_guard lock(picks_mutex);
    if (pick->done) return;
    pick->answer = std::move(answer);
    pick->done = true;
    std::erase(picks, pick);
    picks_answered.notify_all();
}

// Every dialog still waiting gets "" at once: a request thread must never wait on a window that
// is gone, since it holds the workspace lock meanwhile.
void answer_all_waiting() {
    std::lock_guard lock(picks_mutex);
    loop_running = false;
    for (const auto& pick : picks) pick->done = true;
    picks.clear();
    picks_answered.notify_all();
}

// The folder the dialog opens at: the nearest folder of start that exists, else the home folder.
std::string dialog_folder(const std::string& start) {
    if (!start.empty()) {
        gchar* folder = g_strdup(start.c_str());
        while (folder && *folder) {
            if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
                std::string out = folder;
                g_free(folder);
                return out;
            }
            gchar* parent = g_path_get_dirname(folder);
            const bool same = std::strcmp(parent, folder) == 0;
            g_free(folder);
            folder = parent;
            if (same) break;
        }
        g_free(folder);
    }
    return g_get_home_dir();
}

struct DialogCall {
    std::shared_ptr<Pick> pick;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    std::string chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = name;
            g_free(name);
        }
    }
    finish(call->pick, chosen);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_dialog_call(gpointer data, GClosure*) { delete static_cast<DialogCall*>(data); }

gboolean open_dialog(gpointer data) {
    std::unique_ptr<std::shared_ptr<Pick>> pick(static_cast<std::shared_ptr<Pick>*>(data));
    if (!editor_window || closing) {
        finish(*pick, "");
        return G_SOURCE_REMOVE;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Выберите папку", GTK_WINDOW(editor_window),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Отмена", GTK_RESPONSE_CANCEL,
                                                    "Выбрать", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dialog_folder((*pick)->start).c_str());
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), new DialogCall{*pick}, free_dialog_call,
                          GConnectFlags(0));
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

// ---- The editor window ---------------------------------------------------------------------------

bool is_editor_address(const char* uri) {
    if (!uri) return false;
    const std::string text = uri;
    return text == editor_origin || text.starts_with(editor_origin + "/");
}

// Opens an address in the system's browser: the program and the address as separate arguments.
void open_outside(const char* uri) {
    if (!uri || !(g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "mailto:")))
        return;
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri), nullptr};
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

// Links with a target, and addresses of other hosts, open in the system's browser; nothing else
// leaves the editor (a file dropped outside the page's drop zones would otherwise replace it).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool main_frame = webkit_navigation_policy_decision_get_frame_name(navigation) == nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        open_outside(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (is_editor_address(uri) || (uri && std::strcmp(uri, "about:blank") == 0)) return FALSE;
    if (!main_frame && uri && g_str_has_prefix(uri, "data:")) return FALSE;
    if (webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open() with no target handled by the policy above: nothing new opens in the window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_outside(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

// The context menu offers only what applies to text: editing and spelling.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static const WebKitContextMenuAction kept[] = {
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,       WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,                  WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,                WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,               WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool wanted_before = false;
    for (GList* item = items; item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
        bool keep = false;
        for (const auto candidate : kept) keep = keep || candidate == action;
        // A separator stays only between items that stay.
        if (webkit_context_menu_item_is_separator(entry)) keep = wanted_before && item->next;
        if (!keep) webkit_context_menu_remove(menu, entry);
        wanted_before = keep && !webkit_context_menu_item_is_separator(entry);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // no menu at all rather than an empty one
}

// The page's own unload handling ran (its last save was sent): it asks whether to leave, and the
// window answers yes, since the edits are on their way to the server.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
}

gboolean force_close(gpointer) {
    if (editor_window) gtk_widget_destroy(editor_window);
    return G_SOURCE_REMOVE;
}

// Closing goes through the page: try_close runs its unload handling, and "close" follows. A page
// that never lets go is closed anyway after a few seconds.
void begin_close() {
    if (!editor_view || closing) return;
    closing = true;
    webkit_web_view_try_close(editor_view);
    g_timeout_add_seconds(4, force_close, nullptr);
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

// ---- A pasted picture -------------------------------------------------------------------------

// WebKitGTK gives the page an empty file for a picture on the clipboard, so the window reads
// the picture itself and hands the page a paste event with a real PNG file in it.
bool paste_picture() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_wait_is_image_available(clipboard)) return false;
    GdkPixbuf* picture = gtk_clipboard_wait_for_image(clipboard);
    if (!picture) return false;
    gchar* bytes = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "png", nullptr, nullptr);
    g_object_unref(picture);
    if (!saved) return false;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes), size);
    g_free(bytes);
    std::string script =
        "(function (b) {"
        "const s = atob(b), a = new Uint8Array(s.length);"
        "for (let i = 0; i < s.length; i++) a[i] = s.charCodeAt(i);"
        "const d = new DataTransfer();"
        "d.items.add(new File([a], 'вставка.png', {type: 'image/png'}));"
        "(document.activeElement || document.body).dispatchEvent("
        "new ClipboardEvent('paste', {clipboardData: d, bubbles: true, cancelable: true}));"
        "})('";
    script += encoded;
    script += "');";
    g_free(encoded);
    webkit_web_view_evaluate_javascript(editor_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return true;
}

bool is_paste_key(const GdkEventKey* key) {
    if ((key->state & GDK_CONTROL_MASK) == 0 || (key->state & (GDK_MOD1_MASK | GDK_SHIFT_MASK)) != 0) return false;
    // By the key's place, whatever the layout: Ctrl+V on a Russian layout is Ctrl+М.
    GdkKeymapKey* places = nullptr;
    gint count = 0;
    bool paste = false;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_v, &places,
                                          &count)) {
        for (gint i = 0; i < count; ++i) paste = paste || places[i].keycode == key->hardware_keycode;
        g_free(places);
    }
    return paste;
}

gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer) {
    return is_paste_key(key) && paste_picture();
}

// ---- Automation: WebKitWebDriver drives the editor window itself ---------------------------------

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) { return editor_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Zabrel");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

// ---- The table ---------------------------------------------------------------------------------

const char* start() {
    if (!gtk_init_check(nullptr, nullptr)) return "не удалось открыть экран";
    return nullptr;
}

GtkWidget* new_window(const char* title, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_icon_name(GTK_WINDOW(window), "zabrel");
    return window;
}

void quit_on_escape_or_enter(GtkWidget* window) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* key, gpointer) -> gboolean {
                         if (key->keyval != GDK_KEY_Escape && key->keyval != GDK_KEY_Return) return FALSE;
                         gtk_widget_destroy(widget);
                         return TRUE;
                     }),
                     nullptr);
}

void show_html(const char* title, const char* html, int width, int height) {
    GtkWidget* window = new_window(title, width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, nullptr);
    quit_on_escape_or_enter(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
}

void run_editor(const ZabrelEditorWindow* spec) {
    editor_origin = spec->url;
    while (!editor_origin.empty() && editor_origin.back() == '/') editor_origin.pop_back();
    closing = false;

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    {
        gchar** languages = g_strsplit(spec->spell_languages, ",", -1);
        webkit_web_context_set_spell_checking_languages(context, languages);
        g_strfreev(languages);
    }
    if (g_getenv("WEBKIT_INSPECTOR_SERVER")) {
        // Started by WebKitWebDriver: the driver's session gets this window's web view.
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    editor_window = new_window(spec->title, spec->width, spec->height);
    GdkGeometry hints{};
    hints.min_width = spec->min_width;
    hints.min_height = spec->min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(editor_window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    editor_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                               g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(editor_view);
    const std::string agent = std::string(webkit_settings_get_user_agent(settings)) + " " + spec->user_agent_mark;
    webkit_settings_set_user_agent(settings, agent.c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(editor_window), GTK_WIDGET(editor_view));

    g_signal_connect(editor_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(editor_view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(editor_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(editor_view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(editor_view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(editor_view, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(editor_window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(editor_window, "destroy", G_CALLBACK(on_destroy), nullptr);

    {
        std::lock_guard lock(picks_mutex);
        loop_running = true;
    }
    webkit_web_view_load_uri(editor_view, spec->url);
    gtk_widget_show_all(editor_window);
    gtk_main();
    answer_all_waiting();
}

char* pick_folder(const char* start) {
    auto pick = std::make_shared<Pick>();
    pick->start = start ? start : "";
    std::unique_lock lock(picks_mutex);
    if (!loop_running) return g_strdup("");
    picks.push_back(pick);
    g_main_context_invoke(nullptr, open_dialog, new std::shared_ptr<Pick>(pick));
    picks_answered.wait(lock, [&] { return pick->done; });
    return g_strdup(pick->answer.c_str());
}

void release(char* text) { g_free(text); }

void close_window() { g_main_context_invoke(nullptr, close_from_elsewhere, nullptr); }

const ZabrelDesktopTable TABLE{start, show_html, run_editor, pick_folder, release, close_window};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* zabrel_desktop_module(int version) {
    return version == ZABREL_DESKTOP_VERSION ? &TABLE : nullptr;
}
