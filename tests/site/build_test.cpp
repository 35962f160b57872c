/*
 * Builds tiny projects in a temporary folder with a two-template theme and compares the written
 * HTML, the search index, the recorded issues and the printed lines with exact expected text. The
 * fixture's helpers write the project's files, then run() loads the project from disk and builds
 * it, so a test edits files and runs again to see a rebuild. Later tests look at the swap: the
 * site is prepared in doc.building beside the old one, and the old one has to survive errors,
 * refusals and a killed process. The engine folder and the stage hook are set outside the fixture
 * and have to be reset after a test.
 */
#include "site/build.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"
#include "projects/project.hpp"
#include "site/fragments.hpp"
#include "site/html.hpp"
#include "support.hpp"

namespace zabrel::site {
namespace {

using testing::read;
using testing::TempDir;
using testing::write;

// A project of one document built with a theme whose templates show only the fragments under
// test, so that each expectation reads as the fragment itself.
class BuildTest : public ::testing::Test {
protected:
    // Leaves the document without sections or pages, which counts as a project with no ready
    // document until a test calls sections() and page(). The page template puts the navigation on
    // the first line and the logo with the favicon on a line of their own, so tests can cut or
    // match whole lines.
    void SetUp() override {
        engine::testing::set_dir(dir / "engine");
        theme("{{nav}}\n{{crumbs}}\n{{pager}}\n{{page_id}}\n{{logo}}{{favicon}}\n", "{{cards}}\n{{nav}}\n{{logo}}\n");
        write(dir / "p" / "zabrel.yaml", "project: Проверка\ntheme: t\n");
        write(dir / "p" / "documents" / "doc" / "document.yaml", "title: Документ\n");
        fs::create_directories(dir / "p" / "source" / "img");
    }
    // The engine folder and the hook would outlast the test otherwise: the folder is about to be
    // deleted with dir, and a hook may hold references to locals of a test body that has already
    // returned.
    void TearDown() override {
        engine::testing::set_dir({});
        testing::set_stage_hook(nullptr);
    }
    // Overwrites both templates, so a test can call it again after SetUp to show other fragments.
    void theme(std::string_view page, std::string_view home) {
        write(dir / "engine" / "themes" / "t" / "page.html", page);
        write(dir / "engine" / "themes" / "t" / "home.html", home);
    }
    // Rewrites the whole settings file, not just an addition to it: the text of an earlier call is
    // dropped, and the two base lines are repeated because the project needs its theme. The
    // argument has to be complete YAML lines.
    void settings(std::string_view more) { write(dir / "p" / "zabrel.yaml", "project: Проверка\ntheme: t\n" + std::string(more)); }
    void sections(std::string_view json) { write(content() / "sections.json", json); }
    // The path is relative to the content folder: its first part is the section id and the file
    // name without .md is the page's slug, so "a/one.md" comes out as a/one.html.
    void page(const std::string& path, std::string_view text) { write(content() / path, text); }
    fs::path content() const { return dir / "p" / "documents" / "doc" / "content"; }
    // Holds for the default output folder; a test that changes the "out" setting has to work out
    // its own path.
    fs::path site() const { return dir / "p" / "dist" / "doc"; }

    // Loads the project anew on each call, so changes to pages, settings and templates between two
    // runs take effect. Both sinks append to one list, which keeps the order in which lines of the
    // two streams came. If the build throws, lines still holds what was printed up to then.
    BuildResult run(unsigned threads = 0) {
        lines.clear();
        Sinks sinks{[&](std::string_view line) { lines.emplace_back(line); },
                    [&](std::string_view line) { lines.emplace_back(line); }};
        return build_project(project::Project::load(dir / "p"), sinks, BuildOptions{threads});
    }
    // Gives an issue as one string, such as "empty/fail: В проекте нет ни одного документа", so
    // that a failed comparison prints something readable.
    std::vector<std::string> titles(const BuildResult& result) {
        std::vector<std::string> out;
        for (const auto& issue : result.issues) out.push_back(issue.kind + "/" + issue.level + ": " + issue.title);
        return out;
    }

    TempDir dir;
    // Output of the latest run() alone, since run() clears it first.
    std::vector<std::string> lines;
};

// These drawings are written out again here rather than taken from the builder, so a change to a
// drawing in the builder shows up as a failed test.
constexpr std::string_view CHEVRON =
    R"(<svg class="i chev" viewBox="0 0 24 24" aria-hidden="true"><path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
// Expected both for a section that asks for "book" and for one that names no icon.
constexpr std::string_view BOOK =
    R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4zm16 0h-7a3 3 0 0 0-3 3v13a2 2 0 0 1 2-2h8z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/></svg>)";
// Shown in place of the logo when none is set or the one named can't be used.
constexpr std::string_view MARK =
    R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 5h18l-9 14z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/></svg>)";

