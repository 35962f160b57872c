/*
 * Loads, saves, lists and creates projects and documents in real temporary folders, and fixes the
 * exact text of the files that result. A test typically writes files by hand, loads the project,
 * changes its settings or creates something, and then compares the text on disk or loads it again.
 * Settings live in a map in memory and reach the disk on save, while documents and page counts are
 * read from the folders as they are at the moment of the call. Refusals are checked for their type
 * and, where it matters to the user, for the Russian message.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "projects/errors.hpp"
#include "projects/project.hpp"
#include "projects/settings_file.hpp"
#include "projects/temp_folder.hpp"

namespace zabrel::project {
namespace {

using zabrel::testing::put;
using zabrel::testing::TempFolder;
using zabrel::testing::text_of;

const fs::path FIXTURES = fs::path(ZABREL_FIXTURES) / "projects";

// Keeps the order of the list, so comparing the ids checks the sorting as well as which documents
// are there.
std::vector<std::string> ids_of(const std::vector<Document>& documents) {
    std::vector<std::string> ids;
    for (const auto& document : documents) ids.push_back(document.id);
    return ids;
}

// Runs the action and gives back the text of its failure. An action that goes through gives "(no
// failure)", which matches none of the expected messages, so the comparison fails clearly. The
// type of the exception is not looked at; EXPECT_THROW does that in a run of its own.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(ProjectLoad, AMissingFolderIsNotFoundWithItsAbsolutePath) {
    TempFolder dir;
    const fs::path missing = dir / "нет-такой";
    EXPECT_THROW(Project::load(missing), NotFound);
    EXPECT_EQ(message_of([&] { Project::load(missing); }), "Папка проекта не найдена: " + missing.string());
    // A path that exists but is a plain file counts as a missing folder too.
    put(dir / "file.txt", "x");
    EXPECT_THROW(Project::load(dir / "file.txt"), NotFound);
}

TEST(ProjectLoad, TheRootIsAbsoluteWithLinksResolvedAndTildeExpanded) {
    TempFolder dir;
    fs::create_directories(dir / "real" / "proj");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The link and the ".." must both be gone from the root. The expected path starts from dir, so
    // dir itself has to be free of links for the two to be equal.
    EXPECT_EQ(Project::load(dir / "link" / "proj" / ".." / "proj").root, dir / "real" / "proj");

    const char* saved = std::getenv("HOME");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv changes the variable.
    const std::string old_home = saved ? saved : "";
    ::setenv("HOME", (dir / "real").c_str(), 1);
    EXPECT_EQ(Project::load("~/proj").root, dir / "real" / "proj");
    ::setenv("HOME", old_home.c_str(), 1);
}

TEST(ProjectLoad, AFolderWithoutSettingsHasTheDefaultsAndIsNotReady) {
    TempFolder dir;
    const Project project = Project::load(dir.path());
    // A folder without a settings file is no error: loading gives the defaults, and it is the
    // missing content that makes the project not ready.
    EXPECT_EQ(project.settings, DEFAULTS());
    EXPECT_EQ(project.title(), "Документация");
    EXPECT_EQ(project.theme(), "default");
    EXPECT_EQ(project.name(), dir.path().filename().string());
    EXPECT_FALSE(project.is_ready());
    EXPECT_TRUE(project.documents().empty());
}

// The files are added from the weakest name to the strongest, so each step shows the new one
// taking over while the others are still there: docs.yaml, then zabrel.yml, then zabrel.yaml,
// which fails to win here as a folder.
TEST(ProjectLoad, TheFirstSettingsNameThatIsAFileWins) {
    TempFolder dir;
    put(dir / "docs.yaml", "project: Из docs\n");
    EXPECT_EQ(Project::config_path(dir.path()), dir / "docs.yaml");
    EXPECT_EQ(Project::load(dir.path()).title(), "Из docs");
    put(dir / "zabrel.yml", "project: Из yml\n");
    EXPECT_EQ(Project::load(dir.path()).title(), "Из yml");
    fs::create_directory(dir / "zabrel.yaml");  // a folder of that name is no settings file
    EXPECT_EQ(Project::config_path(dir.path()), dir / "zabrel.yml");
}

TEST(ProjectLoad, OnlyDocsYamlIsWrittenBackToDocsYaml) {
    TempFolder dir;
    put(dir / "docs.yaml", "project: Старое имя\nlogo: logo.svg\n");
    Project project = Project::load(dir.path());
    EXPECT_EQ(project.setting("logo"), "logo.svg");
    project.settings["project"] = "Новое имя";
    project.save();
    // Saving goes to the file the settings came from. A new zabrel.yaml would win over docs.yaml
    // and leave the writer with two files, one of them without effect.
    EXPECT_FALSE(fs::exists(dir / "zabrel.yaml"));
    EXPECT_EQ(Project::load(dir.path()).title(), "Новое имя");
}

TEST(ProjectLoad, TheOldProductKeyBecomesTheTitleAndIsDroppedOnSave) {
    TempFolder dir;
    put(dir / "zabrel.yaml", "product: Мой продукт\nversion: 2.1\nhome_title: Справка\nhome_lead: Вводный текст\n"
                             "content: content\nextra: сохраняется\n");
    Project project = Project::load(dir.path());
    EXPECT_EQ(project.title(), "Мой продукт");
    project.save();
    // The keys of the old layout, product, version, home_title, home_lead and content, are not
    // written back. The unknown key extra is kept, after the known ones.
    EXPECT_EQ(text_of(dir / "zabrel.yaml"),
              "# Настройки проекта документации. Правятся в редакторе Zabrel.\n\n"
              "project: Мой продукт\ntheme: default\naccent: \"\"\nlogo: \"\"\nimages: source/img\nout: dist\n"
              "extra: сохраняется\n");

    put(dir / "zabrel.yaml", "project: Проект\nproduct: Продукт\n");
    EXPECT_EQ(Project::load(dir.path()).title(), "Проект");  // product only stands in for a missing project
}

TEST(ProjectLoad, AnUnreadableSettingsFileFailsWithTheSystemsMessage) {
    // File permissions do not stop root, so the load would succeed. The command line test covers
    // that situation by running the program as another user.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder dir;
    put(dir / "zabrel.yaml", "project: x\n");
    ::chmod((dir / "zabrel.yaml").c_str(), 0);
    // A file that is there but cannot be read must be an error. Falling back to the defaults would
    // let the next save write over the writer's settings.
    EXPECT_THROW(Project::load(dir.path()), FileError);
    EXPECT_NE(message_of([&] { Project::load(dir.path()); }).find("Permission denied"), std::string::npos);
}

TEST(ProjectSave, ValuesReadBackUnchangedThroughTheFile) {
    // The value is what the program holds in memory, and the line is how the file must spell it.
    // Quotes are added where the plain text would read back differently: a quote at the start, ":
    // " inside, a # after a blank, a line break. Quotes in the middle of a plain value stay as
    // they are. The theme 2.10 is written bare and must still come back as the text "2.10", not as
    // the number 2.1.
    struct Case {
        std::string key, value, line;
    } cases[] = {
        {"project", "\"Кавычка\" в начале", "project: \"\\\"Кавычка\\\" в начале\""},
        {"project", "Глава \"Итоги\": выводы", "project: \"Глава \\\"Итоги\\\": выводы\""},
        {"project", "Продукт \"Альфа\" версия", "project: Продукт \"Альфа\" версия"},
        {"out", "C:\\Users\\writer\\site", "out: \"C:\\\\Users\\\\writer\\\\site\""},
        {"accent", "#3366ff", "accent: \"#3366ff\""},
        {"logo", "logo #2.svg", "logo: \"logo #2.svg\""},
        {"theme", "2.10", "theme: 2.10"},
        {"project", "Две\nстроки", "project: \"Две\\nстроки\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempFolder dir;
        Project project = Project::load(dir.path());
        project.settings[c.key] = c.value;
        project.save();
        // Searched with a line break on both sides, so the whole line must match and not just its
        // beginning.
        EXPECT_NE(text_of(dir / "zabrel.yaml").find("\n" + c.line + "\n"), std::string::npos);
        EXPECT_EQ(Project::load(dir.path()).setting(c.key), c.value);
    }
}

TEST(ProjectPaths, FolderSettingsLieUnderTheRootUnlessAbsolute) {
    TempFolder dir;
    Project project = Project::load(dir.path());
    EXPECT_EQ(project.images(), dir / "source" / "img");
    EXPECT_EQ(project.out(), dir / "dist");
    // The closing slash is given on purpose: it must be gone from the result, or paths compared
    // with this one would differ.
    project.settings["out"] = "/srv/site/";
    // A relative setting may leave the project. The ".." is worked out in the result, not left
    // standing in the path.
    project.settings["images"] = "../shared/img";
    EXPECT_EQ(project.out(), fs::path("/srv/site"));
    EXPECT_EQ(project.images(), dir.path().parent_path() / "shared" / "img");
    EXPECT_EQ(project.documents_dir(), dir / "documents");
    EXPECT_EQ(project.icons_file(), dir / "icons.json");
    EXPECT_EQ(project.cache(), dir / ".zabrel-cache");
    EXPECT_EQ(project.history(), dir / ".zabrel-history");
    EXPECT_EQ(project.trash(), dir / ".zabrel-trash");
    // Neither the document nor its folder exists. The paths are worked out from the project's root
    // and the id, so they can be asked for before anything is written.
    const Document document{project, "guide", DOC_DEFAULTS()};
    EXPECT_EQ(document.root(), dir / "documents" / "guide");
    EXPECT_EQ(document.sections_file(), dir / "documents" / "guide" / "content" / "sections.json");
    EXPECT_EQ(document.config_file(), dir / "documents" / "guide" / "document.yaml");
    // The site of a document is a folder with its id below the project's output, also when that
    // output is an absolute path outside the project.
    EXPECT_EQ(document.out(), fs::path("/srv/site/guide"));
    EXPECT_EQ(document.history(), dir / ".zabrel-history" / "guide");
}

TEST(DocumentOrder, IsTheIntegerPartOr999) {
    // Fractions are cut towards zero, so 10.5 gives 10 and -2.7 gives -2. A result of 0 counts as
    // no order: 0.4 is cut to 0 and becomes 999. A text must be a whole number once its blanks are
    // trimmed, with a sign allowed and digits of other scripts read too, so "٣" is 3 while "10.5"
    // and "1e3" are 999. Values too large for an int stop at 2147483647.
    struct Case {
        Json value;
        int order;
    } cases[] = {
        {10, 10},         {-3, -3},       {10.5, 10},      {-2.7, -2},     {0, 999},        {0.4, 999},
        {"20", 20},       {" 20 ", 20},   {"+5", 5},       {"٣", 3},       {"10.5", 999},   {"десять", 999},
        {"", 999},        {"0", 999},     {nullptr, 999},  {true, 999},    {"1e3", 999},    {1e300, 2147483647},
        {"99999999999999999999", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The order depends on the settings alone, so an empty project that was never loaded is
        // enough here.
        Document document{Project{}, "d", DOC_DEFAULTS()};
        document.settings["order"] = c.value;
        EXPECT_EQ(document.order(), c.order);
    }
    // With no settings at all the order is 999 and the title falls back to the id.
    Document without{Project{}, "d", Json::object()};
    EXPECT_EQ(without.order(), 999);
    EXPECT_EQ(without.title(), "d");
}

TEST(ProjectDocuments, ListsFoldersWithSlugNamesByOrderThenTitle) {
    TempFolder dir;
    files::copy_tree(FIXTURES / "listing", dir / "p");
    const Project project = Project::load(dir / "p");
    const auto documents = project.documents();
    // Upper is missing from the list because a capital letter is not allowed in an id, and asking
    // for it by name below gives nothing either.
    EXPECT_EQ(ids_of(documents), (std::vector<std::string>{"no-yaml", "user", "half", "damaged", "admin", "same-a",
                                                            "same-b", "word-order", "zero"}));
    // The damaged document.yaml is read by the flat reader.
    EXPECT_EQ(project.document("damaged")->title(), "Сломанный \"документ");
    // The damage costs the one bad value and not the rest of the file: the order in it still
    // counts.
    EXPECT_EQ(project.document("damaged")->order(), 25);
    EXPECT_EQ(project.document("half")->order(), 20);
    EXPECT_FALSE(project.document("Upper").has_value());
    // Listed all the same, so a document can appear in the project before it is ready.
    EXPECT_FALSE(project.document("no-yaml")->is_ready());
    // A folder without document.yaml is titled by its id and ordered 10.
    EXPECT_EQ(project.document("no-yaml")->title(), "no-yaml");
    EXPECT_EQ(project.document("no-yaml")->describe()["title"], "no-yaml");
    EXPECT_EQ(project.document("no-yaml")->order(), 10);
    EXPECT_TRUE(project.document("user")->is_ready());
    EXPECT_TRUE(project.is_ready());
}

TEST(ProjectCreateDocument, WritesTheFirstSectionPageAndSettings) {
    TempFolder dir;
    const Project project = Project::load(dir.path());
    // The blanks around the title are cut before it is used, so they appear neither in the id nor
    // in the files below.
    const Document document = project.create_document("  Руководство администратора  ");
    EXPECT_EQ(document.id, "rukovodstvo-administratora");
    const fs::path content = dir / "documents" / "rukovodstvo-administratora" / "content";
    EXPECT_EQ(text_of(content / "sections.json"),
              "[\n  {\n    \"id\": \"start\",\n    \"title\": \"Начало работы\",\n    \"icon\": \"start\",\n"
              "    \"blurb\": \"С чего начать работу с продуктом\"\n  }\n]\n");
    // The given title is worked into the first sentence of the page, while the page's own title
    // stays the same for each new document.
    EXPECT_EQ(text_of(content / "start" / "about.md"),
              "---\ntitle: О продукте\nsummary: Коротко о том, что это и для кого\norder: 10\n---\n\n"
              "Руководство администратора. Замените этот текст описанием продукта.\n");
    EXPECT_EQ(text_of(dir / "documents" / "rukovodstvo-administratora" / "document.yaml"),
              "# Настройки документа. Правятся в редакторе Zabrel.\n\n"
              "title: Руководство администратора\nversion: \"\"\ncover: \"\"\nhome_title: Документация\n"
              "home_lead: \"\"\norder: 10\n");
    EXPECT_EQ(document.page_count(), 1);
    EXPECT_TRUE(document.is_ready());
    // The form for the editor differs from the file: home_title and home_lead become homeTitle and
    // homeLead, the number of pages is added, and the order is left out.
    EXPECT_EQ(document.describe(), (Json{{"id", "rukovodstvo-administratora"},
                                        {"title", "Руководство администратора"},
                                        {"version", ""},
                                        {"cover", ""},
                                        {"homeTitle", "Документация"},
                                        {"homeLead", ""},
                                        {"pages", 1}}));
}

TEST(ProjectCreateDocument, TakesTheGreatestOrderPlusTen) {
    TempFolder dir;
    const Project project = Project::load(dir.path());
    // The first document gets 10 and the second 20. Once the second is moved to 30, the next one
    // must get 40, not 20 or 30.
    project.create_document("Первый", "first");
    Document third = project.create_document("Третий", "third");
    third.settings["order"] = 30;
    // Needed because third is a separate object: the next order is worked out from the documents
    // on disk, and a change that is not saved would not count.
    third.save();
    const Document next = project.create_document("Ещё один");
    EXPECT_EQ(next.order(), 40);
    EXPECT_EQ(project.document(next.id)->order(), 40);
    EXPECT_EQ(ids_of(project.documents()), (std::vector<std::string>{"first", "third", "esche-odin"}));

    // The greatest order, also when every order is below zero.
    TempFolder other;
    const Project negative = Project::load(other.path());
    Document only = negative.create_document("Единственный", "only");
    // With -20 as the greatest order the next is -10. A search for the maximum that began at 0
    // would give 10 here.
    only.settings["order"] = -20;
    only.save();
    EXPECT_EQ(negative.create_document("Следующий").order(), -10);
}

TEST(ProjectCreateDocument, RefusesBadTitlesIdsAndTakenNames) {
    TempFolder dir;
    const Project project = Project::load(dir.path());
    project.create_document("Руководство", "");
    // A plain file is no document, but it does occupy the name a document's folder would need.
    put(dir / "documents" / "taken-file", "x");
    // The flag chooses the expected type: InvalidValue for a bad title or id, AlreadyExists for a
    // taken name. The title in capitals clashes because its id comes out the same, and the message
    // quotes it as typed, without the blanks around it.
    struct Case {
        std::string title, id, message;
        bool invalid;
    } cases[] = {
        {"   ", "", "Не указано название документа", true},
        {"Документ", "Bad_Id", "Недопустимый адрес документа", true},
        {"Документ", "../escape", "Недопустимый адрес документа", true},
        {"Руководство", "", "Документ «Руководство» в этом проекте уже есть", false},
        {" РУКОВОДСТВО ", "", "Документ «РУКОВОДСТВО» в этом проекте уже есть", false},
        {"Файл", "taken-file", "Документ «Файл» в этом проекте уже есть", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " / " + c.id);
        if (c.invalid) {
            EXPECT_THROW(project.create_document(c.title, c.id), InvalidValue);
        } else {
            EXPECT_THROW(project.create_document(c.title, c.id), AlreadyExists);
        }
        // The call is made a second time to read its message. It must fail in the same way, which
        // also shows that the first refusal left nothing behind.
        EXPECT_EQ(message_of([&] { project.create_document(c.title, c.id); }), c.message);
    }
    // A title without letters or digits cannot give an id, so the fixed name "document" is used.
    EXPECT_EQ(project.create_document("…").id, "document");
    // The plain file taken-file is not listed, and none of the refused attempts has added a
    // document.
    EXPECT_EQ(ids_of(project.documents()), (std::vector<std::string>{"rukovodstvo", "document"}));
}

TEST(DocumentPageCount, CountsMarkdownFilesOneLevelBelowContent) {
    TempFolder dir;
    const Project project = Project::load(dir.path());
    const Document document = project.create_document("Док", "doc");
    const fs::path content = document.content();
    put(content / "unlisted" / "a.md", "x");       // a folder not in sections.json counts too
    put(content / "unlisted" / "b.markdown", "x");
    put(content / "unlisted" / ".hidden.md", "x");
    put(content / "deep" / "more" / "c.md", "x");  // two levels down
    put(content / "top.md", "x");                  // in content itself
    // A folder whose name ends in .md is not a page.
    fs::create_directories(content / "start" / "folder.md");
    // The two are start/about.md, which came with the document, and unlisted/a.md.
    EXPECT_EQ(document.page_count(), 2);
    // A document whose folder does not exist has no pages, and asking is not an error.
    EXPECT_EQ((Document{project, "missing", DOC_DEFAULTS()}.page_count()), 0);
    // Counted again as pages come and go, however soon after.
    put(content / "start" / "new.md", "x");
    EXPECT_EQ(document.page_count(), 3);
    fs::remove(content / "unlisted" / "a.md");
    fs::remove(content / "start" / "about.md");
    // Of about.md, a.md and new.md the last remains.
    EXPECT_EQ(document.page_count(), 1);
    // Changes a folder for an empty one of the same name. Neither it nor the renamed one holds a
    // page that counts, so the number stays at 1, given by start/new.md.
    fs::rename(content / "unlisted", content / "moved");
    fs::create_directories(content / "unlisted");
    EXPECT_EQ(document.page_count(), 1);
}

TEST(ProjectCreate, WritesExactlyTheFilesOfANewProject) {
    TempFolder dir;
    // The folder new above the project does not exist yet either, so the missing parents must be
    // created along with it.
    const Project project = Project::create(dir / "new" / "справка", "Мой продукт");
    const fs::path root = dir / "new" / "справка";
    EXPECT_EQ(project.root, root);
    EXPECT_EQ(text_of(root / "zabrel.yaml"),
              "# Настройки проекта документации. Правятся в редакторе Zabrel.\n\n"
              "project: Мой продукт\ntheme: default\naccent: \"\"\nlogo: \"\"\nimages: source/img\nout: dist\n");
    EXPECT_EQ(text_of(root / ".gitignore"),
              "dist/\n.zabrel-cache/\n.zabrel-history/\n.zabrel-trash/\n.zabrel-before-migration-*/\n"
              "zabrel-publish.json\n.DS_Store\n");
    EXPECT_TRUE(fs::is_directory(root / "source" / "img"));
    // Lists folders as well as files, so anything extra shows up, such as a temporary file left
    // behind or an output folder made too early.
    std::vector<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        all.push_back(fs::relative(entry.path(), root).string());
    // The order in which a directory is walked is not specified, so the names are sorted before
    // they are compared.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{
                       ".gitignore", "documents", "documents/rukovodstvo-polzovatelya",
                       "documents/rukovodstvo-polzovatelya/content",
                       "documents/rukovodstvo-polzovatelya/content/sections.json",
                       "documents/rukovodstvo-polzovatelya/content/start",
                       "documents/rukovodstvo-polzovatelya/content/start/about.md",
                       "documents/rukovodstvo-polzovatelya/document.yaml", "source", "source/img", "zabrel.yaml"}));
    const Project loaded = Project::load(root);
    EXPECT_TRUE(loaded.is_ready());
    EXPECT_EQ(loaded.documents().at(0).title(), "Руководство пользователя");
}

