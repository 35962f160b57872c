// The page and section operations on a copy of the fixture project, with the history versions
// they must leave behind.
#include "editor/page_ops.hpp"

#include <sys/stat.h>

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
    // Each entry adds a bool, so a name ending in ".tmp" counts as one and other names as zero.
    // The iterator does not descend: temporary files in subfolders go uncounted, and each caller
    // passes the folder whose file was being replaced.
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().filename().string().ends_with(".tmp");
    return n;
}

// Opens the fixture's document before each test and keeps the first text of start/about, the page
// that most refusal tests compare against to prove that nothing was written.
class PageOpsTest : public EditorTest {
protected:
    void SetUp() override {
        // gtest calls only the most derived SetUp, so the base one has to be called here, and
        // first: the project it prepares must exist before open() and the read below.
        EditorTest::SetUp();
        open();
        // Read before the test body runs, so it is the text a first save must turn into a version
        // and a refused one must leave in place.
        about_text = read(page("start", "about"));
    }
    std::string about_text;
};

// ---- Save ---------------------------------------------------------------------------------------

TEST_F(PageOpsTest, SaveWritesTheBlocksAndKeepsTheOldTextAsAVersion) {
    // The same value is sent to the save and compared with the parsed file at the end, so the test
    // covers the way out to Markdown and the way back.
    const Json blocks = Json::array({{{"type", "heading"}, {"level", 2}, {"text", "Раздел"}},
                                     {{"type", "paragraph"}, {"text", "Новый текст."}}});
    // The order travels as the text "20" and lands in the file as a bare 20. No summary is sent,
    // which still yields an empty summary line.
    const Json answer = page_save({{"section", "start"}, {"slug", "about"}, {"meta", {{"title", "О продукте"}, {"order", "20"}}}, {"blocks", blocks}});
    EXPECT_EQ(answer["ok"], true);
    // regex_match must cover the whole string, so the answer carries a bare clock time. Only its
    // shape is checked, because the value depends on when the test runs.
    EXPECT_TRUE(std::regex_match(answer["saved"].get<std::string>(), std::regex("\\d\\d:\\d\\d:\\d\\d")));
    EXPECT_EQ(read(page("start", "about")), "---\ntitle: О продукте\nsummary: \norder: 20\n---\n\n## Раздел\n\nНовый текст.\n");
    const auto names = versions("start", "about");
    // Fatal on purpose: the next check indexes names[0], which would be undefined behaviour on an
    // empty list.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read(history("start", "about") / names[0]), about_text);
    // The page reads back into the same blocks.
    EXPECT_EQ(blocks::parse(read(page("start", "about"))).blocks, blocks);
}

