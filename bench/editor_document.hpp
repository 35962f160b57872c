#pragma once
// A generated project for the editor benchmarks, at the size of a real guide: one document of
// SECTIONS × PAGES pages (2000), each 6 to 10 KB of Russian text (about 16 MB in all) with
// headings, paragraphs, links to other pages (some with anchors), lists, a table and code. The
// text comes from a fixed seed, so every run reads the same corpus. HOME points into the same
// temporary folder, so the workspace's settings file stays there too.
#include <unistd.h>

#include <cstdint>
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
            for (int p = 0; p < PAGES; ++p) {
                const std::string text = page_text(s, p);
                m_bytes += text.size();
                files::write_atomic(content / id / (slug(p) + ".md"), text);
            }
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
    // The bytes of every page file together.
    std::size_t bytes() const { return m_bytes; }

    static std::string section(int s) { return "section-" + std::to_string(s); }
    static std::string slug(int p) { return "page-" + std::to_string(p); }
    static constexpr int pages() { return SECTIONS * PAGES; }

    // A page as the generator writes it: the same text for the same place in every run.
    static std::string page_text(int s, int p) {
        Random random(static_cast<std::uint64_t>(s) * 1000 + static_cast<std::uint64_t>(p) + 1);
        const std::size_t size = 6000 + random.below(4000);
        std::string text = "---\ntitle: Страница " + std::to_string(s) + "." + std::to_string(p) +
                           "\nsummary: " + sentence(random, 6) + "\norder: " + std::to_string(p * 10) + "\n---\n\n";
        for (int part = 1; text.size() < size; ++part) {
            text += (part % 3 == 0 ? "### " : "## ") + heading(random, part) + "\n\n";
            text += paragraph(random, s) + "\n\n";
            switch (random.below(4)) {
                case 0: text += list(random) + "\n"; break;
                case 1: text += table(random) + "\n"; break;
                case 2: text += "```bash\nzabrel build ~/docs\nls -la dist/guide\n```\n\n"; break;
                default: text += paragraph(random, s) + "\n\n"; break;
            }
        }
        return text;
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
    // A small generator of its own (splitmix64): the standard engines' distributions differ
    // between library versions, and the corpus must not.
    struct Random {
        std::uint64_t state;
        explicit Random(std::uint64_t seed) : state(seed) {}
        std::uint64_t next() {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            return z ^ (z >> 31);
        }
        std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    };

    static constexpr const char* WORDS[] = {
        "настройка", "сервер",    "пользователь", "документ",  "раздел",   "страница", "ссылка",   "проект",
        "учёт",      "отчёт",     "журнал",       "параметр",  "доступ",   "права",    "резервная", "копия",
        "обновление", "установка", "модуль",      "интерфейс", "значение", "файл",     "папка",    "запуск",
        "проверка",  "ошибка",    "сообщение",    "окно",      "кнопка",   "список",   "таблица",  "поле",
        "данные",    "база",      "подключение",  "адрес",     "порт",     "пароль",   "ключ",     "сертификат",
    };
    static std::string word(Random& random) { return WORDS[random.below(std::size(WORDS))]; }
    static std::string sentence(Random& random, std::size_t words) {
        std::string out = word(random);
        for (std::size_t i = 1; i < words; ++i) out += " " + word(random);
        return out + ".";
    }
    static std::string heading(Random& random, int part) {
        return "Часть " + std::to_string(part) + ": " + word(random) + " и " + word(random);
    }
    static std::string link(Random& random, int s) {
        const int to_section = static_cast<int>(random.below(SECTIONS));
        const int to_page = static_cast<int>(random.below(PAGES));
        const std::string target = to_section == s ? slug(to_page) + ".md"
                                                   : "../" + section(to_section) + "/" + slug(to_page) + ".md";
        const std::string anchor = random.below(3) == 0 ? "#chast-1" : "";
        return "[" + word(random) + " " + word(random) + "](" + target + anchor + ")";
    }
    static std::string paragraph(Random& random, int s) {
        std::string out;
        const std::size_t sentences = 4 + random.below(5);
        for (std::size_t i = 0; i < sentences; ++i) {
            if (i > 0) out += " ";
            out += sentence(random, 8 + random.below(8));
            if (random.below(3) == 0) out += " См. " + link(random, s) + ".";
            if (random.below(5) == 0) out += " Введите `zabrel " + word(random) + "`.";
        }
        return out;
    }
    static std::string list(Random& random) {
        std::string out;
        const std::size_t items = 3 + random.below(4);
        for (std::size_t i = 0; i < items; ++i) out += "- " + sentence(random, 5) + "\n";
        return out;
    }
    static std::string table(Random& random) {
        std::string out = "| Параметр | Значение | Описание |\n| --- | --- | --- |\n";
        const std::size_t rows = 3 + random.below(4);
        for (std::size_t i = 0; i < rows; ++i)
            out += "| " + word(random) + " | " + std::to_string(random.below(1000)) + " | " + sentence(random, 4) + " |\n";
        return out;
    }

    std::filesystem::path m_temp, m_root;
    std::size_t m_bytes = 0;
};

}  // namespace zabrel::bench
