/*
 * Feeds inline Markdown and JSON blocks to the html functions and compares the markup with exact
 * strings, so even a changed space or line break in the output fails a test. The cases go from
 * escaping and address checks through inline text and single blocks to tables, lists and whole
 * pages. The last test ties the results for a page together: the HTML, the contents and the
 * anchors from body_of must agree with headings_of when both get the same reserved ids. The tests
 * share no state and can run in any order.
 */
#include "site/html.hpp"

#include <set>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace zabrel::site {
namespace {

Json parse(std::string_view text) {
    return Json::parse(text);
}

// Both functions replace angle brackets and ampersands. attr replaces the two kinds of quote as
// well, since either could end the attribute value it is put into; in running text they stay as
// they are. Letters outside ASCII pass through as they are, not as entities.
TEST(Escaping, TextAndAttributes) {
    EXPECT_EQ(html::esc(R"(<b> & "q" 'a')"), R"(&lt;b&gt; &amp; "q" 'a')");
    EXPECT_EQ(html::attr(R"(<b> & "q" 'a')"), "&lt;b&gt; &amp; &quot;q&quot; &#x27;a&#x27;");
    EXPECT_EQ(html::esc(""), "");
    EXPECT_EQ(html::esc("Привет"), "Привет");
}

// A refused address comes back as an empty string, the same answer as for empty input. An accepted
// one keeps its letter case but loses control characters and outer spaces: in the "spaced.md" case
// the final \x7f goes, and so do the spaces on both sides of the name. An address with no scheme,
// such as a relative path or a bare anchor, passes.
TEST(SafeUrls, RefuseSchemesAReaderMustNotFollow) {
    struct Case {
        std::string address;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"MAILTO:me@example.com", "MAILTO:me@example.com"},
        {"tel:+7 900", "tel:+7 900"},
        {"javascript:alert(1)", ""},
        {" JavaScript:alert(1)", ""},
        {"java\tscript:alert(1)", ""},  // control characters go first, then the scheme is seen
        {"data:text/html,x", ""},
        {"C:\\Windows\\x.md", ""},  // a drive letter counts as a scheme
        {"../setup/install.md#proxy", "../setup/install.md#proxy"},
        {"img/a.png", "img/a.png"},
        {"  spaced.md \x7f", "spaced.md"},
        {"#anchor", "#anchor"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(html::safe_url(c.address), c.expected);
    }
}

// Links and images differ when their address is refused: a link shrinks to its label, while an
// image keeps its tag and alt text with an empty src. Quotes follow the place they land in, so
// they stay plain in text but become &quot; inside href and alt.
TEST(InlineHtml, RendersTheFiveConstructs) {
    struct Case {
        std::string source;
        std::string html;
    };
    const std::vector<Case> cases = {
        {"**жирный** и *курсив*", "<strong>жирный</strong> и <em>курсив</em>"},
        {"`a < b`", "<code>a &lt; b</code>"},
        {"<b> & \"x\"", "&lt;b&gt; &amp; \"x\""},
        {"[сайт](https://example.com)", R"(<a href="https://example.com">сайт</a>)"},
        {"[опасно](javascript:alert(1))", "опасно"},
        {"[почта](mailto:a@b.c)", R"(<a href="mailto:a@b.c">почта</a>)"},
        {"[x](a\"b.md)", R"(<a href="a&quot;b.md">x</a>)"},
        {"![схема \"1\"](img/a.png)", R"(<img src="img/a.png" alt="схема &quot;1&quot;">)"},
        {"![x](javascript:x)", R"(<img src="" alt="x">)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(html::inline_html(c.source), c.html);
    }
}

// The id is built from the plain text, not from the source: "Шаг **1**" becomes "Шаг 1" and then
// "shag-1", so making a word bold does not break links to the heading. A link contributes its
// label, an image contributes nothing, and outer spaces are trimmed.
TEST(HeadingIds, ComeFromWhatTheReaderSees) {
    EXPECT_EQ(html::plain("  **Шаг** [один](x) ![i](img/i.png) "), "Шаг один");
    EXPECT_EQ(html::heading_id("Шаг **1**"), "shag-1");
    EXPECT_EQ(html::block_html(parse(R"({"type":"heading","level":2,"text":"Шаг **1**"})")),
              R"(<h2 id="shag-1">Шаг <strong>1</strong></h2>)");
    // A heading without a level is rendered as level 2.
    EXPECT_EQ(html::block_html(parse(R"({"type":"heading","text":"Без уровня"})")),
              R"(<h2 id="bez-urovnya">Без уровня</h2>)");
}

// Values the renderer does not know still give output: a callout of kind "danger" keeps its own
// class but takes the title "Примечание", and a block of unknown type becomes a paragraph of its
// escaped text. An empty language leaves out the class attribute. A callout with no blocks still
// has the line where they would stand, hence the two line breaks after its title.
TEST(BlockHtml, RendersEveryBlockType) {
    struct Case {
        std::string block;
        std::string html;
    };
    const std::vector<Case> cases = {
        {R"({"type":"paragraph","text":"a < b"})", "<p>a &lt; b</p>"},
        {R"({"type":"heading","level":3,"text":"Три"})", R"(<h3 id="tri">Три</h3>)"},
        {R"({"type":"figure","images":[{"src":"img/a.png","alt":"А"},{"src":"img/b.png"}]})",
         R"(<p><img src="img/a.png" alt="А"> <img src="img/b.png" alt=""></p>)"},
        {R"({"type":"code","lang":"bash","text":"echo \"<x>\" && y"})",
         R"(<pre><code class="language-bash">echo "&lt;x&gt;" &amp;&amp; y</code></pre>)"},
        {R"({"type":"code","lang":"","text":"a\nb"})", "<pre><code>a\nb</code></pre>"},
        {R"({"type":"code","lang":"a\"b","text":""})", R"(<pre><code class="language-a&quot;b"></code></pre>)"},
        {R"({"type":"callout","kind":"warning","blocks":[{"type":"paragraph","text":"Осторожно"}]})",
         "<div class=\"callout callout-warning\"><p class=\"callout-title\">Внимание</p>\n<p>Осторожно</p>\n</div>"},
        {R"({"type":"callout","kind":"tip","blocks":[]})",
         "<div class=\"callout callout-tip\"><p class=\"callout-title\">Совет</p>\n\n</div>"},
        {R"({"type":"callout","kind":"danger","blocks":[{"type":"paragraph","text":"a"},{"type":"paragraph","text":"b"}]})",
         "<div class=\"callout callout-danger\"><p class=\"callout-title\">Примечание</p>\n<p>a</p>\n<p>b</p>\n</div>"},
        // A raw block keeps its line breaks on screen: the class shows it as preformatted text.
        {R"({"type":"raw","text":"<div>\n**x**"})", "<p class=\"raw\">&lt;div&gt;\n**x**</p>"},
        {R"({"type":"unknown","text":"<i>"})", "<p>&lt;i&gt;</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(html::block_html(parse(c.block)), c.html);
    }
}

// Alignment is looked up by column position, for head and body cells alike. Here the list covers
// two columns, so the third and fourth cells get no style. Rows are neither cut nor padded to the
// width of the head: the first has four cells under three headings, the second has one. The JSON
// number 2 is printed like a string.
TEST(TableHtml, AlignsTheColumnsThatHaveAnAlignment) {
    const Json table = parse(R"({"type":"table","head":["A","**B**","C"],"rows":[["1",2,"3","4"],["x"]],
                                 "align":["left","right"]})");
    EXPECT_EQ(html::table_html(table),
              "<table>\n<thead>\n<tr>\n"
              "<th style=\"text-align: left;\">A</th>\n<th style=\"text-align: right;\"><strong>B</strong></th>\n<th>C</th>\n"
              "</tr>\n</thead>\n<tbody>\n"
              "<tr>\n<td style=\"text-align: left;\">1</td>\n<td style=\"text-align: right;\">2</td>\n<td>3</td>\n<td>4</td>\n</tr>\n"
              "<tr>\n<td style=\"text-align: left;\">x</td>\n</tr>\n"
              "</tbody>\n</table>");
    // An empty alignment string counts as no alignment but still holds its place, so "center"
    // lands on the second column. A table without rows keeps an empty tbody.
    EXPECT_EQ(html::table_html(parse(R"({"type":"table","head":["A","B"],"rows":[],"align":["","center"]})")),
              "<table>\n<thead>\n<tr>\n<th>A</th>\n<th style=\"text-align: center;\">B</th>\n</tr>\n</thead>\n"
              "<tbody>\n</tbody>\n</table>");
}

