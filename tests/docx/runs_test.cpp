// Runs into inline markup: the text of one paragraph as the import writes it, and the helpers
// that glue, wrap and fold it.
#include <gtest/gtest.h>

#include "reading.hpp"

namespace zabrel::docx::test {
namespace {

// What inline_of gives back: the markup of one paragraph and the report that reading it left
// behind.
struct Inline {
    std::string text;
    Json troubles;
};

// The inline text of the first paragraph of a body made of these runs.
Inline inline_of(const std::string& runs) {
    // The usual styles come with word(); the cases that name VerbatimChar or Strong depend on them
    // for their monospace and bold.
    Docx docx = word(p(runs));
    // rId1 is the picture and rId5 a target inside the package. No relationship is called rId9,
    // and the case of the lost picture relies on that.
    docx.rels = {{"rId1", "media/image1.png"}, {"rId5", "other.docx"}};
    docx.external_rels = {{"rId2", "https://example.com/site"}, {"rId3", "https://ru.wikipedia.org/wiki/Ключ_(значения)"}};
    docx.raw = {{"word/media/image1.png", png(1)}};
    const std::string blob = docx.build();
    // The saving function holds a pointer to this object, so it is declared before the reader and
    // outlives it.
    Saver saver;
    Reader reader(blob, saver.function());
    const auto document = reader.part("word/document.xml");
    const auto tree = xml::parse_xml(*document);
    // Only the first paragraph is read: runs that closed their paragraph and opened another would
    // lose the rest unnoticed.
    const Element paragraph = tree->root().child(xml::w_body).child(xml::w_p);
    Inline out{to_inline(reader.pieces_of(paragraph)), {}};
    // Taken only after pieces_of has run, since reading the pieces is what fills the report.
    out.troubles = reader.trouble.list();
    return out;
}

// One row of the table: runs is the XML inside the paragraph, expected the markup it gives, and
// troubles the report in the form of kinds(), such as "link×1". An empty troubles demands that
// nothing was reported.
struct Case {
    std::string name, runs, expected, troubles;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failure then shows the name of the row and not a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A local static is built on the first call, so the table does not depend on the order in which
// globals of different files are set up.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"runs of one look are glued", r("Настр") + r("ойка") + r(" системы"), "Настройка системы", ""},
        {"bold stops before the blank", r("важно ", "<w:b/>") + r("текст"), "**важно** текст", ""},
        {"bold and italic together", r("x", "<w:b/><w:i/>"), "***x***", ""},
        {"a monospace run is a code span", r("config.yaml", "<w:rFonts w:ascii=\"Consolas\"/>"), "`config.yaml`", ""},
        {"a monospace run by its character style", r("main.cpp", "<w:rStyle w:val=\"VerbatimChar\"/>"), "`main.cpp`", ""},
        {"a monospace run with a backtick keeps bold, not code", r("a`b", "<w:rFonts w:ascii=\"Consolas\"/><w:b/>"), "**a`b**", ""},
        {"an external hyperlink around a bold run", "<w:hyperlink r:id=\"rId2\">" + r("сайт", "<w:b/>") + "</w:hyperlink>",
         "[**сайт**](https://example.com/site)", ""},
        {"brackets in a link text are escaped", "<w:hyperlink r:id=\"rId2\">" + r("см. [1]") + "</w:hyperlink>",
         "[см. \\[1\\]](https://example.com/site)", ""},
        {"a link to a bookmark keeps its text and is reported", r("к ") + "<w:hyperlink w:anchor=\"_Ref1\">" + r("разделу") + "</w:hyperlink>",
         "к разделу", "link×1"},
        {"a link to another part is reported", "<w:hyperlink r:id=\"rId5\">" + r("файл") + "</w:hyperlink>", "файл", "link×1"},
        {"an external link keeps the place Word stores apart", "<w:hyperlink r:id=\"rId2\" w:anchor=\"install\">" + r("установка") + "</w:hyperlink>",
         "[установка](https://example.com/site#install)", ""},
        {"parentheses of an address are written encoded", "<w:hyperlink r:id=\"rId3\">" + r("ключ") + "</w:hyperlink>",
         "[ключ](https://ru.wikipedia.org/wiki/Ключ_%28значения%29)", ""},
        {"a simple mailto field is a link", "<w:fldSimple w:instr=\" HYPERLINK &quot;mailto:a@b.ru&quot; \">" + r("почта") + "</w:fldSimple>",
         "[почта](mailto:a@b.ru)", ""},
        {"a simple field to a file stays text and is reported", "<w:fldSimple w:instr=\"HYPERLINK &quot;page.docx&quot;\">" + r("страница") + "</w:fldSimple>",
         "страница", "link×1"},
        {"an explicit false cancels a bold character style", r("не жирный", "<w:rStyle w:val=\"Strong\"/><w:b w:val=\"false\"/>"),
         "не жирный", ""},
        {"a bold character style makes bold", r("жирный", "<w:rStyle w:val=\"Strong\"/>"), "**жирный**", ""},
        {"a picture takes its description", picture("rId1", "Окно настроек"), "![Окно настроек](img/image1.png)", ""},
        {"a picture without description has no alternative text", picture("rId1"), "![](img/image1.png)", ""},
        {"tabs and breaks are single spaces", "<w:r><w:t>а</w:t><w:tab/><w:t>б</w:t><w:br/><w:t>в    г</w:t></w:r>", "а б в г", ""},
        {"a no-break hyphen is a hyphen", "<w:r><w:t>Wi</w:t><w:noBreakHyphen/><w:t>Fi</w:t></w:r>", "Wi-Fi", ""},
        {"no-break spaces fold", r("1\xC2\xA0" "000\xC2\xA0\xC2\xA0р."), "1 000 р.", ""},
        {"field instructions are not text", "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
                                            "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r("7") +
                                                "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>",
         "7", ""},
        {"a hyperlink field split over runs", "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPER</w:instrText></w:r>"
                                              "<w:r><w:instrText>LINK \"https://example.com/x\" \\o \"подсказка\"</w:instrText></w:r>"
                                              "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r("часть ") + r("ссылки", "<w:i/>") +
                                                  "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + r(" и текст"),
         "[часть](https://example.com/x) [*ссылки*](https://example.com/x) и текст", ""},
        {"a picture whose file is lost leaves a mark", picture("rId9", "нет"), "«картинка не перенесена: rId9»", "image×1"},
        {"an inline content control is read", "<w:sdt><w:sdtContent>" + r("внутри") + "</w:sdtContent></w:sdt>", "внутри", ""},
    };
    return all;
}

class Runs : public ::testing::TestWithParam<Case> {};

TEST_P(Runs, Inline) {
    const Case& c = GetParam();
    // Package, saver and reader are built anew for each row, so no report carries over from one to
    // the next.
    const Inline got = inline_of(c.runs);
    EXPECT_EQ(got.text, c.expected);
    // kinds() compares only kinds and counts; on a failure the whole report is printed beside
    // them.
    EXPECT_EQ(kinds(got.troubles), c.troubles) << got.troubles.dump(1);
}

// GoogleTest takes only letters, digits and underscores in these names and wants them unique:
// "bold and italic together" becomes "bold_and_italic_together". Two rows whose names differ only
// in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Cases, Runs, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // may hold for bytes outside ASCII.
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(InlineHelpers, WrapKeepsBlanksOutsideTheMarks) {
    // Markdown does not read marks as emphasis when a blank stands just inside them, so the two
    // blanks before and the one after are moved out.
    EXPECT_EQ(wrap("  слово ", "**"), "  **слово** ");
    // Text of blanks alone gets no marks, which would otherwise enclose nothing.
    EXPECT_EQ(wrap("   ", "**"), "   ");
    // In plain characters, a\b[c] becomes a\\b\[c\]. The backslash is doubled too, or one already
    // standing before a bracket would cancel its escape.
    EXPECT_EQ(escape_brackets("a\\b[c]"), "a\\\\b\\[c\\]");
    // Blanks at both ends go, and a run of tab, newline or no-break space becomes one space. The
    // literal is split because \xA0c would be read as one longer hex escape.
    EXPECT_EQ(collapse(" a\t\n b\xC2\xA0" "c "), "a b c");
    EXPECT_EQ(instr_href(" HYPERLINK \"https://x.ru\" "), "https://x.ru");
    // A file name is no outside address, so the answer is empty; the table's field pointing to
    // page.docx stays plain text.
    EXPECT_EQ(instr_href("HYPERLINK \"page.docx\""), "");
}

TEST(InlineHelpers, MergeDropsEmptyPiecesAndKeepsImagesApart) {
    std::vector<Piece> pieces(4);
    pieces[0].text = "a";
    pieces[1].text = "";
    pieces[2].image = "img/x.webp";
    pieces[3].text = "b";
    const auto merged = merge(pieces);
    // Of four pieces the empty one goes. The texts "a" and "b" look alike but are not glued,
    // because the picture stands between them.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].text, "a");
    EXPECT_EQ(merged[1].image, "img/x.webp");
    // The pieces go in unmerged here, and no blanks are added around the picture.
    EXPECT_EQ(to_inline(pieces), "a![](img/x.webp)b");
}

}  // namespace
}  // namespace zabrel::docx::test
