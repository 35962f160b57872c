// Runs into inline text: runs split text at arbitrary points, so pieces of one look are glued
// back together and written as one line of inline markup. Pictures become image pieces.
#include <algorithm>
#include <array>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "docx/reader.hpp"

namespace zabrel::docx {

namespace {

using namespace xml;

constexpr std::array<std::string_view, 19> MONO_FONTS = {
    "menlo",        "monaco",      "courier",         "consolas",      "monospace",
    "pt mono",      "sf mono",     "fira code",       "andale mono",   "courier new",
    "roboto mono",  "cascadia code", "cascadia mono", "ibm plex mono", "jetbrains mono",
    "lucida console", "liberation mono", "source code pro", "dejavu sans mono",
};

bool is_mono_font(std::string_view font) {
    const std::string name = utf8::to_lower(utf8::trim(font));
    return std::find(MONO_FONTS.begin(), MONO_FONTS.end(), name) != MONO_FONTS.end();
}

bool leaves_document(std::string_view target) {
    return target.find("://") != std::string_view::npos || target.starts_with("mailto:");
}

// A link target as the inline reader takes it back: it ends at the parenthesis that balances the
// opening one and is one line, so parentheses and white space are written percent-encoded.
std::string safe_href(std::string_view target) {
    std::string out;
    for (const char c : target) {
        switch (c) {
        case '(': out += "%28"; break;
        case ')': out += "%29"; break;
        case ' ': out += "%20"; break;
        case '\t': out += "%09"; break;
        case '\n': out += "%0A"; break;
        case '\r': out += "%0D"; break;
        default: out += c;
        }
    }
    return out;
}

// The chosen branch of a markup-compatibility block: the first mc:Choice, else mc:Fallback. Word
// 2010 and later save a text box or shape once for itself and once more as a fallback for old
// readers; reading both would give its text twice.
Element alternative(const Element& block) {
    if (const Element choice = block.child(mc_Choice)) return choice;
    return block.child(mc_Fallback);
}

// The next element of a walk over a picture or paragraph that skips what is read elsewhere or
// not at all: fallbacks of markup-compatibility blocks, and text boxes (their own paragraphs).
Element next_in(const Element& at, const Element& root) {
    const bool skip = at.is(mc_Fallback) || at.is(w_txbxContent);
    return at.following(root, !skip);
}

// HYPERLINK "target" \l "bookmark" \o "tip": the target and the bookmark of a field instruction.
struct FieldLink {
    bool hyperlink = false;
    std::string target, anchor;
};

FieldLink field_link(std::string_view instruction) {
    FieldLink link;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < instruction.size();) {
        const char c = instruction[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            const std::size_t end = instruction.find('"', i + 1);
            words.emplace_back(instruction.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            i = end == std::string_view::npos ? instruction.size() : end + 1;
        } else {
            std::size_t end = i;
            while (end < instruction.size() && instruction[end] != ' ' && instruction[end] != '\t' && instruction[end] != '"') ++end;
            words.emplace_back(instruction.substr(i, end - i));
            i = end;
        }
    }
    if (words.empty() || utf8::to_lower(words[0]) != "hyperlink") return link;
    link.hyperlink = true;
    for (std::size_t k = 1; k < words.size(); ++k) {
        const std::string& word = words[k];
        if (word == "\\l" && k + 1 < words.size()) link.anchor = words[++k];
        else if ((word == "\\o" || word == "\\t") && k + 1 < words.size()) ++k;
        else if (!word.starts_with("\\") && link.target.empty()) link.target = word;
    }
    return link;
}

}  // namespace

// A complex field: begin, instruction runs, separate, result runs, end.
struct Reader::Field {
    std::string instruction;
    bool result = false;  // past the separator
    std::string href;     // where the result's text links to
};

// ---- Helpers -----------------------------------------------------------------------------------

std::string instr_href(std::string_view instruction) {
    static const regex::Regex re(R"re(HYPERLINK\s+"([^"]+)")re", regex::CASELESS);
    const auto m = re.find(instruction, 0, regex::Subject::trusted);
    if (!m || !leaves_document(m->view(1))) return "";
    return m->str(1);
}

std::string image_mark(std::string_view name) { return "«картинка не перенесена: " + std::string(name) + "»"; }

bool same_style(const Piece& a, const Piece& b) {
    return a.image.empty() && b.image.empty() && a.bold == b.bold && a.italic == b.italic && a.mono == b.mono &&
           a.href == b.href;
}

std::vector<Piece> merge(const std::vector<Piece>& pieces) {
    std::vector<Piece> out;
    for (const Piece& piece : pieces) {
        if (!out.empty() && same_style(out.back(), piece)) out.back().text += piece.text;
        else out.push_back(piece);
    }
    std::erase_if(out, [](const Piece& p) { return p.image.empty() && p.text.empty(); });
    return out;
}

std::string escape_brackets(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '[' || c == ']') (out += '\\') += c;
        else out += c;
    }
    return out;
}

namespace {
// (leading white space, inner text, trailing white space)
struct Split {
    std::string_view lead, inner, trail;
};
Split split_space(std::string_view text) {
    const std::string_view inner = utf8::trim(text);
    if (inner.empty()) return {text, {}, {}};
    const std::size_t start = static_cast<std::size_t>(inner.data() - text.data());
    return {text.substr(0, start), inner, text.substr(start + inner.size())};
}
}  // namespace

std::string wrap(std::string_view text, std::string_view mark) {
    const Split parts = split_space(text);
    if (parts.inner.empty()) return std::string(text);
    std::string out(parts.lead);
    out.append(mark).append(parts.inner).append(mark).append(parts.trail);
    return out;
}

namespace {
// For each first byte: 0 cannot start white space, 1 is ASCII white space, 2 may start it
// (U+0085, U+00A0, U+1680, U+2000 to U+205F, U+3000); Cyrillic and the rest are copied unread.
constexpr auto BLANK_START = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0x09; c <= 0x0D; ++c) table[c] = 1;
    for (unsigned c = 0x1C; c <= 0x20; ++c) table[c] = 1;
    for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) table[c] = 2;
    return table;
}();
}  // namespace

