// Word bodies into blocks: one small package per behaviour, read with Word's usual styles and
// numbering, compared as page text (the block writer's form) and by the kinds of trouble.
#include <gtest/gtest.h>

#include "reading.hpp"

namespace zabrel::docx::test {
namespace {

// A whole run, so that a case can append it to r(...) inside one p(...). It points at the note
// with id 1, which the case gives through note(1, ...).
const std::string NOTE_REF = "<w:r><w:footnoteReference w:id=\"1\"/></w:r>";
const std::string NOTE_REF2 = "<w:r><w:footnoteReference w:id=\"2\"/></w:r>";

// The body is block XML, one or more whole paragraphs, because the string is placed directly
// inside w:footnotes. The id has to match the w:id of the reference run, or the note is reported
// as missing.
std::string note(int id, std::string_view body) {
    return "<w:footnote w:id=\"" + std::to_string(id) + "\">" + std::string(body) + "</w:footnote>";
}
// Entries with a w:type, under the ids -1 and 0, hold only separator marks. They stand before the
// notes of every case, whose own ids start at 1, and no expected text contains anything from them.
const std::string SERVICE_NOTES =
    "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
    "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>";

// Takes whole paragraphs but gives a run, so the result must stand inside a p(...). That nesting,
// a paragraph within a run of another paragraph, is what the text box cases are about.
std::string textbox(std::string_view inner) {
    return "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + std::string(inner) +
           "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
}

// A DrawingML text box as Word 2010 and later save it: the shape, and a VML copy for old readers.
std::string alternate_textbox(std::string_view inner) {
    // The same inner XML stands in both branches, under mc:Choice and under mc:Fallback. Reading
    // both would give the text twice; the case that uses this expects it once.
    return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:docPr id=\"5\" name=\"Надпись 1\"/>"
           "<a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" + std::string(inner) +
           "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
           "<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" + std::string(inner) +
           "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

// A complex field is a row of sibling runs: begin, instruction, separate, result, end. The result
// is passed as finished runs, so it can have formatting of its own, as the bold link text in the
// hyperlink case does.
std::string field(std::string_view instruction, std::string_view result_runs) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + std::string(instruction) +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + std::string(result_runs) +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

// The gallery name in the control's properties is what tells it from a plain content control,
// which is unwrapped. The case holds a heading and one entry, yet expects a single toc×1, since
// the control counts as one.
std::string toc_control(std::string_view inner) {
    return "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/><w:docPartUnique/></w:docPartObj></w:sdtPr>"
           "<w:sdtContent>" + std::string(inner) + "</w:sdtContent></w:sdt>";
}

// One row of the table. A row names only what it needs: with four values given, footnotes stay
// empty and numbering stays Word's usual one.
struct Case {
    std::string name;
    std::string body;
    std::string expected;   // the blocks as page text
    // Written as kinds() prints them, each kind with × and its count, parted by spaces, such as
    // "toc×2". Empty means that the read must report nothing at all.
    std::string troubles = {};   // kinds with counts
    std::string footnotes = {};  // inside w:footnotes, besides the service notes
    // An empty string here is a request for a package with no numbering part, not for an empty
    // part; the test body makes that difference.
    std::string numbering = word_numbering();
};

// Built on the first call and kept until the program ends, so the reference handed to ValuesIn
// stays valid. A new row becomes a test of its own without further code.
const std::vector<Case>& cases() {
    // In the list rows the numbering ids come from word_numbering(). Ids 1 and 3 share one
    // definition, so li(1, 0) followed by li(3, 0) shows that a change of id alone starts a new
    // list at "1."; with an empty paragraph between them the same two items count on as 1 and 2.
    // Id 99 is defined nowhere and gives a bullet plus one trouble for each paragraph, hence
    // numbering×2 for two items.
    static const std::vector<Case> all = {
        // Paragraph decisions.
        {"toc entries are dropped and counted", sp("TOC1", "Введение\t1") + sp("TOC2", "Установка\t2") + p(r("Текст")),
         "Текст\n", "toc×2"},
        {"own outline level 0 makes a heading", p(r("Глава"), "<w:outlineLvl w:val=\"0\"/>"), "# Глава\n", ""},
        {"own outline level 9 in a heading style is body text", p(r("Обычный"), style("Heading1") + "<w:outlineLvl w:val=\"9\"/>"),
         "Обычный\n", ""},
        {"an empty heading gives nothing", sp("Heading1", "") + p("<w:bookmarkStart w:id=\"0\" w:name=\"x\"/>", style("Heading2")),
         "\n", ""},
        {"a typed number is no list item", p(r("1. Шаг")) + p(r("- пункт")), "\\1. Шаг\n\n\\- пункт\n", ""},
        {"deleted text is absent, inserted text present",
         p(r("было ") + "<w:del><w:r><w:delText>старое</w:delText></w:r></w:del><w:ins>" + r("новое") + "</w:ins>"),
         "было новое\n", ""},
        {"a tracked move shows at its new place only",
         p("<w:moveFrom>" + r("переехало ") + "</w:moveFrom>" + r("Текст ") + "<w:moveTo>" + r("переехало") + "</w:moveTo>"),
         "Текст переехало\n", ""},
        {"custom XML wrappers are unwrapped",
         "<w:customXml w:element=\"section\">" + p("<w:customXml w:element=\"term\">" + r("Термин") + "</w:customXml>") +
             "</w:customXml>",
         "Термин\n", ""},
        {"a block content control is unwrapped", "<w:sdt><w:sdtPr/><w:sdtContent>" + p(r("Внутри")) + "</w:sdtContent></w:sdt>",
         "Внутри\n", ""},

        // Lists.
        {"one numbering id is one list", li(1, 0, "а") + li(1, 0, "б") + li(1, 0, "в"), "1. а\n2. б\n3. в\n", ""},
        {"another id right after starts a second list", li(1, 0, "а") + li(3, 0, "б"), "1. а\n\n1. б\n", ""},
        {"an empty paragraph between keeps one list", li(1, 0, "а") + p("") + li(3, 0, "б"), "1. а\n2. б\n", ""},
        {"deeper list levels are level 1", li(2, 0, "а") + li(2, 3, "б"), "- а\n    - б\n", ""},
        {"a sub-list with its own numbering keeps the outer list going",
         li(1, 0, "Первый") + li(4, 1, "под") + li(4, 1, "под два") + li(1, 0, "Второй"),
         "1. Первый\n    - под\n    - под два\n2. Второй\n", ""},
        {"an unknown numbering id is bulleted and reported per paragraph", li(99, 0, "а") + li(99, 0, "б"), "- а\n- б\n",
         "numbering×2"},
        {"no numbering part: kinds undetermined", li(1, 0, "а"), "- а\n", "numbering×1", "", ""},
        {"numbering id 0 switches a list style off", p(r("Не пункт"), style("ListParagraph") + num(0, 0)) +
                                                        sp("ListParagraph", "Пункт"),
         "Не пункт\n\n- Пункт\n", ""},
        {"an image-only list paragraph goes into the item", li(1, 0, "Шаг") + p(picture("rId1", "Окно"), num(1, 0)),
         "1. Шаг\n\n    ![Окно](img/image1.png)\n", ""},
        {"an image-only first list paragraph is a figure", p(picture("rId1", "Окно"), num(1, 0)) + li(1, 0, "Шаг"),
         "![Окно](img/image1.png)\n\n1. Шаг\n", ""},
        {"a kind that differs inside a list is kept per item", li(1, 0, "а") + li(4, 1, "б"), "1. а\n    - б\n", ""},

        // Code.
        {"code style paragraphs are one code block", sp("Code", "a = 1") + sp("Code", "    b = 2") + sp("Code", "c"),
         "```\na = 1\n    b = 2\nc\n```\n", ""},
        {"Source Code is a code style, and its breaks and tabs stay",
         p("<w:r><w:t>[project]</w:t><w:br/><w:t>name = \"x\"</w:t><w:br/><w:tab/><w:t>lang = \"ru\"</w:t></w:r>",
           style("SourceCode")),
         "```\n[project]\nname = \"x\"\n\tlang = \"ru\"\n```\n", ""},
        {"runs all in Courier New are code", p(r("ls -la", "<w:rFonts w:ascii=\"Courier New\"/>")) +
                                                 p(r("cd /tmp", "<w:rFonts w:hAnsi=\"Courier New\"/>")),
         "```\nls -la\ncd /tmp\n```\n", ""},
        {"one word in another font is not code", p(r("ls", "<w:rFonts w:ascii=\"Consolas\"/>") + r(" — список")),
         "`ls` — список\n", ""},
        {"empty code paragraphs inside a sample are its empty lines",
         sp("Code", "[a]") + p("", style("Code")) + sp("Code", "[b]") + p("", style("Code")) + p(r("Текст")),
         "```\n[a]\n\n[b]\n```\n\nТекст\n", ""},

        // Pictures.
        {"a picture alone is a figure", p(picture("rId1", "Окно настроек")), "![Окно настроек](img/image1.png)\n", ""},
        {"a picture next to a word is inline", p(r("Схема: ") + picture("rId1")), "Схема: ![](img/image1.png)\n", ""},
        {"a VML picture takes its o:title", p("<w:r><w:pict><v:shape><v:imagedata r:id=\"rId2\" o:title=\"Схема VML\"/></v:shape></w:pict></w:r>"),
         "![Схема VML](img/image2.png)\n", ""},
        {"a chart holds no picture and is reported",
         p(r("Диаграмма: ") + "<w:r><w:drawing><wp:inline><wp:docPr id=\"3\" name=\"Диаграмма 3\"/><a:graphic><a:graphicData>"
                              "<c:chart xmlns:c=\"urn:chart\" r:id=\"rId9\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"),
         "Диаграмма:\n", "image×1"},
        {"a picture inside a text box comes over once, with the text box", p(r("Абзац") + textbox(p(picture("rId1", "в рамке")))),
         "Абзац\n\n![в рамке](img/image1.png)\n", ""},

        // Notes and text boxes.
        {"a footnote follows its paragraph", p(r("Текст") + NOTE_REF) + p(r("Дальше")), "Текст\n\nСноска.\n\nДальше\n", "note×1",
         note(1, p("<w:r><w:footnoteRef/></w:r>" + r(" Сноска.")))},
        {"a missing note is reported with its key", p(r("Текст") + NOTE_REF2), "Текст\n", "note×1", note(1, p(r("x")))},
        {"two notes that refer to each other come over once each", p(r("Текст") + NOTE_REF),
         "Текст\n\nПервая\n\nВторая\n", "note×2",
         note(1, p(r("Первая") + NOTE_REF2)) + note(2, p(r("Вторая") + NOTE_REF))},
        {"notes of list items do not split the list",
         p(r("Первый") + NOTE_REF, num(1, 0)) + li(1, 0, "Второй"), "1. Первый\n\n    Пояснение.\n\n2. Второй\n", "note×1",
         note(1, p(r("Пояснение.")))},
        {"notes referenced in a table follow it",
         "<w:tbl><w:tr><w:tc>" + p(r("А") + NOTE_REF) + "</w:tc></w:tr></w:tbl>" + p(r("После")),
         "| А |\n|---|\n\nПримечание.\n\nПосле\n", "note×1", note(1, p(r("Примечание.")))},
        {"a text box follows its paragraph", p(r("Абзац") + textbox(p(r("Во врезке")))), "Абзац\n\nВо врезке\n", ""},
        {"a text box saved with a fallback comes over once", p(r("Абзац") + alternate_textbox(p(r("В надписи")))),
         "Абзац\n\nВ надписи\n", ""},

        // Tables.
        {"a span in the first row pads the head",
         "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + p(r("Имя")) + "</w:tc><w:tc>" + p(r("Третья")) +
             "</w:tc></w:tr><w:tr><w:tc>" + p(r("1")) + "</w:tc><w:tc>" + p(r("2")) + "</w:tc><w:tc>" + p(r("3")) + "</w:tc></w:tr></w:tbl>",
         "| Имя |  | Третья |\n|---|---|---|\n| 1 | 2 | 3 |\n", ""},
        {"a table in a cell is flattened into it",
         "<w:tbl><w:tr><w:tc>" + p(r("Режимы")) + table({{"Режим", "Смысл"}, {"fast", "быстро"}}) + "</w:tc></w:tr></w:tbl>",
         "| Режимы Режим Смысл fast быстро |\n|---|\n", ""},
        {"rows inside a repeating content control are rows",
         "<w:tbl><w:tr><w:tc>" + p(r("Шапка")) + "</w:tc></w:tr><w:sdt><w:sdtContent><w:tr><w:tc>" + p(r("Строка")) +
             "</w:tc></w:tr></w:sdtContent></w:sdt></w:tbl>",
         "| Шапка |\n|---|\n| Строка |\n", ""},
        {"cells the grid leaves out before a row are empty",
         "<w:tbl><w:tr><w:tc>" + p(r("а")) + "</w:tc><w:tc>" + p(r("б")) + "</w:tc></w:tr><w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr><w:tc>" +
             p(r("в")) + "</w:tc></w:tr></w:tbl>",
         "| а | б |\n|---|---|\n|  | в |\n", ""},

        // Word's own table of contents.
        {"Word's table of contents control is dropped whole",
         toc_control(sp("TOCHeading", "Оглавление") + sp("TOC1", "Введение\t1")) + sp("Heading1", "Введение"),
         "# Введение\n", "toc×1"},
        {"a TOC Heading paragraph outside it is body text", sp("TOCHeading", "Содержание") + p(r("Текст")),
         "Содержание\n\nТекст\n", ""},

        // Links.
        {"a hyperlink field carries its target", p(field(" HYPERLINK \"https://example.com/a\" ", r("сайт", "<w:b/>"))),
         "[**сайт**](https://example.com/a)\n", ""},
        {"a hyperlink field to a bookmark is reported", p(field(" HYPERLINK \\l \"_Toc1\" ", r("раздел"))), "раздел\n", "link×1"},
        {"other fields keep their result text", p(r("Рисунок ") + field(" SEQ Рисунок \\* ARABIC ", r("1"))), "Рисунок 1\n", ""},
    };
    return all;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would show the struct as raw bytes instead of the row's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state; it is there to hand each test its row through GetParam().
class Body : public ::testing::TestWithParam<Case> {};

// Every row takes the same way: package parts, then the bytes of a ZIP, then the reader, then two
// comparisons. The cases therefore cover the reading of the package as well as the walk over the
// body.
TEST_P(Body, Reads) {
    const Case& c = GetParam();
    Docx docx = word(c.body);
    // With nullopt, Docx::entries() writes no word/numbering.xml. Passing the empty string on
    // would still write the part, with an empty root, which is a different document.
    docx.numbering = c.numbering.empty() ? std::nullopt : std::optional<std::string>(c.numbering);
    // Set for every row, so the footnotes part is there even when the row has no notes of its own.
    docx.footnotes = SERVICE_NOTES + c.footnotes;
    // Both relationships are in every package, whether the row uses them or not. Targets are
    // relative to the word/ folder, so "media/image1.png" means the part "word/media/image1.png"
    // added below. The rId9 of the chart row is left without a relationship.
    docx.rels = {{"rId1", "media/image1.png"}, {"rId2", "media/image2.png"}};
    // Two colours, so the two files differ in their bytes and cannot be taken for one picture.
    docx.raw = {{"word/media/image1.png", png(1)}, {"word/media/image2.png", png(2)}};
    const BodyRead read = read_body_of(docx.build());
    // Both checks are EXPECT, so a row that gives wrong text still shows its troubles in the same
    // run.
    EXPECT_EQ(text_of(read.blocks), c.expected);
    // The short form is compared, and the full list is printed only on failure, since the kinds
    // alone do not say which note or picture was meant.
    EXPECT_EQ(kinds(read.troubles), c.troubles) << read.troubles.dump(1);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each name
// once in the suite. So "Word's table of contents control is dropped whole" becomes
// "Word_s_table_of_contents_control_is_dropped_whole", and two rows may not differ in punctuation
// alone.
INSTANTIATE_TEST_SUITE_P(Cases, Body, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name;
    // The cast is needed because isalnum is undefined for a negative char, which a byte of
    // non-ASCII text is where char is signed.
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

}  // namespace
}  // namespace zabrel::docx::test
