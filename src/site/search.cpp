#include "site/search.hpp"

#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "site/site.hpp"

namespace zabrel::site::search {

namespace fs = std::filesystem;

namespace {

// ---- Words -------------------------------------------------------------------------------------

// The letters and digits the theme's script takes for word characters.
bool word_char(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xB5 ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x24F) ||
           (c >= 0x370 && c <= 0x3FF) || (c >= 0x400 && c <= 0x52F);
}

char32_t fold_char(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    c = utf8::lower(c);
    return c == U'ё' ? U'е' : c;
}

// Basic Cyrillic (U+0400 to U+045F) folded without the character tables: the words of a Russian
// site are nearly all of it, and this runs over every word the site has.
char32_t fold_cyrillic(char32_t c) {
    if (c == 0x401 || c == 0x451) return U'е';
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c < 0x410) return c + 0x50;
    return c;
}

template <typename Each>
void for_each_word(std::string_view text, Each each) {
    std::string word;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = p[i];
        char32_t c;
        if (byte < 0x80) {
            if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
                word += static_cast<char>(byte);
            } else if (byte >= 'A' && byte <= 'Z') {
                word += static_cast<char>(byte + 32);
            } else if (!word.empty()) {
                each(word);
                word.clear();
            }
            ++i;
            continue;
        }
        if ((byte == 0xD0 || byte == 0xD1) && i + 1 < text.size() && (p[i + 1] & 0xC0) == 0x80 &&
            (byte == 0xD0 || p[i + 1] < 0xA0)) {
            c = fold_cyrillic(static_cast<char32_t>((byte & 0x1F) << 6 | (p[i + 1] & 0x3F)));
            word += static_cast<char>(0xC0 | (c >> 6));
            word += static_cast<char>(0x80 | (c & 0x3F));
            i += 2;
            continue;
        }
        c = utf8::next(text, i);
        if (word_char(c)) {
            utf8::append(word, fold_char(c));
        } else if (!word.empty()) {
            each(word);
            word.clear();
        }
    }
    if (!word.empty()) each(word);
}

// ---- The stemmer of the theme's script --------------------------------------------------------

using U32 = std::u32string;

bool is_vowel(char32_t c) {
    return std::u32string_view(U"аеиоуыэюя").find(c) != std::u32string_view::npos;
}

std::vector<U32> by_length(std::u32string_view list) {
    std::vector<U32> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto space = list.find(U' ', at);
        const auto end = space == std::u32string_view::npos ? list.size() : space;
        out.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    std::stable_sort(out.begin(), out.end(), [](const U32& a, const U32& b) { return a.size() > b.size(); });
    return out;
}

struct Endings {
    std::vector<U32> gerund_aya = by_length(U"в вши вшись");
    std::vector<U32> gerund = by_length(U"ив ивши ившись ыв ывши ывшись");
    std::vector<U32> adjective =
        by_length(U"ее ие ые ое ими ыми ей ий ый ой ем им ым ом его ого ему ому их ых ую юю ая яя ою ею");
    std::vector<U32> participle_aya = by_length(U"ем нн вш ющ щ");
    std::vector<U32> participle = by_length(U"ивш ывш ующ");
    std::vector<U32> reflexive = by_length(U"ся сь");
    std::vector<U32> verb_aya = by_length(U"ла на ете йте ли й л ем н ло но ет ют ны ть ешь нно");
    std::vector<U32> verb =
        by_length(U"ила ыла ена ейте уйте ите или ыли ей уй ил ыл им ым ен ило ыло ено ят ует уют ит ыт ены ить ыть ишь ую ю");
    std::vector<U32> noun =
        by_length(U"а ев ов ие ье е иями ями ами еи ии и ией ей ой ий й иям ям ием ем ам ом о у ах иях ях ы ь ию ью ю ия ья я");
    std::vector<U32> derivational = by_length(U"ост ость");
    std::vector<U32> superlative = by_length(U"ейш ейше");
};

const Endings& endings() {
    static const Endings ENDINGS;
    return ENDINGS;
}

