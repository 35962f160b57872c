/*
 * Loads, creates and saves a documentation project and its documents, each a folder with a
 * settings file. Values read from a file are laid over a table of defaults, and saving merges the
 * two again, so keys the program does not know survive a round trip. Paths are worked out from the
 * root, the id and the settings at each call. The list of documents is read from disk anew each
 * time, and looking one up, creating one and the readiness check all go through it. Creating a
 * project writes its settings file only after the first document exists.
 */
#include "projects/project.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <span>
#include <tuple>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "projects/entries.hpp"
#include "projects/errors.hpp"
#include "projects/page_files.hpp"
#include "projects/settings_file.hpp"
#include "projects/slug.hpp"

namespace zabrel::project {

namespace {

constexpr std::string_view PROJECT_NOTE = "Настройки проекта документации. Правятся в редакторе Zabrel.";
constexpr std::string_view DOCUMENT_NOTE = "Настройки документа. Правятся в редакторе Zabrel.";
// Serves as a project's title and as a document's home page title, both as the stored default and,
// in Project::title(), as the answer when the setting was emptied.
constexpr std::string_view DEFAULT_TITLE = "Документация";

// The project's .gitignore: built sites, caches, history, trash, migration backups, the publish
// settings and the macOS folder files. The first line is "dist/" whatever `out` says.
constexpr std::array<std::string_view, 7> GITIGNORE = {
    "dist/", ".zabrel-cache/", ".zabrel-history/", ".zabrel-trash/", ".zabrel-before-migration-*/",
    "zabrel-publish.json", ".DS_Store",
};

// A missing path or a failed lookup answers false instead of throwing. Links are followed, so a
// dangling one is no file here although exists_entry reports it.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Values read from a file laid over the defaults; a value that read as null stays the default.
void overlay(Json& settings, const Json& read) {
    // Keys without a default are taken over too; that is how entries_for_writing can later write
    // them back.
    for (const auto& [key, value] : read.items())
        if (!value.is_null()) settings[key] = value;
}

// The known keys in their order with the mapping's values (the default where one is missing),
// then every other key in the mapping's order, except the skipped ones and null values.
Json entries_for_writing(const Json& defaults, const Json& settings, std::span<const std::string_view> skipped) {
    // Only a missing or null value gives way to the default. An empty string is a value and is
    // written as it is.
    Json out = Json::object();
    for (const auto& [key, fallback] : defaults.items()) {
        const auto found = settings.find(key);
        out[key] = found != settings.end() && !found->is_null() ? *found : fallback;
    }
    for (const auto& [key, value] : settings.items()) {
        if (out.contains(key) || value.is_null()) continue;
        // Reached only for keys outside the defaults, so listing a known key in skipped would not
        // drop it.
        if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
        out[key] = value;
    }
    return out;
}

// A folder setting: an absolute one stands for itself, a relative one lies under the root.
fs::path folder_setting(const fs::path& root, const std::string& setting) {
    // Joining with an absolute path discards root, which is what lets such a setting stand for
    // itself. An empty setting or "." gives the root folder.
    fs::path out = (root / fs::path(setting)).lexically_normal();
    // "dist/" normalizes to a path ending in a slash, whose filename is empty; taking the parent
    // leaves root/dist, the same as for "dist". The first test leaves a bare "/" alone.
    if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
    return out;
}

// An integer read from text: optional blanks around, an optional sign, decimal digits (any
// script's); nothing when the text is anything else.
std::optional<long long> integer_of(std::string_view text) {
    text = utf8::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Blank text or a lone sign is no number, rather than zero.
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (std::size_t i = 0; i < text.size();) {
        const int digit = utf8::digit_value(utf8::next(text, i));
        if (digit < 0) return std::nullopt;
        // Too many digits stop at LLONG_MAX instead of overflowing. The limit is tested before
        // multiplying: after 922337203685477580 a 7 still fits exactly, an 8 does not. The loop
        // goes on after that, so a stray letter further along still rejects the text.
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    // The value never exceeds LLONG_MAX, so negating it cannot overflow.
    return negative ? -value : value;
}

int clamp_to_int(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void mend_gitignore(const fs::path& root) {
    const fs::path file = root / ".gitignore";
    if (!exists_entry(file)) {
        std::string text;
        for (const auto line : GITIGNORE) text += std::string(line) + "\n";
        files::write_atomic(file, text);
        return;
    }
    // A folder that is already a repository keeps the writer's own rules; only missing lines are added.
    std::string text = files::read(file);
    std::set<std::string, std::less<>> present;
    // The bound is <= and a failed find is cut to the text's size, so a last line without a
    // newline is collected as well.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        // Lines are compared whole once trimmed: a writer's "dist" does not count as "dist/",
        // which is then added.
        present.emplace(utf8::trim(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    std::string added;
    for (const auto line : GITIGNORE)
        if (!present.contains(line)) added += std::string(line) + "\n";
    if (added.empty()) return;
    // Without this an unfinished last line would merge with the first added one, "*.log" becoming
    // "*.logdist/".
    if (!text.empty() && text.back() != '\n') text += '\n';
    files::write_atomic(file, text + added);
}

// The id must stay equal to the folder name create_document uses for the first page, or the listed
// section would have no pages.
Json first_sections() {
    return Json::array({Json{{"id", "start"},
                             {"title", "Начало работы"},
                             {"icon", "start"},
                             {"blurb", "С чего начать работу с продуктом"}}});
}

std::string first_page(std::string_view title) {
    return "---\ntitle: О продукте\nsummary: Коротко о том, что это и для кого\norder: 10\n---\n\n" +
           std::string(title) + ". Замените этот текст описанием продукта.\n";
}

}  // namespace

// Built on the first call and shared afterwards. Every key here is written at each save, even when
// the settings lack it.
const Json& DEFAULTS() {
    static const Json defaults = {
        {"project", DEFAULT_TITLE}, {"theme", "default"}, {"accent", ""},
        {"logo", ""},               {"images", "source/img"}, {"out", "dist"},
    };
    return defaults;
}

// A settings file that omits the order therefore gives 10, not LAST_ORDER.
const Json& DOC_DEFAULTS() {
    static const Json defaults = {
        {"title", "Документ"},          {"version", ""},   {"cover", ""},
        {"home_title", DEFAULT_TITLE}, {"home_lead", ""}, {"order", 10},
    };
    return defaults;
}

// ---- Project ----

fs::path Project::config_path(const fs::path& folder) {
    // The first name that exists wins, so save() writes to the file load() read. With none present
    // the first name is returned, and the result may not exist yet.
    for (const auto name : CONFIG_NAMES)
        if (is_file(folder / name)) return folder / name;
    return folder / CONFIG_NAMES[0];
}

Project Project::load(const fs::path& folder) {
    const fs::path root = files::resolved(files::expand_home(folder.string()));
    if (!is_folder(root)) throw NotFound("Папка проекта не найдена: " + root.string());
    Project project{root, DEFAULTS()};
    const fs::path file = config_path(root);
    if (is_file(file)) {
        // Kept apart from the settings because those already hold a default "project"; only the
        // file's own values tell whether it named one.
        const Json read = settings_file::read(file);
        overlay(project.settings, read);
        // The old single-document layout named the product where the project title now stands.
        if (read.contains("product") && !read.contains("project")) project.settings["project"] = read["product"];
    }
    return project;
}

Project Project::create(const fs::path& folder, std::string_view title, std::string_view theme,
                        std::string_view first_document) {
    const fs::path root = files::resolved(files::expand_home(folder.string()));
    files::make_folders(root);
    // Checked before anything else is written, apart from the root folder. Even a folder or
    // dangling link under one of these names refuses the creation.
    for (const auto name : CONFIG_NAMES)
        if (exists_entry(root / name)) throw AlreadyExists("В этой папке уже есть проект документации");
    Project project{root, DEFAULTS()};
    project.settings["project"] = std::string(title);
    project.settings["theme"] = std::string(theme);
    files::make_folders(project.images());
    files::make_folders(project.documents_dir());
    // Must come before save(): a blank document title throws here while no settings file exists,
    // so a retry is not refused by the check above.
    project.create_document(first_document);
    project.save();
    mend_gitignore(root);
    return project;
}

void Project::save() const {
    // MOVED is the list of keys that migrate() erases from the project, so they do not return
    // through an old settings file.
    settings_file::write(config_path(root), PROJECT_NOTE, entries_for_writing(DEFAULTS(), settings, MOVED));
}

std::vector<Document> Project::documents() const {
    struct Listed {
        Document document;
        int order;
        std::string title;
    };
    std::vector<Listed> listed;
    for (const auto& entry : files::list(documents_dir())) {
        const std::string name = entry.filename().string();
        if (!slug::slug_ok(name) || !is_folder(entry)) continue;
        Document document{*this, name, DOC_DEFAULTS()};
        if (const fs::path file = document.config_file(); is_file(file)) {
            overlay(document.settings, settings_file::read(file));
        } else {
            document.settings["title"] = "";  // a folder without settings is titled by its id
        }
        // Both are taken before the document is moved from, and kept so that sorting does not work
        // them out at every comparison.
        const int order = document.order();
        std::string title = document.title();
        listed.push_back({std::move(document), order, std::move(title)});
    }
    // Stable, so that documents equal in order and title keep their folder-name order.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        // Order decides first, then title by bytes: (10, "B"), (10, "A"), (5, "Z") come out as Z,
        // A, B.
        return std::tie(a.order, a.title) < std::tie(b.order, b.title);
    });
    std::vector<Document> out;
    out.reserve(listed.size());
    for (auto& item : listed) out.push_back(std::move(item.document));
    return out;
}

std::optional<Document> Project::document(std::string_view id) const {
    // An id is found only if documents() would list its folder. The move is needed because the
    // loop variable refers into the temporary list.
    for (auto& document : documents())
        if (document.id == id) return std::move(document);
    return std::nullopt;
}

Document Project::create_document(std::string_view title_given, std::string_view id_given) const {
    const std::string title(utf8::trim(title_given));
    if (title.empty()) throw InvalidValue("Не указано название документа");
    const std::string id = id_given.empty() ? slug::slugify(title, "document") : std::string(id_given);
    if (!slug::slug_ok(id)) throw InvalidValue("Недопустимый адрес документа");
    // Any entry of that name refuses the creation, even a plain file that documents() would not
    // list.
    if (exists_entry(documents_dir() / id)) throw AlreadyExists("Документ «" + title + "» в этом проекте уже есть");

    std::optional<int> greatest;
    // INT_MIN only stands in until the first document is seen, so negative orders are compared
    // correctly.
    for (const auto& existing : documents()) greatest = std::max(greatest.value_or(INT_MIN), existing.order());
    Document document{*this, id, DOC_DEFAULTS()};
    document.settings["title"] = title;
    // Orders 10 and 20 give 30; the first document gets 10. Widening before adding avoids overflow
    // near INT_MAX, and order() clamps the stored number when it is read.
    document.settings["order"] = greatest ? static_cast<long long>(*greatest) + 10 : 10;

    files::make_folders(document.content());
    json::write_file(document.sections_file(), first_sections());
    files::make_folders(document.content() / "start");
    files::write_atomic(document.content() / "start" / "about.md", first_page(title));
    document.save();
    return document;
}

bool Project::is_ready() const {
    // Content of the old layout lies in the root, where documents() does not look, so it has to be
    // asked about separately.
    if (needs_migration()) return true;
    const auto all = documents();
    return std::any_of(all.begin(), all.end(), [](const Document& d) { return d.is_ready(); });
}

std::string Project::setting(std::string_view key) const { return json::text_field(settings, key); }

fs::path Project::documents_dir() const { return root / DOCUMENTS_DIR; }
fs::path Project::images() const { return folder_setting(root, setting("images")); }
fs::path Project::out() const { return folder_setting(root, setting("out")); }
fs::path Project::icons_file() const { return root / "icons.json"; }
// This name and the next two are repeated in GITIGNORE; change them together, or new projects
// would no longer ignore these folders.
fs::path Project::cache() const { return root / ".zabrel-cache"; }
fs::path Project::history() const { return root / ".zabrel-history"; }
fs::path Project::trash() const { return root / ".zabrel-trash"; }

std::string Project::title() const {
    std::string title = setting("project");
    return title.empty() ? std::string(DEFAULT_TITLE) : title;
}

std::string Project::theme() const {
    std::string theme = setting("theme");
    return theme.empty() ? std::string("default") : theme;
}

std::string Project::name() const { return root.filename().string(); }

// ---- Document ----

bool Document::is_ready() const { return is_folder(content()) && is_file(sections_file()); }

int Document::page_count() const {
    // Every page one level below content, by the rules every other reader of pages uses.
    return static_cast<int>(content_page_count(content()));
}

void Document::save() const {
    files::make_folders(root());
    // Nothing is skipped here, so every unknown key that is not null is kept.
    settings_file::write(config_file(), DOCUMENT_NOTE, entries_for_writing(DOC_DEFAULTS(), settings, {}));
}

Json Document::describe() const {
    // Title and version come from their accessors, so an untitled document is described by its id.
    // The page count looks at the content folder on each call.
    return Json{
        {"id", id},
        {"title", title()},
        {"version", version()},
        {"cover", setting("cover")},
        {"homeTitle", setting("home_title")},
        {"homeLead", setting("home_lead")},
        {"pages", page_count()},
    };
}

std::string Document::setting(std::string_view key) const { return json::text_field(settings, key); }

// The id becomes a path component here and in out() and history(), so documents() and
// create_document check it with slug_ok first.
fs::path Document::root() const { return project.documents_dir() / id; }
fs::path Document::content() const { return root() / "content"; }
fs::path Document::sections_file() const { return content() / "sections.json"; }
fs::path Document::config_file() const { return root() / DOC_CONFIG; }
fs::path Document::out() const { return project.out() / id; }
fs::path Document::history() const { return project.history() / id; }

std::string Document::title() const {
    std::string title = setting("title");
    return title.empty() ? id : title;
}

std::string Document::version() const { return setting("version"); }

// Makes a sort key from whatever the file holds: 12.9 gives 12, "-3" gives -3, while true, "10a"
// and 0.5 (cut to zero) give LAST_ORDER.
int Document::order() const {
    const auto found = settings.find("order");
    if (found == settings.end() || found->is_null()) return LAST_ORDER;
    long long value = 0;
    if (found->is_number_integer()) {
        // Capped first, because an unsigned number above LLONG_MAX would turn negative and put the
        // document at the front.
        value = found->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(found->get<std::uint64_t>(), LLONG_MAX))
                                            : found->get<long long>();
    } else if (found->is_number_float()) {
        const double number = found->get<double>();
        if (!std::isfinite(number)) return LAST_ORDER;
        // Converting a double outside the range of long long is undefined. The bound is 9.0e18
        // because LLONG_MAX itself rounds up to a double that no longer fits.
        value = static_cast<long long>(std::clamp(std::trunc(number), -9.0e18, 9.0e18));
    } else if (found->is_string()) {
        const auto parsed = integer_of(found->get_ref<const std::string&>());
        if (!parsed) return LAST_ORDER;
        value = *parsed;
    } else {
        return LAST_ORDER;
    }
    return value == 0 ? LAST_ORDER : clamp_to_int(value);
}

}  // namespace zabrel::project
