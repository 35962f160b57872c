#pragma once
// Markup cases kept as data: a file holds cases, each a line "=== name", the input lines, a line
// ".", the expected lines, and a line ".". Control pictures stand for what a text file cannot
// show: ␉ tab, ␍ CR, ␀ NUL, ␠ a space (where a trailing space matters).
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace markup_test {

struct Case {
    std::string file;
    std::string name;
    std::vector<std::string> input;
    std::vector<std::string> expected;
};

inline std::string visible_to_text(std::string line) {
    static const std::pair<std::string, std::string> pictures[] = {
        {"\u2409", "\t"}, {"\u240D", "\r"}, {"\u2400", std::string(1, '\0')}, {"\u2420", " "}};
    for (const auto& [picture, text] : pictures) {
        for (std::size_t at = line.find(picture); at != std::string::npos; at = line.find(picture, at + text.size()))
            line.replace(at, picture.size(), text);
    }
    return line;
}

inline std::vector<Case> load_cases(const std::string& file) {
    std::ifstream in(std::string(ZABREL_FIXTURES) + "/markup/" + file);
    if (!in) throw std::runtime_error("cannot open fixture " + file);
    std::vector<Case> cases;
    std::string line;
    enum { between, input, expected } state = between;
    while (std::getline(in, line)) {
        if (state == between) {
            if (line.rfind("=== ", 0) == 0) {
                cases.push_back({file, line.substr(4), {}, {}});
                state = input;
            }
        } else if (line == ".") {
            state = state == input ? expected : between;
        } else {
            (state == input ? cases.back().input : cases.back().expected).push_back(visible_to_text(line));
        }
    }
    if (state != between) throw std::runtime_error("unfinished case in " + file);
    return cases;
}

inline std::string joined(const std::vector<std::string>& lines, bool final_line_end) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    if (final_line_end) out += '\n';
    return out;
}

// A test name from a case name: letters and digits kept, the rest as '_'.
inline std::string test_name(const Case& c) {
    std::string out = c.file.substr(0, c.file.find('.')) + "_";
    for (char ch : c.name) out += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return out;
}

}  // namespace markup_test
