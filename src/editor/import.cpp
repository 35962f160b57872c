#include "editor/import.hpp"

#include <filesystem>
#include <functional>
#include <set>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "docx/docx.hpp"
#include "editor/base64.hpp"
#include "editor/fields.hpp"
#include "editor/frame.hpp"
#include "editor/media.hpp"
#include "editor/page_ops.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/page_files.hpp"
#include "projects/workspace.hpp"
#include "site/image_convert.hpp"

namespace zabrel::editor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view NO_CONTENT = "В документе не нашлось ни текста, ни картинок";

// The memory that the pictures of one import may take while they are encoded at once: each
// encoding thread keeps the peak of its largest picture until the import ends (about 8 MB for a
// small one, a hundred for a large screenshot), so this decides how many threads encode.
constexpr std::size_t PICTURES_MEMORY = std::size_t(80) << 20;

// One picture made fit for the project's images folder, and the step that stores it there. The
// report says "Картинку не удалось прочитать: {error}" itself, so a refusal of the images' own
// words comes without them.
std::function<Json()> prepare_picture(std::string_view data, const std::string& suggested) {
    try {
        return [picture = media::prepare_image(data, suggested)] { return media::store(picture); };
    } catch (const Conflict& refusal) {
        std::string_view why = refusal.what();
        constexpr std::string_view said = "Не удалось прочитать изображение: ";
        if (why.starts_with(said)) why.remove_prefix(said.size());
        throw std::runtime_error(std::string(why));
    }
}

Json save_picture(std::string_view data, const std::string& suggested) { return prepare_picture(data, suggested)(); }

// The import's `data` member; empty when it is missing or no text.
std::string_view data_of(const Json& body) {
    if (!body.is_object()) return {};
    const auto it = body.find("data");
    if (it == body.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

bool taken_place(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::pair<std::string, bool> import_section(const Json& named, std::string_view title) {
    Json sections = pages::read_sections();
    if (!named.is_null() && !utf8::trim(json::text_form(named)).empty()) {
        const std::string id = section_id(named);
        for (const auto& record : sections)
            if (json::text_field(record, "id") == id) return {id, false};
        throw Conflict("Раздел не найден");
    }
    const fs::path content = workspace::P.content();
    std::set<std::string, std::less<>> taken;
    for (const auto& record : sections) taken.insert(json::text_field(record, "id"));
    // A folder that no listed section owns is not joined either.
    for (const auto& entry : files::list(content)) taken.insert(entry.filename().string());
    const std::string id = free_slug(title, taken, "import");
    sections.push_back({{"id", id}, {"title", title.empty() ? "Ввезённое из Word" : std::string(title)}, {"icon", "book"}, {"blurb", ""}});
    files::make_folders(content / id);
    pages::write_sections(sections);
    return {id, true};
}

Json op_import_docx(const Json& body) {
    docx::Imported imported;
    {
        const auto bytes = file_bytes(data_of(body));
        if (!bytes) throw Conflict("Не удалось прочитать файл");
        if (bytes->empty()) throw Conflict("Файл пустой");
        if (bytes->size() > MAX_IMPORT) throw Conflict(std::string(IMPORT_TOO_BIG));
        try {
            // The pictures are encoded on the reader's threads, several at once within the memory
            // that their encodings may take together, and stored apart; those threads give the
            // image library's state back when they end.
            docx::Options options;
            options.on_thread_end = site::assets::image_thread_done;
            options.image_cost = site::assets::source_cost;
            options.image_memory = PICTURES_MEMORY;
            options.prepare_image = prepare_picture;
            imported = docx::parse(*bytes, save_picture, text_of(body, "name"), options);
        } catch (const docx::BadDocx& refusal) {
            throw Conflict(refusal.what());
        }
    }
    if (imported.pages.empty()) throw Conflict(std::string(NO_CONTENT));
    const auto [section, created] = import_section(body.is_object() ? body.value("section", Json()) : Json(), imported.title);

    std::set<std::string, std::less<>> taken;
    for (const auto& file : project::section_pages(workspace::P.content(), section)) taken.insert(file.stem().string());
    double order = pages::next_order(section);
    Json written = Json::array();
    std::vector<files::NewFile> texts;
    for (const auto& page : imported.pages) {
        std::string slug = free_slug(page.title, taken);
        fs::path path = pages::page_path(section, slug);
        // Whatever lies under a name already (a page the lister leaves out, a folder) is kept.
        while (taken_place(path)) {
            taken.insert(slug);
            slug = free_slug(page.title, taken);
            path = pages::page_path(section, slug);
        }
        taken.insert(slug);
        const Json meta = {{"title", page.title}, {"summary", ""}, {"order", static_cast<long long>(order)}};
        texts.push_back({path, blocks::serialize(meta, check_blocks(page.blocks, ""))});
        written.push_back({{"section", section}, {"slug", slug}, {"title", page.title}});
        order += 10;
    }
    // Hundreds of pages go to disk together: one wait for the disk instead of one per page. A
    // failure leaves the pages that were written.
    files::make_folders(workspace::P.content() / section);
    files::write_new_files(texts);
    return {{"ok", true},
            {"section", section},
            {"sectionCreated", created},
            {"title", imported.title},
            {"pages", std::move(written)},
            {"images", imported.images},
            {"troubles", std::move(imported.troubles)}};
}

}  // namespace zabrel::editor
