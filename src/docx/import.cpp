// The entry of the import: the readers run over the package, and the flat block list is cut into
// pages at the top-level headings.
#include <algorithm>
#include <set>

#include "base/utf8.hpp"
#include "docx/reader.hpp"
#include "markup/blocks.hpp"

namespace zabrel::docx {

// The title is settled before the split because it also names the page that holds blocks standing
// before the first top-level heading.
Imported parse(std::string_view blob, const SaveImage& save_image, std::string_view file_name, const Options& options) {
    Reader reader(blob, save_image);
    Imported result;
    // Every part that can refuse the file is parsed before any picture is saved.
    result.title = reader.title();
    reader.prepare_images_early(options);
    Json blocks = Json::array();
    {
        // Declared outside the inner scope so that it outlives the part's bytes, while the
        // enclosing scope frees it before the pages are built.
        std::unique_ptr<xml::Tree> tree;
        {
            // The part's bytes go as soon as the tree holds what the reader needs of them.
            const auto document = reader.part("word/document.xml");
            if (!document) throw BadDocx(std::string(UNREADABLE));
            tree = xml::parse_xml(*document, "word/document.xml");
        }
        // Without a body element the blocks stay an empty array: the result has no pages, but the
        // split still records the `structure` trouble.
        if (const xml::Element body = tree->root().child(xml::w_body)) {
            // Has to come before read_body, which collects the results of the images saved ahead.
            reader.save_images_ahead(body, options);
            blocks = reader.read_body(body);
        }
    }
    if (result.title.empty()) result.title = strip_ext(file_name);
    if (result.title.empty()) result.title = "Документ";
    result.pages = split_pages(blocks, result.title, reader.trouble);
    result.images = reader.images;
    // Taken after split_pages, which may itself add a trouble.
    result.troubles = reader.trouble.list();
    return result;
}

std::vector<ImportedPage> split_pages(const Json& blocks, std::string_view title, Trouble& trouble) {
    // Ordered and free of duplicates, so the first entry is the top level and the next one the
    // second rank, whatever numbers the document uses.
    std::set<int> levels;
    for (const auto& block : blocks)
        if (block.value("type", "") == "heading") levels.insert(block.value("level", 0));
    std::vector<ImportedPage> pages;
    if (levels.empty()) {
        trouble.add("structure",
                    "Заголовков в документе не нашлось: всё легло одной страницей. Если заголовки в нём набраны жирным "
                    "вручную, Word о них не знает — разметьте их стилями и попробуйте снова");
        if (!blocks.empty()) pages.push_back({std::string(title), blocks});
        return pages;
    }
    const int top = *levels.begin();
    // With levels 2, 4 and 5, a 2 opens a page, a 4 becomes 2 and a 5 becomes 3; any deeper level
    // also becomes 3. With a single level this equals top, and the loop never gets to compare it.
    const int second = levels.size() > 1 ? *std::next(levels.begin()) : top;
    for (const auto& block : blocks) {
        if (block.value("type", "") == "heading") {
            const int level = block.value("level", 0);
            if (level == top) {
                pages.push_back({plain_title(block.value("text", "")), Json::array()});
                // The heading's text lives on as the page title only, so it is not repeated among
                // the page's blocks.
                continue;
            }
            Json copy = block;
            copy["level"] = level == second ? 2 : 3;
            // A deeper heading may come before any top-level one, so it too can open the page
            // named after the document.
            if (pages.empty()) pages.push_back({std::string(title), Json::array()});
            pages.back().blocks.push_back(std::move(copy));
            continue;
        }
        if (pages.empty()) pages.push_back({std::string(title), Json::array()});
        pages.back().blocks.push_back(block);
    }
    return pages;
}

std::string plain_title(std::string_view text) {
    std::string title = collapse(blocks::plain_text(blocks::tokenize_inline(text)));
    return title.empty() ? "Без названия" : title;
}

std::string strip_ext(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (const auto cut = path.find_last_of('/'); cut != std::string::npos) path.erase(0, cut + 1);
    // Folds only ASCII capitals of the name, so ext must be given in lower case.
    auto ends_with = [&](std::string_view ext) {
        if (path.size() < ext.size()) return false;
        for (std::size_t k = 0; k < ext.size(); ++k) {
            char c = path[path.size() - ext.size() + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != ext[k]) return false;
        }
        return true;
    };
    // At most one extension goes: "C:\docs\Plan.doc.DOCX" gives "Plan.doc". A bare ".docx" gives
    // an empty string, which parse replaces with its default title.
    if (ends_with(".docx")) path.resize(path.size() - 5);
    else if (ends_with(".doc")) path.resize(path.size() - 4);
    return std::string(utf8::trim(path));
}

}  // namespace zabrel::docx