TEST(ProjectCreate, TakesTheThemeAndFirstDocumentGiven) {
    TempFolder dir;
    // The last two arguments are the theme and the title of the first document. The title takes
    // the place of «Руководство пользователя», so the list holds this one document and not both.
    Project::create(dir.path(), "Продукт", "dark", "Guide for admins");
    const Project loaded = Project::load(dir.path());
    EXPECT_EQ(loaded.theme(), "dark");
    EXPECT_EQ(ids_of(loaded.documents()), std::vector<std::string>{"guide-for-admins"});
}

TEST(ProjectCreate, RefusesAFolderThatHasAProjectAndChangesNothing) {
    // Goes through the list the program itself uses, so a settings name added later is covered
    // without a change here.
    for (const auto name : CONFIG_NAMES) {
        SCOPED_TRACE(std::string(name));
        TempFolder dir;
        put(dir / std::string(name), "project: Был\n");
        put(dir / ".gitignore", "mine\n");
        EXPECT_THROW(Project::create(dir.path(), "Новый"), AlreadyExists);
        EXPECT_EQ(message_of([&] { Project::create(dir.path(), "Новый"); }), "В этой папке уже есть проект документации");
        // Still just the two files put there by the test: the refusal comes before any folder is
        // created and before .gitignore is touched.
        EXPECT_EQ(files::list(dir.path()).size(), 2u);
        EXPECT_EQ(text_of(dir / ".gitignore"), "mine\n");
        EXPECT_EQ(text_of(dir / std::string(name)), "project: Был\n");
    }
}