std::string collapse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        // A stretch without any white space goes over in one piece.
        std::size_t end = i;
        while (end < size && BLANK_START[bytes[end]] == 0) ++end;
        if (end > i) {
            if (space && !out.empty()) out += ' ';
            space = false;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        std::size_t next = i;
        bool blank = BLANK_START[bytes[i]] == 1;
        if (blank) ++next;
        else blank = utf8::is_space(utf8::next(text, next));
        if (blank) {
            space = true;
        } else {
            if (space && !out.empty()) out += ' ';
            space = false;
            out.append(text.substr(i, next - i));
        }
        i = next;
    }
    return out;
}

std::string to_inline(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& piece : merge(pieces)) {
        if (!piece.image.empty()) {
            out += "![" + escape_brackets(piece.alt) + "](" + piece.image + ")";
            continue;
        }
        std::string text = piece.text;
        if (piece.mono && text.find('`') == std::string::npos && !utf8::is_blank(text)) {
            text = wrap(text, "`");
        } else {
            if (piece.bold) text = wrap(text, "**");
            if (piece.italic) text = wrap(text, "*");
        }
        if (!piece.href.empty()) {
            const Split parts = split_space(text);
            const std::string escaped = escape_brackets(parts.inner);
            if (!escaped.empty()) {
                out.append(parts.lead).append("[").append(escaped).append("](").append(piece.href).append(")").append(parts.trail);
                continue;
            }
        }
        out += text;
    }
    return collapse(out);
}

bool only_images(const std::vector<Piece>& pieces) {
    return std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.image.empty() || utf8::is_blank(p.text); });
}

std::string plain_of(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces)
        if (piece.image.empty()) text += piece.text;
    return collapse(text);
}

std::string code_of(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces)
        if (piece.image.empty()) text += piece.text;
    return text;
}

// ---- Pieces of a paragraph -----------------------------------------------------------------

std::vector<Piece> Reader::pieces_of(const Element& element, const std::string& href) {
    std::vector<Field> fields;
    std::vector<Piece> out;
    collect(element, href, fields, out);
    return out;
}

