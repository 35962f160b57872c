#include "editor/page_ops.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/fields.hpp"
#include "editor/history.hpp"
#include "editor/links.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/slug.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor {

namespace {

namespace fs = std::filesystem;

// The text with the first header line that begins with prefix replaced by line; nothing when
// the page has no front matter or no such line in it. Only the header is searched, so a body
// line that happens to begin with "title:" is never touched, and every other byte stays.
std::optional<std::string> with_header_line(std::string_view text, std::string_view prefix, std::string_view line) {
    for (const auto& span : pages::front_matter(text).lines) {
        if (!text.substr(span.start, span.end - span.start).starts_with(prefix)) continue;
        std::string out(text.substr(0, span.start));
        out += line;
        out += text.substr(span.end);
        return out;
    }
    return std::nullopt;
}

constexpr std::string_view CHANGED_ELSEWHERE =
    "Страницу изменили в другом окне. Обновите её, чтобы не потерять чужую правку";

// The page file's bytes; nothing when there is no such file. Anything there that is no regular
// file (a folder named x.md, a FIFO) is no page: "Страница не найдена", never a wait or a 500.
std::optional<std::string> current_text(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    if (!files::is_file(path)) throw Conflict("Страница не найдена");
    return files::read(path);
}

std::string readable(const std::string& text) { return utf8::is_valid(text) ? text : utf8::repair(text); }

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The header of a saved page: the file's own keys where they stand, with title, summary and
// order from the request (an order the request leaves out is left out). A title, summary or
// order the file lacks goes right after the one of them before it, or first.
Json kept_header(const Json& file, const Json& fresh) {
    static constexpr std::array<std::string_view, 3> OWN = {"title", "summary", "order"};
    const auto own = [](std::string_view key) { return std::find(OWN.begin(), OWN.end(), key) != OWN.end(); };
    std::vector<std::pair<std::string, Json>> members;
    if (file.is_object())
        for (const auto& [key, value] : file.items()) {
            if (!own(key)) members.emplace_back(key, value);
            else if (json::has(fresh, key)) members.emplace_back(key, fresh[key]);
        }
    for (std::size_t k = 0; k < OWN.size(); ++k) {
        const std::string key(OWN[k]);
        if (!json::has(fresh, key) || (file.is_object() && json::has(file, key))) continue;
        std::size_t at = 0;
        for (std::size_t i = 0; i < members.size(); ++i)
            for (std::size_t before = 0; before < k; ++before)
                if (members[i].first == OWN[before]) at = i + 1;
        members.emplace(members.begin() + static_cast<long>(at), key, fresh[key]);
    }
    json::ObjectBuilder out;
    for (auto& [key, value] : members) out.set(std::move(key), std::move(value));
    return out.take();
}

// The pages an operation rewrote, for the windows that have them open.
class Rewritten {
public:
    Rewritten() = default;
    Rewritten(const fs::path& path, std::string digest) { add(path, std::move(digest)); }
    // A page written twice is listed once, with its last digest.
    void add(const fs::path& path, std::string digest) {
        for (auto& [known, last] : m_pages)
            if (known == path) {
                last = std::move(digest);
                return;
            }
        m_pages.emplace_back(path, std::move(digest));
    }
    std::string digest_of(const fs::path& path) const {
        for (const auto& [known, digest] : m_pages)
            if (known == path) return digest;
        return "";
    }
    Json json() const {
        Json out = Json::array();
        for (const auto& [path, digest] : m_pages)
            out.push_back({{"section", path.parent_path().filename().string()},
                           {"slug", path.stem().string()},
                           {"digest", digest}});
        return out;
    }

private:
    std::vector<std::pair<fs::path, std::string>> m_pages;
};

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string trimmed(const Json& body, std::string_view key) { return std::string(utf8::trim(text_of(body, key))); }

// The member as one line (line breaks become blanks), for values inserted into a header line.
std::string header_value(const Json& body, std::string_view key) {
    if (!body.is_object()) return "";
    auto it = body.find(key);
    return it == body.end() ? "" : blocks::one_line(*it);
}

}  // namespace

