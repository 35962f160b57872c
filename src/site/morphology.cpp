// Russian word forms to their dictionary terms, with what was looked up kept in the project cache.
#include "site/search.hpp"

#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace zabrel::site::search {

namespace fs = std::filesystem;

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

}  // namespace zabrel::site::search
