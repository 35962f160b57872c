/*
 * Calls the page functions directly on a copy of the fixture project and checks what they return
 * and what they leave in the files. The tests go from reading page orders and confining paths to
 * the section tree, the history versions and the links between pages. Tests on PagesTest start
 * with an open document, because page paths are resolved against its content folder; the order and
 * path-confinement tests need none. Most cases write pages first and then ask for the tree, the
 * versions or the links, so results come from the files as they stand. The version tests also set
 * the clock, since the names of versions are built from it.
 */
#include "editor/links.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "editor_fixture.hpp"
#include "projects/errors.hpp"

namespace zabrel::testing {
namespace {

// The order a page gets when its own cannot be used. It appears as 999 in the tree tests below,
// which places such pages after those with ordinary orders.
constexpr double LAST = project::LAST_ORDER;

TEST(OrderOf, ReadsNumbersAndTextAndFallsBackToLast) {
    struct Case {
        const char* name;
        Json meta;
        double expected;
    };
    // Text counts only if all of it, apart from blanks around it, is a finite decimal number:
    // "+1.5e1" gives 15, while "10 лет" is not cut down to 10. The C library's strtod would also
    // take "inf", "nan" and "0x10", so those are listed as refused, and 1e400 is beyond the range
    // of a double.
    const Case cases[] = {
        {"integer", {{"order", 20}}, 20},
        {"fraction", {{"order", 2.5}}, 2.5},
        {"whole decimal", {{"order", 20.0}}, 20},
        {"negative", {{"order", -3}}, -3},
        {"text with blanks", {{"order", " 15 "}}, 15},
        {"text with sign and exponent", {{"order", "+1.5e1"}}, 15},
        {"text fraction", {{"order", ".5"}}, 0.5},
        {"absent", Json::object(), LAST},
        {"null", {{"order", nullptr}}, LAST},
        {"empty text", {{"order", ""}}, LAST},
        {"boolean", {{"order", true}}, LAST},
        {"word", {{"order", "десять"}}, LAST},
        {"infinity", {{"order", "inf"}}, LAST},
        {"not a number", {{"order", "nan"}}, LAST},
        {"overflow", {{"order", "1e400"}}, LAST},
        {"hexadecimal", {{"order", "0x10"}}, LAST},
        {"trailing junk", {{"order", "10 лет"}}, LAST},
        {"two signs", {{"order", "+-5"}}, LAST},
        {"list", {{"order", Json::array({1})}}, LAST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor::pages::order_of(c.meta), c.expected);
    }
}

// Whole values lose their decimal part in JSON, so a page with "order: 20.0" shows as 20 and not
// as 20.0, while 2.5 keeps its fraction.
TEST(OrderJson, WholeOrdersAreIntegers) {
    EXPECT_EQ(editor::pages::order_json(999).dump(), "999");
    EXPECT_EQ(editor::pages::order_json(20.0).dump(), "20");
    EXPECT_EQ(editor::pages::order_json(2.5).dump(), "2.5");
}

// Needs the temporary folder and the file helpers of EditorTest but no open document, since
// files::inside takes its base as an argument.
class InsideTest : public EditorTest {};

TEST_F(InsideTest, ConfinesComponentByComponentWithLinksResolved) {
    const fs::path base = temp / "dist";
    fs::create_directories(base / "a");
    // Its path begins with the same letters as the base, so a comparison of the paths as plain
    // text would take it for a part of dist.
    fs::create_directories(temp / "dist-old");
    write(temp / "dist-old" / "x", "x");
    write(temp / "secret.txt", "secret");
    fs::create_symlink(temp / "secret.txt", base / "leak.txt");
    // Leads to the parent of the base, so "up/secret.txt" contains no ".." and still ends outside.
    // Only resolving the link shows it.
    fs::create_symlink(temp, base / "up");
    // The target is relative and is resolved from the folder that holds the link, so alias means
    // dist/a and stays inside.
    fs::create_symlink("a", base / "alias");
    // An expected path is the resolved one, with links and dots gone; nullopt means that the path
    // leads out of the base. The path need not exist: "a/x.html" is accepted although no such file
    // was made.
    struct Case {
        const char* rel;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"a/x.html", base / "a" / "x.html"},
        {"a/../b", base / "b"},
        {"", base},
        {".", base},
        {"alias/x", base / "a" / "x"},  // a link that stays inside is followed
        {"../dist-old/x", std::nullopt},  // a sibling that shares the base's name as a prefix
        {"..", std::nullopt},
        {"a/../../secret.txt", std::nullopt},
        {"leak.txt", std::nullopt},
        {"up/secret.txt", std::nullopt},
        {"/etc/passwd", std::nullopt},
        // A folder that does not exist ends the part that the system resolves; a link named
        // after it must still be followed, not only joined by text.
        {"missing/../leak.txt", std::nullopt},
        {"missing/../up/secret.txt", std::nullopt},
        {"missing/../alias/x", base / "a" / "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(files::inside(base, c.rel), c.expected);
    }
    EXPECT_EQ(files::inside(base, (base / "a").string()), base / "a");  // an absolute path inside stands alone
    // The explicit length keeps the NUL in the string; built from the bare literal, it would end
    // after "a" and be a harmless name. Code that checks the part before the NUL and uses the
    // rest, or the reverse, would disagree about the path, so it is refused.
    EXPECT_EQ(files::inside(base, std::string("a\0/../../secret.txt", 20)), std::nullopt);
}

// Opens the document before each test, because page paths, the section list and the history are
// all looked up in the open document.
class PagesTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        open();
    }
};

