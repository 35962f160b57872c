// The door to the package: the archive under size limits, the parts, relationships, notes, the
// title, the images, and the report of losses.
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "base/utf8.hpp"
#include "docx/ahead.hpp"
#include "docx/reader.hpp"

namespace zabrel::docx {

namespace {

// Opens the blob as a ZIP held in memory, then serves its parts by name to the rest of the reader.
// The constructor loads relationships first, then styles, numbering and notes, and the later walk
// calls image_src for the pictures it meets. Reads go through read_part, which locks the archive
// and only returns a state; part() and image_src turn bad states into records in trouble. Saved
// pictures are remembered by part name, by content and by address, so that repeats are neither
// stored nor counted again.
constexpr std::string_view OLE_SIGN("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view DOCUMENT = "word/document.xml";
constexpr std::string_view DOC_RELS = "word/_rels/document.xml.rels";
constexpr std::string_view STYLES = "word/styles.xml";
constexpr std::string_view NUMBERING = "word/numbering.xml";
constexpr std::string_view CORE = "docProps/core.xml";

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

// libzip's complaints in the writer's language; the rare rest keep libzip's own words.
std::string zip_text(zip_error_t* error) {
    // Returning a std::string copies libzip's text, so the result outlives the archive or file
    // handle that owns the error.
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_CRC: return "контрольная сумма не сходится";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "сжатые данные повреждены";
    case ZIP_ER_COMPNOTSUPP: return "способ сжатия не поддерживается";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "кусок зашифрован";
    case ZIP_ER_EOF:
    case ZIP_ER_READ:
    case ZIP_ER_INCONS: return "архив повреждён или оборван";
    case ZIP_ER_MEMORY: return "не хватило памяти";
    default: return zip_error_strerror(error);
    }
}

// "word/media/image1.png" gives "image1.png"; a path without a slash comes back whole.
std::string last_segment(std::string_view path) {
    const auto cut = path.find_last_of('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

struct Archive {
    zip_t* zip = nullptr;
    // The workers that save pictures ahead read their parts while the walk reads others; libzip
    // reads one entry at a time.
    std::mutex reading;
    // The pointer is still null when open_zip fails to open the source, hence the check.
    // Discarding closes the archive without writing anything back.
    ~Archive() {
        if (zip) zip_discard(zip);
    }
};

std::unique_ptr<Archive> open_zip(std::string_view blob) {
    // Tested before libzip sees the blob, so that an old-format file gets its own message and not
    // the general NOT_WORD one.
    if (blob.starts_with(OLE_SIGN)) throw BadDocx(std::string(OLD_FORMAT));
    zip_error_t error;
    zip_error_init(&error);
    // The zero tells libzip not to free the buffer. It reads straight from the caller's bytes,
    // which is why the blob must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(blob.data(), blob.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) throw BadDocx(std::string(NOT_WORD));
    zip_error_init(&error);
    auto archive = std::make_unique<Archive>();
    archive->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive->zip) {
        // A successful open hands the source over to the archive; after a failed one it still
        // belongs to us and has to be freed here.
        zip_source_free(source);
        throw BadDocx(std::string(NOT_WORD));
    }
    // A ZIP that opens but has no main document part is rejected too; the unique_ptr closes it as
    // the exception leaves.
    if (zip_name_locate(archive->zip, std::string(DOCUMENT).c_str(), 0) < 0) throw BadDocx(std::string(NOT_WORD));
    return archive;
}

// ---- Trouble ---------------------------------------------------------------------------------

void Trouble::add(std::string_view kind, std::string_view note, std::string_view who) {
    // Records are keyed by kind alone. Three "image" troubles with different notes make one record
    // with count 3 and the note of the first.
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.kind == kind; });
    if (it == m_records.end()) {
        m_records.push_back({std::string(kind), std::string(note), 0, {}});
        it = std::prev(m_records.end());
    }
    ++it->count;
    // The count grows on each call, while names are kept without repeats and only up to
    // TROUBLE_NAMES, so `who` can be shorter than `count`.
    if (!who.empty() && it->who.size() < TROUBLE_NAMES && std::find(it->who.begin(), it->who.end(), who) == it->who.end())
        it->who.emplace_back(who);
}

Json Trouble::list() const {
    Json out = Json::array();
    for (const auto& r : m_records)
        out.push_back({{"kind", r.kind}, {"note", r.note}, {"count", r.count}, {"who", r.who}});
    return out;
}

// ---- Parts -----------------------------------------------------------------------------------

PartRead Reader::read_part(std::string_view name) const {
    PartRead result;
    // Held until the function returns, and not recursive: a caller must not already hold it. The
    // file handle below is declared later, so it is closed before the lock is released.
    std::lock_guard lock(m_archive->reading);
    zip_t* zip = m_archive->zip;
    const zip_int64_t index = zip_name_locate(zip, std::string(name).c_str(), 0);
    // The state is still `missing`, its default; an absent part is not an error at this level.
    if (index < 0) return result;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        result.state = PartRead::State::damaged;
        result.error = zip_text(zip_get_error(zip));
        return result;
    }
    // Set before the limit check because report() prints it for an oversized part.
    result.size = static_cast<std::size_t>(stat.size);
    // The size comes from the directory before anything is inflated.
    if (stat.size > MAX_PART) {
        result.state = PartRead::State::too_big;
        return result;
    }
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        result.state = PartRead::State::damaged;
        result.error = zip_text(zip_get_error(zip));
        return result;
    }
    // libzip does not stop an entry that inflates past its declared size, and checks the CRC
    // only on a read that reaches the end: so ask for one byte more than declared. Getting it
    // means the directory lies; the extra read is what verifies the checksum.
    std::string bytes(result.size + 1, '\0');
    std::size_t got = 0;
    // With 100 bytes declared the buffer holds 101. A truthful entry yields 100, then a read of 0
    // ends the loop; one that inflates further fills all 101 and fails the size check below.
    while (got < bytes.size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            result.state = PartRead::State::damaged;
            result.error = zip_text(zip_file_get_error(file.get()));
            return result;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != result.size) {
        result.state = PartRead::State::damaged;
        result.error = got > result.size ? "в разжатом виде он больше, чем записано в оглавлении архива"
                                         : "в разжатом виде он меньше, чем записано в оглавлении архива";
        return result;
    }
    // Drops the spare byte that was there only for the extra read.
    bytes.resize(got);
    result.bytes = std::move(bytes);
    result.state = PartRead::State::ok;
    return result;
}

