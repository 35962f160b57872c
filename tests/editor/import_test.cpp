// The Word import in the editor: what the operation refuses, where pages go and how they are
// named, numbered and written, the pictures it stores, the route's own ceiling over a real
// socket, and the imported fixtures built into a site by the program itself.
#include <gtest/gtest.h>

#include <random>

#include "base/files.hpp"
#include "base/process.hpp"
#include "markup/blocks.hpp"
#include "docx/package_builder.hpp"
#include "editor/frame.hpp"
#include "editor/base64.hpp"
#include "editor/import.hpp"
#include "editor/server.hpp"
#include "editor_fixture.hpp"
#include "pictures.hpp"
#include "server_fixture.hpp"

namespace zabrel::testing {
namespace {

using namespace docx::test;
using namespace std::chrono_literals;

// Encodes without line breaks. Whole groups of three bytes go through the loop, and the one or two
// bytes left over are padded to four characters. For "a" the 24 bits are 0x610000, whose first two
// groups of six are 24 and 16, giving "YQ==".
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t k = 0;
    for (; k + 2 < bytes.size(); k += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[k]) << 16) | (static_cast<unsigned char>(bytes[k + 1]) << 8) |
                           static_cast<unsigned char>(bytes[k + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (k + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[k]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (k + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[k]) << 16) | (static_cast<unsigned char>(bytes[k + 1]) << 8);
        for (int s = 18; s >= 6; s -= 6) out += alphabet[(v >> s) & 63];
        out += "=";
    }
    return out;
}

std::string fixture(const std::string& name) { return files::read(fs::path(ZABREL_FIXTURES) / "docx" / name); }

// Builds a Word document with one first-level heading and one paragraph for each title. The import
// makes a page of each such heading, so the number of titles is the number of pages a test
// expects.
std::string chapters(const std::vector<std::string>& titles) {
    std::string body;
    for (const auto& title : titles) body += sp("Heading1", title) + p(r("Текст главы «" + title + "»."));
    Docx docx;
    docx.body = body;
    docx.styles = word_styles();
    return docx.build();
}

// The operation runs inside the scope of the window that sent it, as the server's frame enters it.
class Import : public EditorTest {
protected:
    // The project must be open before import() runs, because the operation works in the scope of a
    // window's project.
    void SetUp() override {
        EditorTest::SetUp();
        open();
    }
    // The fields are taken by value and the data, project and document entries are overwritten, so
    // a test passes only what it varies, such as the section. Tests that need those entries
    // missing or different call the operation directly.
    Json import(const std::string& blob, Json fields = Json::object()) {
        fields["data"] = base64(blob);
        fields["_project"] = root.string();
        fields["_document"] = "guide";
        return editor::op_import_docx(fields);
    }
    // The images folder's files that the fixture project did not have.
    std::vector<std::string> images() const {
        // Files are told apart by name alone, against the untouched fixture project. A picture
        // written under a name the fixture already has would not be listed.
        std::vector<std::string> out;
        for (const auto& file : files::list(root / "source" / "img"))
            if (!fs::exists(editor_fixtures() / "project" / "source" / "img" / file.filename())) out.push_back(file.filename().string());
        return out;
    }
};

TEST(Base64, Decoding) {
    // A nullopt means the text was refused, which is not the same as an empty result: "!!" holds
    // no Base64 character and decodes to nothing, while "YQ" stops in the middle of a group.
    // Foreign characters are skipped, but padding must be complete and nothing may follow it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", ""},         {"YQ==", "a"},        {"YWI=", "ab"},      {"YWJj", "abc"},     {"YW\r\nJj\n", "abc"},
        {"Y W J j", "abc"}, {"0J/RgNC40LLQtdGC", "Привет"},           {"YQ", std::nullopt}, {"YQ=", std::nullopt},
        {"YQ===", std::nullopt}, {"YWJ=j", std::nullopt},            {"YWJjZA=", std::nullopt}, {"!!", ""},
        // Whole groups decode at once until the first group with something else in it.
        {"YWJjZGVm", "abcdef"}, {"YWJjZGVmZw==", "abcdefg"}, {"YWJj\r\nZGVm", "abcdef"}, {"YWJjZG!VmZw==", "abcdefg"},
        {"YWJjZGVmZw==YQ==", std::nullopt}, {"YWJjZGVmZ", std::nullopt}, {"YWJjZGVm=", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(editor::decode_base64(text), expected);
    }
    // The seed is fixed, so a failing round repeats with the same bytes, and the trace names the
    // round.
    std::mt19937 random(20261221);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 300, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        SCOPED_TRACE(round);
        EXPECT_EQ(editor::decode_base64(base64(bytes)), bytes);
        // The same bytes again with the text broken into lines of 1 to 80 characters, so that
        // breaks fall inside groups of four as well as between them.
        EXPECT_EQ(editor::decode_base64(pictures::base64(bytes, 1 + random() % 80)), bytes);
    }
}