// Items arrive as a flat sequence, and their levels say how they nest. An item's own "ordered"
// overrides that of the list; where it differs from the item before it on the same level, the open
// list is closed and another begins. Nested items are written ahead of the parent's own blocks,
// whatever the order in the JSON. A deeper item with no parent before it is dropped, as "сирота"
// shows, and a list without items gives an empty string.
TEST(ListHtml, StartsANewListWhereTheKindChanges) {
    struct Case {
        std::string list;
        std::string html;
    };
    const std::vector<Case> cases = {
        {R"({"type":"list","ordered":false,"items":[{"text":"a","level":0},{"text":"b","level":0},
            {"text":"c","level":0,"ordered":true}]})",
         "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>c</li>\n</ol>"},
        {R"({"type":"list","ordered":true,"items":[{"text":"шаг","level":0,
            "blocks":[{"type":"paragraph","text":"пояснение"}]},{"text":"под","level":1},{"text":"два","level":0}]})",
         // nested items start from the list's kind, not from their parent's
         "<ol>\n<li>шаг\n<ol>\n<li>под</li>\n</ol>\n<p>пояснение</p></li>\n<li>два</li>\n</ol>"},
        {R"({"type":"list","ordered":false,"items":[{"text":"a","level":0,"blocks":[{"type":"paragraph","text":"p"}]},
            {"text":"b","level":1},{"text":"c","level":1,"ordered":true}]})",
         "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n<ol>\n<li>c</li>\n</ol>\n<p>p</p></li>\n</ul>"},
        {R"({"type":"list","ordered":false,"items":[{"text":"сирота","level":1},{"text":"a","level":0}]})",
         "<ul>\n<li>a</li>\n</ul>"},
        {R"({"type":"list","ordered":true,"items":[]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(html::list_html(parse(c.list)), c.html);
    }
}

