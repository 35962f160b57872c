// The command line: help, version, build, new, desktop, or a project folder for the editor.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/engine.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/desktop.hpp"
#include "editor/server.hpp"
#include "projects/errors.hpp"
#include "projects/project.hpp"
#include "site/build.hpp"

namespace {

using zabrel::project::Project;

// The one way the command line stops on a problem: the message framed by empty lines.
[[noreturn]] void die(const std::string& message) {
    std::cout.flush();
    std::cerr << "\n  " << message << "\n\n";
    std::cerr.flush();
    std::exit(1);
}

std::string pad(const std::string& text, std::size_t width) {
    const std::size_t length = zabrel::utf8::length(text);
    return text + std::string(length < width ? width - length : 0, ' ');
}

void print_usage() {
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"zabrel", "открыть редактор на последнем проекте"},
        {"zabrel <папка>", "открыть редактор на этом проекте"},
        {"zabrel desktop [<папка>]", "открыть редактор в своём окне"},
        {"zabrel build <папка>", "собрать сайт документации"},
        {"zabrel new <папка> \"Название продукта\"", ""},
    };
    const std::size_t width = zabrel::utf8::length("zabrel desktop [<папка>]") + 2;
    std::cout << "Zabrel — конструктор пользовательской документации.\n\n";
    for (const auto& [invocation, description] : lines)
        std::cout << (description.empty() ? invocation : pad(invocation, width) + description) << "\n";
    std::cout << "\n";
}

int command_build(const std::vector<std::string>& args) {
    // Options may stand before or after the folder. An unknown one is refused rather than taken
    // for a folder or passed over: a CI job that misspells --strict must not believe it is on.
    bool strict = false;
    std::vector<std::string> folders;
    for (const auto& arg : args) {
        if (arg == "--strict") {
            strict = true;
        } else if (arg.starts_with("--")) {
            die("Неизвестный параметр команды build: " + arg + ". Есть только --strict");
        } else {
            folders.push_back(arg);
        }
    }
    const std::string folder = folders.empty() ? "." : folders[0];
    Project project;
    try {
        project = Project::load(folder);
        if (project.needs_migration()) project.migrate();
    } catch (const zabrel::NotFound& error) {
        die(error.what());
    } catch (const zabrel::Conflict& error) {
        die(error.what());
    }
    // What a program killed in the middle of a write left behind goes before the pages are read.
    zabrel::files::remove_stale_temporaries(project.root, 4);
    zabrel::site::BuildResult result;
    try {
        result = zabrel::site::build_project(project, zabrel::site::Sinks::streams(std::cout, std::cerr));
    } catch (const zabrel::Error& error) {
        // A document whose build stopped (a missing template, a page that is not UTF-8) keeps
        // its old site; the writer learns why.
        die(error.what());
    }
    if (strict) {
        // The summary line repeats the link problems it counts.
        std::size_t problems = 0;
        for (const auto& issue : result.issues)
            if (issue.kind != "summary") ++problems;
        if (problems > 0)
            die("Строгий режим: сборка нашла проблем: " + std::to_string(problems) + ", поэтому она завершена с ошибкой");
    }
    return 0;
}

int command_new(const std::string& program, const std::vector<std::string>& args) {
    if (args.size() < 2) die("Укажите папку и название: " + program + " new ./моя-справка \"Мой продукт\"");
    try {
        const Project project = Project::create(args[0], args[1]);
        std::cout << "\n  Проект создан: " << project.root.string() << "\n"
                  << "  Откройте его: " << program << " " << project.root.string() << "\n\n";
    } catch (const zabrel::AlreadyExists& error) {
        die(error.what());
    } catch (const zabrel::InvalidValue& error) {
        die(error.what());
    }
    return 0;
}

// The editor's port: always 8765. The tests' own build of the program (zabrel-test) may be given
// another in ZABREL_TEST_PORT, so that the tests run beside a writer's open editor and one another.
int editor_port() {
#ifdef ZABREL_TEST_BUILD
    if (const char* port = std::getenv("ZABREL_TEST_PORT"); port && *port) return std::atoi(port);
#endif
    return zabrel::editor::PORT;
}

int command_desktop(const std::vector<std::string>& args) {
    zabrel::editor::desktop::Options options{editor_port(), ""};
#ifdef ZABREL_TEST_BUILD
    // The tests speak to the server as the window does, with the window's mark.
    if (const char* mark = std::getenv("ZABREL_TEST_WINDOW_MARK"); mark && *mark) options.mark = mark;
#endif
    return zabrel::editor::desktop::main(args, options);
}

int command_editor(const std::vector<std::string>& args) {
    return zabrel::editor::run_browser(args, zabrel::editor::editor_routes(), editor_port());
}

}  // namespace

int main(int argc, char** argv) {
    // Output is written as UTF-8 bytes whatever the locale: nothing converts the streams here.
    const std::string program = argc > 0 ? argv[0] : "zabrel";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    try {
        if (command == "-h" || command == "--help" || command == "help") {
            print_usage();
            return 0;
        }
        if (command == "-v" || command == "--version" || command == "version") {
            std::cout << zabrel::engine::APP_NAME << " " << zabrel::engine::version() << "\n";
            return 0;
        }
        if (command == "build") return command_build(rest);
        if (command == "new") return command_new(program, rest);
        if (command == "desktop") return command_desktop(rest);
#ifdef ZABREL_PACKAGED
        // The packaged desktop build started with no arguments (from the menu) opens its window.
        if (args.empty()) return command_desktop({});
#endif
        return command_editor(args);
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "\n  " << zabrel::kind_of(error) << ": " << error.what() << "\n\n";
        return 1;
    }
}
