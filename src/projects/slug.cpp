#include "projects/slug.hpp"

#include <vector>

#include "base/html_entities.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"

namespace zabrel::slug {

const std::array<std::pair<char32_t, std::string_view>, 33> TRANSLIT = {{
    {U'а', "a"},  {U'б', "b"},  {U'в', "v"},  {U'г', "g"},   {U'д', "d"}, {U'е', "e"},  {U'ё', "e"},
    {U'ж', "zh"}, {U'з', "z"},  {U'и', "i"},  {U'й', "y"},   {U'к', "k"}, {U'л', "l"},  {U'м', "m"},
    {U'н', "n"},  {U'о', "o"},  {U'п', "p"},  {U'р', "r"},   {U'с', "s"}, {U'т', "t"},  {U'у', "u"},
    {U'ф', "f"},  {U'х', "h"},  {U'ц', "ts"}, {U'ч', "ch"},  {U'ш', "sh"}, {U'щ', "sch"}, {U'ъ', ""},
    {U'ы', "y"},  {U'ь', ""},   {U'э', "e"},  {U'ю', "yu"},  {U'я', "ya"},
}};

namespace {

// The Latin form of a lower-case letter of the table, or nothing for any other character.
const std::string_view* latin_of(char32_t c) {
    for (const auto& [cyrillic, latin] : TRANSLIT)
        if (cyrillic == c) return &latin;
    return nullptr;
}

// Lower-cased, transliterated, split at everything that is neither a table letter nor an ASCII
// letter or digit. Soft and hard signs vanish inside a word without splitting it.
std::vector<std::string> words_of(std::string_view value) {
    const std::string lower = utf8::to_lower(value);
    std::vector<std::string> words;
    std::string word;
    std::size_t i = 0;
    while (i < lower.size()) {
        const char32_t c = utf8::next(lower, i);
        if (const std::string_view* latin = latin_of(c)) {
            word += *latin;
        } else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
            word += static_cast<char>(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += separator;
        out += word;
    }
    return out;
}

}  // namespace

bool slug_ok(std::string_view text) {
    static const regex::Regex pattern{SLUG_OK};
    // Matched to the very end: "$" alone would also accept a name with a final line break.
    return utf8::is_valid(text) && pattern.full_match(text, regex::Subject::trusted);
}

std::string slugify(std::string_view value, std::string_view fallback) {
    std::string out = join(words_of(value), "-");
    // Only ASCII is left, so a byte is a character.
    if (out.size() > MAX_SLUG) out.resize(MAX_SLUG);
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return std::string(fallback);
    const auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

std::string anchor(std::string_view heading, std::string_view separator) {
    // Never shortened or trimmed: published pages already link to these anchors.
    std::string out = join(words_of(decode_html(heading)), separator);
    return out.empty() ? std::string("section") : out;
}

}  // namespace zabrel::slug