// Keys that a writer or a tool put in the header by hand stay where they stand; only the title,
// the summary and the order come from the editor.
TEST_F(PageOpsTest, SaveKeepsTheOtherHeaderKeysWhereTheyStand) {
    // The header and the expected text are the lines between the two "---" marks; the loop adds
    // the marks and a fixed body. meta is what the editor sends, so a key present in the header
    // and absent from meta shows what a save does with it.
    struct Case {
        const char* name;
        std::string header;
        Json meta;
        std::string expected;
    } cases[] = {
        {"keys around the own ones", "description: Для поиска\ntitle: Старое\nsummary: Было\norder: 10\nauthor: Иван\n",
         {{"title", "Новое"}, {"summary", "Стало"}, {"order", 20}},
         "description: Для поиска\ntitle: Новое\nsummary: Стало\norder: 20\nauthor: Иван\n"},
        {"an order the editor leaves out goes", "title: Т\norder: 10\ntags: a\n", {{"title", "Т"}},
         "title: Т\nsummary: \ntags: a\n"},
        {"own keys the file lacks go after the one before them", "tags: a\ntitle: Т\nkind: b\n",
         {{"title", "Т"}, {"summary", "С"}, {"order", 5}}, "tags: a\ntitle: Т\nsummary: С\norder: 5\nkind: b\n"},
        {"or first", "tags: a\n", {{"title", "Т"}}, "title: Т\nsummary: \ntags: a\n"},
        {"a value that needs quotes keeps reading as itself", "note: \"a: b\"\ntitle: Т\n", {{"title", "Т"}},
         "note: \"a: b\"\ntitle: Т\nsummary: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is rewritten for each case, so no case sees the header left by the one before.
        // In the second case the file has order 10 and meta has none: the order line disappears,
        // an empty summary appears after the title, and tags stays last.
        write(page("start", "about"), "---\n" + c.header + "---\n\nТекст.\n");
        page_save({{"section", "start"}, {"slug", "about"}, {"meta", c.meta},
                   {"blocks", Json::array({{{"type", "paragraph"}, {"text", "Текст."}}})}});
        // The whole file is compared, so a key that moved, was doubled or was quoted anew fails
        // the case even if it would still parse to the same value.
        EXPECT_EQ(read(page("start", "about")), "---\n" + c.expected + "---\n\nТекст.\n");
    }
}

// A window sends the digest of the file it loaded: a file changed since (by another window) is
// not overwritten, and the refusal says why in a way the page can tell.
TEST_F(PageOpsTest, ASaveOverAnotherWindowsEditIsRefused) {
    const Json blocks = Json::array({{{"type", "paragraph"}, {"text", "Моя правка."}}});
    // Stands for the digest a window received when it loaded the page. It is computed from the
    // text in the file, so it matches until the first save below.
    const std::string loaded = editor::pages::digest(about_text);
    Json body = {{"section", "start"}, {"slug", "about"}, {"meta", {{"title", "О продукте"}}}, {"blocks", blocks},
                 {"digest", loaded}};
    const Json first = page_save(body);
    // Kept to prove two things: the digest in the answer belongs to the text now in the file, and
    // the refused second save leaves that text alone.
    const std::string mine = read(page("start", "about"));
    EXPECT_EQ(first["digest"], editor::pages::digest(mine));
    // The same digest again: the file is no longer what that window loaded.
    body["blocks"] = Json::array({{{"type", "paragraph"}, {"text", "Чужая правка пропала бы."}}});
    // Caught by hand and not through refusal(), because the reason code has to be checked along
    // with the message.
    try {
        page_save(body);
        // Reached only if no Conflict was thrown. FAIL() ends the test here, since the checks
        // below assume that the file still holds the first edit.
        FAIL() << "the save went through";
    } catch (const Conflict& conflict) {
        EXPECT_STREQ(conflict.what(), "Страницу изменили в другом окне. Обновите её, чтобы не потерять чужую правку");
        EXPECT_EQ(conflict.reason(), "changed");
    }
    EXPECT_EQ(read(page("start", "about")), mine);
    // With the new digest it saves; without one (an older client, the import) it saves as before.
    body["digest"] = first["digest"];
    // The digest from the first answer still fits, because the refused save in between changed
    // nothing. This save writes the second text, which makes that digest stale in turn.
    EXPECT_EQ(page_save(body)["ok"], true);
    // With the key gone there is nothing to compare, so the save goes through although the file
    // has changed since that digest was issued.
    body.erase("digest");
    EXPECT_EQ(page_save(body)["ok"], true);
    // A page deleted meanwhile is a change too.
    body["digest"] = editor::pages::digest(read(page("start", "about")));
    // The digest was taken just before the removal and was valid then, so the missing file alone
    // causes the refusal. Without the digest check such a save could count as creating a new page.
    fs::remove(page("start", "about"));
    EXPECT_EQ(refusal([&] { page_save(body); }),
              "Страницу изменили в другом окне. Обновите её, чтобы не потерять чужую правку");
}

// Anything at a page's place that is not a regular file is no page, for a read and for a save.
TEST_F(PageOpsTest, APageThatIsNoRegularFileIsNotFound) {
    // Opening a FIFO for reading blocks until a writer appears, so an operation that read the path
    // before checking its type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(page("start", "pipe").c_str(), 0644), 0);
    fs::create_directories(page("start", "folder"));
    for (const char* slug : {"pipe", "folder"}) {
        SCOPED_TRACE(slug);
        // The body has no digest, so the refusal comes from the kind of file and not from a
        // conflict with another window.
        const Json body = {{"section", "start"}, {"slug", slug}, {"meta", {{"title", "Т"}}}, {"blocks", Json::array()}};
        EXPECT_EQ(refusal([&] { page_save(body); }), "Страница не найдена");
        EXPECT_EQ(refusal([&] { page_rename({{"section", "start"}, {"slug", slug}, {"newSlug", "other"}}); }),
                  "Страница не найдена");
        EXPECT_EQ(refusal([&] { page_delete({{"section", "start"}, {"slug", slug}}); }), "Страница не найдена");
    }
    // The refused operations must not have tried to keep a version of the pipe, which would have
    // meant reading it.
    EXPECT_FALSE(fs::exists(history("start", "pipe")));
}

// The section "fresh" is not in the fixture's list and has no folder, yet a save with valid names
// succeeds. There is no earlier text, hence no version.
TEST_F(PageOpsTest, SaveOfANewPageCreatesItsSectionFolderAndTakesNoVersion) {
    page_save({{"section", "fresh"}, {"slug", "first"}, {"meta", {{"title", "Первая"}}}, {"blocks", Json::array()}});
    // A save writes an order line only if the editor sent an order, unlike page_create, which
    // picks one. An empty block list leaves just the header and the blank line after it.
    EXPECT_EQ(read(page("fresh", "first")), "---\ntitle: Первая\nsummary: \n---\n\n");
    EXPECT_TRUE(versions("fresh", "first").empty());
}

// A body with "markdown" bypasses the blocks: the text is stored as it came, provided that it
// starts with a header.
TEST_F(PageOpsTest, SaveRestoresMarkdownAsSentButOnlyWithItsHeader) {
    EXPECT_EQ(refusal([&] { page_save({{"section", "start"}, {"slug", "about"}, {"markdown", "title: x\n"}}); }),
              "В тексте страницы потерялся заголовок");
    // With neither markdown nor blocks the refusal is the same as for a text without a header, so
    // an empty request cannot blank the page.
    EXPECT_EQ(refusal([&] { page_save({{"section", "start"}, {"slug", "about"}}); }), "В тексте страницы потерялся заголовок");
    // The backslash before the last line end would be the first thing to change if the text went
    // through the block parser and writer; here it must survive byte for byte.
    page_save({{"section", "start"}, {"slug", "about"}, {"markdown", "---\ntitle: Старое\n---\n\nКак было\\\n"}});
    EXPECT_EQ(read(page("start", "about")), "---\ntitle: Старое\n---\n\nКак было\\\n");
    // One version for three calls: the two refused ones left none.
    EXPECT_EQ(versions("start", "about").size(), 1u);
}

TEST_F(PageOpsTest, ARefusedSaveWritesNothing) {
    // One fault in each body: a title that is a list, an order that is no number, a heading level
    // out of range, blocks that are no list, and a slug that climbs out of its folder.
    const Json bodies[] = {
        {{"section", "start"}, {"slug", "about"}, {"meta", {{"title", Json::array({"a", "b"})}}}, {"blocks", Json::array()}},
        {{"section", "start"}, {"slug", "about"}, {"meta", {{"order", "abc"}}}, {"blocks", Json::array()}},
        {{"section", "start"}, {"slug", "about"}, {"blocks", Json::array({{{"type", "heading"}, {"level", 7}}})}},
        {{"section", "start"}, {"slug", "about"}, {"blocks", "not a list"}},
        {{"section", "start"}, {"slug", "../about"}, {"blocks", Json::array()}},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        // Only the fact of a refusal counts here, whatever its wording; other tests check the
        // messages.
        EXPECT_NE(refusal([&] { page_save(body); }), "accepted");
    }
    EXPECT_EQ(read(page("start", "about")), about_text);
    // No history folder means that each body was checked before the old text was copied. A version
    // taken first would leave a trace even though the page itself stayed the same.
    EXPECT_FALSE(fs::exists(history("start", "about")));
}

// Each body carries two faults, one in meta and one in the blocks, so the message shows which is
// checked first. Swapping the two checks would change what the writer is told.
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

// A field the client must always send is a broken request and not a writer's mistake, so it
// surfaces as MissingField or BadField and not as a message for the page. BadField is for a field
// that is there with the wrong type, such as slugs sent as text.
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
    // The hook hears the name of each step of a write. The && counts renames only, and the throw
    // strikes at the last moment, when the new text is already in a temporary file but has not yet
    // replaced the page.
    files::testing::set_write_hook([&](std::string_view step) {
        if (step == "rename" && ++writes == 3) throw FileError("disk full");
    });
    EXPECT_THROW(page_save({{"section", "start"}, {"slug", "about"}, {"blocks", Json::array()}}), FileError);
    // The hook holds a reference to the local counter, so it has to be removed before the test
    // returns. EXPECT_THROW does not leave the function, so this line is reached even if the check
    // above failed.
    files::testing::set_write_hook(nullptr);
    // Guards the count the test is built on: if a save wrote fewer files, the throw would not have
    // fired, and if it wrote them in another order, the wrong write would have failed.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(read(page("start", "about")), about_text);
    // The failed write must also remove its temporary file, or it would stay among the section's
    // pages.
    EXPECT_EQ(leftovers(content() / "start"), 0u);
}

