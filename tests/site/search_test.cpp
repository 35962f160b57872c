// The builder's half of the site search: words cut and folded as the theme's script cuts them,
// Russian forms grouped into terms by the dictionary, the compact numbers, and the prepared file.
#include "site/search.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support.hpp"

namespace zabrel::site {
namespace {

using testing::TempDir;
using testing::write;

TEST(SearchWords, AreCutAndFoldedAsTheScriptCutsThem) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"Выберите «Настройки», затем ОК.", {"выберите", "настройки", "затем", "ок"}},
        {"Ёлка и ёж: ЁЛКА", {"елка", "и", "еж", "елка"}},
        {"zabrel-agent --port 8080", {"zabrel", "agent", "port", "8080"}},
        {"Wi‑Fi, µs, Ærø, Σίσυφος", {"wi", "fi", "µs", "ærø", "σίσυφος"}},
        {"  \t", {}},
        {"сервер_1", {"сервер", "1"}},
        {"ЀЁЂЏАЯабяѐёџ ѠѡҊ", {"ѐеђџаяабяѐеџ", "ѡѡҋ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search::words(c.text), c.words);
    }
}

TEST(SearchNumbers, UseNoCharacterThatNeedsEscaping) {
    for (std::uint64_t value : {0ull, 1ull, 31ull, 32ull, 1023ull, 1024ull, 123456789ull, 1ull << 40}) {
        SCOPED_TRACE(value);
        std::string text;
        search::append_number(text, value);
        std::uint64_t back = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            EXPECT_NE(c, '"');
            EXPECT_NE(c, '\\');
            const bool last = i + 1 == text.size();
            EXPECT_EQ(c >= search::MORE_DIGIT, !last) << text;
            back = back * 32 + static_cast<std::uint64_t>(c - (last ? search::LAST_DIGIT : search::MORE_DIGIT));
        }
        EXPECT_EQ(back, value);
    }
}

// The reader types the infinitive where the writer wrote the imperative or the "-ет" form, and a
// noun in one case where the page has another: each form goes to the term of the dictionary.
TEST(SearchMorphology, GroupsTheFormsOfOneWordUnderOneTerm) {
    search::Morphology morphology;
    ASSERT_TRUE(morphology.has_dictionary()) << "the Russian dictionary (hunspell-ru) is missing";
    struct Case {
        std::string form;
        std::string term;
    };
    const std::vector<Case> cases = {
        {"выберите", "выбрать"},   {"укажите", "указать"},     {"нажмите", "нажать"},     {"введите", "ввести"},
        {"перейдите", "перейти"},  {"назовите", "назвать"},    {"откройте", "открыть"},   {"сохраните", "сохранить"},
        {"выбирает", "выбрать"},   {"указывает", "указать"},   {"нажимает", "нажать"},    {"сохраняет", "сохранить"},
        {"настраивает", "настроить"}, {"создает", "создать"},  {"выбрать", "выбрать"},    {"записи", "запись"},
        {"записей", "запись"},     {"настроек", "настройка"},  {"настройки", "настройка"}, {"пользователей", "пользователь"},
        {"zabrel", "zabrel"},      {"8080", "8080"},           {"нетакогослова", "нетакогослова"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const auto& terms = morphology.terms(c.form);
        EXPECT_NE(std::find(terms.begin(), terms.end(), c.term), terms.end()) << ::testing::PrintToString(terms);
    }
}

// What was looked up is kept: the next build reads it back and opens no dictionary for it; a
// cache made by other rules or another dictionary is not trusted.
TEST(SearchMorphology, KeepsWhatItLookedUp) {
    TempDir dir;
    const auto file = dir / "search" / "forms.tsv";
    {
        search::Morphology morphology(file);
        EXPECT_EQ(morphology.terms("выберите"), std::vector<std::string>{"выбрать"});
        morphology.save();
    }
    const std::string kept = testing::read(file);
    const std::string identity = kept.substr(0, kept.find('\n'));
    EXPECT_NE(kept.find("\nвыберите\tвыбрать\n"), std::string::npos) << kept;
    // A hand-made entry shows that the file is what answers.
    write(file, identity + "\nвыберите\tтест проба\n");
    EXPECT_EQ(search::Morphology(file).terms("выберите"), (std::vector<std::string>{"тест", "проба"}));
    write(file, "terms-v0 1 2\nвыберите\tтест\n");
    EXPECT_EQ(search::Morphology(file).terms("выберите"), std::vector<std::string>{"выбрать"});
}

// The prepared file: one entry per page, the sorted terms with their pages and fields, the forms
// that lead to other terms, and each term's stem as the script computes it.
TEST(SearchFiles, PrepareTermsPostingsFormsAndStems) {
    Context context;
    render::Document document;
    document.sections.push_back(render::Section{Json::parse(R"({"id":"a","title":"Печать"})"), {0, 1}});
    render::Page one;
    one.url = "a/one.html";
    one.title = "Выбор принтера";
    one.html = "<p>Выберите принтер. Выберите снова.</p>";
    one.toc = {{"nastroiki", "Настройки", 2}};
    render::Page two;
    two.url = "a/two.html";
    two.title = "Журнал";
    two.summary = "Записи";
    two.html = "<p>Принтер выбирает бумагу.</p>";
    document.pages = {one, two};
    search::Morphology morphology;
    const auto files = search::search_files(document, morphology);
    ASSERT_TRUE(files.terms.starts_with("window.__HELP_TERMS=") && files.terms.ends_with(";"));
    const Json data = Json::parse(files.terms.substr(20, files.terms.size() - 21));
    EXPECT_EQ(data["pages"][0], Json::parse(R"(["a/one.html","Выбор принтера","Печать","",["nastroiki","Настройки"]])"));
    std::vector<std::string> terms;
    std::string list = data["terms"].get<std::string>();
    for (std::size_t at = 0; at <= list.size();) {
        auto end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        terms.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_TRUE(std::is_sorted(terms.begin(), terms.end()));
    const auto position = [&](const std::string& term) {
        return std::to_string(std::find(terms.begin(), terms.end(), term) - terms.begin());
    };
    // "выберите" (page 0, twice in the body) and "выбирает" (page 1) are the term "выбрать".
    std::vector<std::string> posts;
    const std::string post = data["post"].get<std::string>();
    for (std::size_t at = 0; at <= post.size();) {
        auto end = post.find(' ', at);
        if (end == std::string::npos) end = post.size();
        posts.push_back(post.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(posts.size(), terms.size());
    std::string expected;
    search::append_number(expected, 0);
    search::append_number(expected, 16 | 2 << 5);
    search::append_number(expected, 1);
    search::append_number(expected, 16 | 1 << 5);
    EXPECT_EQ(posts[std::stoul(position("выбрать"))], expected);
    const std::string forms = data["forms"].get<std::string>();
    EXPECT_NE(forms.find("выберите\t" + position("выбрать")), std::string::npos) << forms;
    EXPECT_NE(forms.find("записи\t" + position("запись")), std::string::npos) << forms;
    const std::string stems = data["stems"].get<std::string>();
    EXPECT_NE(stems.find(search::stem("принтер") + "\t" + position("принтер")), std::string::npos) << stems;
}

}  // namespace
}  // namespace zabrel::site
