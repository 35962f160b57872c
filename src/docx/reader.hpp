#pragma once
// The Word reader's inside, for its own sources and its tests: the package (archive, parts,
// relationships, notes, images), runs into inline pieces, and the body into blocks, over the
// styles and numbering of styles.hpp. docx.hpp is the face the rest of the program uses.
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
#include "docx/inline.hpp"
#include "docx/styles.hpp"
#include "docx/xml.hpp"

namespace zabrel::docx {

// ---- The reader -----------------------------------------------------------------------------
struct Rel {
    std::string target, mode;
    std::string type;  // the relationship's kind, a URI ending in "/image" for a picture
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
    // With a two-step saving function and several threads: starts preparing every picture the
    // package's relationships name, before the body is even parsed (preparing changes nothing).
    void prepare_images_early(const Options& options);
    // Saves, on up to `options.threads` threads within its memory budget, the images that a walk
    // of this body will save, so that the walk itself only collects the addresses. Nothing
    // changes in what the walk gives. on_thread_end runs on each worker thread before it ends.
    void save_images_ahead(const Element& body, const Options& options);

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

// ---- Paragraph questions (styles.cpp) ----------------------------------------------------------
// A paragraph's heading level (Word's, 1 to 9): its own outline level decides when it has one
// (9 and other values outside 0 to 8 mean body text), else its style.
std::optional<int> heading_level(const Reader& reader, const Element& paragraph, std::string_view style_id);
struct ListRef {
    std::string id;
    int level = 0;
};
// The numbering a paragraph takes part in (its own, else its style's); nothing for id 0.
std::optional<ListRef> numbering_of(const Reader& reader, const Element& paragraph, std::string_view style_id);

}  // namespace zabrel::docx