TEST_F(PageOpsTest, SectionListIsReplacedAtomically) {
    const std::string before = read(content() / "sections.json");
    // Fails at the first rename, so the new list is never put in place of the old one.
    files::testing::set_write_hook([](std::string_view step) {
        if (step == "rename") throw FileError("disk full");
    });
    EXPECT_THROW(section_create({{"title", "Новый"}}), FileError);
    files::testing::set_write_hook(nullptr);
    EXPECT_EQ(read(content() / "sections.json"), before);
    // Looks in the content folder itself, where sections.json and its temporary file would be, and
    // not in a section folder.
    EXPECT_EQ(leftovers(content()), 0u);
}

// ---- Create -------------------------------------------------------------------------------------

TEST_F(PageOpsTest, CreateWritesTheCreationHeaderAtTheEndOfTheSection) {
    // No slug is sent, so it comes from the trimmed title. The expected slug is computed with the
    // same function, which leaves the spelling of the transliteration to that function's own
    // tests.
    EXPECT_EQ(page_create({{"section", "install"}, {"title", "  Удаление "}, {"summary", " Как убрать "}}),
              (Json{{"ok", true}, {"section", "install"}, {"slug", slug::slugify("Удаление")}}));
    // Order 20 follows from the section: its highest usable order is 10, and a new page goes ten
    // further.
    EXPECT_EQ(read(page("install", slug::slugify("Удаление"))), "---\ntitle: Удаление\nsummary: Как убрать\norder: 20\n---\n\n");
    // The section is listed but has no folder yet. Creating the page makes it, and with no page to
    // follow the order starts at 10.
    page_create({{"section", "empty"}, {"title", "Первая"}, {"slug", "first"}});
    EXPECT_EQ(read(page("empty", "first")), "---\ntitle: Первая\nsummary: \norder: 10\n---\n\n");
    // Creating is no overwrite: no version.
    EXPECT_FALSE(fs::exists(root / ".zabrel-history"));
}

