// Publication marks: fingerprints and page marks from sizes and times, the marks file in its
// old and new forms, and what each kind of change counts as.
#include <fcntl.h>

#include "publish_fixture.hpp"

namespace zabrel::testing {
namespace {

std::string sha1_of(const std::string& text) {
    process::Options options;
    options.input = text;
    const auto result = process::run({"sha1sum"}, options);
    return result.out.substr(0, 40);
}

// A link to a file counts as the file it reaches.
std::string line_of(const fs::path& content, const std::string& rel) {
    struct stat st {};
    ::stat((content / rel).c_str(), &st);
    return rel + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
}

// Sets a file's modification time to a whole second, so that rewriting it can be undone.
void set_time(const fs::path& file, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(PublishTest, TheFingerprintHashesOneLinePerFileInPathOrderAndNeverTheContents) {
    const fs::path c = temp / "content";
    // Component by component, "a" comes before "a-b" and "a.md", whatever the bytes of "-" and
    // "/" say: a comparison of whole path texts would put "a-b/x" first.
    for (const char* rel : {"a/x", "a/y/z", "a-b/x", "a.md", "b"}) write(c / rel, rel);
    fs::create_directories(c / "empty");
    fs::create_symlink(c / "a", c / "linked-folder");   // not walked into
    fs::create_symlink(c / "b", c / "linked-file");     // the file it reaches
    project::Document document = this->document();
    fs::remove_all(document.content());
    fs::create_directory_symlink(c, document.content());
    std::string expected;
    for (const char* rel : {"a/x", "a/y/z", "a-b/x", "a.md", "b", "linked-file"})
        expected += (expected.empty() ? "" : "\n") + line_of(c, rel);
    EXPECT_EQ(publish::fingerprint(document), sha1_of(expected));

    // Other bytes of the same size and time: the same fingerprint.
    const std::string before = publish::fingerprint(document);
    set_time(c / "b", 1700000000);
    const std::string at_time = publish::fingerprint(document);
    EXPECT_NE(at_time, before);
    write(c / "b", "x");
    set_time(c / "b", 1700000000);
    EXPECT_EQ(publish::fingerprint(document), at_time);
    EXPECT_EQ(publish::fingerprint(*project().document("admin")).size(), 40u);
}

TEST_F(PublishTest, PageMarksAreThePageFilesOneFolderDown) {
    write(content() / "notes.md", "не страница: лежит в самой папке");
    write(content() / "start" / "deep" / "inner.md", "не страница: двумя папками ниже");
    write(content() / "start" / "readme.txt", "не страница");
    write(content() / "extra" / "lost.md", "страница папки, которой нет в списке разделов");
    const Json marks = publish::page_marks(document());
    std::vector<std::string> keys;
    for (const auto& [key, mark] : marks.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"extra/lost", "install/steps", "start/about", "start/intro"}));
    const struct stat st = stat_of(page("start", "intro"));
    EXPECT_EQ(marks["start/intro"],
              std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec));
}