// Missing and ok parts pass silently. The megabytes are a whole-number division, so 1.9 MB would
// print as 1.
void Reader::report(const PartRead& read, std::string_view name) {
    if (read.state == PartRead::State::too_big)
        trouble.add("size", "Кусок документа не прочитан: в разжатом виде он " + std::to_string(read.size / 1048576) + " МБ",
                    name);
    else if (read.state == PartRead::State::damaged)
        trouble.add("size", "Кусок документа не прочитать: " + read.error, name);
}

std::optional<std::string> Reader::part(std::string_view name) {
    PartRead read = read_part(name);
    report(read, name);
    if (read.state != PartRead::State::ok) return std::nullopt;
    // A member of a local is not moved implicitly, so without std::move the whole part would be
    // copied.
    return std::move(read.bytes);
}

// ---- The reader ------------------------------------------------------------------------------

Reader::Reader(std::string_view blob, SaveImage save_image)
    : m_blob(blob), m_archive(open_zip(blob)), m_save_image(std::move(save_image)) {
    // A part that cannot be read leaves its map or table empty and the constructor goes on. The
    // relationship strings are copied out because this tree dies with the block.
    if (auto bytes = part(DOC_RELS)) {
        const auto tree = xml::parse_xml(*bytes, DOC_RELS);
        for (Element rel = tree->root().first_child(); rel; rel = rel.next_sibling())
            if (rel.is(xml::rels_Relationship))
                rels[std::string(rel.value(xml::none_Id))] = {std::string(rel.value(xml::none_Target)),
                                                              std::string(rel.attr(xml::none_TargetMode).value_or("Internal")),
                                                              std::string(rel.value(xml::none_Type))};
    }
    if (auto bytes = part(STYLES)) styles = Styles(xml::parse_xml(*bytes, STYLES).get());
    // Numbering takes the styles as input, so they must be loaded before it.
    if (auto bytes = part(NUMBERING)) numbering = Numbering(xml::parse_xml(*bytes, NUMBERING).get(), styles);
    const struct {
        std::string_view part;
        xml::Name element;
        std::string_view key;
    } note_parts[] = {{"word/footnotes.xml", xml::w_footnote, "footnote:"}, {"word/endnotes.xml", xml::w_endnote, "endnote:"}};
    for (const auto& kind : note_parts) {
        auto bytes = part(kind.part);
        if (!bytes) continue;
        // The notes map holds elements of this tree, so the tree must live as long as the reader.
        // Each sits behind a unique_ptr, so growth of the vector does not move it.
        auto& tree = m_trees.emplace_back(xml::parse_xml(*bytes, kind.part));
        for (Element note = tree->root().first_child(); note; note = note.next_sibling()) {
            if (!note.is(kind.element)) continue;
            const std::string_view type = note.value(xml::w_type);
            if (type == "separator" || type == "continuationSeparator") continue;
            // The prefix keeps the two id sequences apart: footnote 2 is "footnote:2" and endnote
            // 2 is "endnote:2". run_pieces builds the same keys for pending_notes, so both places
            // must change together.
            notes[std::string(kind.key) + std::string(note.value(xml::w_id))] = note;
        }
    }
}

// Defined here because the header only forward-declares Archive and ImagesAhead, and their
// unique_ptrs need the full types. Members go in reverse order, so m_ahead is destroyed before the
// archive.
Reader::~Reader() = default;

std::string Reader::title() {
    auto bytes = part(CORE);
    if (!bytes) return "";
    const auto tree = xml::parse_xml(*bytes, CORE);
    return collapse(tree->root().child(xml::dc_title).text());
}