// Each level of this walk is one level of the part's elements, which parse_xml bounds.
void Reader::collect(const Element& element, const std::string& href, std::vector<Field>& fields, std::vector<Piece>& out) {
    for (Element child = element.first_child(); child; child = child.next_sibling()) {
        switch (child.name()) {
        case w_r: run_pieces(child, href, fields, out); break;
        case w_hyperlink: collect(child, href_of(child), fields, out); break;
        // Tracked insertions and moves show their new text; deletions and the old place of a
        // move (w:del, w:moveFrom) are left out.
        case w_ins:
        case w_moveTo:
        case w_smartTag:
        case w_customXml:
        case w_sdtContent:
        case w_bdo:
        case w_dir: collect(child, href, fields, out); break;
        case w_sdt:
            if (const Element content = child.child(w_sdtContent)) collect(content, href, fields, out);
            break;
        case w_fldSimple: {
            const std::string_view instruction = child.value(w_instr);
            std::string target = href.empty() ? instr_href(instruction) : href;
            if (target.empty() && href.empty()) {
                const FieldLink link = field_link(instruction);
                if (link.hyperlink)
                    trouble.add("link", "Ссылка внутрь документа снята: в документации на её месте будет ссылка на страницу",
                                link.anchor.empty() ? link.target : link.anchor);
            }
            collect(child, safe_href(target), fields, out);
            break;
        }
        case mc_AlternateContent: collect(alternative(child), href, fields, out); break;
        default: break;
        }
    }
}

std::string Reader::href_of(const Element& hyperlink) {
    static constexpr std::string_view inside =
        "Ссылка внутрь документа снята: в документации на её месте будет ссылка на страницу";
    const std::string_view anchor = hyperlink.value(w_anchor);
    if (const auto rid = hyperlink.attr(r_id)) {
        const auto rel = rels.find(std::string(*rid));
        if (rel != rels.end() && !rel->second.target.empty()) {
            if (rel->second.mode == "External") {
                // Word keeps the part of an address after "#" apart, as the hyperlink's anchor.
                std::string target = rel->second.target;
                if (!anchor.empty() && target.find('#') == std::string::npos) target += "#" + std::string(anchor);
                return safe_href(target);
            }
            trouble.add("link", inside, rel->second.target);
            return "";
        }
    }
    if (!anchor.empty()) trouble.add("link", inside, anchor);
    return "";
}

void Reader::run_pieces(const Element& run, const std::string& href, std::vector<Field>& fields, std::vector<Piece>& out) {
    const Element rpr = run.child(w_rPr);
    const std::string_view char_style = rpr.child(w_rStyle).value(w_val);
    const bool bold = flag_of(rpr, w_b).value_or(!char_style.empty() && styles.flag(char_style, Toggle::bold));
    const bool italic = flag_of(rpr, w_i).value_or(!char_style.empty() && styles.flag(char_style, Toggle::italic));
    const std::string own_font = font_of(rpr);
    const bool mono = is_mono_font(own_font) || (!char_style.empty() && is_mono_font(styles.font(char_style)));

    auto text_piece = [&](std::string text) {
        // A walk that only looks for pictures and notes needs no text.
        if (m_dry) return;
        // Inside the result of a hyperlink field the field's target counts.
        std::string target = href;
        for (auto it = fields.rbegin(); it != fields.rend(); ++it)
            if (it->result && !it->href.empty()) {
                target = it->href;
                break;
            }
        out.push_back(Piece{std::move(text), bold, italic, mono, std::move(target), "", ""});
    };
    auto settle = [&](Field& field) {
        if (field.result) return;
        field.result = true;
        const FieldLink link = field_link(field.instruction);
        if (!link.hyperlink) return;
        if (leaves_document(link.target)) {
            field.href = safe_href(link.anchor.empty() ? link.target : link.target + "#" + link.anchor);
        } else {
            trouble.add("link", "Ссылка внутрь документа снята: в документации на её месте будет ссылка на страницу",
                        link.anchor.empty() ? link.target : link.anchor);
        }
    };

    // The children of the run, with markup-compatibility blocks replaced by their chosen branch.
    auto chosen = [](const Element& child) -> std::optional<Element> {
        if (child.is(mc_AlternateContent)) return alternative(child);
        return std::nullopt;
    };
    flat_children(run, chosen, [&](const Element& child) {
        switch (child.name()) {
        case w_t: text_piece(std::string(child.text())); break;
        // Kept as they are for code, whose lines and indentation they are; inline text folds
        // them into single spaces.
        case w_tab:
        case w_ptab: text_piece("\t"); break;
        case w_br:
        case w_cr: text_piece("\n"); break;
        case w_noBreakHyphen: text_piece("-"); break;
        case w_drawing:
        case w_pict:
        case w_object:
            for (Piece& piece : image_pieces(child)) out.push_back(std::move(piece));
            break;
        case w_footnoteReference: pending_notes.push_back("footnote:" + std::string(child.value(w_id))); break;
        case w_endnoteReference: pending_notes.push_back("endnote:" + std::string(child.value(w_id))); break;
        case w_fldChar: {
            const std::string_view type = child.value(w_fldCharType);
            if (type == "begin") {
                fields.emplace_back();
            } else if (type == "separate") {
                if (!fields.empty()) settle(fields.back());
            } else if (type == "end") {
                if (!fields.empty()) {
                    settle(fields.back());
                    fields.pop_back();
                }
            }
            break;
        }
        case w_instrText:
            if (!fields.empty() && !fields.back().result) fields.back().instruction += child.text();
            break;
        default: break;
        }
    });
}

