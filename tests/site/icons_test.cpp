/*
 * Checks how a set of section icons is put together, drawn, checked and stored. load starts from a
 * built-in book, lays the engine's library over it and then the project's icons.json, and the
 * result goes to svg and groups. Bodies pass through validate_body, also when they are cut out of
 * a whole SVG file. The fixture gives each test its own folder and points the engine at a
 * subfolder of it, so a library must be written there before load is called.
 */
#include "site/icons.hpp"

#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"
#include "support.hpp"

namespace zabrel::site {
namespace {

using testing::TempDir;
using testing::write;

// The drawing expected wherever a section icon is not found. It is compared character by character
// with the built-in book in its svg frame, so a change to either must be repeated here.
constexpr std::string_view BOOK_SVG =
    R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4zm16 0h-7a3 3 0 0 0-3 3v13a2 2 0 0 1 2-2h8z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/></svg>)";

class IconsTest : public ::testing::Test {
protected:
    // Only the path is set here; until engine_library writes the file, the engine has no icon
    // library and load has to manage without it.
    void SetUp() override { engine::testing::set_dir(dir / "engine"); }
    // The engine folder is set for the whole process, so it is reset to keep this test's temporary
    // folder from being used after the test.
    void TearDown() override { engine::testing::set_dir({}); }
    void engine_library(std::string_view text) { write(dir / "engine" / "icons" / "library.json", text); }
    // Returns the keys in the order the JSON object holds them. Comparing them as a vector makes
    // the order part of the check, which relies on Json keeping insertion order.
    std::vector<std::string> keys(const Json& library) {
        std::vector<std::string> out;
        for (const auto& [key, entry] : library.items()) out.push_back(key);
        return out;
    }
    TempDir dir;
};

// Neither library file exists here, and that is no error.
TEST_F(IconsTest, WithoutLibrariesOnlyTheBookIsThere) {
    const Json library = icons::load(dir / "icons.json");
    EXPECT_EQ(keys(library), std::vector<std::string>{"book"});
    // Groups carry the key and title of each icon but not its body.
    EXPECT_EQ(icons::groups(library),
              Json::parse(R"([{"group":"Документы","icons":[{"key":"book","title":"Книга"}]}])"));
}

// A project entry replaces the whole engine entry yet keeps its position: gear stays third,
// although it now belongs to the group "Свои". The book can be replaced in the same way and stays
// first. Keys the engine does not have, such as fox, are added at the end.
TEST_F(IconsTest, ProjectIconsWinInPlaceAndNewOnesFollow) {
    engine_library(R"({"version":1,"icons":{
        "start":{"title":"Старт","group":"Навигация","body":"<path d=\"M1 1\"/>"},
        "gear":{"title":"Шестерня","group":"Настройки","body":"<circle r=\"1\"/>"}}})");
    write(dir / "icons.json", R"({"version":1,"icons":{
        "gear":{"title":"Своя шестерня","group":"Свои","body":"<rect/>"},
        "book":{"title":"Моя книга","group":"Документы","body":"<g/>"},
        "fox":{"title":"","body":"<line/>"}}})");
    const Json library = icons::load(dir / "icons.json");
    EXPECT_EQ(keys(library), (std::vector<std::string>{"book", "start", "gear", "fox"}));
    EXPECT_EQ(library["book"]["body"], "<g/>");
    EXPECT_EQ(library["gear"]["title"], "Своя шестерня");
    // Groups in the order of their first member; an entry without a group under "Прочее", an
    // empty title replaced by the key.
    EXPECT_EQ(icons::groups(library), Json::parse(R"([
        {"group":"Документы","icons":[{"key":"book","title":"Моя книга"}]},
        {"group":"Навигация","icons":[{"key":"start","title":"Старт"}]},
        {"group":"Свои","icons":[{"key":"gear","title":"Своя шестерня"}]},
        {"group":"Прочее","icons":[{"key":"fox","title":"fox"}]}])"));
    // Without a project file the engine's entries stand.
    EXPECT_EQ(icons::load(std::nullopt)["gear"]["title"], "Шестерня");
}

// The four texts fail at different depths: not JSON at all, an array at the top, icons given as an
// array, and no icons key. All of them must read as an empty object.
TEST_F(IconsTest, DamagedLibraryFilesReadAsEmpty) {
    for (const char* text : {"{not json", "[1,2]", R"({"icons":[]})", R"({"version":1})"}) {
        SCOPED_TRACE(text);
        write(dir / "icons.json", text);
        EXPECT_EQ(icons::read_library(dir / "icons.json"), Json::object());
        // read_library reports just what the file holds; the book comes from load, so it survives
        // a damaged file.
        EXPECT_EQ(keys(icons::load(dir / "icons.json")), std::vector<std::string>{"book"});
    }
}