bool ends_with(const U32& text, const U32& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::optional<U32> strip(const U32& tail, const std::vector<U32>& list, bool after_aya) {
    for (const auto& end : list) {
        if (tail.size() < end.size()) continue;
        const std::size_t cut = tail.size() - end.size();
        if (cut < (after_aya ? 1u : 0u) || tail.compare(cut, end.size(), end) != 0) continue;
        if (after_aya && tail[cut - 1] != U'а' && tail[cut - 1] != U'я') continue;
        return tail.substr(0, cut);
    }
    return std::nullopt;
}

std::optional<U32> strip_either(const U32& tail, const std::vector<U32>& plain, const std::vector<U32>& after_aya) {
    auto a = strip(tail, plain, false);
    auto b = strip(tail, after_aya, true);
    if (!a) return b;
    if (!b) return a;
    return a->size() <= b->size() ? a : b;
}

std::size_t region_after(const U32& word, std::size_t from) {
    for (std::size_t i = from + 1; i < word.size(); ++i)
        if (!is_vowel(word[i]) && is_vowel(word[i - 1])) return i + 1;
    return word.size();
}

bool has_cyrillic(const U32& word) {
    for (char32_t c : word)
        if (c >= U'а' && c <= U'я') return true;
    return false;
}

U32 stem_u32(const U32& word) {
    if (!has_cyrillic(word) || word.size() < 3) return word;
    const Endings& e = endings();
    std::size_t rv = 0;
    while (rv < word.size() && !is_vowel(word[rv])) ++rv;
    ++rv;
    if (rv >= word.size()) return word;
    const U32 head = word.substr(0, rv);
    U32 tail = word.substr(rv);
    // Empty results count as none where the script tests them with "||".
    auto truthy = [](const std::optional<U32>& v) { return v && !v->empty(); };
    std::optional<U32> t = strip_either(tail, e.gerund, e.gerund_aya);
    if (!t) {
        if (auto r = strip(tail, e.reflexive, false); truthy(r)) tail = *r;
        t = strip(tail, e.adjective, false);
        if (t) {
            if (auto p = strip_either(*t, e.participle, e.participle_aya); truthy(p)) t = p;
        } else {
            t = strip_either(tail, e.verb, e.verb_aya);
            if (!t) t = strip(tail, e.noun, false);
        }
    }
    if (t) tail = *t;
    if (!tail.empty() && tail.back() == U'и') tail.pop_back();
    const std::size_t r2 = region_after(word, region_after(word, 0) - 1);
    for (const auto& end : e.derivational) {
        if (ends_with(tail, end) && head.size() + tail.size() - end.size() >= r2) {
            tail.resize(tail.size() - end.size());
            break;
        }
    }
    const auto sup = strip(tail, e.superlative, false);
    if (sup) tail = *sup;
    if (ends_with(tail, U"нн")) tail.pop_back();
    else if (!sup && !tail.empty() && tail.back() == U'ь') tail.pop_back();
    return head + tail;
}

// ---- JSON and numbers -----------------------------------------------------------------------

// A JSON string as the house's compact form writes it: non-ASCII as itself, the two-character
// escapes for quote, backslash, \b \f \n \r \t, other control characters as \u00XX.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, from, i - from);
        from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 15];
        }
    }
    out.append(text, from, std::string_view::npos);
    out += '"';
}

// Where a word stands on a page, as the script weighs it; body words also count (up to 255).
constexpr std::uint32_t TITLE = 1, HEADING = 2, SUMMARY = 4, SECTION = 8, BODY = 16;
constexpr std::uint32_t COUNT_SHIFT = 5, MAX_COUNT = 255;

using PageWords = std::unordered_map<std::string, std::uint32_t>;

void add_words(PageWords& out, std::string_view text, std::uint32_t field) {
    for_each_word(text, [&](const std::string& word) {
        std::uint32_t& value = out[word];
        if (field == BODY) {
            const std::uint32_t count = std::min(MAX_COUNT, (value >> COUNT_SHIFT) + 1);
            value = (value & 31) | BODY | count << COUNT_SHIFT;
        } else {
            value |= field;
        }
    });
}

