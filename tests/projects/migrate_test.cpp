/*
 * Moves projects from the old layout, with one content folder at the root, to the new one, where
 * that content becomes the first document below documents. Each test gets a fresh copy of the
 * old-layout fixture, migrates it through Project::load and migrate, and then loads the project
 * again or compares whole file trees, so the results are judged by what is on disk. Together the
 * tests hold the migration to three promises: the old state is kept in a backup, a refusal moves
 * nothing, and a later migration does not reuse an earlier backup folder.
 */
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "projects/errors.hpp"
#include "projects/project.hpp"
#include "projects/settings_file.hpp"
#include "projects/temp_folder.hpp"

namespace zabrel::project {
namespace {

using zabrel::testing::put;
using zabrel::testing::TempFolder;
using zabrel::testing::text_of;

const fs::path OLD_LAYOUT = fs::path(ZABREL_FIXTURES) / "projects" / "old-layout";

// Every file below the folder with its text, by relative path.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    // The keys are relative paths, so trees in different places can be compared with ==. Folders
    // leave no entry: an empty one does not show.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = files::read(entry.path());
    return out;
}

std::vector<fs::path> backups_in(const fs::path& root) {
    // The name ends in a date and a time down to the second. The last group is the number added
    // when a folder for that second already exists.
    static const regex::Regex name("^\\.zabrel-before-migration-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(?:-\\d+)?$");
    std::vector<fs::path> out;
    for (const auto& entry : files::list(root))
        if (name.full_match(entry.filename().string())) out.push_back(entry);
    return out;
}

// GoogleTest builds a new object of this class for each test, so every test has its own temporary
// folder and its own copy of the old project.
class Migration : public ::testing::Test {
protected:
    void SetUp() override { files::copy_tree(OLD_LAYOUT, root); }
    TempFolder dir;
    // Must stay below dir: members are initialised in the order they are declared, and this path
    // is made from dir. The folder itself appears when SetUp copies the fixture.
    const fs::path root = dir / "old";
};

TEST_F(Migration, TheOldContentBecomesTheFirstDocument) {
    // Read before the migration, because the content folder is gone from the root afterwards.
    const auto old_content = tree_of(root / "content");
    Project project = Project::load(root);
    ASSERT_TRUE(project.needs_migration());
    EXPECT_TRUE(project.is_ready());
    const Document document = project.migrate();

    EXPECT_EQ(document.id, "moy-produkt");
    // The object that was migrated must know its new state without being loaded again. The project
    // loaded next shows that the disk agrees.
    EXPECT_FALSE(project.needs_migration());
    const Project after = Project::load(root);
    EXPECT_FALSE(after.needs_migration());
    ASSERT_EQ(after.documents().size(), 1u);
    const Document listed = after.documents()[0];
    EXPECT_EQ(listed.id, "moy-produkt");
    EXPECT_EQ(listed.title(), "Мой продукт");
    EXPECT_EQ(listed.version(), "2.1");
    EXPECT_TRUE(listed.is_ready());
    EXPECT_EQ(listed.page_count(), 2);
    // The version and the home page texts have moved here from the project's settings. The cover,
    // which the old file did not set, is written empty, and the first document gets order 10.
    EXPECT_EQ(text_of(listed.config_file()),
              "# Настройки документа. Правятся в редакторе Zabrel.\n\n"
              "title: Мой продукт\nversion: 2.1\ncover: \"\"\nhome_title: Справка по продукту\n"
              "home_lead: Всё о работе с продуктом в одном месте\norder: 10\n");

    // The sections moved whole; the old icon set became the project's.
    auto expected = old_content;
    // The icon set leaves the content for the project's root, so it is the one file that the
    // document's tree may lack.
    expected.erase("icons.json");
    EXPECT_EQ(tree_of(listed.content()), expected);
    EXPECT_EQ(text_of(root / "icons.json"), old_content.at("icons.json"));
    EXPECT_FALSE(fs::exists(root / "content"));

    // The keys that went to the document are gone from this file. A key the program does not know,
    // editor_note, stays and is written last.
    EXPECT_EQ(text_of(root / "zabrel.yaml"),
              "# Настройки проекта документации. Правятся в редакторе Zabrel.\n\n"
              "project: Мой продукт\ntheme: default\naccent: \"#3366ff\"\nlogo: \"\"\nimages: source/img\nout: dist\n"
              "editor_note: оставить как есть\n");
}

TEST_F(Migration, TheBackupHoldsTheOldContentAndSettingsFile) {
    const auto old_content = tree_of(root / "content");
    const std::string old_settings = text_of(root / "zabrel.yaml");
    Project::load(root).migrate();
    const auto backups = backups_in(root);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tree_of(backups[0] / "content"), old_content);
    EXPECT_EQ(text_of(backups[0] / "zabrel.yaml"), old_settings);
    // Content and settings are all there is to keep here. The project had no icon set at its root,
    // so none was replaced.
    EXPECT_EQ(files::list(backups[0]).size(), 2u);
}