TEST_F(PublishTest, WhatEachChangeCountsAs) {
    const auto p = project();
    // Never published: every ready document, all of its pages.
    EXPECT_EQ(publish::unpublished(p), (std::set<std::string>{"admin", "guide"}));
    EXPECT_EQ(publish::changed_pages(p, document()), 3);
    EXPECT_EQ(publish::published_at(p), 0);

    publish::mark_published(p);
    EXPECT_TRUE(publish::unpublished(p).empty());
    EXPECT_EQ(publish::changed_pages(p, document()), 0);
    const struct stat st = stat_of(marks_file());
    EXPECT_DOUBLE_EQ(publish::published_at(p), st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9);
    const Json stored = publish::published_marks(p);
    EXPECT_EQ(stored["guide"]["doc"], publish::fingerprint(document()));
    EXPECT_EQ(stored["guide"]["pages"], publish::page_marks(document()));
    EXPECT_EQ(read(marks_file()), json::dump_file(stored));

    // The same bytes written again: a new time, one changed page.
    write(page("start", "intro"), read(page("start", "intro")));
    EXPECT_EQ(publish::unpublished(p), std::set<std::string>{"guide"});
    EXPECT_EQ(publish::changed_pages(p, document()), 1);
    // A rename: the old key gone and the new one there.
    fs::rename(page("start", "about"), page("start", "product"));
    EXPECT_EQ(publish::changed_pages(p, document()), 3);
    // An added page, and one removed.
    write(page("install", "more"), "---\ntitle: Ещё\n---\n");
    fs::remove(page("install", "steps"));
    EXPECT_EQ(publish::changed_pages(p, document()), 5);

    // A document that is no longer ready drops out of the file at the next publication.
    fs::remove(content("admin") / "sections.json");
    publish::mark_published(p);
    EXPECT_FALSE(publish::published_marks(p).contains("admin"));
    EXPECT_TRUE(publish::unpublished(p).empty());
}

TEST_F(PublishTest, OneWalkForAWholeAnswerGivesTheSameFactsAndEndsWithIt) {
    const auto p = project();
    publish::mark_published(p);
    write(page("start", "intro"), read(page("start", "intro")));
    const auto separate = publish::document_facts(p);
    {
        const publish::OneWalkEach once;
        const publish::OneWalkEach inner;  // shares the outer one's walks
        EXPECT_EQ(publish::fingerprint(document()), publish::fingerprint(document()));
        const auto shared = publish::document_facts(p);
        for (const auto& [id, facts] : separate) {
            EXPECT_EQ(shared.at(id).unpublished, facts.unpublished) << id;
            EXPECT_EQ(shared.at(id).changed, facts.changed) << id;
        }
        EXPECT_EQ(publish::unpublished(p), std::set<std::string>{"guide"});
    }
    // Once the answer is over, a change is seen again.
    write(page("install", "more"), "---\ntitle: Ещё\n---\n");
    EXPECT_EQ(publish::document_facts(p).at("guide").changed, 2);
}

TEST_F(PublishTest, AnOlderMarksFileHoldsBareFingerprints) {
    const auto p = project();
    fs::create_directories(marks_file().parent_path());
    json::write_file(marks_file(), {{"guide", publish::fingerprint(document())}, {"admin", "0000"}});
    EXPECT_EQ(publish::unpublished(p), std::set<std::string>{"admin"});
    EXPECT_EQ(publish::changed_pages(p, document()), -1);
    EXPECT_EQ(publish::changed_pages(p, *p.document("admin")), -1);
    const auto facts = publish::document_facts(p);
    EXPECT_FALSE(facts.at("guide").unpublished);
    EXPECT_TRUE(facts.at("guide").published);
    EXPECT_EQ(facts.at("guide").changed, 0);
    EXPECT_TRUE(facts.at("admin").unpublished);
    EXPECT_EQ(facts.at("admin").changed, -1);
}

TEST_F(PublishTest, ADamagedMarksFileCountsAsNoPublication) {
    const auto p = project();
    fs::create_directories(marks_file().parent_path());
    for (const char* text : {"", "{", "[1, 2]", "\"guide\"", "{\"guide\": 12}"}) {
        SCOPED_TRACE(text);
        write(marks_file(), text);
        EXPECT_EQ(publish::unpublished(p), (std::set<std::string>{"admin", "guide"}));
        EXPECT_GT(publish::published_at(p), 0);  // the file is there: its time stands
    }
    write(marks_file(), "[1]");
    EXPECT_EQ(publish::published_marks(p), Json::object());
    EXPECT_EQ(publish::changed_pages(p, document()), 3);
    // An entry without its page marks counts every current page as changed.
    write(marks_file(), R"({"guide": {"doc": "x"}})");
    EXPECT_EQ(publish::changed_pages(p, document()), 3);
}

}  // namespace
}  // namespace zabrel::testing
