// The command line: help, version, build, new, desktop, or a project folder for the editor.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "projects/engine.hpp"

namespace {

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

int command_later() {
    die("Эта команда появится в следующей версии.");
}

}  // namespace

int main(int argc, char** argv) {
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
        return command_later();
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "\n  " << zabrel::kind_of(error) << ": " << error.what() << "\n\n";
        return 1;
    }
}