// The two drawing functions treat an unknown key differently: svg falls back to the book, while
// ui_svg gives an empty frame. Both use the class "i" unless the caller passes another.
TEST_F(IconsTest, DrawsSectionAndInterfaceIcons) {
    const Json library = icons::load(std::nullopt);
    EXPECT_EQ(icons::svg(library, "nope"), BOOK_SVG);
    EXPECT_EQ(icons::svg(Json::object(), "nope"), BOOK_SVG);  // even a library without book
    EXPECT_EQ(icons::ui_svg("chevron", "i chev"),
              R"(<svg class="i chev" viewBox="0 0 24 24" aria-hidden="true"><path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>)");
    EXPECT_EQ(icons::ui_svg("nope"), R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true"></svg>)");
    // Works on a copy, so the added entry does not alter the loaded library.
    Json own = library;
    own["x"] = Json{{"body", "<rect/>"}};
    EXPECT_EQ(icons::svg(own, "x", "big"), R"(<svg class="big" viewBox="0 0 24 24" aria-hidden="true"><rect/></svg>)");
}

// Each body passes (trimmed) or is refused with its message.
struct BodyCase {
    std::string body;
    std::string error;  // empty: passes
};
// Runs a table of bodies through validate_body. The test expects either a return value or an
// InvalidValue with the exact message; an exception of another type is not caught here and fails
// the test by itself.
void expect_bodies(const std::vector<BodyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        if (c.error.empty()) {
            // The body is returned without its outer white space but otherwise unchanged,
            // including the letter case of its tags.
            EXPECT_EQ(icons::validate_body(c.body), std::string(utf8::trim(c.body)));
        } else {
            try {
                icons::validate_body(c.body);
                // Reached only if validate_body returned instead of throwing. The failure is
                // recorded without stopping, so the remaining cases still run.
                ADD_FAILURE() << "accepted";
            } catch (const InvalidValue& error) {
                EXPECT_EQ(error.what(), c.error);
            }
        }
    }
}

// Names are compared in lower case, but the message repeats the tag as it was written, so <Script>
// is reported with its capital. Spaces do not hide a name: ONLOAD is recognised with spaces around
// the equals sign, and foreignObject after "< / ".
TEST(IconBodies, AreCheckedByTagAndAttribute) {
    const std::vector<BodyCase> cases = {
        {R"(<path d="M0 0"/>)", ""},
        {R"(<Path/>)", ""},  // tag names compare in lower case
        {R"(  <g><circle r="2"/></g>  )", ""},
        {"", "Пустой значок"},
        {"   \n ", "Пустой значок"},
        {R"(<path onclick="x" d="M0 0"/>)", "В значке есть запрещённые атрибуты: скрипты, id, class или style"},
        {R"(<path ONLOAD = "x"/>)", "В значке есть запрещённые атрибуты: скрипты, id, class или style"},
        {R"(<path style="fill:red"/>)", "В значке есть запрещённые атрибуты: скрипты, id, class или style"},
        {R"(<path id="a"/>)", "В значке есть запрещённые атрибуты: скрипты, id, class или style"},
        {R"(<path data-id="a"/>)", ""},  // only whole attribute names count
        {R"(<text>a</text>)", "Тег <text> в значке не разрешён"},
        {R"(<path/><Script>x</Script>)", "Тег <Script> в значке не разрешён"},
        {R"(< / foreignObject>)", "Тег <foreignObject> в значке не разрешён"},
    };
    expect_bodies(cases);
}

// The body is what lies inside the svg element, without title, desc, metadata and defs. Fixed
// colours give way to currentColor so that the icon takes the colour of its surroundings:
// fill="#333" and STROKE='Red' are rewritten, the latter with double quotes, while "none" and an
// existing "CurrentColor" stay as written.
TEST(IconBodies, AreTakenOutOfWholeFiles) {
    struct Case {
        std::string file;
        std::string body;
    };
    const std::vector<Case> cases = {
        {R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><title>Иконка</title>
<defs><linearGradient/></defs>
<path fill="#333" stroke="none" d="M1 1"/><circle STROKE='Red' fill="CurrentColor"/></svg>)",
         R"(<path fill="currentColor" stroke="none" d="M1 1"/><circle STROKE="currentColor" fill="CurrentColor"/>)"},
        {R"(<SVG><desc>x</desc><metadata>m</metadata><g/></SVG>)", "<g/>"},
        {R"(<path fill="#fff"/>)", R"(<path fill="currentColor"/>)"},  // no svg element: the whole text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(icons::extract_body(c.file), c.body);
    }
    // Extraction ends with the same kind of check as validate_body, so a file is refused for its
    // forbidden tags rather than having them removed.
    EXPECT_THROW(icons::extract_body(R"(<svg><script>alert(1)</script><text>a</text></svg>)"), InvalidValue);
    // The inner part runs to the last closing tag, so a second svg element stays inside and is refused.
    EXPECT_THROW(icons::extract_body(R"(<svg><g/></svg><svg><rect/></svg>)"), InvalidValue);
}

