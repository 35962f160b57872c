// Reading and writing page files: throughput on a realistic corpus of Russian pages with every
// block type, on a page dense with inline marks, and on inputs built to provoke quadratic or deep
// work, each at one and ten times its size. md4c reads the same texts in the same run, once with
// no-op callbacks (parsing only) and once rendering HTML.
//
// Memory: every operation is also run once with the heap counted, and its counter
// "heap_per_byte" is the peak of the bytes it held at once (as malloc hands them out, plus a
// word of bookkeeping per block) over the bytes of the input. md4c allocates with malloc, which
// is not counted.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "markup/blocks.hpp"

#ifdef ZABREL_HAVE_MD4C
#include <md4c-html.h>
#include <md4c.h>
#endif

// ---- The counted heap -------------------------------------------------------------------------

namespace heap {

bool counting = false;
long long held = 0, peak = 0;

void* take(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    if (counting) {
        held += static_cast<long long>(malloc_usable_size(p) + sizeof(void*));
        peak = std::max(peak, held);
    }
    return p;
}

void give(void* p) noexcept {
    // Blocks taken before counting began and given back during it make `held` go below zero:
    // the peak still measures what the operation took on top of where it started.
    if (p && counting) held -= static_cast<long long>(malloc_usable_size(p) + sizeof(void*));
    std::free(p);
}

// The peak of the bytes that `op` held at once.
template <class Op>
long long peak_of(Op&& op) {
    held = peak = 0;
    counting = true;
    op();
    counting = false;
    return peak;
}

}  // namespace heap

void* operator new(std::size_t size) { return heap::take(size); }
void* operator new[](std::size_t size) { return heap::take(size); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }

namespace {

using zabrel::Json;
namespace blocks = zabrel::blocks;

// ---- Inputs -----------------------------------------------------------------------------------

class Writer {
public:
    explicit Writer(std::uint32_t seed) : m_rng(seed) {}

    std::string page(int order) {
        std::string p = "---\ntitle: " + words(3, false) + "\nsummary: " + words(9, false) +
                        "\norder: " + std::to_string(order) + "\n---\n\n";
        for (int section = 0; section < 4; ++section) {
            p += "## " + words(4, false) + "\n\n";
            for (int k = below(3) + 1; k > 0; --k) p += paragraph() + "\n\n";
            switch (below(6)) {
                case 0: p += list() + "\n"; break;
                case 1: p += table() + "\n"; break;
                case 2: p += "```bash\nzabrel build ~/docs\ncd site && ls -la\n# комментарий `x`\n```\n\n"; break;
                case 3: p += ":::note\n" + paragraph() + "\n\n- " + words(5, true) + "\n- " + words(4, true) + "\n:::\n\n"; break;
                case 4: p += "![" + words(2, false) + "](img/shot-" + std::to_string(below(90)) + ".png)\n\n"; break;
                default: p += "### " + words(3, false) + "\n\n" + paragraph() + "\n\n"; break;
            }
        }
        return p;
    }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    std::string words(int count, bool marks) {
        static const char* vocabulary[] = {"документ", "страница", "раздел", "настройка", "пользователь", "сервер",
                                           "нажмите", "кнопку", "откроется", "окно", "выберите", "проект", "сборка",
                                           "изображение", "таблица", "список", "ссылка", "редактор", "сохранить",
                                           "файл", "папка", "версия", "публикация", "и", "в", "на", "для", "с"};
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += ' ';
            std::string w = vocabulary[below(28)];
            if (marks) {
                switch (below(24)) {
                    case 0: w = "**" + w + "**"; break;
                    case 1: w = "*" + w + "*"; break;
                    case 2: w = "`" + w + "`"; break;
                    case 3: w = "[" + w + "](../" + w + "/index.md)"; break;
                    default: break;
                }
            }
            out += w;
        }
        return out;
    }

    std::string paragraph() {
        std::string p;
        for (int s = below(4) + 2; s > 0; --s) {
            p += words(below(9) + 6, true) + (below(5) ? ". " : ", а также ");
        }
        p.pop_back();
        return p;
    }

