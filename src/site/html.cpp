/*
 * Turns a page's blocks, held as JSON, into HTML, and gives its headings ids that don't clash.
 * Each renderer appends to a string its caller owns, and append_block picks the form by the
 * block's type and comes back to itself through callouts and list items. Inline text is tokenized
 * first and then written token by token, with escaping at the moment of output. A HeadingIds
 * object must be built from the whole block array before rendering starts, then passed through
 * every call in page order, because each heading takes its id from it once and changes what later
 * headings get.
 */
#include "site/html.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "projects/slug.hpp"

namespace zabrel::site::html {

namespace {

// Compared with the whole match of the scheme pattern after lowercasing, so entries are lowercase
// and keep their colon.
constexpr std::array<std::string_view, 4> SAFE_SCHEMES = {"http:", "https:", "mailto:", "tel:"};

// Whether any of eight bytes is one that escaping replaces (the word-at-a-time zero-byte test).
bool has_special(std::uint64_t bytes, bool quotes) {
    // XOR turns a byte equal to c into zero, and subtracting one from a zero byte sets its high
    // bit: for '&' 0x26 becomes 0x00, then 0xFF, and the mask keeps 0x80. A borrow can mark a
    // higher byte wrongly, but only when a lower byte really was zero, so the yes or no answer is
    // exact even though the position would not be.
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    const auto has = [&](char c) {
        const std::uint64_t v = bytes ^ (ONES * static_cast<unsigned char>(c));
        return (v - ONES) & ~v & HIGH;
    };
    std::uint64_t found = has('&') | has('<') | has('>');
    if (quotes) found |= has('"') | has('\'');
    return found != 0;
}

// Copies unchanged runs whole: `from` is the start of the text not yet written. For "a<b" the loop
// stops at 1, appends "a" and "&lt;", sets `from` to 2, and the last append adds "b". Quotes are
// replaced only on request, which attribute values need and element content does not.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Text without any of the five is passed over eight bytes at a time.
        for (std::uint64_t bytes; i + 8 <= text.size(); i += 8) {
            // memcpy reads eight bytes from any offset without an alignment or aliasing problem;
            // the loop condition keeps the read inside the text.
            std::memcpy(&bytes, text.data() + i, 8);
            if (has_special(bytes, quotes)) break;
        }
        // The skip may have moved i right to the end, where text[i] would read past the view.
        if (i == text.size()) break;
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
    // After a special character in last place `from` equals the size, which append accepts as an
    // empty tail.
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
    // The result stays within 1 to 6, and append_block depends on that when it writes the level as
    // a single digit. A level of 7 gives 2, not 6.
    return level >= 1 && level <= 6 ? static_cast<int>(level) : 2;
}

void append_image(std::string& out, std::string_view src, std::string_view alt) {
    out += "<img src=\"";
    // An address that safe_url refuses leaves an empty src, so the image tag and its alt text are
    // still written.
    append_escaped(out, safe_url(src), true);
    out += "\" alt=\"";
    append_escaped(out, alt, true);
    out += "\">";
}

void append_image(std::string& out, const Json& src, const Json& alt) {
    // The named strings own the text while the views passed to the other overload are in use.
    const std::string address = json::text_form(src), text = json::text_form(alt);
    append_image(out, std::string_view(address), std::string_view(text));
}

// The member's text when it is a string (most are), else its text form kept in `storage`; empty
// when the value is no object or lacks the member.
std::string_view text_view(const Json& object, std::string_view key, std::string& storage) {
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string()) return it->get_ref<const std::string&>();
    }
    storage = text_member(object, key);
    return storage;
}