Json page_save(const Json& body) {
    const std::string section = json::text_form(required(body, "section"));
    const std::string slug = json::text_form(required(body, "slug"));
    const fs::path path = pages::page_path(section, slug);
    const std::optional<std::string> file = current_text(path);
    // The window says what the page was when it loaded it; a file changed since is another
    // window's work, which this save would silently undo.
    if (json::has(body, "digest") && !body["digest"].is_null()) {
        const std::string loaded = json::text_form(body["digest"]);
        if (!file || pages::digest(*file) != loaded) throw Conflict(std::string(CHANGED_ELSEWHERE), "changed");
    }
    std::string text;
    if (json::has(body, "blocks")) {
        const std::string previous = file ? readable(*file) : "";
        // The header first, then the blocks: the order of a call's arguments is not fixed, and
        // the writer is told the first fault.
        const Json meta = kept_header(pages::header_of(previous), page_meta(body.value("meta", Json())));
        text = blocks::serialize(meta, check_blocks(body["blocks"], previous));
    } else {
        text = text_of(body, "markdown");
        if (!text.starts_with("---")) throw Conflict("В тексте страницы потерялся заголовок");
    }
    files::make_folders(path.parent_path());
    const bool autosave = is_true(body, "autosave");
    const std::string window = text_of(body, "window");
    // The old text becomes a version only once the new one is safely on disk: a save that fails
    // (a full disk) must not push the real versions out.
    files::write_atomic(path, text, [&] {
        if (autosave) pages::snapshot_autosave(path, window);
        else pages::snapshot(path);
    });
    return {{"ok", true}, {"saved", pages::local_time("%H:%M:%S")}, {"digest", pages::digest(text)}};
}

Json page_create(const Json& body) {
    const std::string section = json::text_form(required(body, "section"));
    const std::string title = header_value(body, "title");
    if (title.empty()) throw Conflict("Не указано название страницы");
    std::string slug = text_of(body, "slug");
    if (slug.empty()) slug = slug::slugify(title);
    const fs::path path = pages::page_path(section, slug);
    if (file_exists(path)) throw Conflict("Страница «" + title + "» в этом разделе уже есть");
    const std::string order = pages::order_text(pages::next_order(section));
    const std::string summary = header_value(body, "summary");
    files::make_folders(path.parent_path());
    const std::string text = "---\ntitle: " + blocks::header_text(title) + "\nsummary: " + blocks::header_text(summary) +
                             "\norder: " + order + "\n---\n\n";
    files::write_atomic(path, text);
    return {{"ok", true}, {"section", section}, {"slug", slug}};
}

Json page_rename(const Json& body) {
    const std::string section = json::text_form(required(body, "section"));
    const std::string slug = json::text_form(required(body, "slug"));
    const fs::path path = pages::page_path(section, slug);
    const std::optional<std::string> file = current_text(path);
    if (!file) throw Conflict("Страница не найдена");

    std::string new_section = text_of(body, "newSection");
    if (new_section.empty()) new_section = section;
    const std::string new_title = header_value(body, "title");
    std::string new_slug = text_of(body, "newSlug");
    if (new_slug.empty()) new_slug = new_title.empty() ? slug : slug::slugify(new_title);
    const fs::path target = pages::page_path(new_section, new_slug);

    std::string text = *file;
    if (!new_title.empty())
        if (auto changed = with_header_line(text, "title:", "title: " + blocks::header_text(new_title))) text = std::move(*changed);
    if (new_section != section) {
        const std::string order = pages::order_text(pages::next_order(new_section));
        if (auto changed = with_header_line(text, "order:", "order: " + order)) text = std::move(*changed);
    }
    const bool moves = target != path;
    if (moves && file_exists(target)) throw Conflict("В этом разделе уже есть страница с таким адресом");
    // Links of the page itself keep reaching what they reached from its old folder.
    if (moves) text = pages::rebase_links(text, path.parent_path(), target.parent_path());

    files::make_folders(target.parent_path());
    files::write_atomic(target, text, [&] { pages::snapshot(path); });
    Rewritten rewritten(target, pages::digest(text));
    std::size_t fixed = 0;
    if (moves) {
        files::remove_file(path);
        // The versions follow the page, so that its history is still there under its new name.
        pages::move_history(section, slug, new_section, new_slug);
        const auto changed = pages::retarget_links(section, slug, new_section, new_slug);
        fixed = changed.size();
        for (const auto& page : changed) rewritten.add(page.path, page.digest);
    }
    return {{"ok", true}, {"section", new_section}, {"slug", new_slug}, {"linksFixed", fixed},
            {"digest", rewritten.digest_of(target)}, {"rewritten", rewritten.json()}};
}

