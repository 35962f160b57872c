#include "editor/pages.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/slug.hpp"
#include "projects/workspace.hpp"

namespace zabrel::pages {

namespace {

using workspace::P;

std::atomic<long long> fixed_clock{0};

std::time_t now_seconds() {
    const long long fixed = fixed_clock.load();
    return fixed ? static_cast<std::time_t>(fixed) : std::time(nullptr);
}

const regex::Regex& link_re() {
    static const regex::Regex re(LINK_RE);
    return re;
}

// Absolute, symbolic links followed, normalised; nothing when the system cannot resolve it.
std::optional<fs::path> canonical_form(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    fs::path out = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    // weakly_canonical keeps the trailing separator of "dir/"; it names the same folder.
    if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
    return out;
}

bool below(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p)
        if (p == path.end() || *p != *b) return false;
    return true;
}

// A decimal number as text: sign, digits with an optional point, an optional exponent.
std::optional<double> read_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::size_t i = 0, digits = 0;
    if (i < text.size() && text[i] == '-') ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1, exponent = 0;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++exponent;
        if (exponent == 0) return std::nullopt;
        i = j;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string read_text(const fs::path& path) {
    std::string text = files::read(path);
    if (!utf8::is_valid(text)) text = utf8::repair(text);
    return text;
}

// Where link targets lead. Each folder is resolved once per call; a target file is resolved
// on its own only when it is a symbolic link, so a walk over every page stays cheap.
class Resolver {
public:
    std::optional<fs::path> resolve(const fs::path& folder, std::string_view target) {
        if (target.find('\0') != std::string_view::npos) return std::nullopt;
        const fs::path joined = folder / fs::path(std::string(target));
        const fs::path parent = joined.parent_path();
        auto [it, fresh] = m_folders.try_emplace(parent.string());
        if (fresh) it->second = canonical_form(parent);
        if (!it->second) return std::nullopt;
        fs::path full = *it->second / joined.filename();
        std::error_code ec;
        if (fs::is_symlink(full, ec)) return canonical_form(full);
        return full;
    }

private:
    std::map<std::string, std::optional<fs::path>> m_folders;
};

bool is_page_name(const std::string& name) { return name.size() > 3 && name.ends_with(".md"); }

// The numbered form of a same-second version: "{stamp}_{n}" gives (stamp, n); a plain stamp
// counts as 1.
std::pair<std::string, long> version_key(const fs::path& file) {
    std::string stem = file.stem().string();
    const auto cut = stem.rfind('_');
    if (cut != std::string::npos && stem.size() - cut >= 3 &&
        std::all_of(stem.begin() + static_cast<long>(cut) + 1, stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long n = 0;
        std::from_chars(stem.data() + cut + 1, stem.data() + stem.size(), n);
        return {stem.substr(0, cut), n};
    }
    return {stem, 1};
}

// The name for a new version taken at stamp: the stamp itself, or the next number after every
// version of that second that is still there.
std::string version_name(const fs::path& folder, const std::string& stamp) {
    long highest = 0;
    for (const auto& file : versions(folder)) {
        auto [head, n] = version_key(file);
        if (head == stamp) highest = std::max(highest, n);
    }
    if (highest == 0) return stamp;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "_%02ld", highest + 1);
    return stamp + suffix;
}

}  // namespace

Json read_sections() {
    Json sections = json::parse(files::read(P.content() / "sections.json"));
    if (!sections.is_array()) throw Error("sections.json does not hold a list of sections");
    return sections;
}

void write_sections(const Json& sections) { json::write_file(P.content() / "sections.json", sections); }

Json page_meta(const fs::path& path) {
    try {
        return blocks::read_meta(files::read(path));
    } catch (const FileError&) {
        return Json::object();
    }
}

double order_of(const Json& meta) {
    if (!meta.is_object()) return LAST;
    auto it = meta.find("order");
    if (it == meta.end()) return LAST;
    std::optional<double> value;
    if (it->is_number()) value = it->get<double>();
    if (it->is_string()) value = read_decimal(utf8::trim(it->get_ref<const std::string&>()));
    return value && std::isfinite(*value) ? *value : LAST;
}

