/*
 * Checks search from its parts up to whole queries. Flattening, which turns markdown into plain
 * words, and snippets, which cut the context around a match, are tested on bare strings with no
 * project. The fixture tests then write pages into a section of their own and look at which pages
 * a query finds, in what order and with which snippet. Those pages go straight to disk, past the
 * editor's save, so the results also depend on search noticing changed files by itself.
 */
#include "editor/search.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "editor/pages.hpp"
#include "editor_fixture.hpp"

namespace zabrel::testing {
namespace {

TEST(Flatten, LeavesPlainWords) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Marks turn into blanks, and runs of blanks shrink to one, so the table row "| a | b |"
    // leaves "a b". Hyphens are no marks, which is why the row under it survives as "--- ---". An
    // image loses its "!" along with the brackets and the target.
    const Case cases[] = {
        {"See [the guide](guide.md) now", "See the guide now"},
        {"![Снимок экрана](img/a.png) подпись", "Снимок экрана подпись"},
        {"## Заголовок\n\n**жирный** и `код`", "Заголовок жирный и код"},
        {"> цитата\n| a | b |\n|---|---|", "цитата a b --- ---"},
        {"  много\t\tпробелов\u00a0и\u2028строк  \n", "много пробелов и строк"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(editor::search::flatten(c.text), c.expected);
    }
}

// Puts a "y" before each character, so every blank stands alone between letters. Side by side,
// several blanks would shrink to one, and a character wrongly taken for a blank could hide among
// them.
TEST(Flatten, TakesEveryUnicodeBlankAndNothingElseForABlank) {
    std::string text, expected;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates have no UTF-8 form, and the listed marks have rules of their own in
        // flattening, so both are left out.
        if ((c >= 0xD800 && c <= 0xDFFF) || std::u32string_view(U"#*`>|[]!()").find(c) != std::u32string_view::npos) continue;
        const std::string one = utf8::encode(c);
        text += "y" + one;
        expected += utf8::is_space(c) ? "y " : "y" + one;
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, and each
    // is over five megabytes.
    EXPECT_TRUE(editor::search::flatten(text + "y") == expected + "y");
}

TEST(Snippet, CutsContextInCharactersAroundTheFirstMatch) {
    const std::string word = "Установка";
    const std::string lead(100, 'x');
    struct Case {
        const char* name;
        std::string flat;
        std::string needle;
        Json expected;
    };
    // Built in a loop because the letter takes two bytes, and the repeating constructor of
    // std::string repeats a single char.
    std::string long_tail;
    for (int i = 0; i < 60; ++i) long_tail += "ё";
    // Deep inside, 45 characters are kept on each side: 45 of the 100 x before, and after the
    // match "овка" with 41 more letters, cut at 41 * 2 bytes. An ellipsis marks only a side that
    // was cut. The match keeps the capital of the text though the needle is in lower case. Without
    // a match, the first 120 characters stand in before, with no ellipsis.
    const Case cases[] = {
        {"at the start", word + " программы", "установка", {{"before", ""}, {"match", word}, {"after", " программы"}}},
        {"deep inside", lead + word + long_tail, "устан",
         {{"before", "…" + std::string(45, 'x')}, {"match", "Устан"}, {"after", "овка" + long_tail.substr(0, 41 * 2) + "…"}}},
        {"after Cyrillic", "ЯЯЯ установка", "установка", {{"before", "ЯЯЯ "}, {"match", "установка"}, {"after", ""}}},
        {"no match", std::string(130, 'a'), "zz", {{"before", std::string(120, 'a')}, {"match", ""}, {"after", ""}}},
        {"short text, no match", "коротко", "zz", {{"before", "коротко"}, {"match", ""}, {"after", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor::search::snippet(c.flat, c.needle), c.expected);
    }
    // 120 characters of a Cyrillic text are 240 bytes, never a cut letter.
    std::string cyr;
    for (int i = 0; i < 130; ++i) cyr += "ж";
    EXPECT_EQ(utf8::length(editor::search::snippet(cyr, "zz")["before"].get<std::string>()), 120u);
}

// Adds an empty section, "found", after those of the fixture project, and each test fills it with
// the pages it needs. Queries run over the fixture's own pages too, so exact result counts need
// words those pages lack.
class SearchTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        open();
        // The list is read, extended and written back whole, so the fixture's sections keep their
        // place ahead of the new one.
        Json sections = editor::pages::read_sections();
        sections.push_back({{"id", "found"}, {"title", "Поиск"}});
        editor::pages::write_sections(sections);
    }
    // Title and summary go into the header unquoted, so they must be plain text on one line. An
    // empty summary still leaves its key there.
    void add(const std::string& slug, const std::string& title, const std::string& summary, const std::string& body) {
        write(page("found", slug), "---\ntitle: " + title + "\nsummary: " + summary + "\n---\n\n" + body + "\n");
    }
};

// The length counts characters after trimming: the Cyrillic "а" is two bytes but one letter, and
// the blanks around it do not help. The check comes before the project is needed, so with none
// open "a" still gives an empty list while "ab" is refused.
TEST_F(SearchTest, ShortQueriesFindNothingEvenWithoutADocument) {
    EXPECT_EQ(editor::search::search_pages("а"), Json::array());
    EXPECT_EQ(editor::search::search_pages("  а  "), Json::array());
    scope.reset();
    workspace::set_project(std::nullopt);
    EXPECT_EQ(editor::search::search_pages("a"), Json::array());
    EXPECT_EQ(refusal([] { editor::search::search_pages("ab"); }), "Проект документации не открыт");
}

TEST_F(SearchTest, RanksTitleThenSummaryThenBody) {
    add("title-hit", "Калибровка", "Коротко", "Первая калибровка прибора.");
    add("summary-hit", "Другое", "Про калибровку", "Ничего.");
    add("body-hit", "Третье", "", "Здесь есть [калибровка](title-hit.md) в тексте.");
    add("title-only", "Калибровка датчиков", "Без слова", "Тоже без.");
    // Blanks at the ends and capitals in the query do not matter: it is searched as "калибр".
    const Json results = editor::search::search_pages("  КАЛИБР ");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["slug"], "title-hit");
    // The best place alone sets the rank: 3 for the title, 2 for the summary, 1 for the body. This
    // page has the word in title and body and still gets 3, not 4.
    EXPECT_EQ(results[0]["rank"], 3);
    EXPECT_EQ(results[0]["section"], "found");
    EXPECT_EQ(results[0]["sectionTitle"], "Поиск");
    // The section was added without an icon, so this is the default one.
    EXPECT_EQ(results[0]["icon"], "book");
    // The body has the word and the summary has not: the snippet comes from the body.
    EXPECT_EQ(results[0]["snippet"], (Json{{"before", "Первая "}, {"match", "калибр"}, {"after", "овка прибора."}}));
    // Both have rank 3, so the title decides: "Калибровка" sorts before "Калибровка датчиков".
    EXPECT_EQ(results[1]["slug"], "title-only");
    // The word is in the title only, so there is no match to show and the snippet is the start of
    // the summary.
    EXPECT_EQ(results[1]["snippet"], (Json{{"before", "Без слова"}, {"match", ""}, {"after", ""}}));
    EXPECT_EQ(results[2]["slug"], "summary-hit");
    EXPECT_EQ(results[2]["rank"], 2);
    EXPECT_EQ(results[2]["snippet"], (Json{{"before", "Про "}, {"match", "калибр"}, {"after", "овку"}}));
    EXPECT_EQ(results[3]["slug"], "body-hit");
    EXPECT_EQ(results[3]["rank"], 1);
    // The body is searched flattened: the link's brackets and target are gone from the text around
    // the match.
    EXPECT_EQ(results[3]["snippet"], (Json{{"before", "Здесь есть "}, {"match", "калибр"}, {"after", "овка в тексте."}}));
}

TEST_F(SearchTest, CaseIsIgnoredAcrossCyrillicAndBeyond) {
    add("letters", "Ёлка и ЂЈЉ", "", "Шрифт ΣΊΣΥΦΟΣ, текст ЖЁСТКО, ҐАНОК і ЇЖАК.");
    // Lowering only ASCII letters would find none of these. The Greek query stops before the
    // word's last letter, so it does not depend on which of the two small forms a final sigma
    // gets.
    for (const char* query : {"ёлка", "ЁЛКА", "ђјљ", "ЖЁСТК", "жёстк", "ґанок", "ЇЖАК", "σίσυφ"}) {
        SCOPED_TRACE(query);
        const Json results = editor::search::search_pages(query);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]["slug"], "letters");
    }
}

