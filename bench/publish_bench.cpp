// Folder delivery and publication marks on a built project, for bench/publish_vs_reference.sh:
//     publish_bench <project folder> <publication folder> [--runs N] [--engine <engine folder>]
// The project's site must be built (`zabrel build`). Prints one line per measure:
//     cold seconds=<s> written=<n> removed=<n>          (into an emptied folder)
//     warm seconds=<s> written=<n> removed=<n> rewritten=<n>   (nothing changed since)
//     fingerprints ms=<min> median=<median> pages=<n>     (every document, N runs)
//     facts ms=<min> median=<median>                       (fingerprints, marks and counts of /api/app)
//     app ms=<min> median=<median>                         (the whole /api/app answer)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/engine.hpp"
#include "editor/state.hpp"
#include "projects/page_files.hpp"
#include "projects/project.hpp"
#include "projects/workspace.hpp"
#include "publish/folder.hpp"
#include "publish/publish.hpp"

namespace fs = std::filesystem;
using namespace zabrel;

namespace {

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest and the median of N runs, in milliseconds.
std::pair<double, double> timed(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(seconds_of(work) * 1000);
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// Every regular file of the folder with its inode and modification time: a file rewritten in
// place or replaced shows in one of the two.
std::map<std::string, std::pair<ino_t, long long>> snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<ino_t, long long>> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        out[entry.path().lexically_relative(folder).string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: publish_bench <project> <publication folder> [--runs N] [--engine DIR]\n";
        return 2;
    }
    int runs = 50;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") runs = std::stoi(argv[i + 1]);
        if (flag == "--engine") engine::testing::set_dir(argv[i + 1]);
    }
    try {
        const auto project = project::Project::load(argv[1]);
        const fs::path folder = fs::absolute(argv[2]);
        fs::remove_all(folder);
        Json result;
        const double cold = seconds_of([&] { result = publish::publish_to_folder(project, folder.string()); });
        if (!result.value("ok", false)) throw std::runtime_error(result.dump());
        std::printf("cold seconds=%.3f written=%d removed=%d\n", cold, result["written"].get<int>(), result["removed"].get<int>());

        const auto before = snapshot(folder);
        const double warm = seconds_of([&] { result = publish::publish_to_folder(project, folder.string()); });
        const auto after = snapshot(folder);
        int rewritten = 0;
        for (const auto& [file, mark] : after)
            if (file != publish::SITE_MARKER && (!before.contains(file) || before.at(file) != mark)) ++rewritten;
        std::printf("warm seconds=%.3f written=%d removed=%d rewritten=%d\n", warm, result["written"].get<int>(),
                    result["removed"].get<int>(), rewritten);

        int pages = 0;
        for (const auto& document : project.documents()) pages += document.page_count();
        const auto [fp_min, fp_median] = timed(runs, [&] {
            for (const auto& document : project.documents()) publish::fingerprint(document);
        });
        std::printf("fingerprints ms=%.2f median=%.2f pages=%d\n", fp_min, fp_median, pages);

        // Published once, then one page changed: the answer walks every document and counts the
        // changed pages of the one that changed.
        publish::mark_published(project);
        const auto first = project.documents().front();
        const auto page = project::content_pages(first.content()).front();
        fs::last_write_time(page, fs::last_write_time(page) + std::chrono::seconds(1));
        const auto [facts_min, facts_median] = timed(runs, [&] { publish::document_facts(project); });
        std::printf("facts ms=%.2f median=%.2f\n", facts_min, facts_median);

        workspace::set_project(project);
        workspace::open_document(first.id);
        const auto [app_min, app_median] = timed(runs, [&] { editor::app_state(); });
        std::printf("app ms=%.2f median=%.2f\n", app_min, app_median);
    } catch (const std::exception& error) {
        std::cerr << "\n  " << error.what() << "\n\n";
        return 1;
    }
    return 0;
}
