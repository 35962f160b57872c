/*
 * Checks colour arithmetic, theme lookup and the accent rules written into a project's stylesheet.
 * The colour tests call pure functions on literal values. The theme tests build small theme
 * folders under a temporary engine directory, resolve a name into a chain of folders, and hand
 * that chain on through the context. File lookup, joined styles and accent rules read the chain
 * from there, so it must be assigned before they are called. Warnings gather in the same context,
 * which is why the table-driven tests empty it, or make a new one, before each case.
 */
#include "site/theme.hpp"

#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "support.hpp"

namespace zabrel::site {
namespace {

using testing::TempDir;
using testing::write;
using theme::Rgb;

// Blanks around the text and more than one leading hash are dropped, the hash is optional, and
// three digits are doubled, so "#ABC" becomes aa, bb, cc. Five or seven digits are no colour.
// "#+f+f+f" has the right length, but a number parser that allows a sign would read each "+f" as
// 15, so the digits themselves have to be checked.
TEST(Colours, ParseHexadecimalText) {
    struct Case {
        std::string text;
        std::optional<Rgb> colour;
    };
    const std::vector<Case> cases = {
        {"#1a73e8", Rgb{0x1a, 0x73, 0xe8}},
        {"  #ABC ", Rgb{0xaa, 0xbb, 0xcc}},
        {"##00ff00", Rgb{0, 255, 0}},
        {"1A73E8", Rgb{0x1a, 0x73, 0xe8}},
        {"blue", std::nullopt},
        {"", std::nullopt},
        {"#12345", std::nullopt},
        {"#1234567", std::nullopt},
        {"#gg0000", std::nullopt},
        {"#+f+f+f", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(theme::hex_to_rgb(c.text), c.colour);
    }
    // The green value 0x0b must come out as "0b": without the padding zero the text would have
    // five digits, which the parser above rejects.
    EXPECT_EQ(theme::to_hex(Rgb{0xaa, 0x0b, 0xff}), "#aa0bff");
}

// The ratio is (lighter + 0.05) / (darker + 0.05), so black and white give 1.05 / 0.05 = 21 in
// either argument order. Pure red has the luminance 0.2126, the weight of its channel.
TEST(Colours, ContrastFollowsTheWcagDefinition) {
    EXPECT_NEAR(theme::contrast(Rgb{0, 0, 0}, Rgb{255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(theme::contrast(Rgb{255, 255, 255}, Rgb{0, 0, 0}), 21.0, 1e-9);
    EXPECT_NEAR(theme::relative_luminance(Rgb{255, 0, 0}), 0.2126, 1e-9);
    // This grey falls just short of the 4.5 wanted for text, so a small error in the luminance
    // curve would show here.
    EXPECT_NEAR(theme::contrast(Rgb{119, 119, 119}, Rgb{255, 255, 255}), 4.48, 0.01);
}

// Two ties are needed to pin the rule: 127.5 goes up to 128 while 34.5 goes down to 34. Rounding
// halves up would give 35 for the second, and cutting off the fraction would give 127 for the
// first.
TEST(Colours, LightenRoundsHalvesToEven) {
    // 0 + 255 × 0.5 = 127.5 → 128; 1 + 254 × 0.5 = 128 exactly; 3 + 252 × 0.125 = 34.5 → 34.
    EXPECT_EQ(theme::lighten(Rgb{0, 1, 3}, 0.5), (Rgb{128, 128, 129}));
    EXPECT_EQ(theme::lighten(Rgb{3, 3, 3}, 0.125), (Rgb{34, 34, 34}));
    // The ends of the range are exact: an amount of 0 returns the colour untouched and 1 returns
    // pure white.
    EXPECT_EQ(theme::lighten(Rgb{10, 20, 30}, 0.0), (Rgb{10, 20, 30}));
    EXPECT_EQ(theme::lighten(Rgb{10, 20, 30}, 1.0), (Rgb{255, 255, 255}));
}

// Each step lightens the original colour by another twentieth. For #1a73e8 step 1 gives red 26 +
// 229 × 0.05 = 37.45, so 0x25, and step 6 gives 26 + 229 × 0.3 = 94.7, so 0x5f. Black needs step
// 10 for 4.5, which is 127.5 rounded to 0x80, and step 13 for 7.0, which is 165.75 rounded to
// 0xa6.
TEST(Colours, ReadableOnDarkTakesTheFirstStepThatReaches) {
    struct Case {
        std::string colour;
        double required;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"#1a73e8", 4.5, "#257ae9"},  // step 1
        {"#1a73e8", 7.0, "#5f9def"},  // step 6
        {"#000000", 4.5, "#808080"},
        {"#000000", 7.0, "#a6a6a6"},
        {"#ffffff", 4.5, "#ffffff"},  // step 0 is enough
        {"#000000", 20.0, "#ffffff"}, // never reached: white
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour + " " + std::to_string(c.required));
        EXPECT_EQ(theme::readable_on_dark(*theme::hex_to_rgb(c.colour), c.required), c.expected);
    }
}

// Gives each test its own engine directory, so the themes it creates are the ones that name lookup
// finds.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { engine::testing::set_dir(dir / "engine"); }
    // The engine directory is a setting outside the fixture, so it is reset here; otherwise the
    // next test would start with this one's folder.
    void TearDown() override { engine::testing::set_dir({}); }
    // Sharing a name with the namespace is harmless: in theme::resolve_theme the word before the
    // double colon is looked up among namespaces and types, so this method does not hide it.
    fs::path theme(const std::string& name) { return dir / "engine" / "themes" / name; }
    // Empty meta leaves theme.json out altogether, which is a different case from a file with
    // unusable content.
    void make(const std::string& name, std::string_view meta = {}) {
        fs::create_directories(theme(name));
        if (!meta.empty()) write(theme(name) / "theme.json", meta);
    }
    // Folder names alone are compared, so expectations do not depend on where the temporary
    // directory lies.
    std::vector<std::string> names(const std::vector<fs::path>& chain) {
        std::vector<std::string> out;
        for (const auto& folder : chain) out.push_back(folder.filename().string());
        return out;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& issue : context.issues) out.push_back(issue.title);
        return out;
    }
    TempDir dir;
    Context context;
};

// A chain starts with the requested theme and goes on to its parents. An unknown requested name
// falls back to "default" with a warning, while an unknown parent just ends the chain after the
// child. "ping" and "pong" extend each other, so the walk has to stop at a folder it has already
// taken, and does so without a warning.
TEST_F(ThemeTest, ResolvesChainsOfParents) {
    make("default");
    make("base", R"({"base_scheme":"light"})");
    make("child", R"({"extends":"base"})");
    make("orphan", R"({"extends":"gone"})");
    make("ping", R"({"extends":"pong"})");
    make("pong", R"({"extends":"ping"})");
    // Text that is not JSON costs a warning, but the folder is still used as a theme without a
    // parent. The valid JSON list in the next theme has no parent to name either and passes
    // without a warning.
    make("broken", "{not json");
    make("list", "[1]");
    struct Case {
        std::string name;
        std::vector<std::string> chain;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"child", {"child", "base"}, {}},
        {"base", {"base"}, {}},
        {"orphan", {"orphan"}, {"тема «gone» не найдена"}},
        {"ping", {"ping", "pong"}, {}},
        {"nothing", {"default"}, {"тема «nothing» не найдена"}},
        {"broken", {"broken"}, {"тема «broken»: theme.json повреждён"}},
        {"list", {"list"}, {}},
        {"../default", {"default"}, {"тема «../default» не найдена"}},  // never outside the themes folder
        {"", {"default"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Issues add up in the context, so without this a case would also see the warnings of the
        // cases before it.
        context.issues.clear();
        EXPECT_EQ(names(theme::resolve_theme(context, c.name)), c.chain);
        EXPECT_EQ(messages(), c.warnings);
        for (const auto& issue : context.issues) {
            EXPECT_EQ(issue.kind, "other");
            EXPECT_EQ(issue.level, "warn");
        }
    }
}

// Lookup and styles use the chain in opposite directions. A file is taken from the child first and
// from the parent if the child lacks it; styles are joined parent first, because between equal CSS
// selectors the later rule wins.
TEST_F(ThemeTest, ChildFilesWinAndStylesComeAfterTheParents) {
    make("base");
    make("child", R"({"extends":"base"})");
    write(theme("base") / "page.html", "base page");
    write(theme("base") / "style.css", "p { color: red; }\n");
    write(theme("child") / "style.css", "p { color: blue; }");
    write(theme("child") / "home.html", "child home");
    context.chain = theme::resolve_theme(context, "child");
    EXPECT_EQ(theme::theme_file(context, "page.html"), theme("base") / "page.html");
    EXPECT_EQ(theme::theme_file(context, "home.html"), theme("child") / "home.html");
    EXPECT_EQ(theme::theme_file(context, "app.js"), std::nullopt);
    // The three line breaks between the parts are the one that ends the base file plus two added
    // as a separator. The child's text has no final line break and none is added.
    EXPECT_EQ(theme::theme_styles(context),
              "/* тема: base */\np { color: red; }\n\n\n/* тема: child */\np { color: blue; }");
}

TEST_F(ThemeTest, AccentRulesFollowTheBaseScheme) {
    // Without a theme.json the scheme counts as dark, so the dark values go into the plain :root
    // rule.
    make("dark");
    make("light", R"({"base_scheme":"light"})");
    make("kid", R"({"extends":"light"})");
    // Both expected texts hold the same two blocks of values. The theme's own scheme comes first
    // and shares its block with bare :root, so it also applies when the page has no data-theme
    // attribute. The last two digits of --accent-soft are the CSS alpha: 0x26 / 255 is about 0.15
    // and 0x14 / 255 about 0.08.
    const std::string dark_rules =
        "\n/* фирменный цвет проекта */\n"
        ":root, :root[data-theme=\"dark\"] {\n  --accent: #257ae9;\n  --accent-soft: #257ae926;\n"
        "  --accent-text: #76abf1;\n}\n"
        ":root[data-theme=\"light\"] {\n  --accent: #1a73e8;\n  --accent-soft: #1a73e814;\n"
        "  --accent-text: #1768d1;\n}\n";
    const std::string light_rules =
        "\n/* фирменный цвет проекта */\n"
        ":root, :root[data-theme=\"light\"] {\n  --accent: #1a73e8;\n  --accent-soft: #1a73e814;\n"
        "  --accent-text: #1768d1;\n}\n"
        ":root[data-theme=\"dark\"] {\n  --accent: #257ae9;\n  --accent-soft: #257ae926;\n"
        "  --accent-text: #76abf1;\n}\n";
    struct Case {
        std::string theme;
        std::string accent;
        std::string css;
        std::vector<std::string> warnings;
    };
    // Blank accents mean that none was chosen, so they give no rules and no warning. Text that is
    // not a colour also gives no rules, but is reported with the text quoted.
    const std::vector<Case> cases = {
        {"dark", "#1a73e8", dark_rules, {}},
        {"dark", " #1A73E8 ", dark_rules, {}},
        {"kid", "#1a73e8", light_rules, {}},  // only the parent declares "light"
        {"light", "blue", "", {"цвет «blue» не разобран, оставлен цвет темы"}},
        {"light", "", "", {}},
        {"light", "   ", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme + " " + c.accent);
        context.issues.clear();
        context.chain = theme::resolve_theme(context, c.theme);
        EXPECT_EQ(theme::accent_css(context, c.accent), c.css);
        EXPECT_EQ(messages(), c.warnings);
    }
    context.chain = theme::resolve_theme(context, "light");
    EXPECT_NE(theme::accent_css(context, "#abc").find("--accent: #aabbcc;"), std::string::npos);
}

// Text in the accent reads on every background the theme paints and on the accent's own tint
// behind the current navigation item, in both modes; an accent that does not read in light mode is
// noted once per build, as a line that holds nothing back.
TEST_F(ThemeTest, AccentTextReadsOnEveryBackgroundOfTheTheme) {
    // "t" lists its own backgrounds and "bare" has none, so the second shows that usable grounds
    // exist for a theme that declares nothing.
    make("t", R"({"base_scheme":"light","backgrounds":{"light":["#ffffff","#f6f7f9","#fff6e5"],
                 "dark":["#0c0d10","#14161b"]}})");
    make("bare", R"({"base_scheme":"light"})");
    // Finds the selector, then the first such property after it, skips the name with its colon and
    // blank, and reads the seven characters of "#rrggbb". The colon in the search keeps "--accent"
    // from matching "--accent-text". Both selector and property must occur in the css.
    auto value = [](const std::string& css, const std::string& selector, const std::string& name) {
        const auto block = css.find(selector);
        const auto at = css.find(name + ": ", block) + name.size() + 2;
        return *theme::hex_to_rgb(css.substr(at, 7));
    };
    struct Case {
        std::string theme;
        std::string accent;
        bool noted;  // the light accent itself does not read as text
    };
    const std::vector<Case> cases = {
        {"t", "#ff9800", true}, {"t", "#1a73e8", true}, {"t", "#0b4fb3", false}, {"t", "#ffffff", true},
        {"t", "#000000", false}, {"t", "#2f6fdf", true}, {"bare", "#ff9800", true}, {"bare", "#123456", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme + " " + c.accent);
        std::vector<std::string> lines;
        // A fresh context per case starts the once-per-build note anew. The first sink collects
        // the lines to be counted and the second discards what it gets.
        Context noisy(Sinks{[&](std::string_view line) { lines.emplace_back(line); }, [](std::string_view) {}});
        noisy.chain = theme::resolve_theme(noisy, c.theme);
        const auto grounds = theme::theme_backgrounds(noisy);
        const std::string css = theme::accent_css(noisy, c.accent);
        theme::accent_css(noisy, c.accent);  // a second document of the same build
        const theme::Rgb accent = *theme::hex_to_rgb(c.accent);
        const theme::Rgb light = value(css, "data-theme=\"light\"", "--accent-text");
        const theme::Rgb dark = value(css, "data-theme=\"dark\"", "--accent-text");
        const theme::Rgb dark_accent = value(css, "data-theme=\"dark\"", "--accent");
        auto light_grounds = grounds.light;
        // The tint behind the current item is the accent laid thinly over the first background, so
        // it is one more ground for the text. Taking the front requires a list that is not empty.
        light_grounds.push_back(theme::blend(accent, theme::LIGHT_TINT, grounds.light.front()));
        auto dark_grounds = grounds.dark;
        // The dark tint is mixed from the lightened accent, not from the brand colour, because the
        // dark block builds its soft colour from that one.
        dark_grounds.push_back(theme::blend(dark_accent, theme::DARK_TINT, grounds.dark.front()));
        EXPECT_GE(theme::least_contrast(light, light_grounds), 4.5);
        // The dark accent itself has to reach 4.5 on the plain backgrounds, while dark text must
        // reach 7.0 and do so on the tint as well.
        EXPECT_GE(theme::least_contrast(dark_accent, grounds.dark), 4.5);
        EXPECT_GE(theme::least_contrast(dark, dark_grounds), 7.0);
        // The brand colour itself stays for borders and marks.
        EXPECT_NE(css.find("--accent: " + theme::to_hex(accent) + ";"), std::string::npos);
        // Ties the note to the change: a brand colour that already reads is used for text as it
        // is, and one that does not is replaced and noted. Black stays black on light grounds,
        // while white on white has a contrast of 1 and must change.
        EXPECT_EQ(light == accent, !c.noted);
        EXPECT_EQ(lines.size(), c.noted ? 1u : 0u);
        if (c.noted) {
            EXPECT_TRUE(lines[0].starts_with("фирменный цвет " + theme::to_hex(accent) + " плохо читается")) << lines[0];
        }
        EXPECT_TRUE(noisy.issues.empty());
    }
    // The orange of the report: 2.15:1 on white before, a darker shade for text after.
    Context quiet;
    quiet.chain = theme::resolve_theme(quiet, "bare");
    EXPECT_NEAR(theme::contrast(*theme::hex_to_rgb("#ff9800"), theme::Rgb{255, 255, 255}), 2.15, 0.01);
}

}  // namespace
}  // namespace zabrel::site
