// The body into one flat list of blocks: every paragraph decided in a fixed order, neighbouring
// list and code paragraphs gathered, tables flattened, text boxes and notes carried over as
// ordinary blocks after the paragraph they belong to.
#include <set>

#include "docx/reader.hpp"

namespace zabrel::docx {

namespace {

using namespace xml;

// Word's grid has at most 63 columns.
constexpr std::size_t MAX_SPAN = 63;
constexpr std::string_view TOC_NOTE = "Оглавление не перенесено: в документации оно собирается само";

bool is_type(const Json& block, std::string_view type) {
    return block.is_object() && block.value("type", "") == type;
}

Json figure_of(const std::vector<Piece>& images) {
    Json entries = Json::array();
    for (const Piece& piece : images) entries.push_back({{"src", piece.image}, {"alt", piece.alt}});
    return {{"type", "figure"}, {"images", std::move(entries)}};
}

void add_item(Json& out, const std::string& text, int level, bool ordered, const std::vector<Piece>& images, bool apart) {
    if (apart || out.empty() || !is_type(out.back(), "list")) {
        if (text.empty() && !images.empty()) {
            // A paragraph of pictures only does not open a list.
            out.push_back(figure_of(images));
            return;
        }
        out.push_back({{"type", "list"}, {"ordered", ordered}, {"items", Json::array()}});
    }
    Json& items = out.back()["items"];
    if (text.empty() && !images.empty() && !items.empty()) {
        Json& last = items.back();
        if (!last.contains("blocks")) last["blocks"] = Json::array();
        last["blocks"].push_back(figure_of(images));
        return;
    }
    if (text.empty()) return;
    Json item = {{"text", text}, {"level", level}};
    if (ordered != out.back()["ordered"].get<bool>()) item["ordered"] = ordered;
    items.push_back(std::move(item));
}

// Blocks that go into a list item: a heading there would neither split pages nor fit an item, so
// it stays as a paragraph.
void add_to_item(Json& item, Json blocks) {
    if (blocks.empty()) return;
    if (!item.contains("blocks")) item["blocks"] = Json::array();
    for (Json& block : blocks) {
        if (is_type(block, "heading")) block = {{"type", "paragraph"}, {"text", block["text"]}};
        item["blocks"].push_back(std::move(block));
    }
}

}  // namespace

void Reader::drop_toc() { trouble.add("toc", TOC_NOTE); }

std::vector<Element> Reader::content_of(const Element& element) {
    // Word saves its own table of contents as a content control: its heading ("TOC Heading") and
    // its entries are all generated, and the site makes its own.
    return children(element, [this](const Element& sdt) {
        if (!is_toc_control(sdt)) return false;
        drop_toc();
        return true;
    });
}

Json Reader::read_body(const Element& body) {
    Json out = Json::array();
    for (const Element& child : content_of(body)) {
        if (child.is(w_p)) {
            read_paragraph(child, out);
        } else if (child.is(w_tbl)) {
            if (auto table = read_table(child)) out.push_back(std::move(*table));
            read_notes(out);
        }
    }
    return out;
}

void Reader::read_paragraph(const Element& paragraph, Json& out) {
    const bool list_paragraph = read_one(paragraph, out);
    // A list paragraph's text boxes and notes belong to its item: placed after the list they
    // would split it, and the next item would start a new list numbered from 1.
    if (!list_paragraph || out.empty() || !is_type(out.back(), "list") || out.back()["items"].empty()) {
        read_textboxes(paragraph, out);
        read_notes(out);
        return;
    }
    const std::string kept = last_num, kept_top = m_list_top;
    Json extra = Json::array();
    read_textboxes(paragraph, extra);
    read_notes(extra);
    last_num = kept;
    m_list_top = kept_top;
    add_to_item(out.back()["items"].back(), std::move(extra));
}

bool Reader::read_one(const Element& paragraph, Json& out) {
    const std::string style = style_of(paragraph);
    if (styles.is_toc(style)) {
        drop_toc();
        return false;
    }
    const auto level = heading_level(*this, paragraph, style);
    const std::vector<Piece> pieces = pieces_of(paragraph);
    // A walk that only looks for pictures and notes is done with the paragraph once its runs are.
    if (m_dry) return false;
    const std::string text = to_inline(pieces);
    std::vector<Piece> images;
    for (const Piece& piece : pieces)
        if (!piece.image.empty()) images.push_back(piece);

    if (level && !text.empty()) {
        out.push_back({{"type", "heading"}, {"level", *level}, {"text", text}});
        return false;
    }
    if (const auto list = numbering_of(*this, paragraph, style)) {
        auto ordered = numbering.ordered(list->id, list->level);
        if (!ordered) {
            trouble.add("numbering", "В документе не описано, какие списки нумерованные: пункты перенесены маркированными");
            ordered = false;
        }
        // Word often gives a sub-list a numbering instance of its own; the outer list goes on after
        // it, so a top-level item is measured against the top-level items before it.
        const std::string& before = m_list_top.empty() ? last_num : m_list_top;
        const bool apart = list->level == 0 && !last_num.empty() && before != list->id;
        last_num = list->id;
        if (list->level == 0) m_list_top = list->id;
        add_item(out, only_images(pieces) ? "" : text, list->level == 0 ? 0 : 1, *ordered, images, apart);
        return true;
    }
    last_num.clear();
    m_list_top.clear();
    const bool code_style = styles.is_code(style);
    if (!text.empty() && (code_style || is_mono(paragraph, style))) {
        // Code keeps its lines, tabs and indentation as they stand.
        const std::string code = code_of(pieces);
        if (!out.empty() && is_type(out.back(), "code")) {
            std::string& joined = out.back()["text"].get_ref<std::string&>();
            const bool gap = m_code_gap.list == &out && m_code_gap.index == out.size() - 1;
            joined += std::string(1 + (gap ? m_code_gap.blanks : 0), '\n');
            joined += code;
        } else {
            out.push_back({{"type", "code"}, {"lang", ""}, {"text", code}});
        }
        m_code_gap = {};
        return false;
    }
    if (text.empty() && images.empty() && code_style && !out.empty() && is_type(out.back(), "code")) {
        // An empty line inside a code sample typed as paragraphs: kept only when the code goes on.
        if (m_code_gap.list != &out || m_code_gap.index != out.size() - 1) m_code_gap = {&out, out.size() - 1, 0};
        ++m_code_gap.blanks;
        return false;
    }
    if (!images.empty() && only_images(pieces)) {
        out.push_back(figure_of(images));
    } else if (!text.empty()) {
        out.push_back({{"type", "paragraph"}, {"text", text}});
    }
    return false;
}

void Reader::for_each_in_textboxes(const Element& paragraph, const std::function<void(const Element& child)>& visit) {
    // Text boxes nested in text boxes are met in their own turn; fallback copies are skipped.
    for (Element at = paragraph.first_child(); at; at = at.following(paragraph, !at.is(mc_Fallback)))
        if (at.is(w_txbxContent))
            for (const Element& child : content_of(at)) visit(child);
}

void Reader::read_textboxes(const Element& paragraph, Json& out) {
    for_each_in_textboxes(paragraph, [&](const Element& child) {
        if (child.is(w_p)) read_one(child, out);
        else if (child.is(w_tbl))
            if (auto table = read_table(child)) out.push_back(std::move(*table));
    });
}

void Reader::read_notes(Json& out) {
    std::set<std::string, std::less<>> handled;
    while (!pending_notes.empty()) {
        const std::vector<std::string> keys = std::move(pending_notes);
        pending_notes.clear();
        for (const std::string& key : keys) {
            if (!handled.insert(key).second) continue;
            const auto note = notes.find(key);
            if (note == notes.end()) {
                trouble.add("note", "Сноски не нашлось в документе", key);
                continue;
            }
            trouble.add("note", "Сноска перенесена обычным абзацем следом: сносок в документации нет");
            for (const Element& child : content_of(note->second)) {
                if (child.is(w_p)) {
                    // A text box in a note is carried over with it, as one in the body is.
                    read_one(child, out);
                    read_textboxes(child, out);
                } else if (child.is(w_tbl)) {
                    if (auto table = read_table(child)) out.push_back(std::move(*table));
                }
            }
        }
    }
}

std::optional<Json> Reader::read_table(const Element& table) {
    std::vector<std::vector<std::string>> rows;
    for (const Element& row : content_of(table)) {
        if (!row.is(w_tr)) continue;
        std::vector<std::string> cells;
        // Cells that the grid leaves out before a row's first cell are empty places.
        if (const auto before = int_of(row.child(w_trPr).child(w_gridBefore)); before && *before > 0)
            cells.resize(padding(std::min(static_cast<std::size_t>(*before), MAX_SPAN)));
        for (const Element& cell : content_of(row))
            if (cell.is(w_tc))
                for (std::string& text : cell_text(cell)) cells.push_back(std::move(text));
        rows.push_back(std::move(cells));
    }
    if (rows.empty()) return std::nullopt;
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    Json body = Json::array();
    for (auto& row : rows) row.resize(row.size() + padding(width - row.size()));
    for (std::size_t r = 1; r < rows.size(); ++r) body.push_back(std::move(rows[r]));
    return Json{{"type", "table"}, {"head", std::move(rows[0])}, {"rows", std::move(body)}};
}

std::size_t Reader::padding(std::size_t wanted) {
    // A file that claims spans of millions of columns gets no more empty cells than this
    // import can hold.
    const std::size_t granted = std::min(wanted, MAX_PADDING - std::min(MAX_PADDING, m_padding));
    m_padding += granted;
    return granted;
}

std::vector<std::string> Reader::cell_text(const Element& cell) {
    std::vector<std::string> texts;
    for (const Element& child : content_of(cell)) {
        if (child.is(w_p)) {
            if (std::string text = to_inline(pieces_of(child)); !text.empty()) texts.push_back(std::move(text));
            // The text of a text box in a cell stays in the cell.
            for_each_in_textboxes(child, [&](const Element& inner) {
                if (inner.is(w_p))
                    if (std::string text = to_inline(pieces_of(inner)); !text.empty()) texts.push_back(std::move(text));
            });
        } else if (child.is(w_tbl)) {
            // A table inside a cell is flattened into this cell, one text per row.
            const auto inner = read_table(child);
            if (!inner) continue;
            auto add_row = [&](const Json& row) {
                std::string line;
                for (const auto& value : row) {
                    const std::string& text = value.get_ref<const std::string&>();
                    if (text.empty()) continue;
                    if (!line.empty()) line += ' ';
                    line += text;
                }
                if (!line.empty()) texts.push_back(std::move(line));
            };
            add_row((*inner)["head"]);
            for (const auto& row : (*inner)["rows"]) add_row(row);
        }
    }
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    std::vector<std::string> out{std::move(joined)};
    const auto span = int_of(cell.child(w_tcPr).child(w_gridSpan));
    if (span && *span > 1) out.resize(1 + padding(std::min(static_cast<std::size_t>(*span - 1), MAX_SPAN)));
    return out;
}

}  // namespace zabrel::docx
