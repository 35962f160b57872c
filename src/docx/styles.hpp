#pragma once
// Styles and numbering of a Word document, and the small readers of properties they are made
// of: which paragraphs are headings, table-of-contents entries, code or list items, and what a
// style gives a run. The body reader asks; font size and bold face never make a heading.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

}  // namespace zabrel::docx
