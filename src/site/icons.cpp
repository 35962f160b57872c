/*
 * Builds the icon library, draws its entries as inline svg elements and edits a project's own icon
 * file. load starts from the built-in book entry and lays the engine's file and then the project's
 * over it; groups and svg work on that merged object. A project body passes validate_body when it
 * is saved and again when it is loaded, so an entry that reached the file some other way is
 * checked too, while engine entries are taken as they are. Files are read anew by each call that
 * needs them, and the only things kept between calls are constants.
 */
#include "site/icons.hpp"

#include <array>

#include "base/engine.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"
#include "site/svg.hpp"

namespace zabrel::site::icons {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BOOK_BODY =
    R"(<path d="M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4zm16 0h-7a3 3 0 0 0-3 3v13a2 2 0 0 1 2-2h8z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>)";

struct UiIcon {
    std::string_view name;
    std::string_view body;
};
// These are looked up by ui_body alone and never merged into a library, so a project icon with the
// key "search" does not change the interface's own.
constexpr std::array<UiIcon, 3> UI = {{
    {"chevron",
     R"(<path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
    {"close", R"(<path d="M6 6l12 12M18 6 6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"},
    {"search",
     R"(<circle cx="11" cy="11" r="7" fill="none" stroke="currentColor" stroke-width="2"/><path d="m20 20-4-4" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"},
}};

// Both passes of validate_body compare against this list after lowering the tag, so the names here
// must be in lower case.
constexpr std::array<std::string_view, 8> ALLOWED_TAGS = {"g",       "line",    "path",    "rect",
                                                           "circle",  "ellipse", "polygon", "polyline"};

// What an icon body may say beside its shapes: geometry and presentation. Names compare in lower
// case, as the page's HTML reader sees them; data-* and aria-* carry nothing a browser acts on.
constexpr std::string_view ICON_ATTRIBUTES[] = {
    "d", "points", "x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r", "rx", "ry", "width", "height",
    "pathlength", "transform", "transform-origin", "fill", "fill-opacity", "fill-rule", "stroke",
    "stroke-width", "stroke-linecap", "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray",
    "stroke-dashoffset", "stroke-opacity", "opacity", "clip-rule", "clip-path", "mask", "color",
    "vector-effect", "shape-rendering", "visibility", "display", "paint-order",
};

// The same sentence stands in validate_body for the expression check; keep the two equal so that
// the writer reads one message whichever pass refuses.
constexpr std::string_view BAD_ATTRIBUTES = "В значке есть запрещённые атрибуты: скрипты, id, class или style";

// The body read as the markup it is: every element of the SVG namespace and of ALLOWED_TAGS,
// every attribute one of ICON_ATTRIBUTES without a namespace, url(…) only to "#fragment". The
// body stands inside a wrapper element, which is not checked.
class BodyCheck final : public svg::Handler {
public:
    // The depth is raised before anything else, so only the outermost element, the wrapper added
    // by validate_body, skips the checks. On a refusal the reason stays in `refusal` and the false
    // return tells the reader.
    bool start(const svg::Name& element, const std::vector<svg::Attribute>& attributes) override {
        if (m_depth++ == 0) return true;
        const std::string lower = utf8::to_lower(element.local);
        // The namespace is compared as well as the local name: a path element bound to another
        // namespace is refused, although "path" is in the list.
        if (element.ns != svg::SVG_NS || !tag_allowed(lower))
            return refuse("Тег <" + element.written() + "> в значке не разрешён");
        for (const auto& attribute : attributes) {
            const std::string name = utf8::to_lower(attribute.name.local);
            const bool known = std::find(std::begin(ICON_ATTRIBUTES), std::end(ICON_ATTRIBUTES), name) !=
                               std::end(ICON_ATTRIBUTES);
            const bool inert = name.starts_with("data-") || name.starts_with("aria-");
            // The test of url(…) applies to data-* and aria-* values too. An attribute with a
            // namespace is refused even when its local name, such as fill, is known.
            if (!attribute.name.ns.empty() || !(known || inert) || !svg::local_references_only(attribute.value))
                return refuse(std::string(BAD_ATTRIBUTES));
        }
        return true;
    }
    bool end(const svg::Name&) override {
        --m_depth;
        return true;
    }
    bool text(std::string_view) override { return true; }

    // Empty unless a rule of this class was broken, which lets validate_body tell forbidden
    // content from markup that does not parse.
    std::optional<std::string> refusal;

private:
    static bool tag_allowed(std::string_view lower) {
        return std::find(ALLOWED_TAGS.begin(), ALLOWED_TAGS.end(), lower) != ALLOWED_TAGS.end();
    }
    bool refuse(std::string message) {
        refusal = std::move(message);
        return false;
    }
    int m_depth = 0;
};

// Neither argument is escaped: the body is markup by design, and the class must already be fit for
// a double-quoted attribute.
std::string element(std::string_view cls, std::string_view body) {
    std::string out = "<svg class=\"";
    out += cls;
    out += "\" viewBox=\"";
    out += VIEWBOX;
    out += "\" aria-hidden=\"true\">";
    out += body;
    out += "</svg>";
    return out;
}

// An entry that is not an object counts as an empty body: load then skips it with "Пустой значок",
// while svg would draw an empty element.
std::string body_of(const Json& entry) {
    return entry.is_object() ? json::text_field(entry, "body") : std::string();
}

Json new_library() {
    return Json{{"version", 1}, {"icons", Json::object()}};
}

// A project file that will be replaced from scratch is kept beside it, so that a damaged file the
// writer may still want is never lost.
void keep_aside(const fs::path& file) {
    // Takes the first free name: ".damaged", then ".damaged-2", ".damaged-3". It copies rather
    // than renames, so the original stays in place until save_project_icon writes over it.
    fs::path aside = file;
    aside += ".damaged";
    for (int n = 2; fs::exists(aside); ++n) {
        aside = file;
        aside += ".damaged-" + std::to_string(n);
    }
    std::error_code ec;
    fs::copy_file(file, aside, ec);
    if (ec) files::fail_write(aside, "cannot copy " + file.string() + " to", ec.value());
}

}  // namespace

// Built on the first call and shared from then on; load copies it before adding entries.
const Json& FALLBACK() {
    static const Json fallback = Json{{"book", Json{{"title", "Книга"}, {"group", "Документы"}, {"body", BOOK_BODY}}}};
    return fallback;
}

std::optional<std::string_view> ui_body(std::string_view name) {
    for (const auto& icon : UI)
        if (icon.name == name) return icon.body;
    return std::nullopt;
}

Json read_library(const fs::path& file) {
    const auto data = json::read_file(file);
    if (!data || !data->is_object()) return Json::object();
    const auto it = data->find("icons");
    if (it == data->end() || !it->is_object()) return Json::object();
    return *it;
}

Json load(const std::optional<fs::path>& project_icons, const Skipped& skipped) {
    // Starting from the copy gives `book` the first place, which it keeps even when a later file
    // replaces its entry.
    Json library = FALLBACK();
    // ordered_json assignment to an existing key keeps its place; a new key is appended.
    // (Each file's object is held in a variable: items() of a temporary would dangle in the loop.)
    const Json engine_icons = read_library(engine::icon_library());
    for (const auto& [key, entry] : engine_icons.items()) library[key] = entry;
    if (project_icons) {
        const Json own = read_library(*project_icons);
        for (const auto& [key, entry] : own.items()) {
            try {
                // Only the refusal matters here; the trimmed result is dropped and the entry goes
                // in as the file has it. If a project's "gear" is refused, `continue` leaves the
                // engine's "gear" where it was.
                validate_body(body_of(entry));
            } catch (const InvalidValue& refusal) {
                // Both views are good only during the call: the reason belongs to the exception
                // being handled, so a callback that keeps it must copy it.
                if (skipped) skipped(key, refusal.what());
                continue;
            }
            library[key] = entry;
        }
    }
    return library;
}

Json groups(const Json& library) {
    Json out = Json::array();
    for (const auto& [key, entry] : library.items()) {
        std::string group = entry.is_object() ? json::text_field(entry, "group") : std::string();
        if (group.empty()) group = std::string(OTHER_GROUP);
        std::string title = entry.is_object() ? json::text_field(entry, "title") : std::string();
        if (title.empty()) title = key;
        // Points into `out`, which may move its elements when it grows. It is therefore taken
        // again after the push_back and not kept for the next entry.
        Json* target = nullptr;
        for (auto& existing : out)
            if (existing["group"] == group) target = &existing;
        // A group is created at its first member, so entries with groups X, Y, X give X with two
        // icons, then Y with one.
        if (!target) {
            out.push_back(Json{{"group", group}, {"icons", Json::array()}});
            target = &out.back();
        }
        (*target)["icons"].push_back(Json{{"key", key}, {"title", title}});
    }
    return out;
}

std::string svg(const Json& library, std::string_view key, std::string_view cls) {
    const std::string name(key);
    if (library.is_object()) {
        // A key that is present wins even if its body is empty; `book` stands in only for a
        // missing key.
        if (const auto it = library.find(name); it != library.end()) return element(cls, body_of(*it));
        if (const auto it = library.find("book"); it != library.end()) return element(cls, body_of(*it));
    }
    return element(cls, BOOK_BODY);
}

std::string ui_svg(std::string_view name, std::string_view cls) {
    return element(cls, ui_body(name).value_or(""));
}

// The whole key must match: one letter or digit and up to 38 more characters make the 39 named in
// save_project_icon's message. Capitals and a leading hyphen fail.
bool key_ok(std::string_view key) {
    static const regex::Regex KEY("[a-z0-9][a-z0-9-]{0,38}");
    return KEY.full_match(key);
}

// Three passes run in turn: forbidden attributes, tag names, then a real parse by BodyCheck. The
// first to object decides the message, so a script tag with an onclick is reported for its
// attribute.
std::string validate_body(std::string_view body) {
    // A slash separates attributes as well as a blank does in the page's HTML: <path/onclick=…>.
    static const regex::Regex BAD_ATTR(R"([\s/]on[a-z]+\s*=|[\s/](?:id|class|style|onload)\s*=)", regex::CASELESS);
    // Closing tags are captured too, and the name stops at the first character that is not a
    // letter, so a prefixed tag like svg:path is judged, and refused, as "svg".
    static const regex::Regex TAG(R"(<\s*/?\s*([a-zA-Z]+))");
    // The repaired and trimmed text is what gets checked and also what is returned, so callers
    // should store the result and not their input.
    const std::string text = utf8::repair(body);
    const std::string trimmed(utf8::trim(text));
    if (trimmed.empty()) throw InvalidValue("Пустой значок");
    if (BAD_ATTR.search(trimmed, regex::Subject::trusted))
        throw InvalidValue("В значке есть запрещённые атрибуты: скрипты, id, class или style");
    for (const auto& match : TAG.find_all(trimmed, regex::Subject::trusted)) {
        const std::string tag = match.str(1);
        const std::string lower = utf8::to_lower(tag);
        bool allowed = false;
        for (auto name : ALLOWED_TAGS) allowed = allowed || name == lower;
        if (!allowed) throw InvalidValue("Тег <" + tag + "> в значке не разрешён");
    }
    // The expressions see only what they were written for; the body lands inline in every page
    // of the site, so it is also read as markup and checked element by element.
    BodyCheck check;
    // The wrapper gives several sibling shapes one root and makes SVG the default namespace,
    // without which BodyCheck would refuse every unprefixed element.
    const auto failure = svg::read("<svg xmlns=\"" + std::string(svg::SVG_NS) + "\">" + trimmed + "</svg>", check);
    // Tested before `failure`, so that the precise reason wins if both are set.
    if (check.refusal) throw InvalidValue(*check.refusal);
    if (failure) throw InvalidValue("Значок не читается: в его разметке SVG ошибка");
    return trimmed;
}

std::string extract_body(std::string_view svg_text) {
    // The greedy middle runs to the last closing svg tag, so a nested svg stays in the body, where
    // validate_body refuses it.
    static const regex::Regex SVG(R"(<svg\b[^>]*>(.*)</svg\s*>)", regex::CASELESS | regex::DOTALL);
    // The backreference ends each element at a closing tag of its own name. None of these names is
    // in ALLOWED_TAGS, so one left behind is refused later.
    static const regex::Regex DROP(R"(<\s*(script|title|desc|defs|metadata)\b.*?<\s*/\s*\1\s*>)",
                                   regex::CASELESS | regex::DOTALL);
    // The lookaheads leave none and currentColor alone. The equals sign must follow the name, so
    // stroke="#333" changes and stroke-width="2" does not. A fill that pointed to a gradient is
    // changed as well, as its defs are dropped.
    static const regex::Regex COLOUR(R"((stroke|fill)\s*=\s*(["'])(?!none\b)(?!currentColor\b)[^"']*\2)",
                                     regex::CASELESS);
    const std::string text = utf8::repair(svg_text);
    std::string body;
    if (const auto match = SVG.find(text, 0, regex::Subject::trusted)) {
        body = std::string(utf8::trim(match->view(1)));
    } else {
        // Text without an svg element is taken as a bare body.
        body = std::string(utf8::trim(text));
    }
    body = DROP.replace(body, "", regex::Subject::trusted);
    body = COLOUR.replace(
        body, [](const regex::Match& m) { return m.str(1) + "=\"currentColor\""; }, regex::Subject::trusted);
    return validate_body(body);
}

