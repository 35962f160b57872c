// The icon check on any bytes, as a body and as a whole SVG file: it accepts or refuses with a
// message, and an accepted body, read as the page's markup, holds only the allowed drawing
// elements and no event attribute, href or url() to anything but "#fragment" — also where a
// slash stands for the blank before an attribute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "projects/errors.hpp"
#include "site/icons.hpp"
#include "site/svg.hpp"

namespace {

using namespace zabrel;

// An oracle of its own: what an icon body may hold, read back element by element.
class Drawing final : public site::svg::Handler {
public:
    bool start(const site::svg::Name& element, const std::vector<site::svg::Attribute>& attributes) override {
        if (m_depth++ == 0) return true;
        std::string name = lower(element.local);
        bool allowed = false;
        for (const char* tag : {"g", "line", "path", "rect", "circle", "ellipse", "polygon", "polyline"}) allowed |= name == tag;
        if (!allowed || element.ns != site::svg::SVG_NS) std::abort();
        for (const auto& attribute : attributes) {
            const std::string key = lower(attribute.name.local);
            if (!attribute.name.ns.empty() || key.starts_with("on") || key == "href" || key == "style" || key == "id" ||
                key == "class" || key == "src")
                std::abort();
            if (!site::svg::local_references_only(attribute.value)) std::abort();
        }
        return true;
    }
    bool end(const site::svg::Name&) override {
        --m_depth;
        return true;
    }
    bool text(std::string_view) override { return true; }

private:
    static std::string lower(std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    int m_depth = 0;
};

void check_accepted(const std::string& body) {
    // The page's HTML reader also takes a slash for the blank before an attribute.
    static const regex::Regex EVENT(R"([\s/]on[a-z]+\s*=)", regex::CASELESS);
    if (EVENT.search(body, regex::Subject::trusted)) std::abort();
    Drawing drawing;
    if (site::svg::read("<svg xmlns=\"" + std::string(site::svg::SVG_NS) + "\">" + body + "</svg>", drawing)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool whole : {false, true}) {
        try {
            check_accepted(whole ? site::icons::extract_body(text) : site::icons::validate_body(text));
        } catch (const InvalidValue& refusal) {
            if (std::string_view(refusal.what()).empty()) std::abort();
        }
    }
    return 0;
}