// A key has 1 to 39 characters, all lower-case Latin letters, digits or hyphens, and does not
// begin with a hyphen, though it may end with one. The strings of 39 and 40 letters test both
// sides of the length limit.
TEST(IconKeys, FollowTheRule) {
    for (const std::string& key : std::vector<std::string>{"a", "0", "ab-c", std::string(39, 'x'), "a-"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(icons::key_ok(key));
    }
    for (const std::string& key : std::vector<std::string>{"", "-a", "A1", "ico_1", std::string(40, 'x'), "привет", "a b"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(icons::key_ok(key));
    }
}

// save_project_icon fills in what is left out and returns the entry as stored: an empty title
// becomes the key, a group that is not given becomes "Свои", and the body is trimmed. Saving an
// existing key replaces its entry without moving it, so fox stays ahead of owl.
TEST_F(IconsTest, SavesAndDeletesProjectIcons) {
    const auto file = dir / "icons.json";
    const Json entry = icons::save_project_icon(file, "fox", "", " <g/> ");
    EXPECT_EQ(entry, Json::parse(R"({"title":"fox","group":"Свои","body":"<g/>"})"));
    // The file is compared as text: two-space indentation, Cyrillic letters written as they are
    // rather than as escapes, and a line break at the end.
    EXPECT_EQ(testing::read(file),
              "{\n  \"version\": 1,\n  \"icons\": {\n    \"fox\": {\n      \"title\": \"fox\",\n"
              "      \"group\": \"Свои\",\n      \"body\": \"<g/>\"\n    }\n  }\n}\n");
    icons::save_project_icon(file, "owl", "Сова", "<rect/>", "Птицы");
    icons::save_project_icon(file, "fox", "Лиса", "<line/>");  // replaced in its place
    const Json library = icons::read_library(file);
    EXPECT_EQ(keys(library), (std::vector<std::string>{"fox", "owl"}));
    EXPECT_EQ(library["fox"]["title"], "Лиса");
    EXPECT_EQ(library["owl"]["group"], "Птицы");

    // The result tells whether an entry was removed, so a repeated call answers false, and so does
    // a call for a file that does not exist.
    EXPECT_TRUE(icons::delete_project_icon(file, "fox"));
    EXPECT_FALSE(icons::delete_project_icon(file, "fox"));
    EXPECT_EQ(keys(icons::read_library(file)), std::vector<std::string>{"owl"});
    EXPECT_FALSE(icons::delete_project_icon(dir / "none.json", "owl"));

    // A bad key and a forbidden tag are both refused with InvalidValue.
    EXPECT_THROW(icons::save_project_icon(file, "Bad", "x", "<g/>"), InvalidValue);
    EXPECT_THROW(icons::save_project_icon(file, "ok", "x", "<text/>"), InvalidValue);
}

// Saving must change the icons inside the data already in the file. Building the file anew from
// version and icons would lose the "note" key.
TEST_F(IconsTest, OtherKeysOfTheProjectFileSurvive) {
    const auto file = dir / "icons.json";
    write(file, R"({"version":1,"note":"мой","icons":{}})");
    icons::save_project_icon(file, "fox", "Лиса", "<g/>");
    const Json data = Json::parse(testing::read(file));
    EXPECT_EQ(data["note"], "мой");
}

// Saving into a file that cannot be parsed still succeeds, with the old text kept under another
// name. A second damaged file gets the suffix "-2", so the copy kept first is not overwritten.
TEST_F(IconsTest, ADamagedProjectFileIsKeptAsideBeforeItIsReplaced) {
    const auto file = dir / "icons.json";
    write(file, "{\"icons\": {broken");
    icons::save_project_icon(file, "fox", "Лиса", "<g/>");
    EXPECT_EQ(testing::read(dir / "icons.json.damaged"), "{\"icons\": {broken");
    EXPECT_EQ(keys(icons::read_library(file)), std::vector<std::string>{"fox"});
    write(file, "again broken");
    icons::save_project_icon(file, "owl", "Сова", "<g/>");
    EXPECT_EQ(testing::read(dir / "icons.json.damaged-2"), "again broken");
    // Deleting from a file that is not JSON fails rather than answering "not there".
    write(file, "{broken");
    // read_library would treat this same text as an empty library, but deletion must not, or the
    // caller would take a damaged file for a missing icon.
    EXPECT_THROW(icons::delete_project_icon(file, "owl"), Error);
}

}  // namespace
}  // namespace zabrel::site