std::string Reader::run_font(const Element& run, std::string_view paragraph_style) const {
    const Element rpr = run.child(w_rPr);
    if (std::string own = font_of(rpr); !own.empty()) return own;
    if (const std::string_view char_style = rpr.child(w_rStyle).value(w_val); !char_style.empty())
        if (std::string font = styles.font(char_style); !font.empty()) return font;
    return styles.font(paragraph_style);
}

bool Reader::is_mono(const Element& paragraph, std::string_view paragraph_style) const {
    bool any = false;
    for (Element at = paragraph.first_child(); at; at = next_in(at, paragraph)) {
        if (!at.is(w_r)) continue;
        const Element text = at.child(w_t);
        if (!text || text.text().empty()) continue;
        if (!is_mono_font(run_font(at, paragraph_style))) return false;
        any = true;
    }
    return any;
}

std::vector<Piece> Reader::image_pieces(const Element& element) {
    std::vector<Piece> out;
    std::string alt;
    for (Element at = element; at; at = next_in(at, element)) {
        if ((at.local() == "docPr" || at.local() == "cNvPr") && !at.value(none_descr).empty()) {
            alt = collapse(at.value(none_descr));
            break;
        }
    }
    bool any = false;
    for (Element at = element; at; at = next_in(at, element)) {
        if (!at.is(a_blip)) continue;
        any = true;
        std::string_view rid = at.value(r_embed);
        if (rid.empty()) rid = at.value(r_link);
        out.push_back(one_image(rid, alt));
    }
    for (Element at = element; at; at = next_in(at, element)) {
        if (!at.is(v_imagedata)) continue;
        any = true;
        // VML keeps the alternative text in o:title.
        std::string_view title = at.value(o_title);
        if (title.empty()) title = at.value(none_title);
        out.push_back(one_image(at.value(r_id), collapse(title)));
    }
    if (!any && element.is(w_drawing)) {
        // A chart, a diagram or a shape drawn in Word holds no picture file; a text box inside
        // one is read as paragraphs.
        bool text_box = false;
        std::string name;
        for (Element at = element; at; at = at.following(element)) {
            text_box = text_box || at.is(w_txbxContent);
            if (name.empty() && at.local() == "docPr") name = collapse(at.value(none_name));
        }
        if (!text_box)
            trouble.add("image", "Диаграмма или фигура Word не перенесена: в ней нет файла картинки — сохраните её рисунком и вставьте снова",
                        name);
    }
    return out;
}

Piece Reader::one_image(std::string_view rid, std::string_view alt) {
    auto [address, name] = image_src(rid);
    Piece piece;
    if (!address.empty()) {
        piece.image = std::move(address);
        piece.alt = alt;
    } else {
        piece.text = image_mark(name);
    }
    return piece;
}

}  // namespace zabrel::docx