TEST_F(PageOpsTest, CreateKeepsTitleAndSummaryOnOneLine) {
    // If the line breaks reached the file, the title would add an order line and a second title,
    // and the summary would close the header early with its "---". Each break, be it \n or \r\n,
    // turns into one blank instead.
    page_create({{"section", "start"}, {"slug", "inject"}, {"title", "Заголовок\norder: -100\r\ntitle: чужой"}, {"summary", "a\n---\nb"}});
    const std::string text = read(page("start", "inject"));
    EXPECT_EQ(text, "---\ntitle: Заголовок order: -100 title: чужой\nsummary: a --- b\norder: 30\n---\n\n");
    // Reads the header as the rest of the editor does: the order is the one given by the section
    // and not the -100 inside the title.
    EXPECT_EQ(blocks::read_meta(text)["order"], 30);
}

// A title or summary is written bare where it reads back as itself, else in the header's quotes.
TEST_F(PageOpsTest, TitlesReadBackAsTheyWereGiven) {
    // Values with quotes, backslashes or a colon, which a header reader could take for syntax. The
    // checks after the loop refer to the first and the third by number, so new cases belong at the
    // end.
    const char* titles[] = {"\"Быстрый старт\"", "'Кавычки'", "«Ёлочки»", "C:\\Temp", "Цена: 10 \"руб\"", "\"a\\\"b\""};
    int n = 0;
    // Copied into a std::string so that title + "!" below joins text; with a plain const char* it
    // would not compile.
    for (const std::string title : titles) {
        SCOPED_TRACE(title);
        const std::string slug = "page-" + std::to_string(++n);
        page_create({{"section", "start"}, {"slug", slug}, {"title", title}, {"summary", title}});
        const Json meta = blocks::read_meta(read(page("start", slug)));
        EXPECT_EQ(meta["title"], title);
        EXPECT_EQ(meta["summary"], title);
        // Sending the old slug as newSlug keeps the file where it is. Without it the slug would be
        // derived from the new title, and the read below would look in the wrong place.
        page_rename({{"section", "start"}, {"slug", slug}, {"newSlug", slug}, {"title", title + "!"}});
        EXPECT_EQ(blocks::read_meta(read(page("start", slug)))["title"], title + "!");
    }
    // Bare where bare is enough.
    EXPECT_NE(read(page("start", "page-3")).find("\ntitle: «Ёлочки»!\nsummary: «Ёлочки»\n"), std::string::npos);
    // This title starts with a quote mark, so written bare it would read back without its quotes.
    // It is therefore wrapped in quotes, with the inner ones escaped by a backslash.
    EXPECT_NE(read(page("start", "page-1")).find("\nsummary: \"\\\"Быстрый старт\\\"\"\n"), std::string::npos);
}