TEST_F(Import, Refusals) {
    // A document that would import without trouble, so in the cases that use it only the section
    // can be the cause of the refusal.
    const std::string word_blob = chapters({"Глава"});
    struct Case {
        std::string name;
        Json body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"not Base64", {{"data", "YQ"}}, "Не удалось прочитать файл"},
        {"nothing sent", Json::object(), "Файл пустой"},
        {"an empty file", {{"data", ""}}, "Файл пустой"},
        {"an old document", {{"data", base64(fixture("hostile/ole-signature.docx"))}},
         "Это документ Word старого образца (.doc) или защищённый паролем. Откройте его в Word и сохраните как .docx"},
        {"a document without anything", {{"data", base64(Docx{}.build())}}, "В документе не нашлось ни текста, ни картинок"},
        {"a section id that is no slug", {{"data", base64(word_blob)}, {"section", "../x"}}, "Недопустимый адрес раздела"},
        {"a section that is not there", {{"data", base64(word_blob)}, {"section", "nowhere"}}, "Раздел не найден"},
    };
    // Kept to show after the loop that no refusal, not even one that comes once the document has
    // been read, added a section to the list.
    const std::string sections = read(content() / "sections.json");
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.body["_project"] = root.string();
        c.body["_document"] = "guide";
        // The operation is called without the import() helper, which would fill in the data that
        // the "nothing sent" case has to lack.
        EXPECT_EQ(refusal([&] { editor::op_import_docx(c.body); }), c.expected);
    }
    EXPECT_EQ(read(content() / "sections.json"), sections);
}

TEST_F(Import, AFileOverSixtyFourMebibytesIsRefusedWhateverItHolds) {
    // One byte over the limit and not a Word file at all: the message about size shows that the
    // length is judged before the content.
    EXPECT_EQ(refusal([&] { import(std::string(editor::MAX_IMPORT + 1, 'x')); }), "Документ больше 64 МБ — такой в окно не передать");
}

TEST_F(Import, ANewSectionTitledWithTheDocument) {
    // Two headings share a title and two have no text below them, so one document covers repeated
    // addresses and empty pages. The document's own title names the new section.
    Docx docx;
    docx.body = sp("Heading1", "Настройка") + p(r("Первая.")) + sp("Heading1", "Настройка") + sp("Heading1", "Итог");
    docx.styles = word_styles();
    docx.title = "Руководство администратора";
    const Json answer = import(docx.build());
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["section"], "rukovodstvo-administratora");
    EXPECT_EQ(answer["sectionCreated"], true);
    EXPECT_EQ(answer["title"], "Руководство администратора");
    // Pages come in document order. The repeated title stays as written and only its address gets
    // a number, "nastroyka-2".
    EXPECT_EQ(answer["pages"], Json::parse(R"([
        {"section": "rukovodstvo-administratora", "slug": "nastroyka", "title": "Настройка"},
        {"section": "rukovodstvo-administratora", "slug": "nastroyka-2", "title": "Настройка"},
        {"section": "rukovodstvo-administratora", "slug": "itog", "title": "Итог"}])"));
    EXPECT_EQ(answer["troubles"], Json::array());
    const Json sections = json::parse(read(content() / "sections.json"));
    // The new section goes to the end of the list, after those the project already had.
    EXPECT_EQ(sections.back(), Json::parse(R"({"id": "rukovodstvo-administratora", "title": "Руководство администратора",
                                               "icon": "book", "blurb": ""})"));
    EXPECT_EQ(read(page("rukovodstvo-administratora", "nastroyka")),
              "---\ntitle: Настройка\nsummary: \norder: 10\n---\n\nПервая.\n");
    // A heading without text still becomes a page, made of the header alone. Orders rise in steps
    // of ten: 10, 20, 30.
    EXPECT_EQ(read(page("rukovodstvo-administratora", "nastroyka-2")), "---\ntitle: Настройка\nsummary: \norder: 20\n---\n\n");
    EXPECT_TRUE(read(page("rukovodstvo-administratora", "itog")).starts_with("---\ntitle: Итог\nsummary: \norder: 30\n"));
    // Imported pages are new files: no history.
    EXPECT_TRUE(versions("rukovodstvo-administratora", "nastroyka").empty());

    // The same document again: a section of its own, never the first one.
    EXPECT_EQ(import(docx.build())["section"], "rukovodstvo-administratora-2");
}