Json save_project_icon(const fs::path& file, std::string_view key, std::string_view title, std::string_view body,
                       std::string_view group) {
    // Key and body are checked before the file is touched, so a refused icon leaves it as it was.
    if (!key_ok(key)) throw InvalidValue("Ключ значка: латиница, цифры и дефис, до 39 символов");
    const std::string checked = validate_body(body);
    Json data;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        const auto existing = json::read_file(file);
        if (existing && existing->is_object() && existing->contains("icons") && (*existing)["icons"].is_object()) {
            // The whole document is carried over, so its other members survive the rewrite.
            data = *existing;
        } else {
            keep_aside(file);
            data = new_library();
        }
    } else {
        data = new_library();
    }
    Json entry = Json::object();
    entry["title"] = title.empty() ? std::string(key) : std::string(title);
    // An empty group is stored as given; groups() later lists the icon under OTHER_GROUP.
    entry["group"] = std::string(group);
    entry["body"] = checked;
    data["icons"][std::string(key)] = entry;
    json::write_file(file, data);
    return entry;
}

// Unlike save_project_icon, this never starts a new library: malformed JSON becomes an Error, and
// a missing key returns before the write, leaving the file untouched.
bool delete_project_icon(const fs::path& file, std::string_view key) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    Json data;
    try {
        data = json::parse(files::read(file));
    } catch (const nlohmann::json::exception& error) {
        throw Error("icons.json: " + std::string(error.what()));
    }
    if (!data.is_object() || !data.contains("icons") || !data["icons"].is_object()) return false;
    auto& library = data["icons"];
    const std::string name(key);
    if (!library.contains(name)) return false;
    library.erase(name);
    json::write_file(file, data);
    return true;
}

}  // namespace zabrel::site::icons
