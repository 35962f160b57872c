#pragma once
// The Word import: one .docx file (a ZIP package of XML parts) becomes pages of the block model,
// with a report of everything that did not come over. Only what the model can show is read:
// headings, paragraphs, lists, tables, code and images; notes and text boxes become ordinary
// paragraphs, and every other loss is counted in the report. No library for Word files is used:
// libzip reads the package, Expat the parts.
//
// The import never decides where images go: the caller passes a function that stores one image
// and says under which address pages may refer to it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace zabrel::docx {

// A file that cannot be imported at all; the text is the writer's Russian message.
class BadDocx : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "BadDocx"; }
};

inline constexpr std::size_t MAX_PART = 67108864;           // largest part read, uncompressed
inline constexpr std::size_t MAX_IMAGES = 2000;             // most images saved from one document
inline constexpr std::size_t MAX_IMAGES_BYTES = 536870912;  // their largest total size, uncompressed
inline constexpr std::size_t TROUBLE_NAMES = 5;             // culprits named per kind of trouble

// The refusals, each exact.
inline constexpr std::string_view OLD_FORMAT =
    "Это документ Word старого образца (.doc) или защищённый паролем. Откройте его в Word и сохраните как .docx";
inline constexpr std::string_view NOT_WORD = "Это не документ Word: внутри файла не оказалось документа";
inline constexpr std::string_view NOT_UTF8 = "Документ внутри файла записан не в UTF-8 — в документах Word такого не бывает";
inline constexpr std::string_view HAS_DOCTYPE =
    "Внутри документа объявлен тип XML — в документах Word такого не бывает, а разобрать такое опасно";
inline constexpr std::string_view UNREADABLE = "Документ внутри файла не прочитать";  // ": {error}" for a syntax error

// The losses of one import, grouped by kind (`size`, `image`, `link`, `note`, `numbering`,
// `toc`, `structure`), kinds in the order of their first occurrence.
class Trouble {
public:
    struct Record {
        std::string kind;
        std::string note;               // the message of the kind's first occurrence
        std::size_t count = 0;          // occurrences
        std::vector<std::string> who;   // the first TROUBLE_NAMES distinct non-empty culprits
        bool operator==(const Record&) const = default;
    };

    void add(std::string_view kind, std::string_view note, std::string_view who = {});
    const std::vector<Record>& records() const noexcept { return m_records; }
    // One {kind, note, count, who} object per kind, in order.
    Json list() const;
    bool operator==(const Trouble&) const = default;

private:
    std::vector<Record> m_records;
};

// Stores one image (its bytes and its short file name) and returns the saved-image description,
// whose `src` is the address pages refer to it by; an empty or missing `src` means it was not
// stored. A failure's message is reported as the image's trouble. When the import runs on
// several threads the function is called from several threads at once, for different images.
using SaveImage = std::function<Json(std::string_view data, const std::string& suggested)>;
// The same saving in two steps: the first does the costly work that changes nothing (encoding
// the picture) and answers the second, which stores it and gives what SaveImage gives. Either
// may fail. prepare(data, name)() must be save(data, name); with it the import starts encoding
// the package's pictures before it knows which ones the document shows, and stores them apart
// from the encoding.
using PrepareImage = std::function<std::function<Json()>(std::string_view data, const std::string& suggested)>;

struct Options {
    // Threads that save images ahead of the body walk; 0: one per core, 1: all on the caller's
    // thread. The result is the same whatever the number: the same images are saved, and every
    // address, mark and trouble is the one a walk on one thread gives.
    unsigned threads = 0;
    // Runs on each thread that saved images, before it ends (an image library's per-thread state).
    std::function<void()> on_thread_end;
    // The memory that saving one image takes at most, estimated from its bytes (its declared
    // size, say), and the most that the images being saved at once may take together. A thread
    // keeps what its largest image took until it ends, so only as many threads save as this
    // allows for the largest image met so far, and at least one. Without an estimate every image
    // counts as free.
    std::function<std::size_t(std::string_view data)> image_cost;
    std::size_t image_memory = SIZE_MAX;
    // The saving function in two steps, for the threads (optional).
    PrepareImage prepare_image;
};

struct ImportedPage {
    std::string title;  // plain text, never empty
    Json blocks;        // the block model, headings renumbered for the page
};

struct Imported {
    std::string title;  // the document title, never empty
    std::vector<ImportedPage> pages;
    std::size_t images = 0;  // distinct images stored
    Json troubles;           // Trouble::list()
};

// The whole import of one file: BadDocx when it cannot be read; partial losses are in
// `troubles`. file_name (the name the writer chose) gives the title when the document has none.
Imported parse(std::string_view blob, const SaveImage& save_image, std::string_view file_name = {},
               const Options& options = {});

// Cuts a flat block list into pages at its top-level headings (the smallest level present);
// the deeper levels become 2 and 3 by rank. Blocks before the first top-level heading form a page
// titled with the document title; without any heading everything is one page and the
// `structure` trouble is added; no blocks give no page.
std::vector<ImportedPage> split_pages(const Json& blocks, std::string_view title, Trouble& trouble);
// The visible text of an inline-markup heading, white space folded; "Без названия" when empty.
std::string plain_title(std::string_view text);
// A file name without its folders (either slash) and a final .doc or .docx (any case), trimmed.
std::string strip_ext(std::string_view name);

}  // namespace zabrel::docx
