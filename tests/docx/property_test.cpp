// Generated documents (fixed seed): every word that Word shows comes over exactly once, nothing
// hidden comes over, the pages are well formed, and the import on several threads gives what
// it gives on one.
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "reading.hpp"

namespace zabrel::docx::test {
namespace {

// Builds random documents and, while writing each word, records whether it should survive the
// import. The random state and the word and note counters run on from one make() to the next, so a
// given document can be reproduced only by generating those before it.
class Generator {
public:
    explicit Generator(unsigned seed) : m_rng(seed) {}

    struct Document {
        std::string blob;
        std::vector<std::string> shown, hidden;
    };

    Document make() {
        m_docx = word("");
        m_shown.clear();
        m_hidden.clear();
        m_notes.clear();
        // Only rId1 to rId6 get an image; runs() also picks 7 and 8, so some pictures have no
        // target.
        for (int k = 1; k <= 6; ++k) {
            m_docx.rels.push_back({"rId" + std::to_string(k), "media/p" + std::to_string(k) + ".png"});
            m_docx.raw["word/media/p" + std::to_string(k) + ".png"] = png(k);
        }
        m_docx.rels.push_back({"rId20", "other.docx"});
        m_docx.external_rels = {{"rId21", "https://example.com/link"}, {"rId22", "https://example.com/far.png"}};
        const int blocks = pick(1, 25);
        for (int k = 0; k < blocks; ++k) m_docx.body += block(0);
        // Has to come after the body, because the note texts are collected while the paragraphs
        // that refer to them are generated.
        m_docx.footnotes = m_notes;
        return {m_docx.build(), m_shown, m_hidden};
    }

private:
    // Both ends are included, so chance(20) is true for 1 to 20 out of 1 to 100.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // Each returned word must be put into the document exactly once, since the test expects to
    // find it exactly once. Hidden words draw on the same counter but start differently, so the
    // two lists cannot be confused.
    std::string word_shown() {
        const std::string w = "сл" + std::to_string(++m_count);
        m_shown.push_back(w);
        return w;
    }
    std::string word_hidden() {
        const std::string w = "скр" + std::to_string(++m_count);
        m_hidden.push_back(w);
        return w;
    }

    // The chances are independent, and a little over half of the runs (0.8 × 0.8 × 0.9 × 0.95) get
    // no formatting at all.
    std::string properties() {
        std::string rpr;
        if (chance(20)) rpr += "<w:b/>";
        if (chance(20)) rpr += "<w:i/>";
        if (chance(10)) rpr += "<w:rFonts w:ascii=\"Consolas\"/>";
        if (chance(5)) rpr += "<w:rStyle w:val=\"VerbatimChar\"/>";
        return rpr;
    }

    // Runs of a paragraph, in any of the wrappers Word writes.
    std::string runs(int depth, bool allow_notes) {
        std::string out;
        const int count = pick(1, 4);
        for (int k = 0; k < count; ++k) {
            // Cases 0 to 9 have one chance in twelve each, and the plain run takes the remaining
            // two.
            switch (pick(0, 11)) {
            case 0: out += "<w:hyperlink r:id=\"rId21\">" + r(word_shown(), properties()) + "</w:hyperlink>"; break;
            // This class writes no bookmarks, so the text of the link must survive an anchor that
            // leads nowhere.
            case 1: out += "<w:hyperlink w:anchor=\"b" + std::to_string(m_count) + "\">" + r(word_shown()) + "</w:hyperlink>"; break;
            case 2: out += "<w:del><w:r><w:delText>" + word_hidden() + "</w:delText></w:r></w:del>"; break;
            case 3: out += "<w:ins>" + r(word_shown() + " ") + "</w:ins>"; break;
            case 4: out += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK \"https://example.com/f\"</w:instrText></w:r>"
                           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r(word_shown()) + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
                break;
            case 5: out += picture("rId" + std::to_string(pick(1, 8)), chance(50) ? "описание" : ""); break;
            case 6:
                // Notes and text boxes are generated with allow_notes off, so a note never
                // contains another note. When the condition fails, this step adds nothing.
                if (allow_notes && depth < 2) {
                    const int id = ++m_note;
                    out += "<w:r><w:footnoteReference w:id=\"" + std::to_string(id) + "\"/></w:r>";
                    m_notes += "<w:footnote w:id=\"" + std::to_string(id) + "\">" + paragraph(depth + 1, false) + "</w:footnote>";
                }
                break;
            case 7: out += "<w:sdt><w:sdtContent>" + r(word_shown() + " ") + "</w:sdtContent></w:sdt>"; break;
            // A move is written as two copies; only the text at the new place counts as shown.
            case 8: out += "<w:moveFrom>" + r(word_hidden()) + "</w:moveFrom><w:moveTo>" + r(" " + word_shown()) + "</w:moveTo>"; break;
            case 9:
                if (depth < 2) {
                    // The same box goes into both the Choice and the Fallback, as two renderings
                    // of one shape. It is generated once and reused: a second call would record
                    // other words, and a reader that took both branches would now show these words
                    // twice and fail.
                    const std::string box = paragraph(depth + 1, false);
                    out += "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" +
                           box + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
                                 "<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" + box +
                           "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
                }
                break;
            default: out += r(word_shown() + (chance(50) ? " " : ""), properties());
            }
            if (chance(15)) out += "<w:r><w:tab/></w:r>";
            if (chance(15)) out += r(" ");
        }
        return out;
    }

