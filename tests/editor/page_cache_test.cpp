// What the editor keeps of pages between requests never hides an edit made outside it: after any
// change of a page file or a section folder, the next request sees it, with the system's notices
// of changes and without them (on a disk that sends none, every file's stat is compared).
#include "editor/page_cache.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "editor/links.hpp"
#include "editor/search.hpp"
#include "editor_fixture.hpp"

namespace zabrel::testing {
namespace {

using namespace editor;

class PageCacheTest : public EditorTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        pages::testing::watch_folders(GetParam());
        open();
    }
    void TearDown() override {
        pages::testing::watch_folders(true);
        EditorTest::TearDown();
    }
    // The titles of a section's pages as the tree lists them.
    std::vector<std::string> titles(std::size_t section) {
        std::vector<std::string> out;
        const Json tree = pages::build_tree();
        for (const auto& page : tree[section]["pages"]) out.push_back(page["title"]);
        return out;
    }
    // Overwrites a file in place, as an editor that does not replace files does.
    static void overwrite(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }
};

TEST_P(PageCacheTest, EveryEditOutsideTheEditorIsSeenByTheNextRequest) {
    // Everything known once, then each change made behind the editor's back.
    ASSERT_EQ(titles(0), (std::vector<std::string>{"О продукте", "Введение"}));
    ASSERT_EQ(pages::incoming_links("start", "intro"), std::vector<std::string>{"О продукте"});
    const std::size_t reads = pages::testing::pages_read();
    EXPECT_EQ(titles(0), (std::vector<std::string>{"О продукте", "Введение"}));
    EXPECT_EQ(pages::testing::pages_read(), reads);  // nothing was read again

    // A title changed in place.
    overwrite(page("start", "intro"), "---\ntitle: Вводная\norder: 20\n---\n\nТекст.\n");
    EXPECT_EQ(titles(0), (std::vector<std::string>{"О продукте", "Вводная"}));
    // A link removed in place: the page no longer links.
    overwrite(page("start", "about"), "---\ntitle: О продукте\norder: 10\n---\n\nБез ссылок.\n");
    EXPECT_TRUE(pages::incoming_links("start", "intro").empty());
    // A page added and one removed.
    write(page("start", "added"), "---\ntitle: Новая\norder: 30\n---\n\nСм. [введение](intro.md).\n");
    EXPECT_EQ(titles(0), (std::vector<std::string>{"О продукте", "Вводная", "Новая"}));
    EXPECT_EQ(pages::incoming_links("start", "intro"), std::vector<std::string>{"Новая"});
    fs::remove(page("start", "added"));
    EXPECT_EQ(titles(0), (std::vector<std::string>{"О продукте", "Вводная"}));
    // A page renamed by hand.
    fs::rename(page("start", "intro"), page("start", "first"));
    EXPECT_EQ(pages::build_tree()[0]["pages"][1]["slug"], "first");
    // Words for search, changed in place and keeping the size.
    overwrite(page("start", "first"), "---\ntitle: Вводная\norder: 20\n---\n\nСлово калибровка.\n");
    ASSERT_EQ(search::search_pages("калибровка").size(), 1u);
    overwrite(page("start", "first"), "---\ntitle: Вводная\norder: 20\n---\n\nСлово настройка..\n");
    EXPECT_EQ(search::search_pages("калибровка").size(), 0u);
    // A section folder swapped for a link to another one.
    fs::rename(content() / "install", content() / "install-old");
    fs::create_symlink(content() / "start", content() / "install");
    EXPECT_EQ(titles(1), (std::vector<std::string>{"О продукте", "Вводная"}));
    fs::remove(content() / "install");
    fs::rename(content() / "install-old", content() / "install");
    EXPECT_EQ(titles(1), (std::vector<std::string>{"Настройка", "Обновление"}));
}

INSTANTIATE_TEST_SUITE_P(Watching, PageCacheTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithNotices" : "WithStatsAlone"; });

}  // namespace
}  // namespace zabrel::testing