TEST_F(PagesTest, PagePathRefusesBadNamesAndFoldersThatLeadOut) {
    EXPECT_EQ(editor::pages::page_path("start", "about"), page("start", "about"));
    EXPECT_EQ(editor::pages::page_path("start", "new-page"), page("start", "new-page"));  // need not exist
    // The first element spells out the pair type, and the others take it over. The bad names are a
    // climb out of the folder, a capital letter, an empty slug, an empty section, a name with its
    // extension and an absolute path.
    for (auto [section, slug] : {std::pair{"start", "../x"}, {"Start", "about"}, {"start", ""}, {"", "about"},
                                 {"start", "about.md"}, {"/tmp", "x"}}) {
        SCOPED_TRACE(std::string(section) + "/" + slug);
        EXPECT_EQ(refusal([&] { editor::pages::page_path(section, slug); }), "Недопустимое имя страницы или раздела");
    }
    fs::create_directories(temp / "outside");
    // "away" is a valid name, so the check of names lets it pass. Only resolving the folder
    // reveals that it leads out of the content folder, hence the different message.
    fs::create_symlink(temp / "outside", content() / "away");
    EXPECT_EQ(refusal([&] { editor::pages::page_path("away", "x"); }), "Путь за пределами папки содержания");
}

TEST_F(PagesTest, PagePathNeedsAnOpenDocument) {
    scope.reset();
    workspace::set_project(std::nullopt);
    // The names are valid and the page belongs to the fixture, so the missing project alone causes
    // the refusal.
    EXPECT_EQ(refusal([&] { editor::pages::page_path("start", "about"); }), "Проект документации не открыт");
}

