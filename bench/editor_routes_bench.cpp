// The editor's heaviest routes on a generated document of 2000 pages, called through the route
// table inside a window's scope as the frame calls them (no socket): the tree, one page (which
// reads every page for incoming links), a save, and a search. Nothing is cached between
// requests, so each call reads the files again. Reports the median and the 99th percentile of
// single calls besides Google Benchmark's mean.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "editor/page_ops.hpp"
#include "editor/router.hpp"
#include "projects/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zabrel;

constexpr int SECTIONS = 40;
constexpr int PAGES = 50;  // per section: 2000 pages

struct Project {
    fs::path root;
    std::unique_ptr<workspace::Scope> scope;
    editor::Router router = editor::editor_routes();

    Project() {
        const fs::path temp = fs::temp_directory_path() / ("zabrel-bench-" + std::to_string(::getpid()));
        fs::remove_all(temp);
        ::setenv("HOME", (temp / "home").c_str(), 1);
        root = temp / "project";
        const fs::path content = root / "documents" / "guide" / "content";
        files::make_folders(root / "source" / "img");
        files::write_atomic(root / "zabrel.yaml", "project: Тест\n");
        files::make_folders(content);
        Json sections = Json::array();
        std::string paragraph;
        for (int i = 0; i < 12; ++i) paragraph += "Настройка сервера описана подробно, с примерами и пояснениями. ";
        for (int s = 0; s < SECTIONS; ++s) {
            const std::string id = "section-" + std::to_string(s);
            sections.push_back({{"id", id}, {"title", "Раздел " + std::to_string(s)}, {"icon", "book"}, {"blurb", ""}});
            files::make_folders(content / id);
            for (int p = 0; p < PAGES; ++p) {
                const std::string next = "page-" + std::to_string((p + 1) % PAGES) + ".md";
                const std::string other = "../section-" + std::to_string((s + 1) % SECTIONS) + "/page-0.md";
                files::write_atomic(content / id / ("page-" + std::to_string(p) + ".md"),
                                    "---\ntitle: Страница " + std::to_string(s) + "." + std::to_string(p) +
                                        "\nsummary: Кратко о странице\norder: " + std::to_string(p * 10) +
                                        "\n---\n\n## Заголовок\n\n" + paragraph + "\n\nСм. [дальше](" + next + ") и [раздел](" +
                                        other + ").\n\n- пункт один\n- пункт два\n\n```\nкод\n```\n");
            }
        }
        json::write_file(content / "sections.json", sections);
        files::write_atomic(root / "documents" / "guide" / "document.yaml", "title: Руководство\n");
        root = fs::canonical(root);
        scope = std::make_unique<workspace::Scope>(root.string(), "guide");
    }
    ~Project() {
        scope.reset();
        fs::remove_all(root.parent_path());
    }
};

Project& project() {
    static Project p;
    return p;
}

template <typename F>
void timed(benchmark::State& state, F call) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

editor::GetAnswer get(const char* path, const editor::Query& query) {
    std::string rest;
    return (*project().router.find_get(path, rest))(rest, query);
}

void Tree(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(get("/api/tree", {})); });
}

void Page(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(get("/api/page", {{"section", "section-3"}, {"slug", "page-7"}})); });
}

void Save(benchmark::State& state) {
    const Json body = {{"section", "section-5"},
                       {"slug", "page-9"},
                       {"meta", {{"title", "Страница"}, {"summary", "Кратко"}, {"order", 90}}},
                       {"blocks", Json::array({{{"type", "heading"}, {"level", 2}, {"text", "Заголовок"}},
                                               {{"type", "paragraph"}, {"text", "Текст страницы."}}})}};
    timed(state, [&] { benchmark::DoNotOptimize((*project().router.find_post("/api/page/save"))(body)); });
}

void Search(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(get("/api/search", {{"q", "сервер"}})); });
}

BENCHMARK(Tree)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(Page)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(Save)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(Search)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