// The member, or none when the value is no object or lacks it.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A block's type: its text when it is a string; no other value names a type.
std::string_view type_of(const Json& block) {
    // An empty result matches none of the named types, so append_block writes such a block as an
    // ordinary paragraph.
    const Json* type = member(block, "type");
    return type && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : std::string_view();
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
                // A link whose address is empty or refused loses only its anchor tag; its text is
                // still rendered.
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

void append_inline(std::string& out, std::string_view source) {
    // The token set stays in a local for the whole walk, because texts, addresses and children are
    // all looked up through it.
    const blocks::Tokens tokens = blocks::tokenize_inline(source);
    append_tokens(out, tokens, tokens.top());
}

// Where lines of HTML go: joined with line breaks into one text, or kept one by one.
class Lines {
public:
    // Exactly one of the two pointers is set, and next() chooses the mode by it.
    explicit Lines(std::string& text) : m_text(&text) {}
    explicit Lines(std::vector<std::string>& lines) : m_lines(&lines) {}
    // The text to write the next line into.
    std::string& next() {
        // The reference returned here is good only until the following next(), since growing the
        // vector may move its strings.
        if (!m_text) return m_lines->emplace_back();
        // The break goes before each line except the first, so the joined text has none at its
        // end, and a Lines started on a string that already has content continues it without a
        // break.
        if (!m_first) *m_text += '\n';
        m_first = false;
        return *m_text;
    }

private:
    std::string* m_text = nullptr;
    std::vector<std::string>* m_lines = nullptr;
    bool m_first = true;
};

// Declared ahead because blocks, callouts and list items call each other recursively.
void append_block(std::string& out, const Json& block, HeadingIds* ids);

void append_blocks(std::string& out, const Json* blocks, HeadingIds* ids) {
    if (!blocks || !blocks->is_array()) return;
    Lines lines(out);
    for (const auto& block : *blocks) append_block(lines.next(), block, ids);
}

// Every natural heading id of the blocks, callouts and list items included.
void collect_natural(const Json* blocks, std::set<std::string>& out) {
    if (!blocks || !blocks->is_array()) return;
    std::string storage;
    for (const auto& block : *blocks) {
        if (!block.is_object()) continue;
        const std::string_view type = type_of(block);
        if (type == "heading") {
            out.insert(heading_id(text_view(block, "text", storage)));
        } else if (type == "callout") {
            collect_natural(member(block, "blocks"), out);
        } else if (type == "list") {
            const Json* items = member(block, "items");
            if (!items || !items->is_array()) continue;
            // Deeper items sit in the same flat array as their parents, so this loop reaches them
            // without regard to level.
            for (const auto& item : *items)
                if (item.is_object()) collect_natural(member(item, "blocks"), out);
        }
    }
}

void append_cell(std::string& out, std::string_view tag, const Json& cell, const Json* align, std::size_t column) {
    out += '<';
    out += tag;
    // Alignment goes by column number and serves header and body alike; a column beyond the end of
    // the array gets no style.
    if (align && align->is_array() && column < align->size()) {
        const std::string value = json::text_form((*align)[column]);
        if (!value.empty()) {
            out += " style=\"text-align: ";
            append_escaped(out, value, true);
            out += ";\"";
        }
    }
    out += '>';
    std::string storage;
    // The assignment inside the expression keeps the converted text in `storage`, so the view does
    // not point at a temporary.
    const std::string_view text = cell.is_string() ? std::string_view(cell.get_ref<const std::string&>())
                                                   : std::string_view(storage = json::text_form(cell));
    append_inline(out, text);
    out += "</";
    out += tag;
    out += '>';
}

// Each tag and each cell takes its own line, so a table with one header cell and one body cell
// gives twelve lines. A missing head or a row that is no array still leaves its empty row tags.
void append_table(std::string& out, const Json& block) {
    const Json* align = member(block, "align");
    Lines lines(out);
    lines.next() += "<table>";
    lines.next() += "<thead>";
    lines.next() += "<tr>";
    if (const Json* head = member(block, "head"); head && head->is_array())
        for (std::size_t i = 0; i < head->size(); ++i) append_cell(lines.next(), "th", (*head)[i], align, i);
    lines.next() += "</tr>";
    lines.next() += "</thead>";
    lines.next() += "<tbody>";
    if (const Json* rows = member(block, "rows"); rows && rows->is_array())
        for (const auto& row : *rows) {
            lines.next() += "<tr>";
            if (row.is_array())
                for (std::size_t i = 0; i < row.size(); ++i) append_cell(lines.next(), "td", row[i], align, i);
            lines.next() += "</tr>";
        }
    lines.next() += "</tbody>";
    lines.next() += "</table>";
}

// A top-level list item with the deeper items that follow it directly.
struct ListEntry {
    const Json* item;
    std::vector<const Json*> nested;
};

// Items at levels 0, 1, 2, 0 give two entries, the first with two nested items: depths beyond the
// first are not told apart. The entries point into the array, which must outlive them.
std::vector<ListEntry> list_entries(const Json* items) {
    std::vector<ListEntry> entries;
    if (!items || !items->is_array()) return entries;
    for (const auto& item : *items) {
        const auto level = item.is_object() ? item.find("level") : item.end();
        // Any positive number counts as deeper; an item that is no object, or whose level is
        // missing or not a number, is top-level.
        const bool deeper = item.is_object() && level != item.end() && level->is_number() && level->get<double>() > 0;
        if (!deeper) entries.push_back(ListEntry{&item, {}});
        else if (!entries.empty()) entries.back().nested.push_back(&item);
    }
    return entries;
}

// Runs of one kind each become a list of their own: every change of kind closes the open one.
void append_entries(Lines& lines, const std::vector<ListEntry>& entries, bool ordered, HeadingIds* ids) {
    bool open = false;
    bool run_ordered = false;
    std::string storage;
    for (const auto& entry : entries) {
        const bool kind = kind_of(*entry.item, ordered);
        if (open && kind != run_ordered) {
            lines.next() += run_ordered ? "</ol>" : "</ul>";
            open = false;
        }
        if (!open) {
            lines.next() += kind ? "<ol>" : "<ul>";
            open = true;
            run_ordered = kind;
        }
        // This reference is held until the item closes, so everything inside the item writes to
        // `out` and nothing calls lines.next() before then.
        std::string& out = lines.next();
        out += "<li>";
        append_inline(out, text_view(*entry.item, "text", storage));
        if (!entry.nested.empty()) {
            // A nested item is rendered as a top-level item of its own list.
            std::vector<ListEntry> flat;
            // The copies have no nested items of their own, so the recursion below goes just one
            // step down.
            for (const Json* item : entry.nested) flat.push_back(ListEntry{item, {}});
            out += '\n';
            Lines nested(out);
            // The default kind of the whole list is passed on, so a nested item that states no
            // kind follows the list and not its parent item.
            append_entries(nested, flat, ordered, ids);
        }
        if (const Json* inner = member(*entry.item, "blocks"); inner && inner->is_array())
            for (const auto& block : *inner) {
                out += '\n';
                append_block(out, block, ids);
            }
        out += "</li>";
    }
    if (open) lines.next() += run_ordered ? "</ol>" : "</ul>";
}

void append_list(std::string& out, const Json& block, HeadingIds* ids) {
    const auto it = block.find("ordered");
    const bool ordered = it != block.end() && it->is_boolean() && it->get<bool>();
    Lines lines(out);
    append_entries(lines, list_entries(member(block, "items")), ordered, ids);
}

void append_block(std::string& out, const Json& block, HeadingIds* ids) {
    if (!block.is_object()) {
        out += "<p></p>";
        return;
    }
    const std::string_view type = type_of(block);
    std::string storage;
    if (type == "heading") {
        const std::string_view text = text_view(block, "text", storage);
        const char level = static_cast<char>('0' + level_of(block));
        // take() must run once per heading: a second call for the same one would record it again
        // under a numbered id. Without `ids` the natural id is used, and equal headings then share
        // it.
        const std::string id = ids ? ids->take(block) : heading_id(text);
        out += "<h";
        out += level;
        out += " id=\"";
        append_escaped(out, id, true);
        out += "\">";
        append_inline(out, text);
        out += "</h";
        out += level;
        out += '>';
    } else if (type == "paragraph") {
        out += "<p>";
        append_inline(out, text_view(block, "text", storage));
        out += "</p>";
    } else if (type == "figure") {
        out += "<p>";
        if (const Json* images = member(block, "images"); images && images->is_array()) {
            bool first = true;
            for (const auto& image : *images) {
                if (!first) out += ' ';
                first = false;
                // An image entry that is no object passes null for both values instead of failing
                // on the lookup.
                append_image(out, image.is_object() ? image.value("src", Json()) : Json(),
                             image.is_object() ? image.value("alt", Json()) : Json());
            }
        }
        out += "</p>";
    } else if (type == "code") {
        const std::string lang = text_member(block, "lang");
        if (lang.empty()) {
            out += "<pre><code>";
        } else {
            out += "<pre><code class=\"language-";
            append_escaped(out, lang, true);
            out += "\">";
        }
        append_escaped(out, text_view(block, "text", storage), false);
        out += "</code></pre>";
    } else if (type == "table") {
        append_table(out, block);
    } else if (type == "callout") {
        const std::string kind = text_member(block, "kind");
        out += "<div class=\"callout callout-";
        append_escaped(out, kind, true);
        out += "\"><p class=\"callout-title\">";
        // Written without escaping because the title is one of three fixed texts, while the kind
        // in the class above comes from the block.
        out += callout_title(kind);
        out += "</p>\n";
        append_blocks(out, member(block, "blocks"), ids);
        out += "\n</div>";
    } else if (type == "list") {
        append_list(out, block, ids);
    } else {
        // A raw block is the writer's text as typed, line breaks included: the class keeps them on
        // screen instead of running the lines into one.
        out += type == "raw" ? "<p class=\"raw\">" : "<p>";
        append_escaped(out, text_view(block, "text", storage), false);
        out += "</p>";
    }
}

}  // namespace

