// Folder delivery: every refusal of the folder check in its order, copying with modes and times,
// pruning, and the faults a careless copy would make: links followed out of the folder, writes
// through a link, the folder that holds the project, a delivery that fails half-way.
#include <sys/mount.h>

#include <ctime>
#include <random>

#include "editor/editor_fixture.hpp"  // refusal()
#include "publish_fixture.hpp"

namespace zabrel::testing {
namespace {

// Refusals are compared as whole texts. A folder can break several rules at once, and the text
// shows which of them answered first.
const std::string TOO_GENERAL = "Эта папка слишком общая. Заведите отдельную папку только для документации, например «Документы/Сайт руководства».";
const std::string INSIDE_PROJECT = "Папка публикации не может находиться внутри проекта документации";
const std::string INSIDE_OUT = "Папка публикации не может находиться внутри папки, куда собирается сайт";
const std::string HOLDS_PROJECT = "В этой папке лежит проект документации, его картинки или собранный сайт: публикация удалила бы их. Выберите отдельную папку только для документации";
const std::string NOT_EMPTY = "Папка не пустая, и её содержимое не похоже на документацию. Выберите пустую или новую папку: Zabrel распоряжается ею целиком и удаляет из неё лишние файлы";
const std::string A_FILE = "По этому пути лежит файл, а не папка";

// Builds a real site, delivers it and compares the two trees. deliver() calls the folder delivery
// directly, without the publish settings; tests about settings and marks go through publish().
class FolderTest : public PublishTest {
protected:
    // The project's site, built.
    void build() {
        // run_build() takes no project and works on the open one, so this has to come first. A
        // failed ASSERT leaves only this helper, not the test that called it.
        workspace::set_project(project());
        const Json result = publish::run_build();
        ASSERT_EQ(result["ok"], true) << result["log"];
        ASSERT_EQ(result["warnings"], Json::array()) << result["log"];
    }
    Json deliver(const fs::path& folder) { return publish::publish_to_folder(project(), folder.string()); }
    fs::path site() const { return root / "dist"; }
    // The folder holds exactly the site and the marker (and what `also` names).
    void expect_the_site_in(const fs::path& folder, std::set<std::string> also = {}) {
        // Sets are compared for equality, so a missing entry and a leftover one both fail. Folders
        // are entries of their own, written with a slash at the end.
        std::set<std::string> expected = tree_of(site());
        expected.insert(".zabrel-site");
        expected.insert(also.begin(), also.end());
        EXPECT_EQ(tree_of(folder), expected);
        for (const auto& file : files_of(site())) {
            SCOPED_TRACE(file);
            // Names alone would not show a stale or half-written file, so the contents are
            // compared too.
            EXPECT_EQ(read(folder / file), read(site() / file));
        }
    }
};

TEST_F(FolderTest, TheFolderCheckRefusesInItsOrder) {
    // The homes' folder apart from the project's, so that a folder holding the project is not it.
    const fs::path home = temp / "people" / "me";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    // Both folders really exist here, so the refusal is about what they are and not about a
    // missing path.
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Desktop");
    // Its own name says nothing about the home folder; it is refused only if the link is resolved
    // before the check.
    fs::create_symlink(home, temp / "link-to-home");
    write(temp / "a-file", "x");
    // Four kinds of existing folder: strange files are refused, while the marker, an empty folder
    // and one with nothing but a repository are accepted. `marked` holds an old page too, so the
    // marker alone must be enough.
    write(temp / "full" / "note.txt", "x");
    write(temp / "marked" / ".zabrel-site", "x");
    write(temp / "marked" / "old.html", "x");
    fs::create_directories(temp / "empty");
    fs::create_directories(temp / "clone" / ".git");
    write(temp / "clone" / ".git" / "HEAD", "ref: refs/heads/gh-pages\n");
    // Images kept outside the project, and a site built outside it.
    write(root / "zabrel.yaml", "project: П\ntheme: default\nimages: " + (temp / "shared" / "img").string() +
                                    "\nout: " + (temp / "data" / "out").string() + "\n");
    // Both lie beside the project and not in it, so the check must take them from the project's
    // settings.
    fs::create_directories(temp / "shared" / "img");
    fs::create_directories(temp / "data" / "out");

    // `expected` has two meanings, told apart by its first character: an accepted folder is an
    // absolute path and starts with a slash, which no message does.
    struct Case {
        std::string raw;
        std::string expected;  // a message, or the resolved folder
    };
    // The rows run from the text of the path to the content of the folder. Only the direct parent
    // of the home folder is too general: `temp` lies two levels above it and is refused for
    // holding the project instead. That row is also a filled folder, so the project rule must come
    // before the one about content. "Documents/new/.." is refused as Documents, although "new"
    // does not exist.
    const Case cases[] = {
        {"", "Не указана папка, куда выкладывать документацию"},
        {"   \t", "Не указана папка, куда выкладывать документацию"},
        {"site", "Укажите полный путь к папке, а не относительный"},
        {"./site", "Укажите полный путь к папке, а не относительный"},
        {"~user/site", "Укажите полный путь к папке, а не относительный"},
        {"~", TOO_GENERAL},
        {"~/Documents", TOO_GENERAL},
        {(home / "Documents").string(), TOO_GENERAL},
        {(home / "Documents" / "").string(), TOO_GENERAL},
        {"~/Desktop", TOO_GENERAL},
        {(home / "Documents" / "new" / "..").string(), TOO_GENERAL},
        {(temp / "link-to-home").string(), TOO_GENERAL},
        {home.parent_path().string(), TOO_GENERAL},
        {"/", TOO_GENERAL},
        {"/tmp", TOO_GENERAL},
        {"/etc", TOO_GENERAL},
        {"~/Documents/Сайт руководства", (home / "Documents" / "Сайт руководства").string()},
        {root.string(), INSIDE_PROJECT},
        {(root / "documents" / "guide").string(), INSIDE_PROJECT},
        {(root / "pub").string(), INSIDE_PROJECT},
        {(temp / "shared" / "img" / "pub").string(), INSIDE_PROJECT},
        {(temp / "data" / "out").string(), INSIDE_OUT},
        {(temp / "data" / "out" / "pub").string(), INSIDE_OUT},
        {temp.string(), HOLDS_PROJECT},
        {(temp / "shared").string(), HOLDS_PROJECT},
        {(temp / "data").string(), HOLDS_PROJECT},
        {(temp / "a-file").string(), A_FILE},
        {(temp / "full").string(), NOT_EMPTY},
        {(temp / "marked").string(), (temp / "marked").string()},
        {(temp / "empty").string(), (temp / "empty").string()},
        {(temp / "clone").string(), (temp / "clone").string()},
        {(temp / "new" / "deeper").string(), (temp / "new" / "deeper").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // On a refusal the check throws before the inner comparison is made, and the message is
        // compared outside. On acceptance the inner one compares the resolved path and refusal()
        // returns "accepted".
        EXPECT_EQ(refusal([&] { EXPECT_EQ(publish::check_site_folder(project(), c.raw).string(), c.expected); }),
                  c.expected.starts_with("/") ? "accepted" : c.expected);
    }
    EXPECT_FALSE(fs::exists(temp / "new"));  // the check creates nothing
}

TEST_F(FolderTest, ADeliveryCopiesTheSiteWithItsModesAndTimesAndTheNextCopiesNothing) {
    const fs::path folder = temp / "pub";
    // An unbuilt site is reported in the result and not thrown, and it is noticed before the
    // folder is created.
    EXPECT_EQ(deliver(folder), (Json{{"ok", false}, {"error", "Сайт ещё не собран"}}));
    EXPECT_FALSE(fs::exists(folder));

    build();
    // A mode of 0640 differs from the usual 0644, so a copy that kept only the contents would
    // show.
    fs::permissions(site() / "guide" / "index.html", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::size_t files = files_of(site()).size();
    Json result = deliver(folder);
    // `written` equals the number of site files, so the marker is not counted.
    EXPECT_EQ(result, (Json{{"ok", true},
                            {"folder", folder.string()},
                            {"written", files},
                            {"removed", 0},
                            {"entry", (folder / "index.html").string()}}));
    expect_the_site_in(folder);
    for (const auto& file : files_of(site())) {
        SCOPED_TRACE(file);
        const struct stat from = stat_of(site() / file), to = stat_of(folder / file);
        EXPECT_EQ(to.st_mode, from.st_mode);
        EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec);
        // The part below a second is compared as well, since a copy that rounds the time would
        // pass the line above.
        EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec);
    }
    const std::string marker = read(folder / ".zabrel-site");
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    // Only the date is compared, because the minute may change between the delivery and this line.
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y", std::localtime(&now));
    EXPECT_TRUE(marker.starts_with("Здесь лежит документация «Справка «Ромашки»», её выкладывает Zabrel.\n"
                                   "Файлы в этой папке заменяются при каждой публикации.\n"
                                   "Обновлено: " + std::string(stamp) + " "))
        << marker;
    // The sample has the width of the real last line, so the sum is where the marker must end: one
    // date, one time, one line end and nothing after. Both sides count bytes, so the Cyrillic
    // letters do not disturb it.
    EXPECT_EQ(marker.size(), marker.find("Обновлено: ") + std::string("Обновлено: 05.03.2026 14:07\n").size());

    // Built again, nothing changed in the pages: nothing is copied and no file is rewritten.
    std::map<std::string, ino_t> inodes;
    // Equal contents would not show that a file had been replaced by an identical one; a new inode
    // does.
    for (const auto& file : files_of(folder)) inodes[file] = stat_of(folder / file).st_ino;
    build();
    result = deliver(folder);
    EXPECT_EQ(result["written"], 0);
    EXPECT_EQ(result["removed"], 0);
    // Goes over the site's files only, which leaves the marker out of the comparison.
    for (const auto& file : files_of(site())) EXPECT_EQ(stat_of(folder / file).st_ino, inodes[file]) << file;
}

TEST_F(FolderTest, WhatIsNoPartOfTheSiteGoesDeepestFirstAndTheMarkerAndTheRepositoryStay) {
    const fs::path folder = temp / "pub";
    build();
    ASSERT_EQ(deliver(folder)["ok"], true);
    // A page removed, and the writer's clutter, hidden entries among it.
    fs::remove(page("install", "steps"));
    // build() accepts no warnings, so the section list, the folder and the remaining pages change
    // together. The two pages get plain text that links to nothing.
    write(content() / "sections.json", R"([{"id": "start", "title": "Начало работы", "icon": "book"}])");
    fs::remove_all(content() / "install");
    write(page("start", "intro"), "---\ntitle: Знакомство\n---\n\nТекст.\n");
    write(page("start", "about"), "---\ntitle: О продукте\n---\n\nТекст.\n");
    write(folder / ".hidden", "x");
    write(folder / "junk" / ".deep" / "file", "x");
    write(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
    // Only the repository at the top is protected; one deeper in the tree is clutter like the
    // rest.
    write(folder / "guide" / ".git" / "HEAD", "не верхний: уходит");
    build();
    // Counts folders as well as files. Three of the counted entries stay: the marker, `.git/` and
    // `.git/HEAD`, hence the 3 subtracted below.
    std::size_t stale = 0;
    for (const auto& entry : tree_of(folder)) stale += tree_of(site()).contains(entry) ? 0 : 1;
    const Json result = deliver(folder);
    ASSERT_EQ(result["ok"], true) << result;
    EXPECT_TRUE(tree_of(folder / "guide").contains("start/intro.html"));
    EXPECT_FALSE(fs::exists(folder / "guide" / "install"));
    // Everything the site no longer has, but the marker and the top-level .git with its file.
    EXPECT_EQ(result["removed"], stale - 3);
    // Keeps the count above from passing on an almost empty difference: four entries from
    // `.hidden` and `junk`, two from the inner `.git`, and the `install` folder with its page make
    // eight.
    EXPECT_GE(result["removed"], 8);
    expect_the_site_in(folder, {".git/", ".git/HEAD"});
}

TEST_F(FolderTest, LinksInTheFolderAreEntriesOfTheirOwnAndNothingOutsideIsTouched) {
    const fs::path folder = temp / "pub";
    const fs::path outside = temp / "precious";
    write(outside / "letter.txt", "моё");
    // Has the same name as a page of the site, so a copy that wrote through the `guide` link would
    // overwrite it.
    write(outside / "guide" / "index.html", "моя страница");
    write(temp / "mine.html", "мой файл");
    build();
    ASSERT_EQ(deliver(folder)["ok"], true);
    // A link to a folder elsewhere, a link at a site file's path, a link at a site folder's path.
    fs::create_directory_symlink(outside, folder / "elsewhere");
    // The link takes the place of a page, so opening that path for writing would change mine.html.
    // It has to be removed before the page is put there.
    fs::remove(folder / "admin" / "index.html");
    fs::create_symlink(temp / "mine.html", folder / "admin" / "index.html");
    fs::remove_all(folder / "guide");
    fs::create_directory_symlink(outside / "guide", folder / "guide");
    const Json result = deliver(folder);
    ASSERT_EQ(result["ok"], true) << result;
    EXPECT_EQ(read(outside / "letter.txt"), "моё");
    EXPECT_EQ(read(outside / "guide" / "index.html"), "моя страница");
    // Contents alone would not show a file added through a link, so the tree outside is compared
    // as a whole.
    EXPECT_EQ(tree_of(outside), (std::set<std::string>{"letter.txt", "guide/", "guide/index.html"}));
    EXPECT_EQ(read(temp / "mine.html"), "мой файл");
    EXPECT_FALSE(fs::is_symlink(folder / "admin" / "index.html"));
    EXPECT_FALSE(fs::is_symlink(folder / "guide"));
    // `elsewhere` is not among the allowed extras, so the link itself must be gone while its
    // target stays.
    expect_the_site_in(folder);
}

TEST_F(FolderTest, ASiteFileWhereTheFolderHasAFolderReplacesIt) {
    const fs::path folder = temp / "pub";
    build();
    // A folder stands where the site has a file, with another folder in it, so it cannot simply be
    // overwritten or removed as if empty.
    fs::create_directories(folder / "guide" / "index.html" / "inner");
    // Without the marker the folder would be refused as not empty, and the delivery would not
    // start.
    write(folder / ".zabrel-site", "x");
    const Json result = deliver(folder);
    ASSERT_EQ(result["ok"], true) << result;
    // The two are `index.html/` and `inner/`; `guide/` stays because the site has it too.
    EXPECT_EQ(result["removed"], 2);
    expect_the_site_in(folder);
}

TEST_F(FolderTest, ADeliveryThatFailsHalfWayIsAFailureThatMarksNothingAndTheNextOneRepairsIt) {
    const fs::path folder = temp / "pub";
    settings({{"target", "folder"}, {"folder", folder.string()}});
    // One page cannot be written; the others may have been, in whatever order the copy took.
    const fs::path failing = folder / "guide" / "start" / "intro.html";
    // Throws what a failed write would throw, for one destination only. ENOSPC is the code that
    // leads to the message about the full disk.
    publish::testing::set_copy_hook([&](const fs::path& destination) {
        if (destination == failing) throw std::system_error(ENOSPC, std::generic_category(), "write");
    });
    Json result = publish();
    EXPECT_EQ(result["delivery"]["ok"], false);
    EXPECT_EQ(result["delivery"]["target"], "folder");
    EXPECT_EQ(result["delivery"]["error"], "На диске не осталось места, публикация в папку " + folder.string() +
                                               " не закончена. Освободите место и опубликуйте снова: недостающие файлы будут дописаны.");
    // Nothing may count as published after a partial delivery, or the missing page would pass for
    // delivered.
    EXPECT_FALSE(fs::exists(marks_file()));
    EXPECT_TRUE(fs::is_regular_file(folder / ".zabrel-site"));  // written first: the folder stays usable
    EXPECT_FALSE(fs::exists(failing));
    // One less for the marker, which lies in the folder but is no file of the site.
    const std::size_t copied = files_of(folder).size() - 1;

    // The hook refers to `failing`, a local of this test, so it has to be gone before the test
    // ends as well as for the second attempt.
    publish::testing::set_copy_hook(nullptr);
    result = publish();
    EXPECT_EQ(result["delivery"]["ok"], true) << result["delivery"];
    // Only the rest is copied: with n site files and k already in place, n - k are written.
    EXPECT_EQ(result["delivery"]["written"], files_of(site()).size() - copied);
    expect_the_site_in(folder);
    EXPECT_TRUE(fs::exists(marks_file()));
}

TEST_F(FolderTest, AFullDiskEndsTheDeliveryWithTheWritersMessage) {
    // Checked before anything is set up; a skip returns from the test.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    const fs::path disk = temp / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    // Unmounts on every way out, a failed ASSERT included, and before the fixture's own members
    // are destroyed. The detaching form works even while something on the disk is still in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    build();
    // A picture of the site larger than the whole disk, after the pages.
    std::string noise(2 << 20, '\0');
    std::mt19937 random(7);
    for (auto& c : noise) c = static_cast<char>(random());
    // Added after the build, straight into the finished site, so no page refers to it and the
    // build does not see it.
    write(site() / "guide" / "zz-big.bin", noise);
    const fs::path folder = disk / "pub";
    Json result = deliver(folder);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"], "На диске не осталось места, публикация в папку " + folder.string() +
                                   " не закончена. Освободите место и опубликуйте снова: недостающие файлы будут дописаны.");
    // A file that did not fit must not appear under its final name, where a reader would take it
    // for complete.
    EXPECT_FALSE(fs::exists(folder / "guide" / "zz-big.bin"));
    // The unfinished copy has to be removed as well, since it would go on filling the disk.
    for (const auto& entry : tree_of(folder)) EXPECT_EQ(entry.find(".zabrel-part"), std::string::npos) << entry;

    fs::remove(site() / "guide" / "zz-big.bin");
    // Without the picture the site fits, and the same folder is accepted again with no cleaning by
    // hand.
    result = deliver(folder);
    EXPECT_EQ(result["ok"], true) << result;
    expect_the_site_in(folder);
}

TEST_F(FolderTest, ARefusedFolderIsAFailedDeliveryThatMarksNothing) {
    // One path for each early rule: empty, relative and too general.
    for (const char* folder : {"", "site", "~"}) {
        SCOPED_TRACE(folder);
        settings({{"target", "folder"}, {"folder", folder}});
        const Json delivery = publish()["delivery"];
        // A refusal still comes back as a delivery result with its target, so the caller handles
        // it like a failed copy.
        EXPECT_EQ(delivery["target"], "folder");
        EXPECT_EQ(delivery["ok"], false);
        // `folder` is a C string, so one side is made a std::string to compare the text and not
        // the pointers.
        EXPECT_EQ(delivery["error"], std::string(folder).empty() ? "Не указана папка, куда выкладывать документацию"
                                     : folder == std::string("site") ? "Укажите полный путь к папке, а не относительный"
                                                                     : TOO_GENERAL);
        EXPECT_FALSE(fs::exists(marks_file()));
    }
}

}  // namespace
}  // namespace zabrel::testing