TEST_F(Import, IntoAnExistingSectionAfterItsPages) {
    // This page takes the address the first imported chapter would get, and its order of 35 is no
    // multiple of ten. The imported pages then get 45 and 55, counted on from 35 and not rounded.
    write(page("install", "glava"), "---\ntitle: Глава\norder: 35\n---\n\nСтарое.\n");
    // The spaces around the section id are deliberate: they are trimmed before the section is
    // looked up.
    const Json answer = import(chapters({"Глава", "Ещё"}), {{"section", " install "}});
    EXPECT_EQ(answer["section"], "install");
    EXPECT_EQ(answer["sectionCreated"], false);
    EXPECT_EQ(answer["pages"][0]["slug"], "glava-2");
    // The page that had the address first keeps its text; the newcomer moves to "glava-2".
    EXPECT_EQ(read(page("install", "glava")), "---\ntitle: Глава\norder: 35\n---\n\nСтарое.\n");
    EXPECT_TRUE(read(page("install", "glava-2")).starts_with("---\ntitle: Глава\nsummary: \norder: 45\n---\n"));
    EXPECT_TRUE(read(page("install", "esche")).starts_with("---\ntitle: Ещё\nsummary: \norder: 55\n---\n"));
}

TEST_F(Import, ADataAddressAndBareBase64AreTheSame) {
    const std::string blob = chapters({"Один"});
    Json bare = {{"data", base64(blob)}, {"section", "empty"}, {"_project", root.string()}, {"_document", "guide"}};
    Json address = bare;
    // The browser's form of the same file: everything up to the comma is a prefix and no part of
    // the Base64 text.
    address["data"] = "data:application/vnd.openxmlformats-officedocument.wordprocessingml.document;base64," + base64(blob);
    // The bare form is imported first and the data address second, into the same section, so the
    // second page has to take the address "odin-2".
    const Json first = editor::op_import_docx(bare), second = editor::op_import_docx(address);
    // The parsed blocks are compared, so the check is about the content of the two pages and not
    // about the files they are in.
    EXPECT_EQ(blocks::parse(read(page("empty", first["pages"][0]["slug"]))).blocks,
              blocks::parse(read(page("empty", second["pages"][0]["slug"]))).blocks);
    EXPECT_EQ(second["pages"][0]["slug"], "odin-2");
}

TEST_F(Import, PicturesAreStoredAndAHugeOneIsReported) {
    Docx docx;
    docx.styles = word_styles();
    // Three pictures: one that is stored, one that is too large, and one with the same bytes as
    // the first under another name.
    docx.body = sp("Heading1", "Картинки") + p(picture("rId1", "Окно")) + p(picture("rId2")) + p(picture("rId3"));
    docx.rels = {{"rId1", "media/small.png"}, {"rId2", "media/huge.png"}, {"rId3", "media/same.png"}};
    // The huge picture holds 2×2 pixels but declares 30000×30000. The declared size is what gets
    // it refused, so the test needs no large data.
    docx.raw = {{"word/media/small.png", png(0x3366cc, 16, 9)},
                {"word/media/huge.png", png(0, 2, 2, std::pair{30000u, 30000u})},
                {"word/media/same.png", png(0x3366cc, 16, 9)}};
    const Json answer = import(docx.build());
    // The first and third pictures share one stored file, and the refused one adds none.
    EXPECT_EQ(answer["images"], 1);
    ASSERT_EQ(images().size(), 1u);
    const std::string stored = images()[0];
    EXPECT_TRUE(stored.ends_with(".webp")) << stored;
    EXPECT_EQ(answer["troubles"], Json::parse(R"j([{"kind": "image",
        "note": "Картинку не удалось прочитать: слишком большая картинка (30000×30000)", "count": 1, "who": ["huge.png"]}])j"));
    // The refused picture leaves a note with its file name in its place, so the reader of the page
    // sees what is missing. The other two point to the same file, the third with no description
    // because the document gave none.
    EXPECT_EQ(read(page(answer["section"], "kartinki")), "---\ntitle: Картинки\nsummary: \norder: 10\n---\n\n![Окно](img/" + stored +
                                                      ")\n\n«картинка не перенесена: huge.png»\n\n![](img/" + stored + ")\n");
}

TEST_F(Import, ARefusalAfterReadingLeavesThePicturesInTheProject) {
    Docx docx;
    docx.body = p(picture("rId1"));
    docx.rels = {{"rId1", "media/a.png"}};
    docx.raw = {{"word/media/a.png", png(0xff0000, 4, 4)}};
    // The pictures are stored before the section is looked up, so a refusal over the section comes
    // too late to keep them out. The test fixes this as the expected behaviour: the file stays
    // though no page uses it.
    EXPECT_EQ(refusal([&] { import(docx.build(), {{"section", "nowhere"}}); }), "Раздел не найден");
    EXPECT_EQ(images().size(), 1u);
}