TEST(ProjectCreate, KeepsTheWritersGitignoreAndAddsWhatIsMissing) {
    // Missing rules are added at the end in a fixed order, and what the writer had is not changed
    // by a byte. A rule counts as present when the line equals it without the blanks around it, so
    // "  dist/  " and "dist/\r" count and "# dist/" does not. If the last line has no line break,
    // one is added before the new rules. When nothing is missing, the file stays as it is, even
    // without a final break.
    struct Case {
        std::string name, before, after;
    } cases[] = {
        {"own rules, no final line break", "node_modules/\n*.log", "node_modules/\n*.log\ndist/\n.zabrel-cache/\n"
         ".zabrel-history/\n.zabrel-trash/\n.zabrel-before-migration-*/\nzabrel-publish.json\n.DS_Store\n"},
        {"some present, one with blanks around", "  dist/  \n.DS_Store\nbuild/\n", "  dist/  \n.DS_Store\nbuild/\n"
         ".zabrel-cache/\n.zabrel-history/\n.zabrel-trash/\n.zabrel-before-migration-*/\nzabrel-publish.json\n"},
        {"all present", "dist/\r\n.zabrel-cache/\n.zabrel-history/\n.zabrel-trash/\n.zabrel-before-migration-*/\n"
         "zabrel-publish.json\n.DS_Store",
         "dist/\r\n.zabrel-cache/\n.zabrel-history/\n.zabrel-trash/\n.zabrel-before-migration-*/\nzabrel-publish.json\n"
         ".DS_Store"},
        {"empty", "", "dist/\n.zabrel-cache/\n.zabrel-history/\n.zabrel-trash/\n.zabrel-before-migration-*/\n"
         "zabrel-publish.json\n.DS_Store\n"},
        {"a commented line is not the line", "# dist/\n", "# dist/\ndist/\n.zabrel-cache/\n.zabrel-history/\n"
         ".zabrel-trash/\n.zabrel-before-migration-*/\nzabrel-publish.json\n.DS_Store\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        put(dir / ".gitignore", c.before);
        Project::create(dir.path(), "Продукт");
        EXPECT_EQ(text_of(dir / ".gitignore"), c.after);
    }
}

TEST(ProjectCreate, AFailedFirstDocumentLeavesNoSettingsFile) {
    TempFolder dir;
    // A file stands where the folder of the first document should go, so creation fails after it
    // has already begun.
    put(dir / "documents" / "rukovodstvo-polzovatelya", "a file in the way");
    EXPECT_THROW(Project::create(dir.path(), "Продукт"), AlreadyExists);
    EXPECT_TRUE(fs::is_directory(dir / "source" / "img"));
    // A settings file left here would make the folder count as a project, and the next attempt
    // would be refused. Without it the same call goes through once the obstacle is removed,
    // although source/img is already there.
    EXPECT_FALSE(fs::exists(dir / "zabrel.yaml"));
    fs::remove(dir / "documents" / "rukovodstvo-polzovatelya");
    EXPECT_NO_THROW(Project::create(dir.path(), "Продукт"));  // the folder serves for a new attempt
}

TEST(DocumentSave, KeepsUnknownKeysAfterTheKnownOnes) {
    TempFolder dir;
    // The keys are out of order on purpose. Saving writes the known ones first in their fixed
    // order, fills in those that are missing, and puts the unknown ones after them as they came.
    // The key empty has no value and is dropped. The version must stay the text 2.10: read as a
    // number, it would be written back as 2.1.
    put(dir / "documents" / "guide" / "document.yaml",
        "custom: первое\norder: 20\ntitle: Гид\nversion: 2.10\nflag: true\nempty:\n");
    const Project project = Project::load(dir.path());
    Document document = *project.document("guide");
    EXPECT_EQ(document.version(), "2.10");
    document.save();
    EXPECT_EQ(text_of(document.config_file()),
              "# Настройки документа. Правятся в редакторе Zabrel.\n\n"
              "title: Гид\nversion: 2.10\ncover: \"\"\nhome_title: Документация\nhome_lead: \"\"\norder: 20\n"
              "custom: первое\nflag: true\n");
}

}  // namespace
}  // namespace zabrel::project