// Sorted lines "key\tposition,position" of the search file.
std::string index_lines(const std::map<std::string, std::vector<std::size_t>>& entries) {
    std::string out;
    for (const auto& [key, positions] : entries) {
        if (!out.empty()) out += '\n';
        out += key;
        out += '\t';
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (i) out += ',';
            out += std::to_string(positions[i]);
        }
    }
    return out;
}

}  // namespace

std::string fold(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size();) utf8::append(out, fold_char(utf8::next(word, i)));
    return out;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    for_each_word(text, [&](const std::string& word) { out.push_back(word); });
    return out;
}

std::string stem(std::string_view word) {
    return utf8::from_u32(stem_u32(utf8::to_u32(word)));
}

void append_number(std::string& out, std::uint64_t value) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>(value & 31);
        value >>= 5;
    } while (value != 0);
    while (n > 1) out += static_cast<char>(MORE_DIGIT + digits[--n]);
    out += static_cast<char>(LAST_DIGIT + digits[0]);
}

// ---- Morphology ---------------------------------------------------------------------------------

namespace {

// The dictionary files looked for, in order.
const std::array<std::pair<const char*, const char*>, 3> DICTIONARIES = {{
    {"/usr/share/hunspell/ru_RU.aff", "/usr/share/hunspell/ru_RU.dic"},
    {"/usr/share/myspell/dicts/ru_RU.aff", "/usr/share/myspell/dicts/ru_RU.dic"},
    {"/usr/share/myspell/ru_RU.aff", "/usr/share/myspell/ru_RU.dic"},
}};

// Bumped when the way forms become terms changes, so that an older cache is not trusted.
constexpr std::string_view CACHE_VERSION = "terms-v1";

std::optional<std::pair<fs::path, fs::path>> dictionary_files() {
    for (const auto& [aff, dic] : DICTIONARIES) {
        std::error_code ec;
        if (fs::is_regular_file(aff, ec) && fs::is_regular_file(dic, ec)) return std::pair{fs::path(aff), fs::path(dic)};
    }
    return std::nullopt;
}

// What the cache was made with: the rules' version and the dictionary's size and time.
std::string cache_identity() {
    std::string out(CACHE_VERSION);
    if (const auto files = dictionary_files()) {
        std::error_code ec;
        out += " " + std::to_string(fs::file_size(files->second, ec));
        const auto time = fs::last_write_time(files->second, ec);
        out += " " + std::to_string(time.time_since_epoch().count());
    } else {
        out += " none";
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

struct Morphology::Dictionary {
    Hunspell speller;
    Dictionary(const fs::path& aff, const fs::path& dic) : speller(aff.c_str(), dic.c_str()) {}

    // Whether the word is a dictionary word that is its own lemma (an infinitive, a nominative).
    bool is_lemma(const std::string& word) {
        if (!speller.spell(word)) return false;
        for (const auto& lemma : speller.stem(word))
            if (lemma == word) return true;
        return false;
    }

    // The infinitive of a singular imperative ("выбери" → "выбрать", "укажи" → "указать",
    // "нажми" → "нажать", "введи" → "ввести", "перейди" → "перейти"): the dictionary gives the
    // singular imperative as the lemma of the plural one, and the verb's stem alternates.
    std::optional<std::string> infinitive_of_imperative(const std::string& imperative) {
        std::string base = imperative;
        for (std::string_view end : {"и", "ь", "й"})
            if (ends_with(base, end)) {
                base.resize(base.size() - end.size());
                break;
            }
        if (base.size() == imperative.size() || base.size() < 4) return std::nullopt;
        struct Swap {
            std::string_view from, to;
        };
        // Alternations at the end of the present stem, and the infinitive endings after it.
        static const Swap SWAPS[] = {
            {"бер", "бра"}, {"дер", "дра"}, {"пер", "пра"}, {"зов", "зва"}, {"жм", "жа"}, {"жн", "жа"},
            {"шл", "сла"}, {"йд", "йти"}, {"ед", "ести"}, {"ет", "ести"}, {"ж", "за"}, {"ш", "са"},
            {"ч", "та"}, {"щ", "ста"}, {"", ""}};
        static const std::string_view ENDS[] = {"ить", "ать", "ять", "еть", "ть", "ти", "уть", "оть"};
        for (const auto& swap : SWAPS) {
            if (!ends_with(base, swap.from)) continue;
            const std::string stem = base.substr(0, base.size() - swap.from.size()) + std::string(swap.to);
            if (ends_with(stem, "ти") && is_lemma(stem)) return stem;
            for (std::string_view end : ENDS) {
                const std::string candidate = stem + std::string(end);
                if (is_lemma(candidate)) return candidate;
            }
        }
        return std::nullopt;
    }

    // The perfective of an imperfective infinitive ("выбирать" → "выбрать", "указывать" →
    // "указать", "нажимать" → "нажать", "настраивать" → "настроить", "сохранять" →
    // "сохранить", "создавать" → "создать", "запускать" → "запустить", "добавлять" →
    // "добавить", "устанавливать" → "установить"), when the dictionary has it.
    std::optional<std::string> perfective_of(const std::string& verb) {
        struct Swap {
            std::string_view from, to;
        };
        // Only suffixes that mark the imperfective: "выбрать" itself must not become "выбрить".
        // Longer suffixes first; the first candidate the dictionary has wins.
        static const Swap SWAPS[] = {
            {"авливать", "овить"}, {"ачивать", "атить"}, {"аивать", "оить"}, {"ывать", "ать"}, {"ывать", "ыть"},
            {"ивать", "ить"},      {"авать", "ать"},     {"скать", "стить"}, {"ирать", "рать"}, {"имать", "ать"},
            {"инать", "ать"},      {"влять", "вить"},    {"щать", "тить"},   {"ять", "ить"},    {"чать", "чить"},
            {"шать", "шить"}};
        for (const auto& swap : SWAPS) {
            // Letters (two bytes each) before the suffix: three before a long one ("выб|ирать"),
            // four before a short one, so that "стоять" is no "стоить".
            const std::size_t before = swap.from.size() >= 8 ? 6 : 8;
            if (!ends_with(verb, swap.from) || verb.size() < swap.from.size() + before) continue;
            const std::string candidate = verb.substr(0, verb.size() - swap.from.size()) + std::string(swap.to);
            if (is_lemma(candidate)) return candidate;
        }
        return std::nullopt;
    }

    std::vector<std::string> terms(const std::string& form) {
        std::vector<std::string> out;
        if (!speller.spell(form)) return out;
        const bool imperative = ends_with(form, "ите") || ends_with(form, "йте") || ends_with(form, "ьте");
        for (std::string lemma : speller.stem(form)) {
            lemma = fold(lemma);
            std::optional<std::string> verb;
            if (imperative && lemma != form) verb = infinitive_of_imperative(lemma);
            if (verb) lemma = *verb;
            else if (ends_with(lemma, "ть"))
                if (const auto perfective = perfective_of(lemma)) lemma = *perfective;
            if (std::find(out.begin(), out.end(), lemma) == out.end()) out.push_back(lemma);
        }
        return out;
    }
};

Morphology::Morphology(fs::path cache_file) : m_cache_file(std::move(cache_file)) {
    if (m_cache_file.empty()) return;
    std::string text;
    try {
        text = files::read(m_cache_file);
    } catch (const FileError&) {
        return;  // no cache yet
    }
    // "{identity}\n" then "form\tterm term…\n" lines; a cache of other rules is not used.
    const auto first = text.find('\n');
    if (first == std::string::npos || text.compare(0, first, cache_identity()) != 0) return;
    for (std::size_t at = first + 1; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::vector<std::string> terms;
        for (std::size_t from = tab + 1; from <= line.size();) {
            auto space = line.find(' ', from);
            if (space == std::string_view::npos) space = line.size();
            if (space > from) terms.emplace_back(line.substr(from, space - from));
            from = space + 1;
        }
        if (!terms.empty()) m_forms.emplace(std::string(line.substr(0, tab)), std::move(terms));
    }
}

Morphology::~Morphology() = default;

bool Morphology::has_dictionary() {
    if (!m_dictionary_tried) {
        m_dictionary_tried = true;
        if (const auto files = dictionary_files()) m_dictionary = std::make_unique<Dictionary>(files->first, files->second);
    }
    return m_dictionary != nullptr;
}

std::vector<std::string> Morphology::look_up(const std::string& form) {
    std::vector<std::string> terms;
    bool cyrillic = false;
    for (std::size_t i = 0; i < form.size() && !cyrillic;) {
        const char32_t c = utf8::next(form, i);
        cyrillic = c >= U'а' && c <= U'я';
    }
    if (cyrillic && has_dictionary()) terms = m_dictionary->terms(form);
    if (terms.empty()) terms.push_back(form);
    return terms;
}

const std::vector<std::string>& Morphology::terms(const std::string& form) {
    if (const auto it = m_forms.find(form); it != m_forms.end()) return it->second;
    m_changed = true;
    return m_forms.emplace(form, look_up(form)).first->second;
}

void Morphology::save() {
    if (!m_changed || m_cache_file.empty()) return;
    std::string text = cache_identity() + "\n";
    for (const auto& [form, terms] : m_forms) {
        text += form;
        text += '\t';
        for (std::size_t i = 0; i < terms.size(); ++i) {
            if (i) text += ' ';
            text += terms[i];
        }
        text += '\n';
    }
    // The cache only saves time: a folder that cannot be written leaves the build as it is.
    try {
        files::make_folders(m_cache_file.parent_path());
        files::write_atomic(m_cache_file, text);
        m_changed = false;
    } catch (const FileError&) {
    }
}

// ---- The two files ------------------------------------------------------------------------------

Files search_files(const render::Document& document, Morphology& morphology, unsigned threads) {
    // The page index is written directly rather than through a JSON tree, and the plain texts made
    // a batch of pages at a time: the index of thousands of pages is tens of megabytes, and neither
    // a tree nor all the texts at once should hold it a second time. The words of each page are
    // counted in the same batch.
    constexpr std::size_t BATCH = 256;
    const std::size_t count = document.pages.size();
    std::size_t size = 64;
    for (const auto& page : document.pages) {
        size += page.html.size() + page.title.size() + page.summary.size() + page.url.size() + 160;
        for (const auto& entry : page.toc) size += entry.id.size() + entry.name.size() + 16;
    }
    Files files;
    std::string& out = files.index;
    out.reserve(size);
    out += "window.__HELP_INDEX=[";
    std::vector<std::string> bodies;
    std::vector<PageWords> counted(count);
    for (std::size_t first = 0; first < count; first += BATCH) {
        const std::size_t batch = std::min(BATCH, count - first);
        bodies.assign(batch, std::string());
        threads::for_each_index(batch, threads, [&](std::size_t i) {
            const auto& page = document.pages[first + i];
            bodies[i] = strip_tags(page.html);
            PageWords& words = counted[first + i];
            add_words(words, page.title, TITLE);
            for (const auto& entry : page.toc) add_words(words, entry.name, HEADING);
            add_words(words, page.summary, SUMMARY);
            add_words(words, document.sections[page.section].title_or_id(), SECTION);
            add_words(words, bodies[i], BODY);
        });
        for (std::size_t i = 0; i < batch; ++i) {
            const auto& page = document.pages[first + i];
            out += first + i ? ",{\"u\":" : "{\"u\":";
            append_json_string(out, page.url);
            out += ",\"t\":";
            append_json_string(out, page.title);
            out += ",\"s\":";
            append_json_string(out, document.sections[page.section].title_or_id());
            out += ",\"d\":";
            append_json_string(out, page.summary);
            out += ",\"h\":[";
            for (std::size_t h = 0; h < page.toc.size(); ++h) {
                out += h ? ",{\"i\":" : "{\"i\":";
                append_json_string(out, page.toc[h].id);
                out += ",\"n\":";
                append_json_string(out, page.toc[h].name);
                out += "}";
            }
            out += "],\"b\":";
            append_json_string(out, bodies[i]);
            out += "}";
        }
    }
    out += "];";

    // Terms: every form's terms; a page's value for a term is the union of its forms' fields and
    // the sum of their body counts. Terms are numbered as they come and sorted at the end; each
    // form is asked about once.
    std::unordered_map<std::string, std::uint32_t> term_id;
    std::vector<std::string> term_names;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> posted_by_id;
    std::unordered_map<std::string, std::vector<std::uint32_t>> form_terms;
    std::map<std::string, std::vector<std::string>> forms;  // forms whose terms are not the form alone
    auto ids_of = [&](const std::string& form) -> const std::vector<std::uint32_t>& {
        if (const auto it = form_terms.find(form); it != form_terms.end()) return it->second;
        const auto& terms = morphology.terms(form);
        if (terms.size() != 1 || terms[0] != form) forms.emplace(form, terms);
        std::vector<std::uint32_t> ids;
        for (const auto& term : terms) {
            const auto [it, added] = term_id.emplace(term, static_cast<std::uint32_t>(term_names.size()));
            if (added) {
                term_names.push_back(term);
                posted_by_id.emplace_back();
            }
            ids.push_back(it->second);
        }
        return form_terms.emplace(form, std::move(ids)).first->second;
    };
    std::unordered_map<std::uint32_t, std::uint32_t> values;
    for (std::size_t p = 0; p < count; ++p) {
        values.clear();
        for (const auto& [form, value] : counted[p]) {
            for (const std::uint32_t id : ids_of(form)) {
                std::uint32_t& v = values[id];
                const std::uint32_t body = std::min(MAX_COUNT, (v >> COUNT_SHIFT) + (value >> COUNT_SHIFT));
                v = ((v | value) & 31) | body << COUNT_SHIFT;
            }
        }
        PageWords().swap(counted[p]);
        for (const auto& [id, value] : values) posted_by_id[id].emplace_back(static_cast<std::uint32_t>(p), value);
    }
    morphology.save();
    std::vector<std::uint32_t> order(term_names.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return term_names[a] < term_names[b]; });
    std::map<std::string, std::size_t> index_of;
    for (std::size_t k = 0; k < order.size(); ++k) index_of.emplace(term_names[order[k]], k);
    std::string& terms = files.terms;
    terms += "window.__HELP_TERMS={\"v\":1,\"pages\":[";
    for (std::size_t p = 0; p < count; ++p) {
        const auto& page = document.pages[p];
        terms += p ? ",[" : "[";
        append_json_string(terms, page.url);
        terms += ',';
        append_json_string(terms, page.title);
        terms += ',';
        append_json_string(terms, document.sections[page.section].title_or_id());
        terms += ',';
        append_json_string(terms, page.summary);
        terms += ",[";
        for (std::size_t h = 0; h < page.toc.size(); ++h) {
            if (h) terms += ',';
            append_json_string(terms, page.toc[h].id);
            terms += ',';
            append_json_string(terms, page.toc[h].name);
        }
        terms += "]]";
    }
    terms += "],\"terms\":";
    std::string list, posted;
    for (const std::uint32_t id : order) {
        if (!list.empty()) {
            list += '\n';
            posted += ' ';
        }
        list += term_names[id];
        const auto& entries = posted_by_id[id];
        std::uint32_t previous = 0;
        for (const auto& [page, value] : entries) {
            append_number(posted, page - previous);
            append_number(posted, value);
            previous = page;
        }
    }
    append_json_string(terms, list);
    terms += ",\"post\":";
    append_json_string(terms, posted);
    // The site's forms with their terms ("выберите" → the index of "выбрать"), sorted.
    std::map<std::string, std::vector<std::size_t>> form_positions;
    for (const auto& [form, form_terms] : forms)
        for (const auto& term : form_terms) form_positions[form].push_back(index_of.at(term));
    const std::string forms_text = index_lines(form_positions);
    terms += ",\"forms\":";
    append_json_string(terms, forms_text);
    // The stems of the terms, for the reader's words that the site does not have, sorted.
    std::map<std::string, std::vector<std::size_t>> stems;
    for (const auto& [term, position] : index_of) stems[stem(term)].push_back(position);
    const std::string stems_text = index_lines(stems);
    terms += ",\"stems\":";
    append_json_string(terms, stems_text);
    terms += "};";
    return files;
}

}  // namespace zabrel::site::search
