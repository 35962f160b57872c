#include "editor/pages.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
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

namespace zabrel::editor::pages {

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

// A decimal number as text: sign, digits with an optional point, an optional exponent.
std::optional<double> read_decimal(std::string_view text) {
    // One sign at most; from_chars itself takes only "-".
    std::size_t i = 0, digits = 0;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    } else if (!text.empty() && text.front() == '-') {
        ++i;
    }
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

// Where link targets lead, as the text of the resolved path. Each folder is resolved once per
// call and its symbolic links are learnt from one listing, so a walk over every page costs no
// system call and hardly an allocation per link.
class Resolver {
public:
    std::optional<std::string> resolve(const fs::path& folder, std::string_view target) {
        if (target.find('\0') != std::string_view::npos) return std::nullopt;
        const auto slash = target.rfind('/');
        const std::string_view dir = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
        const std::string_view name = target.substr(slash == std::string_view::npos ? 0 : slash + 1);
        std::string key = folder.native();
        key += '\0';
        key += dir;
        auto [it, fresh] = m_folders.try_emplace(std::move(key));
        if (fresh) it->second = look(dir.empty() ? folder : folder / fs::path(std::string(dir)));
        if (!it->second.path) return std::nullopt;
        std::string full = *it->second.path;
        if (!full.ends_with('/')) full += '/';
        full += name;
        if (!it->second.links.contains(name)) return full;
        const auto real = files::canonical_path(full);
        return real ? std::optional<std::string>(real->native()) : std::nullopt;
    }

private:
    struct Folder {
        std::optional<std::string> path;            // resolved
        std::set<std::string, std::less<>> links;  // names of its entries that are symbolic links
    };
    static Folder look(const fs::path& folder) {
        Folder out;
        const auto resolved = files::canonical_path(folder);
        if (!resolved) return out;
        out.path = resolved->native();
        std::error_code ec;
        for (fs::directory_iterator it(*resolved, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_error;
            if (it->is_symlink(type_error)) out.links.insert(it->path().filename().string());
        }
        return out;
    }
    std::map<std::string, Folder, std::less<>> m_folders;
};

// The text with each link replaced by what the function gives for it (nothing: kept).
template <typename F>
std::string rewrite_links(std::string_view text, F with) {
    std::string out;
    std::size_t done = 0;
    for (const auto& link : links_of(text)) {
        auto replacement = with(link);
        if (!replacement) continue;
        out.append(text, done, link.start - done);
        out += "](" + *replacement + link.anchor + ")";
        done = link.end;
    }
    out.append(text, done);
    return out;
}

// "http:", "mailto:" and the like: an address, not a path.
bool has_scheme(std::string_view target) {
    std::size_t i = 0;
    while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) || target[i] == '+' ||
                                 target[i] == '-' || target[i] == '.'))
        ++i;
    return i > 0 && i < target.size() && target[i] == ':' && std::isalpha(static_cast<unsigned char>(target[0]));
}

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

// A match of LINK_RE begins with "](" and ends at the first ")" after it (neither group can hold
// one), so only those short stretches are decoded and matched: the rest of the page is never
// validated, and bytes that are not UTF-8 elsewhere stay as they are when links are rewritten.
std::vector<Link> links_of(std::string_view text) {
    std::vector<Link> out;
    for (std::size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at)) {
        const std::size_t close = text.find(')', at + 2);
        if (close == std::string_view::npos) break;
        const std::string_view stretch = text.substr(at, close + 1 - at);
        if (stretch.find(".md") != std::string_view::npos && utf8::is_valid(stretch)) {
            if (auto m = link_re().match_at(stretch, 0, regex::Subject::trusted)) {
                out.push_back({at, at + m->end(), m->str(1), m->str(2)});
                at += m->end();
                continue;
            }
        }
        at += 1;
    }
    return out;
}

Json read_sections() {
    Json sections = json::parse(files::read(P.content() / "sections.json"));
    if (!sections.is_array()) throw Error("sections.json does not hold a list of sections");
    return sections;
}

void write_sections(const Json& sections) { json::write_file(P.content() / "sections.json", sections); }

