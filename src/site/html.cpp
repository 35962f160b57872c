#include "site/html.hpp"

#include <array>
#include <span>
#include <utility>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "projects/slug.hpp"

namespace zabrel::site::html {

namespace {

constexpr std::array<std::string_view, 4> SAFE_SCHEMES = {"http:", "https:", "mailto:", "tel:"};

void append_escaped(std::string& out, std::string_view text, bool quotes) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view with;
        switch (text[i]) {
            case '&': with = "&amp;"; break;
            case '<': with = "&lt;"; break;
            case '>': with = "&gt;"; break;
            case '"': if (quotes) with = "&quot;"; break;
            case '\'': if (quotes) with = "&#x27;"; break;
            default: break;
        }
        if (with.empty()) continue;
        out.append(text, from, i - from);
        out += with;
        from = i + 1;
    }
    out.append(text, from, std::string_view::npos);
}

std::string text_member(const Json& object, std::string_view key) {
    return object.is_object() ? json::text_field(object, key) : std::string();
}

// The heading level as written, 2 when it is missing or no HTML heading level.
int level_of(const Json& block) {
    const auto it = block.find("level");
    if (it == block.end() || !it->is_number_integer()) return 2;
    const auto level = it->get<long long>();
    return level >= 1 && level <= 6 ? static_cast<int>(level) : 2;
}

void append_image(std::string& out, std::string_view src, std::string_view alt) {
    out += "<img src=\"";
    append_escaped(out, safe_url(src), true);
    out += "\" alt=\"";
    append_escaped(out, alt, true);
    out += "\">";
}

void append_image(std::string& out, const Json& src, const Json& alt) {
    const std::string address = json::text_form(src), text = json::text_form(alt);
    append_image(out, std::string_view(address), std::string_view(text));
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string blocks_html(const Json& blocks, HeadingIds* ids) {
    std::string out;
    if (!blocks.is_array()) return out;
    bool first = true;
    for (const auto& block : blocks) {
        if (!first) out += '\n';
        first = false;
        out += block_html(block, ids);
    }
    return out;
}

// Every natural heading id of the blocks, callouts and list items included.
void collect_natural(const Json& blocks, std::set<std::string>& out) {
    if (!blocks.is_array()) return;
    for (const auto& block : blocks) {
        if (!block.is_object()) continue;
        const std::string type = text_member(block, "type");
        if (type == "heading") {
            out.insert(heading_id(blocks::text_of(block)));
        } else if (type == "callout") {
            collect_natural(block.value("blocks", Json::array()), out);
        } else if (type == "list") {
            const auto items = block.find("items");
            if (items == block.end() || !items->is_array()) continue;
            for (const auto& item : *items)
                if (item.is_object()) collect_natural(item.value("blocks", Json::array()), out);
        }
    }
}

std::string cell_html(std::string_view tag, const Json& cell, const Json& align, std::size_t column) {
    std::string out = "<";
    out += tag;
    if (align.is_array() && column < align.size()) {
        const std::string value = json::text_form(align[column]);
        if (!value.empty()) {
            out += " style=\"text-align: ";
            append_escaped(out, value, true);
            out += ";\"";
        }
    }
    out += ">";
    out += inline_html(json::text_form(cell));
    out += "</";
    out += tag;
    out += ">";
    return out;
}

// Spans nest at most blocks::MAX_SPAN_DEPTH deep, so the recursion is bounded.
void append_tokens(std::string& out, const blocks::Tokens& tokens, std::span<const blocks::Token> run) {
    using blocks::TokenKind;
    for (const blocks::Token& token : run) {
        switch (token.kind()) {
            case TokenKind::strong:
            case TokenKind::em: {
                const bool strong = token.kind() == TokenKind::strong;
                out += strong ? "<strong>" : "<em>";
                append_tokens(out, tokens, tokens.children(token));
                out += strong ? "</strong>" : "</em>";
                break;
            }
            case TokenKind::code:
                out += "<code>";
                append_escaped(out, tokens.text(token), false);
                out += "</code>";
                break;
            case TokenKind::link: {
                const std::string href = safe_url(tokens.href(token));
                if (href.empty()) {
                    append_tokens(out, tokens, tokens.children(token));
                } else {
                    out += "<a href=\"";
                    append_escaped(out, href, true);
                    out += "\">";
                    append_tokens(out, tokens, tokens.children(token));
                    out += "</a>";
                }
                break;
            }
            case TokenKind::image: append_image(out, tokens.src(token), tokens.alt(token)); break;
            case TokenKind::text: append_escaped(out, tokens.text(token), false); break;
        }
    }
}

}  // namespace