    std::string list() {
        std::string l;
        const bool numbered = below(2);
        for (int i = 1; i <= below(5) + 2; ++i) {
            l += (numbered ? std::to_string(i) + ". " : "- ") + words(below(6) + 3, true) + "\n";
            if (below(3) == 0) l += "    - " + words(4, true) + "\n    - " + words(3, true) + "\n";
            if (below(4) == 0) l += "\n    ![шаг](img/step-" + std::to_string(i) + ".png)\n\n";
        }
        return l;
    }

    std::string table() {
        std::string t = "| Параметр | Значение | Описание |\n|:---|:---:|---|\n";
        for (int r = below(5) + 2; r > 0; --r) t += "| `" + words(1, false) + "` | " + std::to_string(below(1000)) + " | " + words(5, true) + " |\n";
        return t;
    }

    std::mt19937 m_rng;
};

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A set of texts read one after another.
struct Corpus {
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    void add(std::string text) {
        bytes += text.size();
        texts.push_back(std::move(text));
    }
};

Corpus realistic(std::size_t megabytes) {
    Corpus c;
    Writer w(1234);
    for (int order = 1; c.bytes < megabytes * 1024 * 1024; ++order) c.add(w.page(order));
    return c;
}

Corpus single(std::string text) {
    Corpus c;
    c.add(std::move(text));
    return c;
}

Corpus nested_brackets(std::size_t n) {
    return single(repeat("[", n));
}
Corpus stars(std::size_t n) {
    return single(repeat("*", n));
}
Corpus long_line(std::size_t megabytes) {
    return single(repeat("Слово *курсив* **жирный** [ссылка](x) `код` _a_ и ещё немного текста. ",
                         megabytes * 1024 * 1024 / 80));
}
// A page in which nearly every word is marked: paragraphs, list items, table cells and
// headings, all inline markup.
Corpus marks(std::size_t megabytes) {
    const std::string words = "**жирный** *курсив* `код` [ссылка](../a/b.md) _слово_ ![i](img/i.png) и ***оба*** ";
    std::string page = "---\ntitle: Знаки\n---\n\n";
    for (int n = 0; page.size() < megabytes * 1024 * 1024; ++n) {
        page += "## Раздел **" + std::to_string(n) + "** и `код`\n\n";
        for (int line = 0; line < 4; ++line) page += words + words + "\n";
        page += "\n- " + words + "\n- " + words + "\n    - " + words + "\n\n";
        page += "| `a` | **b** |\n|---|---|\n| " + words + " | *c* [d](e) |\n\n";
    }
    return single(std::move(page));
}
// A page that is one long list, as the editor reads it: each short item is a block object of
// its own.
Corpus list_page(std::size_t megabytes) {
    std::string page = "---\ntitle: Список\n---\n\n";
    for (int n = 0; page.size() < megabytes * 1024 * 1024; ++n)
        page += "- пункт " + std::to_string(n) + (n % 4 ? "\n" : " со **ссылкой** [x](y)\n    - под\n");
    return single(std::move(page));
}
Corpus deep_callouts(std::size_t n) {
    return single(repeat(":::note\n", n) + "глубоко\n" + repeat(":::\n", n));
}

// ---- Operations -------------------------------------------------------------------------------

// Every inline field of the blocks tokenized, as the page renderer does.
std::size_t tokenize_fields(const Json& list) {
    std::size_t tokens = 0;
    std::vector<const Json*> stack{&list};
    const auto run = [&](const Json& text) {
        if (text.is_string()) tokens += blocks::tokenize_inline(text.get_ref<const std::string&>()).size();
    };
    while (!stack.empty()) {
        const Json& blocks_of = *stack.back();
        stack.pop_back();
        for (const Json& b : blocks_of) {
            const std::string& type = b["type"].get_ref<const std::string&>();
            if (type == "heading" || type == "paragraph") run(b["text"]);
            if (type == "table") {
                for (const Json& c : b["head"]) run(c);
                for (const Json& row : b["rows"])
                    for (const Json& c : row) run(c);
            }
            if (type == "callout") stack.push_back(&b["blocks"]);
            if (type == "list")
                for (const Json& item : b["items"]) {
                    run(item["text"]);
                    if (item.contains("blocks")) stack.push_back(&item["blocks"]);
                }
        }
    }
    return tokens;
}

