// The page and section operations on a copy of the fixture project, with the history versions
// they must leave behind.
#include "editor/page_ops.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "editor/fields.hpp"
#include "editor_fixture.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/slug.hpp"

namespace zabrel::testing {
namespace {

using namespace editor;

// Files of a folder whose names mark an unfinished atomic write.
std::size_t leftovers(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().filename().string().ends_with(".tmp");
    return n;
}

class PageOpsTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        open();
        about_text = read(page("start", "about"));
    }
    std::string about_text;
};

// ---- Save ---------------------------------------------------------------------------------------

TEST_F(PageOpsTest, SaveWritesTheBlocksAndKeepsTheOldTextAsAVersion) {
    const Json blocks = Json::array({{{"type", "heading"}, {"level", 2}, {"text", "Раздел"}},
                                     {{"type", "paragraph"}, {"text", "Новый текст."}}});
    const Json answer = page_save({{"section", "start"}, {"slug", "about"}, {"meta", {{"title", "О продукте"}, {"order", "20"}}}, {"blocks", blocks}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_TRUE(std::regex_match(answer["saved"].get<std::string>(), std::regex("\\d\\d:\\d\\d:\\d\\d")));
    EXPECT_EQ(read(page("start", "about")), "---\ntitle: О продукте\nsummary: \norder: 20\n---\n\n## Раздел\n\nНовый текст.\n");
    const auto names = versions("start", "about");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read(history("start", "about") / names[0]), about_text);
    // The page reads back into the same blocks.
    EXPECT_EQ(blocks::parse(read(page("start", "about"))).blocks, blocks);
}

TEST_F(PageOpsTest, SaveOfANewPageCreatesItsSectionFolderAndTakesNoVersion) {
    page_save({{"section", "fresh"}, {"slug", "first"}, {"meta", {{"title", "Первая"}}}, {"blocks", Json::array()}});
    EXPECT_EQ(read(page("fresh", "first")), "---\ntitle: Первая\nsummary: \n---\n\n");
    EXPECT_TRUE(versions("fresh", "first").empty());
}

TEST_F(PageOpsTest, SaveRestoresMarkdownAsSentButOnlyWithItsHeader) {
    EXPECT_EQ(refusal([&] { page_save({{"section", "start"}, {"slug", "about"}, {"markdown", "title: x\n"}}); }),
              "В тексте страницы потерялся заголовок");
    EXPECT_EQ(refusal([&] { page_save({{"section", "start"}, {"slug", "about"}}); }), "В тексте страницы потерялся заголовок");
    page_save({{"section", "start"}, {"slug", "about"}, {"markdown", "---\ntitle: Старое\n---\n\nКак было\\\n"}});
    EXPECT_EQ(read(page("start", "about")), "---\ntitle: Старое\n---\n\nКак было\\\n");
    EXPECT_EQ(versions("start", "about").size(), 1u);
}

TEST_F(PageOpsTest, ARefusedSaveWritesNothing) {
    const Json bodies[] = {
        {{"section", "start"}, {"slug", "about"}, {"meta", {{"title", Json::array({"a", "b"})}}}, {"blocks", Json::array()}},
        {{"section", "start"}, {"slug", "about"}, {"meta", {{"order", "abc"}}}, {"blocks", Json::array()}},
        {{"section", "start"}, {"slug", "about"}, {"blocks", Json::array({{{"type", "heading"}, {"level", 7}}})}},
        {{"section", "start"}, {"slug", "about"}, {"blocks", "not a list"}},
        {{"section", "start"}, {"slug", "../about"}, {"blocks", Json::array()}},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        EXPECT_NE(refusal([&] { page_save(body); }), "accepted");
    }
    EXPECT_EQ(read(page("start", "about")), about_text);
    EXPECT_FALSE(fs::exists(history("start", "about")));
}

TEST_F(PageOpsTest, SaveNamesTheHeaderFaultBeforeABlockFault) {
    EXPECT_EQ(refusal([&] {
                  page_save({{"section", "start"},
                             {"slug", "about"},
                             {"meta", {{"title", Json::array({"a"})}}},
                             {"blocks", "not a list"}});
              }),
              "Поле «title» должно быть строкой");
    EXPECT_EQ(refusal([&] {
                  page_save({{"section", "start"},
                             {"slug", "about"},
                             {"meta", {{"order", "abc"}}},
                             {"blocks", Json::array({{{"type", "heading"}, {"level", 7}}})}});
              }),
              "Порядок страницы должен быть числом");
}

TEST_F(PageOpsTest, SaveWithoutRequiredFieldsIsAnInternalFailure) {
    EXPECT_THROW(page_save({{"slug", "about"}, {"blocks", Json::array()}}), MissingField);
    EXPECT_THROW(page_save({{"section", "start"}, {"blocks", Json::array()}}), MissingField);
    EXPECT_THROW(page_reorder({{"section", "start"}}), MissingField);
    EXPECT_THROW(page_reorder({{"section", "start"}, {"slugs", "about"}}), BadField);
    EXPECT_EQ(read(page("start", "about")), about_text);
}

TEST_F(PageOpsTest, AFailedWriteLeavesTheOldPage) {
    // The third file written is the page itself (after the version and its note).
    int writes = 0;
    files::testing::set_write_hook([&](std::string_view step) {
        if (step == "rename" && ++writes == 3) throw FileError("disk full");
    });
    EXPECT_THROW(page_save({{"section", "start"}, {"slug", "about"}, {"blocks", Json::array()}}), FileError);
    files::testing::set_write_hook(nullptr);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(read(page("start", "about")), about_text);
    EXPECT_EQ(leftovers(content() / "start"), 0u);
}

TEST_F(PageOpsTest, SectionListIsReplacedAtomically) {
    const std::string before = read(content() / "sections.json");
    files::testing::set_write_hook([](std::string_view step) {
        if (step == "rename") throw FileError("disk full");
    });
    EXPECT_THROW(section_create({{"title", "Новый"}}), FileError);
    files::testing::set_write_hook(nullptr);
    EXPECT_EQ(read(content() / "sections.json"), before);
    EXPECT_EQ(leftovers(content()), 0u);
}

// ---- Create -------------------------------------------------------------------------------------

TEST_F(PageOpsTest, CreateWritesTheCreationHeaderAtTheEndOfTheSection) {
    EXPECT_EQ(page_create({{"section", "install"}, {"title", "  Удаление "}, {"summary", " Как убрать "}}),
              (Json{{"ok", true}, {"section", "install"}, {"slug", slug::slugify("Удаление")}}));
    EXPECT_EQ(read(page("install", slug::slugify("Удаление"))), "---\ntitle: Удаление\nsummary: Как убрать\norder: 20\n---\n\n");
    page_create({{"section", "empty"}, {"title", "Первая"}, {"slug", "first"}});
    EXPECT_EQ(read(page("empty", "first")), "---\ntitle: Первая\nsummary: \norder: 10\n---\n\n");
    // Creating is no overwrite: no version.
    EXPECT_FALSE(fs::exists(root / ".zabrel-history"));
}

TEST_F(PageOpsTest, CreateKeepsTitleAndSummaryOnOneLine) {
    page_create({{"section", "start"}, {"slug", "inject"}, {"title", "Заголовок\norder: -100\r\ntitle: чужой"}, {"summary", "a\n---\nb"}});
    const std::string text = read(page("start", "inject"));
    EXPECT_EQ(text, "---\ntitle: Заголовок order: -100 title: чужой\nsummary: a --- b\norder: 30\n---\n\n");
    EXPECT_EQ(blocks::read_meta(text)["order"], 30);
}

TEST_F(PageOpsTest, CreateRefusesAMissingTitleAndAnExistingPage) {
    EXPECT_EQ(refusal([&] { page_create({{"section", "start"}, {"title", "  "}}); }), "Не указано название страницы");
    EXPECT_EQ(refusal([&] { page_create({{"section", "start"}, {"title", "\n"}}); }), "Не указано название страницы");
    EXPECT_EQ(refusal([&] { page_create({{"section", "start"}, {"title", "Другое"}, {"slug", "about"}}); }),
              "Страница «Другое» в этом разделе уже есть");
    EXPECT_EQ(refusal([&] { page_create({{"section", "../start"}, {"title", "X"}}); }),
              "Недопустимое имя страницы или раздела");
    EXPECT_EQ(read(page("start", "about")), about_text);
}

// ---- Rename -------------------------------------------------------------------------------------

TEST_F(PageOpsTest, RenameByTitleMovesTheFileAndRewritesLinksToIt) {
    const std::string slug = slug::slugify("Прокси-сервер");
    const Json answer = page_rename({{"section", "install"}, {"slug", "setup"}, {"title", "Прокси-сервер"}});
    EXPECT_EQ(answer, (Json{{"ok", true}, {"section", "install"}, {"slug", slug}, {"linksFixed", 2}}));
    EXPECT_FALSE(fs::exists(page("install", "setup")));
    EXPECT_EQ(blocks::read_meta(read(page("install", slug)))["title"], "Прокси-сервер");
    EXPECT_NE(read(page("start", "about")).find("](../install/" + slug + ".md#proxy)"), std::string::npos);
    EXPECT_NE(read(page("install", "upgrade")).find("](" + slug + ".md)"), std::string::npos);
    // The version stays under the old name.
    EXPECT_EQ(versions("install", "setup").size(), 1u);
}

TEST_F(PageOpsTest, RenameWithTheSameSlugOnlyRewritesTheTitleLine) {
    const Json answer = page_rename({{"section", "start"}, {"slug", "about"}, {"newSlug", "about"}, {"title", "C:\\Temp"}});
    EXPECT_EQ(answer["linksFixed"], 0);
    std::string expected = about_text;
    expected.replace(expected.find("title: О продукте"), std::string("title: О продукте").size(), "title: C:\\Temp");
    EXPECT_EQ(read(page("start", "about")), expected);
    EXPECT_EQ(blocks::read_meta(read(page("start", "about")))["title"], "C:\\Temp");
    EXPECT_EQ(versions("start", "about").size(), 1u);
}

TEST_F(PageOpsTest, RenameTouchesOnlyTheHeader) {
    // A page without a title line in its header keeps its text; a body line that happens to begin
    // with "title:" or "order:" is not a header line.
    const std::string text = "---\nsummary: без названия\r\n---\r\ntitle: это текст\norder: 5\n";
    write(page("start", "plain"), text);
    page_rename({{"section", "start"}, {"slug", "plain"}, {"newSlug", "plain"}, {"title", "Новое"}});
    EXPECT_EQ(read(page("start", "plain")), text);
    page_rename({{"section", "start"}, {"slug", "plain"}, {"newSection", "install"}});
    EXPECT_EQ(read(page("install", "plain")), text);
    // No front matter at all: nothing is a header line.
    write(page("start", "bare"), "title: x\norder: 1\n");
    page_rename({{"section", "start"}, {"slug", "bare"}, {"newSlug", "bare"}, {"title", "Новое"}});
    EXPECT_EQ(read(page("start", "bare")), "title: x\norder: 1\n");
}

TEST_F(PageOpsTest, RenameKeepsLineEndsAndOneLineTitles) {
    write(page("start", "crlf"), "---\r\ntitle: Старое\r\norder: 10\r\n---\r\n\r\nТекст\r\n");
    page_rename({{"section", "start"}, {"slug", "crlf"}, {"newSlug", "crlf"}, {"title", "Новое\nsummary: чужое"}});
    EXPECT_EQ(read(page("start", "crlf")), "---\r\ntitle: Новое summary: чужое\r\norder: 10\r\n---\r\n\r\nТекст\r\n");
}

TEST_F(PageOpsTest, MovingToAnotherSectionTakesTheNextOrderThereAndKeepsOwnLinks) {
    const Json answer = page_rename({{"section", "start"}, {"slug", "about"}, {"newSection", "install"}, {"newSlug", "overview"}});
    EXPECT_EQ(answer["section"], "install");
    EXPECT_EQ(answer["slug"], "overview");
    EXPECT_EQ(answer["linksFixed"], 1);  // setup links to it
    const std::string moved = read(page("install", "overview"));
    EXPECT_EQ(blocks::read_meta(moved)["order"], 20);
    // Its own links still reach setup and intro from the new folder.
    EXPECT_NE(moved.find("](setup.md#proxy)"), std::string::npos);
    EXPECT_NE(moved.find("](../start/intro.md)"), std::string::npos);
    EXPECT_NE(read(page("install", "setup")).find("](overview.md)"), std::string::npos);
}

TEST_F(PageOpsTest, RenameOntoAnExistingPageLeavesBothFiles) {
    const std::string setup = read(page("install", "setup"));
    EXPECT_EQ(refusal([&] { page_rename({{"section", "start"}, {"slug", "about"}, {"newSection", "install"}, {"newSlug", "setup"}}); }),
              "В этом разделе уже есть страница с таким адресом");
    EXPECT_EQ(refusal([&] { page_rename({{"section", "start"}, {"slug", "missing"}, {"title", "X"}}); }), "Страница не найдена");
    EXPECT_EQ(read(page("start", "about")), about_text);
    EXPECT_EQ(read(page("install", "setup")), setup);
    EXPECT_FALSE(fs::exists(root / ".zabrel-history"));
}

// ---- Delete and reorder -------------------------------------------------------------------------

TEST_F(PageOpsTest, DeleteRefusesALinkedPageUnlessForced) {
    EXPECT_EQ(refusal([&] { page_delete({{"section", "install"}, {"slug", "setup"}}); }),
              "На страницу ссылаются: Обновление, О продукте. Уберите ссылки или подтвердите удаление.");
    EXPECT_EQ(refusal([&] { page_delete({{"section", "install"}, {"slug", "setup"}, {"force", "yes"}}); }),
              "На страницу ссылаются: Обновление, О продукте. Уберите ссылки или подтвердите удаление.");
    EXPECT_TRUE(fs::exists(page("install", "setup")));
    page_delete({{"section", "install"}, {"slug", "setup"}, {"force", true}});
    EXPECT_FALSE(fs::exists(page("install", "setup")));
    EXPECT_EQ(versions("install", "setup").size(), 1u);
    EXPECT_EQ(refusal([&] { page_delete({{"section", "install"}, {"slug", "setup"}}); }), "Страница не найдена");
}

TEST_F(PageOpsTest, DeleteCountsALinkToItself) {
    write(page("start", "self"), "---\ntitle: Сама\n---\n\n[я](self.md)\n");
    EXPECT_EQ(refusal([&] { page_delete({{"section", "start"}, {"slug", "self"}}); }),
              "На страницу ссылаются: Сама. Уберите ссылки или подтвердите удаление.");
}

TEST_F(PageOpsTest, ReorderNumbersByPositionWithoutVersions) {
    write(page("start", "a"), "---\ntitle: A\norder: 1\n---\n\norder: 77\n");
    write(page("start", "b"), "---\ntitle: B\norder: 2\n---\n");
    write(page("start", "c"), "---\ntitle: C\n---\n\norder: 5\n");
    page_reorder({{"section", "start"}, {"slugs", {"b", "missing", "a", "c"}}});
    EXPECT_EQ(read(page("start", "b")), "---\ntitle: B\norder: 10\n---\n");
    EXPECT_EQ(read(page("start", "a")), "---\ntitle: A\norder: 30\n---\n\norder: 77\n");
    EXPECT_EQ(read(page("start", "c")), "---\ntitle: C\n---\n\norder: 5\n");  // no order line of its own
    EXPECT_FALSE(fs::exists(root / ".zabrel-history"));
}

TEST_F(PageOpsTest, ReorderStopsAtABadNameAfterRenumberingThePagesBefore) {
    EXPECT_EQ(refusal([&] { page_reorder({{"section", "start"}, {"slugs", {"intro", "../x", "about"}}}); }),
              "Недопустимое имя страницы или раздела");
    EXPECT_EQ(blocks::read_meta(read(page("start", "intro")))["order"], 10);
    EXPECT_EQ(read(page("start", "about")), about_text);
}

// ---- Sections -----------------------------------------------------------------------------------

TEST_F(PageOpsTest, SectionCreateAppendsARecordAndItsFolder) {
    EXPECT_EQ(section_create({{"title", " Установка "}, {"blurb", "  Коротко "}}), (Json{{"ok", true}, {"id", "ustanovka"}}));
    const Json sections = json::parse(read(content() / "sections.json"));
    EXPECT_EQ(sections.back(), (Json{{"id", "ustanovka"}, {"title", "Установка"}, {"icon", "book"}, {"blurb", "Коротко"}}));
    EXPECT_TRUE(fs::is_directory(content() / "ustanovka"));
    EXPECT_EQ(sections[1]["extra"], "kept");
    EXPECT_EQ(refusal([&] { section_create({{"title", "Установка"}}); }), "Раздел с таким адресом уже есть");
    EXPECT_EQ(refusal([&] { section_create({{"title", "  "}}); }), "Не указано название раздела");
    EXPECT_EQ(refusal([&] { section_create({{"title", "X"}, {"id", "/tmp/x"}}); }), "Недопустимый адрес раздела");
    EXPECT_EQ(section_create({{"title", "Другой"}, {"id", "other"}, {"icon", "gear"}})["id"], "other");
    EXPECT_EQ(json::parse(read(content() / "sections.json")).back()["icon"], "gear");
}

TEST_F(PageOpsTest, SectionUpdateStoresValuesAsSent) {
    section_update({{"id", "install"}, {"title", "  Новое "}, {"icon", "gear"}});
    const Json sections = json::parse(read(content() / "sections.json"));
    EXPECT_EQ(sections[1], (Json{{"id", "install"}, {"title", "  Новое "}, {"blurb", "Как поставить"}, {"extra", "kept"}, {"icon", "gear"}}));
    EXPECT_EQ(refusal([&] { section_update({{"id", "nope"}, {"title", "x"}}); }), "Раздел не найден");
    EXPECT_EQ(refusal([&] { section_update({{"title", "x"}}); }), "Недопустимый адрес раздела");
}

TEST_F(PageOpsTest, SectionDeleteNeedsForceForPagesAndKeepsTheirHistory) {
    write(page("install", "third"), "---\ntitle: Третья\n---\n");
    EXPECT_EQ(refusal([&] { section_delete({{"id", "install"}}); }),
              "В разделе есть страницы (3). Сначала перенесите или удалите их.");
    EXPECT_TRUE(fs::exists(page("install", "setup")));
    section_delete({{"id", "install"}, {"force", true}});
    EXPECT_FALSE(fs::exists(content() / "install"));
    for (const char* slug : {"setup", "upgrade", "third"}) EXPECT_EQ(versions("install", slug).size(), 1u) << slug;
    const Json sections = json::parse(read(content() / "sections.json"));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1]["id"], "empty");
    section_delete({{"id", "empty"}});  // listed, no folder
    section_delete({{"id", "unlisted"}});
    EXPECT_EQ(json::parse(read(content() / "sections.json")).size(), 1u);
}

TEST_F(PageOpsTest, SectionDeleteNeverReachesThroughALinkedFolder) {
    fs::create_directories(temp / "foreign");
    write(temp / "foreign" / "keep.md", "чужая страница");
    fs::create_symlink(temp / "foreign", content() / "linked");
    section_delete({{"id", "linked"}});
    EXPECT_FALSE(fs::exists(fs::symlink_status(content() / "linked")));
    EXPECT_EQ(read(temp / "foreign" / "keep.md"), "чужая страница");
}

TEST_F(PageOpsTest, SectionReorderPutsNamedSectionsFirst) {
    section_reorder({{"ids", {"empty", "nope", "start", "empty"}}});
    std::vector<std::string> ids;
    for (const auto& s : json::parse(read(content() / "sections.json"))) ids.push_back(s["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"empty", "start", "install"}));
}

}  // namespace
}  // namespace zabrel::testing
