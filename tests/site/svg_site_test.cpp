// What reaches a built site from files the editor never checked: SVGs put into the images folder
// by git or by hand, an SVG logo, and project icons written into icons.json.
#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "projects/project.hpp"
#include "site/build.hpp"
#include "support.hpp"
#include "svg_invariants.hpp"

namespace zabrel::site {
namespace {

using testing::read;
using testing::TempDir;
using testing::write;

// The onload handler and the script both say "alert", so one search of the output finds whichever
// of them is left. The rect is the harmless part that has to come through unchanged.
constexpr std::string_view EVIL_SVG =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" onload="alert(1)"><script>alert(2)</script>)~"
    R"~(<rect width="40" height="20" fill="#1a73e8"/></svg>)~";
// The entity declared in the document type and used in the body makes this one unreadable: the
// tests expect the whole picture to be dropped, not cleaned.
constexpr std::string_view UNREADABLE_SVG = R"~(<!DOCTYPE svg [<!ENTITY x "y">]><svg xmlns="http://www.w3.org/2000/svg">&x;</svg>)~";

// Lays out a tiny engine and project on disk. A test adds its pictures, sections and pages, calls
// run(), then reads the files under site().
class SvgSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::set_dir(dir / "engine");
        write(dir / "engine" / "themes" / "t" / "page.html", "{{nav}}\n{{logo}}\n{{content}}\n");
        write(dir / "engine" / "themes" / "t" / "home.html", "{{cards}}\n{{logo}}\n");
        // No project icon in these tests has a circle of radius 7, so finding one in a page proves
        // that the engine's gear was drawn.
        write(dir / "engine" / "icons" / "library.json",
              R"~({"version":1,"icons":{"gear":{"title":"Шестерня","group":"Настройки","body":"<circle r=\"7\"/>"}}})~");
        write(dir / "p" / "zabrel.yaml", "project: Проверка\ntheme: t\n");
        write(dir / "p" / "documents" / "doc" / "document.yaml", "title: Документ\n");
        fs::create_directories(dir / "p" / "source" / "img");
    }
    // Runs before the dir member is destroyed, so the engine folder is reset while the temporary
    // one still exists.
    void TearDown() override { engine::testing::set_dir({}); }

    fs::path img(const std::string& name) const { return dir / "p" / "source" / "img" / name; }
    fs::path content() const { return dir / "p" / "documents" / "doc" / "content"; }
    fs::path site() const { return dir / "p" / "dist" / "doc"; }
    // Loads the project anew on each call, so a test can rewrite its files and build again, as the
    // logo test does.
    BuildResult run() {
        return build_project(project::Project::load(dir / "p"), Sinks::silent(), BuildOptions{1});
    }
    static int count(const BuildResult& result, std::string_view title) {
        int n = 0;
        for (const auto& issue : result.issues) n += issue.title == title;
        return n;
    }

    TempDir dir;
};

