// The editor's web view: what it takes to be a good home for the editor page. Navigation stays
// on the editor (links to elsewhere open in the system's browser), the context menu holds only
// what applies to text, spelling is checked in the writer's languages, and a picture on the
// clipboard reaches the page as a file (WebKitGTK itself hands the page an empty one).
#include <glib/gstdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "editor/desktop/module.hpp"

namespace zabrel::editor::desktop::module {

namespace {

std::string editor_origin;  // "http://127.0.0.1:8765": navigation inside it stays in the window

bool is_editor_address(const char* uri) {
    if (!uri) return false;
    const std::string text = uri;
    return text == editor_origin || text.starts_with(editor_origin + "/") || text.starts_with(editor_origin + "?") ||
           text.starts_with(editor_origin + "#");
}

// Opens an address of the web in the system's browser: the program and the address as separate
// arguments, never through a shell. Other schemes (file:, data:, javascript:) are not opened.
void open_outside(const char* uri) {
    if (!uri || !(g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "mailto:")))
        return;
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri), nullptr};
    g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                  nullptr, nullptr);
}

// Links with a target and addresses of other hosts open in the system's browser; nothing else
// leaves the editor (a file dropped beside the page's drop zones would otherwise replace it).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && (is_editor_address(uri) || (uri && std::strcmp(uri, "about:blank") == 0))) return FALSE;
    // Only what the writer asked for opens outside: a page cannot start programs by itself.
    if (new_window || webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Nothing opens a second web view in the window: the policy above has sent it to the browser.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The Russian name of a menu entry that applies to text; null for the entries the menu drops.
// The names are the window's own: the system's language may not be Russian.
const char* text_entry_name(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "Вариантов нет";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "Пропустить слово";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "Добавить в словарь";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Вырезать";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "Копировать";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "Вставить";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "Вставить как простой текст";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "Удалить";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "Выделить всё";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "Копировать адрес ссылки";
    default: return nullptr;
    }
}

// The context menu offers only what applies to text: the spelling's suggestions and editing, in
// Russian. No reload, no "back", no "open in a new window", no inspector.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> kept;  // null: a separator between two groups that stay
    bool new_group = false;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        if (webkit_context_menu_item_is_separator(entry)) {
            new_group = !kept.empty();
            continue;
        }
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
        WebKitContextMenuItem* made = nullptr;
        if (action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS)  // its name is the word
            made = WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry));
        else if (const char* name = text_entry_name(action))
            made = WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(webkit_context_menu_item_new_from_stock_action_with_label(action, name)));
        if (!made) continue;
        if (new_group) kept.push_back(nullptr);
        new_group = false;
        kept.push_back(made);
    }
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* entry : kept) {
        webkit_context_menu_append(menu, entry ? entry : webkit_context_menu_item_new_separator());
        if (entry) g_object_unref(entry);
    }
    return kept.empty();  // no menu at all rather than an empty one
}

// The page's unload handling ran (its last save is on its way) and it asks whether to leave:
// the window answers yes, since closing is what the writer asked for.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
}

// ---- A pasted picture ----

// The page is handed a paste event holding the picture as a PNG file, as a browser would.
void paste_picture(WebKitWebView* view, GdkPixbuf* picture) {
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "png", nullptr, nullptr)) return;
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
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Ctrl+V, found by the key's place whatever the layout (on a Russian layout it is Ctrl+М).
bool is_paste_key(const GdkEventKey* key) {
    if ((key->state & GDK_CONTROL_MASK) == 0 || (key->state & (GDK_MOD1_MASK | GDK_SHIFT_MASK)) != 0) return false;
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

// A clipboard with a picture and no text (a screenshot) is pasted by the window; anything with
// text (a copied web page with its pictures, a table) stays WebKit's own paste.
gboolean on_key(GtkWidget* widget, GdkEventKey* key, gpointer) {
    if (!is_paste_key(key)) return FALSE;
    GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
    if (gtk_clipboard_wait_is_text_available(clipboard) || !gtk_clipboard_wait_is_image_available(clipboard)) return FALSE;
    GdkPixbuf* picture = gtk_clipboard_wait_for_image(clipboard);
    if (!picture) return FALSE;
    paste_picture(WEBKIT_WEB_VIEW(widget), picture);
    g_object_unref(picture);
    return TRUE;
}

// ---- Files dropped from a file manager ----

// WebKitGTK hands the page a file manager's drop as a list of addresses, without the files, so
// the page's drop zones never see them. The window reads the dropped files itself and gives the
// page the drop a browser would: drag events at the place, holding the files.
constexpr gsize MAX_DROPPED = 64 * 1024 * 1024;  // larger files are not carried (the page refuses them)

GdkDragContext* drag_with_files = nullptr;
std::vector<std::string> dragged_files;

// The toolkit reads what is dragged while it moves over the view; its file addresses are kept.
void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    drag_with_files = context;
    dragged_files.clear();
    for (gchar** uri = uris; *uri; ++uri) {
        gchar* name = g_filename_from_uri(*uri, nullptr, nullptr);
        if (name && g_file_test(name, G_FILE_TEST_IS_REGULAR)) dragged_files.emplace_back(name);
        g_free(name);
    }
    g_strfreev(uris);
    if (dragged_files.empty()) drag_with_files = nullptr;
}

