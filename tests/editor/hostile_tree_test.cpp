// One hostile project tree, and every reader of pages and images refusing the same files: the
// editor's tree, search, incoming links, image use and image route, the page count, and the site
// build (pages, search index, images, logo). What the editor hides is never published.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "editor/media.hpp"
#include "editor/pages.hpp"
#include "editor/router.hpp"
#include "editor/search.hpp"
#include "editor_fixture.hpp"
#include "projects/page_files.hpp"
#include "site/build.hpp"

namespace zabrel::testing {
namespace {

constexpr std::string_view SECRET = "секретноеслово";

class HostileTreeTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        outside = temp / "outside";
        const std::string secret_page = "---\ntitle: Чужая " + std::string(SECRET) + "\n---\n\n" + std::string(SECRET) + " ![](img/secret.png)\n";
        write(outside / "secret.md", secret_page);
        write(outside / "folder" / "inner.md", secret_page);
        files::copy_tree(root / "source" / "img", outside / "img");
        const fs::path start = content() / "start";
        fs::create_symlink(outside / "secret.md", start / "leak.md");   // a page file linked out of the project
        write(start / ".md", secret_page);                              // no name before ".md"
        write(start / ".hidden.md", secret_page);                       // a hidden file
        fs::create_directories(start / "folder.md");                    // a folder named like a page
        ::mkfifo((start / "pipe.md").c_str(), 0644);                     // a FIFO named like a page
        fs::create_symlink(start / "about.md", start / "alias.md");      // a link inside its folder is a page
        // A section folder linked out of the content folder.
        fs::create_symlink(outside / "folder", content() / "elsewhere");
        write(content() / "sections.json", R"([{"id": "start", "title": "Начало", "icon": "book", "blurb": ""},
                                               {"id": "elsewhere", "title": "Чужой", "icon": "book", "blurb": ""}])");
        // Images linked out of the images folder, used by a page, and a logo that is one.
        fs::create_symlink(outside / "img" / "shot.png", root / "source" / "img" / "leak.png");
        fs::create_symlink(outside / "img" / "LOGO.SVG", root / "source" / "img" / "logo-leak.svg");
        write(start / "intro.md", "---\ntitle: Введение\n---\n\n![](img/leak.png)\n\n![](img/shot.png)\n");
        std::string settings = read(root / "zabrel.yaml");
        settings.replace(settings.find("logo: \"\""), 8, "logo: logo-leak.svg");
        write(root / "zabrel.yaml", settings);
        open();
    }

    fs::path outside;
};

TEST_F(HostileTreeTest, EveryReaderOfPagesAndImagesRefusesTheSameFiles) {
    // The one lister.
    std::vector<std::string> listed;
    for (const auto& file : project::content_pages(content())) listed.push_back(file.lexically_relative(content()).string());
    EXPECT_EQ(listed, (std::vector<std::string>{"install/setup.md", "install/upgrade.md", "start/about.md",
                                                "start/alias.md", "start/intro.md"}));

    // The editor's tree and the page count.
    const Json tree = editor::pages::build_tree();
    std::vector<std::string> slugs;
    for (const auto& section : tree)
        for (const auto& page : section["pages"]) slugs.push_back(section["id"].get<std::string>() + "/" + page["slug"].get<std::string>());
    std::sort(slugs.begin(), slugs.end());
    EXPECT_EQ(slugs, (std::vector<std::string>{"start/about", "start/alias", "start/intro"}));
    EXPECT_EQ(workspace::document().page_count(), 5);

    // Search, incoming links and image use read none of the refused files.
    EXPECT_TRUE(editor::search::search_pages(SECRET).empty()) << editor::search::search_pages(SECRET).dump();
    EXPECT_FALSE(editor::media::image_usage().contains("secret.png"));

    // The image route answers nothing for a link out of the images folder.
    const editor::Router router = editor::editor_routes();
    std::string rest;
    const auto* image = router.find_get("/img/leak.png", rest);
    ASSERT_NE(image, nullptr);
    const auto answer = (*image)(rest, {});
    EXPECT_FALSE(std::get<editor::FileAnswer>(answer).path.has_value());

    // The site build publishes none of them either.
    engine::testing::set_dir({});
    const auto result = site::build_project(workspace::project(), site::Sinks::silent());
    const fs::path site = workspace::project().out() / "guide";
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = read(entry.path());
        EXPECT_EQ(text.find(SECRET), std::string::npos) << entry.path();
        EXPECT_EQ(entry.path().filename().string().find("leak"), std::string::npos) << entry.path();
    }
    EXPECT_FALSE(fs::exists(site / "start" / ".html"));
    EXPECT_FALSE(fs::exists(site / "start" / "leak.html"));
    EXPECT_TRUE(fs::exists(site / "start" / "alias.html"));
    std::vector<std::string> titles;
    for (const auto& issue : result.issues) titles.push_back(issue.title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Пропала картинка"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Логотип не найден"), titles.end());
}

}  // namespace
}  // namespace zabrel::testing
