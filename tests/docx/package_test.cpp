// The package: refusals, part limits and damage, XML that must not be parsed, relationships,
// notes, the title, images and the report.
#include <gtest/gtest.h>

#include "reading.hpp"

namespace zabrel::docx::test {
namespace {

using namespace std::string_literals;

// The defaults give a plain single-threaded import that lets every image through to a fresh Saver.
// Tests that look at saved images pass their own Saver, because the default one is gone once the
// call ends.
Imported import(const std::string& blob, const Saver& saver = {}, unsigned threads = 1) {
    return parse(blob, saver.function(), "", on_threads(threads));
}

// The generated styles or numbering are cleared first, so that the raw bytes don't compete with a
// generated part of the same name. Other names go straight into raw, and a new test that replaces
// some other generated part needs a reset of its own here.
std::string with_part(std::string name, std::string bytes) {
    Docx docx = word(p(r("Текст")));
    if (name == "word/styles.xml") docx.styles.reset();
    if (name == "word/numbering.xml") docx.numbering.reset();
    docx.raw[std::move(name)] = std::move(bytes);
    return docx.build();
}

// Little-endian UTF-16 for ASCII input only: each character is followed by a zero byte, so "<"
// becomes 3C 00. The input is not converted in any other way, and a non-ASCII byte would come out
// as a wrong character.
std::string utf16(std::string_view ascii, bool bom) {
    std::string out = bom ? "\xFF\xFE"s : ""s;
    for (const char c : ascii) (out += c) += '\0';
    return out;
}

// Builds the text with loops, so the depth is limited by memory and not by the stack of the test
// itself. With depth 2, "<a>", "</a>" and "x" it gives <a><a>x</a></a>.
std::string nested(std::string_view open, std::string_view close, std::size_t depth, std::string_view inner) {
    std::string out;
    for (std::size_t k = 0; k < depth; ++k) out += open;
    out += inner;
    for (std::size_t k = 0; k < depth; ++k) out += close;
    return out;
}

TEST(Package, Refusals) {
    const std::string docx = word(p(r("Текст"))).build();
    Docx no_document;
    no_document.document = "";
    std::vector<ZipEntry> without = no_document.entries();
    // Index 1 is the main document in the order entries() returns. The lying and broken archives
    // below change the same index, so if that order changes, all three cases would hit another
    // part.
    without.erase(without.begin() + 1);
    Docx lying_document = word(p(r("Текст")));
    std::vector<ZipEntry> lying = lying_document.entries();
    // Only the declared size lies: 65 << 20 is 65 MiB, while the real bytes stay few. The main
    // document cannot be skipped, so the whole import is refused, whereas styles with the same
    // declared size are merely reported in a later test.
    lying[1].declared_size = 65u << 20;
    std::vector<ZipEntry> broken = lying_document.entries();
    broken[1].crc = 12345;

    struct Case {
        std::string name, blob, expected;
    };
    // The s suffix on literals with \0 matters: without it the string would end at the zero byte
    // and the case would test something else. The truncated archive loses its second half, and
    // with it the ZIP directory, which is stored at the end. C0 AF is an overlong form of a slash,
    // which UTF-8 forbids. The lower-case doctype is not valid XML either, but it must get the
    // doctype message and not a syntax error.
    const std::vector<Case> cases = {
        {"old format", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + std::string(4088, '\0'), std::string(OLD_FORMAT)},
        {"a picture under a .docx name", png(), std::string(NOT_WORD)},
        {"nothing at all", "", std::string(NOT_WORD)},
        {"a ZIP without the document", zip(without), std::string(NOT_WORD)},
        {"a truncated archive", docx.substr(0, docx.size() / 2), std::string(NOT_WORD)},
        {"styles in UTF-16 with a byte-order mark", with_part("word/styles.xml", utf16("<styles/>", true)), std::string(NOT_UTF8)},
        {"styles in UTF-16 without one", with_part("word/styles.xml", utf16("<styles/>", false)), std::string(NOT_UTF8)},
        {"a zero byte", with_part("word/numbering.xml", "<numbering>\0</numbering>"s), std::string(NOT_UTF8)},
        {"bytes that are not UTF-8", with_part("word/numbering.xml", "<numbering>\xC0\xAF</numbering>"), std::string(NOT_UTF8)},
        {"a document type in lower case",
         with_part("word/numbering.xml", "<?xml version=\"1.0\"?><!doctype x [<!ENTITY a \"b\">]><x>&a;</x>"), std::string(HAS_DOCTYPE)},
        {"a document part too large to read", zip(lying), std::string(UNREADABLE)},
        {"a damaged document part", zip(broken), std::string(UNREADABLE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, so a case refused for a different reason fails too.
        EXPECT_EQ(refusal([&] { import(c.blob); }), c.expected);
    }
}

TEST(Package, XmlThatIsNotWellFormedNamesPartAndPlace) {
    const std::string prefix = std::string(UNREADABLE) + ": ";
    struct Case {
        std::string name, part, bytes, expected;
    };
    // Lines and columns count from 1 and point at the start of the faulty construct:
    // <Relationships> takes 15 characters, so the unclosed tag is at 16, and <footnotes> takes 11,
    // so the reference is at 12. A line feed starts the column again. In the nesting case the
    // 1001st <a> ends at 1001 × 3 = 3003, and the position reported is the next one, 3004.
    const std::vector<Case> cases = {
        {"an unclosed tag", "word/_rels/document.xml.rels", "<Relationships><Relationship",
         prefix + "word/_rels/document.xml.rels, строка 1, позиция 16: тег не закрыт"},
        {"a reference to U+0000", "word/footnotes.xml", "<footnotes>&#0;</footnotes>",
         prefix + "word/footnotes.xml, строка 1, позиция 12: ссылка на недопустимый знак"},
        {"an unpaired surrogate", "word/footnotes.xml", "<footnotes>\n&#xD800;</footnotes>",
         prefix + "word/footnotes.xml, строка 2, позиция 1: ссылка на недопустимый знак"},
        {"deep nesting", "word/endnotes.xml", nested("<a>", "</a>", 100000, ""),
         prefix + "word/endnotes.xml, строка 1, позиция 3004: элементы вложены глубже 1000 уровней"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { import(with_part(c.part, c.bytes)); }), c.expected);
    }
}

TEST(Package, DeepContentEndsWithoutExhaustingTheStack) {
    // 100 000 nested content controls, and 10 000 nested tables: refused by the depth limit.
    const std::string controls = nested("<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", 100000, p(r("x")));
    // Each table adds three levels (table, row, cell), so this is about 30 000 levels, and the
    // controls add two each for about 200 000. Both are far beyond the limit of 1000.
    const std::string tables = nested("<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl>", 10000, p(r("x")));
    // Only the start of the message is checked, up to the part name; the exact place is covered by
    // the test above.
    for (const std::string& body : {controls, tables})
        EXPECT_TRUE(refusal([&] { import(word(body).build()); }).starts_with(std::string(UNREADABLE) + ": word/document.xml"));
    // Just within the limit every walk still ends: tables in cells nested 300 deep.
    const Imported deep = import(word(nested("<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl>", 300, p(r("дно")))).build());
    // 300 tables of three levels make 900, which together with the few elements around them stays
    // under 1000.
    ASSERT_EQ(deep.pages.size(), 1u);
    // Tables that hold nothing but another table collapse into one, so the innermost text becomes
    // the head of a single table with no rows.
    EXPECT_EQ(deep.pages[0].blocks, Json::parse(R"([{"type":"table","head":["дно"],"rows":[]}])"));
}

TEST(Package, AnEncodingClaimDoesNotChangeHowBytesAreRead) {
    Docx docx = word("");
    const std::string part = xml_part("w:document", "<w:body>" + p(r("Привет")) + "</w:body>");
    // The generated declaration is cut off after its "?>" and replaced by one that claims UTF-16,
    // while the bytes that follow remain UTF-8. A reader that believed the claim would garble or
    // refuse the text.
    docx.document = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + part.substr(part.find("?>") + 2);
    const Imported got = import(docx.build());
    ASSERT_EQ(got.pages.size(), 1u);
    EXPECT_EQ(got.pages[0].blocks[0]["text"], "Привет");
}

TEST(Package, StrictDocumentsReadLikeTransitionalOnes) {
    Docx docx = word("");
    // The strict form differs from the usual one in its namespace. The heading must still be
    // recognised, so the title is checked and not just the text.
    docx.document = "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body>" +
                    p(r("Строгий"), style("Heading1")) + "</w:body></w:document>";
    const Imported got = import(docx.build());
    ASSERT_EQ(got.pages.size(), 1u);
    EXPECT_EQ(got.pages[0].title, "Строгий");
}

TEST(Package, OtherNamespacesYieldNoContent) {
    Docx docx = word("");
    // The prefix is still w, but it is bound to a foreign namespace. Elements must be matched by
    // namespace and not by prefix; the result is an empty import, not a refusal.
    docx.document = "<w:document xmlns:w=\"urn:other\"><w:body>" + p(r("Чужой")) + "</w:body></w:document>";
    EXPECT_TRUE(import(docx.build()).pages.empty());
}

TEST(Package, PartsTooLargeOrDamagedAreReportedAndSkipped) {
    struct Case {
        std::string name;
        ZipEntry styles;
        std::string note;
    };
    const std::string styles = xml_part("w:styles", word_styles());
    // The trailing spaces are harmless to the XML. The case below declares the shorter size but
    // gives the checksum of the longer bytes, so the size is the only thing that disagrees.
    const std::string inflated_more = styles + std::string(1000, ' ');
    // After the name and bytes, the values of an entry are: compressed or stored, declared size,
    // checksum, encrypted. Each case spoils one of them, so each note has a single cause. The
    // stored entry claims 10 bytes more than it has and gets the note about a damaged archive, not
    // the one about inflating short.
    const std::vector<Case> cases = {
        {"declared 65 MiB", {"word/styles.xml", styles, true, 65u << 20}, "Кусок документа не прочитан: в разжатом виде он 65 МБ"},
        {"inflates past its size", {"word/styles.xml", inflated_more, true, styles.size(), crc_of(inflated_more)},
         "Кусок документа не прочитать: в разжатом виде он больше, чем записано в оглавлении архива"},
        {"inflates short of its size", {"word/styles.xml", styles, true, styles.size() + 10},
         "Кусок документа не прочитать: в разжатом виде он меньше, чем записано в оглавлении архива"},
        {"stored and short of its size", {"word/styles.xml", styles, false, styles.size() + 10},
         "Кусок документа не прочитать: архив повреждён или оборван"},
        {"a wrong checksum", {"word/styles.xml", styles, true, std::nullopt, 7}, "Кусок документа не прочитать: контрольная сумма не сходится"},
        {"encrypted", {"word/styles.xml", styles, true, std::nullopt, std::nullopt, true}, "Кусок документа не прочитать: кусок зашифрован"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Docx docx = word(sp("Heading1", "Глава") + sp("Annex", "Приложение"));
        // Leaves the damaged entry added below as the only styles part in the archive.
        docx.styles.reset();
        std::vector<ZipEntry> entries = docx.entries();
        entries.push_back(c.styles);
        const Imported got = import(zip(entries));
        ASSERT_EQ(got.troubles.size(), 1u) << got.troubles.dump(1);
        // All six causes share the kind "size"; only the note tells them apart.
        EXPECT_EQ(got.troubles[0], Json({{"kind", "size"}, {"note", c.note}, {"count", 1}, {"who", {"word/styles.xml"}}}));
        // Without styles a heading is still known by its style id.
        ASSERT_EQ(got.pages.size(), 1u);
        // The single page also shows that the Annex paragraph opened no page of its own.
        EXPECT_EQ(got.pages[0].title, "Глава");
    }
}

TEST(Package, RelationshipsNotesAndTitle) {
    Docx docx = word(p(r("Текст") + "<w:r><w:footnoteReference w:id=\"0\"/></w:r><w:r><w:endnoteReference w:id=\"3\"/></w:r>"));
    // A separator is a service entry and not a real note, so a reference to it finds nothing. The
    // text must not come over, and the reference is reported as footnote:0.
    docx.footnotes = "<w:footnote w:type=\"separator\" w:id=\"0\"><w:p><w:r><w:t>служебная</w:t></w:r></w:p></w:footnote>";
    docx.endnotes = "<w:endnote w:id=\"3\"><w:p><w:r><w:t>Концевая</w:t></w:r></w:p></w:endnote>";
    // C2 A0 is a no-break space in UTF-8. Together with the plain space after it, it must shrink
    // to one space, and the blanks and line feed at the ends must go.
    docx.title = "  Руководство\xC2\xA0 администратора \n";
    const std::string blob = docx.build();
    Saver saver;
    Reader reader(blob, saver.function());
    EXPECT_EQ(reader.title(), "Руководство администратора");
    EXPECT_EQ(reader.notes.size(), 1u);
    // The key joins the kind and the id, so a footnote and an endnote with the same number do not
    // clash.
    EXPECT_TRUE(reader.notes.contains("endnote:3"));
    const Imported got = import(blob);
    EXPECT_EQ(got.title, "Руководство администратора");
    EXPECT_EQ(text_of(got.pages[0].blocks), "Текст\n\nКонцевая\n");
    EXPECT_EQ(kinds(got.troubles), "note×2 structure×1");
    // The note kind counts two, yet the list names just footnote:0, since an empty or repeated
    // name adds to the count but not to the list.
    EXPECT_EQ(got.troubles[0]["who"], Json({"footnote:0"}));
}

TEST(Package, ImageTargets) {
    Docx docx = word(p(picture("rId1") + picture("rId2") + picture("rId3") + picture("rId4") + picture("rId5") + picture("rId6") +
                       picture("rId7") + picture("rId8")));
    // Targets are resolved from word/, so media/a.png is word/media/a.png and ../media/b.png is
    // media/b.png; a leading slash starts from the package root. Two steps up from word/ would
    // leave the package, and rId4 finds nothing. /etc/hosts is looked up inside the archive, where
    // a part of that name exists. rId8 has no relationship at all.
    docx.rels = {{"rId1", "media/a.png"}, {"rId2", "../media/b.png"}, {"rId3", "/word/media/c.png"},
                 {"rId4", "../../etc/passwd"}, {"rId5", "/etc/hosts"}, {"rId7", ""}};
    docx.external_rels = {{"rId6", "file:///C:/Docs/logo.png"}};
    docx.raw = {{"word/media/a.png", png(1)}, {"media/b.png", png(2)}, {"word/media/c.png", png(3)}, {"etc/hosts", "x"}};
    Saver saver;
    const Imported got = import(docx.build(), saver);
    EXPECT_EQ(got.pages[0].blocks[0]["text"],
              "![](img/a.png)![](img/b.png)![](img/c.png)«картинка не перенесена: passwd»![](img/hosts)"
              "«картинка не перенесена: logo.png»«картинка не перенесена: rId7»«картинка не перенесена: rId8»");
    EXPECT_EQ(got.images, 4u);
    ASSERT_EQ(got.troubles.size(), 2u);
    EXPECT_EQ(got.troubles[0]["note"], "Файла картинки не оказалось в документе");
    EXPECT_EQ(got.troubles[0]["count"], 4);
    // The report keeps the full external target, while the mark in the text shows only its last
    // segment. With no usable target, both fall back to the relationship id.
    EXPECT_EQ(got.troubles[0]["who"], Json({"passwd", "file:///C:/Docs/logo.png", "rId7", "rId8"}));
}

TEST(Package, ImagesAreSavedOncePerPartAndPerContent) {
    Docx docx = word(p(picture("rId1")) + p(picture("rId1")) + p(picture("rId2")) + p(picture("rId3")));
    docx.rels = {{"rId1", "media/a.png"}, {"rId2", "media/copy.png"}, {"rId3", "media/other.png"}};
    // copy.png has the same bytes as a.png under another name, so its paragraph must point to the
    // image already saved.
    docx.raw = {{"word/media/a.png", png(1)}, {"word/media/copy.png", png(1)}, {"word/media/other.png", png(2)}};
    Saver saver;
    const Imported got = import(docx.build(), saver);
    // A multiset would show a second call for the same name, which a set would hide.
    EXPECT_EQ(saver.called(), (std::multiset<std::string>{"a.png", "other.png"}));
    EXPECT_EQ(got.images, 2u);
    EXPECT_EQ(text_of(got.pages[0].blocks), "![](img/a.png)\n\n![](img/a.png)\n\n![](img/a.png)\n\n![](img/other.png)\n");
}

TEST(Package, FailedImagesAreCountedWithTheirFirstFiveNames) {
    std::string body;
    Docx docx = word("");
    Saver saver;
    for (int k = 1; k <= 7; ++k) {
        const std::string id = "rId" + std::to_string(k), name = "bad" + std::to_string(k) + ".png";
        body += p(picture(id));
        docx.rels.push_back({id, "media/" + name});
        // Every image has its own content; equal bytes would be merged and the count would no
        // longer be 7.
        docx.raw["word/media/" + name] = png(k);
        saver.fail.push_back(name);
    }
    docx.body = body;
    const Imported got = import(docx.build(), saver);
    EXPECT_EQ(got.images, 0u);
    EXPECT_EQ(got.troubles[0], Json({{"kind", "image"},
                                     {"note", "Картинку не удалось прочитать: битая картинка"},
                                     {"count", 7},
                                     {"who", {"bad1.png", "bad2.png", "bad3.png", "bad4.png", "bad5.png"}}}));
    // The seventh image is beyond the five names in the report but still leaves its mark in the
    // text.
    EXPECT_EQ(got.pages[0].blocks[6]["text"], "«картинка не перенесена: bad7.png»");

    Saver nowhere;
    // Here the saver succeeds but returns no place for the image, which is reported with a
    // different note than a failed one.
    nowhere.empty_src = true;
    EXPECT_EQ(import(docx.build(), nowhere).troubles[0]["note"], "Картинка не легла в проект");
}

TEST(Package, TheImageAfterTheLimitIsLeftAsAMark) {
    Docx docx = word("");
    for (std::size_t k = 1; k <= MAX_IMAGES + 2; ++k) {
        const std::string id = "rId" + std::to_string(k), name = "i" + std::to_string(k) + ".png";
        docx.body += p(picture(id));
        docx.rels.push_back({id, "media/" + name});
        docx.raw["word/media/" + name] = png(static_cast<int>(k));
    }
    // The limit must fall on the same images with one thread and with four, so it has to follow
    // document order and not the order in which the work finishes.
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Saver saver;
        const Imported got = import(docx.build(), saver, threads);
        EXPECT_EQ(got.images, MAX_IMAGES);
        EXPECT_EQ(saver.called().size(), MAX_IMAGES);
        const Json& blocks = got.pages[0].blocks;
        EXPECT_EQ(blocks[MAX_IMAGES - 1]["type"], "figure");
        // Blocks count from 0, so index 2000 holds image 2001, the first one past the limit.
        EXPECT_EQ(blocks[MAX_IMAGES]["text"], "«картинка не перенесена: i2001.png»");
        EXPECT_EQ(got.troubles[0]["count"], 2);
        EXPECT_EQ(got.troubles[0]["who"], Json({"i2001.png", "i2002.png"}));
    }
}

TEST(Package, AnArchiveOfManyEmptyEntriesIsRead) {
    Docx docx = word(p(r("Текст")));
    std::vector<ZipEntry> entries = docx.entries();
    // 100 000 is more than 65 535, the largest number the 16-bit entry count in a ZIP end record
    // can hold.
    for (int k = 0; k < 100000; ++k) entries.push_back(entry("empty/" + std::to_string(k), "", false));
    const Imported got = import(zip(entries));
    ASSERT_EQ(got.pages.size(), 1u);
    EXPECT_EQ(got.pages[0].blocks[0]["text"], "Текст");
}

TEST(Package, OneParagraphOfSixtyMebibytes) {
    std::string words;
    words.reserve(60u << 20);
    while (words.size() < (60u << 20)) words += "слово ";
    // "слово " is 11 bytes, so the loop stops at 62 914 566 bytes, 6 past 60 MiB and still below
    // the 65 MiB that is refused elsewhere.
    const Imported got = import(word(p(r(words))).build());
    ASSERT_EQ(got.pages.size(), 1u);
    // The final space is trimmed, hence one byte less. Comparing sizes keeps a failure from
    // printing the whole text.
    EXPECT_EQ(got.pages[0].blocks[0]["text"].get_ref<const std::string&>().size(), words.size() - 1);
}

TEST(Trouble, KeepsTheFirstNoteAndFiveDistinctNames) {
    Trouble trouble;
    trouble.add("image", "первая", "a");
    trouble.add("link", "ссылка");
    trouble.add("image", "вторая", "a");
    // The image kind is added 2 + 6 = 8 times. The empty name counts but is not listed, the
    // repeated "a" is listed once, and "f" would be the sixth name and is dropped.
    for (const char* who : {"", "b", "c", "d", "e", "f"}) trouble.add("image", "ещё", who);
    EXPECT_EQ(trouble.list(), Json::parse(R"([
        {"kind": "image", "note": "первая", "count": 8, "who": ["a", "b", "c", "d", "e"]},
        {"kind": "link", "note": "ссылка", "count": 1, "who": []}])"));
}

}  // namespace
}  // namespace zabrel::docx::test