TEST_F(Migration, AProjectIconSetThatIsReplacedIsKeptInTheBackup) {
    // An empty set at the root is in the way of the old one. It must be moved to the backup before
    // the set with "server" takes its place.
    put(root / "icons.json", "{\"version\": 1, \"icons\": {}}\n");
    Project::load(root).migrate();
    const auto backups = backups_in(root);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(text_of(backups[0] / "icons.json"), "{\"version\": 1, \"icons\": {}}\n");
    EXPECT_NE(text_of(root / "icons.json").find("server"), std::string::npos);
}

TEST_F(Migration, TitlesAndNamesFollowTheOldSettings) {
    // An empty settings_file means that no file is written at all. The cases follow the title as
    // it falls back: product, then project, then «Документация». The id comes from the title, and
    // from «…», which has no letters or digits, it becomes "spravka".
    struct Case {
        std::string name, settings_file, settings, id, title, home_title;
    } cases[] = {
        {"a product without words", "zabrel.yaml", "product: «…»\n", "spravka", "«…»", "Документация"},
        {"no product, a project title", "zabrel.yml", "project: Портал\nhome_title: \"\"\n", "portal", "Портал",
         "Документация"},
        {"nothing at all", "", "", "dokumentatsiya", "Документация", "Документация"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder other;
        // Copies the content without the fixture's settings file, so that each case brings its own
        // or none.
        files::copy_tree(OLD_LAYOUT / "content", other / "content");
        if (!c.settings_file.empty()) put(other / c.settings_file, c.settings);
        Project project = Project::load(other.path());
        const Document document = project.migrate();
        EXPECT_EQ(document.id, c.id);
        const Document listed = *Project::load(other.path()).document(c.id);
        EXPECT_EQ(listed.title(), c.title);
        EXPECT_EQ(listed.setting("home_title"), c.home_title);
        EXPECT_EQ(listed.version(), "");
        // The settings are written back under the name they were found under.
        const std::string written = c.settings_file.empty() ? "zabrel.yaml" : c.settings_file;
        EXPECT_EQ(Project::config_path(other.path()), other / written);
        EXPECT_EQ(Project::load(other.path()).title(), c.title);
        // A zabrel.yaml written beside it would win over zabrel.yml on the next load and hide it.
        if (c.settings_file == "zabrel.yml") EXPECT_FALSE(fs::exists(other / "zabrel.yaml"));
    }
}

TEST_F(Migration, ADocumentFolderInTheWayIsRefusedAndNothingMoves) {
    put(root / "documents" / "moy-produkt" / "content" / "sections.json", "[]\n");
    // Taken after the obstacle is in place, so the comparison after the refusal covers it as well.
    const auto before = tree_of(root);
    Project project = Project::load(root);
    // Written as try and catch because the message is checked too. An exception of another type is
    // not caught here and fails the test.
    try {
        project.migrate();
        FAIL() << "the migration went ahead";
    } catch (const Conflict& error) {
        EXPECT_STREQ(error.what(),
                     "Не удалось перевести проект на новую раскладку: папка documents/moy-produkt уже занята. "
                     "Переименуйте или уберите её и повторите.");
    }
    EXPECT_EQ(tree_of(root), before);
    EXPECT_TRUE(backups_in(root).empty());
    // The refused project is still in the old layout, so the migration can be tried again once the
    // folder is out of the way.
    EXPECT_TRUE(Project::load(root).needs_migration());

    // An empty folder of that name is no obstacle.
    fs::remove_all(root / "documents" / "moy-produkt");
    fs::create_directories(root / "documents" / "moy-produkt");
    EXPECT_EQ(Project::load(root).migrate().id, "moy-produkt");
}

TEST_F(Migration, ASecondBackupInTheSameSecondGetsItsOwnFolder) {
    Project::load(root).migrate();
    // The project is put back into the old layout by hand and migrated again at once.
    fs::rename(root / "documents" / "moy-produkt" / "content", root / "content");
    // Without this the first migration's document folder, with its document.yaml, would occupy the
    // name and the second would be refused.
    fs::remove_all(root / "documents");
    put(root / "zabrel.yaml", "product: Мой продукт\n");
    Project::load(root).migrate();
    // Both runs normally fall into one second, where the second folder needs a number after its
    // name. If the clock moves on between them the names differ anyway, so the count holds in both
    // cases.
    EXPECT_EQ(backups_in(root).size(), 2u);
}

}  // namespace
}  // namespace zabrel::project