std::string_view callout_title(std::string_view kind) {
    if (kind == "warning") return "Внимание";
    if (kind == "tip") return "Совет";
    // Any other kind, an empty one included, gets this title, though the class of the callout
    // still carries the kind as written.
    return "Примечание";
}

// For element content only: quotes stay as they are, so an attribute value needs attr().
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

// Returns the cleaned address, or empty when it names a scheme outside the list. An address
// without a scheme passes: in "a/b:c" the slash comes before the colon, so nothing matches, while
// "notes:1" reads as a scheme and is refused. The result is not escaped for HTML; the callers here
// do that when they write it.
std::string safe_url(std::string_view address) {
    // Static, so the pattern is compiled on the first call only.
    static const regex::Regex SCHEME(R"(^[a-zA-Z][a-zA-Z0-9+.\-]*:)");
    std::string cleaned;
    cleaned.reserve(address.size());
    for (char c : address)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) cleaned += c;
    cleaned = utf8::repair(cleaned);
    // Trimming comes before the match because the pattern is anchored at the start, and a leading
    // space would hide the scheme.
    const std::string url(utf8::trim(cleaned));
    if (const auto match = SCHEME.match_at(url, 0, regex::Subject::trusted)) {
        // Only the copy used for comparison is lowercased, so "HTTPS:" is accepted and returned as
        // typed.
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
    // Natural ids of the whole page are gathered before the first take(), so that numbering can
    // avoid those of headings still to come.
    collect_natural(&blocks, m_natural);
}