TEST_F(PageOpsTest, CreateRefusesAMissingTitleAndAnExistingPage) {
    EXPECT_EQ(refusal([&] { page_create({{"section", "start"}, {"title", "  "}}); }), "Не указано название страницы");
    // A lone line break becomes a blank and is then trimmed away, so it counts as no title, just
    // like spaces.
    EXPECT_EQ(refusal([&] { page_create({{"section", "start"}, {"title", "\n"}}); }), "Не указано название страницы");
    // The explicit slug is what collides, while the message names the page by the title the writer
    // typed.
    EXPECT_EQ(refusal([&] { page_create({{"section", "start"}, {"title", "Другое"}, {"slug", "about"}}); }),
              "Страница «Другое» в этом разделе уже есть");
    EXPECT_EQ(refusal([&] { page_create({{"section", "../start"}, {"title", "X"}}); }),
              "Недопустимое имя страницы или раздела");
    EXPECT_EQ(read(page("start", "about")), about_text);
}

// ---- Rename -------------------------------------------------------------------------------------

TEST_F(PageOpsTest, RenameByTitleMovesTheFileAndRewritesLinksToIt) {
    const std::string slug = slug::slugify("Прокси-сервер");
    const std::string about_before = read(page("start", "about"));
    // With a title and no newSlug the new address is derived from the title, so this one call
    // changes the title, the file name and the links elsewhere.
    const Json answer = page_rename({{"section", "install"}, {"slug", "setup"}, {"title", "Прокси-сервер"}});
    // Reads the file when called, so the expected digests belong to the texts after the rename and
    // not to those before it.
    const auto digest = [&](const std::string& section, const std::string& name) {
        return editor::pages::digest(read(page(section, name)));
    };
    // Every page file the rename wrote, the page itself first, each with the digest of its new text.
    EXPECT_EQ(answer, (Json{{"ok", true},
                            {"section", "install"},
                            {"slug", slug},
                            {"linksFixed", 2},
                            {"digest", digest("install", slug)},
                            {"rewritten",
                             {{{"section", "install"}, {"slug", slug}, {"digest", digest("install", slug)}},
                              {{"section", "install"}, {"slug", "upgrade"}, {"digest", digest("install", "upgrade")}},
                              {{"section", "start"}, {"slug", "about"}, {"digest", digest("start", "about")}}}}}));
    EXPECT_FALSE(fs::exists(page("install", "setup")));
    EXPECT_EQ(blocks::read_meta(read(page("install", slug)))["title"], "Прокси-сервер");
    // The path is relative to the linking page, and the #proxy anchor survives the change of the
    // file name.
    EXPECT_NE(read(page("start", "about")).find("](../install/" + slug + ".md#proxy)"), std::string::npos);
    EXPECT_NE(read(page("install", "upgrade")).find("](" + slug + ".md)"), std::string::npos);
    // The history follows the page to its new name; the pages whose links were repaired keep
    // their text from before the repair as a version.
    EXPECT_TRUE(versions("install", "setup").empty());
    // The one version here is the text from before the rename, stored under the new slug. If the
    // history stayed under "setup", the renamed page would seem to have no past.
    EXPECT_EQ(versions("install", slug).size(), 1u);
    ASSERT_EQ(versions("start", "about").size(), 1u);
    EXPECT_EQ(read(history("start", "about") / versions("start", "about")[0]), about_before);
    EXPECT_EQ(versions("install", "upgrade").size(), 1u);
}