namespace zabrel::site {
namespace {

// A body lands inline in every page of a site, where the HTML reader decides what it is: the
// expressions alone let through what they were not written for, so the body is read as markup too.
TEST(IconBodies, AreReadAsMarkupToo) {
    // One message covers every refused attribute, including href, target and a url() that points
    // outside the icon, although it does not name them.
    const std::string attributes = "В значке есть запрещённые атрибуты: скрипты, id, class или style";
    const std::string unreadable = "Значок не читается: в его разметке SVG ошибка";
    // The raw strings use a ~ delimiter because some bodies contain a parenthesis followed by a
    // quote, which would end a plain raw string. In the first case the attribute message wins even
    // though the markup is not well-formed XML either. A url() reference within the document
    // passes. A path in the XHTML namespace is refused by its tag, since the allowed names count
    // only as SVG elements.
    const std::vector<BodyCase> cases = {
        {R"~(<path/onclick="alert(1)" d="M0 0"/>)~", attributes},  // a slash separates attributes in HTML
        {R"~(<path d="M0 0"/onmouseover="x"/>)~", attributes},
        {R"~(<path d="M0 0" href="#a"/>)~", attributes},
        {R"~(<path xmlns:x="http://www.w3.org/1999/xlink" x:href="#a" d="M0 0"/>)~", attributes},
        {R"~(<path fill="url(http://evil.example/a#g)" d="M0 0"/>)~", attributes},
        {R"~(<path d="M0 0" target="_blank"/>)~", attributes},
        {R"~(<rect fill="url(#g)" width="2" height="2"/>)~", ""},
        {R"~(<PATH D="M0 0" Stroke-Width="2"/>)~", ""},  // attribute names compare in lower case too
        {R"~(<path d="M0 0" data-step="1" aria-label="x"/>)~", ""},
        {R"~(<path xmlns="http://www.w3.org/1999/xhtml" d="M0 0"/>)~", "Тег <path> в значке не разрешён"},
        {R"~(<path d="M0 0">)~", unreadable},
        {R"~(<path d="M0 0"/>&nbsp;)~", unreadable},
        {R"~(<path d="M0 0"/><!DOCTYPE x>)~", unreadable},
        {R"~(<path d="M0 0"/></g>)~", unreadable},
    };
    expect_bodies(cases);
}

// A refused project entry behaves as if it were not in the file: gear falls back to the engine's
// entry, while hover and empty have none and disappear. The callback gets each refused key with
// the message of the check, in file order, and the entries after it are still loaded.
TEST_F(IconsTest, ProjectEntriesThatFailTheCheckAreSkippedByKey) {
    engine_library(R"~({"version":1,"icons":{"gear":{"title":"Шестерня","group":"Настройки","body":"<circle r=\"1\"/>"}}})~");
    write(dir / "icons.json", R"~({"version":1,"icons":{
        "gear":{"title":"Своя","group":"Свои","body":"<script>alert(1)</script>"},
        "hover":{"title":"Наведение","body":"<path onmouseover=\"x\"/>"},
        "empty":{"title":"Пусто"},
        "fine":{"title":"Хороший","body":"<rect/>"}}})~");
    std::vector<std::string> skipped;
    // Key and reason arrive as views, so they are copied into strings before the callback returns.
    const Json library = icons::load(dir / "icons.json", [&](std::string_view key, std::string_view reason) {
        skipped.push_back(std::string(key) + ": " + std::string(reason));
    });
    EXPECT_EQ(keys(library), (std::vector<std::string>{"book", "gear", "fine"}));
    EXPECT_EQ(library["gear"]["title"], "Шестерня");  // the engine's entry is drawn in its place
    EXPECT_EQ(skipped, (std::vector<std::string>{"gear: Тег <script> в значке не разрешён",
                                                 "hover: В значке есть запрещённые атрибуты: скрипты, id, class или style",
                                                 "empty: Пустой значок"}));
    // A page that still names a skipped icon gets the book instead.
    EXPECT_EQ(icons::svg(library, "hover"), BOOK_SVG);
}

}  // namespace
}  // namespace zabrel::site
