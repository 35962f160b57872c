// The history of pages: versions that last through a day of autosaves, that failed saves never
// push out, that follow a page when it moves, that are never written or read through a link, and
// the trash of deleted pages.
#include "editor/history.hpp"

#include <gtest/gtest.h>

#include "editor/fields.hpp"
#include "editor/page_ops.hpp"
#include "editor_fixture.hpp"
#include "projects/errors.hpp"

namespace zabrel::testing {
namespace {

using namespace editor;

constexpr long long MORNING = 1740816000;  // 2025-03-01 08:00:00 UTC, a whole hour everywhere

class HistoryTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        open();
    }
    // A save from blocks, as the editor page sends one.
    Json save(const std::string& text, Json extra = Json::object()) {
        Json body = {{"section", "start"},
                     {"slug", "about"},
                     {"meta", {{"title", "О продукте"}}},
                     {"blocks", Json::array({{{"type", "paragraph"}, {"text", text}}})}};
        for (auto& [key, value] : extra.items()) body[key] = value;
        return page_save(body);
    }
    std::vector<std::string> version_texts(const std::string& section = "start", const std::string& slug = "about") {
        std::vector<std::string> out;
        for (const auto& name : versions(section, slug)) out.push_back(*pages::read_version(section, slug, name));
        return out;
    }
};

// ---- How many versions, and which -----------------------------------------------------------------

TEST_F(HistoryTest, AutosavesOfOneWindowTakeOneVersionPerTenMinutes) {
    const std::string original = read(page("start", "about"));
    // Forty minutes of autosaves, one a minute, from two windows; then a save with Ctrl+S.
    for (int minute = 0; minute < 40; ++minute) {
        pages::testing::set_clock(MORNING + minute * 60);
        save("Правка " + std::to_string(minute), {{"autosave", true}, {"window", "tab-1"}});
    }
    // The versions hold the text before the first save of each stretch: at 0, 10, 20 and 30 minutes.
    auto texts = version_texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], original);
    EXPECT_NE(texts[1].find("Правка 9"), std::string::npos);
    EXPECT_NE(texts[3].find("Правка 29"), std::string::npos);
    // Another window's autosaves have a stretch of their own.
    pages::testing::set_clock(MORNING + 40 * 60);
    save("Из второго окна", {{"autosave", true}, {"window", "tab-2"}});
    EXPECT_EQ(versions("start", "about").size(), 5u);
    save("Снова из второго окна", {{"autosave", true}, {"window", "tab-2"}});
    EXPECT_EQ(versions("start", "about").size(), 5u);
    // A save without autosave always takes one.
    save("Сохранено вручную");
    save("И ещё раз");
    EXPECT_EQ(versions("start", "about").size(), 7u);
}

TEST_F(HistoryTest, AVersionIdenticalToTheNewestIsNeverTaken) {
    save("Один");
    save("Один");  // the file did not change between: its text is the newest version already
    save("Один");
    EXPECT_EQ(version_texts().size(), 2u);
    EXPECT_NE(version_texts()[1].find("Один"), std::string::npos);
}

// 45 autosaves onto a full disk once left 40 copies of one text and no history before them.
TEST_F(HistoryTest, FailedSavesLeaveTheHistoryAsItWas) {
    for (int i = 0; i < 5; ++i) {
        pages::testing::set_clock(MORNING + i);
        save("Версия " + std::to_string(i));
    }
    const auto before = versions("start", "about");
    const std::string page_before = read(page("start", "about"));
    files::testing::set_write_hook([](std::string_view step) {
        if (step == "write") files::fail_write("/x/about.md", "cannot write", ENOSPC);
    });
    for (int i = 0; i < 45; ++i) {
        pages::testing::set_clock(MORNING + 100 + i);
        EXPECT_THROW(save("Не сохранится " + std::to_string(i)), WriteRefused);
    }
    files::testing::set_write_hook(nullptr);
    EXPECT_EQ(versions("start", "about"), before);
    EXPECT_EQ(read(page("start", "about")), page_before);
}

