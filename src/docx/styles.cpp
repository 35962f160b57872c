// Styles and numbering: which paragraphs are headings, table-of-contents entries, code or list
// items, and what a style gives a run. Font size and bold face never make a heading.
#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "docx/reader.hpp"

namespace zabrel::docx {

namespace {

using namespace xml;

// These are compared with the result of lowered(), so each entry has to be lower case and without
// outer white space; any other spelling would never match.
constexpr std::array<std::string_view, 9> CODE_STYLE_NAMES = {
    "code",        "текст кода", "исходный текст",    "программный код",  "plain text",
    "source text", "source code", "html preformatted", "preformatted text",
};

// The pattern is anchored at both ends, so "Heading 2" matches while a name such as "Heading 2
// Char" does not. Group 1 holds the digits that number_of reads.
const regex::Regex& heading_name() {
    static const regex::Regex re(R"(^\s*(?:heading|заголовок|überschrift|titre)\s*(\d+)\s*$)", regex::CASELESS);
    return re;
}
// Style ids are matched apart from names because they may join word and number with a hyphen, an
// underscore or nothing, as in "Heading1" or "heading_2".
const regex::Regex& heading_id() {
    static const regex::Regex re(R"(^(?:heading|заголовок)[-_ ]*(\d+)$)", regex::CASELESS);
    return re;
}
// "toc" must carry a number here, so "TOC Heading" is not an entry; the Russian words also match
// alone. There is no capture group, so this pattern can't be passed to number_of.
const regex::Regex& toc_name() {
    static const regex::Regex re(R"(^\s*(?:toc\s*\d+|оглавление\s*\d*|содержание\s*\d*)\s*$)", regex::CASELESS);
    return re;
}

// The value of a run of Unicode decimal digits, held at 100 (anything above 9 clamps to 9).
int digits_value(std::string_view digits) {
    int value = 0;
    for (std::size_t i = 0; i < digits.size();) {
        const int d = utf8::digit_value(utf8::next(digits, i));
        if (d < 0) break;
        // The cap is applied at each digit, so a long run can't overflow: "12345" gives 1, 12,
        // 100, 100, 100.
        value = std::min(100, value * 10 + d);
    }
    return value;
}

// Expects a pattern whose group 1 is the number. A match always ends in 1 to 9: "Heading 0" gives
// 1 and "Heading 12" gives 9; no match gives nothing.
std::optional<int> number_of(const regex::Regex& re, std::string_view text) {
    const auto m = re.find(text, 0, regex::Subject::trusted);
    if (!m) return std::nullopt;
    return clamp_level(digits_value(m->view(1)));
}

std::string lowered(std::string_view text) { return utf8::to_lower(utf8::trim(text)); }

}  // namespace

// ---- Small readers -----------------------------------------------------------------------------

std::optional<int> int_of_attr(const Element& element, Name name) {
    const auto raw = element.attr(name);
    if (!raw) return std::nullopt;
    std::string_view text = utf8::trim(*raw);
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading "+". Only
    // one is removed, so "+-5" fails the digit test below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign leaves an empty text, and all_of is true for an empty range, so emptiness needs
    // its own test.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The limit is checked on the magnitude before the sign is put back, so the results run from
    // -2147483647 to 2147483647 and the cast below can't lose anything.
    if (error != std::errc() || end != text.data() + text.size() || value > 2147483647LL) return std::nullopt;
    return static_cast<int>(negative ? -value : value);
}

std::optional<int> int_of(const Element& element) { return int_of_attr(element, w_val); }

std::optional<bool> flag_of(const Element& rpr, Name tag) {
    const Element flag = rpr.child(tag);
    // Unset must stay distinct from false: Styles::flag moves on to the parent style when unset
    // but stops at an explicit false.
    if (!flag) return std::nullopt;
    const auto value = flag.attr(w_val);
    return !(value && (*value == "0" || *value == "false" || *value == "off"));
}

std::string font_of(const Element& rpr) {
    const Element fonts = rpr.child(w_rFonts);
    for (Name name : {w_ascii, w_hAnsi, w_cs})
        if (const auto font = fonts.value(name); !font.empty()) return std::string(font);
    return "";
}

// A null numpr is fine and gives an empty NumRef. Id and level are read independently, since a
// paragraph may set only its level and take the list from its style, as numbering_of allows.
NumRef num_of(const Element& numpr) {
    NumRef ref;
    if (const auto id = numpr.child(w_numId).attr(w_val)) ref.id = std::string(*id);
    ref.level = int_of(numpr.child(w_ilvl));
    return ref;
}

int clamp_level(int level) { return std::clamp(level, 1, 9); }

std::string style_of(const Element& paragraph) {
    return std::string(paragraph.child(w_pPr).child(w_pStyle).value(w_val));
}

bool is_toc_control(const Element& sdt) {
    const Element properties = sdt.child(w_sdtPr);
    for (Name part : {w_docPartObj, w_docPartList}) {
        const auto gallery = properties.child(part).child(w_docPartGallery).value(w_val);
        if (lowered(gallery) == "table of contents") return true;
    }
    return false;
}

// The lambda for `inner` must return an optional: a dropped control gives an optional holding a
// null Element, which leaves it out, whereas nullopt would visit it. A control without
// w:sdtContent vanishes the same way. Testing `drop` first matters because calling an empty
// std::function throws.
std::vector<Element> children(const Element& element, const std::function<bool(const Element& sdt)>& drop) {
    std::vector<Element> out;
    flat_children(
        element,
        [&](const Element& child) -> std::optional<Element> {
            if (child.is(w_sdt)) return drop && drop(child) ? Element() : child.child(w_sdtContent);
            if (child.is(w_customXml)) return child;
            return std::nullopt;
        },
        [&](const Element& child) { out.push_back(child); });
    return out;
}

// ---- Styles ------------------------------------------------------------------------------------

Styles::Styles(const xml::Tree* tree) {
    // With no tree all maps stay empty, and the queries answer from the style id alone or with
    // their empty defaults.
    if (!tree) return;
    const Element root = tree->root();
    m_default_font = font_of(root.child(w_docDefaults).child(w_rPrDefault).child(w_rPr));
    for (Element style = root.first_child(); style; style = style.next_sibling()) {
        if (!style.is(w_style)) continue;
        const std::string id(style.value(w_styleId));
        if (id.empty()) continue;
        StyleRecord record;
        record.name = style.child(w_name).value(w_val);
        record.based = style.child(w_basedOn).value(w_val);
        const Element ppr = style.child(w_pPr);
        record.outline = int_of(ppr.child(w_outlineLvl));
        const Element rpr = style.child(w_rPr);
        record.font = font_of(rpr);
        if (rpr) {
            record.bold = flag_of(rpr, w_b);
            record.italic = flag_of(rpr, w_i);
        }
        record.num = num_of(ppr.child(w_numPr));
        // If several paragraph styles are marked as default, the last one wins. font() falls back
        // to this style.
        if (style.value(w_default) == "1" && style.value(w_type) == "paragraph") m_default_paragraph = id;
        // A repeated id replaces the earlier record. All records are in place before any chain is
        // built, because chains keep pointers into m_styles.
        m_styles[id] = std::move(record);
    }
}

const StyleRecord* Styles::find(std::string_view id) const {
    const auto it = m_styles.find(id);
    return it == m_styles.end() ? nullptr : &it->second;
}

// Const for callers, but the first question about an id writes to m_chains, so threads sharing one
// Styles need a lock around it.
const Styles::Chain& Styles::cached_chain(std::string_view id) const {
    if (const auto it = m_chains.find(id); it != m_chains.end()) return it->second;
    // The entry is made before the walk, so an unknown id is remembered as an empty chain.
    // References into an unordered_map survive rehashing, so chains returned earlier stay valid.
    Chain& out = m_chains[std::string(id)];
    std::set<std::string, std::less<>> seen;
    std::string at(id);
    // Cyclic basedOn references occur in real files: an id met again ends the walk.
    while (!at.empty() && seen.insert(at).second) {
        const StyleRecord* record = find(at);
        if (!record) break;
        out.push_back(record);
        at = record->based;
    }
    return out;
}

// Three sources are tried in order: a heading name anywhere in the chain, then the nearest outline
// level, then the id itself. Names come first because they state the level outright.
std::optional<int> Styles::heading_level(std::string_view id) const {
    const auto& styles = chain(id);
    // Word's own "TOC Heading" is based on Heading 1 but sets outline level 9 (body text): a style
    // nearer than any heading name that says "body text" is body text.
    bool body_text = false;
    for (const StyleRecord* style : styles) {
        // The name is tested before the same style's outline is noted, so a style itself named
        // "heading 1" stays level 1 even with outline 9; only a nearer style can veto it.
        if (const auto level = number_of(heading_name(), style->name)) return body_text ? std::nullopt : level;
        body_text = body_text || style->outline == 9;
    }
    // Outline levels count from 0 and heading levels from 1: outline 0 gives 1 and outline 8 gives
    // 9.
    for (const StyleRecord* style : styles)
        if (style->outline && *style->outline >= 0 && *style->outline <= 8) return clamp_level(*style->outline + 1);
    // This also works for an id the styles part does not define: its chain is empty, yet
    // "Heading2" still gives 2.
    return number_of(heading_id(), id);
}

bool Styles::is_toc(std::string_view id) const {
    const auto& styles = chain(id);
    return std::any_of(styles.begin(), styles.end(),
                       [](const StyleRecord* s) { return toc_name().find(s->name, 0, regex::Subject::trusted).has_value(); });
}

// A style built on a code style counts as code too, whatever its own name, because the whole chain
// is searched.
bool Styles::is_code(std::string_view id) const {
    const auto& styles = chain(id);
    return std::any_of(styles.begin(), styles.end(), [](const StyleRecord* s) {
        const std::string name = lowered(s->name);
        return std::find(CODE_STYLE_NAMES.begin(), CODE_STYLE_NAMES.end(), name) != CODE_STYLE_NAMES.end();
    });
}

// Looks through the style and its ancestors, then the default paragraph style and its ancestors,
// then the document defaults. An empty or unknown id has an empty chain and so starts at the
// second step.
std::string Styles::font(std::string_view id) const {
    for (const auto* style : chain(id))
        if (!style->font.empty()) return style->font;
    for (const auto* style : chain(m_default_paragraph))
        if (!style->font.empty()) return style->font;
    return m_default_font;
}

// The nearest explicit value decides, so a style that sets bold to false hides a bold parent.
bool Styles::flag(std::string_view id, Toggle key) const {
    for (const auto* style : chain(id)) {
        const auto& value = key == Toggle::bold ? style->bold : style->italic;
        if (value) return *value;
    }
    return false;
}

// Id and level come from the same style; one with a level but no id is passed over. An id of "0"
// also ends the search, which lets a style switch off the list it would inherit.
NumRef Styles::numbering(std::string_view id) const {
    for (const auto* style : chain(id))
        if (style->num.id) return style->num;
    return {};
}

std::optional<int> heading_level(const Reader& reader, const Element& paragraph, std::string_view style_id) {
    // The paragraph's own outline level overrides its style even when it is outside 0 to 8: a
    // value of 9 in a heading style makes the paragraph body text.
    if (const auto own = int_of(paragraph.child(w_pPr).child(w_outlineLvl))) {
        if (*own >= 0 && *own <= 8) return clamp_level(*own + 1);
        return std::nullopt;
    }
    return reader.styles.heading_level(style_id);
}

std::optional<ListRef> numbering_of(const Reader& reader, const Element& paragraph, std::string_view style_id) {
    NumRef ref = num_of(paragraph.child(w_pPr).child(w_numPr));
    // The style is asked only when the paragraph names no list. A level set on the paragraph is
    // kept and combined with the style's id.
    if (!ref.id) {
        const NumRef style = reader.styles.numbering(style_id);
        ref.id = style.id;
        if (!ref.level) ref.level = style.level;
    }
    // "0" means no list, so a paragraph can leave the list of its style. Otherwise a missing or
    // negative level becomes 0.
    if (!ref.id || *ref.id == "0") return std::nullopt;
    return ListRef{*ref.id, std::max(0, ref.level.value_or(0))};
}

// ---- Numbering ---------------------------------------------------------------------------------

Numbering::Numbering(const xml::Tree* tree, const Styles& styles) {
    if (!tree) return;
    std::unordered_map<std::string, std::string> links;  // abstract id → list style it uses
    for (Element node = tree->root().first_child(); node; node = node.next_sibling()) {
        if (node.is(w_abstractNum)) {
            const std::string id(node.value(w_abstractNumId));
            // The entry is made even if no level follows, because the link loop at the end visits
            // only definitions present in m_abstract.
            auto& levels = m_abstract[id];
            for (Element lvl = node.first_child(); lvl; lvl = lvl.next_sibling()) {
                if (!lvl.is(w_lvl)) continue;
                const auto level = int_of_attr(lvl, w_ilvl);
                const Element format = lvl.child(w_numFmt);
                if (level && format) levels[*level] = utf8::to_lower(format.value(w_val));
            }
            if (const Element link = node.child(w_numStyleLink)) links[id] = std::string(link.value(w_val));
        } else if (node.is(w_num)) {
            const std::string id(node.value(w_numId));
            if (const Element abstract = node.child(w_abstractNumId)) m_instances[id] = std::string(abstract.value(w_val));
            for (Element over = node.first_child(); over; over = over.next_sibling()) {
                if (!over.is(w_lvlOverride)) continue;
                const auto level = int_of_attr(over, w_ilvl);
                // An override counts only if it brings a level with its own number format; one
                // that merely changes the start leaves the definition's format in force.
                const Element format = over.child(w_lvl).child(w_numFmt);
                if (level && format) m_overrides[{id, *level}] = utf8::to_lower(format.value(w_val));
            }
        }
    }
    // Word keeps the levels of a list style ("1 / a / i") in the definition that defines the
    // style; a list that uses the style names it and has no levels of its own. Follow the link:
    // style → its numbering instance → that instance's definition, until one has levels.
    for (auto& [id, levels] : m_abstract) {
        std::set<std::string> seen{id};
        // Example: definition "5" links to a style whose num id is "3", and instance "3" points to
        // definition "2"; the levels of "2" are copied to "5". A definition with levels of its own
        // never enters the loop.
        for (auto link = links.find(id); levels.empty() && link != links.end();) {
            const StyleRecord* style = styles.find(link->second);
            if (!style || !style->num.id) break;
            const auto instance = m_instances.find(*style->num.id);
            // The set starts with the definition's own id, so links that lead back to it or go
            // round in a circle stop here.
            if (instance == m_instances.end() || !seen.insert(instance->second).second) break;
            const auto target = m_abstract.find(instance->second);
            if (target == m_abstract.end()) break;
            if (!target->second.empty()) levels = target->second;
            link = links.find(instance->second);
        }
    }
}

// An override for this exact level goes first, then the definition behind the instance. An id
// known to neither gives nothing.
std::optional<bool> Numbering::ordered(std::string_view num_id, int level) const {
    std::optional<std::string> format;
    if (const auto over = m_overrides.find({std::string(num_id), level}); over != m_overrides.end()) {
        format = over->second;
    } else if (const auto instance = m_instances.find(std::string(num_id)); instance != m_instances.end()) {
        if (const auto abstract = m_abstract.find(instance->second); abstract != m_abstract.end() && !abstract->second.empty()) {
            const auto& levels = abstract->second;
            const auto it = levels.find(level);
            // A level the definition lacks takes the format of its highest known level: with
            // levels 0 to 2, level 5 reads level 2. The emptiness test above is what makes
            // rbegin() valid.
            format = it != levels.end() ? it->second : levels.rbegin()->second;
        }
    }
    if (!format) return std::nullopt;
    // Formats were lowered when stored, so plain comparison is enough. Everything but "bullet" and
    // "none" counts as numbered.
    return *format != "bullet" && *format != "none";
}

}  // namespace zabrel::docx