std::string_view callout_title(std::string_view kind) {
    if (kind == "warning") return "Внимание";
    if (kind == "tip") return "Совет";
    return "Примечание";
}

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

std::string attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, true);
    return out;
}

std::string safe_url(std::string_view address) {
    static const regex::Regex SCHEME(R"(^[a-zA-Z][a-zA-Z0-9+.\-]*:)");
    std::string cleaned;
    cleaned.reserve(address.size());
    for (char c : address)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) cleaned += c;
    cleaned = utf8::repair(cleaned);
    const std::string url(utf8::trim(cleaned));
    if (const auto match = SCHEME.match_at(url, 0, regex::Subject::trusted)) {
        const std::string scheme = utf8::to_lower(match->view());
        bool safe = false;
        for (auto allowed : SAFE_SCHEMES) safe = safe || allowed == scheme;
        if (!safe) return {};
    }
    return url;
}

std::string tokens_html(const blocks::Tokens& tokens) {
    std::string out;
    append_tokens(out, tokens, tokens.top());
    return out;
}

std::string inline_html(std::string_view source) {
    return tokens_html(blocks::tokenize_inline(source));
}

std::string plain(std::string_view source) {
    return std::string(utf8::trim(blocks::plain_text(blocks::tokenize_inline(source))));
}

std::string heading_id(std::string_view source) {
    return slug::anchor(plain(source));
}

HeadingIds::HeadingIds(const Json& blocks, std::set<std::string> reserved) : m_reserved(std::move(reserved)) {
    collect_natural(blocks, m_natural);
}

std::string HeadingIds::take(const Json& heading) {
    const std::string text = blocks::text_of(heading);
    const std::string natural = heading_id(text);
    std::string id = natural;
    if (m_reserved.contains(id) || m_given.contains(id)) {
        for (int n = 2;; ++n) {
            id = natural + "-" + std::to_string(n);
            if (!m_reserved.contains(id) && !m_given.contains(id) && !m_natural.contains(id)) break;
        }
    }
    m_given.insert(id);
    m_headings.push_back(TocEntry{id, plain(text), level_of(heading)});
    return id;
}

Body body_of(const Json& blocks, const std::set<std::string>& reserved) {
    Body body;
    HeadingIds ids(blocks, reserved);
    if (blocks.is_array()) {
        bool first = true;
        for (const auto& block : blocks) {
            if (!first) body.html += '\n';
            first = false;
            const bool heading = block.is_object() && text_member(block, "type") == "heading";
            body.html += block_html(block, &ids);
            if (heading) body.toc.push_back(ids.headings().back());
        }
    }
    for (const auto& entry : ids.headings()) body.anchors.push_back(entry.id);
    return body;
}

std::vector<TocEntry> headings_of(const Json& blocks, const std::set<std::string>& reserved) {
    HeadingIds ids(blocks, reserved);
    blocks_html(blocks, &ids);
    return ids.headings();
}

std::string page_html(const Json& blocks) {
    return body_of(blocks).html;
}

std::vector<TocEntry> toc_of(const Json& blocks) {
    return body_of(blocks).toc;
}

