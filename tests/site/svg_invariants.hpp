#pragma once
// What a cleaned SVG must never hold, read back with the same XML reader: a script, embedding or
// animation element in any namespace, an event attribute, a reference that is not "#fragment" or
// an image data address, url(…) to anything else, a comment, a processing instruction or a
// document type. The unit tests and the fuzz target share it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/svg.hpp"

namespace zabrel::site::svg::testing {

class Invariants final : public Handler {
public:
    bool start(const Name& element, const std::vector<Attribute>& attributes) override {
        const std::string name = lower(element.local);
        if (!m_root) {
            m_root = true;
            if (name != "svg") fault("the root is <" + std::string(element.local) + ">");
        }
        for (std::string_view bad : {"script", "foreignobject", "iframe", "embed", "object", "handler", "set"})
            if (name == bad) fault("a <" + std::string(element.local) + "> element");
        if (name.starts_with("animate")) fault("an animation element");
        if (!element.ns.empty() && element.ns != SVG_NS) fault("an element of " + std::string(element.ns));
        for (const auto& attribute : attributes) {
            const std::string key = lower(attribute.name.local);
            if (key.starts_with("on")) fault("an event attribute " + key);
            if (key == "href" && !safe_reference(attribute.value)) fault("a reference " + std::string(attribute.value));
            if (key == "src") fault("a src attribute");
            // A reference is checked as one above ("#javascript:x" is a fragment like any other).
            if (key != "href" && !local_references_only(attribute.value)) fault("a url() to elsewhere in " + key);
        }
        m_style = name == "style";
        return true;
    }
    bool end(const Name&) override {
        if (m_style && !local_references_only(m_text)) fault("a url() to elsewhere in a style sheet");
        if (m_style && lower(m_text).find("@import") != std::string::npos) fault("an @import");
        m_style = false;
        m_text.clear();
        return true;
    }
    bool text(std::string_view text) override {
        if (m_style) m_text += text;
        return true;
    }

    std::optional<std::string> fault_found;

    // The first fault of a cleaned text, or nothing.
    static std::optional<std::string> check(std::string_view cleaned) {
        if (cleaned.find("<?") != std::string_view::npos) return "a processing instruction";
        if (cleaned.find("<!") != std::string_view::npos) return "a comment, document type or CDATA section";
        Invariants invariants;
        if (const auto failure = read(cleaned, invariants)) return "not well-formed: " + *failure;
        if (!invariants.m_root) return "no root element";
        return invariants.fault_found;
    }

private:
    static std::string lower(std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    void fault(std::string what) {
        if (!fault_found) fault_found = std::move(what);
    }
    bool m_root = false;
    bool m_style = false;
    std::string m_text;
};

}  // namespace zabrel::site::svg::testing
