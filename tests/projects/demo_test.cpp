// The demo project that ships with the program: it loads, its pages are in the form the editor
// writes, and every image and link in it leads somewhere.
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/regex.hpp"
#include "projects/project.hpp"
#include "projects/slug.hpp"
#include "projects/temp_folder.hpp"

namespace zabrel::project {
namespace {

// The tests read the demo in place. The one that saves works on a copy, so a test run leaves the
// source tree unchanged.
const fs::path DEMO = fs::path(ZABREL_SOURCE_DIR) / "examples" / "demo";

// Splits at each line break and keeps empty lines. The part after the last break counts as a line
// even when it is empty: "a\nb\n" gives "a", "b" and "", and an empty text gives one empty line.
// That is why the loop runs while start equals the size.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The anchors of a page's headings, code blocks left out.
std::set<std::string> anchors_of(const std::string& text) {
    static const regex::Regex heading("^#{1,6} +(.*)$");
    static const regex::Regex fence("^ *(`{3,})");
    std::set<std::string> out;
    // The number of backticks in the fence that is open, or 0 outside code. A fence closes at a
    // line with at least as many, so after four backticks a line of three is still code, and a #
    // line below it gives no anchor.
    std::size_t open_fence = 0;
    for (const auto& line : lines_of(text)) {
        if (auto m = fence.find(line)) {
            if (open_fence == 0) {
                open_fence = m->view(1).size();
            } else if (m->view(1).size() >= open_fence) {
                open_fence = 0;
            }
            // A fence line opens, closes or belongs to code, so it is not tried as a heading.
            continue;
        }
        if (open_fence == 0)
            if (auto m = heading.find(line)) out.insert(slug::anchor(m->str(1)));
    }
    return out;
}

struct Page {
    fs::path path;
    std::string text;
};

// Reads the .md files exactly one level below the content folder. files::list also runs on
// sections.json, which lies beside the section folders.
std::vector<Page> pages_of(const Document& document) {
    std::vector<Page> out;
    for (const auto& section : files::list(document.content()))
        for (const auto& file : files::list(section))
            if (file.extension() == ".md") out.push_back({file, files::read(file)});
    return out;
}

// Width of a PNG, a WebP or an SVG by its header; nothing for anything else.
std::optional<unsigned> width_of(const std::string& data, const fs::path& file) {
    // After the 8 bytes of signature come the length and the name of the first chunk, 4 bytes
    // each, so the width is at 16 to 19 with the highest byte first: 00 00 01 2C is 300. The casts
    // to uint8_t stop bytes above 127 from turning negative.
    if (data.starts_with("\x89PNG\r\n\x1a\n") && data.size() > 24)
        return (unsigned(uint8_t(data[16])) << 24) | (unsigned(uint8_t(data[17])) << 16) |
               (unsigned(uint8_t(data[18])) << 8) | unsigned(uint8_t(data[19]));
    // Reads lossy WebP, whose chunk name ends in a space. The width is the low 14 bits of two
    // bytes, lowest byte first: 2C 41 reads as 0x412C, and the mask leaves 0x012C, or 300. The two
    // bits above hold a scale. The other WebP kinds fall through to nothing, and the image test
    // then fails.
    if (data.starts_with("RIFF") && data.substr(8, 4) == "WEBP" && data.substr(12, 4) == "VP8 " && data.size() > 30)
        return (unsigned(uint8_t(data[26])) | (unsigned(uint8_t(data[27])) << 8)) & 0x3FFF;
    // The match stays inside the opening svg tag, and the blank needed before the name keeps
    // stroke-width out. The value must be plain digits: "24" counts, "24px" does not.
    static const regex::Regex svg_width("<svg\\b[^>]*\\swidth=\"(\\d+)\"");
    if (file.extension() == ".svg")
        if (auto m = svg_width.find(data)) return static_cast<unsigned>(std::stoul(m->str(1)));
    return std::nullopt;
}

TEST(Demo, LoadsWithTwoReadyDocuments) {
    const Project project = Project::load(DEMO);
    EXPECT_EQ(project.title(), "Маршрут");
    EXPECT_EQ(project.setting("accent"), "#2f6fdf");
    // The logo setting is a name inside the images folder, not a path from the project's root.
    EXPECT_TRUE(fs::is_regular_file(project.images() / project.setting("logo")));
    EXPECT_FALSE(project.needs_migration());
    const auto documents = project.documents();
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].title(), "Руководство пользователя");
    EXPECT_EQ(documents[1].title(), "Руководство администратора");
    for (const auto& document : documents) {
        SCOPED_TRACE(document.id);
        EXPECT_TRUE(document.is_ready());
        EXPECT_EQ(document.page_count(), 4);
    }
}