std::string block_html(const Json& block, HeadingIds* ids) {
    if (!block.is_object()) return "<p></p>";
    const std::string type = text_member(block, "type");
    if (type == "heading") {
        const std::string text = blocks::text_of(block);
        const std::string level = std::to_string(level_of(block));
        const std::string id = ids ? ids->take(block) : heading_id(text);
        return "<h" + level + " id=\"" + attr(id) + "\">" + inline_html(text) + "</h" + level + ">";
    }
    if (type == "paragraph") return "<p>" + inline_html(blocks::text_of(block)) + "</p>";
    if (type == "figure") {
        std::string out = "<p>";
        const auto it = block.find("images");
        if (it != block.end() && it->is_array()) {
            bool first = true;
            for (const auto& image : *it) {
                if (!first) out += ' ';
                first = false;
                append_image(out, image.is_object() ? image.value("src", Json()) : Json(),
                             image.is_object() ? image.value("alt", Json()) : Json());
            }
        }
        return out + "</p>";
    }
    if (type == "code") {
        const std::string lang = text_member(block, "lang");
        std::string out = lang.empty() ? "<pre><code>" : "<pre><code class=\"language-" + attr(lang) + "\">";
        append_escaped(out, blocks::text_of(block), false);
        return out + "</code></pre>";
    }
    if (type == "table") return table_html(block);
    if (type == "callout") {
        const std::string kind = text_member(block, "kind");
        std::string out = "<div class=\"callout callout-" + attr(kind) + "\"><p class=\"callout-title\">";
        out += callout_title(kind);
        out += "</p>\n";
        out += blocks_html(block.value("blocks", Json::array()), ids);
        return out + "\n</div>";
    }
    if (type == "list") return list_html(block, ids);
    // A raw block is the writer's text as typed, line breaks included: the class keeps them on
    // screen instead of running the lines into one.
    if (type == "raw") return "<p class=\"raw\">" + esc(blocks::text_of(block)) + "</p>";
    return "<p>" + esc(blocks::text_of(block)) + "</p>";
}

std::string table_html(const Json& block) {
    const Json align = block.value("align", Json());
    std::vector<std::string> lines = {"<table>", "<thead>", "<tr>"};
    const Json head = block.value("head", Json::array());
    if (head.is_array())
        for (std::size_t i = 0; i < head.size(); ++i) lines.push_back(cell_html("th", head[i], align, i));
    lines.insert(lines.end(), {"</tr>", "</thead>", "<tbody>"});
    const Json rows = block.value("rows", Json::array());
    if (rows.is_array())
        for (const auto& row : rows) {
            lines.emplace_back("<tr>");
            if (row.is_array())
                for (std::size_t i = 0; i < row.size(); ++i) lines.push_back(cell_html("td", row[i], align, i));
            lines.emplace_back("</tr>");
        }
    lines.insert(lines.end(), {"</tbody>", "</table>"});
    return join(lines);
}

std::string list_html(const Json& block, HeadingIds* ids) {
    const auto it = block.find("ordered");
    const bool ordered = it != block.end() && it->is_boolean() && it->get<bool>();
    return join(items_html(block.value("items", Json::array()), ordered, ids));
}

bool kind_of(const Json& item, bool ordered) {
    if (!item.is_object()) return ordered;
    const auto it = item.find("ordered");
    return it != item.end() && it->is_boolean() ? it->get<bool>() : ordered;
}

std::vector<std::string> items_html(const Json& items, bool ordered, HeadingIds* ids) {
    struct Entry {
        const Json* item;
        Json nested = Json::array();
    };
    std::vector<Entry> entries;
    if (items.is_array())
        for (const auto& item : items) {
            const auto level = item.is_object() ? item.find("level") : item.end();
            const bool deeper = item.is_object() && level != item.end() && level->is_number() && level->get<double>() > 0;
            if (!deeper) {
                entries.push_back(Entry{&item});
            } else if (!entries.empty()) {
                // A nested item is rendered as a top-level item of its own list.
                Json flat = item;
                flat["level"] = 0;
                entries.back().nested.push_back(std::move(flat));
            }
        }
    std::vector<std::string> lines;
    std::vector<std::string> run;
    bool run_ordered = false;
    auto close = [&] {
        if (run.empty()) return;
        lines.emplace_back(run_ordered ? "<ol>" : "<ul>");
        for (auto& entry : run) lines.push_back(std::move(entry));
        lines.emplace_back(run_ordered ? "</ol>" : "</ul>");
        run.clear();
    };
    for (const auto& entry : entries) {
        const bool kind = kind_of(*entry.item, ordered);
        if (!run.empty() && kind != run_ordered) close();
        run_ordered = kind;
        std::string body = "<li>" + inline_html(text_member(*entry.item, "text"));
        if (!entry.nested.empty()) body += "\n" + join(items_html(entry.nested, ordered, ids));
        const auto inner = entry.item->find("blocks");
        if (inner != entry.item->end() && inner->is_array())
            for (const auto& block : *inner) body += "\n" + block_html(block, ids);
        run.push_back(body + "</li>");
    }
    close();
    return lines;
}

}  // namespace zabrel::site::html
