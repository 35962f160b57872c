#pragma once
// The one door to XML for the Word reader: a namespace-aware parse of one package part into a
// compact element tree. Names are interned as (namespace, local name) pairs; the names the reader
// asks for have fixed ids (Name below), so testing an element's name is an integer comparison.
//
// The tree is flat: nodes live in one vector and point to their parent, first child and next
// sibling by index, so every walk over it can be a loop without recursion, and a document of
// millions of elements costs a few dozen bytes per element.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zabrel::docx::xml {

// The namespaces the reader understands. The transitional namespaces of Office Open XML and their
// strict twins map to the same value: Word saves either, and they mean the same.
enum class Ns : std::uint8_t { none, w, r, a, v, o, dc, mc, wp, pic, rels, other };

// Elements and attributes that the reader asks for by name. An attribute without a namespace
// (`Id`, `Target`, `descr`) is in `none`.
#define ZABREL_DOCX_NAMES(X)                                                                                  \
    X(w, document) X(w, body) X(w, p) X(w, pPr) X(w, pStyle) X(w, r) X(w, rPr) X(w, rStyle) X(w, t)           \
    X(w, tab) X(w, ptab) X(w, br) X(w, cr) X(w, noBreakHyphen) X(w, drawing) X(w, pict) X(w, object)           \
    X(w, footnoteReference) X(w, endnoteReference) X(w, hyperlink) X(w, ins) X(w, moveTo) X(w, smartTag)       \
    X(w, customXml) X(w, sdtContent) X(w, bdo) X(w, dir) X(w, sdt) X(w, sdtPr) X(w, docPartObj)                \
    X(w, docPartList) X(w, docPartGallery) X(w, fldSimple) X(w, fldChar) X(w, instrText) X(w, tbl) X(w, tr)    \
    X(w, tc) X(w, tcPr) X(w, trPr) X(w, gridSpan) X(w, gridBefore) X(w, gridAfter) X(w, txbxContent)           \
    X(w, footnote) X(w, endnote) X(w, footnotes) X(w, endnotes) X(w, styles) X(w, style) X(w, name)            \
    X(w, basedOn) X(w, outlineLvl) X(w, b) X(w, i) X(w, rFonts) X(w, numPr) X(w, numId) X(w, ilvl)             \
    X(w, docDefaults) X(w, rPrDefault) X(w, numbering) X(w, abstractNum) X(w, lvl) X(w, numFmt) X(w, num)      \
    X(w, abstractNumId) X(w, lvlOverride) X(w, numStyleLink) X(w, styleLink) X(w, val) X(w, styleId)           \
    X(w, type) X(w, default) X(w, id) X(w, anchor) X(w, instr) X(w, fldCharType) X(w, ascii) X(w, hAnsi)       \
    X(w, cs) X(r, id) X(r, embed) X(r, link) X(a, blip) X(v, imagedata) X(o, title) X(dc, title)              \
    X(mc, AlternateContent) X(mc, Choice) X(mc, Fallback) X(rels, Relationships) X(rels, Relationship)        \
    X(none, Id) X(none, Target) X(none, TargetMode) X(none, Type) X(none, descr) X(none, title) X(none, name)

enum Name : std::uint32_t {
#define ZABREL_DOCX_NAME_ENUM(ns, local) ns##_##local,
    ZABREL_DOCX_NAMES(ZABREL_DOCX_NAME_ENUM)
#undef ZABREL_DOCX_NAME_ENUM
        KNOWN_NAMES
};

inline constexpr std::uint32_t NO_NODE = 0xffffffffu;
// Elements nested deeper than this refuse the part: every walk of the reader that descends into
// nested content (content controls, tables in cells, hyperlinks in hyperlinks) then stays within
// this many levels, whatever the input.
inline constexpr std::size_t MAX_DEPTH = 1000;

struct Node {
    std::uint32_t name = 0;
    std::uint32_t parent = NO_NODE, first = NO_NODE, next = NO_NODE;
    std::uint32_t attrs = 0, attr_count = 0;  // a range of Tree::attrs
    std::uint32_t text = 0, text_size = 0;    // the character data directly inside, in Tree::pool
};

struct Attr {
    std::uint32_t name;
    std::uint32_t value, size;  // in Tree::pool
};

class Tree;

// A handle to one element of a tree; the tree must outlive it. A default handle is "no element":
// every accessor of it answers empty.
class Element {
public:
    Element() = default;
    Element(const Tree* tree, std::uint32_t index) : m_tree(tree), m_index(index) {}

    explicit operator bool() const noexcept { return m_tree && m_index != NO_NODE; }
    bool operator==(const Element& other) const noexcept { return m_tree == other.m_tree && m_index == other.m_index; }
    std::uint32_t index() const noexcept { return m_index; }
    const Tree* tree() const noexcept { return m_tree; }

    std::uint32_t name() const noexcept;
    bool is(Name name) const noexcept { return *this && this->name() == name; }
    Ns ns() const noexcept;
    std::string_view local() const noexcept;

    // The attribute's value, or nothing.
    std::optional<std::string_view> attr(Name name) const noexcept;
    // The attribute's value, empty when it is missing.
    std::string_view value(Name name) const noexcept { return attr(name).value_or(std::string_view()); }
    // The character data directly inside the element (not that of its children).
    std::string_view text() const noexcept;

    Element parent() const noexcept;
    Element first_child() const noexcept;
    Element next_sibling() const noexcept;
    // The first direct child with that name, or no element.
    Element child(Name name) const noexcept;
    // The element after this one in document order within the subtree of `root`, not entering
    // this element's own children when `enter` is false; no element at the end. Walks of whole
    // subtrees are loops over this.
    Element following(const Element& root, bool enter = true) const noexcept;

private:
    const Tree* m_tree = nullptr;
    std::uint32_t m_index = NO_NODE;
};

class Tree {
public:
    Tree();
    Element root() const noexcept { return {this, nodes.empty() ? NO_NODE : 0u}; }
    // How many elements of a known name the part holds.
    std::size_t count(Name name) const noexcept { return name < counts.size() ? counts[name] : 0; }

    std::vector<Node> nodes;
    std::vector<Attr> attrs;
    std::string pool;
    std::vector<std::size_t> counts;  // per known name

    // The interned names: for each id its namespace and local name.
    struct NameInfo {
        Ns ns;
        std::string_view local;
    };
    std::vector<NameInfo> names;
    std::uint32_t intern(Ns ns, std::string_view local);

private:
    std::deque<std::string> m_owned;  // local names of unknown names, stable in memory
    std::unordered_map<std::string_view, std::uint32_t> m_lookup[static_cast<int>(Ns::other) + 1];
};

// The namespace of a namespace URI (`other` for any that the reader does not know).
Ns namespace_of(std::string_view uri) noexcept;

// Parses one part (see docx.hpp for the refusals, all BadDocx): the bytes must be UTF-8 without
// U+0000, hold no document type declaration and be well-formed, with elements nested at most
// MAX_DEPTH deep. `part` names the part in the message of a syntax error.
std::unique_ptr<Tree> parse_xml(std::string_view data, std::string_view part = {});

}  // namespace zabrel::docx::xml