TEST_F(PagesTest, TreeListsSectionsWithSortedPages) {
    write(page("install", "half"), "---\ntitle: Половина\norder: 2.5\n---\n");
    write(page("install", "twenty"), "---\ntitle: Двадцать\norder: 20.0\n---\n");
    write(page("install", "b-tie"), "---\ntitle: Б\norder: 10\n---\n");
    write(page("install", "untitled"), "no header at all\n");
    // Neither a file without the .md ending nor a page in a subfolder belongs to the section; the
    // exact list of slugs below would show both.
    write(content() / "install" / "notes.txt", "not a page");
    fs::create_directories(content() / "install" / "sub");
    write(content() / "install" / "sub" / "deep.md", "---\ntitle: Глубоко\n---\n");
    const Json tree = editor::pages::build_tree();
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[0]["id"], "start");
    EXPECT_EQ(tree[1]["extra"], "kept");  // other members of a record are carried along
    EXPECT_EQ(tree[2]["pages"], Json::array());  // a section without a folder
    std::vector<std::string> slugs;
    for (const auto& node : tree[1]["pages"]) slugs.push_back(node["slug"]);
    // 2.5, then 10 twice by title (Б before Н), 20, then the unreadable order and no order at 999,
    // by title in code-point order (Latin before Cyrillic).
    EXPECT_EQ(slugs, (std::vector<std::string>{"half", "b-tie", "setup", "twenty", "untitled", "upgrade"}));
    EXPECT_EQ(tree[1]["pages"][0]["order"].dump(), "2.5");
    // The file says 20.0, and dump() shows the text that the client receives, where a comparison
    // of numbers would not tell 20 from 20.0.
    EXPECT_EQ(tree[1]["pages"][3]["order"].dump(), "20");
    EXPECT_EQ(tree[1]["pages"][5]["order"].dump(), "999");
    // A page without a header is still listed, with its slug as the title, an empty summary and
    // the last order, so it can be found and repaired in the editor.
    EXPECT_EQ(tree[1]["pages"][4], (Json{{"slug", "untitled"}, {"title", "untitled"}, {"summary", ""}, {"order", 999}}));
    EXPECT_EQ(tree[0]["pages"][0],
              (Json{{"slug", "about"}, {"title", "О продукте"}, {"summary", "Коротко о том, что это и для кого"}, {"order", 10}}));
}

// A header of 100 000 keys once hung the tree (and the build) for minutes: each key was looked
// up member by member. The page reader now takes it in one pass, and the editor counts a header
// that long as damaged, like an unreadable one.
TEST_F(PagesTest, AHeaderOfManyKeysIsReadInOnePassAndDamagedForTheTree) {
    std::string header = "---\ntitle: Огромная\n";
    for (int i = 0; i < 100000; ++i) header += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    write(page("install", "huge"), header + "---\n\nТекст.\n");
    const Json meta = blocks::read_meta(read(page("install", "huge")));
    // The 100 000 generated keys and the title. The page reader keeps them all, in contrast to the
    // tree below.
    EXPECT_EQ(meta.size(), 100001u);
    EXPECT_EQ(meta["k99999"], "99999");
    const Json tree = editor::pages::build_tree();
    // Stays null if the page is not in the tree, so the comparison after the loop fails in that
    // case too.
    Json node;
    for (const auto& page : tree[1]["pages"])
        if (page["slug"] == "huge") node = page;
    // The header does have a title, but the tree treats the page as one without a readable header
    // and falls back to the slug and the order 999.
    EXPECT_EQ(node, (Json{{"slug", "huge"}, {"title", "huge"}, {"summary", ""}, {"order", 999}}));
}

TEST_F(PagesTest, TreeListsNoPagesForSectionIdsThatAreNoSlugs) {
    // A hand-edited list must not make the tree read files outside the content folder.
    fs::create_directories(temp / "foreign");
    write(temp / "foreign" / "secret.md", "---\ntitle: Чужое\n---\n");
    Json sections = editor::pages::read_sections();
    sections.push_back({{"id", "../../../../foreign"}, {"title", "Чужой"}});
    // Joining an absolute path to a folder with the / operator of std::filesystem drops the
    // folder, so this id would lead straight to the foreign pages if it were used unchecked.
    sections.push_back({{"id", (temp / "foreign").string()}, {"title", "Абсолютный"}});
    sections.push_back("not a record");
    editor::pages::write_sections(sections);
    // The id "linked" is a valid slug, so here the check of the name is not enough: the folder
    // must also be found to lead outside.
    fs::create_symlink(temp / "foreign", content() / "linked");
    sections.push_back({{"id", "linked"}, {"title", "Ссылка"}});
    editor::pages::write_sections(sections);
    const Json tree = editor::pages::build_tree();
    // Three sections of the fixture and the three foreign records. The bare string is no record
    // and is left out, while a record with an unusable id stays listed, without pages.
    ASSERT_EQ(tree.size(), 6u);
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(tree[i]["pages"], Json::array()) << tree[i]["title"];
}