// Puts the title and items in as they are, so the caller has to pass text that is already escaped.
// The book is drawn whatever the section, so it fits sections with the icon "book" or none.
std::string section_html(bool open, std::string_view title, std::string_view items) {
    return std::string("<details class=\"nav-section\"") + (open ? " open" : "") + "><summary>" + std::string(BOOK) +
           "<span>" + std::string(title) + "</span>" + std::string(CHEVRON) + "</summary><ul>" + std::string(items) +
           "</ul></details>";
}

// Section "c" has a folder but no pages; it must still appear, with an empty list.
TEST_F(BuildTest, NavigationOpensTheCurrentSectionAndMarksTheCurrentPage) {
    sections(R"([{"id":"a","title":"А"},{"id":"b","title":"Б","icon":"book"},{"id":"c","title":"В"}])");
    page("a/one.md", "---\ntitle: Один\norder: 1\n---\n\nx\n");
    page("a/two.md", "---\ntitle: Два\norder: 2\n---\n\nx\n");
    page("b/three.md", "---\ntitle: Три\n---\n\nx\n");
    fs::create_directories(content() / "c");
    run();
    const std::string one = R"(<li><a href="../a/one.html">Один</a></li>)";
    const std::string two = R"(<li><a href="../a/two.html">Два</a></li>)";
    const std::string three = R"(<li><a href="../b/three.html">Три</a></li>)";
    // Inserts before the quote that closes href, and that quote then closes aria-current instead:
    // <a href="../a/one.html"> turns into <a href="../a/one.html" class="active"
    // aria-current="page">.
    auto active = [](std::string item) { return item.insert(item.find("\">"), "\" class=\"active\" aria-current=\"page"); };
    struct Case {
        std::string file;
        std::string nav;
    };
    const std::vector<Case> cases = {
        {"a/one.html", section_html(true, "А", active(one) + two) + section_html(false, "Б", three) + section_html(false, "В", "")},
        {"a/two.html", section_html(true, "А", one + active(two)) + section_html(false, "Б", three) + section_html(false, "В", "")},
        {"b/three.html", section_html(false, "А", one + two) + section_html(true, "Б", active(three)) + section_html(false, "В", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string html = read(site() / c.file);
        // The template's first line is the navigation alone, so the text up to the first newline
        // must equal it exactly; this also shows that the navigation has no newline inside.
        EXPECT_EQ(html.substr(0, html.find('\n')), c.nav);
    }
    // The home page: no section open, no active link, addresses without the prefix; the card of a
    // section without pages links to "#".
    const std::string home = read(site() / "index.html");
    EXPECT_NE(home.find(R"(<h2>)" + std::string(BOOK) + R"(<a href="#">В</a></h2>)"), std::string::npos);
    EXPECT_NE(home.find(section_html(false, "Б", R"(<li><a href="b/three.html">Три</a></li>)")), std::string::npos);
}

// File names made by hand may hold quotes and angle brackets. The file on disk keeps them as they
// are, while links, titles and the page id in the HTML have them escaped.
TEST_F(BuildTest, CrumbsPagerAndPageIdEscapeHandMadeSlugs) {
    sections(R"([{"id":"a","title":"А & Я"},{"id":"b","title":"Б"}])");
    page("a/plain.md", "---\ntitle: Первая\norder: 1\n---\n\nx\n");
    page("a/say\"hi\"<b>.md", "---\ntitle: Вторая <b>\norder: 2\n---\n\nx\n");
    page("b/it's.md", "---\ntitle: Третья\n---\n\nx\n");
    run();
    const std::string second = read(site() / "a" / "say\"hi\"<b>.html");
    EXPECT_NE(second.find(R"(<a href="../a/say&quot;hi&quot;&lt;b&gt;.html" class="active" aria-current="page">Вторая &lt;b&gt;</a>)"),
              std::string::npos);
    // The section's crumb leads to the section's first page, a/plain.html, as a section has no
    // page of its own; the current page is plain text without a link.
    EXPECT_NE(second.find(R"(<a href="../index.html">Документация</a><span class="sep">/</span><a href="../a/plain.html">А &amp; Я</a><span class="sep">/</span><span>Вторая &lt;b&gt;</span>)"),
              std::string::npos);
    // The pager crosses from section to section: after the last page of "a" comes the first page
    // of "b".
    EXPECT_NE(second.find(R"(<a class="pager-link prev" href="../a/plain.html"><small>Назад</small><span>Первая</span></a><a class="pager-link next" href="../b/it&#x27;s.html"><small>Далее</small><span>Третья</span></a>)"),
              std::string::npos);
    EXPECT_NE(second.find("\na/say&quot;hi&quot;&lt;b&gt;\n"), std::string::npos);  // the page id
    // The last page has only a previous link; an ordinary slug is written as it is.
    const std::string third = read(site() / "b" / "it's.html");
    // The newlines at both ends are part of the check: right after the previous link comes the
    // line with the page id, so no next link was written.
    EXPECT_NE(third.find("\n<a class=\"pager-link prev\" href=\"../a/say&quot;hi&quot;&lt;b&gt;.html\"><small>Назад</small><span>Вторая &lt;b&gt;</span></a>\nb/it&#x27;s\n"),
              std::string::npos);
    EXPECT_NE(read(site() / "a" / "plain.html").find("\na/plain\n"), std::string::npos);
}

TEST_F(BuildTest, TheLogoIsAPlainFileOfTheImagesFolder) {
    sections(R"([{"id":"a","title":"А"}])");
    page("a/one.md", "---\ntitle: Один\n---\n\nx\n");
    page("a/two.md", "---\ntitle: Два\n---\n\nx\n");
    write(dir / "p" / "source" / "img" / "brand.png", "png");
    write(dir / "p" / "source" / "img" / "brand.ico", "ico");
    write(dir / "p" / "source" / "img" / "brand.gif", "gif");
    write(dir / "p" / "secret.png", "secret");
    struct Case {
        std::string setting;
        std::string logo;  // what a content page shows for {{logo}}{{favicon}}
        int warnings;      // "Логотип не найден": once per page and once for the home page
    };
    // Three warnings are the two content pages and the home page. An empty setting means no logo
    // was asked for and gives no warning, spaces around a name are trimmed, and a .gif gets an
    // icon link without a type.
    const std::vector<Case> cases = {
        {"", std::string(MARK), 0},
        {"brand.png", R"(<img class="logo-img" src="../assets/brand.png" alt=""><link rel="icon" type="image/png" href="../assets/brand.png">)", 0},
        {" brand.ico ", R"(<img class="logo-img" src="../assets/brand.ico" alt=""><link rel="icon" type="image/x-icon" href="../assets/brand.ico">)", 0},
        {"brand.gif", R"(<img class="logo-img" src="../assets/brand.gif" alt=""><link rel="icon" href="../assets/brand.gif">)", 0},
        {"missing.png", std::string(MARK), 3},
        {"../secret.png", std::string(MARK), 3},
        {"..", std::string(MARK), 3},
        {".", std::string(MARK), 3},
        {"sub\\brand.png", std::string(MARK), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Single quotes in YAML keep the outer spaces and the backslash of the cases literally.
        settings("logo: '" + c.setting + "'\n");
        const auto result = run();
        const std::string html = read(site() / "a" / "one.html");
        // Matches the entire line, so where the fallback mark is expected a favicon link after it
        // would fail the check.
        EXPECT_NE(html.find("\n" + c.logo + "\n"), std::string::npos) << html;
        int warnings = 0;
        for (const auto& issue : result.issues)
            if (issue.title == "Логотип не найден") {
                ++warnings;
                EXPECT_EQ(issue.kind, "theme");
                // The issue names the trimmed setting, not the raw text from the file.
                EXPECT_EQ(issue.where, std::string(utf8::trim(c.setting)));
            }
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_FALSE(fs::exists(dir / "p" / "dist" / "secret.png"));
        EXPECT_FALSE(fs::exists(site() / "secret.png"));
    }
}

TEST_F(BuildTest, AMissingIconIsReportedOncePerDrawing) {
    sections(R"([{"id":"a","title":"А","icon":"nope"},{"id":"b","title":"Б","icon":"gone"}])");
    page("a/one.md", "---\ntitle: Один\n---\n\nx\n");
    page("a/two.md", "---\ntitle: Два\n---\n\nx\n");
    page("b/three.md", "---\ntitle: Три\n---\n\nx\n");
    const auto result = run();
    // Three pages draw both icons in their navigation; the home page draws them in its cards and
    // its navigation.
    std::vector<std::string> drawn;
    for (const auto& issue : result.issues)
        if (issue.kind == "icon") drawn.push_back(issue.where);
    // The order counts too: each drawing reports "nope" before "gone", following the sections, and
    // the five drawings must not be merged or mixed.
    std::vector<std::string> expected;
    for (int drawing = 0; drawing < 5; ++drawing) {
        expected.push_back("значок «nope», подставлен запасной");
        expected.push_back("значок «gone», подставлен запасной");
    }
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(result.issues[0].title, "Значка нет в справочнике");
    // The first three lines are the document's name, its page count and its image count, so the
    // first warning has index 3.
    EXPECT_EQ(lines[3], "  ! раздел ссылается на несуществующий значок «nope», подставлен запасной");
}

TEST_F(BuildTest, LinkChecksNameTheMissingPageOrAnchor) {
    // With an empty title the issues name the section by its id, hence "a → Один" below.
    sections(R"([{"id":"a","title":""}])");
    // Two links are broken, one by its anchor and one by its page; the link to the page's own
    // heading and the one to two.md#g must pass without an issue.
    page("a/one.md",
         "---\ntitle: Один\n---\n\n[к якорю](two.md#net) [в никуда](zero.md) [к себе](#h) [хорошо](two.md#g)\n\n## H\n");
    // Eight headings give the ids g, f, e, d, c, b, a and a-2. The message lists them sorted and
    // stops after six, so f and g are missing from the expected line.
    page("a/two.md", "---\ntitle: Два\n---\n\n## G\n\n## F\n\n## E\n\n## D\n\n## C\n\n## B\n\n## A\n\n## A\n");
    const auto result = run();
    // Issues come in the order of the links on the page, with the summary last; the summary
    // belongs to the document, so its section and page are empty.
    EXPECT_EQ(result.issues, (std::vector<Issue>{
                                 {"link", "fail", "Ссылка ведёт на заголовок, которого нет",
                                  "a → Один: #net на странице a/two", "doc", "a", "one"},
                                 {"link", "fail", "Ссылка ведёт на страницу, которой нет", "a → Один: ссылка «zero.md»",
                                  "doc", "a", "one"},
                                 {"summary", "warn", "всего проблем со ссылками: 2", "", "doc", "", ""},
                             }));
    const std::vector<std::string> expected = {
        "документ «Документ»",
        "страниц: 2",
        "изображений: 0",
        "  ! a/one.md: нет якоря #net в a/two (есть: a, a-2, b, c, d, e)",
        "  ! a/one.md: битая ссылка → zero.md",
        "  ! всего проблем со ссылками: 2",
    };
    // Compares just the first six lines; whatever the build prints after them is not part of this
    // test.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
}

// The anchors checked are the ids the page carries: a heading inside a callout is a target, the second of two equal headings is reached by its own id, and an outside address that
// ends in ".md" is no page of the document.
TEST_F(BuildTest, LinksReachEveryHeadingThePageCarries) {
    theme("<main id=\"main\">{{content}}</main>{{toc}}", "{{cards}}");
    sections(R"([{"id":"a","title":"А"}])");
    page("a/one.md",
         "---\ntitle: Один\n---\n\n[в заметку](two.md#vnutri) [второй](two.md#primer-2) "
         "[к main](two.md#main-2) [README](https://example.com/org/repo/blob/main/README.md) [хост](//example.com/x.md)\n");
    // The template already uses the id "main", so the heading "Main" gets main-2. The two equal
    // headings get primer and primer-2, and the one inside the note gets vnutri.
    page("a/two.md",
         "---\ntitle: Два\n---\n\n## Main\n\n## Пример\n\n## Пример\n\n:::note\n### Внутри\n:::\n");
    const auto result = run();
    // An empty list shows that the three anchors were found and that neither outside address was
    // looked up as a page.
    EXPECT_EQ(titles(result), std::vector<std::string>{}) << ::testing::PrintToString(lines);
    const std::string two = read(site() / "a" / "two.html");
    for (const char* id : {R"(<h2 id="main-2">)", R"(<h2 id="primer">)", R"(<h2 id="primer-2">)", R"(<h3 id="vnutri">)"})
        EXPECT_NE(two.find(id), std::string::npos) << id << "\n" << two;
    // The table of contents must point to the same id that the heading carries.
    EXPECT_NE(two.find(R"(<a href="#primer-2">Пример</a>)"), std::string::npos) << two;
    const std::string one = read(site() / "a" / "one.html");
    EXPECT_NE(one.find(R"(href="https://example.com/org/repo/blob/main/README.md")"), std::string::npos) << one;
}

// The editor gives a page's headings the ids the built page carries: the template's own ids are
// the ones no heading takes.
TEST_F(BuildTest, TheTemplateIdsAreTheOnesNoHeadingTakes) {
    // The last id is a placeholder to be filled in for each page, so it is not among the reserved
    // ids expected below.
    theme("<a id=\"top\"></a><main id=\"main\">{{content}}</main><div id=\"{{page_id}}\"></div>", "{{cards}}");
    const auto project = project::Project::load(dir / "p");
    const auto reserved = page_template_ids(project);
    EXPECT_EQ(reserved, (std::set<std::string>{"main", "top"}));
    // Both headings would take an id the template holds, so each moves on to the suffix -2.
    const auto headings = html::headings_of(Json::parse(R"([{"type":"heading","text":"Main"},{"type":"heading","text":"Top"}])"), reserved);
    ASSERT_EQ(headings.size(), 2u);
    EXPECT_EQ(headings[0].id, "main-2");
    EXPECT_EQ(headings[1].id, "top-2");
}

TEST(HomeCards, CountTheRestInRussian) {
    // The form follows the last digit, except that 11 to 14 as the last two digits take "страниц":
    // 21 gives "страница" but 11 and 111 give "страниц", and 1994 ends in 94, so its 4 gives
    // "страницы".
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {1, "ещё 1 страница"},    {2, "ещё 2 страницы"},     {4, "ещё 4 страницы"},     {5, "ещё 5 страниц"},
        {11, "ещё 11 страниц"},   {12, "ещё 12 страниц"},    {14, "ещё 14 страниц"},    {21, "ещё 21 страница"},
        {22, "ещё 22 страницы"},  {111, "ещё 111 страниц"},  {1994, "ещё 1994 страницы"},
    };
    for (const auto& [count, text] : cases) {
        SCOPED_TRACE(count);
        EXPECT_EQ(fragments::more_pages(count), text);
    }
}

// A card lists the first pages of its section and leads on to the first page it leaves out.
TEST_F(BuildTest, AHomeCardOfALongSectionShowsItsFirstPages) {
    theme("{{content}}", "{{cards}}");
    // Eight pages against one: the first section is longer than a card's list of six, the second
    // fits.
    sections(R"([{"id":"a","title":"А"},{"id":"b","title":"Б"}])");
    for (int i = 1; i <= 8; ++i)
        page("a/p" + std::to_string(i) + ".md", "---\ntitle: П" + std::to_string(i) + "\norder: " + std::to_string(i) + "\n---\n");
    page("b/only.md", "---\ntitle: Одна\n---\n");
    run();
    std::string items;
    for (int i = 1; i <= 6; ++i)
        items += "<li><a href=\"a/p" + std::to_string(i) + ".html\">П" + std::to_string(i) + "</a></li>";
    const std::string home = read(site() / "index.html");
    // Of eight pages six are listed and two are left, so the link reads "ещё 2 страницы" and leads
    // to p7, the first page not shown. The closing </ul> in the text rules out a seventh item.
    EXPECT_NE(home.find("<ul>" + items + "<li class=\"more\"><a href=\"a/p7.html\">ещё 2 страницы</a></li></ul>"),
              std::string::npos) << home;
    // A section that fits gets no "ещё" item at all.
    EXPECT_NE(home.find("<ul><li><a href=\"b/only.html\">Одна</a></li></ul>"), std::string::npos) << home;
}

TEST_F(BuildTest, TemplatesAreFilledInOnePass) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> values;
        std::string expected;
    };
    // A value that itself contains {{content}} is not filled again, or a page title could pull in
    // the page's text. Unknown names, names with spaces inside the braces and names with a hyphen
    // stay as written; Cyrillic letters, digits and underscores are allowed. In {{{title}}} the
    // inner pair is replaced and the outer braces remain, giving {x}.
    const std::vector<Case> cases = {
        {"<h1>{{title}}</h1>{{content}}", {{"title", "{{content}}"}, {"content", "тело"}}, "<h1>{{content}}</h1>тело"},
        {"{{missing}} {{ title }} {{title}}", {{"title", "T"}}, "{{missing}} {{ title }} T"},
        {"{{имя}}{{a_1}}{{a-b}}", {{"имя", "я"}, {"a_1", "1"}}, "я1{{a-b}}"},
        {"{{{title}}}", {{"title", "x"}}, "{x}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fragments::fill(c.text, c.values), c.expected);
    }
}

TEST(FaviconTypes, FollowTheLogoExtension) {
    // Upper and lower case extensions are the same. An empty result means no type is known, which
    // is the case where the icon link leaves out its type attribute.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", "image/png"}, {"a.SVG", "image/svg+xml"}, {"a.webp", "image/webp"}, {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"}, {"a.ico", "image/x-icon"}, {"a.gif", ""}, {"logo", ""},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fragments::icon_type(name), type);
    }
}

TEST_F(BuildTest, TheSearchIndexKeepsItsFormat) {
    sections(R"([{"id":"a","title":"Раздел"}])");
    // The index text drops the bold marks and adds the heading's words, but leaves &amp; and <x>
    // as the writer typed them.
    page("a/one.md", "---\ntitle: Один \"1\"\nsummary: Кратко <b>\norder: 1\n---\n\nТекст &amp; **жирный** <x>.\n\n## Шаг\n");
    page("a/two.md", "---\ntitle: Два\norder: 2\n---\n\nБез заголовков.\n");
    run();
    // Compared byte for byte, including the order of keys. A page without a summary or headings
    // still has both keys, with an empty string and an empty list.
    EXPECT_EQ(read(site() / "assets" / "search-index.js"),
              "window.__HELP_INDEX=["
              R"({"u":"a/one.html","t":"Один \"1\"","s":"Раздел","d":"Кратко <b>","h":[{"i":"shag","n":"Шаг"}],"b":"Текст &amp; жирный <x>. Шаг"},)"
              R"({"u":"a/two.html","t":"Два","s":"Раздел","d":"","h":[],"b":"Без заголовков."}])"
              ";");
}

// The index is written without a JSON tree; it must still be the compact form of the house writer.
TEST_F(BuildTest, TheSearchIndexIsCompactJson) {
    sections(R"([{"id":"a","title":"Раздел \\ \"кавычки\""}])");
    // Mixes what a JSON writer must treat with care: backslash, quote, control characters, the
    // 0x7f byte and the line separator U+2028.
    page("a/one.md", "---\ntitle: Назад \\ и \x01 и \x7f\n---\n\nТекст\x02 «ёлка» \\ \" \xe2\x80\xa8 конец\n");
    run();
    const std::string text = read(site() / "assets" / "search-index.js");
    const std::string prefix = "window.__HELP_INDEX=";
    // These two must stop the test: the length computed below would wrap around if the text were
    // shorter than the prefix and the semicolon.
    ASSERT_TRUE(text.starts_with(prefix));
    ASSERT_TRUE(text.ends_with(";"));
    const std::string data = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    const Json index = Json::parse(data);
    // Parsing and writing again must give the same bytes, which catches a needless escape or space
    // that a mere parse would accept.
    EXPECT_EQ(json::dump_compact(index), data);
    EXPECT_EQ(index[0]["t"], "Назад \\ и \x01 и \x7f");
    EXPECT_EQ(index[0]["s"], "Раздел \\ \"кавычки\"");
    // The line separator and the spaces on both sides of it come out as one space, while the
    // control character is kept.
    EXPECT_EQ(index[0]["b"], "Текст\x02 «ёлка» \\ \" конец");
}

TEST_F(BuildTest, APageThatIsNotUtf8EndsTheBuildAndKeepsTheOldSite) {
    sections(R"([{"id":"a","title":"А"}])");
    page("a/one.md", "---\ntitle: Один\n---\n\nстарое\n");
    run();
    const std::string old = read(site() / "a" / "one.html");
    // The good page changes as well, so that a swap in spite of the error would show up in the
    // comparison at the end.
    page("a/one.md", "---\ntitle: Один\n---\n\nновое\n");
    // The bytes 0xff and 0xfe cannot occur in UTF-8.
    page("a/bad.md", "---\ntitle: \xff\xfe\n---\n");
    // Caught by hand instead of with EXPECT_THROW because the message must name the page at fault.
    try {
        run();
        ADD_FAILURE() << "the build went on";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("bad.md"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read(site() / "a" / "one.html"), old);
}

TEST_F(BuildTest, AProjectWithoutReadyDocumentsRecordsOneFailure) {
    const auto result = run();
    EXPECT_TRUE(result.documents.empty());
    EXPECT_EQ(titles(result), std::vector<std::string>{"empty/fail: В проекте нет ни одного документа"});
    // The issue concerns the project as a whole, so its document is empty.
    EXPECT_EQ(result.issues[0].document, "");
    EXPECT_EQ(lines, std::vector<std::string>{"  ! в проекте нет ни одного документа"});
    // With nothing to build, not even the output folder is created.
    EXPECT_FALSE(fs::exists(dir / "p" / "dist"));
}

TEST_F(BuildTest, AThemeWithoutTemplatesEndsTheBuildBeforeTheSwap) {
    sections(R"([{"id":"a","title":"А"}])");
    page("a/one.md", "---\ntitle: Один\n---\n\nx\n");
    run();
    // The first build leaves a complete site, so there is something to lose when the second finds
    // its home template gone.
    fs::remove(dir / "engine" / "themes" / "t" / "home.html");
    EXPECT_THROW(run(), FileError);
    EXPECT_TRUE(fs::exists(site() / "index.html"));
}

// The swap replaces the output folder as a whole, so a setting that points it at the project's
// own folders would delete the writer's pages, images or history; such a build is refused before
// anything is written.
TEST_F(BuildTest, AnOutputFolderThatHoldsTheProjectIsRefused) {
    sections(R"([{"id":"a","title":"А"}])");
    page("a/one.md", "---\ntitle: Один\n---\n\nx\n");
    write(dir / "p" / "source" / "img" / "logo.png", "png");
    write(dir / "p" / ".zabrel-history" / "doc" / "a" / "one.md" / "note.json", "{}");
    const auto project = project::Project::load(dir / "p");
    const auto document = *project.document("doc");
    struct Case {
        std::string name;
        fs::path out;
    };
    // The cases cover a folder of the project itself, one inside such a folder and one above it;
    // replacing a parent would delete what lies below just the same.
    const std::vector<Case> refused = {
        {"the document folder", project.root / "documents" / "doc"},
        {"the documents folder", project.root / "documents"},
        {"the page history", project.root / ".zabrel-history" / "doc"},
        {"the project folder", project.root},
        {"above the project", project.root.parent_path()},
        {"above the images", project.root / "source"},
        {"the images", project.root / "source" / "img"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Context context;
        // Calls build() directly with the output folder, past the project's settings, so one
        // loaded project serves all the cases.
        EXPECT_THROW(build(context, document, c.out), InvalidValue);
        EXPECT_TRUE(fs::exists(content() / "a" / "one.md"));
        EXPECT_TRUE(fs::exists(dir / "p" / "source" / "img" / "logo.png"));
        EXPECT_TRUE(fs::exists(dir / "p" / ".zabrel-history" / "doc" / "a" / "one.md" / "note.json"));
        EXPECT_TRUE(fs::exists(dir / "p" / "zabrel.yaml"));
    }
    // The same through the setting: "documents" puts the site of "doc" in place of its own folder.
    settings("out: documents\n");
    EXPECT_THROW(run(), InvalidValue);
    EXPECT_TRUE(fs::exists(content() / "a" / "one.md"));
    // A folder beside the project's own ones is fine.
    Context context;
    // build() returns the folder the site ended up in.
    EXPECT_EQ(build(context, document, project.root / "sites" / "doc"), project.root / "sites" / "doc");
    EXPECT_TRUE(fs::exists(project.root / "sites" / "doc" / "a" / "one.html"));
}

TEST_F(BuildTest, BuildingTwiceLeavesNoWorkingFolders) {
    sections(R"([{"id":"a","title":"А"}])");
    page("a/one.md", "---\ntitle: Один\n---\n\nx\n");
    run();
    // The second build has an existing site to replace, which the first did not, so it goes
    // through the whole swap.
    page("a/two.md", "---\ntitle: Два\n---\n\ny\n");
    run();
    EXPECT_TRUE(fs::exists(site() / "a" / "two.html"));
    EXPECT_FALSE(fs::exists(dir / "p" / "dist" / "doc.building"));
    EXPECT_FALSE(fs::exists(dir / "p" / "dist" / "doc.previous"));
}

// Tells whether two names are the same file on disk. Returns 0 when the file can't be read by
// stat, so two missing files would compare as equal.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A file that comes out as the replaced site has it is linked from there rather than written;
// one that changed is written afresh, and the replaced site's file is never written into.
TEST_F(BuildTest, AnUnchangedFileIsTakenFromTheSiteItReplaces) {
    theme("{{content}}\n", "{{cards}}\n");
    sections(R"([{"id":"a","title":"А"}])");
    page("a/one.md", "---\ntitle: Один\n---\n\nx\n");
    page("a/two.md", "---\ntitle: Два\n---\n\ny\n");
    run();
    const ino_t one = inode_of(site() / "a" / "one.html"), two = inode_of(site() / "a" / "two.html");
    const ino_t style = inode_of(site() / "assets" / "style.css");
    const std::string one_text = read(site() / "a" / "one.html");
    page("a/two.md", "---\ntitle: Два\n---\n\nновый текст\n");
    std::string old_two;
    // The hook runs before the swap, while the site being replaced is still in place, so it sees
    // whether writing the new page reached into the old file.
    testing::set_stage_hook([&](std::string_view stage, std::size_t) {
        if (stage == "write") old_two = read(site() / "a" / "two.html");
    });
    run();
    EXPECT_EQ(old_two.find("новый текст"), std::string::npos);
    EXPECT_EQ(inode_of(site() / "a" / "one.html"), one);
    EXPECT_EQ(inode_of(site() / "assets" / "style.css"), style);
    EXPECT_EQ(read(site() / "a" / "one.html"), one_text);
    // The old file still existed when the new one was written, so its inode number could not have
    // been given out again.
    EXPECT_NE(inode_of(site() / "a" / "two.html"), two);
    EXPECT_NE(read(site() / "a" / "two.html").find("новый текст"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((site() / "a" / "one.html").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);  // the replaced site is gone
}

// A build that fails while its pages are written stops the search's own thread too: the error
// comes out, nothing waits for pages that never come, and the old site stays.
TEST_F(BuildTest, AFailureWhileWritingEndsTheBuildAndItsSearch) {
    sections(R"([{"id":"a","title":"А"}])");
    for (int i = 0; i < 6; ++i) page("a/p" + std::to_string(i) + ".md", "---\ntitle: П " + std::to_string(i) + "\n---\n\nтекст\n");
    run(1);
    const std::string old = read(site() / "a" / "p3.html");
    // Throwing from the hook takes the path of a write that fails partway, after the build has
    // begun writing and while its search thread is at work.
    testing::set_stage_hook([](std::string_view stage, std::size_t index) {
        if (stage == "write" && index == 3) throw FileError("нет места на диске");
    });
    // If the search thread went on waiting for the remaining pages, this call would hang rather
    // than fail.
    EXPECT_THROW(run(2), FileError);
    EXPECT_EQ(read(site() / "a" / "p3.html"), old);
}

// A file of the staging site is replaced, never written into: a name linked to another file
// leaves that file as it was.
TEST(SiteFiles, AreReplacedNotWrittenInto) {
    TempDir dir;
    write(dir / "old" / "a.html", "старый");
    fs::create_directories(dir / "new");
    // Both names now refer to one file, so opening the new name and writing into it would change
    // the old text too.
    fs::create_hard_link(dir / "old" / "a.html", dir / "new" / "a.html");
    write_site_file(dir / "new" / "a.html", "новый");
    EXPECT_EQ(read(dir / "old" / "a.html"), "старый");
    EXPECT_EQ(read(dir / "new" / "a.html"), "новый");
    // Linked only when the bytes are the same; a folder that is not there links nothing.
    const SiteFiles files(dir / "new", dir / "old");
    files.write("a.html", "старый");
    EXPECT_EQ(inode_of(dir / "new" / "a.html"), inode_of(dir / "old" / "a.html"));
    // The write above made the two names one file again, so this one has to break the link before
    // the text may differ.
    files.write("a.html", "другой");
    EXPECT_EQ(read(dir / "old" / "a.html"), "старый");
    EXPECT_EQ(read(dir / "new" / "a.html"), "другой");
    SiteFiles(dir / "new", dir / "missing").write("b.html", "b");
    EXPECT_EQ(read(dir / "new" / "b.html"), "b");
}

// Killing the build while it renders or writes pages leaves the old site as it was; the next
// build removes what the killed one left and swaps in a whole site.
TEST_F(BuildTest, AnInterruptedBuildLeavesTheOldSiteIntact) {
    sections(R"([{"id":"a","title":"А"}])");
    for (int i = 0; i < 4; ++i) page("a/p" + std::to_string(i) + ".md", "---\ntitle: Старая " + std::to_string(i) + "\n---\n\nx\n");
    run(1);
    const std::string old = read(site() / "a" / "p2.html");
    for (int i = 0; i < 4; ++i) page("a/p" + std::to_string(i) + ".md", "---\ntitle: Новая " + std::to_string(i) + "\n---\n\nx\n");
    // The second round starts with the doc.building that the first left behind, so it also shows
    // that leftovers don't get in the way.
    for (const char* at : {"render", "write"}) {
        SCOPED_TRACE(at);
        // The build runs in a process of its own because SIGKILL can't be caught: no destructor or
        // cleanup runs, as in a real crash. The probe builds with one thread, so page 1 is
        // finished before page 2 is reached.
        const auto killed = process::run({ZABREL_SITE_PROBE, (dir / "engine").string(), (dir / "p").string(), at, "2"});
        EXPECT_EQ(killed.status, -1) << killed.err;  // ended by the signal
        EXPECT_EQ(read(site() / "a" / "p2.html"), old);
        EXPECT_TRUE(fs::exists(dir / "p" / "dist" / "doc.building"));
    }
    // Looks at what the last round, killed while writing page 2, left behind.
    EXPECT_TRUE(fs::exists(dir / "p" / "dist" / "doc.building" / "a" / "p1.html"));  // written before the kill
    // No stage is expected to be called "none", so the probe runs through to the end and performs
    // the swap.
    const auto whole = process::run({ZABREL_SITE_PROBE, (dir / "engine").string(), (dir / "p").string(), "none", "0"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(read(site() / "a" / "p2.html").find("Новая 2"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "p" / "dist" / "doc.building"));
    EXPECT_FALSE(fs::exists(dir / "p" / "dist" / "doc.previous"));
}

}  // namespace
}  // namespace zabrel::site
