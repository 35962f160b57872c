#include "site/render.hpp"

#include <algorithm>
#include <exception>
#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/html_entities.hpp"
#include "base/maths.hpp"
#include "base/regex.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "projects/page_files.hpp"
#include "projects/slug.hpp"
#include "site/assets.hpp"

namespace zabrel::site::render {

namespace fs = std::filesystem;

namespace {

const regex::Regex& img_re() {
    static const regex::Regex IMG(R"re(<img\b([^>]*?)\s*/?>)re", regex::DOTALL);
    return IMG;
}

// The first name="…" of a tag's attributes, character references decoded; empty when missing.
std::string attribute(std::string_view attributes, std::string_view name, bool decoded = true) {
    static const regex::Regex SRC(R"re(\bsrc="([^"]*)")re");
    static const regex::Regex ALT(R"re(\balt="([^"]*)")re");
    static const regex::Regex WIDTH(R"re(\bwidth="([^"]*)")re");
    const regex::Regex& re = name == "src" ? SRC : name == "alt" ? ALT : WIDTH;
    const auto match = re.find(attributes, 0, regex::Subject::trusted);
    if (!match) return {};
    return decoded ? decode_html(match->view(1)) : match->str(1);
}

std::string image_name(const std::string& src) {
    const auto slash = src.rfind('/');
    return slash == std::string::npos ? src : src.substr(slash + 1);
}

std::string section_name(const Document& document, const Page& page) {
    return document.sections[page.section].title_or_id();
}

// The key of a page an address points to, or nothing when the address leaves the content folder.
std::optional<std::string> key_of(const fs::path& content, const std::string& section, const std::string& target) {
    const fs::path base = content.lexically_normal();
    const fs::path resolved = (base / section / target).lexically_normal();
    const fs::path relative = resolved.lexically_relative(base);
    if (relative.empty() || *relative.begin() == ".." || relative == ".") return std::nullopt;
    std::string key = relative.generic_string();
    if (key.size() >= 3 && key.ends_with(".md")) key.resize(key.size() - 3);
    return key;
}

// Whether an address leaves the site: it names a scheme ("https:", "mailto:") or a host ("//…").
bool leaves_site(std::string_view target) {
    static const regex::Regex SCHEME(R"(^[a-zA-Z][a-zA-Z0-9+.\-]*:)");
    return target.starts_with("//") || SCHEME.match_at(target, 0, regex::Subject::trusted).has_value();
}

void links_to_pages(const Context& context, Page& page, const std::string& section) {
    static const regex::Regex LOCAL_RE(R"re(href="(#[^"]+)")re");
    const std::vector<PageLinkAt> links = page_links(page.html);
    if (!links.empty()) {
        std::string html;
        html.reserve(page.html.size() + 8 * links.size());
        std::size_t copied = 0;
        for (const auto& link : links) {
            html.append(page.html, copied, link.start - copied);
            copied = link.end;
            const std::string target = decode_html(link.target);
            // A README on a code host is no page of this document: only relative addresses are
            // pages, and any other stays exactly as written and is not checked.
            if (leaves_site(target)) {
                html.append(page.html, link.start, link.end - link.start);
                continue;
            }
            page.links.push_back(Link{target, key_of(context.content, section, target), decode_html(link.anchor)});
            html += "href=\"";
            html += link.target.substr(0, link.target.size() - 3);
            html += ".html";
            html += link.anchor;
            html += '"';
        }
        html.append(page.html, copied, std::string::npos);
        page.html = std::move(html);
    }
    for (const auto& m : LOCAL_RE.find_all(page.html, regex::Subject::trusted))
        page.links.push_back(Link{std::nullopt, page.key(), decode_html(m.view(1))});
}

std::string figure(const regex::Match& paragraph) {
    static const regex::Regex TAG(R"re(<img\b[^>]*>)re");
    const std::string_view inner = paragraph.view(1);
    const auto tags = TAG.find_all(inner, regex::Subject::trusted);
    std::string links;
    std::string caption;
    std::vector<std::string> captions;
    for (const auto& tag : tags) {
        const std::string_view text = tag.view();
        const std::string src = attribute(text, "src", false);
        const std::string width = attribute(text, "width", false);
        std::string style;
        if (!width.empty()) {
            long long w = 0;
            for (char c : width) w = (c >= '0' && c <= '9' && w < 1'000'000'000) ? w * 10 + (c - '0') : w;
            style = " style=\"flex-basis:" + std::to_string(std::min(w, 780LL)) + "px;max-width:" + width + "px\"";
        }
        links += "<a class=\"fig-link\"" + style + " href=\"" + src + "\"><img class=\"shot\"" +
                 std::string(text.substr(4)) + "</a>";
        // Each picture of a figure is described: the texts of all of them, in order, repeats once.
        const std::string alt = attribute(text, "alt");
        if (!alt.empty() && std::find(captions.begin(), captions.end(), alt) == captions.end()) captions.push_back(alt);
    }
    for (const auto& text : captions) caption += (caption.empty() ? "" : " · ") + text;
    const std::string cls = tags.size() > 1 ? "fig fig-multi" : "fig";
    std::string out = "<figure class=\"" + cls + "\"><div class=\"fig-body\">" + links + "</div>";
    if (!caption.empty()) out += "<figcaption>" + html::esc(caption) + "</figcaption>";
    return out + "</figure>";
}

// Every table in its scroll wrapper: "<table>" becomes "<div class="table-wrap"><table>" and
// "</table>" becomes "</table></div>", in one pass.
std::string wrap_tables(std::string html) {
    std::size_t hit = html.find("table>");
    if (hit == std::string::npos) return html;
    std::string out;
    out.reserve(html.size() + 64);
    std::size_t at = 0;
    for (; hit != std::string::npos; hit = html.find("table>", hit + 6)) {
        if (hit >= 1 && html[hit - 1] == '<') {
            out.append(html, at, hit - 1 - at);
            out += "<div class=\"table-wrap\"><table>";
        } else if (hit >= 2 && html.compare(hit - 2, 2, "</") == 0) {
            out.append(html, at, hit - 2 - at);
            out += "</table></div>";
        } else {
            continue;
        }
        at = hit + 6;
    }
    out.append(html, at, std::string::npos);
    return out;
}

}  // namespace

std::string Section::id() const {
    return object.is_object() ? json::text_field(object, "id") : std::string();
}

std::string Section::title() const {
    return object.is_object() ? json::text_field(object, "title") : std::string();
}

std::string Section::title_or_id() const {
    std::string text = title();
    return text.empty() ? id() : text;
}

std::string Section::icon() const {
    std::string name = object.is_object() ? json::text_field(object, "icon") : std::string();
    return name.empty() ? "book" : name;
}

std::string Page::key() const {
    const auto slash = url.rfind('/');
    return url.substr(0, slash) + "/" + slug;
}

std::vector<PageLinkAt> page_links(std::string_view html) {
    // A match starts at an href=" and takes the first ".md" (after at least one character) at
    // which the address closes or its "#…" part begins; the address holds no quote and no "#".
    constexpr std::string_view HREF = "href=\"";
    std::vector<PageLinkAt> out;
    for (std::size_t at = html.find(HREF); at != std::string_view::npos;) {
        const std::size_t from = at + HREF.size();
        std::size_t limit = html.find_first_of("\"#", from);
        if (limit == std::string_view::npos) limit = html.size();
        std::optional<PageLinkAt> found;
        for (std::size_t dot = html.find(".md", from + 1); dot != std::string_view::npos && dot + 3 <= limit;
             dot = html.find(".md", dot + 1)) {
            const std::size_t end = dot + 3;
            if (end == html.size()) break;
            if (html[end] == '"') {
                found = PageLinkAt{at, end + 1, html.substr(from, end - from), {}};
                break;
            }
            if (html[end] == '#') {
                const std::size_t quote = html.find('"', end + 1);
                if (quote != std::string_view::npos)
                    found = PageLinkAt{at, quote + 1, html.substr(from, end - from), html.substr(end, quote - end)};
                break;  // the address cannot reach past its "#"
            }
        }
        if (!found) {
            at = html.find(HREF, at + 1);
            continue;
        }
        out.push_back(*found);
        at = html.find(HREF, found->end);
    }
    return out;
}

long long page_order(const Json& meta) {
    const auto it = meta.is_object() ? meta.find("order") : meta.end();
    if (!meta.is_object() || it == meta.end()) return project::LAST_ORDER;
    long long value = 0;
    if (it->is_number_integer()) {
        value = it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(
                                                                             std::numeric_limits<long long>::max())
                    ? std::numeric_limits<long long>::max()
                    : it->get<long long>();
    } else if (it->is_number_float()) {
        const double number = std::trunc(it->get<double>());
        if (!std::isfinite(number)) return project::LAST_ORDER;
        value = static_cast<long long>(std::clamp(number, -9.2e18, 9.2e18));
    } else {
        return project::LAST_ORDER;
    }
    return value == 0 ? project::LAST_ORDER : value;
}

Document load_pages(Context& context, const Json& sections, unsigned threads) {
    Document document;
    if (!sections.is_array()) return document;
    // The folders are listed in order, the files read on several threads, and the issues
    // recorded in order afterwards, so that they come out as one reading after another gives.
    struct Entry {
        std::size_t section = 0;
        fs::path file;  // empty: the section has no usable folder
        std::optional<Page> page;
        bool front = true;
        bool utf8 = true;
        std::exception_ptr error;
    };
    std::vector<Entry> entries;
    for (const auto& object : sections) {
        const std::size_t index = document.sections.size();
        document.sections.push_back(Section{object, {}});
        const std::string id = document.sections.back().id();
        // A section id that is no slug ("../../x" in a hand-edited file), or a folder that leads
        // out of the content folder, is treated like a missing folder; the pages are those the
        // editor shows, so that nothing it hides is published.
        const auto files = project::section_folder_pages(context.content, id);
        if (!files) {
            entries.push_back(Entry{index, {}, {}, true, true, {}});
            continue;
        }
        for (const auto& file : *files) entries.push_back(Entry{index, file, {}, true, true, {}});
    }
    threads::for_each_index(entries.size(), threads_for(threads, entries.size()), [&](std::size_t i) {
        Entry& entry = entries[i];
        if (entry.file.empty()) return;
        try {
            const std::string text = files::read(entry.file);
            entry.utf8 = utf8::is_valid(text);
            if (!entry.utf8) return;
            const std::string name = entry.file.filename().string();
            Page page;
            page.section = entry.section;
            page.path = entry.file;
            page.slug = name.substr(0, name.size() - 3);
            page.url = document.sections[entry.section].id() + "/" + page.slug + ".html";
            // A byte-order mark is no part of the page, as in the editor's reading.
            std::string_view readable = text;
            if (readable.starts_with("\xEF\xBB\xBF")) readable.remove_prefix(3);
            auto [meta, front, body] = blocks::read_front_and_body(readable);
            entry.front = front;
            page.body = std::move(body);
            page.title = json::text_field(meta, "title");
            if (page.title.empty()) page.title = page.slug;
            page.summary = json::text_field(meta, "summary");
            page.order = page_order(meta);
            page.meta = std::move(meta);
            entry.page = std::move(page);
        } catch (...) {
            entry.error = std::current_exception();
        }
    });
    for (auto& entry : entries) {
        const Section& section = document.sections[entry.section];
        if (entry.file.empty()) {
            context.warn("нет папки раздела " + (context.content / section.id()).string(),
                         Note("section", "fail", "У раздела нет папки с текстами",
                              section.title_or_id() + ": " + section.id(), section.id()));
            continue;
        }
        if (entry.error) std::rethrow_exception(entry.error);
        if (!entry.utf8) throw FileError("Файл страницы не в кодировке UTF-8: " + entry.file.string());
        if (!entry.front)
            context.warn(entry.file.string() + ": нет frontmatter",
                         Note("meta", "warn", "У страницы нет служебного заголовка",
                              section.title_or_id() + " → " + entry.page->slug, section.id(), entry.page->slug));
        document.pages.push_back(std::move(*entry.page));
    }
    // File-name order stays among pages equal in section, order and title.
    std::stable_sort(document.pages.begin(), document.pages.end(), [](const Page& a, const Page& b) {
        if (a.section != b.section) return a.section < b.section;
        if (a.order != b.order) return a.order < b.order;
        return a.title < b.title;  // UTF-8 bytes compare in code-point order
    });
    for (std::size_t i = 0; i < document.pages.size(); ++i) {
        Page& page = document.pages[i];
        document.sections[page.section].pages.push_back(i);
        if (i > 0) page.prev = i - 1;
        if (i + 1 < document.pages.size()) page.next = i + 1;
    }
    return document;
}

void render_body(const Context& context, Page& page) {
    const Json blocks = blocks::parse_body(page.body);
    html::Body body = html::body_of(blocks, context.template_ids);
    page.html = std::move(body.html);
    page.toc = std::move(body.toc);
    page.anchors = std::move(body.anchors);
    page.links.clear();
    const std::string section = page.url.substr(0, page.url.rfind('/'));
    links_to_pages(context, page, section);
    // The wrappers go on here, on the page's own thread: nothing the images change is a table.
    page.html = wrap_tables(std::move(page.html));
    page.html.shrink_to_fit();  // thousands of pages are held until the site is written
}

std::vector<std::string> shown_images(const Page& page) {
    std::vector<std::string> out;
    if (page.html.find("<img") == std::string::npos) return out;
    for (const auto& m : img_re().find_all(page.html, regex::Subject::trusted))
        out.push_back(image_name(attribute(m.view(1), "src")));
    return out;
}

void place_images(Context& context, const Document& document, Page& page) {
    // A paragraph of images and white space only: <p>((?:\s*<img\b[^>]*>\s*)+)</p>, written so
    // that the white space between two images has one way to match. The plain form splits it
    // between two repeats in every way, and a paragraph of a few dozen images followed by text
    // would try each of them before it fails.
    static const regex::Regex FIGURE(R"re(<p>((?:\s*+<img\b[^>]*+>)++\s*+)</p>)re");
    // An image tag without a class attribute; quoted values are stepped over whole, so that an
    // alternative text reading "class=…" is no attribute.
    static const regex::Regex PLAIN_IMG(R"re(<img(?!(?:[^>"]|"[^"]*")*?\sclass=) )re");
    page.images.clear();
    if (page.html.find("<img") == std::string::npos) return;  // every step below starts at an image
    const std::string section = section_name(document, page);
    const std::string section_id = document.sections[page.section].id();
    std::string html = img_re().replace(
        page.html,
        [&](const regex::Match& m) {
            const std::string src = attribute(m.view(1), "src");
            const std::string alt = attribute(m.view(1), "alt");
            const std::string name = image_name(src);
            const auto source = assets::source_file(context, name);
            const auto size = source ? assets::png_size(*source) : std::nullopt;
            if (!size) {
                context.warn(section_id + "/" + page.path.filename().string() + ": нет изображения " + name,
                             Note("image", "fail", "Пропала картинка", section + " → " + page.title + ": " + name,
                                  section_id, page.slug));
                return "<span class=\"img-missing\" title=\"" + html::attr(name) + "\">[" +
                       (alt.empty() ? std::string("изображение") : html::esc(alt)) + "]</span>";
            }
            if (std::find(page.images.begin(), page.images.end(), name) == page.images.end())
                page.images.push_back(name);
            std::int64_t width = size->width;
            std::int64_t height = size->height;
            if (width > assets::MAX_IMG_WIDTH) {
                height = maths::divide_half_even(height * assets::MAX_IMG_WIDTH, width);
                width = assets::MAX_IMG_WIDTH;
            }
            const std::string file = assets::emit_image(context, name);
            return "<img src=\"../img/" + html::attr(file) + "\" alt=\"" + html::attr(alt) + "\" width=\"" +
                   std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" loading=\"lazy\">";
        },
        regex::Subject::trusted);
    html = FIGURE.replace(html, figure, regex::Subject::trusted);
    page.html = PLAIN_IMG.replace(html, "<img class=\"ic\" ", regex::Subject::trusted);
    page.html.shrink_to_fit();
}

void render_page(Context& context, const Document& document, Page& page) {
    render_body(context, page);
    place_images(context, document, page);
}

}  // namespace zabrel::site::render