Json order_json(double order) {
    if (std::trunc(order) == order && std::fabs(order) < 9e15) return static_cast<long long>(order);
    return order;
}

std::string order_text(double order) {
    if (std::fabs(order) < 9e15) return std::to_string(static_cast<long long>(order));
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", order);
    return text;
}

std::optional<fs::path> inside(const fs::path& base, std::string_view rel) {
    if (rel.find('\0') != std::string_view::npos) return std::nullopt;
    const auto path = canonical_form(base / fs::path(std::string(rel)));
    const auto root = canonical_form(base);
    if (!path || !root || !below(*path, *root)) return std::nullopt;
    return path;
}

std::vector<fs::path> section_pages(const fs::path& content, std::string_view section) {
    std::vector<fs::path> out;
    if (!slug::slug_ok(section)) return out;
    const fs::path folder = content / std::string(section);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    // A section folder may be a link, but only to a place inside the content folder.
    std::optional<fs::path> real_folder;
    if (fs::is_symlink(folder, ec)) {
        real_folder = inside(content, section);
        if (!real_folder) return out;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_page_name(name)) continue;
        std::error_code type_error;
        if (it->is_symlink(type_error)) {
            if (!real_folder) real_folder = canonical_form(folder);
            const auto target = canonical_form(it->path());
            if (!target || !real_folder || !below(*target, *real_folder)) continue;
        }
        if (!it->is_regular_file(type_error)) continue;
        out.push_back(folder / name);
    }
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return out;
}

std::vector<fs::path> content_pages(const fs::path& content) {
    std::vector<fs::path> out;
    for (const auto& folder : files::list(content)) {
        const std::string name = folder.filename().string();
        std::error_code ec;
        if (!slug::slug_ok(name) || !fs::is_directory(folder, ec)) continue;
        for (auto& page : section_pages(content, name)) out.push_back(std::move(page));
    }
    return out;
}

Json build_tree() {
    const fs::path content = P.content();
    Json out = Json::array();
    for (const auto& record : read_sections()) {
        if (!record.is_object()) continue;
        std::vector<Json> nodes;
        std::vector<double> orders;
        for (const auto& file : section_pages(content, json::text_field(record, "id"))) {
            const Json meta = page_meta(file);
            const std::string slug = file.stem().string();
            std::string title = json::text_field(meta, "title");
            if (title.empty()) title = slug;
            const double order = order_of(meta);
            nodes.push_back(Json{{"slug", slug}, {"title", title}, {"summary", json::text_field(meta, "summary")},
                                 {"order", order_json(order)}});
            orders.push_back(order);
        }
        std::vector<std::size_t> index(nodes.size());
        for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
        std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
            if (orders[a] != orders[b]) return orders[a] < orders[b];
            return nodes[a]["title"].get_ref<const std::string&>() < nodes[b]["title"].get_ref<const std::string&>();
        });
        Json node = record;
        node["pages"] = Json::array();
        for (std::size_t i : index) node["pages"].push_back(std::move(nodes[i]));
        out.push_back(std::move(node));
    }
    return out;
}

fs::path page_path(std::string_view section, std::string_view slug) {
    if (!slug::slug_ok(section) || !slug::slug_ok(slug)) throw Conflict("Недопустимое имя страницы или раздела");
    const auto path = inside(P.content(), std::string(section) + "/" + std::string(slug) + ".md");
    if (!path) throw Conflict("Путь за пределами папки содержания");
    return *path;
}

std::string author() {
    const auto name = process::login_name();
    return name && !name->empty() ? *name : "локальный пользователь";
}

std::string local_time(const char* format) {
    const std::time_t now = now_seconds();
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

std::vector<fs::path> versions(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& file : files::list(folder))
        if (file.extension() == ".md") out.push_back(file);
    std::stable_sort(out.begin(), out.end(),
                     [](const fs::path& a, const fs::path& b) { return version_key(a) < version_key(b); });
    return out;
}