TEST_F(PageOpsTest, RenameWithTheSameSlugOnlyRewritesTheTitleLine) {
    // In a C++ literal this is C:\Temp with a single backslash, a value that needs no quotes in
    // the header.
    const Json answer = page_rename({{"section", "start"}, {"slug", "about"}, {"newSlug", "about"}, {"title", "C:\\Temp"}});
    EXPECT_EQ(answer["linksFixed"], 0);
    std::string expected = about_text;
    // The expected text is the old file with just its title line exchanged, so a changed blank,
    // key or line end elsewhere would show.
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
    // A move normally sets a new order. This header has no order line, so nothing is added, and
    // "order: 5" in the body stays.
    page_rename({{"section", "start"}, {"slug", "plain"}, {"newSection", "install"}});
    EXPECT_EQ(read(page("install", "plain")), text);
    // No front matter at all: nothing is a header line.
    write(page("start", "bare"), "title: x\norder: 1\n");
    page_rename({{"section", "start"}, {"slug", "bare"}, {"newSlug", "bare"}, {"title", "Новое"}});
    EXPECT_EQ(read(page("start", "bare")), "title: x\norder: 1\n");
}

TEST_F(PageOpsTest, RenameKeepsLineEndsAndOneLineTitles) {
    write(page("start", "crlf"), "---\r\ntitle: Старое\r\norder: 10\r\n---\r\n\r\nТекст\r\n");
    // The new title brings its own line break, which becomes a blank, while the \r\n that ends the
    // title line must be kept.
    page_rename({{"section", "start"}, {"slug", "crlf"}, {"newSlug", "crlf"}, {"title", "Новое\nsummary: чужое"}});
    EXPECT_EQ(read(page("start", "crlf")), "---\r\ntitle: Новое summary: чужое\r\norder: 10\r\n---\r\n\r\nТекст\r\n");
}

TEST_F(PageOpsTest, MovingToAnotherSectionTakesTheNextOrderThereAndKeepsOwnLinks) {
    const Json answer = page_rename({{"section", "start"}, {"slug", "about"}, {"newSection", "install"}, {"newSlug", "overview"}});
    EXPECT_EQ(answer["section"], "install");
    EXPECT_EQ(answer["slug"], "overview");
    EXPECT_EQ(answer["linksFixed"], 1);  // setup links to it
    const std::string moved = read(page("install", "overview"));
    // install has 10 as its highest usable order, so the moved page gets 20 in place of its old 10
    // and comes after the pages already there.
    EXPECT_EQ(blocks::read_meta(moved)["order"], 20);
    // Its own links still reach setup and intro from the new folder.
    EXPECT_NE(moved.find("](setup.md#proxy)"), std::string::npos);
    // intro.md was a neighbour in start, so from install it needs the path through ../start. The
    // link to setup goes the other way and loses its ../install.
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
    // Both refusals come before anything is copied: the check for a taken address and the check
    // for a missing page must run ahead of the version.
    EXPECT_FALSE(fs::exists(root / ".zabrel-history"));
}

// ---- Delete and reorder -------------------------------------------------------------------------

TEST_F(PageOpsTest, DeleteRefusesALinkedPageUnlessForced) {
    EXPECT_EQ(refusal([&] { page_delete({{"section", "install"}, {"slug", "setup"}}); }),
              "На страницу ссылаются: Обновление, О продукте. Уберите ссылки или подтвердите удаление.");
    // The text "yes" does not confirm the deletion; the call below passes the boolean true, and
    // that one does.
    EXPECT_EQ(refusal([&] { page_delete({{"section", "install"}, {"slug", "setup"}, {"force", "yes"}}); }),
              "На страницу ссылаются: Обновление, О продукте. Уберите ссылки или подтвердите удаление.");
    EXPECT_TRUE(fs::exists(page("install", "setup")));
    page_delete({{"section", "install"}, {"slug", "setup"}, {"force", true}});
    EXPECT_FALSE(fs::exists(page("install", "setup")));
    // The deleted text stays in the history, so a forced delete does not lose it.
    EXPECT_EQ(versions("install", "setup").size(), 1u);
    EXPECT_EQ(refusal([&] { page_delete({{"section", "install"}, {"slug", "setup"}}); }), "Страница не найдена");
}

TEST_F(PageOpsTest, DeleteCountsALinkToItself) {
    // A page that links to itself is listed by its own title, so deleting it asks for confirmation
    // even though no other page would be left with a dead link.
    write(page("start", "self"), "---\ntitle: Сама\n---\n\n[я](self.md)\n");
    EXPECT_EQ(refusal([&] { page_delete({{"section", "start"}, {"slug", "self"}}); }),
              "На страницу ссылаются: Сама. Уберите ссылки или подтвердите удаление.");
}