void run_corpus(benchmark::State& state, const Corpus& corpus, const std::function<void(const std::string&)>& op) {
    for (auto _ : state)
        for (const std::string& text : corpus.texts) op(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
    state.counters["MB"] = static_cast<double>(corpus.bytes) / (1024.0 * 1024.0);
    // Texts are read one at a time: the peak is that of the costliest text, per byte of it.
    double per_byte = 0;
    for (const std::string& text : corpus.texts)
        per_byte = std::max(per_byte, static_cast<double>(heap::peak_of([&] { op(text); })) / static_cast<double>(std::max<std::size_t>(1, text.size())));
    state.counters["heap_per_byte"] = per_byte;
}

#ifdef ZABREL_HAVE_MD4C
int md_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int md_span(MD_SPANTYPE, void*, void*) { return 0; }
int md_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE size, void* sink) {
    *static_cast<std::size_t*>(sink) += size;
    return 0;
}
void md_output(const MD_CHAR*, MD_SIZE size, void* sink) {
    *static_cast<std::size_t*>(sink) += size;
}
constexpr unsigned MD_FLAGS = MD_FLAG_TABLES | MD_FLAG_NOINDENTEDCODEBLOCKS;
#endif

void register_all() {
    struct Input {
        std::string name;
        std::function<Corpus()> make;
        bool inline_text;  // a single line of inline markup: the tokenizer is where it hurts
    };
    const std::vector<Input> inputs = {
        {"realistic_2MB", [] { return realistic(2); }, false},
        {"realistic_20MB", [] { return realistic(20); }, false},
        {"brackets_10k", [] { return nested_brackets(10000); }, true},
        {"brackets_100k", [] { return nested_brackets(100000); }, true},
        {"stars_50k", [] { return stars(50000); }, true},
        {"stars_500k", [] { return stars(500000); }, true},
        {"line_1MB", [] { return long_line(1); }, true},
        {"line_10MB", [] { return long_line(10); }, true},
        {"marks_10MB", [] { return marks(10); }, false},
        {"list_10MB", [] { return list_page(10); }, false},
        {"callouts_5k_deep", [] { return deep_callouts(5000); }, false},
        {"callouts_50k_deep", [] { return deep_callouts(50000); }, false},
    };
    for (const Input& input : inputs) {
        auto corpus = std::make_shared<Corpus>(input.make());
        auto models = std::make_shared<std::vector<blocks::Page>>();
        for (const std::string& t : corpus->texts) models->push_back(blocks::parse(t));

        benchmark::RegisterBenchmark((input.name + "/parse").c_str(), [corpus](benchmark::State& s) {
            run_corpus(s, *corpus, [](const std::string& t) { benchmark::DoNotOptimize(blocks::parse(t)); });
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((input.name + "/parse+inline").c_str(), [corpus](benchmark::State& s) {
            run_corpus(s, *corpus, [](const std::string& t) { benchmark::DoNotOptimize(tokenize_fields(blocks::parse(t).blocks)); });
        });
        benchmark::RegisterBenchmark((input.name + "/serialize").c_str(), [corpus, models](benchmark::State& s) {
            for (auto _ : s)
                for (const auto& m : *models) benchmark::DoNotOptimize(blocks::serialize(m.meta, m.blocks));
            s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * corpus->bytes));
        });
        if (input.inline_text)
            benchmark::RegisterBenchmark((input.name + "/tokenize").c_str(), [corpus](benchmark::State& s) {
                run_corpus(s, *corpus, [](const std::string& t) { benchmark::DoNotOptimize(blocks::tokenize_inline(t)); });
            });
#ifdef ZABREL_HAVE_MD4C
        benchmark::RegisterBenchmark((input.name + "/md4c_parse").c_str(), [corpus](benchmark::State& s) {
            const MD_PARSER parser = {0, MD_FLAGS, md_block, md_block, md_span, md_span, md_text, nullptr, nullptr};
            run_corpus(s, *corpus, [&parser](const std::string& t) {
                std::size_t sink = 0;
                md_parse(t.data(), static_cast<MD_SIZE>(t.size()), &parser, &sink);
                benchmark::DoNotOptimize(sink);
            });
        });
        benchmark::RegisterBenchmark((input.name + "/md4c_html").c_str(), [corpus](benchmark::State& s) {
            run_corpus(s, *corpus, [](const std::string& t) {
                std::size_t sink = 0;
                md_html(t.data(), static_cast<MD_SIZE>(t.size()), md_output, &sink, MD_FLAGS, 0);
                benchmark::DoNotOptimize(sink);
            });
        });
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
