/*
 * Reads and writes the section list of the open document, turns page texts into header values, and
 * builds from both a page tree and an index of headings. A text goes through front_matter for its
 * spans, then split_header, which parses the header part and leaves the body as a view; order_of
 * makes the header's order a finite number. Functions that look at whole sections walk their pages
 * with for_each_known_page, passing flags for the facts they need. The content folder is asked
 * from P at each call and not kept here.
 */
#include "editor/pages.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include <openssl/evp.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/page_cache.hpp"
#include "site/build.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/slug.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor::pages {

namespace {

using workspace::P;

// A decimal number as text: sign, digits with an optional point, an optional exponent.
std::optional<double> read_decimal(std::string_view text) {
    // One sign at most; from_chars itself takes only "-".
    std::size_t i = 0, digits = 0;
    // from_chars refuses a leading "+", so it is dropped here. In "+-5" the scan then stops at the
    // "-" without a digit and the text is refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    } else if (!text.empty() && text.front() == '-') {
        ++i;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    // Also keeps out "inf" and "nan", which from_chars would accept.
    if (digits == 0) return std::nullopt;
    // An exponent mark needs digits after it: "1e3" reads as 1000, while "1e" and "1e+" are
    // refused.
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
    // "1e999" passes the scan above, but from_chars reports it as out of range, so it is no number
    // either.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Json read_sections() {
    Json sections = json::parse(files::read(P.content() / "sections.json"));
    // Callers loop over the result as a list of records; an object would loop over its values
    // instead.
    if (!sections.is_array()) throw Error("sections.json does not hold a list of sections");
    return sections;
}

void write_sections(const Json& sections) { json::write_file(P.content() / "sections.json", sections); }

FrontMatter front_matter(std::string_view text) {
    // For "---\ntitle: A\n---\nBody" the one line kept is the span 4 to 12, and end is 17, where
    // "Body" begins.
    FrontMatter header;
    std::size_t at = 0;
    // The next line from at: its span, and where the line after it begins (npos after the last).
    auto next_line = [&](FrontMatter::Line& line) {
        if (at == std::string_view::npos) return false;
        const std::size_t stop = text.find_first_of("\r\n", at);
        line = {at, stop == std::string_view::npos ? text.size() : stop};
        // A line without a line end is the last one, and npos makes the next call return false.
        // Otherwise CRLF is skipped as one line end, so that it does not yield an extra empty
        // line.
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
        // When the closing fence is the last line and has no line end, the header takes the whole
        // text.
        header.end = at == std::string_view::npos ? text.size() : at;
        return header;
    }
    // Without a closing fence the lines gathered so far are not a header, so a fresh result with
    // end 0 is returned.
    return {};
}

// The second member points into the given text, which must outlive it; the header is a value of
// its own.
std::pair<Json, std::string_view> split_header(std::string_view text) {
    // The header alone reads as the whole file does.
    const std::size_t end = front_matter(text).end;
    // A header over the limit is not parsed, but it is still cut off, so the rest is the same body
    // as with a readable header.
    if (end > MAX_HEADER) return {Json::object(), text.substr(end)};
    if (end > 0) return {blocks::read_meta(text.substr(0, end)), text.substr(end)};
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return {Json::object(), text};
}

Json header_of(std::string_view text) { return split_header(text).first; }

Json page_meta(const fs::path& path) {
    try {
        return header_of(files::read(path));
    } catch (const FileError&) {
        // Only a failed read gives an empty header; errors of other types pass to the caller.
        return Json::object();
    }
}

double order_of(const Json& meta) {
    if (!meta.is_object()) return project::LAST_ORDER;
    auto it = meta.find("order");
    if (it == meta.end()) return project::LAST_ORDER;
    // Stays empty for a boolean, null, list or object, and for text that read_decimal refuses;
    // these all end as LAST_ORDER.
    std::optional<double> value;
    if (it->is_number()) value = it->get<double>();
    if (it->is_string()) value = read_decimal(utf8::trim(it->get_ref<const std::string&>()));
    return value && std::isfinite(*value) ? *value : project::LAST_ORDER;
}

Json order_json(double order) {
    // Below 9e15 the cast to long long cannot overflow. A larger whole order stays a double.
    if (std::trunc(order) == order && std::fabs(order) < 9e15) return static_cast<long long>(order);
    return order;
}

std::string order_text(double order) {
    if (std::fabs(order) < 9e15) return std::to_string(static_cast<long long>(order));
    // The greatest finite double has 309 digits before the point, so the sign and the closing zero
    // fit as well.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", order);
    return text;
}

Json build_tree() {
    const fs::path content = P.content();
    Json out = Json::array();
    for (const auto& record : read_sections()) {
        if (!record.is_object()) continue;
        struct Node {
            double order;
            Json json;  // {slug, title, summary, order}
        };
        std::vector<Node> nodes;
        for_each_known_page(content, json::text_field(record, "id"), HEADER, [&](const KnownPage& page) {
            // A page that cannot be read is listed with an empty header. The members are put in
            // place directly: a tree holds thousands of nodes.
            Node node{page.facts.order, Json(Json::value_t::object)};
            // Reaches the vector under the JSON object, whose emplace_back does not look for an
            // equal key; the four keys must stay distinct.
            auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
                node.json.get_ref<Json::object_t&>());
            members.reserve(4);
            members.emplace_back("slug", std::string(page.file.slug()));
            // The title has to be the second member, since the sort below finds it as members[1].
            members.emplace_back("title", page.facts.title);
            members.emplace_back("summary", page.facts.summary);
            members.emplace_back("order", order_json(page.facts.order));
            nodes.push_back(std::move(node));
        });
        const auto title = [](const Node& node) -> const std::string& {
            const auto& members = static_cast<const std::vector<std::pair<const std::string, Json>>&>(
                node.json.get_ref<const Json::object_t&>());
            return members[1].second.get_ref<const std::string&>();
        };
        // Titles compare byte by byte, so capital Latin letters come before small ones. Pages
        // equal in order and title stay in the sequence in which they were visited.
        std::stable_sort(nodes.begin(), nodes.end(), [&](const Node& a, const Node& b) {
            if (a.order != b.order) return a.order < b.order;
            return title(a) < title(b);
        });
        Json pages = Json::array();
        pages.get_ref<Json::array_t&>().reserve(nodes.size());
        for (auto& node : nodes) pages.push_back(std::move(node.json));
        // The record is copied with all its stored fields; a stored "pages" value would be
        // replaced by the list built here.
        Json node = record;
        node["pages"] = std::move(pages);
        out.push_back(std::move(node));
    }
    return out;
}