// A day of continuous editing with a version every ten minutes: the newest 20 as they are, one an
// hour before them, never more than 40, and the text from before the first edit is still there.
TEST_F(HistoryTest, TheOriginalTextSurvivesADayOfEditing) {
    const std::string original = read(page("start", "about"));
    for (long long at = 0; at <= 24 * 3600; at += 300) {
        pages::testing::set_clock(MORNING + at);
        save("Правка в " + std::to_string(at), {{"autosave", true}, {"window", "tab"}});
        ASSERT_LE(versions("start", "about").size(), pages::MAX_VERSIONS);
    }
    const auto names = versions("start", "about");
    EXPECT_EQ(names.size(), pages::MAX_VERSIONS);
    EXPECT_EQ(*pages::read_version("start", "about", names.front()), original);
    // Before the newest 20, no hour holds two versions.
    std::set<std::string> hours;
    for (std::size_t i = 0; i + pages::UNTHINNED < names.size(); ++i)
        EXPECT_TRUE(hours.insert(names[i].substr(0, 13)).second) << names[i];
    // Each of the newest 20 stands a stretch of ten minutes from the next.
    for (std::size_t i = names.size() - pages::UNTHINNED + 1; i < names.size(); ++i)
        EXPECT_NE(names[i].substr(0, 16), names[i - 1].substr(0, 16));
}

TEST_F(HistoryTest, OlderVersionsThinToOneADay) {
    // A version a day for sixty days, then many in the last hour.
    for (int day = 0; day < 60; ++day) {
        pages::testing::set_clock(MORNING + day * 86400LL);
        save("День " + std::to_string(day));
    }
    for (int i = 0; i < 30; ++i) {
        pages::testing::set_clock(MORNING + 60 * 86400LL + i * 60);
        save("Сегодня " + std::to_string(i));
    }
    const auto texts = version_texts();
    EXPECT_EQ(texts.size(), pages::MAX_VERSIONS);
    // The newest 20 are the last 20 saves' old texts; the oldest days went first.
    EXPECT_NE(texts.back().find("Сегодня 28"), std::string::npos);
    EXPECT_NE(texts[0].find("День 39"), std::string::npos);
}

// ---- Links in the history folder --------------------------------------------------------------------

TEST_F(HistoryTest, ALinkedHistoryFolderIsNeverWrittenTrimmedOrRead) {
    // A cloned project whose page history is a link to a folder of the writer's own files.
    const fs::path own = temp / "own";
    fs::create_directories(own);
    for (int i = 0; i < 45; ++i) write(own / ("note-" + std::to_string(i) + ".md"), "моё");
    write(own / "2025-01-01_00-00-00.md", "моя заметка");
    fs::create_directories(history("start", "about").parent_path());
    fs::create_symlink(own, history("start", "about"));
    ::testing::internal::CaptureStderr();
    save("Новый текст");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("История страницы start/about не ведётся"), std::string::npos) << log;
    EXPECT_NE(read(page("start", "about")).find("Новый текст"), std::string::npos);  // the save went on
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(own)) files += entry.is_regular_file();
    EXPECT_EQ(files, 46u);
    EXPECT_TRUE(versions("start", "about").empty());
    EXPECT_FALSE(pages::read_version("start", "about", "2025-01-01_00-00-00.md"));
    // The whole history folder of the project as a link is not used either.
    fs::remove(history("start", "about"));
    fs::remove_all(root / ".zabrel-history");
    fs::create_symlink(own, root / ".zabrel-history");
    save("Ещё текст");
    EXPECT_EQ(fs::directory_iterator(own) == fs::directory_iterator(), false);
    files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(own)) files += entry.is_regular_file();
    EXPECT_EQ(files, 46u);
}

TEST_F(HistoryTest, TrimmingRemovesOnlyTheEditorsOwnVersionFiles) {
    const fs::path folder = history("start", "about");
    fs::create_directories(folder);
    write(folder / "readme.md", "чужой файл");
    write(temp / "outside.md", "снаружи");
    fs::create_symlink(temp / "outside.md", folder / "2020-01-01_00-00-00.md");
    for (int i = 0; i < 45; ++i) {
        pages::testing::set_clock(MORNING + i * 86400LL);
        save("День " + std::to_string(i));
    }
    EXPECT_EQ(read(folder / "readme.md"), "чужой файл");
    EXPECT_EQ(read(temp / "outside.md"), "снаружи");
    EXPECT_TRUE(fs::is_symlink(folder / "2020-01-01_00-00-00.md"));
    EXPECT_EQ(versions("start", "about").size(), pages::MAX_VERSIONS);
}

// ---- Moves ----------------------------------------------------------------------------------------