// Gives the heading its natural id if that is free, otherwise the first free number from 2 up.
// With natural ids a, a, a-2 the results are a, a-3, a-2: the second heading skips a-2 because the
// third will want it.
std::string HeadingIds::take(const Json& heading) {
    std::string storage;
    std::string name = plain(text_view(heading, "text", storage));
    const std::string natural = slug::anchor(name);
    std::string id = natural;
    // The natural ids are not consulted here, since this heading's own id is among them and would
    // always count as taken.
    if (m_reserved.contains(id) || m_given.contains(id)) {
        for (int n = 2;; ++n) {
            id = natural + "-" + std::to_string(n);
            if (!m_reserved.contains(id) && !m_given.contains(id) && !m_natural.contains(id)) break;
        }
    }
    m_given.insert(id);
    // `name` is moved away here, so the slug has to be made from it earlier. Entries stay in the
    // order of the calls.
    m_headings.push_back(TocEntry{id, std::move(name), level_of(heading)});
    return id;
}

Body body_of(const Json& blocks, const std::set<std::string>& reserved) {
    Body body;
    HeadingIds ids(blocks, reserved);
    if (blocks.is_array()) {
        Lines lines(body.html);
        for (const auto& block : blocks) {
            append_block(lines.next(), block, &ids);
            // Only top-level headings enter the contents. back() is the right entry because
            // append_block has just taken this heading's id and a heading holds no further blocks.
            if (block.is_object() && type_of(block) == "heading") body.toc.push_back(ids.headings().back());
        }
    }
    // Anchors cover every heading that took an id, those inside callouts and list items included.
    for (const auto& entry : ids.headings()) body.anchors.push_back(entry.id);
    return body;
}

// Renders the blocks and discards the HTML, so ids are taken in the same order as in body_of and
// come out equal. Unlike the contents of body_of, the result includes nested headings.
std::vector<TocEntry> headings_of(const Json& blocks, const std::set<std::string>& reserved) {
    HeadingIds ids(blocks, reserved);
    std::string html;
    append_blocks(html, &blocks, &ids);
    return ids.headings();
}

std::string page_html(const Json& blocks) {
    // Renders the full body, as toc_of does; a caller that needs both saves a pass by calling
    // body_of once.
    return body_of(blocks).html;
}

std::vector<TocEntry> toc_of(const Json& blocks) {
    return body_of(blocks).toc;
}

// Passing the same `ids` to successive calls continues one numbering across the blocks.
std::string block_html(const Json& block, HeadingIds* ids) {
    std::string out;
    append_block(out, block, ids);
    return out;
}

std::string table_html(const Json& block) {
    std::string out;
    append_table(out, block);
    return out;
}

std::string list_html(const Json& block, HeadingIds* ids) {
    std::string out;
    append_list(out, block, ids);
    return out;
}

// The item's own boolean wins; any other value, or none, falls back to the kind of the list.
bool kind_of(const Json& item, bool ordered) {
    if (!item.is_object()) return ordered;
    const auto it = item.find("ordered");
    return it != item.end() && it->is_boolean() ? it->get<bool>() : ordered;
}

// The list tags are elements of their own, so two unordered items give four strings. A nested list
// stays inside the string of its parent item, with line breaks in it.
std::vector<std::string> items_html(const Json& items, bool ordered, HeadingIds* ids) {
    std::vector<std::string> out;
    Lines lines(out);
    append_entries(lines, list_entries(&items), ordered, ids);
    return out;
}

}  // namespace zabrel::site::html