TEST(Demo, SavingTheSettingsChangesNoByte) {
    zabrel::testing::TempFolder dir;
    files::copy_tree(DEMO, dir / "demo");
    const Project project = Project::load(dir / "demo");
    // Loading and saving at once must give back the same bytes, so the demo has to be kept in
    // exactly the form the program writes: its key order, quotes and comment lines. The loop then
    // compares each file of the original with its copy.
    project.save();
    for (const auto& document : project.documents()) document.save();
    for (const auto& entry : fs::recursive_directory_iterator(DEMO)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), DEMO);
        SCOPED_TRACE(relative.string());
        EXPECT_EQ(files::read(dir / "demo" / relative), files::read(entry.path()));
    }
}

TEST(Demo, SectionsHaveFoldersAndPagesHaveTheWrittenHeader) {
    // Fixes the order of the three keys, an order number without a leading zero, and exactly one
    // empty line between the header and the text, because the character after the two line breaks
    // may not be another break.
    static const regex::Regex header("^---\ntitle: [^\n]+\nsummary: [^\n]+\norder: [1-9][0-9]*\n---\n\n[^\n]");
    for (const auto& document : Project::load(DEMO).documents()) {
        const Json sections = *json::read_file(document.sections_file());
        // Reading the sections and writing them out again must give the same text, so an edit by
        // hand with other indents or spacing fails here.
        EXPECT_EQ(files::read(document.sections_file()), json::dump_file(sections));
        for (const auto& section : sections) {
            const std::string id = section["id"];
            SCOPED_TRACE(id);
            EXPECT_TRUE(slug::slug_ok(id));
            EXPECT_TRUE(fs::is_directory(document.content() / id));
            EXPECT_FALSE(json::text_field(section, "title").empty());
            EXPECT_FALSE(json::text_field(section, "blurb").empty());
        }
        for (const auto& page : pages_of(document)) {
            SCOPED_TRACE(page.path.string());
            EXPECT_TRUE(slug::slug_ok(page.path.stem().string()));
            EXPECT_TRUE(header.search(page.text));
            EXPECT_TRUE(page.text.ends_with("\n"));
            EXPECT_FALSE(page.text.ends_with("\n\n"));
            EXPECT_EQ(page.text.find('\r'), std::string::npos);
            EXPECT_EQ(page.text.find("\n\n\n"), std::string::npos);  // one empty line between blocks
            for (const auto& line : lines_of(page.text)) EXPECT_FALSE(line.ends_with(" ")) << line;
        }
    }
}

TEST(Demo, EveryImageExistsAndIsOfAKindTheSiteShows) {
    // Group 1 is the path as the page writes it. Group 2 is the part after img/, which is looked
    // up in the project's images folder.
    static const regex::Regex image("!\\[[^\\]]*\\]\\((img/([^)\\s]+))\\)");
    const Project project = Project::load(DEMO);
    // A set, so an image used on several pages is checked once and counts once towards the three
    // wanted below.
    std::set<std::string> used;
    for (const auto& document : project.documents())
        for (const auto& page : pages_of(document))
            for (const auto& m : image.find_all(page.text)) used.insert(m.str(2));
    // The starting values lie at the far ends, so the first image replaces both. The bounds below
    // then ask for a wide and a narrow image among those in use.
    unsigned widest = 0, narrowest = 100000;
    for (const auto& name : used) {
        SCOPED_TRACE(name);
        const fs::path file = project.images() / name;
        ASSERT_TRUE(fs::is_regular_file(file));
        const auto width = width_of(files::read(file), file);
        ASSERT_TRUE(width.has_value()) << "not a PNG, WebP or SVG";
        widest = std::max(widest, *width);
        narrowest = std::min(narrowest, *width);
    }
    EXPECT_GE(used.size(), 3u);
    EXPECT_GE(widest, 300u);     // a screenshot
    EXPECT_LT(narrowest, 300u);  // an icon
}

