// Builds a project's sites the way `zabrel build` does, for the whole-program comparison in
// site_vs_reference.sh when it builds with an engine folder other than the program's own:
//     site_build_bench <project folder> [--threads N] [--engine <engine folder>]
// Prints the build's lines to standard error and one summary line to standard output:
//     pages=<n> images=<n> encodes=<n> issues=<n> index_bytes=<n> seconds=<s>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/engine.hpp"
#include "base/error.hpp"
#include "projects/project.hpp"
#include "site/assets.hpp"
#include "site/build.hpp"

int main(int argc, char** argv) {
    using namespace zabrel;
    if (argc < 2) {
        std::cerr << "usage: site_build_bench <project> [--threads N] [--engine DIR]\n";
        return 2;
    }
    site::assets::init_image_library(argv[0]);
    site::BuildOptions options;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--threads") options.threads = static_cast<unsigned>(std::stoul(argv[i + 1]));
        if (flag == "--engine") engine::testing::set_dir(argv[i + 1]);
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        const auto project = project::Project::load(argv[1]);
        const auto result = site::build_project(project, site::Sinks::streams(std::cerr, std::cerr), options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t pages = 0;
        std::uintmax_t index_bytes = 0;
        for (const auto& document : result.documents) {
            pages += static_cast<std::size_t>(document.page_count());
            std::error_code ec;
            const auto size = std::filesystem::file_size(document.out() / "assets" / "search-index.js", ec);
            if (!ec) index_bytes += size;
        }
        std::size_t images = 0;
        for (const auto& document : result.documents)
            for (const auto& entry : std::filesystem::directory_iterator(document.out() / "img"))
                images += entry.is_regular_file() ? 1 : 0;
        std::printf("pages=%zu images=%zu encodes=%zu issues=%zu index_bytes=%ju seconds=%.3f\n", pages, images,
                    site::assets::conversions_done(), result.issues.size(), index_bytes, seconds);
    } catch (const std::exception& error) {
        std::cerr << "\n  " << error.what() << "\n\n";
        return 1;
    }
    return 0;
}
