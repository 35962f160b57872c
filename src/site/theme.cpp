/*
 * Finds the folders of a theme and the themes it extends, reads their files, and derives the
 * accent colours of a site as CSS. resolve_theme only returns the chain; theme_file, theme_styles,
 * theme_backgrounds and accent_css read context.chain, so it has to be filled before they are
 * called. The colour functions work on 0–255 channels: accent_css takes the grounds from
 * theme_backgrounds and has readable_on shift the accent in steps until its contrast on them
 * suffices. A theme.json is parsed again at each use, and problems go to the Context as warnings.
 */
#include "site/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light. Dark channels
// take the straight segment: 10 / 255 = 0.0392 still does, 11 / 255 = 0.0431 takes the power.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// What read_meta does about a theme.json that exists but cannot be read or parsed.
enum class Damaged { warn, quiet };

// Gives an object in every case, so callers look up fields without checking the type. A missing
// file and valid JSON of another type both yield an empty object without a warning.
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

// The alpha is two hex digits glued to the accent, so the accent must be in the six-digit form
// to_hex gives: "#336699" and "14" make "#33669914", an opacity of 20 / 255.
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

// Accepts three or six hex digits, with or without leading "#" and surrounding blanks; other
// lengths and non-hex characters give nothing.
std::optional<Rgb> hex_to_rgb(std::string_view text) {
    std::string_view value = utf8::trim(text);
    while (!value.empty() && value.front() == '#') value.remove_prefix(1);
    std::string digits(value);
    // The short form doubles each digit: "#fa0" becomes "ffaa00", hence {255, 170, 0}.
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

// Channels must lie in 0–255: only the low eight bits are written.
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

// The order of the arguments does not matter. The ratio runs from 1 for equal luminance to 1.05 /
// 0.05 = 21 for black and white.
double contrast(Rgb a, Rgb b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    const double high = la > lb ? la : lb;
    const double low = la > lb ? lb : la;
    return (high + 0.05) / (low + 0.05);
}

// Moves each channel towards 255 by the given share of the distance: 100 at 0.2 becomes 131.
// Amount 0 returns the colour itself, amount 1 white.
Rgb lighten(Rgb colour, double amount) {
    auto channel = [amount](int c) { return static_cast<int>(maths::round_half_even(c + (255 - c) * amount)); };
    return Rgb{channel(colour.r), channel(colour.g), channel(colour.b)};
}

// Black on black with 4.5 required fails at step 9 (#737373, about 4.43) and stops at step 10
// (#808080, about 5.32).
std::string readable_on_dark(Rgb colour, double required, Rgb background) {
    Rgb candidate = colour;
    for (int step = 0; step <= 20; ++step) {
        // step * 0.05 exactly as written, so that the ties of the rounding fall where they fall.
        candidate = lighten(colour, step * 0.05);
        if (contrast(candidate, background) >= required) break;
    }
    return to_hex(candidate);
}

Rgb darken(Rgb colour, double amount) {
    auto channel = [amount](int c) { return static_cast<int>(maths::round_half_even(c - c * amount)); };
    return Rgb{channel(colour.r), channel(colour.g), channel(colour.b)};
}

Rgb blend(Rgb colour, double opacity, Rgb background) {
    auto channel = [opacity](int over, int under) {
        return static_cast<int>(maths::round_half_even(over * opacity + under * (1 - opacity)));
    };
    return Rgb{channel(colour.r, background.r), channel(colour.g, background.g), channel(colour.b, background.b)};
}

double least_contrast(Rgb colour, const std::vector<Rgb>& backgrounds) {
    // 21 is the highest possible ratio, so the first background can only lower it; an empty list
    // meets any requirement up to 21.
    double least = 21.0;
    for (const Rgb& background : backgrounds) least = std::min(least, contrast(colour, background));
    return least;
}

// Takes the first of 21 steps that reads on all backgrounds, hence the smallest change. If none
// does, the result is the last step, pure white or black, and may still miss the requirement.
Rgb readable_on(Rgb colour, double required, const std::vector<Rgb>& backgrounds, Shade shade) {
    Rgb candidate = colour;
    for (int step = 0; step <= 20; ++step) {
        // Each step starts from the original colour, so rounding errors do not add up and step 0
        // leaves it unchanged.
        candidate = shade == Shade::lighter ? lighten(colour, step * 0.05) : darken(colour, step * 0.05);
        if (least_contrast(candidate, backgrounds) >= required) break;
    }
    return candidate;
}

Json theme_meta(Context& context, const fs::path& folder) {
    return read_meta(context, folder, Damaged::warn);
}

// The named theme comes first, followed by what it extends.
std::vector<fs::path> resolve_theme(Context& context, std::string_view name) {
    std::vector<fs::path> chain;
    std::set<std::string> seen;
    std::string current(name);
    const fs::path themes = engine::themes_dir();
    // `seen` ends a circle without a warning: "a" extending "b" extending "a" gives a, b.
    while (!current.empty() && !seen.contains(current)) {
        seen.insert(current);
        // Only a plain folder name can be a theme: "../x" must not reach outside the themes folder.
        const bool plain = current != "." && current != ".." && current.find('/') == std::string::npos &&
                           current.find('\\') == std::string::npos;
        std::error_code ec;
        if (!plain || !fs::is_directory(themes / current, ec)) {
            context.warn("тема «" + current + "» не найдена");
            // A missing parent keeps the themes found so far.
            break;
        }
        const fs::path folder = themes / current;
        chain.push_back(folder);
        current = json::text_field(theme_meta(context, folder), "extends");
    }
    // Reached for an empty name or a first theme that was not found. The default folder is added
    // without checking that it exists or following its "extends".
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
    // Base theme first, so that at equal specificity the rules of the extending theme come later
    // and win.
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

Backgrounds theme_backgrounds(Context& context) {
    Backgrounds out;
    for (const auto& folder : context.chain) {
        const Json meta = read_meta(context, folder, Damaged::quiet);
        const auto it = meta.find("backgrounds");
        // The nearest theme with a "backgrounds" object decides both modes; nothing is merged. If
        // it lists only "light", dark falls back to DARK_BACKGROUND even when a parent lists dark
        // colours.
        if (it == meta.end() || !it->is_object()) continue;
        auto colours = [&](const char* mode) {
            std::vector<Rgb> list;
            const auto entry = it->find(mode);
            if (entry != it->end() && entry->is_array())
                for (const auto& value : *entry)
                    if (value.is_string())
                        if (const auto colour = hex_to_rgb(value.get<std::string>())) list.push_back(*colour);
            return list;
        };
        out.light = colours("light");
        out.dark = colours("dark");
        break;
    }
    // Neither list may stay empty: accent_css takes the front of both.
    if (out.light.empty()) out.light = {Rgb{255, 255, 255}};
    if (out.dark.empty()) out.dark = {DARK_BACKGROUND};
    return out;
}

std::string accent_css(Context& context, std::string_view accent) {
    const std::string value(utf8::trim(accent));
    const auto colour = hex_to_rgb(value);
    if (!colour) {
        if (!value.empty()) context.warn("цвет «" + value + "» не разобран, оставлен цвет темы");
        return {};
    }
    const Backgrounds backgrounds = theme_backgrounds(context);
    const std::string light = to_hex(*colour);
    // Text in the accent is drawn on the page's backgrounds and on the accent's own tint (the
    // current navigation item): a shade is taken that reads on the darkest of them.
    std::vector<Rgb> light_grounds = backgrounds.light;
    light_grounds.push_back(blend(*colour, LIGHT_TINT, backgrounds.light.front()));
    const Rgb light_text = readable_on(*colour, 4.5, light_grounds, Shade::darker);
    // Has to come before the dark grounds, because the dark tint is made from this lightened
    // accent, not from the writer's colour.
    const Rgb dark_accent_rgb = readable_on(*colour, 4.5, backgrounds.dark, Shade::lighter);
    std::vector<Rgb> dark_grounds = backgrounds.dark;
    dark_grounds.push_back(blend(dark_accent_rgb, DARK_TINT, backgrounds.dark.front()));
    const std::string dark_accent = to_hex(dark_accent_rgb);
    // Searches again from the original colour, with the stricter 7.0 and the tint among the
    // grounds. In the light scheme the accent itself stays as given and only its text shade
    // changes.
    const std::string dark_text = to_hex(readable_on(*colour, 7.0, dark_grounds, Shade::lighter));
    if (light_text != *colour && !context.accent_noted) {
        // Said once per build, as a note: the derived shade keeps the site readable, so the
        // writer's colour is no reason to hold a publication back.
        context.accent_noted = true;
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", least_contrast(*colour, light_grounds));
        char fixed[32];
        std::snprintf(fixed, sizeof fixed, "%.2f", least_contrast(light_text, light_grounds));
        context.say("фирменный цвет " + light + " плохо читается на светлом фоне (" + ratio +
                    ":1), для текста светлой темы взят оттенок темнее " + to_hex(light_text) + " (" + fixed + ":1)");
    }

    // A damaged theme.json was reported when the chain was resolved; it is not reported twice.
    std::string scheme;
    for (const auto& folder : context.chain) {
        scheme = json::text_field(read_meta(context, folder, Damaged::quiet), "base_scheme");
        if (!scheme.empty()) break;
    }
    std::string out = "\n/* фирменный цвет проекта */\n";
    const std::string light_shade = to_hex(light_text);
    // The base scheme's block also covers plain :root, so a page without data-theme gets its
    // colours. Any value other than "light", or none, makes dark the base.
    if (scheme == "light") {
        out += rule_block(R"(:root, :root[data-theme="light"])", light, "14", light_shade);
        out += rule_block(R"(:root[data-theme="dark"])", dark_accent, "26", dark_text);
    } else {
        out += rule_block(R"(:root, :root[data-theme="dark"])", dark_accent, "26", dark_text);
        out += rule_block(R"(:root[data-theme="light"])", light, "14", light_shade);
    }
    return out;
}

}  // namespace zabrel::site::theme
