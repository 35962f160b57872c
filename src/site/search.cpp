#include "site/search.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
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

// The folded form of a run of word characters, appended. ASCII and basic Cyrillic keep their
// length and are written in place; any other letter goes through the character tables.
void append_folded_word(std::string& out, std::string_view word) {
    const auto* p = reinterpret_cast<const unsigned char*>(word.data());
    const std::size_t start = out.size();
    out.resize(start + word.size());
    char* to = out.data() + start;
    std::size_t i = 0;
    while (i < word.size()) {
        const unsigned char byte = p[i];
        if (byte < 0x80) {
            *to++ = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            ++i;
        } else if ((byte == 0xD0 || byte == 0xD1) && i + 1 < word.size() && (p[i + 1] & 0xC0) == 0x80 &&
                   (byte == 0xD0 || p[i + 1] < 0xA0)) {
            const char32_t c = fold_cyrillic(static_cast<char32_t>((byte & 0x1F) << 6 | (p[i + 1] & 0x3F)));
            *to++ = static_cast<char>(0xC0 | (c >> 6));
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
            i += 2;
        } else {
            break;
        }
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    while (i < word.size()) utf8::append(out, fold_char(utf8::next(word, i)));
}

// What the byte at the start of a character says: an ASCII byte that is no word character (NUL
// included), one kept as it is (a-z, 0-9), one that folds (A-Z), the lead byte of basic Cyrillic
// (D0, D1), or any other byte, which goes through the character tables.
enum ByteKind : unsigned char { NOT_WORD, KEPT, FOLDED, LEAD_D0, LEAD_D1, OTHER };
constexpr std::array<ByteKind, 256> BYTE_KIND = [] {
    std::array<ByteKind, 256> table{};
    for (int c = 0x80; c < 0x100; ++c) table[c] = OTHER;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = KEPT;
    for (int c = '0'; c <= '9'; ++c) table[c] = KEPT;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = FOLDED;
    table[0xD0] = LEAD_D0;
    table[0xD1] = LEAD_D1;
    return table;
}();

// Calls each(word) with every word of the text, folded. A word that folding leaves as it is (most
// of them: lower case without ё) is a view into the text; any other is folded into a buffer. The
// text's terminating NUL ends the last word, so the common characters need no bounds test.
template <typename Each>
void for_each_word(const std::string& text, Each each) {
    std::string folded;
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t start = i;
        bool folds = false;
        for (;;) {
            const ByteKind kind = BYTE_KIND[p[i]];
            if (kind == KEPT) {
                ++i;
                continue;
            }
            // Basic Cyrillic, U+0400 to U+045F: capitals and Ѐ…Џ fold, and so does ё (D1 91).
            if (kind == LEAD_D0 && (p[i + 1] & 0xC0) == 0x80) {
                folds |= p[i + 1] < 0xB0;
                i += 2;
                continue;
            }
            if (kind == LEAD_D1 && (p[i + 1] & 0xE0) == 0x80) {
                folds |= p[i + 1] == 0x91;
                i += 2;
                continue;
            }
            if (kind == FOLDED) {
                folds = true;
                ++i;
                continue;
            }
            if (kind == NOT_WORD || i >= n) break;
            std::size_t after = i;
            const char32_t c = utf8::next(text, after);
            if (!word_char(c)) break;
            folds |= fold_char(c) != c;
            i = after;
        }
        if (i == start) {
            // Not a word character: step over it.
            if (p[i] < 0x80) ++i;
            else utf8::next(text, i);
            continue;
        }
        const std::string_view word = std::string_view(text).substr(start, i - start);
        if (!folds) {
            each(word);
            continue;
        }
        folded.clear();
        append_folded_word(folded, word);
        each(std::string_view(folded));
    }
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

// Where a word stands on a page, as the script weighs it; body words also count (up to 255).
constexpr std::uint32_t TITLE = 1, HEADING = 2, SUMMARY = 4, SECTION = 8, BODY = 16;
constexpr std::uint32_t COUNT_SHIFT = 5, MAX_COUNT = 255;

std::uint32_t hash_of(std::string_view word) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ word.size();
    std::size_t i = 0;
    for (; i + 8 <= word.size(); i += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, word.data() + i, 8);
        h = (h ^ bytes) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, word.data() + i, word.size() - i);
    h = (h ^ rest) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Whether two runs of n bytes are equal; words are short, so most take two loads a side.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    const auto load8 = [](const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    const auto load4 = [](const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Distinct words with a number each, over one buffer of their bytes: an open-addressing table
// that keeps each word's hash, so that a word is hashed once however many tables it meets.
class WordTable {
public:
    using Word = PagePart::Word;

    // The entry of the word; a new one comes with value 0 and `added` set.
    Word& find_or_add(std::string_view word, std::uint32_t hash, bool& added) {
        if ((m_words.size() + 1) * 2 > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == 0) {
                m_slots[slot] = static_cast<std::uint32_t>(m_words.size() + 1);
                m_words.push_back(Word{static_cast<std::uint32_t>(m_text.size()),
                                       static_cast<std::uint32_t>(word.size()), hash, 0});
                m_text.append(word);
                added = true;
                return m_words.back();
            }
            Word& entry = m_words[index - 1];
            if (entry.hash == hash && entry.size == word.size() && same_bytes(m_text.data() + entry.at, word.data(), word.size())) {
                added = false;
                return entry;
            }
        }
    }
    std::string_view text_of(const Word& word) const { return std::string_view(m_text).substr(word.at, word.size); }
    std::string take_text() { return std::move(m_text); }
    std::vector<Word> take_words() { return std::move(m_words); }

private:
    void grow() {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, m_slots.size() * 2), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < m_words.size(); ++i) {
            std::size_t slot = m_words[i].hash & mask;
            while (slots[slot] != 0) slot = (slot + 1) & mask;
            slots[slot] = static_cast<std::uint32_t>(i + 1);
        }
        m_slots = std::move(slots);
    }

    std::string m_text;
    std::vector<Word> m_words;
    std::vector<std::uint32_t> m_slots;  // index into m_words plus one; 0 is a free slot
};

