// The whole import: pages cut at the top-level headings, titles, the fixtures Word-like and
// hostile, and the same result on one thread as on several.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "reading.hpp"

namespace zabrel::docx::test {
namespace {

namespace fs = std::filesystem;

// The root folder comes from a macro that the build has to define. The name may contain a
// subfolder, as "hostile/deflate-bomb.docx" does.
std::string fixture(const std::string& name) { return files::read(fs::path(ZABREL_FIXTURES) / "docx" / name); }

// A block as the body reader would hand it over: the text is inline markup, not plain text, so a
// case can pass "**Жирный** `код`" and see it turned into a plain page title.
Json heading(int level, std::string text) { return {{"type", "heading"}, {"level", level}, {"text", std::move(text)}}; }
Json paragraph(std::string text) { return {{"type", "paragraph"}, {"text", std::move(text)}}; }

// "Title: kind level text | kind …" per page.
std::string outline(const std::vector<ImportedPage>& pages) {
    // A page "А" with a level 2 heading and a paragraph gives "А: heading2 paragraph", and a page
    // without blocks gives just "А:". Block texts are left out, so the cases compare structure
    // only.
    std::string out;
    for (const auto& page : pages) {
        out += page.title + ":";
        for (const auto& block : page.blocks) {
            out += " " + block["type"].get<std::string>();
            if (block.contains("level")) out += std::to_string(block["level"].get<int>());
        }
        out += "\n";
    }
    return out;
}

// The cut is made at the smallest level that occurs: level 2 when the document has only 2 and 3,
// level 1 as soon as one heading has it. The levels in use are then closed up over the whole
// document, so 1, 2 and 4 become 1, 2 and 3. That is why page "Б" shows heading3 although it has
// no heading2 of its own.
TEST(SplitPages, Levels) {
    struct Case {
        std::string name;
        Json blocks;
        std::string expected, troubles;
    };
    // A braced list of block objects becomes a JSON array. The empty document has to be spelled
    // Json::array(), because empty braces would make a null. It gives no page at all, yet a
    // structure trouble is still expected.
    const std::vector<Case> cases = {
        {"all Word level 2 with level 3 below", {heading(2, "А"), heading(3, "а1"), paragraph("x"), heading(2, "Б")},
         "А: heading2 paragraph\nБ:\n", ""},
        {"levels 1, 2 and 4", {heading(1, "А"), heading(2, "а"), heading(4, "б"), heading(1, "Б"), heading(4, "в")},
         "А: heading2 heading3\nБ: heading3\n", ""},
        {"text before the first heading", {paragraph("вступление"), heading(1, "А"), paragraph("x")},
         "Документ: paragraph\nА: paragraph\n", ""},
        {"no headings", {paragraph("x"), paragraph("y")}, "Документ: paragraph paragraph\n", "structure×1"},
        {"nothing", Json::array(), "", "structure×1"},
        {"a heading that is only an image", {heading(1, "![схема](img/a.webp)"), heading(1, "**Жирный** `код`")},
         "Без названия:\nЖирный код:\n", ""},
        {"a deeper heading before the first top-level one", {heading(2, "а"), heading(1, "А")}, "Документ: heading2\nА:\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new collector for each case, so that troubles of one do not count in the next.
        Trouble trouble;
        EXPECT_EQ(outline(split_pages(c.blocks, "Документ", trouble)), c.expected);
        EXPECT_EQ(kinds(trouble.list()), c.troubles);
    }
    // The blocks are copied, not changed in place.
    const Json blocks = {heading(1, "А"), heading(3, "б")};
    Trouble trouble;
    split_pages(blocks, "Документ", trouble);
    // In the page this heading becomes level 2, as levels 1 and 3 close up to 1 and 2. Finding 3
    // here shows that the renumbering was done on a copy.
    EXPECT_EQ(blocks[1]["level"], 3);
}

// The order of preference for the title is the document's own properties, then the file name
// without folder and extension, then the fixed word "Документ".
TEST(Titles, FromTheDocumentTheFileNameOrNeither) {
    // Backslashes count as folder separators as well as slashes, on whatever system the test runs,
    // and the extension is matched without regard to case.
    EXPECT_EQ(strip_ext("C:\\Users\\a\\Руководство.DOCX"), "Руководство");
    EXPECT_EQ(strip_ext("/home/a/Старый отчёт.doc"), "Старый отчёт");
    // Spaces around the name go, but only one extension does: "заметки.docx.docx" keeps its first.
    // An extension of another kind, as in the next line, is part of the name.
    EXPECT_EQ(strip_ext("  заметки.docx.docx"), "заметки.docx");
    EXPECT_EQ(strip_ext("архив.zip"), "архив.zip");
    EXPECT_EQ(strip_ext(".docx"), "");
    EXPECT_EQ(plain_title("[**Глава**](https://x.ru)  один"), "Глава один");
    EXPECT_EQ(plain_title("![](img/a.webp)"), "Без названия");

    const std::string blob = word(p(r("Текст"))).build();
    // The same blob is parsed with and without a file name, so the two titles can differ only
    // because of that argument.
    EXPECT_EQ(parse(blob, Saver().function(), "C:\\Users\\a\\Руководство.DOCX").title, "Руководство");
    EXPECT_EQ(parse(blob, Saver().function()).title, "Документ");
    Docx titled = word(p(r("Текст")));
    titled.title = "Из свойств";
    EXPECT_EQ(parse(titled.build(), Saver().function(), "имя.docx").title, "Из свойств");
}

// Checks one long document from end to end, by page titles, counts and a few telling passages, so
// that a change of wording elsewhere in the fixture does not touch the test.
TEST(Import, TheGuideBecomesItsChapters) {
    Saver saver;
    const Imported got = parse(fixture("guide-ru.docx"), saver.function(), "guide-ru.docx");
    EXPECT_EQ(got.title, "Руководство пользователя «Сборщик»");
    std::vector<std::string> titles;
    for (const auto& page : got.pages) titles.push_back(page.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Руководство пользователя «Сборщик»", "Введение", "Установка программы", "Настройка"}));
    EXPECT_EQ(got.images, 2u);
    EXPECT_EQ(kinds(got.troubles), "link×3 note×3");
    // By the titles checked above, page 2 is "Установка программы" and page 3 is "Настройка".
    const std::string setup = text_of(got.pages[2].blocks);
    // The passage covers a numbered sub-list inside item 2, the outer list going on with 3 after
    // it, and a bulleted sub-list under that item.
    EXPECT_NE(setup.find("2. Запустите установщик от имени администратора.\n    1. Выберите каталог установки.\n    2. Отметьте "
                         "нужные компоненты.\n3. Дождитесь окончания установки.\n    - Установщик"),
              std::string::npos)
        << setup;
    EXPECT_NE(setup.find("```\nsborshik --version\nsborshik init --lang ru ./manual\n```"), std::string::npos);
    const std::string config = text_of(got.pages[3].blocks);
    EXPECT_NE(config.find("```\n[project]\nname = \"manual\"\nlang = \"ru\"\n```"), std::string::npos) << config;
    // A further paragraph of an item is indented by four spaces and set off by empty lines; the
    // numbering must go on with 2 after it.
    EXPECT_NE(config.find("1. Неверная кодировка файлов.\n\n    Используйте только UTF-8.\n\n2. Отсутствует"), std::string::npos);
}

TEST(Import, EdgeCases) {
    const Imported got = parse(fixture("edge-cases.docx"), Saver().function());
    // ASSERT, because pages[0] is read next and would not exist if this failed.
    ASSERT_EQ(got.pages.size(), 1u);
    const std::string text = text_of(got.pages[0].blocks);
    // Each passage is searched for by itself, so a failure names the one that is absent and prints
    // the whole page beside it.
    for (const char* expected : {"Правка: было новое значение — конец абзаца.", "Текст во врезке VML",
                                 "![Заголовок VML-рисунка](img/rId27.png)", "«картинка не перенесена: logo.png»",
                                 "[сайт через поле](https://example.com/field-link)", "```\nfor f in *.md; do\n  sborshik build \"$f\"\ndone\n```",
                                 "`моноширинным`"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(text.find("старое"), std::string::npos);
    // The first and the last place found are the same, which means the text box does not come over
    // a second time from its fallback copy.
    EXPECT_EQ(text.find("Текст в надписи DrawingML"), text.rfind("Текст в надписи DrawingML"));
    EXPECT_EQ(kinds(got.troubles), "image×1 link×1 note×2");
}

// The first three files are refused as a whole, each with its own message. The last one is read:
// only its oversized picture is left out, and the rest still becomes pages.
TEST(Import, HostileFixtures) {
    EXPECT_EQ(refusal([] { parse(fixture("hostile/ole-signature.docx"), Saver().function()); }), OLD_FORMAT);
    EXPECT_EQ(refusal([] { parse(fixture("hostile/utf16-document.docx"), Saver().function()); }), NOT_UTF8);
    EXPECT_EQ(refusal([] { parse(fixture("hostile/doctype-entities.docx"), Saver().function()); }), HAS_DOCTYPE);
    Saver saver;
    const Imported bomb = parse(fixture("hostile/deflate-bomb.docx"), saver.function());
    // The saver must never hear of the picture, because it is turned down by its size before its
    // bytes could be handed on.
    EXPECT_EQ(saver.called().count("bomb.png"), 0u);
    EXPECT_EQ(kinds(bomb.troubles), "link×3 note×3 size×1 image×1");
    // Index 2 follows from the order checked above, with one entry per kind: link, note, size,
    // image. The size entry names the part, while the image entry is for the place in the text
    // where the picture is absent.
    EXPECT_EQ(bomb.troubles[2], Json({{"kind", "size"},
                                      {"note", "Кусок документа не прочитан: в разжатом виде он 200 МБ"},
                                      {"count", 1},
                                      {"who", {"word/media/bomb.png"}}}));
    std::string all;
    for (const auto& page : bomb.pages) all += text_of(page.blocks);
    EXPECT_NE(all.find("«картинка не перенесена: bomb.png»"), std::string::npos);
}

// Pictures may be prepared while the rest is still being read, so a refusal can come after that
// work began. Two packages fail at different points, and each is tried with one and four threads
// and with both ways of saving.
TEST(Import, AFileRefusedSavesNoPicture) {
    Docx properties = word(p(picture("rId1")) + p(picture("rId2")));
    properties.rels = {{"rId1", "media/a.png"}, {"rId2", "media/b.png"}};
    properties.raw = {{"word/media/a.png", png(1)}, {"word/media/b.png", png(2)}, {"docProps/core.xml", "<broken"}};
    // The body is parsed after the pictures began to be prepared ahead.
    Docx body = properties;
    // The broken properties are taken out of this copy, so that its unclosed document part is the
    // only reason for the refusal. The pictures stand before the point where the XML breaks off.
    body.raw.erase("docProps/core.xml");
    body.document = "<w:document><w:body>" + p(picture("rId1")) + p(picture("rId2"));
    for (const Docx& docx : {properties, body}) {
        for (const unsigned threads : {1u, 4u}) {
            for (const bool two_steps : {false, true}) {
                Saver saver;
                saver.prepare_ms = 5;
                Options options = on_threads(threads);
                if (two_steps) options.prepare_image = saver.two_steps();
                // Only the start is compared, which leaves room for details after the fixed
                // message.
                EXPECT_TRUE(refusal([&] { parse(docx.build(), saver.function(), "", options); }).starts_with(UNREADABLE));
                EXPECT_TRUE(saver.called().empty());
            }
        }
    }
}

// Images everywhere the walk meets them: paragraphs, lists, tables, text boxes and notes, some
// repeated, some failing, some outside, some the same bytes under two names.
std::string many_images() {
    Docx docx = word("");
    std::string& body = docx.body;
    // Forty files but only 37 different contents: the colour is k % 37, so p38, p39 and p40 have
    // the bytes of p1, p2 and p3.
    for (int k = 1; k <= 40; ++k) {
        const std::string id = "rId" + std::to_string(k);
        docx.rels.push_back({id, "media/p" + std::to_string(k) + ".png"});
        docx.raw["word/media/p" + std::to_string(k) + ".png"] = png(k % 37);
    }
    docx.external_rels = {{"rId90", "https://example.com/far.png"}};
    body += sp("Heading1", "Первая") + p(picture("rId1")) + p(r("и ") + picture("rId2")) + p(picture("rId90"));
    // One image-only list paragraph before the first item and one after it, which take different
    // ways: the first becomes a figure, the second goes into the item.
    body += p(picture("rId3"), num(1, 0)) + li(1, 0, "шаг") + p(picture("rId4"), num(1, 0));
    body += "<w:tbl><w:tr><w:tc>" + p(picture("rId5") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") + "</w:tc></w:tr></w:tbl>";
    // Picture 39 stands in a table of contents paragraph, which is dropped, so it is a picture
    // that the package holds and no page shows.
    body += sp("TOC1", "Оглавление") + p(r("x")) + "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr>" + picture("rId39") + "</w:p>";
    body += sp("Heading1", "Вторая");
    // For 10, 15, 20, 25, 30 and 35 the first picture is repeated beside the numbered one, which
    // makes repeats far apart in the document.
    for (int k = 6; k <= 38; ++k) body += p(picture("rId" + std::to_string(k)) + (k % 5 == 0 ? picture("rId1") : ""));
    body += p(r("врезка") + "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + p(picture("rId40")) +
              "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>");
    // Reached through the reference in the table above. Both pictures also occur in the body, one
    // before the table and one after it.
    docx.footnotes = "<w:footnote w:id=\"1\">" + p(picture("rId2") + picture("rId6")) + "</w:footnote>";
    return docx.build();
}

// The import with one thread is the measure, and both runs with four threads must equal it in
// pages, troubles and what was saved.
TEST(Import, SeveralThreadsGiveWhatOneGives) {
    const std::string blobs[] = {many_images(), fixture("guide-ru.docx"), fixture("edge-cases.docx")};
    for (const std::string& blob : blobs) {
        // A saver for each run, since each keeps its own record. All three are told to fail for
        // the same names, so the failures have to come out alike too.
        Saver one, several, two_steps;
        for (Saver* saver : {&one, &several, &two_steps}) {
            saver->fail = {"p7.png", "p11.png"};
            saver->fail_store = {"p13.png"};
        }
        const Imported a = parse(blob, one.function(), "", on_threads(1));
        const Imported b = parse(blob, several.function(), "", on_threads(4));
        // Pictures prepared before the walk is known, the TOC's among them, are never stored.
        Options split = on_threads(4);
        split.prepare_image = two_steps.two_steps();
        const Imported c = parse(blob, two_steps.function(), "", split);
        expect_same(a, b);
        expect_same(a, c);
        // The calls are compared between the two savers that work in one step. For the one in two
        // steps only what was stored has to match, since it may prepare pictures that are not
        // needed.
        EXPECT_EQ(one.called(), several.called());
        EXPECT_EQ(one.stored(), two_steps.stored());
    }
}

// Limits on memory may slow the work down but must not change its result, so every setting is
// compared with one plain run on a single thread.
TEST(Import, PicturesSavedAtOnceStayWithinTheirMemory) {
    const std::string blob = many_images();
    Saver one;
    const Imported a = parse(blob, one.function(), "", on_threads(1));
    struct Case {
        std::size_t cost, memory;
        int most;  // pictures being prepared at once, at most
    };
    // With 100 to spend and 40 for each, two fit at once. A picture that costs 500 is over the
    // limit by itself and must still be done, alone. In the last case memory would allow 100 at
    // once, and the six threads are the bound.
    for (const Case c : {Case{40, 100, 2}, Case{500, 100, 1}, Case{10, 1000, 6}}) {
        for (const bool two_steps : {false, true}) {
            SCOPED_TRACE(std::to_string(c.cost) + " of " + std::to_string(c.memory) + (two_steps ? ", two steps" : ""));
            Saver saver;
            saver.prepare_ms = 2;
            Options options = on_threads(6);
            // Each picture costs the same whatever its bytes, which makes the allowed number a
            // simple division.
            options.image_cost = [&](std::string_view) { return c.cost; };
            options.image_memory = c.memory;
            if (two_steps) options.prepare_image = saver.two_steps();
            const Imported b = parse(blob, saver.function(), "", options);
            expect_same(a, b);
            EXPECT_EQ(one.stored(), saver.stored());
            // An upper bound only: how many really overlap depends on how the threads are
            // scheduled.
            EXPECT_LE(saver.most_at_once, c.most);
        }
    }
}

TEST(Import, ThreadsThatSavedImagesAreToldWhenTheyEnd) {
    // Atomic because the callback may run on several threads at the same time.
    std::atomic<int> ended{0};
    Options options = on_threads(3);
    options.on_thread_end = [&] { ++ended; };
    parse(many_images(), Saver().function(), "", options);
    // Read after parse() has returned, so by then all three threads must have reported, each of
    // them once.
    EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace zabrel::docx::test
