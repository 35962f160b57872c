// Whole Word packages: any blob is imported or refused with BadDocx, never a crash, a hang or
// another failure; the pages it gives pass the checks a save makes (else the import would fail
// for the writer) and write out; and on several threads the import gives what it gives on one.
//
// Inflated parts carry checksums, so mutating the archive's bytes mostly makes damaged parts.
// The mutator therefore opens the archive, mutates one part (its bytes, its name, or the sizes
// and checksum the directory claims), and packs the archive again. Seeds: the Word fixtures
// (fuzz/seeds/docx_package), e.g. fuzz_docx_package -max_len=300000 corpus/docx fuzz/seeds/docx_package.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/docx/package_builder.hpp"
#include "docx/docx.hpp"
#include "editor/page_ops.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"

// Weak, so that the target also builds without the fuzzer, to replay its seeds in the tests.
extern "C" __attribute__((weak)) std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using namespace zabrel;
namespace test = docx::test;

// The parts of an archive as libzip reads them; nothing when it is no archive.
std::optional<std::vector<test::ZipEntry>> unpack(std::string_view blob) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(blob.data(), blob.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) return std::nullopt;
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    if (!archive) {
        zip_source_free(source);
        return std::nullopt;
    }
    std::vector<test::ZipEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t k = 0; k < count && k < 200; ++k) {
        zip_stat_t stat;
        if (zip_stat_index(archive, k, 0, &stat) != 0 || stat.size > (1u << 20)) continue;
        zip_file_t* file = zip_fopen_index(archive, k, 0);
        if (!file) continue;
        std::string bytes(stat.size, '\0');
        const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        if (got < 0) continue;
        bytes.resize(static_cast<std::size_t>(got));
        entries.push_back(test::entry(stat.name ? stat.name : "", std::move(bytes), false));
    }
    zip_discard(archive);
    return entries;
}

// The text mutated in place, growing by at most `room` bytes.
std::string mutated(std::string text, std::size_t room) {
    const std::size_t size = text.size();
    text.resize(size + room);
    text.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(text.data()), size, text.size()));
    return text;
}

Json save(std::string_view data, const std::string& name) {
    if (!data.empty() && data[0] == 'X') throw std::runtime_error("не картинка");
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string_view>{}(data));
    return {{"src", "img/" + std::string(hex, 10) + ".webp"}, {"name", name}};
}

docx::Options on_threads(unsigned threads) {
    docx::Options options;
    options.threads = threads;
    return options;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed) {
    std::mt19937 rng(seed);
    auto entries = unpack({reinterpret_cast<const char*>(data), size});
    if (!entries || entries->empty()) return LLVMFuzzerMutate(data, size, max_size);
    auto& target = (*entries)[rng() % entries->size()];
    switch (rng() % 10) {
    case 0: target.name = mutated(target.name, 16); break;
    case 1: target.declared_size = target.data.size() + (rng() % 3) - 1; break;
    case 2: target.crc = rng(); break;
    case 3: entries->push_back(test::entry("word/media/x" + std::to_string(rng() % 4) + ".png", mutated(test::png(), 64), false)); break;
    case 4: entries->erase(entries->begin() + static_cast<long>(rng() % entries->size())); break;
    default: target.data = mutated(target.data, 256);
    }
    for (auto& e : *entries) e.deflate = rng() % 4 == 0;
    const std::string packed = test::zip(*entries);
    if (packed.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, packed.data(), packed.size());
    return packed.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view blob(reinterpret_cast<const char*>(data), size);
    docx::Imported one;
    try {
        one = docx::parse(blob, save, "Файл.docx", on_threads(1));
    } catch (const docx::BadDocx&) {
        return 0;
    }
    for (const auto& page : one.pages) {
        if (page.title.empty()) std::abort();
        try {
            if (editor::check_blocks(page.blocks, "") != page.blocks) std::abort();
        } catch (const Conflict& refusal) {
            std::fprintf(stderr, "refused: %s\n", refusal.what());
            std::abort();
        }
        blocks::serialize(Json{{"title", page.title}}, page.blocks);
    }
    if (size % 4 == 0) {
        const docx::Imported several = docx::parse(blob, save, "Файл.docx", on_threads(3));
        if (several.troubles != one.troubles || several.images != one.images || several.pages.size() != one.pages.size()) std::abort();
        for (std::size_t k = 0; k < one.pages.size(); ++k)
            if (several.pages[k].blocks != one.pages[k].blocks || several.pages[k].title != one.pages[k].title) std::abort();
    }
    return 0;
}