Json page_delete(const Json& body) {
    const std::string section = json::text_form(required(body, "section"));
    const std::string slug = json::text_form(required(body, "slug"));
    const fs::path path = pages::page_path(section, slug);
    if (!current_text(path)) throw Conflict("Страница не найдена");
    const auto refs = pages::incoming_links(section, slug);
    if (!refs.empty() && !is_true(body, "force"))
        throw Conflict("На страницу ссылаются: " + join(refs, ", ") + ". Уберите ссылки или подтвердите удаление.");
    pages::snapshot(path, pages::Why::removal);
    files::remove_file(path);
    return {{"ok", true}};
}

Json page_reorder(const Json& body) {
    const std::string section = text_of(body, "section");
    const Json& slugs = required_list(body, "slugs");
    Rewritten rewritten;
    for (std::size_t i = 0; i < slugs.size(); ++i) {
        const fs::path path = pages::page_path(section, json::text_form(slugs[i]));
        const auto text = current_text(path);
        if (!text) continue;
        const auto changed = with_header_line(*text, "order:", "order: " + std::to_string((i + 1) * 10));
        if (!changed || *changed == *text) continue;
        files::write_atomic(path, *changed);
        rewritten.add(path, pages::digest(*changed));
    }
    return {{"ok", true}, {"rewritten", rewritten.json()}};
}

Json trash_restore(const Json& body) {
    const std::string section = json::text_form(required(body, "section"));
    const std::string slug = json::text_form(required(body, "slug"));
    const fs::path path = pages::restore(section, slug);
    return {{"ok", true}, {"section", section}, {"slug", slug}, {"digest", pages::digest(files::read(path))}};
}

Json section_create(const Json& body) {
    const std::string title = trimmed(body, "title");
    if (title.empty()) throw Conflict("Не указано название раздела");
    const std::string given = text_of(body, "id");
    const std::string id = section_id(given.empty() ? slug::slugify(title) : given);
    Json sections = pages::read_sections();
    for (const auto& record : sections)
        if (json::text_field(record, "id") == id) throw Conflict("Раздел с таким адресом уже есть");
    std::string icon = text_of(body, "icon");
    if (icon.empty()) icon = "book";
    sections.push_back({{"id", id}, {"title", title}, {"icon", icon}, {"blurb", trimmed(body, "blurb")}});
    files::make_folders(workspace::P.content() / id);
    pages::write_sections(sections);
    return {{"ok", true}, {"id", id}};
}

Json section_update(const Json& body) {
    const std::string id = section_id(body.value("id", Json()));
    Json sections = pages::read_sections();
    for (auto& record : sections) {
        if (json::text_field(record, "id") != id) continue;
        for (const char* key : {"title", "icon", "blurb"})
            if (json::has(body, key)) record[key] = body[key];
        pages::write_sections(sections);
        return {{"ok", true}};
    }
    throw Conflict("Раздел не найден");
}

Json section_delete(const Json& body) {
    const std::string id = section_id(body.value("id", Json()));
    const fs::path content = workspace::P.content();
    // A section folder that is a symbolic link holds no pages of this section: the pages it
    // shows are another folder's, and deleting goes no further than the link itself.
    std::error_code ec;
    const bool linked = fs::is_symlink(content / id, ec);
    const auto found = linked ? std::vector<fs::path>{} : project::section_pages(content, id);
    if (!found.empty() && !is_true(body, "force"))
        throw Conflict("В разделе есть страницы (" + std::to_string(found.size()) +
                       "). Сначала перенесите или удалите их.");
    for (const auto& page : found) {
        pages::snapshot(page, pages::Why::removal);
        files::remove_file(page);
    }
    std::error_code ignored;
    if (linked) fs::remove(content / id, ignored);
    else fs::remove_all(content / id, ignored);
    Json kept = Json::array();
    for (const auto& record : pages::read_sections())
        if (json::text_field(record, "id") != id) kept.push_back(record);
    pages::write_sections(kept);
    return {{"ok", true}};
}

Json section_reorder(const Json& body) {
    const Json& ids = required_list(body, "ids");
    const Json sections = pages::read_sections();
    std::vector<bool> taken(sections.size(), false);
    Json ordered = Json::array();
    // An id named twice takes its sections at its first mention.
    for (const auto& id : ids) {
        const std::string wanted = json::text_form(id);
        for (std::size_t i = 0; i < sections.size(); ++i) {
            if (taken[i] || !sections[i].is_object() || json::text_field(sections[i], "id") != wanted) continue;
            taken[i] = true;
            ordered.push_back(sections[i]);
        }
    }
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!taken[i]) ordered.push_back(sections[i]);
    pages::write_sections(ordered);
    return {{"ok", true}};
}

}  // namespace zabrel::editor
