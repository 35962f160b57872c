#pragma once
// Vector images made safe to show. An SVG reaches the published site and the editor's own origin,
// where a browser opened on it directly would run its scripts and fetch what it names, so what is
// kept is plain drawing: the text is read as XML and written anew from what is allowed, never
// patched in place. The icon check reads icon bodies with the same reader.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zabrel::site::svg {

inline constexpr std::string_view SVG_NS = "http://www.w3.org/2000/svg";
inline constexpr std::string_view XLINK_NS = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";
// The refusal of a text that is no drawing, or one that cannot be read safely.
inline constexpr std::string_view NOT_SVG = "Это не похоже на SVG";

// The SVG with everything that runs or reaches out removed. First the old text rules: script
// elements with their content, foreignObject, iframe, embed, object, handler, set and animate…
// elements, event attributes, href and xlink:href to web addresses or data other than images.
// Then the rest is read as XML and written again keeping only: elements of the SVG namespace
// (or of none) from the drawing allow-list, attributes without a namespace that are no event
// attributes, xlink:href, xlink:title, xml:space and xml:lang; every href only "#fragment" or a
// Base64 data address of a PNG, JPEG, GIF or WebP picture; url(…) in styles and attributes only
// to "#fragment" (others become none), @import removed. Comments, processing instructions and a
// document type without an internal subset are dropped. InvalidValue NOT_SVG when the text is
// not well-formed XML, declares entities or an internal subset, or its root is no svg element.
std::string clean(std::string_view text);

// A name as the reader reports it: the namespace (empty for none), the local name, and the
// prefix it was written with (empty for none).
struct Name {
    std::string_view ns, local, prefix;
    // "prefix:local", or the local name alone.
    std::string written() const;
};
struct Attribute {
    Name name;
    std::string_view value;  // entities and character references already decoded
};

// What the reader reports, in document order. A handler answers false to stop the reading.
class Handler {
public:
    virtual ~Handler() = default;
    virtual bool start(const Name& element, const std::vector<Attribute>& attributes) = 0;
    virtual bool end(const Name& element) = 0;
    virtual bool text(std::string_view text) = 0;
};

// Reads UTF-8 XML with namespaces (whatever encoding it declares) and no external access.
// Nothing on success; the reason otherwise: not well-formed, an internal document-type subset,
// an entity declaration, an unknown entity, or a handler that stopped.
std::optional<std::string> read(std::string_view text, Handler& handler);

// Whether a reference is "#fragment" or a Base64 data address of a PNG, JPEG, GIF or WebP picture
// (white space around it allowed).
bool safe_reference(std::string_view value);
// Whether every url(…) in a style text or attribute value reaches a "#fragment", and nothing in
// it could reach out some other way (escapes, image-set, expressions).
bool local_references_only(std::string_view css);
// A style text with @import rules removed and url(…) to anything but "#fragment" made `none`;
// nothing when it cannot be made safe (escapes, image-set, expressions).
std::optional<std::string> clean_css(std::string_view css);

}  // namespace zabrel::site::svg
