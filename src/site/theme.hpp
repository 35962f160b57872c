#pragma once
// Site themes and the accent colour. Themes are folders of the engine's themes/ folder; a theme
// may extend another (theme.json "extends") and override only some of its files. The accent
// colour is picked by the writer against a light background; for dark backgrounds lighter
// shades are computed that keep the required contrast.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "site/site.hpp"

namespace zabrel::site::theme {

inline constexpr std::string_view DEFAULT_THEME = "default";

// ---- Colours (channels 0..255) ----------------------------------------------------------------
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb DARK_BACKGROUND{10, 10, 12};

// Leading number signs dropped; three digits doubled (abc → aabbcc); nothing unless six
// hexadecimal digits remain.
std::optional<Rgb> hex_to_rgb(std::string_view text);
// "#" and six lower-case hexadecimal digits.
std::string to_hex(Rgb colour);
// WCAG 2.0 relative luminance and contrast ratio.
double relative_luminance(Rgb colour);
double contrast(Rgb a, Rgb b);
// Each channel moved toward 255 by the amount (0..1), rounded halves to even.
Rgb lighten(Rgb colour, double amount);
// The first of the colour lightened by 0, 5, …, 100 % whose contrast with the background reaches
// the required one (white when none does), as to_hex.
std::string readable_on_dark(Rgb colour, double required, Rgb background = DARK_BACKGROUND);
// Each channel moved toward 0 by the amount (0..1), rounded halves to even.
Rgb darken(Rgb colour, double amount);
// The colour laid over the background with the opacity (0..1), each channel rounded.
Rgb blend(Rgb colour, double opacity, Rgb background);
// The lowest contrast of the colour with any of the backgrounds.
double least_contrast(Rgb colour, const std::vector<Rgb>& backgrounds);
enum class Shade { lighter, darker };
// The first of the colour lightened (or darkened) by 0, 5, …, 100 % whose contrast with every one
// of the backgrounds reaches the required one; white (or black) when none does.
Rgb readable_on(Rgb colour, double required, const std::vector<Rgb>& backgrounds, Shade shade);

// The opacities of --accent-soft, the accent's tint behind the current navigation item.
inline constexpr double LIGHT_TINT = 0x14 / 255.0;
inline constexpr double DARK_TINT = 0x26 / 255.0;

// The backgrounds a theme paints text on in each mode (theme.json "backgrounds": {"light": [...],
// "dark": [...]}, from the first theme of the chain that gives them), the page's own first.
// Without them: white for light, (10, 10, 12) for dark.
struct Backgrounds {
    std::vector<Rgb> light;
    std::vector<Rgb> dark;
};
Backgrounds theme_backgrounds(Context& context);

// ---- Themes -----------------------------------------------------------------------------------
// The theme's theme.json object; empty when missing or not an object. A file that is not JSON
// gives empty and the warning "тема «{name}»: theme.json повреждён".
Json theme_meta(Context& context, const std::filesystem::path& folder);
// The chain of theme folders, the named theme first and its farthest ancestor last. A missing
// theme warns "тема «{name}» не найдена" and ends the chain; a repeated name ends it silently;
// an empty chain is the default theme alone.
std::vector<std::filesystem::path> resolve_theme(Context& context, std::string_view name);
// The file from the first theme of context.chain that has it, or nothing.
std::optional<std::filesystem::path> theme_file(const Context& context, std::string_view file);
// The style sheets of the chain, parents first, each under "/* тема: {name} */".
std::string theme_styles(const Context& context);
// The accent colour rules for a light and a dark mode, or empty text (the theme's colours stay).
// An accent that is not a colour warns "цвет «{value}» не разобран, оставлен цвет темы". Text
// in the accent keeps 4.5:1 in light mode and 7:1 in dark mode against every background the theme
// paints and against the accent's own tint: a light accent gets a darker shade for text, and the
// build says so once (a note, not a problem: the site stays readable).
std::string accent_css(Context& context, std::string_view accent);

}  // namespace zabrel::site::theme
