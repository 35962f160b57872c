// The editor server with its own routes on loopback, over a generated document of 2000 pages:
// the latency of one request (median and p99 over many, each on its own connection as the
// editor page makes them) for the tree, one page, a save, a search and the application state;
// the throughput of 16 clients at once (the workspace lock serialises them, so requests per
// second is the figure) and of 200 clients on one page; and the server's memory. The server
// runs in a child process of its own, so that its memory is its alone. The project is open, as
// in the editor; every request sees the files as they are on disk.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "editor/server.hpp"
#include "editor_document.hpp"
#include "../tests/editor/http_client.hpp"

namespace {

using namespace zabrel;
using bench::GeneratedDocument;

int server_port = 0;
pid_t server_pid = 0;

using editor::test::encoded;

// One request on its own connection; the status code, 0 when no answer came.
int request(const std::string& bytes) { return editor::test::round_trip(server_port, bytes).status; }

std::string host() { return editor::test::own_host(server_port); }

// A GET of the window that has the generated project and document open.
std::string get_bytes(const std::filesystem::path& root, const std::string& path, const std::string& query) {
    std::string target = path + "?_project=" + encoded(root.string()) + "&_document=" + GeneratedDocument::DOCUMENT;
    if (!query.empty()) target += "&" + query;
    return "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
}

std::string post_bytes(const std::filesystem::path& root, const std::string& path, Json body) {
    body["_project"] = root.string();
    body["_document"] = GeneratedDocument::DOCUMENT;
    const std::string text = body.dump();
    return "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

struct Target {
    std::string name;
    std::string bytes;
};

std::vector<Target> targets(const std::filesystem::path& root) {
    return {
        {"tree", get_bytes(root, "/api/tree", "")},
        {"page", get_bytes(root, "/api/page", "section=section-3&slug=page-7")},
        {"page_save", post_bytes(root, "/api/page/save", GeneratedDocument::save_body(5, 9))},
        {"search", get_bytes(root, "/api/search", "q=" + encoded("сервер"))},
        {"app", get_bytes(root, "/api/app", "")},
    };
}

void latency(benchmark::State& state, const Target& target) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = request(target.bytes);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (status != 200) {
            state.SkipWithError(("status " + std::to_string(status)).c_str());
            break;
        }
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// 16 clients at once, each request on its own connection.
// Many clients at once, each request on its own connection: requests per second, and each
// client's 99th percentile of waiting (averaged over the clients).
void throughput(benchmark::State& state, const Target& target) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (request(target.bytes) != 200) state.SkipWithError("request failed");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p99_ms"] = benchmark::Counter(ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
                                                  benchmark::Counter::kAvgThreads);
}

long status_kib(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// The server in a child process; its port comes back through a pipe. The child ends with the
// benchmark (or when the benchmark dies first).
void start_server() {
    int ports[2];
    if (::pipe(ports) != 0) std::abort();
    server_pid = ::fork();
    if (server_pid < 0) std::abort();
    if (server_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(ports[0]);
        // The request log (one line per save) would drown the figures.
        if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(1);
        editor::Server server(0, editor::editor_routes());
        const int port = server.port();
        if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(1);
        ::close(ports[1]);
        server.serve();
        ::_exit(0);
    }
    ::close(ports[1]);
    if (::read(ports[0], &server_port, sizeof server_port) != sizeof server_port) std::abort();
    ::close(ports[0]);
}

void stop_server() {
    ::kill(server_pid, SIGTERM);
    int status = 0;
    ::waitpid(server_pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both before any thread exists: the child starts with a copy of this one.
    const GeneratedDocument document;
    start_server();
    const long idle_kib = status_kib(server_pid, "VmRSS:");
    // As in the editor, the project and its document are open when the window's requests come.
    const Json opening = {{"path", document.root().string()}};
    if (request(post_bytes(document.root(), "/api/project/open", opening)) != 200 ||
        request(post_bytes(document.root(), "/api/document/open", {{"id", GeneratedDocument::DOCUMENT}})) != 200)
        std::fprintf(stderr, "the project did not open\n");
    const auto all = targets(document.root());
    for (const auto& target : all) {
        benchmark::RegisterBenchmark(("latency/" + target.name).c_str(), latency, target)
            ->Iterations(target.name == "search" ? 100 : 300)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("throughput16/" + target.name).c_str(), throughput, target)
            ->Threads(16)
            ->Iterations(target.name == "search" ? 10 : 30)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // 200 clients at once, as a page that opens many connections (or many windows) would.
    const auto page = std::find_if(all.begin(), all.end(), [](const Target& t) { return t.name == "page"; });
    benchmark::RegisterBenchmark("throughput200/page", throughput, *page)
        ->Threads(200)
        ->Iterations(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("server memory: idle %ld KiB, resident %ld KiB, peak %ld KiB; %d pages, %zu KiB of page text\n",
                idle_kib, status_kib(server_pid, "VmRSS:"), status_kib(server_pid, "VmHWM:"), GeneratedDocument::pages(),
                document.bytes() / 1024);
    stop_server();
    benchmark::Shutdown();
    return 0;
}
