#include "editor/page_ops.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/fields.hpp"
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

std::string read_page(const fs::path& path) {
    std::string text = files::read(path);
    return utf8::is_valid(text) ? text : utf8::repair(text);
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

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
    const fs::path path = pages::page_path(json::text_form(required(body, "section")), json::text_form(required(body, "slug")));
    std::string text;
    if (json::has(body, "blocks")) {
        const std::string previous = file_exists(path) ? read_page(path) : "";
        // The header first, then the blocks: the order of a call's arguments is not fixed, and
        // the writer is told the first fault.
        const Json meta = page_meta(body.value("meta", Json()));
        text = blocks::serialize(meta, check_blocks(body["blocks"], previous));
    } else {
        text = text_of(body, "markdown");
        if (!text.starts_with("---")) throw Conflict("В тексте страницы потерялся заголовок");
    }
    pages::snapshot(path);
    files::make_folders(path.parent_path());
    files::write_atomic(path, text);
    return {{"ok", true}, {"saved", pages::local_time("%H:%M:%S")}};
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
    files::write_atomic(path, "---\ntitle: " + title + "\nsummary: " + summary + "\norder: " + order + "\n---\n\n");
    return {{"ok", true}, {"section", section}, {"slug", slug}};
}

Json page_rename(const Json& body) {
    const std::string section = json::text_form(required(body, "section"));
    const std::string slug = json::text_form(required(body, "slug"));
    const fs::path path = pages::page_path(section, slug);
    if (!file_exists(path)) throw Conflict("Страница не найдена");

    std::string new_section = text_of(body, "newSection");
    if (new_section.empty()) new_section = section;
    const std::string new_title = header_value(body, "title");
    std::string new_slug = text_of(body, "newSlug");
    if (new_slug.empty()) new_slug = new_title.empty() ? slug : slug::slugify(new_title);
    const fs::path target = pages::page_path(new_section, new_slug);

    std::string text = files::read(path);
    if (!new_title.empty())
        if (auto changed = with_header_line(text, "title:", "title: " + new_title)) text = std::move(*changed);
    if (new_section != section) {
        const std::string order = pages::order_text(pages::next_order(new_section));
        if (auto changed = with_header_line(text, "order:", "order: " + order)) text = std::move(*changed);
    }
    const bool moves = target != path;
    if (moves && file_exists(target)) throw Conflict("В этом разделе уже есть страница с таким адресом");
    // Links of the page itself keep reaching what they reached from its old folder.
    if (moves) text = pages::rebase_links(text, path.parent_path(), target.parent_path());

    pages::snapshot(path);
    files::make_folders(target.parent_path());
    files::write_atomic(target, text);
    int fixed = 0;
    if (moves) {
        fs::remove(path);
        fixed = pages::retarget_links(section, slug, new_section, new_slug);
    }
    return {{"ok", true}, {"section", new_section}, {"slug", new_slug}, {"linksFixed", fixed}};
}

Json page_delete(const Json& body) {
    const std::string section = json::text_form(required(body, "section"));
    const std::string slug = json::text_form(required(body, "slug"));
    const fs::path path = pages::page_path(section, slug);
    if (!file_exists(path)) throw Conflict("Страница не найдена");
    const auto refs = pages::incoming_links(section, slug);
    if (!refs.empty() && !is_true(body, "force"))
        throw Conflict("На страницу ссылаются: " + join(refs, ", ") + ". Уберите ссылки или подтвердите удаление.");
    pages::snapshot(path);
    fs::remove(path);
    return {{"ok", true}};
}

Json page_reorder(const Json& body) {
    const std::string section = text_of(body, "section");
    const Json& slugs = required_list(body, "slugs");
    for (std::size_t i = 0; i < slugs.size(); ++i) {
        const fs::path path = pages::page_path(section, json::text_form(slugs[i]));
        if (!file_exists(path)) continue;
        const std::string text = files::read(path);
        const auto changed = with_header_line(text, "order:", "order: " + std::to_string((i + 1) * 10));
        if (changed && *changed != text) files::write_atomic(path, *changed);
    }
    return {{"ok", true}};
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
    const auto found = project::section_pages(content, id);
    if (!found.empty() && !is_true(body, "force"))
        throw Conflict("В разделе есть страницы (" + std::to_string(found.size()) +
                       "). Сначала перенесите или удалите их.");
    for (const auto& page : found) {
        pages::snapshot(page);
        fs::remove(page);
    }
    std::error_code ignored;
    fs::remove_all(content / id, ignored);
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