std::string base64(const void* bytes, gsize size) {
    gchar* encoded = g_base64_encode(static_cast<const guchar*>(bytes), size);
    std::string out = encoded;
    g_free(encoded);
    return out;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
    if (context != drag_with_files || dragged_files.empty()) return FALSE;
    std::string files;
    for (const auto& file : dragged_files) {
        gchar* bytes = nullptr;
        gsize size = 0;
        GStatBuf info;
        if (g_stat(file.c_str(), &info) != 0 || static_cast<gsize>(info.st_size) > MAX_DROPPED) continue;
        if (!g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) continue;
        gchar* type = g_content_type_guess(file.c_str(), reinterpret_cast<const guchar*>(bytes), size, nullptr);
        gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
        gchar* name = g_path_get_basename(file.c_str());
        files += "['" + base64(name, std::strlen(name)) + "','" + std::string(mime ? mime : "") + "','" +
                 base64(bytes, size) + "'],";
        g_free(name);
        g_free(mime);
        g_free(type);
        g_free(bytes);
    }
    drag_with_files = nullptr;
    dragged_files.clear();
    gtk_drag_finish(context, TRUE, FALSE, time);
    const std::string script =
        "(function (files, x, y) {"
        "const bytes = (b) => Uint8Array.from(atob(b), (c) => c.charCodeAt(0));"
        "const d = new DataTransfer();"
        "for (const [name, type, data] of files)"
        " d.items.add(new File([bytes(data)], new TextDecoder().decode(bytes(name)), {type}));"
        "const target = document.elementFromPoint(x, y) || document.body;"
        "for (const kind of ['dragenter', 'dragover', 'drop'])"
        " target.dispatchEvent(new DragEvent(kind, {dataTransfer: d, bubbles: true, cancelable: true, clientX: x, clientY: y}));"
        "})([" + files + "], " + std::to_string(x) + ", " + std::to_string(y) + ");";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return TRUE;  // WebKit's own handling would drop the addresses only
}

// ---- Automation: WebKitWebDriver drives the editor window itself ----

WebKitWebView* automated_view = nullptr;

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) { return automated_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Zabrel");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

// A web view of the default context, driven by WebKitWebDriver when the program was started by
// it (the driver sets this variable): the driver's session then gets this view.
WebKitWebView* new_view() {
    WebKitWebContext* context = webkit_web_context_get_default();
    const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automated && !webkit_web_context_is_automation_allowed(context)) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automated, nullptr));
    automated_view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    return view;
}

}  // namespace

WebKitWebView* new_editor_view(const ZabrelEditorWindow& spec) {
    editor_origin = spec.url;
    while (!editor_origin.empty() && editor_origin.back() == '/') editor_origin.pop_back();
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    gchar** languages = g_strsplit(spec.spell_languages, ",", -1);
    webkit_web_context_set_spell_checking_languages(context, languages);
    g_strfreev(languages);

    WebKitWebView* view = new_view();
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const std::string agent = std::string(webkit_settings_get_user_agent(settings)) + " " + spec.user_agent_mark;
    webkit_settings_set_user_agent(settings, agent.c_str());
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    return view;
}

WebKitWebView* new_page_view() { return new_view(); }

}  // namespace zabrel::editor::desktop::module
