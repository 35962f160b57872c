// The editor's heaviest routes on a generated document of 2000 pages, called through the route
// table inside a window's scope as the frame calls them (no socket): the tree, one page (which
// looks at every page for incoming links), a save, the application state and a search. What is
// known of each page stays between calls while its file is unchanged, so the first call reads
// everything and the others mostly check that nothing changed. Reports the median and the 99th
// percentile of single calls besides Google Benchmark's mean. server_bench takes the same routes
// over a socket.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "editor/router.hpp"
#include "editor_document.hpp"
#include "projects/workspace.hpp"

namespace {

using namespace zabrel;
using bench::GeneratedDocument;

struct Window {
    GeneratedDocument document;
    std::unique_ptr<workspace::Scope> scope =
        std::make_unique<workspace::Scope>(document.root().string(), GeneratedDocument::DOCUMENT);
    editor::Router router = editor::editor_routes();
    ~Window() { scope.reset(); }
};

Window& window() {
    static Window w;
    return w;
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
    return (*window().router.find_get(path, rest))(rest, query);
}

void Tree(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(get("/api/tree", {})); });
}

void Page(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(get("/api/page", {{"section", "section-3"}, {"slug", "page-7"}})); });
}

void Save(benchmark::State& state) {
    const Json body = GeneratedDocument::save_body(5, 9);
    timed(state, [&] { benchmark::DoNotOptimize((*window().router.find_post("/api/page/save"))(body)); });
}

void App(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(get("/api/app", {})); });
}

void Search(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(get("/api/search", {{"q", "сервер"}})); });
}

BENCHMARK(Tree)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(Page)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(Save)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(App)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(Search)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