TEST_F(PagesTest, SectionsAreWrittenInTheHouseForm) {
    editor::pages::write_sections(Json::array({{{"id", "a"}, {"title", "Раздел"}}}));
    EXPECT_EQ(read(content() / "sections.json"), "[\n  {\n    \"id\": \"a\",\n    \"title\": \"Раздел\"\n  }\n]\n");
}

TEST_F(PagesTest, UnreadableSectionListFailsTheRequest) {
    write(content() / "sections.json", "{ broken");
    // A broken list has to fail and not pass for an empty one: a later write based on an empty
    // list would drop all the sections. The type of the error is left open here.
    EXPECT_ANY_THROW(editor::pages::build_tree());
    fs::remove(content() / "sections.json");
    EXPECT_THROW(editor::pages::read_sections(), FileError);
}

TEST_F(PagesTest, NextOrderIgnoresUnusableOrders) {
    EXPECT_EQ(editor::pages::next_order("install"), 20);  // 10 and "десять"
    write(page("install", "a"), "---\norder: 35.5\n---\n");
    write(page("install", "b"), "---\norder: inf\n---\n");
    write(page("install", "c"), "---\norder: 999\n---\n");
    // The highest usable order is 35.5, which leads to 45 with the fraction dropped. Infinity is
    // no order, and 999 is the place for pages without one; counting it would send new pages
    // behind them, to 1009.
    EXPECT_EQ(editor::pages::next_order("install"), 45);
    EXPECT_EQ(editor::pages::next_order("empty"), 10);
    EXPECT_EQ(editor::pages::order_text(45), "45");
}

TEST_F(PagesTest, SnapshotsKeepFortyVersionsWithTheirNotes) {
    const std::time_t start = 1740838029;  // one fixed second: every version shares its stamp
    editor::pages::testing::set_clock(start);
    const fs::path about = page("start", "about");
    // The text differs in each round, because a snapshot equal to the newest version is not taken
    // and the count would fall short.
    for (int i = 1; i <= 40; ++i) {
        write(about, "version " + std::to_string(i) + "\n");
        editor::pages::snapshot(about);
    }
    ASSERT_EQ(versions("start", "about").size(), 40u);
    // The 41st thins the older ones: of the 21 before the newest 20, all of one hour, the first stays.
    write(about, "version 41\n");
    editor::pages::snapshot(about);
    const auto names = versions("start", "about");
    // Versions 22 to 41 are the newest 20 and stay untouched. Versions 1 to 21 share one hour,
    // which keeps a single one of them: 1 + 20 = 21.
    ASSERT_EQ(names.size(), 21u);
    // Taken from the same clock and time zone as the names of the versions, so the test does not
    // depend on where it runs.
    const std::string stamp = editor::pages::local_time("%Y-%m-%d_%H-%M-%S");
    EXPECT_EQ(names.front(), stamp + ".md");
    EXPECT_EQ(read(history("start", "about") / names.front()), "version 1\n");
    // The first version of a second has no number and the later ones count from 02, so the 22nd
    // carries _22. Thinning does not renumber those that remain.
    EXPECT_EQ(names[1], stamp + "_22.md");
    EXPECT_EQ(names.back(), stamp + "_41.md");
    EXPECT_EQ(read(history("start", "about") / names.back()), "version 41\n");
    // A version and its note go together: the note of a thinned version must not stay behind.
    EXPECT_FALSE(fs::exists(history("start", "about") / (stamp + "_02.json")));
    const auto note = json::read_file(history("start", "about") / (stamp + "_41.json"));
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, (Json{{"author", editor::pages::author()}, {"at", editor::pages::local_time("%Y-%m-%dT%H:%M:%S")}}));
    std::size_t notes = 0;
    for (const auto& file : fs::directory_iterator(history("start", "about"))) notes += file.path().extension() == ".json";
    EXPECT_EQ(notes, 21u);
}

