#pragma once
// The Word reader's inside, for its own sources and its tests: the package (archive, parts,
// relationships, notes, images), styles and numbering, runs into inline pieces, and the body
// into blocks. docx.hpp is the face the rest of the program uses.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "docx/docx.hpp"
#include "docx/xml.hpp"

namespace zabrel::docx {

using xml::Element;

// ---- Small readers of properties ---------------------------------------------------------------
// w:val (or the attribute w:{name}) as an integer: optional sign, decimal digits, white space
// around; nothing when missing or not an integer.
std::optional<int> int_of(const Element& element);
std::optional<int> int_of_attr(const Element& element, xml::Name name);
// A toggle of run properties: unset without rPr or without the child; false for w:val 0, false
// or off; true otherwise.
std::optional<bool> flag_of(const Element& rpr, xml::Name tag);
// The first non-empty of w:ascii, w:hAnsi, w:cs of rPr/rFonts.
std::string font_of(const Element& rpr);
struct NumRef {
    std::optional<std::string> id;
    std::optional<int> level;
};
NumRef num_of(const Element& numpr);
int clamp_level(int level);
std::string style_of(const Element& paragraph);
// A block-level content control that holds Word's own table of contents.
bool is_toc_control(const Element& sdt);
// The children of an element in order, where some stand for others: for each child `inner`
// says nothing (visit it), no element (leave it out), or the element whose children take its
// place, at any depth. One loop with its own stack, so deep nesting costs no call stack.
template <typename Inner, typename Visit>
void flat_children(const Element& element, Inner inner, Visit visit) {
    std::vector<Element> stack{element.first_child()};
    while (!stack.empty()) {
        Element& at = stack.back();
        if (!at) {
            stack.pop_back();
            continue;
        }
        const Element current = at;
        at = at.next_sibling();
        if (const std::optional<Element> instead = inner(current)) {
            if (*instead) stack.push_back(instead->first_child());
        } else {
            visit(current);
        }
    }
}

// The children in order, with content controls (and custom XML wrappers) replaced by their
// content. A control for which `drop` says true is left out with its content.
std::vector<Element> children(const Element& element, const std::function<bool(const Element& sdt)>& drop = {});

// ---- Styles and numbering -------------------------------------------------------------------
struct StyleRecord {
    std::string name, based;
    std::optional<int> outline;
    std::string font;
    std::optional<bool> bold, italic;
    NumRef num;
};

enum class Toggle { bold, italic };

class Styles {
public:
    Styles() = default;
    explicit Styles(const xml::Tree* tree);  // null: no styles part

    // The style, its parent and so on; stops at an empty or unknown id and at one seen before.
    const std::vector<const StyleRecord*>& chain(std::string_view id) const { return cached_chain(id); }
    std::optional<int> heading_level(std::string_view id) const;
    bool is_toc(std::string_view id) const;
    bool is_code(std::string_view id) const;
    std::string font(std::string_view id) const;
    bool flag(std::string_view id, Toggle key) const;
    NumRef numbering(std::string_view id) const;
    const StyleRecord* find(std::string_view id) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using Chain = std::vector<const StyleRecord*>;
    // Every paragraph and run asks about its style: each chain is walked once.
    const Chain& cached_chain(std::string_view id) const;

    std::unordered_map<std::string, StyleRecord, Hash, std::equal_to<>> m_styles;
    std::string m_default_paragraph, m_default_font;
    mutable std::unordered_map<std::string, Chain, Hash, std::equal_to<>> m_chains;
};

class Numbering {
public:
    Numbering() = default;
    // null: no numbering part. Styles resolve the list styles that definitions link to.
    Numbering(const xml::Tree* tree, const Styles& styles);
    // true numbered, false bulleted, nothing when no format is known.
    std::optional<bool> ordered(std::string_view num_id, int level) const;

private:
    std::unordered_map<std::string, std::map<int, std::string>> m_abstract;
    std::unordered_map<std::string, std::string> m_instances;
    std::map<std::pair<std::string, int>, std::string> m_overrides;
};

class Reader;
// A paragraph's heading level (Word's, 1 to 9): its own outline level decides when it has one
// (9 and other values outside 0 to 8 mean body text), else its style.
std::optional<int> heading_level(const Reader& reader, const Element& paragraph, std::string_view style_id);
struct ListRef {
    std::string id;
    int level = 0;
};
// The numbering a paragraph takes part in (its own, else its style's); nothing for id 0.
std::optional<ListRef> numbering_of(const Reader& reader, const Element& paragraph, std::string_view style_id);

// ---- Inline pieces --------------------------------------------------------------------------
struct Piece {
    std::string text;
    bool bold = false, italic = false, mono = false;
    std::string href;
    std::string image;  // address of a saved image: an image piece
    std::string alt;
};

bool same_style(const Piece& a, const Piece& b);
std::vector<Piece> merge(const std::vector<Piece>& pieces);
std::string escape_brackets(std::string_view text);
std::string wrap(std::string_view text, std::string_view mark);
// Every run of white space (no-break spaces too) one space, trimmed: always one line.
std::string collapse(std::string_view text);
std::string to_inline(const std::vector<Piece>& pieces);
bool only_images(const std::vector<Piece>& pieces);
std::string plain_of(const std::vector<Piece>& pieces);
// The text of a code paragraph as it stands: line breaks and tabs kept, nothing folded.
std::string code_of(const std::vector<Piece>& pieces);
// The target of a field instruction HYPERLINK "…" when it leaves the document (:// or mailto:).
std::string instr_href(std::string_view instruction);
// The text mark left where an image did not come over.
std::string image_mark(std::string_view name);

// ---- The reader -----------------------------------------------------------------------------
struct Rel {
    std::string target, mode;
};

// One part read from the archive, without any report.
struct PartRead {
    enum class State { missing, too_big, damaged, ok } state = State::missing;
    std::string bytes;
    std::size_t size = 0;  // as the directory declares it
    std::string error;     // for a damaged part
};

struct Archive;
class ImagesAhead;

class Reader {
public:
    // Opens the archive and reads relationships, styles, numbering and notes; BadDocx when the
    // blob is no Word document or one of those parts is broken. The blob must outlive the reader.
    Reader(std::string_view blob, SaveImage save_image);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // ---- Package (package.cpp)
    PartRead read_part(std::string_view name) const;
    // The part's bytes, or nothing (a missing part silently, an oversized or damaged one with
    // its `size` trouble).
    std::optional<std::string> part(std::string_view name);
    std::string title();
    // (address, short name) of the image a relationship points to; an empty address after a
    // reported failure.
    std::pair<std::string, std::string> image_src(std::string_view rid);