TEST_F(HistoryTest, TheHistoryFollowsThePageWhenItMoves) {
    save("Первая правка");
    save("Вторая правка");
    const auto texts = version_texts();
    page_rename({{"section", "start"}, {"slug", "about"}, {"newSlug", "overview"}});
    EXPECT_TRUE(versions("start", "about").empty());
    auto moved = version_texts("start", "overview");
    ASSERT_EQ(moved.size(), texts.size() + 1);  // and the version the rename took
    EXPECT_EQ(std::vector<std::string>(moved.begin(), moved.begin() + 2), texts);
    // Moved on to another section: the text it had is the newest version already.
    page_rename({{"section", "start"}, {"slug", "overview"}, {"newSection", "install"}});
    EXPECT_EQ(version_texts("install", "overview"), moved);
    EXPECT_TRUE(versions("start", "overview").empty());
}

TEST_F(HistoryTest, AMovedHistoryJoinsOneAlreadyAtItsNewPlace) {
    // A page once deleted at start/old left versions there; another page now moves to that place.
    pages::testing::set_clock(MORNING);
    write(page("start", "old"), "---\ntitle: Старая\n---\n\nБыла.\n");
    page_delete({{"section", "start"}, {"slug", "old"}});
    pages::testing::set_clock(MORNING);  // the same second: the names must not clash
    save("Правка");
    page_rename({{"section", "start"}, {"slug", "about"}, {"newSlug", "old"}});
    const auto names = versions("start", "old");
    ASSERT_EQ(names.size(), 3u);
    const auto texts = version_texts("start", "old");
    EXPECT_NE(texts[0].find("Была."), std::string::npos);
    EXPECT_TRUE(versions("start", "about").empty());
}

// ---- Trash ----------------------------------------------------------------------------------------

TEST_F(HistoryTest, DeletedPagesWaitInTheTrashForThirtyDays) {
    pages::testing::set_clock(MORNING);
    page_delete({{"section", "start"}, {"slug", "intro"}, {"force", true}});
    pages::testing::set_clock(MORNING + 3600);
    page_delete({{"section", "install"}, {"slug", "upgrade"}, {"force", true}});
    // A page that was only saved is no deleted page.
    save("Правка");
    EXPECT_EQ(pages::trash(), (Json::array({
                                  {{"section", "install"}, {"slug", "upgrade"}, {"title", "Обновление"},
                                   {"sectionTitle", "Установка"}, {"at", MORNING + 3600}},
                                  {{"section", "start"}, {"slug", "intro"}, {"title", "Введение"},
                                   {"sectionTitle", "Начало работы"}, {"at", MORNING}},
                              })));
    pages::testing::set_clock(MORNING + 30 * 86400LL + 1);
    ASSERT_EQ(pages::trash().size(), 1u);
    EXPECT_EQ(pages::trash()[0]["slug"], "upgrade");
}

TEST_F(HistoryTest, ADeletedPageComesBackFromItsLastVersion) {
    const std::string text = read(page("start", "intro"));
    page_delete({{"section", "start"}, {"slug", "intro"}, {"force", true}});
    const Json answer = trash_restore({{"section", "start"}, {"slug", "intro"}});
    EXPECT_EQ(answer, (Json{{"ok", true}, {"section", "start"}, {"slug", "intro"}, {"digest", pages::digest(text)}}));
    EXPECT_EQ(read(page("start", "intro")), text);
    EXPECT_TRUE(pages::trash().empty());
    // Refusals: the place is taken, the section is gone, nothing to bring back.
    page_delete({{"section", "start"}, {"slug", "intro"}, {"force", true}});
    write(page("start", "intro"), "---\ntitle: Новая\n---\n");
    EXPECT_EQ(refusal([&] { trash_restore({{"section", "start"}, {"slug", "intro"}}); }),
              "Страница с таким адресом уже есть");
    page_delete({{"section", "install"}, {"slug", "upgrade"}, {"force", true}});
    section_delete({{"id", "install"}, {"force", true}});
    EXPECT_EQ(refusal([&] { trash_restore({{"section", "install"}, {"slug", "upgrade"}}); }), "Раздел не найден");
    EXPECT_EQ(refusal([&] { trash_restore({{"section", "start"}, {"slug", "never"}}); }), "Страницы нет в корзине");
    EXPECT_EQ(refusal([&] { trash_restore({{"section", "../start"}, {"slug", "x"}}); }),
              "Недопустимое имя страницы или раздела");
}

}  // namespace
}  // namespace zabrel::testing
