/*
 * Checks how pages are ordered, loaded and turned into HTML, from single functions up to whole
 * pages. The first two tests run tables of inputs through pure functions; the rest use a fixture
 * that writes Markdown and pictures into a temporary directory, loads them through a section list
 * and compares the resulting HTML, links and issues. Files must be on disk before load or rendered
 * is called. All loads in one test share a context, whose issues pile up until cleared, while each
 * test starts with a fresh fixture.
 */
#include "site/render.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/maths.hpp"
#include "support.hpp"

namespace zabrel::site {
namespace {

using testing::TempDir;
using testing::write;

// The fraction is cut toward zero before the test for zero, so 10.9 gives 10 and -3.7 gives -3,
// while 0.5 becomes 0 and then 999, the same as no order at all. Strings and null also give 999.
TEST(PageOrder, CutsFractionsAndTreatsZeroAsMissing) {
    struct Case {
        std::string meta;
        long long order;
    };
    // The last row pins the upper limit: 1e300 does not fit a long long, so the result stops at
    // 9200000000000000000, just below the type's maximum of 9223372036854775807.
    const std::vector<Case> cases = {
        {R"({})", 999},
        {R"({"order":10})", 10},
        {R"({"order":10.9})", 10},
        {R"({"order":-3.7})", -3},
        {R"({"order":0})", 999},
        {R"({"order":0.5})", 999},
        {R"({"order":"ten"})", 999},
        {R"({"order":""})", 999},
        {R"({"order":null})", 999},
        {R"({"order":1e300})", 9200000000000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        EXPECT_EQ(render::page_order(Json::parse(c.meta)), c.order);
    }
}

TEST(StripTags, GivesThePlainTextOfHtml) {
    struct Case {
        std::string html;
        std::string text;
    };
    // The row with a script inside an attribute depends on the order of steps. Removing the
    // element first leaves <a title=" ">, a single tag, and the text is "t". Removing tags first
    // would take <a title="<script> as one tag and leave x and "> in the text.
    const std::vector<Case> cases = {
        {"<p>a<script>alert(1)</script>b</p>", "a b"},
        {"<style>\np { }\n</style><p>x &amp; y &lt;z&gt;</p>", "x & y <z>"},
        {"<h2 id=\"a\">Раз</h2>\n<p>два\u00a0 три</p>", "Раз два три"},
        {"  <br>  ", ""},
        {"a<b>c</b>d", "a c d"},
        {"<scripts>a</scripts>", "a"},                   // no script element: only its tags go
        {"<SCRIPT>x</SCRIPT>", "x"},                     // names are lower case
        {"<script>never closed", "never closed"},        // no element: the tag alone goes
        {"<script>a</script >b<style x>c</style>d", "b d"},
        {"a <> b < c", "a <> b < c"},                    // no tag without a name and a closing >
        {"a < b <> c", "a c"},                           // "< b <>" is one tag
        {"x&nbsp;&nbsp;y&#10;z", "x y z"},               // decoded spaces fold too
        {"<a title=\"<script>x</script>\">t</a>", "t"},  // elements go first, then tags
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(strip_tags(c.html), c.text);
    }
}

class RenderTest : public ::testing::Test {
protected:
    // GoogleTest runs this before each test, on a new TempDir and Context. The value of document
    // comes back as the fifth field of the issues the tests expect.
    void SetUp() override {
        context.content = dir / "content";
        context.img_src = dir / "img";
        context.cache_dir = dir / "cache";
        context.images.out_dir = dir / "site" / "img";
        context.document = "doc";
        fs::create_directories(context.img_src);
        fs::create_directories(context.images.out_dir);
    }
    // The path is relative to the content root, and its first folder is the section id.
    void page(const std::string& path, std::string_view text) { write(context.content / path, text); }
    // Each call reads the files again and adds its findings to context.issues.
    render::Document load(std::string_view sections) { return render::load_pages(context, Json::parse(sections)); }
    // A picture the size reader sees as width × height, already in the cache under its output
    // name, so that no conversion runs.
    void cached_picture(const std::string& name, std::uint32_t width, std::uint32_t height) {
        // Builds only the start of a PNG: the 8-byte signature, the IHDR length and type, then
        // width at offset 16 and height at offset 20.
        std::string png = "\x89PNG\r\n\x1a\n";
        // The length is given explicitly because the literal begins with zero bytes, and without
        // it the string would come out empty.
        png += std::string("\0\0\0\x0dIHDR", 8);
        // PNG stores numbers with the highest byte first, so a width of 3200 is written as 00 00
        // 0c 80.
        for (std::uint32_t v : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xff);
        // The rest is zeros with no pixel data, enough for reading a size but not for decoding a
        // picture.
        png.resize(40, '\0');
        write(context.img_src / name, png);
        // The purpose is part of what the cache name is made from, so this choice has to agree
        // with the renderer's; otherwise the prepared file would not be found.
        const auto purpose = width >= assets::WEBP_FROM ? assets::Purpose::screenshot : assets::Purpose::icon;
        // Only a picture wider than the limit is scaled. The height is widened to 64 bits before
        // the multiplication so that the product cannot wrap, and halves round to the even number
        // as the expected HTML requires.
        const std::uint32_t shown_height =
            width > assets::MAX_IMG_WIDTH
                ? static_cast<std::uint32_t>(maths::divide_half_even(std::int64_t(height) * assets::MAX_IMG_WIDTH, width))
                : height;
        write(context.cache_dir / testing::cache_name_of(context.img_src / name, purpose),
              testing::webp_header(std::min<std::uint32_t>(width, assets::MAX_IMG_WIDTH), shown_height));
    }
    // Renders the body as the only page, s/p, of a single section. The file is overwritten on each
    // call, so a test can call this repeatedly with different bodies, but issues from earlier
    // calls remain in the context.
    std::string rendered(const std::string& body) {
        // The front matter keeps the warning about a missing header out of context.issues and
        // supplies the page title that image issues quote.
        page("s/p.md", "---\ntitle: Страница\n---\n\n" + body + "\n");
        auto document = load(R"([{"id":"s","title":"Раздел"}])");
        // at(0) throws if nothing was loaded, which fails the test instead of reading past the
        // end.
        render::render_page(context, document, document.pages.at(0));
        return document.pages[0].html;
    }
    std::vector<std::string> slugs(const render::Document& document) {
        std::vector<std::string> out;
        for (const auto& p : document.pages) out.push_back(p.key());
        return out;
    }

    // Declared before context, so the directory outlives it: members are destroyed in reverse
    // order.
    TempDir dir;
    Context context;
};

// Sections follow the list passed to load, not the order in which the files were written.
TEST_F(RenderTest, PagesReadInSectionOrderThenOrderThenTitle) {
    page("b/twenty.md", "---\ntitle: Двадцать\norder: 20\n---\n");
    page("b/ten.md", "---\ntitle: Десять\norder: 10\n---\n");
    page("b/word.md", "---\ntitle: Слово\norder: много\n---\n");
    // 10.7 is cut to 10 and ties with b/ten.md, so the title decides and "Б" comes before
    // "Десять". The page whose order is a word counts as 999 and goes last.
    page("b/bee.md", "---\ntitle: Б\norder: 10.7\n---\n");
    page("b/notes.txt", "not a page");
    page("a/only.md", "---\ntitle: Первая\n---\n");
    const auto document = load(R"([{"id":"a","title":"А"},{"id":"gone","title":"Нет"},{"id":"b","title":""}])");
    EXPECT_EQ(slugs(document), (std::vector<std::string>{"a/only", "b/bee", "b/ten", "b/twenty", "b/word"}));
    // Neighbours run across sections, past the one without a folder.
    EXPECT_EQ(document.pages[1].prev, 0u);
    // prev and next are indices into document.pages, which holds the pages of all sections in
    // reading order; the first page has no prev and the last no next.
    EXPECT_EQ(document.pages[0].next, 1u);
    EXPECT_FALSE(document.pages[0].prev);
    EXPECT_FALSE(document.pages[4].next);
    // A section without a folder keeps its place with an empty page list, so b is still at index
    // 2.
    EXPECT_EQ(document.sections[1].pages, std::vector<std::size_t>{});
    EXPECT_EQ(document.sections[2].pages, (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_EQ(document.pages[3].url, "b/twenty.html");
    // The missing folder is the only issue: neither the empty title of b nor the text file beside
    // its pages is reported.
    EXPECT_EQ(context.issues,
              (std::vector<Issue>{{"section", "fail", "У раздела нет папки с текстами", "Нет: gone", "doc", "gone", ""}}));
}

// The first id points at a folder that does exist outside the content root, "a/../a" leads back to
// a real section, and the empty id would be the root itself. None of them may load a page, even
// though files can be reached that way.
TEST_F(RenderTest, ASectionIdThatIsAPathIsAMissingFolder) {
    page("../outside/evil.md", "---\ntitle: Чужая\n---\n");
    page("a/x.md", "---\ntitle: Икс\n---\n");
    for (const std::string id : {"../outside", "A", "a/../a", ""}) {
        SCOPED_TRACE(id);
        // Without this the count below would include the issues of the ids already tried.
        context.issues.clear();
        const auto document = load(Json::array({Json{{"id", id}, {"title", "Т"}}}).dump());
        EXPECT_TRUE(document.pages.empty());
        ASSERT_EQ(context.issues.size(), 1u);
        EXPECT_EQ(context.issues[0].kind, "section");
    }
}

// The title falls back to the file name without its extension, the order to 999, and the whole
// text becomes the body. The issue is a warning, not a failure, because the page is still
// published.
TEST_F(RenderTest, APageWithoutFrontMatterIsStillAPage) {
    page("a/bare.md", "Просто текст.\n");
    const auto document = load(R"([{"id":"a","title":"А"}])");
    ASSERT_EQ(document.pages.size(), 1u);
    EXPECT_EQ(document.pages[0].title, "bare");
    EXPECT_EQ(document.pages[0].order, 999);
    EXPECT_EQ(document.pages[0].body, "Просто текст.\n");
    EXPECT_EQ(context.issues,
              (std::vector<Issue>{{"meta", "warn", "У страницы нет служебного заголовка", "А → bare", "doc", "a", "bare"}}));
}

// Editors on Windows put a byte-order mark in front; the editor drops it, so the site does too.
TEST_F(RenderTest, AByteOrderMarkIsNoPartOfThePage) {
    // If the mark stayed, the file would not begin with --- and its front matter would be taken
    // for text. The title checked below shows that it was recognised.
    page("a/with-front.md", "\xEF\xBB\xBF---\ntitle: С заголовком\n---\n\nТекст.\n");
    page("a/without.md", "\xEF\xBB\xBFПросто текст.\n");
    const auto document = load(R"([{"id":"a","title":"А"}])");
    ASSERT_EQ(document.pages.size(), 2u);  // both sort last; "without" comes first by title
    EXPECT_EQ(document.pages[0].body, "Просто текст.\n");
    EXPECT_EQ(document.pages[1].title, "С заголовком");
}

// The byte c3 opens a two-byte sequence, but 28 is no continuation byte. The exception leaves load
// itself, before any page is rendered.
TEST_F(RenderTest, APageThatIsNotUtf8Throws) {
    page("a/bad.md", "---\ntitle: \xc3\x28\n---\n");
    EXPECT_THROW(load(R"([{"id":"a","title":"А"}])"), FileError);
}

TEST_F(RenderTest, LinksToPagesAreRewrittenAndRecorded) {
    // The page lies in start/, and its links are resolved from there: other.md means start/other,
    // and ../install/setup.md means install/setup.
    page("start/p.md", "---\ntitle: П\n---\n\n[a](../install/setup.md#proxy) [b](other.md) [c](../../../etc/x.md) "
                       "[d](#local) [e](https://example.com/org/repo/blob/main/README.md) [f](//cdn.example.com/a.md) "
                       "[g](mailto:x@example.com?subject=a.md) [h](HTTP://example.com/CHANGELOG.md#v2)\n\n## Local\n");
    auto document = load(R"([{"id":"start","title":"С"}])");
    render::Page& p = document.pages.at(0);
    render::render_page(context, document, p);
    EXPECT_NE(p.html.find(R"(<a href="../install/setup.html#proxy">a</a>)"), std::string::npos) << p.html;
    EXPECT_NE(p.html.find(R"(<a href="other.html">b</a>)"), std::string::npos);
    EXPECT_NE(p.html.find(R"(<a href="../../../etc/x.html">c</a>)"), std::string::npos);
    // An address with a scheme or a host leaves the site: it stays exactly as written and is no
    // link to check.
    for (const char* kept : {R"(<a href="https://example.com/org/repo/blob/main/README.md">e</a>)",
                             R"(<a href="//cdn.example.com/a.md">f</a>)", R"(<a href="mailto:x@example.com?subject=a.md">g</a>)",
                             R"(<a href="HTTP://example.com/CHANGELOG.md#v2">h</a>)"})
        EXPECT_NE(p.html.find(kept), std::string::npos) << kept << "\n" << p.html;
    // Each entry holds the address as written, the key of the page it leads to, and the anchor.
    // The third address climbs above the content root, so it has no key, though its extension is
    // still rewritten in the HTML. A link within the page has no address and names its own page.
    const std::vector<render::Link> links = {
        {"../install/setup.md", "install/setup", "#proxy"},
        {"other.md", "start/other", ""},
        {"../../../etc/x.md", std::nullopt, ""},
        {std::nullopt, "start/p", "#local"},
    };
    // Comparing the whole list also shows that the four external addresses were not recorded.
    EXPECT_EQ(p.links, links);
}

// A paragraph made only of pictures becomes a figure in which each picture links to its file.
// Captions skip empty alternative texts and name a repeated one once, so "Сеть", "", "Прокси",
// "Сеть" give "Сеть · Прокси".
TEST_F(RenderTest, ImagesAreSizedAndNamedAndFiguresMade) {
    cached_picture("big.png", 3200, 1801);
    cached_picture("b.png", 640, 360);
    const std::string html = rendered("![Экран \"1\"](img/big.png)");
    // 1801 × 1600 / 3200 = 900.5, rounded to the even 900.
    EXPECT_EQ(html,
              R"(<figure class="fig"><div class="fig-body"><a class="fig-link" style="flex-basis:780px;max-width:1600px" href="../img/big.webp">)"
              R"(<img class="shot" src="../img/big.webp" alt="Экран &quot;1&quot;" width="1600" height="900" loading="lazy"></a></div>)"
              R"(<figcaption>Экран "1"</figcaption></figure>)");
    // A figure of several pictures is captioned with the texts of all of them.
    EXPECT_NE(rendered("![Сеть](img/b.png) ![](img/b.png) ![Прокси](img/b.png) ![Сеть](img/b.png)")
                  .find("<figcaption>Сеть · Прокси</figcaption></figure>"),
              std::string::npos);
    // Only the last part of an image path counts: other/path/b.png finds the same picture as
    // img/b.png. The second picture also adds the fig-multi class.
    const std::string two = rendered("![](img/b.png) ![второй](other/path/b.png)");
    EXPECT_EQ(two,
              R"(<figure class="fig fig-multi"><div class="fig-body">)"
              R"(<a class="fig-link" style="flex-basis:640px;max-width:640px" href="../img/b.webp"><img class="shot" src="../img/b.webp" alt="" width="640" height="360" loading="lazy"></a>)"
              R"(<a class="fig-link" style="flex-basis:640px;max-width:640px" href="../img/b.webp"><img class="shot" src="../img/b.webp" alt="второй" width="640" height="360" loading="lazy"></a>)"
              R"(</div><figcaption>второй</figcaption></figure>)");
    // With text around it the same picture stays inside the paragraph, gets the class ic instead
    // of shot, and has no link or caption, whatever its width.
    EXPECT_EQ(rendered("Значок ![i](img/b.png) в тексте."),
              R"(<p>Значок <img class="ic" src="../img/b.webp" alt="i" width="640" height="360" loading="lazy"> в тексте.</p>)");
    // Text in an alternative text is no class attribute.
    EXPECT_EQ(rendered("Поле ![class=x](img/b.png)"),
              R"(<p>Поле <img class="ic" src="../img/b.webp" alt="class=x" width="640" height="360" loading="lazy"></p>)");
}

// A row of interface icons in a sentence: the paragraph is no figure, and telling so takes time in
// proportion to its images, not a number of tries that doubles with each of them.
TEST_F(RenderTest, AParagraphOfManyImagesAndTextIsNoFigure) {
    cached_picture("b.png", 24, 24);
    std::string icons, tags;
    // With 40 images, a matcher whose tries doubled for each one would need about 10^12 of them,
    // so a regression would show up as a test that hangs.
    for (int i = 0; i < 40; ++i) {
        icons += "![](img/b.png) ";
        tags += R"(<img class="ic" src="../img/b.webp" alt="" width="24" height="24" loading="lazy"> )";
    }
    EXPECT_EQ(rendered(icons + "и текст"), "<p>" + tags + "и текст</p>");
    // The same images without the closing words do form a figure: the space after the last one
    // does not count as text.
    const std::string figure = rendered(icons);
    EXPECT_TRUE(figure.starts_with(R"(<figure class="fig fig-multi"><div class="fig-body"><a class="fig-link")")) << figure;
}

// One missing picture is enough to keep a paragraph of nothing but images from becoming a figure,
// so the picture that was found is shown inline.
TEST_F(RenderTest, AMissingImageLeavesAParagraphWithAPlaceholder) {
    cached_picture("b.png", 640, 360);
    // This file is on disk, but its size cannot be read, and the renderer treats that the same as
    // an absent file.
    write(context.img_src / "photo.jpg", "\xff\xd8\xff\xe0 a JPEG cannot be sized");
    context.issues.clear();
    // The placeholder shows the alternative text, or a general word when that is empty, and
    // carries the file name in its title. Both are escaped, so <1> and the quotes cannot break the
    // markup.
    EXPECT_EQ(rendered("![есть](img/b.png) ![фото <1>](img/photo.jpg) ![](img/\"none\".png)"),
              R"(<p><img class="ic" src="../img/b.webp" alt="есть" width="640" height="360" loading="lazy"> )"
              R"(<span class="img-missing" title="photo.jpg">[фото &lt;1&gt;]</span> )"
              R"(<span class="img-missing" title="&quot;none&quot;.png">[изображение]</span></p>)");
    // Issues follow the order of the images and keep file names unescaped, since they are plain
    // text and not HTML.
    EXPECT_EQ(context.issues, (std::vector<Issue>{
                                  {"image", "fail", "Пропала картинка", "Раздел → Страница: photo.jpg", "doc", "s", "p"},
                                  {"image", "fail", "Пропала картинка", "Раздел → Страница: \"none\".png", "doc", "s", "p"},
                              }));
}

// Only the two ends are compared, so the markup of the cells may change without failing this test,
// while the wrapper must touch the table directly.
TEST_F(RenderTest, TablesGetAScrollWrapper) {
    const std::string html = rendered("| a | b |\n|---|---|\n| 1 | 2 |");
    EXPECT_TRUE(html.starts_with("<div class=\"table-wrap\"><table>\n")) << html;
    EXPECT_TRUE(html.ends_with("</table></div>")) << html;
}

}  // namespace
}  // namespace zabrel::site