TEST_F(PagesTest, VersionsOfOneSecondSortBetweenTheSecondsAround) {
    const fs::path about = page("start", "about");
    // Each version keeps another text: one identical to the newest is never taken.
    const auto snapshot_of = [&](const char* text) {
        write(about, text);
        editor::pages::snapshot(about);
    };
    editor::pages::testing::set_clock(1740838029);
    snapshot_of("1");
    snapshot_of("2");
    editor::pages::testing::set_clock(1740838030);
    snapshot_of("3");
    editor::pages::testing::set_clock(1740838029);  // the clock went back: the numbering still continues
    // The second of versions 1 and 2 comes up again, so this one is numbered _03 after them. In
    // the list it stands before version 3 although it was taken later, since the order follows the
    // stamp.
    snapshot_of("4");
    const auto names = versions("start", "about");
    ASSERT_EQ(names.size(), 4u);
    // The clock value is 9 seconds past a full minute, so the stamps end in 09 and 10 in any time
    // zone whose offset is in whole minutes.
    EXPECT_TRUE(names[0].ends_with("09.md"));
    EXPECT_TRUE(names[1].ends_with("09_02.md"));
    EXPECT_TRUE(names[2].ends_with("09_03.md"));
    EXPECT_TRUE(names[3].ends_with("10.md"));
}

TEST_F(PagesTest, VersionNumbersPastNinetyNineStillSortInTimeOrder) {
    const fs::path folder = history("start", "about");
    fs::create_directories(folder);
    // Created by hand and out of order, so the listing has to sort. As plain text _100 would come
    // before _99, so the number must be compared as a number, with a name that has none in front.
    for (const char* name : {"2025-03-01_14-07-09_100.md", "2025-03-01_14-07-09_99.md", "2025-03-01_14-07-09.md",
                             "2025-03-01_14-07-10.md", "2025-03-01_14-07-09_02.md"})
        write(folder / name, "x");
    EXPECT_EQ(editor::pages::versions("start", "about"), (std::vector<std::string>{"2025-03-01_14-07-09.md", "2025-03-01_14-07-09_02.md",
                                               "2025-03-01_14-07-09_99.md", "2025-03-01_14-07-09_100.md",
                                               "2025-03-01_14-07-10.md"}));
}

// A page that is about to be created has no text to keep, so callers may take a snapshot without
// checking first. Not even an empty history folder is left.
TEST_F(PagesTest, SnapshotOfAMissingFileDoesNothing) {
    editor::pages::snapshot(page("start", "missing"));
    EXPECT_FALSE(fs::exists(history("start", "missing")));
}

TEST_F(PagesTest, RetargetRewritesLinksFromEverySectionAndKeepsAnchors) {
    // Move install/setup to start/proxy as a rename would: the file first, then the links.
    fs::rename(page("install", "setup"), page("start", "proxy"));
    // Three near misses: a longer file name that begins like the page's, a web address that ends
    // in the same name, and a link to a page of that name in another section.
    write(page("start", "other"), "[чужая](../install/setup.md.bak) [внешняя](http://example.com/setup.md) [та же](setup.md)\n");
    const auto changed = editor::pages::retarget_links("install", "setup", "start", "proxy");
    EXPECT_EQ(changed.size(), 2u);  // about and upgrade
    // about now shares a folder with the moved page, so the path shrinks to the bare file name.
    // The link to intro stays as it was.
    EXPECT_EQ(read(page("start", "about")),
              "---\ntitle: О продукте\nsummary: Коротко о том, что это и для кого\norder: 10\n---\n\n"
              "Смотрите [настройку прокси](proxy.md#proxy) и [введение](intro.md).\n");
    EXPECT_EQ(read(page("install", "upgrade")),
              "---\ntitle: Обновление\norder: десять\n---\n\n"
              "Обновление описано в [настройке](../start/proxy.md) и ещё раз в [настройке](../start/proxy.md#proxy).\n");
    // "setup.md" from start/ names start/setup.md, not the moved page.
    EXPECT_EQ(read(page("start", "other")),
              "[чужая](../install/setup.md.bak) [внешняя](http://example.com/setup.md) [та же](setup.md)\n");
}

