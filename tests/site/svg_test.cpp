/*
 * Runs the SVG cleaner on texts in memory, without building a site. Hostile texts, written by hand
 * or generated, go through cleaned(), which turns a refusal into the word "refused"; what comes
 * out instead is read back by Invariants::check, which looks for anything a cleaned drawing must
 * not hold. Ordinary drawings go to clean() directly and are compared character by character, so
 * that the cleaner is also held to keeping what it should. The style sheet and reference checks
 * are tried on their own as well.
 */
#include "site/svg.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "projects/errors.hpp"
#include "svg_invariants.hpp"

namespace zabrel::site::svg {
namespace {

// Declares the xlink prefix, so the inner pieces can use xlink:href as they are. Any other prefix,
// such as s or h, has to be declared by the piece itself, or the text is not namespace-correct.
constexpr std::string_view OPEN = R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10">)~";

// Adds nothing but the root around the piece, so a piece with unbalanced tags gives a text that is
// not well-formed.
std::string wrapped(std::string_view inner) { return std::string(OPEN) + std::string(inner) + "</svg>"; }

// The cleaned text, or "refused" for NOT_SVG.
std::string cleaned(std::string_view text) {
    try {
        return clean(text);
    } catch (const InvalidValue& error) {
        // A refusal with another message fails the test here but still returns "refused", so the
        // caller goes on. An exception of another type is not caught and fails the running test.
        EXPECT_EQ(error.what(), NOT_SVG);
        return "refused";
    }
}

// Payload families that ran past the text rules alone. Each comes out either refused or cleaned
// without the payload (the invariants hold and the marker text is gone).
TEST(SvgCleaner, PayloadsNeverSurvive) {
    struct Case {
        std::string name;
        std::string text;
        std::string marker;  // must not be in the result
    };
    // A marker has to be text that only the payload holds. "http" would not do, since the root's
    // own namespace declarations contain it and may rightly stay in the result; the made-up host
    // name "evil" does.
    const std::vector<Case> cases = {
        {"plain script", wrapped("<script>alert(1)</script><rect/>"), "alert"},
        {"script in CDATA", wrapped("<script><![CDATA[alert(1)]]></script>"), "alert"},
        {"prefixed script", wrapped(R"~(<s:script xmlns:s="http://www.w3.org/2000/svg">alert(1)</s:script>)~"), "alert"},
        {"script of the default namespace by prefix",
         R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg"><svg:script>alert(1)</svg:script><svg:rect/></svg:svg>)~", "alert"},
        {"script in the XHTML namespace", wrapped(R"~(<h:script xmlns:h="http://www.w3.org/1999/xhtml">alert(1)</h:script>)~"), "alert"},
        {"entity that expands to a script",
         R"~(<!DOCTYPE svg [<!ENTITY x "&#60;script&#62;alert(1)&#60;/script&#62;">]><svg xmlns="http://www.w3.org/2000/svg">&x;</svg>)~",
         "alert"},
        {"billion laughs", R"~(<!DOCTYPE svg [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;&a;">]><svg>&b;</svg>)~", "aaaa"},
        {"external entity", R"~(<!DOCTYPE svg SYSTEM "file:///etc/passwd"><svg>&passwd;</svg>)~", "passwd"},
        {"stylesheet instruction", R"~(<?xml-stylesheet href="http://evil.example/x.css"?>)~" + wrapped("<rect/>"), "evil"},
        {"css import", wrapped("<style>@import url(http://evil.example/x.css); rect{fill:red}</style>"), "evil"},
        {"css import of a string", wrapped("<style>@import 'http://evil.example/x.css';</style>"), "evil"},
        {"css url in a sheet", wrapped("<style>rect{fill:url(http://evil.example/a.svg#g)}</style><rect/>"), "evil"},
        {"css url in a style attribute", wrapped(R"~(<rect style="fill:url('//evil.example/a#g')"/>)~"), "evil"},
        {"css escape spelling url", wrapped(R"~(<rect style="fill:\75rl(http://evil.example/a)"/>)~"), "evil"},
        {"image-set", wrapped(R"~(<rect style="fill:image-set('http://evil.example/a.png' 1x)"/>)~"), "evil"},
        {"presentation attribute url", wrapped(R"~(<rect fill="url(http://evil.example/a.svg#g)" filter="url(https://evil.example/f)"/>)~"), "evil"},
        {"marker url", wrapped(R"~(<path marker-end="url(http://evil.example/m)"/>)~"), "evil"},
        {"animated href", wrapped(R"~(<a><animate attributeName="href" values="javascript:alert(1)"/><text>x</text></a>)~"), "javascript"},
        {"prefixed animation", wrapped(R"~(<a><s:set xmlns:s="http://www.w3.org/2000/svg" attributeName="href" to="javascript:alert(1)"/></a>)~"), "javascript"},
        {"char reference inside javascript", wrapped(R"~(<a href="javascript&#9;:alert(1)"><text>x</text></a>)~"), "alert"},
        {"char reference spelling javascript", wrapped(R"~(<a xlink:href="&#106;avascript:alert(1)"><rect/></a>)~"), "alert"},
        {"upper-case scheme", wrapped(R"~(<a href=" JavaScript:alert(1)"><rect/></a>)~"), "alert"},
        {"event attribute", wrapped(R"~(<rect onclick="alert(1)" onmouseover='alert(2)'/>)~"), "alert"},
        {"event attribute in another namespace", wrapped(R"~(<rect xmlns:e="http://www.w3.org/2001/xml-events" e:onclick="alert(1)"/>)~"), "alert"},
        {"event on the root", R"~(<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><rect/></svg>)~", "alert"},
        {"foreign object", wrapped(R"~(<foreignObject><iframe xmlns="http://www.w3.org/1999/xhtml" src="http://evil.example"/></foreignObject>)~"), "evil"},
        {"remote image", wrapped(R"~(<image href="http://evil.example/track.png" width="1" height="1"/>)~"), "evil"},
        {"remote image of another scheme", wrapped(R"~(<image href="ftp://evil.example/track.png"/>)~"), "evil"},
        {"remote use", wrapped(R"~(<use xlink:href="https://evil.example/x.svg#a"/>)~"), "evil"},
        {"file reference", wrapped(R"~(<feImage href="file:///etc/passwd"/>)~"), "passwd"},
        {"html data address", wrapped(R"~(<a href="data:text/html;base64,PHNjcmlwdD4="><rect/></a>)~"), "text/html"},
        {"svg data address", wrapped(R"~(<image href="data:image/svg+xml;base64,PHNjcmlwdD4="/>)~"), "svg+xml"},
        {"embed and object", wrapped(R"~(<embed src="http://evil.example"/><object data="http://evil.example"/>)~"), "evil"},
        {"handler", wrapped(R"~(<handler type="application/ecmascript">alert(1)</handler>)~"), "alert"},
        {"comment hiding a script", wrapped("<!--<script>alert(1)</script>-->"), "alert"},
        {"behaviour binding", wrapped(R"~(<rect style="behavior:url(#x); -moz-binding:url(http://evil.example)"/>)~"), "evil"},
        {"not well-formed", R"~(<svg xmlns="http://www.w3.org/2000/svg"><rect/onload=alert(1)></svg>)~", "alert"},
        {"root that is no svg", R"~(<html><svg xmlns="http://www.w3.org/2000/svg"><rect/></svg><script>alert(1)</script></html>)~", "alert"},
        {"xml base", wrapped(R"~(<a xml:base="http://evil.example/"><use href="#a"/></a>)~"), "evil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = cleaned(c.text);
        // A refusal is a pass here, as no text comes out that could carry the payload. The price
        // is that this test would also accept a cleaner that refused everything; the tests of
        // ordinary drawings below rule that out.
        if (out == "refused") continue;
        // The two checks cover different ground. If a script's tags were dropped but its
        // "alert(1)" stayed as plain text, the invariants would hold and only the marker would
        // tell; a payload rewritten without its marker is left to the invariants.
        EXPECT_EQ(out.find(c.marker), std::string::npos) << out;
        EXPECT_EQ(testing::Invariants::check(out), std::nullopt) << out;
    }
}

// Unlike the payload test, only a refusal passes here. The texts fail for different reasons: a
// declared entity, a tag left open, an entity XML does not define (&nbsp;), two roots, a root that
// is not svg, and no markup at all.
TEST(SvgCleaner, RefusesWhatCannotBeReadSafely) {
    // The elements are spelled out as string_view because the loop deduces one type for the whole
    // list; a bare literal among them would not compile.
    for (std::string_view text : {
             std::string_view(R"~(<!DOCTYPE svg [<!ENTITY x "y">]><svg>&x;</svg>)~"),
             std::string_view(R"~(<svg><rect></svg>)~"),
             std::string_view(R"~(<svg><rect/>&nbsp;</svg>)~"),
             std::string_view(R"~(<svg/><svg/>)~"),
             std::string_view(R"~(<html><body><p>no drawing</p></body></html>)~"),
             std::string_view(R"~(<math><svg/></math>)~"),
             std::string_view("просто текст"),
             // Found by the fuzzer: a self-closed root of another namespace, reported to its end.
             std::string_view(R"~(<svg xmlns="http://" fill="none"/></sv viewBox="0 0 48 32"><rect/></svg>)~"),
             std::string_view(R"~(<svg xmlns="http://"/>)~"),
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cleaned(text), "refused");
    }
}

// Holds the cleaner to the other half of its job: gradients, clip paths, local references, an
// embedded PNG and escaped text all have to come through, while the editor's own elements and
// attributes go.
TEST(SvgCleaner, AnOrdinaryDrawingKeepsEverythingItDraws) {
    const std::string drawing = R"~(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!-- Created with Inkscape (http://www.inkscape.org/) -->
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
     xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
     width="120" height="80" viewBox="0 0 120 80" inkscape:version="1.2" sodipodi:docname="схема.svg">
  <title>Схема &amp; подпись</title>
  <sodipodi:namedview id="base" pagecolor="#ffffff"/>
  <defs>
    <linearGradient id="g"><stop offset="0" stop-color="#1a73e8"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></linearGradient>
    <clipPath id="c"><rect width="50" height="50"/></clipPath>
  </defs>
  <style>.box { fill: url(#g); stroke: #333 }</style>
  <g inkscape:label="Слой 1" inkscape:groupmode="layer" clip-path="url(#c)">
    <rect class="box" x="10" y="10" width="100" height="60" rx="4" style="stroke-width:2"/>
    <path id="p" d="M10 10 L110 70" fill="none" stroke="url(#g)"/>
    <use xlink:href="#p" transform="translate(5 0)"/>
    <image href="data:image/png;base64,iVBORw0KGgo=" width="4" height="4"/>
    <text x="12" y="40" xml:space="preserve">Подпись &lt;шага&gt;</text>
  </g>
</svg>
)~";
    // Called directly and not through cleaned(), so a refusal ends the test with the exception
    // instead of a long text comparison.
    const std::string out = clean(drawing);
    // White space between elements is kept, so the line of two spaces after the title is where
    // sodipodi:namedview stood; an editor that trims trailing spaces would break the test. Inside
    // the root tag the line breaks become single spaces, and everything before the root and after
    // its end is gone.
    EXPECT_EQ(out, R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="120" height="80" viewBox="0 0 120 80">
  <title>Схема &amp; подпись</title>
  
  <defs>
    <linearGradient id="g"><stop offset="0" stop-color="#1a73e8"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></linearGradient>
    <clipPath id="c"><rect width="50" height="50"/></clipPath>
  </defs>
  <style>.box { fill: url(#g); stroke: #333 }</style>
  <g clip-path="url(#c)">
    <rect class="box" x="10" y="10" width="100" height="60" rx="4" style="stroke-width:2"/>
    <path id="p" d="M10 10 L110 70" fill="none" stroke="url(#g)"/>
    <use xlink:href="#p" transform="translate(5 0)"/>
    <image href="data:image/png;base64,iVBORw0KGgo=" width="4" height="4"/>
    <text x="12" y="40" xml:space="preserve">Подпись &lt;шага&gt;</text>
  </g>
</svg>)~");
    EXPECT_EQ(testing::Invariants::check(out), std::nullopt);
    // The cleaner's own output is a fixed point: storing it again changes nothing (one name).
    EXPECT_EQ(clean(out), out);
}

TEST(SvgCleaner, KeepsTheOldRulesResults) {
    // What the text rules removed before stays removed, and what they kept stays. (Where they cut
    // an element in half, at the first "/>" inside it, the rest is no XML and is refused.)
    const std::string out = clean(R"~(<svg xmlns="http://www.w3.org/2000/svg" onload="x()"><script>bad()</script>)~"
                                  R"~(<foreignObject><p>x</p></foreignObject><a href="#a"><rect/></a>)~"
                                  R"~(<image xlink:href="http://x.example/a.png" xmlns:xlink="http://www.w3.org/1999/xlink"/>)~"
                                  R"~(<image href="data:image/png;base64,AAAA"/></svg>)~");
    // The foreignObject goes with its content, so the "x" of its paragraph is gone too. The remote
    // image loses its reference and the xlink declaration but stays as an empty element, while the
    // one with PNG data is untouched.
    EXPECT_EQ(out, R"~(<svg xmlns="http://www.w3.org/2000/svg"><a href="#a"><rect/></a><image/><image href="data:image/png;base64,AAAA"/></svg>)~");
}

TEST(SvgCleaner, StyleSheetsLoseOnlyWhatReachesOut) {
    // The import goes up to and including its semicolon, which leaves the space before "a". The
    // outside url() becomes "none", so the declaration stays valid. The comment turns into one
    // space, which with the spaces on either side of it makes the three before "d".
    EXPECT_EQ(clean_css("@import url(x.css); a { fill: url(#ok) } b { fill: url( 'http://x' ) } /* c */ d{}"),
              " a { fill: url(#ok) } b { fill: none }   d{}");
    EXPECT_EQ(clean_css("a{fill:url(x"), std::nullopt);  // a url that never closes
    // In CSS \75 is the letter u, so this spells url(x). The result is no sheet at all, not a
    // repaired one.
    EXPECT_EQ(clean_css("a{fill:\\75rl(x)}"), std::nullopt);
    EXPECT_TRUE(local_references_only("url(#a) url( \"#b\" )"));
    // One outside reference spoils the whole value, even after a local one, and the function name
    // is matched in either case.
    EXPECT_FALSE(local_references_only("url(#a) URL(x)"));
    EXPECT_TRUE(safe_reference("  #frag "));
    // The space inside the base64 data is accepted, but the "<" in the next line is not, as it
    // could not belong to such data.
    EXPECT_TRUE(safe_reference("data:image/webp;base64,UklGR g=="));
    EXPECT_FALSE(safe_reference("data:image/png;base64,<x>"));
    EXPECT_FALSE(safe_reference("data:image/png,plain"));
    // A relative path is refused although it names no host: only a fragment or embedded image data
    // will do.
    EXPECT_FALSE(safe_reference("img/a.png"));
}

// Generated texts of SVG pieces in random order and nesting, with a fixed seed: whatever comes
// out keeps the invariants.
TEST(SvgCleaner, GeneratedTextsKeepTheInvariants) {
    // Opening and closing tags are separate pieces, so a random row of them may nest properly,
    // cross or stay open. Adding or removing a piece changes what every later draw picks, and with
    // it the number of texts kept at the end.
    const std::vector<std::string> pieces = {
        "<rect/>", "<g>", "</g>", "<script>", "</script>", "<s:script xmlns:s=\"http://www.w3.org/2000/svg\">",
        "</s:script>", "<a href=\"javascript:x\">", "</a>", "<a xlink:href=\"#k\">", "<style>", "</style>",
        "@import 'x';", "fill:url(http://e)", "<animate attributeName=\"href\" to=\"javascript:x\"/>",
        "<rect onclick=\"x\"/>", "<rect/onload=x>", "<![CDATA[<script>]]>", "<!--c-->", "<?pi x?>",
        "&amp;", "&#60;script&#62;", "<foreignObject>", "</foreignObject>", "<image href=\"//e/x\"/>",
        "<use href=\" #a\"/>", "<text>", "</text>", "<rect style=\"fill:url(#a);stroke:url(e)\"/>", " ",
        "<set to=\"x\"/>", "<path fill=\"url(https://e#g)\"/>", "<x:y xmlns:x=\"urn:x\" onload=\"z\"/>",
    };
    // The standard fixes the numbers this generator gives for a seed, and the draws use a plain
    // remainder instead of a library distribution, whose results may differ between
    // implementations. A failing round therefore comes back on the next run.
    std::mt19937 random(20240611);
    int kept = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string inner;
        // From 0 to 11 pieces; with none, the text is just an empty root.
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) inner += pieces[random() % pieces.size()];
        const std::string out = cleaned(wrapped(inner));
        if (out == "refused") continue;
        ++kept;
        // Stops at the first failure and prints both the input and the result, so the input can be
        // copied into the list of cases above.
        ASSERT_EQ(testing::Invariants::check(out), std::nullopt) << wrapped(inner) << "\n→ " << out;
    }
    // Guards against an empty success: without it, a cleaner that refused all 4000 texts would
    // pass. The bound is a tenth of the rounds.
    EXPECT_GT(kept, 400);  // enough of them were well-formed to say something
}

}  // namespace
}  // namespace zabrel::site::svg
