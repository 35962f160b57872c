#pragma once
// The site's search, prepared by the builder so that the reader's first result needs no indexing
// in the browser. Beside the page index assets/search-index.js (its format stays) the builder
// writes assets/search-terms.js: the site's words grouped into terms (the dictionary forms of a
// Russian morphology, where it knows the word), each term's pages and fields in a compact form, the
// site's own word forms with their terms, and the stems of the terms for words the site does not
// have. The theme's script looks the reader's words up in it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "site/render.hpp"

namespace zabrel::site::search {

// Lower case with ё folded into е, as the reader's words are folded.
std::string fold(std::string_view word);
// The words of a text as the theme's script cuts them (letters and digits of the Latin, Greek and
// Cyrillic scripts), folded.
std::vector<std::string> words(std::string_view text);
// The light suffix stemmer of the theme's script, the same letter for letter: the stem the page
// computes for a word outside the site's forms.
std::string stem(std::string_view word);

// Russian word forms to their dictionary terms. With the system's Russian dictionary (hunspell)
// a form's term is its lemma, an imperative ("выберите") and an imperfective verb ("выбирает")
// going to the perfective infinitive ("выбрать"); a word the dictionary does not know is its own
// term. What was looked up is kept in the project's cache folder, so a rebuild opens the
// dictionary only for new words.
class Morphology {
public:
    // cache_file: where the forms already looked up are kept (none: nothing kept).
    explicit Morphology(std::filesystem::path cache_file = {});
    ~Morphology();
    Morphology(const Morphology&) = delete;
    Morphology& operator=(const Morphology&) = delete;

    // The terms of a folded form, at least one.
    const std::vector<std::string>& terms(const std::string& form);
    // Writes the forms looked up back to the cache file (atomically) when there are new ones.
    void save();
    // Whether a dictionary was found (tests; the build works without one).
    bool has_dictionary();

private:
    struct Dictionary;
    std::vector<std::string> look_up(const std::string& form);

    std::filesystem::path m_cache_file;
    std::map<std::string, std::vector<std::string>, std::less<>> m_forms;
    bool m_changed = false;
    std::unique_ptr<Dictionary> m_dictionary;
    bool m_dictionary_tried = false;
};

// The two files of the site's search: search-index.js and search-terms.js.
struct Files {
    std::string index;
    std::string terms;
};
Files search_files(const render::Document& document, Morphology& morphology, unsigned threads = 1);

// One page's share of the two files, made on any thread: its entry of the page index as JSON text,
// and its distinct words (folded), each with the fields it stands in and its count in the body.
struct PagePart {
    struct Word {
        std::uint32_t at, size;  // the word's place in `words`
        std::uint32_t hash;
        std::uint32_t value;  // the fields' bits, and the body count shifted left by 5
    };
    std::string entry;
    std::string words;
    std::vector<Word> counted;
};
PagePart page_part(const render::Document& document, std::size_t page);
// search_files from the parts of every page, in reading order.
Files search_files(const render::Document& document, std::vector<PagePart> parts, Morphology& morphology);

// The two files put together from the pages' parts as they come, in reading order: add the part
// of every page, one after another, then finish. For one thread at a time.
class Assembly {
public:
    Assembly(const render::Document& document, Morphology& morphology);
    ~Assembly();
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;
    void add(PagePart part);
    Files finish();

private:
    struct State;
    std::unique_ptr<State> m;
};

// The alphabet of the compact numbers in search-terms.js: a number is written in base 32, most
// significant digit first; each digit but the last is a character from MORE_DIGIT, the last one from
// LAST_DIGIT, so that no quote or backslash ever needs escaping.
inline constexpr char LAST_DIGIT = '#';   // '#' … 'B'
inline constexpr char MORE_DIGIT = ']';   // ']' … '|'
void append_number(std::string& out, std::uint64_t value);

}  // namespace zabrel::site::search
