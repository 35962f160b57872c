// Turns the bytes of one XML part into a flat tree and lets callers walk it through light Element
// handles. parse_xml checks the bytes and feeds them to Expat, whose callbacks in Builder append
// nodes, attributes and text to the shared vectors and the text pool of the Tree. Everything is
// linked by index or offset, never by pointer, because those containers move as they grow. Names
// are interned to numbers, so a lookup compares integers. Handles and the text views they return
// point into the Tree, which must outlive them.
#define XML_DTD 1  // the packaged Expat is built with it; it declares the expansion guard
#include "docx/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/utf8.hpp"
#include "docx/docx.hpp"

namespace zabrel::docx::xml {

namespace {

// Several addresses may share one Ns, which is how both spellings of a Word namespace end up with
// the same interned names.
struct KnownUri {
    std::string_view uri;
    Ns ns;
};

// Word writes the transitional namespaces; "Strict Open XML" documents use the purl.oclc.org
// twins for the same elements.
constexpr std::array<KnownUri, 16> KNOWN_URIS = {{
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Ns::w},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", Ns::w},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Ns::r},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", Ns::r},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", Ns::a},
    {"http://purl.oclc.org/ooxml/drawingml/main", Ns::a},
    {"urn:schemas-microsoft-com:vml", Ns::v},
    {"urn:schemas-microsoft-com:office:office", Ns::o},
    {"http://purl.org/dc/elements/1.1/", Ns::dc},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", Ns::mc},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", Ns::wp},
    {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", Ns::wp},
    {"http://schemas.openxmlformats.org/drawingml/2006/picture", Ns::pic},
    {"http://purl.oclc.org/ooxml/drawingml/picture", Ns::pic},
    {"http://schemas.openxmlformats.org/package/2006/relationships", Ns::rels},
    {"", Ns::none},
}};

// Expat's most common complaints in the writer's language; the rest keep Expat's own words.
std::string error_text(XML_Error code) {
    switch (code) {
    case XML_ERROR_NO_MEMORY: return "не хватило памяти";
    case XML_ERROR_SYNTAX: return "синтаксическая ошибка";
    case XML_ERROR_NO_ELEMENTS: return "текст оборван или пуст";
    case XML_ERROR_INVALID_TOKEN: return "недопустимый знак";
    case XML_ERROR_UNCLOSED_TOKEN: return "тег не закрыт";
    case XML_ERROR_PARTIAL_CHAR: return "знак оборван";
    case XML_ERROR_TAG_MISMATCH: return "закрывающий тег не совпадает с открывающим";
    case XML_ERROR_DUPLICATE_ATTRIBUTE: return "атрибут повторён";
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: return "лишний текст после конца документа";
    case XML_ERROR_UNDEFINED_ENTITY: return "ссылка на неизвестную сущность";
    case XML_ERROR_BAD_CHAR_REF: return "ссылка на недопустимый знак";
    case XML_ERROR_UNBOUND_PREFIX: return "приставка пространства имён не объявлена";
    case XML_ERROR_MISPLACED_XML_PI: return "объявление XML не в начале";
    case XML_ERROR_UNCLOSED_CDATA_SECTION: return "раздел CDATA не закрыт";
    case XML_ERROR_INCORRECT_ENCODING:
    case XML_ERROR_UNKNOWN_ENCODING: return "неверная кодировка";
    default: return XML_ErrorString(code);
    }
}

