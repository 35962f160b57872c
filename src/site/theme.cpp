#include "site/theme.hpp"

#include <cmath>
#include <set>

#include "base/engine.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/maths.hpp"
#include "base/utf8.hpp"

namespace zabrel::site::theme {

namespace fs = std::filesystem;

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

enum class Damaged { warn, quiet };

Json read_meta(Context& context, const fs::path& folder, Damaged damaged) {
    const fs::path file = folder / "theme.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return Json::object();
    std::optional<Json> data;
    try {
        data = json::try_parse(files::read(file));
    } catch (const FileError&) {
        data = std::nullopt;
    }
    if (!data) {
        if (damaged == Damaged::warn)
            context.warn("тема «" + folder.filename().string() + "»: theme.json повреждён");
        return Json::object();
    }
    return data->is_object() ? *data : Json::object();
}

std::string rule_block(std::string_view selector, std::string_view accent, std::string_view alpha,
                       std::string_view text) {
    std::string out(selector);
    out += " {\n  --accent: ";
    out += accent;
    out += ";\n  --accent-soft: ";
    out += accent;
    out += alpha;
    out += ";\n  --accent-text: ";
    out += text;
    out += ";\n}\n";
    return out;
}

}  // namespace

std::optional<Rgb> hex_to_rgb(std::string_view text) {
    std::string_view value = utf8::trim(text);
    while (!value.empty() && value.front() == '#') value.remove_prefix(1);
    std::string digits(value);
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    if (digits.size() != 6) return std::nullopt;
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(digits[2 * i]);
        const int low = hex_digit(digits[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        channels[i] = high * 16 + low;
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

std::string to_hex(Rgb colour) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "#";
    for (int c : {colour.r, colour.g, colour.b}) {
        out += DIGITS[(c >> 4) & 15];
        out += DIGITS[c & 15];
    }
    return out;
}

double relative_luminance(Rgb colour) {
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double contrast(Rgb a, Rgb b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    const double high = la > lb ? la : lb;
    const double low = la > lb ? lb : la;
    return (high + 0.05) / (low + 0.05);
}

Rgb lighten(Rgb colour, double amount) {
    auto channel = [amount](int c) { return static_cast<int>(maths::round_half_even(c + (255 - c) * amount)); };
    return Rgb{channel(colour.r), channel(colour.g), channel(colour.b)};
}

std::string readable_on_dark(Rgb colour, double required, Rgb background) {
    Rgb candidate = colour;
    for (int step = 0; step <= 20; ++step) {
        // step * 0.05 exactly as written, so that the ties of the rounding fall where they fall.
        candidate = lighten(colour, step * 0.05);
        if (contrast(candidate, background) >= required) break;
    }
    return to_hex(candidate);
}

Json theme_meta(Context& context, const fs::path& folder) {
    return read_meta(context, folder, Damaged::warn);
}

std::vector<fs::path> resolve_theme(Context& context, std::string_view name) {
    std::vector<fs::path> chain;
    std::set<std::string> seen;
    std::string current(name);
    const fs::path themes = engine::themes_dir();
    while (!current.empty() && !seen.contains(current)) {
        seen.insert(current);
        // Only a plain folder name can be a theme: "../x" must not reach outside the themes folder.
        const bool plain = current != "." && current != ".." && current.find('/') == std::string::npos &&
                           current.find('\\') == std::string::npos;
        std::error_code ec;
        if (!plain || !fs::is_directory(themes / current, ec)) {
            context.warn("тема «" + current + "» не найдена");
            break;
        }
        const fs::path folder = themes / current;
        chain.push_back(folder);
        current = json::text_field(theme_meta(context, folder), "extends");
    }
    if (chain.empty()) chain.push_back(themes / std::string(DEFAULT_THEME));
    return chain;
}

std::optional<fs::path> theme_file(const Context& context, std::string_view file) {
    for (const auto& folder : context.chain) {
        const fs::path path = folder / std::string(file);
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

std::string theme_styles(const Context& context) {
    std::string out;
    for (auto it = context.chain.rbegin(); it != context.chain.rend(); ++it) {
        const fs::path file = *it / "style.css";
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        if (!out.empty()) out += "\n\n";
        out += "/* тема: " + it->filename().string() + " */\n";
        out += utf8::repair(files::read(file));
    }
    return out;
}

std::string accent_css(Context& context, std::string_view accent) {
    const std::string value(utf8::trim(accent));
    const auto colour = hex_to_rgb(value);
    if (!colour) {
        if (!value.empty()) context.warn("цвет «" + value + "» не разобран, оставлен цвет темы");
        return {};
    }
    const std::string light = to_hex(*colour);
    const std::string dark_accent = readable_on_dark(*colour, 4.5);
    const std::string dark_text = readable_on_dark(*colour, 7.0);

    // A damaged theme.json was reported when the chain was resolved; it is not reported twice.
    std::string scheme;
    for (const auto& folder : context.chain) {
        scheme = json::text_field(read_meta(context, folder, Damaged::quiet), "base_scheme");
        if (!scheme.empty()) break;
    }
    std::string out = "\n/* фирменный цвет проекта */\n";
    if (scheme == "light") {
        out += rule_block(R"(:root, :root[data-theme="light"])", light, "14", light);
        out += rule_block(R"(:root[data-theme="dark"])", dark_accent, "26", dark_text);
    } else {
        out += rule_block(R"(:root, :root[data-theme="dark"])", dark_accent, "26", dark_text);
        out += rule_block(R"(:root[data-theme="light"])", light, "14", light);
    }
    return out;
}

}  // namespace zabrel::site::theme