TEST_F(PageOpsTest, ReorderNumbersByPositionWithoutVersions) {
    // The body has an order line of its own, which must keep its 77 when the header's order is
    // replaced.
    write(page("start", "a"), "---\ntitle: A\norder: 1\n---\n\norder: 77\n");
    write(page("start", "b"), "---\ntitle: B\norder: 2\n---\n");
    write(page("start", "c"), "---\ntitle: C\n---\n\norder: 5\n");
    // The number is the position times ten, and a missing page still uses up its position: b is
    // first and gets 10, "missing" would be 20, a is third and gets 30.
    const Json answer = page_reorder({{"section", "start"}, {"slugs", {"b", "missing", "a", "c"}}});
    // The pages whose files changed, for the windows that have them open.
    EXPECT_EQ(answer, (Json{{"ok", true},
                            {"rewritten",
                             {{{"section", "start"}, {"slug", "b"}, {"digest", editor::pages::digest(read(page("start", "b")))}},
                              {{"section", "start"}, {"slug", "a"}, {"digest", editor::pages::digest(read(page("start", "a")))}}}}}));
    EXPECT_EQ(read(page("start", "b")), "---\ntitle: B\norder: 10\n---\n");
    EXPECT_EQ(read(page("start", "a")), "---\ntitle: A\norder: 30\n---\n\norder: 77\n");
    EXPECT_EQ(read(page("start", "c")), "---\ntitle: C\n---\n\norder: 5\n");  // no order line of its own
    EXPECT_FALSE(fs::exists(root / ".zabrel-history"));
}

TEST_F(PageOpsTest, ReorderStopsAtABadNameAfterRenumberingThePagesBefore) {
    // Names are checked one at a time as the list is worked through. intro is renumbered first,
    // "../x" then stops the call, and about, third in the list, is never reached.
    EXPECT_EQ(refusal([&] { page_reorder({{"section", "start"}, {"slugs", {"intro", "../x", "about"}}}); }),
              "Недопустимое имя страницы или раздела");
    EXPECT_EQ(blocks::read_meta(read(page("start", "intro")))["order"], 10);
    EXPECT_EQ(read(page("start", "about")), about_text);
}

// ---- Sections -----------------------------------------------------------------------------------

TEST_F(PageOpsTest, SectionCreateAppendsARecordAndItsFolder) {
    // The id is made from the trimmed title, while an explicit id, as in a later call of this
    // test, is used as given once it passes the check for a valid address.
    EXPECT_EQ(section_create({{"title", " Установка "}, {"blurb", "  Коротко "}}), (Json{{"ok", true}, {"id", "ustanovka"}}));
    const Json sections = json::parse(read(content() / "sections.json"));
    EXPECT_EQ(sections.back(), (Json{{"id", "ustanovka"}, {"title", "Установка"}, {"icon", "book"}, {"blurb", "Коротко"}}));
    EXPECT_TRUE(fs::is_directory(content() / "ustanovka"));
    // The list is read, extended and written back whole, so members that the editor does not know
    // must survive in the other records.
    EXPECT_EQ(sections[1]["extra"], "kept");
    // The same title gives the same id, so the second attempt collides with the record that the
    // first one added.
    EXPECT_EQ(refusal([&] { section_create({{"title", "Установка"}}); }), "Раздел с таким адресом уже есть");
    EXPECT_EQ(refusal([&] { section_create({{"title", "  "}}); }), "Не указано название раздела");
    EXPECT_EQ(refusal([&] { section_create({{"title", "X"}, {"id", "/tmp/x"}}); }), "Недопустимый адрес раздела");
    EXPECT_EQ(section_create({{"title", "Другой"}, {"id", "other"}, {"icon", "gear"}})["id"], "other");
    EXPECT_EQ(json::parse(read(content() / "sections.json")).back()["icon"], "gear");
}