    std::string paragraph(int depth, bool allow_notes = true) {
        std::string ppr;
        // Half of the draws (5 to 9) leave the paragraph without properties. Outline level 9 is
        // included on purpose as an edge: in Word it means body text, not a heading.
        switch (pick(0, 9)) {
        case 0: ppr = style("Heading" + std::to_string(pick(1, 4))); break;
        case 1: ppr = num(pick(1, 5), pick(0, 3)); break;
        case 2: ppr = style("Code"); break;
        case 3: ppr = "<w:outlineLvl w:val=\"" + std::to_string(pick(0, 9)) + "\"/>"; break;
        case 4: ppr = style("ListParagraph"); break;
        default: break;
        }
        return p(runs(depth, allow_notes), ppr);
    }

    std::string table(int depth) {
        std::string out = "<w:tbl>";
        const int rows = pick(1, 3), cells = pick(1, 3);
        for (int y = 0; y < rows; ++y) {
            out += "<w:tr>";
            for (int x = 0; x < cells; ++x) {
                out += "<w:tc>";
                // The span is drawn for each cell separately, so the rows of one table may differ
                // in width.
                if (chance(20)) out += "<w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>";
                out += p(r(word_shown()) + (chance(10) ? picture("rId1") : ""));
                if (depth < 2 && chance(10))
                    out += p("<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + p(r(word_shown())) +
                             "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>");
                // Tables start at depth 0 and nest while the depth is below 2, so there are at
                // most three levels.
                if (depth < 2 && chance(10)) out += table(depth + 1);
                out += "</w:tc>";
            }
            out += "</w:tr>";
        }
        return out + "</w:tbl>";
    }

    std::string block(int depth) {
        // Half of the draws give a plain paragraph. A contents list comes in two forms, as a
        // styled paragraph or inside a gallery control, and its words must not come over; an
        // ordinary control must keep its content.
        switch (pick(0, 9)) {
        case 0: return table(depth);
        case 1: return sp("TOC" + std::to_string(pick(1, 2)), word_hidden());
        case 2: return "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/></w:docPartObj></w:sdtPr><w:sdtContent>" +
                       sp("TOCHeading", word_hidden()) + sp("TOC1", word_hidden()) + "</w:sdtContent></w:sdt>";
        case 3: return "<w:sdt><w:sdtContent>" + paragraph(depth) + "</w:sdtContent></w:sdt>";
        case 4: return p("");
        default: return paragraph(depth);
        }
    }

    std::mt19937 m_rng;
    Docx m_docx;
    std::vector<std::string> m_shown, m_hidden;
    std::string m_notes;
    int m_count = 0, m_note = 0;
};

std::size_t occurrences(const std::string& text, const std::string& word) {
    // Words are numbered: сл1 must not be found inside сл12.
    const std::regex re(word + "(?![0-9])");
    // The word goes into the pattern unescaped, which works because generated words consist of
    // letters and digits only. A default-constructed iterator marks the end of the matches.
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(Property, WhatWordShowsComesOverOnceAndTheSameOnAnyNumberOfThreads) {
    Generator generator(20240611);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const auto document = generator.make();
        // Each import has its own Saver, so their records can be compared afterwards.
        Saver one, several, two_steps;
        const Imported a = parse(document.blob, one.function(), "", on_threads(1));
        const Imported b = parse(document.blob, several.function(), "", on_threads(3));
        Options split = on_threads(3);
        // The third import prepares images in a separate step before saving them, still on three
        // threads.
        split.prepare_image = two_steps.two_steps();
        const Imported c = parse(document.blob, two_steps.function(), "", split);

        std::string all;
        for (const auto& page : a.pages) {
            EXPECT_FALSE(page.title.empty());
            // The title has to be included: a heading that opens a page becomes its title, and its
            // words would otherwise seem lost.
            all += page.title + "\n" + text_of(page.blocks);
            for (const auto& block : page.blocks) {
                if (block["type"] == "heading") {
                    // Generated styles go from Heading1 to Heading4 and outline levels add more,
                    // but inside a page only levels 2 and 3 may remain.
                    EXPECT_TRUE(block["level"] == 2 || block["level"] == 3);
                }
            }
        }
        for (const auto& w : document.shown) EXPECT_EQ(occurrences(all, w), 1u) << w << "\n" << all;
        for (const auto& w : document.hidden) EXPECT_EQ(occurrences(all, w), 0u) << w << "\n" << all;

        // The words were checked on the first import alone; equality with it carries the result
        // over to the other two.
        expect_same(a, b);
        expect_same(a, c);
        EXPECT_EQ(one.called(), several.called());
        EXPECT_EQ(one.stored(), two_steps.stored());
        // Expectations don't stop the loop, so without this one fault could repeat its long output
        // for up to 150 rounds.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace zabrel::docx::test