void add_words(WordTable& table, const std::string& text, std::uint32_t field) {
    for_each_word(text, [&](std::string_view word) {
        bool added;
        std::uint32_t& value = table.find_or_add(word, hash_of(word), added).value;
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
    for_each_word(std::string(text), [&](std::string_view word) { out.emplace_back(word); });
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

// ---- The two files ------------------------------------------------------------------------------

PagePart page_part(const render::Document& document, std::size_t index) {
    const render::Page& page = document.pages[index];
    const std::string section = document.sections[page.section].title_or_id();
    const std::string body = strip_tags(page.html);
    PagePart part;
    std::string& out = part.entry;
    std::size_t size = body.size() + page.url.size() + page.title.size() + section.size() + page.summary.size() + 64;
    for (const auto& entry : page.toc) size += entry.id.size() + entry.name.size() + 16;
    out.reserve(size + size / 16);
    out += "{\"u\":";
    json::append_string(out, page.url);
    out += ",\"t\":";
    json::append_string(out, page.title);
    out += ",\"s\":";
    json::append_string(out, section);
    out += ",\"d\":";
    json::append_string(out, page.summary);
    out += ",\"h\":[";
    for (std::size_t h = 0; h < page.toc.size(); ++h) {
        out += h ? ",{\"i\":" : "{\"i\":";
        json::append_string(out, page.toc[h].id);
        out += ",\"n\":";
        json::append_string(out, page.toc[h].name);
        out += "}";
    }
    out += "],\"b\":";
    json::append_string(out, body);
    out += "}";
    WordTable words;
    add_words(words, page.title, TITLE);
    for (const auto& entry : page.toc) add_words(words, entry.name, HEADING);
    add_words(words, page.summary, SUMMARY);
    add_words(words, section, SECTION);
    add_words(words, body, BODY);
    part.words = words.take_text();
    part.counted = words.take_words();
    return part;
}

Files search_files(const render::Document& document, Morphology& morphology, unsigned threads) {
    std::vector<PagePart> parts(document.pages.size());
    threads::for_each_index(parts.size(), threads, [&](std::size_t i) { parts[i] = page_part(document, i); });
    return search_files(document, std::move(parts), morphology);
}

Files search_files(const render::Document& document, std::vector<PagePart> parts, Morphology& morphology) {
    Assembly assembly(document, morphology);
    for (auto& part : parts) assembly.add(std::move(part));
    return assembly.finish();
}

// Terms: every form's terms; a page's value for a term is the union of its forms' fields and the
// sum of their body counts. Terms are numbered as they come and sorted at the end; each form is
// asked about once, and found again by the hash its page computed.
struct Assembly::State {
    State(const render::Document& document_, Morphology& morphology_) : document(document_), morphology(morphology_) {}

    const render::Document& document;
    Morphology& morphology;
    std::size_t next = 0;  // the page whose part comes next
    Files files;
    std::unordered_map<std::string, std::uint32_t> term_id;
    std::vector<std::string> term_names;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> posted_by_id;
    WordTable forms_seen;  // value: index into ids_by_form
    std::vector<std::vector<std::uint32_t>> ids_by_form;
    std::map<std::string, std::vector<std::string>> forms;  // forms whose terms are not the form alone
    // The page's value of each term it has (0: none yet), and which terms those are.
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> touched;

    std::vector<std::uint32_t> ids_of(const std::string& form) {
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
        return ids;
    }
};

Assembly::Assembly(const render::Document& document, Morphology& morphology)
    : m(std::make_unique<State>(document, morphology)) {
    // The entries hold the pages' plain texts, which are shorter than their HTML: room for that
    // much is reserved (and only what is written is ever touched).
    std::size_t size = 32;
    for (const auto& page : document.pages) {
        size += page.html.size() + page.title.size() + page.summary.size() + page.url.size() + 160;
        for (const auto& entry : page.toc) size += entry.id.size() + entry.name.size() + 16;
    }
    m->files.index.reserve(size);
    m->files.index += "window.__HELP_INDEX=[";
}

Assembly::~Assembly() = default;

void Assembly::add(PagePart part) {
    State& s = *m;
    const std::size_t p = s.next++;
    if (p) s.files.index += ',';
    s.files.index += part.entry;
    std::string().swap(part.entry);
    for (const auto& word : part.counted) {
        const std::string_view form = std::string_view(part.words).substr(word.at, word.size);
        bool added;
        PagePart::Word& seen = s.forms_seen.find_or_add(form, word.hash, added);
        if (added) {
            seen.value = static_cast<std::uint32_t>(s.ids_by_form.size());
            s.ids_by_form.push_back(s.ids_of(std::string(form)));
            s.values.resize(s.term_names.size(), 0);
        }
        for (const std::uint32_t id : s.ids_by_form[seen.value]) {
            std::uint32_t& v = s.values[id];
            if (v == 0) s.touched.push_back(id);  // every value carries a field, so 0 is "none"
            const std::uint32_t body = std::min(MAX_COUNT, (v >> COUNT_SHIFT) + (word.value >> COUNT_SHIFT));
            v = ((v | word.value) & 31) | body << COUNT_SHIFT;
        }
    }
    for (const std::uint32_t id : s.touched) {
        s.posted_by_id[id].emplace_back(static_cast<std::uint32_t>(p), s.values[id]);
        s.values[id] = 0;
    }
    s.touched.clear();
}

Files Assembly::finish() {
    State& s = *m;
    const render::Document& document = s.document;
    const std::size_t count = document.pages.size();
    Files files = std::move(s.files);
    files.index += "];";
    s.morphology.save();
    const auto& term_names = s.term_names;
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
        json::append_string(terms, page.url);
        terms += ',';
        json::append_string(terms, page.title);
        terms += ',';
        json::append_string(terms, document.sections[page.section].title_or_id());
        terms += ',';
        json::append_string(terms, page.summary);
        terms += ",[";
        for (std::size_t h = 0; h < page.toc.size(); ++h) {
            if (h) terms += ',';
            json::append_string(terms, page.toc[h].id);
            terms += ',';
            json::append_string(terms, page.toc[h].name);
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
        const auto& entries = s.posted_by_id[id];
        std::uint32_t previous = 0;
        for (const auto& [page, value] : entries) {
            append_number(posted, page - previous);
            append_number(posted, value);
            previous = page;
        }
    }
    json::append_string(terms, list);
    terms += ",\"post\":";
    json::append_string(terms, posted);
    // The site's forms with their terms ("выберите" → the index of "выбрать"), sorted.
    std::map<std::string, std::vector<std::size_t>> form_positions;
    for (const auto& [form, form_terms] : s.forms)
        for (const auto& term : form_terms) form_positions[form].push_back(index_of.at(term));
    const std::string forms_text = index_lines(form_positions);
    terms += ",\"forms\":";
    json::append_string(terms, forms_text);
    // The stems of the terms, for the reader's words that the site does not have, sorted.
    std::map<std::string, std::vector<std::size_t>> stems;
    for (const auto& [term, position] : index_of) stems[stem(term)].push_back(position);
    const std::string stems_text = index_lines(stems);
    terms += ",\"stems\":";
    json::append_string(terms, stems_text);
    terms += "};";
    return files;
}

}  // namespace zabrel::site::search