// A hand-damaged section list nested 100 000 deep once overflowed the stack; it is a damaged list,
// refused as such, and left as it is.
TEST_F(PageOpsTest, ASectionListNestedTooDeepIsDamaged) {
    // The brackets are balanced, so the text is valid JSON but for its depth, and only a limit on
    // nesting can refuse it.
    const std::string damaged = std::string(100000, '[') + std::string(100000, ']');
    write(content() / "sections.json", damaged);
    EXPECT_THROW(section_create({{"title", "Новый"}}), json::TooComplex);
    EXPECT_THROW(editor::pages::build_tree(), json::TooComplex);
    EXPECT_EQ(read(content() / "sections.json"), damaged);
}

TEST_F(PageOpsTest, SectionUpdateStoresValuesAsSent) {
    // Unlike section_create, an update does not trim: the blanks around the title are stored.
    // Members that are not sent, such as blurb, keep their values.
    section_update({{"id", "install"}, {"title", "  Новое "}, {"icon", "gear"}});
    const Json sections = json::parse(read(content() / "sections.json"));
    EXPECT_EQ(sections[1], (Json{{"id", "install"}, {"title", "  Новое "}, {"blurb", "Как поставить"}, {"extra", "kept"}, {"icon", "gear"}}));
    EXPECT_EQ(refusal([&] { section_update({{"id", "nope"}, {"title", "x"}}); }), "Раздел не найден");
    // A missing id is reported as a bad address and not as a missing field, so it ends in a
    // message and not in MissingField.
    EXPECT_EQ(refusal([&] { section_update({{"title", "x"}}); }), "Недопустимый адрес раздела");
}

TEST_F(PageOpsTest, SectionDeleteNeedsForceForPagesAndKeepsTheirHistory) {
    // With setup and upgrade this makes the three pages named in the refusal. It also has no links
    // to it, so the refusal cannot stem from links.
    write(page("install", "third"), "---\ntitle: Третья\n---\n");
    EXPECT_EQ(refusal([&] { section_delete({{"id", "install"}}); }),
              "В разделе есть страницы (3). Сначала перенесите или удалите их.");
    EXPECT_TRUE(fs::exists(page("install", "setup")));
    section_delete({{"id", "install"}, {"force", true}});
    EXPECT_FALSE(fs::exists(content() / "install"));
    // Each page gets its version before the folder goes. The history lies outside the content
    // folder, so removing the section does not take it along.
    for (const char* slug : {"setup", "upgrade", "third"}) EXPECT_EQ(versions("install", slug).size(), 1u) << slug;
    const Json sections = json::parse(read(content() / "sections.json"));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1]["id"], "empty");
    section_delete({{"id", "empty"}});  // listed, no folder
    // An id that is in no record and has no folder passes without an error and leaves the list as
    // it is, so one record is left at the end.
    section_delete({{"id", "unlisted"}});
    EXPECT_EQ(json::parse(read(content() / "sections.json")).size(), 1u);
}

TEST_F(PageOpsTest, SectionDeleteNeverReachesThroughALinkedFolder) {
    fs::create_directories(temp / "foreign");
    write(temp / "foreign" / "keep.md", "чужая страница");
    fs::create_symlink(temp / "foreign", content() / "linked");
    section_delete({{"id", "linked"}, {"force", true}});
    // symlink_status looks at the link itself. A plain exists() follows it, and would report a
    // link whose target had vanished as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(content() / "linked")));
    EXPECT_EQ(read(temp / "foreign" / "keep.md"), "чужая страница");
    // A link to another section of the same document is no more this section's than one outside.
    fs::create_symlink(content() / "install", content() / "alias");
    section_delete({{"id", "alias"}, {"force", true}});
    EXPECT_FALSE(fs::exists(fs::symlink_status(content() / "alias")));
    EXPECT_TRUE(fs::exists(page("install", "setup")));
    EXPECT_TRUE(fs::exists(page("install", "upgrade")));
    // The pages seen through the alias belong to install, so no versions of them may be filed
    // under the alias's name.
    EXPECT_FALSE(fs::exists(root / ".zabrel-history" / "guide" / "alias"));
}

TEST_F(PageOpsTest, SectionReorderPutsNamedSectionsFirst) {
    // An unknown id is skipped and a repeated one counts once, at its first place. Sections that
    // are not named follow in their old order, so install cannot be lost by leaving it out.
    section_reorder({{"ids", {"empty", "nope", "start", "empty"}}});
    std::vector<std::string> ids;
    for (const auto& s : json::parse(read(content() / "sections.json"))) ids.push_back(s["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"empty", "start", "install"}));
}

}  // namespace
}  // namespace zabrel::testing