void snapshot(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    const fs::path folder = P.history() / path.parent_path().filename() / path.stem();
    files::make_folders(folder);
    const std::string name = version_name(folder, local_time("%Y-%m-%d_%H-%M-%S"));
    files::write_atomic(folder / (name + ".md"), files::read(path));
    json::write_file(folder / (name + ".json"), Json{{"author", author()}, {"at", local_time("%Y-%m-%dT%H:%M:%S")}});
    const auto kept = versions(folder);
    for (std::size_t i = 0; i + MAX_VERSIONS < kept.size(); ++i) {
        fs::remove(kept[i], ec);
        fs::path note = kept[i];
        fs::remove(note.replace_extension(".json"), ec);
    }
}

double next_order(std::string_view section) {
    std::optional<double> greatest;
    for (const auto& file : section_pages(P.content(), section)) {
        const double order = order_of(page_meta(file));
        if (order == LAST) continue;
        greatest = greatest ? std::max(*greatest, order) : order;
    }
    return greatest ? std::trunc(*greatest) + 10 : 10;
}

int retarget_links(std::string_view old_section, std::string_view old_slug, std::string_view new_section,
                   std::string_view new_slug) {
    const fs::path content = P.content();
    Resolver resolver;
    const auto old_page = resolver.resolve(content / std::string(old_section), std::string(old_slug) + ".md");
    if (!old_page) return 0;
    const fs::path new_page = content / std::string(new_section) / (std::string(new_slug) + ".md");
    int changed = 0;
    for (const auto& file : content_pages(content)) {
        std::string text;
        try {
            text = files::read(file);
        } catch (const FileError&) {
            continue;
        }
        // A page that is not UTF-8 is left as it is rather than rewritten with replacement characters.
        if (!utf8::is_valid(text)) continue;
        const fs::path folder = file.parent_path();
        std::string rewritten = link_re().replace(
            text,
            [&](const regex::Match& m) {
                if (resolver.resolve(folder, m.view(1)) != old_page) return m.str();
                return "](" + new_page.lexically_relative(folder).generic_string() + m.str(2) + ")";
            },
            regex::Subject::trusted);
        if (rewritten == text) continue;
        files::write_atomic(file, rewritten);
        ++changed;
    }
    return changed;
}

std::string rebase_links(std::string_view text, const fs::path& from_folder, const fs::path& to_folder) {
    if (!utf8::is_valid(text) || from_folder == to_folder) return std::string(text);
    const fs::path content = P.content();
    return link_re().replace(
        text,
        [&](const regex::Match& m) {
            const fs::path target(m.str(1));
            if (target.is_absolute() || m.view(1).find('\0') != std::string_view::npos) return m.str();
            const fs::path reached = (from_folder / target).lexically_normal();
            if (!below(reached, content) || reached == content) return m.str();
            return "](" + reached.lexically_relative(to_folder).generic_string() + m.str(2) + ")";
        },
        regex::Subject::trusted);
}

std::vector<std::string> incoming_links(std::string_view section, std::string_view slug) {
    const fs::path content = P.content();
    Resolver resolver;
    const auto page = resolver.resolve(content / std::string(section), std::string(slug) + ".md");
    std::vector<std::string> titles;
    if (!page) return titles;
    for (const auto& file : content_pages(content)) {
        std::string text;
        try {
            text = read_text(file);
        } catch (const FileError&) {
            continue;
        }
        const fs::path folder = file.parent_path();
        for (std::size_t at = 0;;) {
            const auto m = link_re().find(text, at, regex::Subject::trusted);
            if (!m) break;
            at = m->end();
            if (resolver.resolve(folder, m->view(1)) != page) continue;
            std::string title = json::text_field(blocks::read_meta(text), "title");
            if (title.empty()) title = file.stem().string();
            if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(std::move(title));
            break;
        }
    }
    return titles;
}

Json section_icon_usage() {
    Json counts = Json::object();
    const auto project = workspace::open_project_now();
    if (!project) return counts;
    for (const auto& document : project->documents()) {
        const auto sections = json::read_file(document.sections_file());
        if (!sections || !sections->is_array()) continue;
        for (const auto& record : *sections) {
            if (!record.is_object()) continue;
            std::string icon = json::text_field(record, "icon");
            if (icon.empty()) icon = "book";
            counts[icon] = counts.value(icon, 0) + 1;
        }
    }
    return counts;
}

namespace testing {
void set_clock(long long seconds) { fixed_clock.store(seconds); }
}  // namespace testing

}  // namespace zabrel::pages