    // ---- Runs (runs.cpp)
    std::vector<Piece> pieces_of(const Element& element, const std::string& href = {});
    std::string href_of(const Element& hyperlink);
    std::string run_font(const Element& run, std::string_view paragraph_style) const;
    bool is_mono(const Element& paragraph, std::string_view paragraph_style) const;
    std::vector<Piece> image_pieces(const Element& element);
    Piece one_image(std::string_view rid, std::string_view alt);

    // ---- Body (body.cpp)
    Json read_body(const Element& body);
    void read_paragraph(const Element& paragraph, Json& out);
    // True when the paragraph was taken as a list paragraph.
    bool read_one(const Element& paragraph, Json& out);
    void read_textboxes(const Element& paragraph, Json& out);
    void read_notes(Json& out);
    std::optional<Json> read_table(const Element& table);
    std::vector<std::string> cell_text(const Element& cell);

    // ---- Images ahead of the walk (ahead.cpp)
    // Saves, on up to `threads` threads, the images that a walk of this body will save, so
    // that the walk itself only collects the addresses. Nothing changes in what the walk gives.
    // on_thread_end runs on each worker thread before it ends.
    void save_images_ahead(const Element& body, unsigned threads, std::function<void()> on_thread_end = {});

    Trouble trouble;
    std::unordered_map<std::string, Rel> rels;
    Styles styles;
    Numbering numbering;
    std::unordered_map<std::string, Element> notes;
    std::vector<std::string> pending_notes;
    std::size_t images = 0, image_bytes = 0;
    std::string last_num;

private:
    friend class ImagesAhead;
    struct Field;
    void collect(const Element& element, const std::string& href, std::vector<Field>& fields, std::vector<Piece>& out);
    void run_pieces(const Element& run, const std::string& href, std::vector<Field>& fields, std::vector<Piece>& out);
    void report(const PartRead& read, std::string_view name);
    void drop_toc();
    std::vector<Element> content_of(const Element& element);
    // Every block-level child of the text boxes inside a paragraph, in document order.
    void for_each_in_textboxes(const Element& paragraph, const std::function<void(const Element& child)>& visit);
    // How many of `wanted` empty cells a table may still get (spans, padding).
    std::size_t padding(std::size_t wanted);
    static constexpr std::size_t MAX_PADDING = std::size_t(1) << 22;
    std::size_t m_padding = 0;
    // The numbering id of the last top-level item of the list being gathered.
    std::string m_list_top;
    void read_notes_into(Json& out, bool in_item);
    // Where a relationship leads inside the package: the part name, or nothing (reported).
    std::optional<std::string> image_part(std::string_view rid, std::string& short_name, bool quiet);

    std::string_view m_blob;
    std::unique_ptr<Archive> m_archive;
    SaveImage m_save_image;
    std::vector<std::unique_ptr<xml::Tree>> m_trees;  // parts whose elements the reader keeps
    std::unordered_map<std::string, std::string> m_saved;  // part name → address
    std::unordered_map<std::string, std::size_t> m_stored;  // address → bytes counted
    std::multimap<std::pair<std::size_t, std::size_t>, std::string> m_contents;  // (size, hash) → saved part
    // A dry walk records the image references instead of saving them.
    bool m_dry = false;
    std::vector<std::string> m_planned;
    std::unique_ptr<ImagesAhead> m_ahead;
    // Empty code-style paragraphs held after a code block: they become empty lines only when
    // another code paragraph follows that block directly.
    struct CodeGap {
        const Json* list = nullptr;
        std::size_t index = 0;
        std::size_t blanks = 0;
    } m_code_gap;
};

// ---- Reading the package -------------------------------------------------------------------
// The archive of a blob, or BadDocx (old format, not a ZIP, no word/document.xml).
std::unique_ptr<Archive> open_zip(std::string_view blob);

}  // namespace zabrel::docx