fs::path page_path(std::string_view section, std::string_view slug) {
    // Both names are checked before they are joined, so a bad name is refused before the content
    // folder is even asked for.
    if (!slug::slug_ok(section) || !slug::slug_ok(slug)) throw Conflict("Недопустимое имя страницы или раздела");
    const auto path = files::inside(P.content(), std::string(section) + "/" + std::string(slug) + ".md");
    if (!path) throw Conflict("Путь за пределами папки содержания");
    return *path;
}

double next_order(std::string_view section) {
    std::optional<double> greatest;
    for_each_known_page(P.content(), section, HEADER, [&](const KnownPage& page) {
        const double order = page.facts.order;
        // Pages at LAST_ORDER are passed over, or one page without an order would push the new
        // page behind that mark. Orders 10, 25.5 and LAST_ORDER give 25 + 10 = 35.
        if (order != project::LAST_ORDER) greatest = greatest ? std::max(*greatest, order) : order;
    });
    return greatest ? std::trunc(*greatest) + 10 : 10;
}

Json page_anchors() {
    const fs::path content = P.content();
    // The template's ids are reserved before the walk, because the anchors collected in it must
    // not take any of them.
    reserve_heading_ids(site::page_template_ids(workspace::project()));
    json::ObjectBuilder pages;
    for (const auto& record : read_sections()) {
        if (!record.is_object()) continue;
        const std::string id = json::text_field(record, "id");
        for_each_known_page(content, id, HEADER | ANCHORS, [&](const KnownPage& page) {
            pages.set(id + "/" + std::string(page.file.slug()),
                      Json{{"title", page.facts.title}, {"anchors", page.facts.anchors}});
        });
    }
    return pages.take();
}

std::string digest(std::string_view text) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, each written below as two hex digits, high half first: 0xA7 becomes
    // "a7", and the whole is 40 characters.
    if (EVP_Digest(text.data(), text.size(), bytes, &length, EVP_sha1(), nullptr) != 1)
        throw Error("SHA-1 is not available");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

Json section_icon_usage() {
    Json counts = Json::object();
    const auto project = workspace::open_project_now();
    if (!project) return counts;
    for (const auto& document : project->documents()) {
        const auto sections = json::read_file(document.sections_file());
        // A document without a readable list adds nothing to the counts and does not stop the
        // others, unlike read_sections, which throws.
        if (!sections || !sections->is_array()) continue;
        for (const auto& record : *sections) {
            if (!record.is_object()) continue;
            std::string icon = json::text_field(record, "icon");
            // Sections without an icon count under "book", so that key can be in use though no
            // record names it.
            if (icon.empty()) icon = "book";
            counts[icon] = counts.value(icon, 0) + 1;
        }
    }
    return counts;
}

}  // namespace zabrel::editor::pages