TEST_F(PagesTest, RetargetKeepsEveryOtherByteOfAPageThatIsNotUtf8) {
    // \xff and \xc0 never occur in valid UTF-8. The link has to be replaced in the raw bytes,
    // since decoding and encoding the page again would change or reject them.
    write(page("start", "latin"), "\xff[x](../install/setup.md) \xc0[y](\xff.md)\n");
    // about and upgrade from the fixture, and latin as the third.
    EXPECT_EQ(editor::pages::retarget_links("install", "setup", "install", "renamed").size(), 3u);
    EXPECT_EQ(read(page("start", "latin")), "\xff[x](../install/renamed.md) \xc0[y](\xff.md)\n");
}

TEST_F(PagesTest, LinksAreFoundAsThePatternFindsThem) {
    // Each case: a page of section start, and whether it counts as linking to install/setup.
    struct Case {
        const char* text;
        bool links;
    };
    // The path ends at a blank, while an anchor may contain blanks. In
    // "](x)](../install/setup.md)" the first match closes after x, and the search goes on from
    // there and finds the second link.
    const Case cases[] = {
        {"[a](../install/setup.md)", true},
        {"[a](../install/setup.md#proxy)", true},
        {"[a](../install/setup.md#with blanks)", true},
        {"[a](../install/./setup.md)", true},
        {"[a](../start/../install/setup.md)", true},
        {"[a](../install/setup.md \"title\")", false},  // a blank ends the path
        {"[a](../install/setup.mdx)", false},
        {"![a](../install/setup.md)", true},  // the pattern does not tell images apart
        {"[a](](../install/setup.md)", false},  // the first "](" takes the rest as its path
        {"[a](../install/setup.md", false},  // never closed
        {"](x)](../install/setup.md)", true},
        {"[a](../install/set\u00a0up.md)", false},  // a Unicode blank ends the path too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same page is overwritten each time, so a link from an earlier case cannot count for
        // a later one.
        write(page("start", "probe"), std::string("---\ntitle: Проба\n---\n\n") + c.text + "\n");
        const auto titles = editor::pages::incoming_links("install", "setup");
        // The fixture's own pages also link to setup and are in the list in each case, so the test
        // looks for this page's title and not for an empty list.
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "Проба") != titles.end(), c.links);
    }
}

TEST_F(PagesTest, LinkRepairNeverWritesThroughAFolderThatLeadsOut) {
    fs::create_directories(temp / "foreign");
    // An absolute path names setup from whatever folder the page is in. Both pages would therefore
    // match if they were visited, and staying unchanged proves that their folders are skipped.
    const std::string foreign = "[x](" + page("install", "setup").string() + ")\n";
    write(temp / "foreign" / "page.md", foreign);
    fs::create_symlink(temp / "foreign", content() / "linked");
    write(content() / "Upper" / "page.md", foreign);  // a folder whose name is no section id
    EXPECT_EQ(editor::pages::retarget_links("install", "setup", "install", "moved").size(), 2u);  // about and upgrade only
    EXPECT_EQ(read(temp / "foreign" / "page.md"), foreign);
    EXPECT_EQ(read(content() / "Upper" / "page.md"), foreign);
    // No file was moved here, so install/moved does not exist; links are matched by the path they
    // name. The pages are found under the new address because their links were rewritten.
    EXPECT_EQ(editor::pages::incoming_links("install", "moved"), (std::vector<std::string>{"Обновление", "О продукте"}));
}