// The contents list takes only headings at the top level of the page, so "Внутри", which sits in a
// callout, is absent. The fourth block has no level and is listed as level 2, under a title and id
// free of its markup.
TEST(PageHtml, JoinsTopLevelBlocksAndListsTheirHeadings) {
    const Json blocks = parse(R"j([
        {"type":"heading","level":2,"text":"Один"},
        {"type":"paragraph","text":"текст"},
        {"type":"callout","kind":"note","blocks":[{"type":"heading","level":2,"text":"Внутри"}]},
        {"type":"heading","text":"**Два** [ссылка](x)"},
        {"type":"heading","level":3,"text":"Три"}])j");
    EXPECT_EQ(html::page_html(parse(R"([{"type":"paragraph","text":"a"},{"type":"paragraph","text":"b"}])")),
              "<p>a</p>\n<p>b</p>");
    const std::vector<html::TocEntry> toc = {{"odin", "Один", 2}, {"dva-ssylka", "Два ссылка", 2}, {"tri", "Три", 3}};
    EXPECT_EQ(html::toc_of(blocks), toc);
}

// Ids are unique on a page in document order, the same in the HTML, the contents and the anchor
// list; natural ids and the template's ids are taken first.
TEST(HeadingIds, AreUniquePerPageInDocumentOrder) {
    struct Case {
        std::string name;
        std::string blocks;
        // Ids that count as used before the first heading gets its own.
        std::set<std::string> reserved;
        std::vector<std::string> anchors;  // every heading, in document order
        std::vector<std::string> toc;      // the top-level ones
    };
    // In the second case the natural ids are itog, itog and itog-2. The first heading takes itog;
    // the second cannot take itog-2, which belongs to the third by its own text, so it moves on to
    // itog-3. Handing out numbers in a single pass would give itog-2 to the second heading and
    // change the third one's id. A heading whose text leaves nothing for an id falls back to
    // "section".
    const std::vector<Case> cases = {
        {"two of one text", R"([{"type":"heading","text":"Пример"},{"type":"heading","text":"Пример"}])", {},
         {"primer", "primer-2"}, {"primer", "primer-2"}},
        {"a literal second keeps its id", R"([{"type":"heading","text":"Итог"},{"type":"heading","text":"Итог"},
            {"type":"heading","text":"Итог 2"}])", {}, {"itog", "itog-3", "itog-2"}, {"itog", "itog-3", "itog-2"}},
        {"the template's ids are taken", R"([{"type":"heading","text":"Main"},{"type":"heading","text":"Sidebar"}])",
         {"main", "sidebar"}, {"main-2", "sidebar-2"}, {"main-2", "sidebar-2"}},
        {"headings in callouts and list items count", R"([
            {"type":"heading","text":"Шаг"},
            {"type":"callout","kind":"note","blocks":[{"type":"heading","text":"Шаг"}]},
            {"type":"list","items":[{"text":"x","level":0,"blocks":[{"type":"heading","level":3,"text":"Шаг"}]}]},
            {"type":"heading","text":"Шаг"}])", {}, {"shag", "shag-2", "shag-3", "shag-4"}, {"shag", "shag-4"}},
        {"empty headings", R"([{"type":"heading","text":""},{"type":"heading","text":"!"}])", {},
         {"section", "section-2"}, {"section", "section-2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json blocks = parse(c.blocks);
        const html::Body body = html::body_of(blocks, c.reserved);
        EXPECT_EQ(body.anchors, c.anchors);
        std::vector<std::string> toc, listed;
        // Headings inside callouts and list items use up numbers without being listed here, so the
        // contents can jump from shag to shag-4.
        for (const auto& entry : body.toc) toc.push_back(entry.id);
        EXPECT_EQ(toc, c.toc);
        // Unlike the contents, headings_of includes nested headings, so it is compared with the
        // full anchor list.
        for (const auto& entry : html::headings_of(blocks, c.reserved)) listed.push_back(entry.id);
        EXPECT_EQ(listed, c.anchors);
        // The HTML carries exactly these ids, in this order.
        std::vector<std::string> carried;
        // The search text is five characters long, so adding 5 moves to the first character of the
        // id; without that step the same match would be found for ever. The leading space keeps
        // attributes whose names merely end in "id" from matching.
        for (std::size_t at = 0; (at = body.html.find(" id=\"", at)) != std::string::npos;) {
            at += 5;
            carried.push_back(body.html.substr(at, body.html.find('"', at) - at));
        }
        EXPECT_EQ(carried, c.anchors) << body.html;
    }
}

}  // namespace
}  // namespace zabrel::site
