// Styles and numbering: headings, tables of contents, code, toggles and list kinds from small
// styles and numbering parts.
#include <gtest/gtest.h>

#include "reading.hpp"

namespace zabrel::docx::test {
namespace {

// Writes one paragraph style. An empty name leaves out w:name altogether, and extra follows it as
// ready XML, so based() and outline() can be joined there. Nothing is escaped: id and name must be
// free of XML's special characters.
std::string st(std::string_view id, std::string_view name, std::string_view extra = {}) {
    return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\">" +
           (name.empty() ? std::string() : "<w:name w:val=\"" + std::string(name) + "\"/>") + std::string(extra) + "</w:style>";
}
// Takes the parent's id, not its name.
std::string based(std::string_view id) { return "<w:basedOn w:val=\"" + std::string(id) + "\"/>"; }
// The level in the XML counts from zero, so outline(1) stands for a heading of level 2.
std::string outline(int level) { return "<w:pPr><w:outlineLvl w:val=\"" + std::to_string(level) + "\"/></w:pPr>"; }

// The tree is gone once this returns, so the Styles handed back must not point into it.
Styles styles_of(const std::string& inner) {
    const auto tree = xml::parse_xml(xml_part("w:styles", inner));
    return Styles(tree.get());
}

TEST(Styles, HeadingLevels) {
    // The level can come from the name, the id (Heading3 is named "Something"), the outline level
    // or a parent. Numbers in names are brought into 1 to 9, so "heading 0" gives 1 and "heading
    // 12" gives 9, while an outline level of 12 gives none. Body9 sets outline 9, which is body
    // text, and still takes 2 from its parent; TOCHeading takes nothing from Ru, although Ru is
    // level 1.
    const Styles styles = styles_of(
        st("H2", "heading 2") + st("Heading2", "Heading2") + st("Ru", "Заголовок 1") + st("Annex", "Annex", based("Ru")) +
        st("Zero", "heading 0") + st("Twelve", "heading 12") + st("De", "Überschrift 3") + st("Fr", " Titre 4 ") +
        st("Heading3", "Something") + st("Outlined", "Custom", outline(1)) + st("Below", "Below", based("Outlined")) +
        st("Odd", "Odd", outline(12)) + st("TOCHeading", "TOC Heading", based("Ru") + outline(9)) +
        st("Body9", "Body nine", outline(9) + based("Outlined")) + st("Plain", "Plain"));
    // An empty optional means "not a heading"; Missing is an id that no style defines.
    const std::vector<std::pair<std::string, std::optional<int>>> expected = {
        {"H2", 2},      {"Heading2", 2}, {"Ru", 1},        {"Annex", 1},     {"Zero", 1},    {"Twelve", 9},
        {"De", 3},      {"Fr", 4},       {"Heading3", 3},  {"Outlined", 2},  {"Below", 2},   {"Odd", std::nullopt},
        {"TOCHeading", std::nullopt},    {"Body9", 2},     {"Plain", std::nullopt},        {"Missing", std::nullopt},
    };
    for (const auto& [id, level] : expected) {
        SCOPED_TRACE(id);
        EXPECT_EQ(styles.heading_level(id), level);
    }
}

TEST(Styles, CyclicParentsEndTheChain) {
    // A and B are each other's parent, and C is its own.
    const Styles styles = styles_of(st("A", "A", based("B")) + st("B", "heading 2", based("A")) + st("C", "C", based("C")));
    // The chain stops before the first style it has already seen: A, B and then A again gives two,
    // and C gives one.
    EXPECT_EQ(styles.chain("A").size(), 2u);
    EXPECT_EQ(styles.chain("C").size(), 1u);
    // The name "A" says nothing, so the level comes from B, one step up the loop.
    EXPECT_EQ(styles.heading_level("A"), 2);
    // With no match to stop at, the search has to run to the end of the chain; that it returns at
    // all is part of the check.
    EXPECT_FALSE(styles.is_code("C"));
}

TEST(Styles, TablesOfContentsAndCode) {
    // Names are matched with or without a blank and a number, in English and Russian, and blanks
    // around them do not count. c4 is code only through its parent c1.
    const Styles styles = styles_of(st("t1", "TOC 2") + st("t2", "toc1") + st("t3", "Оглавление") + st("t4", "Содержание 1") +
                                    st("t5", "TOC Heading") + st("c1", " Plain Text ") + st("c2", "Source Code") +
                                    st("c3", "Исходный текст") + st("c4", "Mine", based("c1")) + st("n", "Normal"));
    for (const char* id : {"t1", "t2", "t3", "t4"}) EXPECT_TRUE(styles.is_toc(id)) << id;
    // The heading above a table of contents is not one of its lines, though its name starts the
    // same way.
    EXPECT_FALSE(styles.is_toc("t5"));
    for (const char* id : {"c1", "c2", "c3", "c4"}) EXPECT_TRUE(styles.is_code(id)) << id;
    EXPECT_FALSE(styles.is_code("n"));
}

TEST(Styles, TogglesAndFonts) {
    // Bold and NotBold test inheritance against a style's own setting; Mono and Plain test where a
    // font is looked for when w:ascii is not given by the style itself.
    const Styles styles = styles_of(
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\"/></w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Bold\"><w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"NotBold\"><w:basedOn w:val=\"Bold\"/><w:rPr><w:b w:val=\"0\"/><w:i w:val=\"on\"/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Mono\"><w:rPr><w:rFonts w:cs=\"Consolas\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Plain\"><w:basedOn w:val=\"Normal\"/></w:style>");
    EXPECT_TRUE(styles.flag("Bold", Toggle::bold));
    // The style's own w:val="0" wins over the bold of its parent.
    EXPECT_FALSE(styles.flag("NotBold", Toggle::bold));
    EXPECT_TRUE(styles.flag("NotBold", Toggle::italic));
    EXPECT_FALSE(styles.flag("Missing", Toggle::bold));
    // Only w:cs names a font here, and it is preferred to the document's default.
    EXPECT_EQ(styles.font("Mono"), "Consolas");
    // Neither Plain nor its parent Normal names a font, so the document's default answers.
    EXPECT_EQ(styles.font("Plain"), "Calibri");
}

// The styles are empty, so a definition that only points to a list style cannot be followed from
// here; the test of list styles builds its own Numbering.
Numbering numbering_of_part(const std::string& inner) {
    const auto tree = xml::parse_xml(xml_part("w:numbering", inner));
    return Numbering(tree.get(), Styles());
}

TEST(Numbering, Kinds) {
    // Each w:num points to a w:abstractNum that holds the levels. Number 2 shares definition 0
    // with number 1 but overrides its level 0, and number 6 points to a definition that does not
    // exist.
    const Numbering numbering = numbering_of_part(
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"upperRoman\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"2\"/>"
        "<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:numFmt/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"NONE\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:lvlOverride></w:num>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num>"
        "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"2\"/></w:num>"
        "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"3\"/></w:num>"
        "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"99\"/></w:num>");
    // True is a numbered list, false a bulleted one, and empty means that nothing is known. Number
    // 1 has levels 0 and 1, so level 5 takes the bullet of level 1. Number 4 has a definition
    // without levels, and number 7 is not there at all. A w:numFmt without a value counts as
    // numbered, and "NONE", in capitals too, as not numbered.
    const std::vector<std::tuple<std::string, int, std::optional<bool>>> expected = {
        {"1", 0, true},  {"1", 1, false}, {"1", 5, false},         {"2", 0, false},        {"2", 1, false},
        {"3", 0, true},  {"3", 4, true},  {"4", 0, std::nullopt},  {"5", 0, true},         {"5", 1, false},
        {"6", 0, std::nullopt},           {"7", 0, std::nullopt},
    };
    for (const auto& [id, level, ordered] : expected) {
        SCOPED_TRACE(id + "/" + std::to_string(level));
        EXPECT_EQ(numbering.ordered(id, level), ordered);
    }
    EXPECT_EQ(Numbering().ordered("1", 0), std::nullopt);
}

TEST(Numbering, LevelsThatAreNotDefinedTakeTheHighestDefined) {
    const Numbering numbering = numbering_of_part(
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
    // Level 0 is a bullet and level 1 a number, so true shows that the fallback takes level 1 and
    // not the first level.
    for (int level = 2; level <= 8; ++level) EXPECT_EQ(numbering.ordered("1", level), true) << level;
}

// Word keeps a list style's levels in the definition that defines the style; the lists that
// use it only name the style.
TEST(Numbering, ListStylesAreFollowedAndTheirLoopsEnd) {
    const auto styles_tree = xml::parse_xml(xml_part(
        "w:styles", "<w:style w:type=\"numbering\" w:styleId=\"Steps\"><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
                    "<w:style w:type=\"numbering\" w:styleId=\"Loop\"><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"));
    const Styles styles(styles_tree.get());
    const auto tree = xml::parse_xml(xml_part(
        "w:numbering",
        "<w:abstractNum w:abstractNumId=\"0\"><w:styleLink w:val=\"Steps\"/><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"><w:numStyleLink w:val=\"Steps\"/></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"2\"><w:numStyleLink w:val=\"Loop\"/></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num>"));
    const Numbering numbering(tree.get(), styles);
    // Number 2 leads to definition 1, which names the style Steps; the style names number 1, whose
    // definition 0 holds the decimal level.
    EXPECT_EQ(numbering.ordered("2", 0), true);
    // Number 3 leads to definition 2, then to the style Loop and back to number 3. The walk has to
    // notice this and answer that nothing is known.
    EXPECT_EQ(numbering.ordered("3", 0), std::nullopt);
}

TEST(SmallReaders, IntegersAndToggles) {
    const auto tree = xml::parse_xml(xml_part(
        "w:x", "<w:a w:val=\" +3 \"/><w:a w:val=\"-2\"/><w:a w:val=\"3.5\"/><w:a w:val=\"\"/><w:a/><w:a w:val=\"99999999999\"/>"
               "<w:rPr><w:b/><w:i w:val=\"off\"/></w:rPr>"));
    std::vector<std::optional<int>> got;
    Element rpr;
    // The values are collected in document order, so they line up with the expected list; w:rPr is
    // set aside for the checks of flags.
    for (Element e = tree->root().first_child(); e; e = e.next_sibling()) {
        if (e.is(xml::w_rPr)) rpr = e;
        else got.push_back(int_of(e));
    }
    // Blanks and a plus sign are accepted. A fraction, an empty value, a missing one and one too
    // large for an int give nothing, not zero or a cut-off number.
    EXPECT_EQ(got, (std::vector<std::optional<int>>{3, -2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(int_of(Element()), std::nullopt);
    EXPECT_EQ(flag_of(rpr, xml::w_b), true);
    EXPECT_EQ(flag_of(rpr, xml::w_i), false);
    // An element that is absent gives an empty answer, distinct from false: "not set here" must
    // not read as "switched off".
    EXPECT_EQ(flag_of(rpr, xml::w_r), std::nullopt);
    EXPECT_EQ(flag_of(Element(), xml::w_b), std::nullopt);
    EXPECT_EQ(clamp_level(0), 1);
    EXPECT_EQ(clamp_level(12), 9);
}

}  // namespace
}  // namespace zabrel::docx::test