// Russian is written with ё and without it: either finds the other, and the match is shown as the
// page has it.
TEST_F(SearchTest, YoAndYeFindEachOther) {
    add("with-yo", "Учёт товаров", "", "Ведите учёт ежедневно.");
    add("without-yo", "Отчеты", "", "Учет и отчет за месяц.");
    // The folding applies to query and page alike, so even "ёжедневно", a wrong spelling, finds
    // "ежедневно". For "учет" the first page matches in its title and the second only in its body,
    // which fixes their order.
    struct Case {
        const char* query;
        std::vector<std::string> slugs;
    } cases[] = {
        {"учет", {"with-yo", "without-yo"}},
        {"УЧЁТ", {"with-yo", "without-yo"}},
        {"отчёт", {"without-yo"}},
        {"ёжедневно", {"with-yo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> slugs;
        for (const auto& result : editor::search::search_pages(c.query)) slugs.push_back(result["slug"]);
        EXPECT_EQ(slugs, c.slugs);
    }
    const Json results = editor::search::search_pages("учет");
    EXPECT_EQ(results[0]["snippet"], (Json{{"before", "Ведите "}, {"match", "учёт"}, {"after", " ежедневно."}}));
    EXPECT_EQ(results[1]["snippet"], (Json{{"before", ""}, {"match", "Учет"}, {"after", " и отчет за месяц."}}));
}

// An edit made outside the editor is found at once, though the words of unchanged pages are kept.
TEST_F(SearchTest, AnEditOutsideTheEditorIsSeenAtOnce) {
    add("edited", "Страница", "", "Старое слово.");
    ASSERT_EQ(editor::search::search_pages("старое").size(), 1u);
    // Taken after the first search has read the pages, so it is the base for the two counts below.
    const std::size_t reads = editor::pages::testing::pages_read();
    EXPECT_EQ(editor::search::search_pages("старое").size(), 1u);
    EXPECT_EQ(editor::pages::testing::pages_read(), reads);  // nothing read again
    // The same size, written within the same second: the stat still tells.
    write(page("found", "edited"), "---\ntitle: Страница\nsummary: \n---\n\nДругое слово.\n");
    // The two words have equal length, so the file's size does not change and cannot give the edit
    // away.
    EXPECT_EQ(editor::search::search_pages("старое").size(), 0u);
    EXPECT_EQ(editor::search::search_pages("другое").size(), 1u);
    // Two searches after the edit cost one read: the changed page is read again once, and the
    // others are not touched.
    EXPECT_EQ(editor::pages::testing::pages_read(), reads + 1);
}

TEST_F(SearchTest, LinkTargetsAreNotSearched) {
    add("linked", "Страница", "", "See [the guide](guide.md) now");
    // The link's text stays searchable, but its target is dropped before the search.
    EXPECT_EQ(editor::search::search_pages("guide.md"), Json::array());
    const Json results = editor::search::search_pages("guide");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["snippet"], (Json{{"before", "See the "}, {"match", "guide"}, {"after", " now"}}));
}

TEST_F(SearchTest, ReturnsFortyWithTitleMatchesFirst) {
    for (int i = 0; i < 50; ++i) {
        // Padded to two digits, because titles are compared as text and "10" would otherwise come
        // before "2".
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        // Every fifth page has the word in its title: 0, 5 and so on to 45, ten in all. The other
        // forty have it only in the body, so fifty pages match and ten must be cut.
        if (i % 5 == 0) add("p" + n, "Ключ " + n, "", "текст");
        else add("p" + n, "Страница " + n, "", "здесь ключ");
    }
    const Json results = editor::search::search_pages("ключ");
    ASSERT_EQ(results.size(), editor::search::SEARCH_LIMIT);
    // All ten title matches must survive the cut, so ranking has to come before it. Cutting the
    // pages first could lose late ones such as 45.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i]["rank"], 3) << i;
    EXPECT_EQ(results[10]["rank"], 1);
    EXPECT_EQ(results[0]["title"], "Ключ 00");
    // Body matches begin at 01, since 00 already stands among the title matches.
    EXPECT_EQ(results[10]["title"], "Страница 01");
}

// The pages are written in the order start, found, install, but come back as the section list has
// them. Sorting by section id would give found first, so neither of those orders can pass for the
// right one.
TEST_F(SearchTest, EqualRankAndTitleKeepSectionOrder) {
    write(page("start", "same"), "---\ntitle: Одинаково\n---\n\nслово\n");
    add("same", "Одинаково", "", "слово");
    write(page("install", "same"), "---\ntitle: Одинаково\n---\n\nслово\n");
    const Json results = editor::search::search_pages("слово");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["section"], "start");
    EXPECT_EQ(results[1]["section"], "install");
    EXPECT_EQ(results[2]["section"], "found");
}

TEST_F(SearchTest, SkipsSectionsWithoutFoldersOrWithIdsThatAreNoSlugs) {
    fs::create_directories(temp / "foreign");
    write(temp / "foreign" / "secret.md", "---\ntitle: Секрет\n---\n\nсекрет\n");
    Json sections = editor::pages::read_sections();
    // The id climbs out of the document towards a folder with a page that has the word. An empty
    // result thus means that the section was skipped, not that the word is nowhere.
    sections.push_back({{"id", "../../../../foreign"}, {"title", "Чужой"}});
    editor::pages::write_sections(sections);
    EXPECT_EQ(editor::search::search_pages("секрет"), Json::array());
}

}  // namespace
}  // namespace zabrel::testing
