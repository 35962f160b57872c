#pragma once
// A generated project for the editor benchmarks: one document of SECTIONS × PAGES pages (2000),
// each page a heading, a paragraph, two links to other pages (the next page of its section and
// the first page of the next section), a list and a code block. HOME points into the same
// temporary folder, so the workspace's settings file stays there too.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "base/json.hpp"

namespace zabrel::bench {

class GeneratedDocument {
public:
    static constexpr int SECTIONS = 40;
    static constexpr int PAGES = 50;  // per section

    GeneratedDocument() {
        namespace fs = std::filesystem;
        m_temp = fs::temp_directory_path() / ("zabrel-bench-" + std::to_string(::getpid()));
        fs::remove_all(m_temp);
        ::setenv("HOME", (m_temp / "home").c_str(), 1);
        const fs::path project = m_temp / "project";
        const fs::path content = project / "documents" / DOCUMENT / "content";
        files::make_folders(project / "source" / "img");
        files::write_atomic(project / "zabrel.yaml", "project: Тест\n");
        files::make_folders(content);
        Json sections = Json::array();
        for (int s = 0; s < SECTIONS; ++s) {
            const std::string id = section(s);
            sections.push_back({{"id", id}, {"title", "Раздел " + std::to_string(s)}, {"icon", "book"}, {"blurb", ""}});
            files::make_folders(content / id);
            for (int p = 0; p < PAGES; ++p) files::write_atomic(content / id / (slug(p) + ".md"), page_text(s, p));
        }
        json::write_file(content / "sections.json", sections);
        files::write_atomic(project / "documents" / DOCUMENT / "document.yaml", "title: Руководство\n");
        m_root = fs::canonical(project);
    }
    ~GeneratedDocument() {
        std::error_code ignored;
        std::filesystem::remove_all(m_temp, ignored);
    }
    GeneratedDocument(const GeneratedDocument&) = delete;
    GeneratedDocument& operator=(const GeneratedDocument&) = delete;

    // The project folder as a window names it, and the document's id.
    const std::filesystem::path& root() const { return m_root; }
    static constexpr const char* DOCUMENT = "guide";

    static std::string section(int s) { return "section-" + std::to_string(s); }
    static std::string slug(int p) { return "page-" + std::to_string(p); }
    static constexpr int pages() { return SECTIONS * PAGES; }

    // A page as the generator writes it (also a body for saving it again).
    static std::string page_text(int s, int p) {
        std::string paragraph;
        for (int i = 0; i < 12; ++i) paragraph += "Настройка сервера описана подробно, с примерами и пояснениями. ";
        const std::string next = slug((p + 1) % PAGES) + ".md";
        const std::string other = "../" + section((s + 1) % SECTIONS) + "/" + slug(0) + ".md";
        return "---\ntitle: Страница " + std::to_string(s) + "." + std::to_string(p) +
               "\nsummary: Кратко о странице\norder: " + std::to_string(p * 10) + "\n---\n\n## Заголовок\n\n" + paragraph +
               "\n\nСм. [дальше](" + next + ") и [раздел](" + other + ").\n\n- пункт один\n- пункт два\n\n```\nкод\n```\n";
    }

    // The body of a save from the editor page: a header and a few blocks.
    static Json save_body(int s, int p) {
        return {{"section", section(s)},
                {"slug", slug(p)},
                {"meta", {{"title", "Страница"}, {"summary", "Кратко"}, {"order", p * 10}}},
                {"blocks", Json::array({{{"type", "heading"}, {"level", 2}, {"text", "Заголовок"}},
                                        {{"type", "paragraph"}, {"text", "Текст страницы."}}})}};
    }

private:
    std::filesystem::path m_temp, m_root;
};

}  // namespace zabrel::bench