TEST_F(Import, AFailureWhileWritingLeavesTheSectionAndThePagesWritten) {
    // The first file to take its name is the section list, the second the first page.
    int renames = 0;
    // The hook sees each step of a file write. Throwing at the third rename lets the section list
    // and the first page through and stops the second page before it takes its name.
    files::testing::set_write_hook([&](std::string_view step) {
        if (step == "rename" && ++renames == 3) throw FileError("диск отказал");
    });
    EXPECT_THROW(import(chapters({"Один", "Два", "Три"})), FileError);
    // The hook refers to the local counter, so it must be removed before the test returns.
    // EXPECT_THROW does not leave the test when it fails, so this line is reached either way.
    files::testing::set_write_hook(nullptr);
    const Json sections = json::parse(read(content() / "sections.json"));
    // The document has no title of its own, so the section gets a default one with this address.
    // Nothing is rolled back: the section stays in the list with the page that was written.
    EXPECT_EQ(sections.back()["id"], "dokument");
    EXPECT_TRUE(fs::exists(page("dokument", "odin")));
    EXPECT_FALSE(fs::exists(page("dokument", "dva")));
    EXPECT_FALSE(fs::exists(page("dokument", "tri")));
    EXPECT_EQ(files::list(content() / "dokument").size(), 1u);  // no temporary file stays
}

// The imported fixtures are pages the site builds without a single problem, in a project as the
// program makes it.
TEST_F(Import, ImportedFixturesBuildIntoASite) {
    // The program runs with a home folder inside the test's temporary one, so the settings of the
    // person running the test play no part.
    process::Options options;
    options.env = {{"HOME", (temp / "home").string()}};
    options.timeout = std::chrono::seconds(120);
    const fs::path made = temp / "made";
    ASSERT_EQ(process::run({ZABREL_BINARY, "new", made.string(), "Сборщик"}, options).status, 0);
    // The name of the document folder is chosen by the program, so it is read from the disk. The
    // at() call throws if the program made none.
    const std::string document = files::list(made / "documents").at(0).filename().string();
    // The imports below go into the project just made, so the scope of the fixture project has to
    // give way to it.
    scope = std::make_unique<workspace::Scope>(made.string(), document);
    for (const char* name : {"guide-ru.docx", "edge-cases.docx", "hostile/deflate-bomb.docx"})
        editor::op_import_docx({{"data", base64(fixture(name))}, {"name", name}, {"_project", made.string()}, {"_document", document}});
    const auto built = process::run({ZABREL_BINARY, "build", made.string()}, options);
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    // The count covers the whole project: the pages a new project starts with, if it has them, and
    // those from the three imports.
    EXPECT_NE(built.out.find("страниц: 10"), std::string::npos) << built.out;
}

class ImportRoute : public editor::test::ServerFixture {};

// A file of nearly 64 MiB travels to the operation; a body past the import's own ceiling does not.
TEST_F(ImportRoute, TheCeilingFitsASixtyFourMebibyteFile) {
    editor::Router router = editor::editor_routes();
    std::size_t decoded = 0;
    // The real import is replaced by a handler that only decodes and counts, while the route's
    // address, and with it the ceiling on the request body, stays. The handler runs while the
    // server answers, so the count is read only after the reply has come.
    router.post["/api/import/docx"] = [&](const Json& body) {
        const std::string& data = body.at("data").get_ref<const std::string&>();
        // Without a comma find() gives npos, and adding one wraps it to 0, so bare Base64 would be
        // taken whole. Text that cannot be decoded counts as 0 bytes and fails the comparison
        // below.
        decoded = editor::decode_base64(std::string_view(data).substr(data.find(',') + 1)).value_or("").size();
        return Json{{"ok", true}};
    };
    start(std::move(router), {60000ms, 60000ms, 1000ms});
    const std::string file(editor::MAX_IMPORT, 'x');
    // Base64 turns three bytes into four characters, so a file of 64 MiB travels as about 85.3
    // MiB. The ceiling on the body has to leave room for that as well as for the prefix and the
    // file name.
    const std::string body = Json{{"data", "data:application/octet-stream;base64," + base64(file)}, {"name", "большой.docx"}}.dump();
    const auto reply = post("/api/import/docx", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(decoded, editor::MAX_IMPORT);

    // The body is nothing but spaces and no valid JSON, so the message about size shows that the
    // length is refused before the body is parsed. The wording is the one the operation uses for a
    // file that is too large.
    const auto refused = post("/api/import/docx", std::string(editor::MAX_IMPORT_BODY + 1, ' '));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(), (Json{{"error", "Документ больше 64 МБ — такой в окно не передать"}}));
}

}  // namespace
}  // namespace zabrel::testing