TEST(Demo, EveryLinkBetweenPagesLeadsToAPageAndHeading) {
    // Group 1 is a page file and group 2 an anchor with its #, and either may be missing.
    // Addresses that do not end in .md and have no anchor straight after it, such as those of
    // images, do not match at all.
    static const regex::Regex link("\\]\\(([^)#\\s]*\\.md)?(#[^)\\s]*)?\\)");
    int checked = 0;
    for (const auto& document : Project::load(DEMO).documents()) {
        const fs::path content = fs::weakly_canonical(document.content());
        for (const auto& page : pages_of(document)) {
            for (const auto& m : link.find_all(page.text)) {
                // With both groups optional an empty "]()" matches too. It names no target, so it
                // is passed over.
                if (!m.matched(1) && !m.matched(2)) continue;
                SCOPED_TRACE(page.path.filename().string() + " → " + m.str());
                fs::path target = page.path;
                // Relative links start from the folder of the page they stand in. A link that is
                // just an anchor keeps the page itself as its target.
                if (m.matched(1)) target = fs::weakly_canonical(page.path.parent_path() / m.str(1));
                ASSERT_TRUE(fs::is_regular_file(target));
                // Taken relative to the content folder, a target outside it begins with "..", so a
                // link into the other document fails even though the file exists.
                const auto relative = fs::relative(target, content).string();
                EXPECT_FALSE(relative.starts_with("..")) << "a link leaves its document";
                // The anchor is compared without its #, against anchors made by slug::anchor from
                // the target's headings.
                if (m.matched(2)) EXPECT_TRUE(anchors_of(files::read(target)).contains(m.str(2).substr(1)));
                ++checked;
            }
        }
    }
    // Without this floor the test would pass with no links found, for instance after a slip in the
    // pattern.
    EXPECT_GE(checked, 8);
}

TEST(Demo, UsesEveryKindOfBlock) {
    std::string all;
    for (const auto& document : Project::load(DEMO).documents())
        for (const auto& page : pages_of(document)) all += page.text;
    // The patterns run over the Markdown source of all pages joined together, so one use anywhere
    // in the demo is enough. Some span lines: "a bullet among numbered items" wants a numbered
    // line, then "- ", then a line that starts again at "1. ".
    struct Feature {
        std::string name, pattern;
    } features[] = {
        {"heading of level 2", "^## \\S"},
        {"heading of level 3", "^### \\S"},
        {"strong", "\\*\\*[^*\\s][^*]*\\*\\*"},
        {"emphasis with stars", "(?<!\\*)\\*[^*\\s][^*]*(?<!\\s)\\*(?!\\*)"},
        {"emphasis with underscores", "(?<!\\w)_[^_\\s]+_(?!\\w)"},
        {"inline code", "`[^`\\n]+`"},
        {"link to another page with an anchor", "\\]\\([^)]+\\.md#[^)]+\\)"},
        {"link inside the page", "\\]\\(#[^)]+\\)"},
        {"bulleted list with sub-items", "^- .*\\n    - "},
        {"numbered list with numbered sub-items", "^\\d+\\. .*\\n    1\\. "},
        {"a bullet among numbered items", "^\\d+\\. .*\\n- .*\\n1\\. "},
        {"blocks inside an item", "^\\d+\\. .*\\n\\n    \\S"},
        {"table with alignment", "^\\|(:?-{3}:?\\|)*(:-{3}|-{3}:)"},
        {"table without alignment", "^\\|---\\|---\\|"},
        {"code with a language", "^```[a-z]+$"},
        {"code with a longer fence", "^````[a-z]*$"},
        {"note", "^:::note$"},
        {"warning", "^:::warning$"},
        {"tip", "^:::tip$"},
        {"callout inside a callout", ":::warning\\n[^\\n]*\\n\\n:::tip\\n"},
        {"list inside a callout", ":::warning\\n[^\\n]*\\n\\n- "},
        {"figure of one image", "^!\\[[^\\]]+\\]\\(img/[^)]+\\)$"},
        {"figure of several images", "^!\\[[^\\]]+\\]\\(img/[^)]+\\) !\\[[^\\]]+\\]\\(img/[^)]+\\)$"},
        {"image inside a sentence", "\\S !\\[[^\\]]+\\]\\(img/[^)]+\\)\\S"},
    };
    for (const auto& feature : features) {
        SCOPED_TRACE(feature.name);
        // MULTILINE makes ^ and $ match at each line. Without it they would match just at the ends
        // of the joined text.
        EXPECT_TRUE(regex::Regex(feature.pattern, regex::MULTILINE).search(all));
    }
}

}  // namespace
}  // namespace zabrel::project