FrontMatter front_matter(std::string_view text) {
    FrontMatter header;
    std::size_t at = 0;
    // The next line from at: its span, and where the line after it begins (npos after the last).
    auto next_line = [&](FrontMatter::Line& line) {
        if (at == std::string_view::npos) return false;
        const std::size_t stop = text.find_first_of("\r\n", at);
        line = {at, stop == std::string_view::npos ? text.size() : stop};
        if (stop == std::string_view::npos) at = std::string_view::npos;
        else at = stop + (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1);
        return true;
    };
    auto is_fence = [&](const FrontMatter::Line& line) { return utf8::trim(text.substr(line.start, line.end - line.start)) == "---"; };
    FrontMatter::Line line{};
    if (!next_line(line)) return header;
    // A byte-order mark before the first fence is dropped, as the page reader drops it.
    if (text.substr(line.start, 3) == "\xEF\xBB\xBF") line.start += 3;
    if (!is_fence(line)) return header;
    while (next_line(line)) {
        if (!is_fence(line)) {
            header.lines.push_back(line);
            continue;
        }
        header.end = at == std::string_view::npos ? text.size() : at;
        return header;
    }
    return {};
}

std::pair<Json, std::string_view> split_header(std::string_view text) {
    // The header alone reads as the whole file does.
    const std::size_t end = front_matter(text).end;
    if (end > 0) return {blocks::read_meta(text.substr(0, end)), text.substr(end)};
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return {Json::object(), text};
}

Json header_of(std::string_view text) { return split_header(text).first; }

Json page_meta(const fs::path& path) {
    try {
        return header_of(files::read(path));
    } catch (const FileError&) {
        return Json::object();
    }
}

double order_of(const Json& meta) {
    if (!meta.is_object()) return project::LAST_ORDER;
    auto it = meta.find("order");
    if (it == meta.end()) return project::LAST_ORDER;
    std::optional<double> value;
    if (it->is_number()) value = it->get<double>();
    if (it->is_string()) value = read_decimal(utf8::trim(it->get_ref<const std::string&>()));
    return value && std::isfinite(*value) ? *value : project::LAST_ORDER;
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

Json build_tree() {
    const fs::path content = P.content();
    Json out = Json::array();
    for (const auto& record : read_sections()) {
        if (!record.is_object()) continue;
        std::vector<Json> nodes;
        std::vector<double> orders;
        project::for_each_section_page(content, json::text_field(record, "id"), [&](const project::PageFile& page) {
            // A page that cannot be read is listed with an empty header.
            const Json meta = page.text ? header_of(*page.text) : Json::object();
            const std::string slug(page.slug());
            std::string title = json::text_field(meta, "title");
            if (title.empty()) title = slug;
            const double order = order_of(meta);
            nodes.push_back(Json{{"slug", slug}, {"title", title}, {"summary", json::text_field(meta, "summary")},
                                 {"order", order_json(order)}});
            orders.push_back(order);
        });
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
    const auto path = files::inside(P.content(), std::string(section) + "/" + std::string(slug) + ".md");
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
    project::for_each_section_page(P.content(), section, [&](const project::PageFile& page) {
        const double order = order_of(page.text ? header_of(*page.text) : Json::object());
        if (order != project::LAST_ORDER) greatest = greatest ? std::max(*greatest, order) : order;
    });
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
    project::for_each_content_page(content, [&](const project::PageFile& page) {
        if (!page.text) return;
        const std::string rewritten = rewrite_links(*page.text, [&](const Link& link) -> std::optional<std::string> {
            if (resolver.resolve(page.folder, link.target) != old_page) return std::nullopt;
            return new_page.lexically_relative(page.folder).generic_string();
        });
        if (rewritten == *page.text) return;
        files::write_atomic(page.path(), rewritten);
        ++changed;
    });
    return changed;
}

std::string rebase_links(std::string_view text, const fs::path& from_folder, const fs::path& to_folder) {
    if (from_folder == to_folder) return std::string(text);
    const fs::path content = P.content();
    return rewrite_links(text, [&](const Link& link) -> std::optional<std::string> {
        const fs::path target(link.target);
        if (target.is_absolute() || has_scheme(link.target) || link.target.find('\0') != std::string::npos)
            return std::nullopt;
        const fs::path reached = (from_folder / target).lexically_normal();
        if (!files::within(reached, content) || reached == content) return std::nullopt;
        return reached.lexically_relative(to_folder).generic_string();
    });
}

std::vector<std::string> incoming_links(std::string_view section, std::string_view slug) {
    const fs::path content = P.content();
    Resolver resolver;
    const auto page = resolver.resolve(content / std::string(section), std::string(slug) + ".md");
    std::vector<std::string> titles;
    if (!page) return titles;
    project::for_each_content_page(content, [&](const project::PageFile& file) {
        if (!file.text) return;
        for (const auto& link : links_of(*file.text)) {
            if (resolver.resolve(file.folder, link.target) != page) continue;
            std::string title = json::text_field(header_of(*file.text), "title");
            if (title.empty()) title = file.slug();
            if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(std::move(title));
            break;
        }
    });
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

}  // namespace zabrel::editor::pages