TEST_F(SvgSiteTest, ImagesOfTheFolderAreShownCleanedAndTheSourcesStay) {
    write(img("evil.svg"), EVIL_SVG);
    write(img("broken.svg"), UNREADABLE_SVG);
    write(content() / "sections.json", R"~([{"id":"a","title":"А","icon":"gear"}])~");
    write(content() / "a" / "one.md", "---\ntitle: Один\n---\n\n![схема](img/evil.svg)\n\n![сломана](img/broken.svg)\n");
    const auto result = run();
    const std::string shown = read(site() / "img" / "evil.svg");
    EXPECT_EQ(svg::testing::Invariants::check(shown), std::nullopt) << shown;
    EXPECT_EQ(shown.find("alert"), std::string::npos);
    EXPECT_NE(shown.find(R"~(<rect width="40" height="20" fill="#1a73e8"/>)~"), std::string::npos);
    // Compared whole with the original: cleaning may touch the built copy only.
    EXPECT_EQ(read(img("evil.svg")), EVIL_SVG);
    // One that cannot be read safely is not shown at all, and holds the publication back.
    EXPECT_FALSE(fs::exists(site() / "img" / "broken.svg"));
    // Exactly one: evil.svg could be cleaned and raises no such issue, and broken.svg is reported
    // once.
    EXPECT_EQ(count(result, "Картинку SVG нельзя показать безопасно"), 1);
    for (const auto& issue : result.issues)
        if (issue.title == "Картинку SVG нельзя показать безопасно") {
            EXPECT_EQ(issue.kind, "image");
            EXPECT_EQ(issue.level, "fail");
            // The bare file name, without the img/ that the page's reference has.
            EXPECT_EQ(issue.where, "broken.svg");
        }
}

TEST_F(SvgSiteTest, AnSvgLogoIsCleanedToo) {
    write(dir / "p" / "zabrel.yaml", "project: Проверка\ntheme: t\nlogo: logo.svg\n");
    write(img("logo.svg"), EVIL_SVG);
    write(content() / "sections.json", R"~([{"id":"a","title":"А"}])~");
    write(content() / "a" / "one.md", "---\ntitle: Один\n---\n\nx\n");
    run();
    const std::string logo = read(site() / "assets" / "logo.svg");
    EXPECT_EQ(logo.find("alert"), std::string::npos) << logo;
    EXPECT_EQ(svg::testing::Invariants::check(logo), std::nullopt);
    // The page lies one folder below the site's root, hence the "../" before assets.
    EXPECT_NE(read(site() / "a" / "one.html").find(R"~(src="../assets/logo.svg")~"), std::string::npos);

    // The second build runs over the output of the first, where a cleaned logo.svg already lies.
    // Its absence afterwards shows that the earlier copy is gone too, not just that no new one was
    // written.
    write(img("logo.svg"), UNREADABLE_SVG);
    const auto result = run();
    EXPECT_FALSE(fs::exists(site() / "assets" / "logo.svg"));
    EXPECT_EQ(read(site() / "a" / "one.html").find("logo.svg"), std::string::npos);
    EXPECT_EQ(count(result, "Картинку SVG нельзя показать безопасно"), 1);
}

TEST_F(SvgSiteTest, ProjectIconsThatFailTheCheckAreNotDrawn) {
    // Three icons fail in different ways: an event attribute after a space, one after a slash, and
    // a script behind a harmless first element. The third also takes the name of an engine icon.
    write(dir / "p" / "icons.json", R"~({"version":1,"icons":{
        "hover":{"title":"Наведение","group":"Свои","body":"<path d=\"M0 0\" onmouseover=\"alert(1)\"/>"},
        "slash":{"title":"Косая","group":"Свои","body":"<path/onclick=\"alert(2)\" d=\"M0 0\"/>"},
        "gear":{"title":"Своя","group":"Свои","body":"<g/><script>alert(3)</script>"},
        "fine":{"title":"Хороший","group":"Свои","body":"<rect width=\"4\" height=\"4\"/>"}}})~");
    // One section for each icon, so that a refused icon has a place where it would have been
    // drawn.
    write(content() / "sections.json", R"~([{"id":"a","title":"А","icon":"hover"},{"id":"b","title":"Б","icon":"slash"},)~"
                                        R"~({"id":"c","title":"В","icon":"gear"},{"id":"d","title":"Г","icon":"fine"}])~");
    for (const char* id : {"a", "b", "c", "d"}) write(content() / id / "one.md", "---\ntitle: Один\n---\n\nx\n");
    const auto result = run();
    const std::string html = read(site() / "a" / "one.html") + read(site() / "index.html");
    EXPECT_EQ(html.find("alert"), std::string::npos);
    EXPECT_NE(html.find(R"~(<circle r="7"/>)~"), std::string::npos);  // the engine's gear in its place
    EXPECT_NE(html.find(R"~(<rect width="4" height="4"/>)~"), std::string::npos);
    std::vector<std::string> skipped;
    for (const auto& issue : result.issues)
        if (issue.title == "Значок проекта отклонён") skipped.push_back(issue.where);
    // The order is that of icons.json, not of the alphabet, and "fine" is absent: one bad icon
    // does not reject the others.
    EXPECT_EQ(skipped, (std::vector<std::string>{"hover", "slash", "gear"}));
}

}  // namespace
}  // namespace zabrel::site