// ---- Images ----------------------------------------------------------------------------------

std::optional<std::string> Reader::image_part(std::string_view rid, std::string& short_name, bool quiet) {
    // Every path sets short_name, even the failing ones, since the caller puts it into the mark
    // left in the text. `quiet` silences the reports but changes no result.
    const auto rel = rels.find(std::string(rid));
    if (rel == rels.end() || rel->second.target.empty()) {
        if (!quiet) trouble.add("image", "Картинка потеряла ссылку на файл", rid);
        short_name = std::string(rid);
        return std::nullopt;
    }
    const std::string& target = rel->second.target;
    if (rel->second.mode == "External") {
        if (!quiet) trouble.add("image", "Картинка лежала снаружи документа, внутри её нет", target);
        short_name = last_segment(target);
        return std::nullopt;
    }
    // Part names are names inside the archive, never paths on disk: a target such as
    // "../../etc/passwd" can only name an entry of this same archive.
    std::string name;
    // Targets are relative to the word folder: "media/a.png" becomes "word/media/a.png",
    // "../media/a.png" becomes "media/a.png", and "/word/media/a.png" loses its leading slash.
    if (target.starts_with("../")) name = target.substr(3);
    else if (target.starts_with("/")) name = target.substr(target.find_first_not_of('/') == std::string::npos ? target.size() : target.find_first_not_of('/'));
    else name = "word/" + target;
    short_name = last_segment(name);
    return name;
}

std::pair<std::string, std::string> Reader::image_src(std::string_view rid) {
    // The placeholder address must not be empty, or one_image would treat the picture as failed.
    // Nothing is read, saved or reported on a dry walk.
    if (m_dry) {
        m_planned.emplace_back(rid);
        return {"img/planned.webp", ""};
    }
    std::string short_name;
    const auto name = image_part(rid, short_name, false);
    if (!name) return {"", short_name};
    // A part saved before gives its address again, and counts once.
    if (auto it = m_saved.find(*name); it != m_saved.end()) return {it->second, short_name};

    // The part as read ahead of the walk, or read now.
    const PartRead* ahead = m_ahead ? m_ahead->read_of(*name) : nullptr;
    PartRead own;
    if (!ahead) own = read_part(*name);
    const PartRead& read = ahead ? *ahead : own;
    // Reading ahead reports nothing by itself; the trouble is recorded here, when the walk reaches
    // the picture. A damaged part gets a "size" record and then an "image" one, a missing part
    // only the latter.
    report(read, *name);
    if (read.state != PartRead::State::ok) {
        trouble.add("image", "Файла картинки не оказалось в документе", short_name);
        return {"", short_name};
    }
    const bool saving = m_ahead && m_ahead->saving(*name);
    // A worker holds the bytes of a part it saves; they are read again only to compare.
    auto bytes = [&] { return saving ? read_part(*name).bytes : read.bytes; };
    // Two parts of the same bytes are one image: stored under one name, counted once.
    const std::size_t hash = ahead ? m_ahead->hash_of(*name) : std::hash<std::string_view>{}(read.bytes);
    // Size and hash only narrow the candidates; the bytes are compared before two parts are taken
    // for one. The saved part is read from the archive again, so its bytes need not be kept in
    // memory.
    for (auto [it, end] = m_contents.equal_range({read.size, hash}); it != end; ++it) {
        if (read_part(it->second).bytes == bytes()) {
            const std::string address = m_saved.at(it->second);
            m_saved[*name] = address;
            return {address, short_name};
        }
    }
    // Checked after the duplicate search, so a repeat of a stored picture still gets its address
    // once the limits are reached.
    if (images >= MAX_IMAGES || image_bytes + read.size > MAX_IMAGES_BYTES) {
        trouble.add("image",
                    "Картинок в документе больше " + std::to_string(MAX_IMAGES) +
                        " или они не помещаются — остальные не перенесены",
                    short_name);
        return {"", short_name};
    }
    Json saved;
    // A std::exception from saving costs only this picture: it becomes a trouble record and the
    // walk continues.
    try {
        saved = saving ? m_ahead->result_of(*name) : m_save_image(read.bytes, short_name);
    } catch (const std::exception& error) {
        trouble.add("image", std::string("Картинку не удалось прочитать: ") + error.what(), short_name);
        return {"", short_name};
    }
    const std::string address = saved.is_object() ? json::text_field(saved, "src") : "";
    if (address.empty()) {
        trouble.add("image", "Картинка не легла в проект", short_name);
        return {"", short_name};
    }
    // Only successes are remembered. A part that failed is tried and reported again at its next
    // reference.
    m_saved[*name] = address;
    m_contents.emplace(std::pair{read.size, hash}, *name);
    // Different parts may be given the same address by the saving function; emplace succeeds only
    // for a new address, so the totals grow once per stored image.
    if (m_stored.emplace(address, read.size).second) {
        ++images;
        image_bytes += read.size;
    }
    return {address, short_name};
}

}  // namespace zabrel::docx