TEST_F(PagesTest, RebaseKeepsAMovedPagesOwnLinksPointingWhereTheyDid) {
    // Only relative links to .md pages change. From install, intro.md needs ../start/ in front and
    // ../install/setup.md becomes setup.md; the web address, the mail address and the image stay.
    // out.md lies above both folders at the same distance, so its path is right from either.
    const std::string text =
        "[a](intro.md#x) [b](../install/setup.md) [c](http://x/y.md) [m](mailto:a.md) [d](../../../../out.md) ![i](img/shot.png)";
    EXPECT_EQ(editor::pages::rebase_links(text, content() / "start", content() / "install"),
              "[a](../start/intro.md#x) [b](setup.md) [c](http://x/y.md) [m](mailto:a.md) [d](../../../../out.md) ![i](img/shot.png)");
    // With the same folder on both sides the text must come back byte for byte, so a rename within
    // a section does not rewrite the page's own links.
    EXPECT_EQ(editor::pages::rebase_links(text, content() / "start", content() / "start"), text);
}

TEST_F(PagesTest, IncomingLinksListEachLinkingTitleOnce) {
    // Section folders are visited in name order: install before start.
    EXPECT_EQ(editor::pages::incoming_links("install", "setup"), (std::vector<std::string>{"Обновление", "О продукте"}));
    EXPECT_EQ(editor::pages::incoming_links("start", "about"), (std::vector<std::string>{"Настройка"}));
    EXPECT_EQ(editor::pages::incoming_links("start", "intro"), (std::vector<std::string>{"О продукте"}));
    write(page("start", "self"), "[я](self.md)\n");
    EXPECT_EQ(editor::pages::incoming_links("start", "self"), (std::vector<std::string>{"self"}));  // no title: the slug
    EXPECT_TRUE(editor::pages::incoming_links("install", "upgrade").empty());
}

TEST_F(PagesTest, LinksReachThroughSymbolicLinksInsideTheDocument) {
    // The target of each link is relative to the folder that holds it: "setup.md" means the
    // neighbour in install, and "install" in the next line means the section beside it.
    fs::create_symlink("setup.md", content() / "install" / "alias.md");
    fs::create_symlink("install", content() / "also");
    write(page("start", "via-file"), "---\ntitle: Через файл\n---\n\n[a](../install/alias.md)\n");
    write(page("start", "via-folder"), "---\ntitle: Через папку\n---\n\n[a](../also/setup.md)\n");
    const auto titles = editor::pages::incoming_links("install", "setup");
    // Neither path names install/setup.md as text, so both pages are found only if links are
    // resolved before the comparison. Otherwise deleting setup would leave them with dead links
    // without a warning.
    for (const char* title : {"Через файл", "Через папку"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;
}

TEST_F(PagesTest, IconUsageCountsEveryDocumentWithBookForMissingIcons) {
    EXPECT_EQ(editor::pages::section_icon_usage(), (Json{{"start", 1}, {"book", 3}, {"gear", 1}}));
    // A document whose list cannot be read is left out of the count and does not fail it: one book
    // and the gear disappear, and the other sections are still counted. build_tree, by contrast,
    // throws on a broken list.
    write(root / "documents" / "admin" / "content" / "sections.json", "[broken");
    EXPECT_EQ(editor::pages::section_icon_usage(), (Json{{"start", 1}, {"book", 2}}));
}

// Runs on the plain EditorTest, which opens nothing. The result is an empty object and not null,
// so a caller can look up an icon without a check.
TEST_F(EditorTest, IconUsageIsEmptyWithNoProjectOpen) { EXPECT_EQ(editor::pages::section_icon_usage(), Json::object()); }

// The name goes into the note beside each version, so there has to be some value even where the
// system offers no user name.
TEST(Author, IsNeverEmpty) { EXPECT_FALSE(editor::pages::author().empty()); }

}  // namespace
}  // namespace zabrel::testing