// Upper and lower case are treated alike, so "<!DocType" is found. The search looks at bytes, not
// structure, so the same letters inside a comment or CDATA section count as well.
bool has_doctype(std::string_view text) noexcept {
    // "!" is rare in XML (comments, CDATA, declarations), so it is what the search looks for.
    static constexpr std::string_view rest = "doctype";
    for (std::size_t at = text.find('!'); at != std::string_view::npos; at = text.find('!', at + 1)) {
        // These tests also guard the indexing: at == 0 has no character before it, and the length
        // test keeps at + 1 + k inside the text.
        if (at == 0 || text[at - 1] != '<' || text.size() - at - 1 < rest.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < rest.size() && same; ++k) {
            char c = text[at + 1 + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == rest[k];
        }
        if (same) return true;
    }
    return false;
}

// State of one parse, handed to the static callbacks as Expat's user data. `open` and `last_child`
// grow and shrink together, so their last entries describe the same element. parse_xml fills the
// members by position, so their order matters there.
struct Builder {
    Tree& tree;
    XML_Parser parser;
    std::vector<std::uint32_t> open;        // the elements not yet closed, outermost first
    std::vector<std::uint32_t> last_child;  // for each open element, its last child so far
    std::string refusal;                    // set when a handler stopped the parse
    std::string cached_uri;
    Ns cached_ns = Ns::none;
    bool has_cache = false;

    std::uint32_t intern(const char* expanded) {
        // Expat joins namespace and local name with the separator given to XML_ParserCreateNS:
        // "uri\x01p" splits into "uri" and "p". A name without the separator has no namespace.
        const char* cut = std::strchr(expanded, '\x01');
        if (!cut) return tree.intern(Ns::none, expanded);
        const std::string_view uri(expanded, static_cast<std::size_t>(cut - expanded));
        // has_cache tells "nothing cached yet" from a cached empty address, which the strings
        // alone could not.
        if (!has_cache || uri != cached_uri) {
            // A part mostly uses one namespace after another, so the last one mostly hits.
            cached_ns = namespace_of(uri);
            cached_uri = uri;
            has_cache = true;
        }
        return tree.intern(cached_ns, cut + 1);
    }

    // Returns an offset, not a pointer, since appending may move the pool.
    std::uint32_t store(std::string_view text) {
        const auto at = static_cast<std::uint32_t>(tree.pool.size());
        tree.pool.append(text);
        return at;
    }

    // Callbacks can't return an error to Expat, so the reason is left in `refusal` for parse_xml.
    // The first reason is kept, and XML_FALSE makes the stop final rather than a pause.
    void stop(std::string why) {
        if (refusal.empty()) refusal = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    static void on_start(void* self_, const XML_Char* name, const XML_Char** atts) {
        auto& self = *static_cast<Builder*>(self_);
        // Expat may still deliver some callbacks after a stop, so a refused parse must not go on
        // building.
        if (!self.refusal.empty()) return;
        // The root counts as the first level: with MAX_DEPTH elements open, the next one is
        // refused.
        if (self.open.size() >= MAX_DEPTH) {
            self.stop("элементы вложены глубже " + std::to_string(MAX_DEPTH) + " уровней");
            return;
        }
        Tree& tree = self.tree;
        // This is the place the node will take when it is pushed below; nothing in between may add
        // a node, or the links would point to the wrong one.
        const auto index = static_cast<std::uint32_t>(tree.nodes.size());
        Node node;
        node.name = self.intern(name);
        // Only names known in advance have a counter; names met while parsing get ids from
        // KNOWN_NAMES upwards, beyond the end of `counts`.
        if (node.name < KNOWN_NAMES) ++tree.counts[node.name];
        node.attrs = static_cast<std::uint32_t>(tree.attrs.size());
        // Expat passes names and values in turn, ended by a null pointer. They are stored in one
        // stretch, so the node needs only the start and the count.
        for (const XML_Char** a = atts; a[0]; a += 2) {
            const std::uint32_t attr_name = self.intern(a[0]);
            const std::string_view value(a[1]);
            tree.attrs.push_back({attr_name, self.store(value), static_cast<std::uint32_t>(value.size())});
        }
        node.attr_count = static_cast<std::uint32_t>(tree.attrs.size()) - node.attrs;
        if (!self.open.empty()) {
            node.parent = self.open.back();
            // The first child goes into the parent's `first`, later ones into the `next` of the
            // child before: children 1 and 2 of node 0 give nodes[0].first = 1 and nodes[1].next =
            // 2. The reference must be used up before the push_back on last_child below, which may
            // move the vector.
            std::uint32_t& last = self.last_child.back();
            if (last == NO_NODE) tree.nodes[node.parent].first = index;
            else tree.nodes[last].next = index;
            last = index;
        }
        tree.nodes.push_back(node);
        self.open.push_back(index);
        self.last_child.push_back(NO_NODE);
    }

    static void on_end(void* self_, const XML_Char*) {
        auto& self = *static_cast<Builder*>(self_);
        // After a stop, an end tag may arrive for an element that was never recorded; pop_back on
        // an empty vector would be undefined.
        if (self.open.empty()) return;
        self.open.pop_back();
        self.last_child.pop_back();
    }

    // Expat may split one stretch of text over several calls, so pieces are joined here.
    static void on_text(void* self_, const XML_Char* s, int len) {
        auto& self = *static_cast<Builder*>(self_);
        if (self.open.empty() || len <= 0) return;
        Node& node = self.tree.nodes[self.open.back()];
        std::string& pool = self.tree.pool;
        const std::string_view piece(s, static_cast<std::size_t>(len));
        if (node.text_size == 0) {
            node.text = self.store(piece);
            node.text_size = static_cast<std::uint32_t>(piece.size());
        } else if (node.text + node.text_size == pool.size()) {
            // The element's text still ends the pool, so nothing was stored since and the piece
            // can simply be added.
            pool.append(piece);
            node.text_size += static_cast<std::uint32_t>(piece.size());
        } else {
            // Text on both sides of a child: the element's text moves to the end so that it stays
            // one stretch.
            std::string joined = pool.substr(node.text, node.text_size);
            // For <p>ab<b>cd</b>ef</p> the pool is "abcd" when "ef" arrives; "abef" is appended,
            // and p then starts at 4 with size 4. The old "ab" stays in the pool unused.
            joined.append(piece);
            node.text = self.store(joined);
            node.text_size = static_cast<std::uint32_t>(joined.size());
        }
    }

    // Second line behind the refusal of document type declarations: should one get through,
    // no entity is ever declared.
    static void on_doctype(void* self_, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Builder*>(self_)->stop("объявлен тип документа");
    }
    static void on_entity(void* self_, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
        static_cast<Builder*>(self_)->stop("объявлена сущность");
    }
};

// Lets a unique_ptr own the parser, so it is freed on the throwing paths of parse_xml too.
struct ParserFree {
    void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

}  // namespace

// All unlisted namespaces share Ns::other, so equal local names from two of them get the same id.
Ns namespace_of(std::string_view uri) noexcept {
    for (const auto& known : KNOWN_URIS)
        if (known.uri == uri) return known.ns;
    return Ns::other;
}

// Known names go in first, so their ids are their positions in ZABREL_DOCX_NAMES, and child() and
// attr() can compare ids with Name constants directly. Their text is string literals and needs no
// owned copy.
Tree::Tree() : counts(KNOWN_NAMES, 0) {
    names.reserve(KNOWN_NAMES + 64);
#define ZABREL_DOCX_NAME_INFO(ns_, local_) names.push_back({Ns::ns_, #local_});
    ZABREL_DOCX_NAMES(ZABREL_DOCX_NAME_INFO)
#undef ZABREL_DOCX_NAME_INFO
    for (std::uint32_t id = 0; id < names.size(); ++id) m_lookup[static_cast<int>(names[id].ns)].emplace(names[id].local, id);
}

// The same namespace and local name always give the same id within one tree; a new pair takes the
// next free one.
std::uint32_t Tree::intern(Ns ns, std::string_view local) {
    auto& lookup = m_lookup[static_cast<int>(ns)];
    if (auto it = lookup.find(local); it != lookup.end()) return it->second;
    // The incoming text belongs to Expat and lasts only for the callback, so it is copied. `names`
    // and the lookup hold views of that copy, so m_owned must keep its strings in place as it
    // grows.
    const std::string& owned = m_owned.emplace_back(local);
    const auto id = static_cast<std::uint32_t>(names.size());
    names.push_back({ns, owned});
    lookup.emplace(owned, id);
    return id;
}

// Unlike its neighbours this makes no null test: callers must check the element first.
std::uint32_t Element::name() const noexcept { return m_tree->nodes[m_index].name; }
Ns Element::ns() const noexcept { return *this ? m_tree->names[name()].ns : Ns::none; }
std::string_view Element::local() const noexcept { return *this ? m_tree->names[name()].local : std::string_view(); }

// A missing attribute gives nothing, while one that is present but empty gives an empty view.
std::optional<std::string_view> Element::attr(Name wanted) const noexcept {
    if (!*this) return std::nullopt;
    const Node& node = m_tree->nodes[m_index];
    for (std::uint32_t k = 0; k < node.attr_count; ++k) {
        const Attr& a = m_tree->attrs[node.attrs + k];
        // The pool is turned into a view before substr; std::string::substr would return a
        // temporary and leave the result dangling.
        if (a.name == wanted) return std::string_view(m_tree->pool).substr(a.value, a.size);
    }
    return std::nullopt;
}

// Only the element's own text, joined across its children; text inside the children is not
// included.
std::string_view Element::text() const noexcept {
    if (!*this) return {};
    const Node& node = m_tree->nodes[m_index];
    return std::string_view(m_tree->pool).substr(node.text, node.text_size);
}

Element Element::parent() const noexcept { return *this ? Element(m_tree, m_tree->nodes[m_index].parent) : Element(); }
// A missing link gives a handle that tests false, which is what ends the sibling loops.
Element Element::first_child() const noexcept { return *this ? Element(m_tree, m_tree->nodes[m_index].first) : Element(); }
Element Element::next_sibling() const noexcept { return *this ? Element(m_tree, m_tree->nodes[m_index].next) : Element(); }

// Looks at direct children only and returns the first match. A null element has no children, so
// calls can be chained without testing each step.
Element Element::child(Name wanted) const noexcept {
    for (Element c = first_child(); c; c = c.next_sibling())
        if (c.name() == wanted) return c;
    return {};
}

// The next element in document order below `root`; with `enter` false the current element's
// subtree is skipped.
Element Element::following(const Element& root, bool enter) const noexcept {
    if (!*this) return {};
    const auto& nodes = m_tree->nodes;
    if (enter && nodes[m_index].first != NO_NODE) return {m_tree, nodes[m_index].first};
    // Climbs until an ancestor has a next sibling. The test against root comes before its sibling
    // is looked at, so the walk never leaves the subtree: from the last leaf it climbs to root and
    // returns null.
    for (std::uint32_t at = m_index; at != root.m_index && at != NO_NODE; at = nodes[at].parent)
        if (nodes[at].next != NO_NODE) return {m_tree, nodes[at].next};
    return {};
}

std::unique_ptr<Tree> parse_xml(std::string_view data, std::string_view part) {
    // A part in UTF-16 or UTF-32 reads as UTF-8 full of zero bytes, with or without a byte-order
    // mark, so the zero test keeps it from reaching the parser unseen.
    if (!utf8::is_valid(data) || std::memchr(data.data(), 0, data.size()))
        throw BadDocx(std::string(NOT_UTF8));
    // Without a document type declaration no entity can be declared, so nothing can expand.
    if (has_doctype(data)) throw BadDocx(std::string(HAS_DOCTYPE));

    // The tree lives on the heap so that its address stays the same when the pointer is returned;
    // the handles store that address.
    auto tree = std::make_unique<Tree>();
    // The encoding is fixed, whatever the XML declaration claims: the bytes were checked above.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", '\x01'));
    if (!parser) throw BadDocx(std::string(UNREADABLE) + ": " + error_text(XML_ERROR_NO_MEMORY));
    Builder builder{*tree, parser.get(), {}, {}, {}, {}, Ns::none, false};
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), Builder::on_start, Builder::on_end);
    XML_SetCharacterDataHandler(parser.get(), Builder::on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), Builder::on_doctype);
    XML_SetEntityDeclHandler(parser.get(), Builder::on_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // The expansion factor is judged only after 1 MiB (1 << 20 bytes) has been processed, so small
    // parts are not held to the limit of 10 set next.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 1u << 20);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 10.0f);
    // Rough guesses that only save reallocations: 4,000,000 bytes reserve room for 100,000 nodes.
    // Both containers still grow if the guess is low.
    tree->nodes.reserve(data.size() / 40);
    tree->pool.reserve(data.size() / 3);

    // Expat takes an int length: a part of at most MAX_PART goes in one piece, larger in several.
    constexpr std::size_t piece = std::size_t(1) << 30;
    std::size_t at = 0;
    XML_Status status = XML_STATUS_OK;
    // The body runs at least once, so empty input still reaches Expat with `last` set and is
    // reported as an error instead of giving an empty tree.
    do {
        const std::size_t size = std::min(piece, data.size() - at);
        // Expat must hear exactly once that the input ends; with 2.5 GiB the pieces are 1, 1 and
        // 0.5 GiB, and only the third is the last.
        const bool last = at + size == data.size();
        status = XML_Parse(parser.get(), data.data() + at, static_cast<int>(size), last);
        at += size;
    } while (status == XML_STATUS_OK && at < data.size());

    if (status != XML_STATUS_OK || !builder.refusal.empty()) {
        // The position must be read while the parser is still alive. Expat counts lines from 1 but
        // columns from 0, hence the + 1 on the column.
        std::string where;
        if (!part.empty()) where = std::string(part) + ", ";
        where += "строка " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", позиция " +
                 std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1) + ": ";
        // A refusal goes before Expat's own code, which after a stop would say only that parsing
        // was aborted.
        const std::string why = builder.refusal.empty() ? error_text(XML_GetErrorCode(parser.get())) : builder.refusal;
        throw BadDocx(std::string(UNREADABLE) + ": " + where + why);
    }
    return tree;
}

}  // namespace zabrel::docx::xml
