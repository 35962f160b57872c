// Folder dialogs asked for by request threads. The request thread never touches GTK: it puts its
// pick on the window thread's loop and waits; the window thread opens the dialog, modal to the
// editor window, and never waits for anything. A request that waits holds the workspace lock, so
// every pick is answered, also when the window closes before the person does.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor/desktop/module.hpp"

namespace zabrel::editor::desktop::module {

namespace {

struct Pick {
    std::string start;
    std::string answer;
    bool done = false;
};
using PickPtr = std::shared_ptr<Pick>;

std::mutex picks_mutex;
std::condition_variable picks_answered;
std::vector<PickPtr> waiting;  // under picks_mutex
bool taking = false;           // under picks_mutex: a window loop runs and takes picks

// Of the window thread.
GtkWindow* parent_window = nullptr;
std::vector<GtkWidget*> open_dialogs;

// The first answer counts: a dialog destroyed after the person answered it answers nothing more.
void finish(const PickPtr& pick, std::string answer) {
    std::lock_guard lock(picks_mutex);
    if (pick->done) return;
    pick->answer = std::move(answer);
    pick->done = true;
    std::erase(waiting, pick);
    picks_answered.notify_all();
}

bool answered(const PickPtr& pick) {
    std::lock_guard lock(picks_mutex);
    return pick->done;
}

// The folder the dialog opens at: start when it is a folder, else its nearest parent that is
// one (a project folder moved away still opens where it lay), else the home folder.
std::string dialog_folder(const std::string& start) {
    if (!start.empty() && g_path_is_absolute(start.c_str())) {
        std::string folder = start;
        for (;;) {
            if (g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return folder;
            gchar* parent = g_path_get_dirname(folder.c_str());
            const bool top = folder == parent;
            folder = parent;
            g_free(parent);
            if (top) break;
        }
    }
    return g_get_home_dir();
}

PickPtr& pick_of(gpointer data) { return *static_cast<PickPtr*>(data); }
void free_pick(gpointer data, GClosure*) { delete static_cast<PickPtr*>(data); }

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    std::string chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = name;
            g_free(name);
        }
    }
    finish(pick_of(data), chosen);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// However the dialog goes (answered, closed with its window, closed at shutdown), its pick is
// answered: "" unless the person chose first.
void on_destroy(GtkWidget* dialog, gpointer data) {
    std::erase(open_dialogs, dialog);
    finish(pick_of(data), "");
}

gboolean open_dialog(gpointer data) {
    const std::unique_ptr<PickPtr> pick(static_cast<PickPtr*>(data));
    if (answered(*pick)) return G_SOURCE_REMOVE;  // refused while it was on its way
    if (!parent_window) {
        finish(*pick, "");
        return G_SOURCE_REMOVE;
    }
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Выберите папку", parent_window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Отмена",
                                    GTK_RESPONSE_CANCEL, "Выбрать", GTK_RESPONSE_ACCEPT, nullptr);
    // Modal to the editor: the page waits for the answer, and the dialog cannot fall behind it.
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dialog_folder((*pick)->start).c_str());
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PickPtr(*pick), free_pick, GConnectFlags(0));
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), new PickPtr(*pick), free_pick, GConnectFlags(0));
    open_dialogs.push_back(dialog);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

}  // namespace

char* pick_folder(const char* start) {
    auto pick = std::make_shared<Pick>();
    pick->start = start ? start : "";
    std::unique_lock lock(picks_mutex);
    if (!taking) return g_strdup("");
    waiting.push_back(pick);
    g_main_context_invoke(nullptr, open_dialog, new PickPtr(pick));
    picks_answered.wait(lock, [&] { return pick->done; });
    return g_strdup(pick->answer.c_str());
}

void take_picks(GtkWindow* parent) {
    parent_window = parent;
    std::lock_guard lock(picks_mutex);
    taking = true;
}

void refuse_picks() {
    {
        std::lock_guard lock(picks_mutex);
        taking = false;
        for (const auto& pick : waiting) pick->done = true;
        waiting.clear();
        picks_answered.notify_all();
    }
    parent_window = nullptr;
    for (GtkWidget* dialog : std::vector<GtkWidget*>(open_dialogs)) gtk_widget_destroy(dialog);
}

}  // namespace zabrel::editor::desktop::module
