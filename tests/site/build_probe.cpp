// A build that kills itself at a chosen stage, so that a test can see what an interrupted build
// leaves behind: site_build_probe <engine folder> <project folder> <stage> <page index>.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/engine.hpp"
#include "projects/project.hpp"
#include "site/build.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: site_build_probe <engine> <project> <stage> <page>\n";
        return 2;
    }
    using namespace zabrel;
    engine::testing::set_dir(argv[1]);
    const std::string stage = argv[3];
    const std::size_t page = std::stoul(argv[4]);
    site::testing::set_stage_hook([&](std::string_view at, std::size_t index) {
        if (at == stage && index == page) std::raise(SIGKILL);
    });
    try {
        site::build_project(project::Project::load(argv[2]), site::Sinks::silent(), site::BuildOptions{1});
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
