// The editor server on loopback: the latency of one request (median and p99 over many, each on
// its own connection as the editor page makes them), the throughput of 16 clients at once (the
// workspace lock serialises them), and the server's memory. The project is a generated document
// of 2000 pages, read afresh on every request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "editor/server.hpp"
#include "projects/project.hpp"
#include "projects/workspace.hpp"

namespace fs = std::filesystem;
using namespace zabrel;

namespace {

constexpr int SECTIONS = 20;
constexpr int PAGES_PER_SECTION = 100;

std::string page_text(int section, int page) {
    std::string text = "---\ntitle: Страница " + std::to_string(section) + "." + std::to_string(page) +
                       "\nsummary: Как настроить узел " + std::to_string(page) + " и проверить его работу\norder: " +
                       std::to_string(page + 1) + "\n---\n\n";
    for (int paragraph = 0; paragraph < 12; ++paragraph)
        text += "## Шаг " + std::to_string(paragraph + 1) + "\n\nОткройте раздел **Настройки** и выберите пункт " +
                "«Сеть». Укажите адрес сервера и порт, затем нажмите *Сохранить*. Подробности — на странице " +
                "[соседнего узла](../s" + std::to_string((section + 1) % SECTIONS) + "/p" + std::to_string(page) +
                ".md).\n\n- Проверьте журнал событий.\n- Перезапустите службу `agent`.\n\n";
    return text;
}

// A project whose one document holds SECTIONS × PAGES_PER_SECTION pages.
struct Site {
    fs::path dir;
    std::string root;
    std::string document;

    Site() {
        dir = fs::temp_directory_path() / ("zabrel-server-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        ::setenv("HOME", (dir / "home").c_str(), 1);
        const auto project = project::Project::create(dir / "project", "Стенд");
        const auto doc = project.documents().front();
        root = project.root.string();
        document = doc.id;
        Json sections = Json::array();
        for (int s = 0; s < SECTIONS; ++s) {
            const std::string id = "s" + std::to_string(s);
            sections.push_back({{"id", id}, {"title", "Раздел " + std::to_string(s)}, {"icon", "book"}, {"blurb", ""}});
            fs::create_directories(doc.content() / id);
            for (int p = 0; p < PAGES_PER_SECTION; ++p)
                files::write_atomic(doc.content() / id / ("p" + std::to_string(p) + ".md"), page_text(s, p));
        }
        json::write_file(doc.sections_file(), sections);
    }
    ~Site() { fs::remove_all(dir); }
};

// The routes the figures are taken on. The frame's own cost is measured with a route that
// reads one page file, so that the figures below stand for the frame plus one file read.
editor::Router bench_routes(const Site& site) {
    editor::Router router;
    const fs::path content = project::Project::load(site.root).document(site.document)->content();
    router.get["/api/page"] = [content](std::string_view, const editor::Query& query) -> editor::GetAnswer {
        const auto section = query.find("section"), slug = query.find("slug");
        return Json{{"markdown", files::read(content / section->second / (slug->second + ".md"))}};
    };
    router.post["/api/page/save"] = [content](const Json& body) {
        files::write_atomic(content / "s0" / "bench.md", json::text_field(body, "markdown"));
        return Json{{"ok", true}};
    };
    return router;
}

struct Running {
    Site site;
    std::unique_ptr<editor::Server> server;
    std::thread serving;
    Running() {
        server = std::make_unique<editor::Server>(0, bench_routes(site));
        serving = std::thread([this] { server->serve(); });
    }
    ~Running() {
        server->stop();
        serving.join();
    }
};

Running& running() {
    static Running instance;
    return instance;
}

// One request on its own connection; the status code, 0 when no answer came.
int request(int port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string with_window(const std::string& target) {
    const auto& site = running().site;
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "_project=" + site.root +
           "&_document=" + site.document;
}

std::string get_bytes(const std::string& target) {
    const int port = running().server->port();
    return "GET " + with_window(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string post_bytes(const std::string& path, Json body) {
    const int port = running().server->port();
    body["_project"] = running().site.root;
    body["_document"] = running().site.document;
    const std::string text = body.dump();
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: http://127.0.0.1:" +
           std::to_string(port) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

struct Target {
    const char* name;
    std::string bytes;
};

std::vector<Target> targets() {
    return {
        {"page", get_bytes("/api/page?section=s7&slug=p42")},
        {"page_save", post_bytes("/api/page/save", {{"section", "s0"}, {"slug", "bench"}, {"markdown", page_text(0, 1)}})},
    };
}

void latency(benchmark::State& state, std::size_t which) {
    const Target target = targets()[which];
    const int port = running().server->port();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = request(port, target.bytes);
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
    state.SetLabel(target.name);
}

// 16 clients at once, each request on its own connection.
void throughput(benchmark::State& state, std::size_t which) {
    const Target target = targets()[which];
    const int port = running().server->port();
    for (auto _ : state)
        if (request(port, target.bytes) != 200) state.SkipWithError("request failed");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(target.name);
}

long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    running();
    const auto all = targets();
    for (std::size_t i = 0; i < all.size(); ++i) {
        benchmark::RegisterBenchmark((std::string("latency/") + all[i].name).c_str(), latency, i)
            ->Iterations(300)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("throughput16/") + all[i].name).c_str(), throughput, i)
            ->Threads(16)
            ->Iterations(100)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    // Client and server share the process; the clients hold no more than one answer each.
    std::printf("server memory: resident %ld KiB, peak %ld KiB, %d pages\n", status_kib("VmRSS:"), status_kib("VmHWM:"),
                SECTIONS * PAGES_PER_SECTION);
    benchmark::Shutdown();
    return 0;
}
