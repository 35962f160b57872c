/*
 * Turns short pieces of XML into the bytes of a .docx, all in memory. Small functions nest text
 * into runs, runs into paragraphs and paragraphs into Docx::body; Docx::entries() wraps each part
 * in its root element, and zip() lays the parts out as an archive. Nothing is shared between
 * calls: each function returns a new string or appends to the one it is given. Text is not escaped
 * anywhere, so a caller passes "&" or "<" as XML entities.
 */
#pragma once
// Word packages made in memory for the tests: a ZIP writer of our own (so that a test can make
// the directory lie about sizes, checksums or encryption), and a builder of .docx parts with the
// namespaces Word declares.
#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zabrel::docx::test {

// The optional fields change only what the headers say, while the data is written as it is. Left
// unset, they are worked out from the data. entry() fills the fields by position, so their order
// matters.
struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    // A value above 0xffffffff is written as 0xffffffff, the largest the 32-bit field can hold.
    std::optional<std::uint64_t> declared_size{};  // the uncompressed size the headers claim
    std::optional<std::uint32_t> crc{};            // the checksum the headers claim
    // Sets the flag and nothing more; the data itself is not encrypted.
    bool encrypted = false;                      // the general-purpose bit 0
};

// An entry as a writer makes it: deflated, sizes and checksum true.
inline ZipEntry entry(std::string name, std::string data, bool deflate = true) {
    return ZipEntry{std::move(name), std::move(data), deflate, std::nullopt, std::nullopt, false};
}

// ZIP numbers are little-endian, so the low byte goes first. Bits above the lowest 16 are dropped.
inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04, the "PK" mark that starts a local
// header.
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::string deflated(std::string_view data) {
    z_stream zs{};
    // The negative window size asks for a raw deflate stream without zlib's header and trailer,
    // which is the form ZIP method 8 holds.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that the single deflate() call with Z_FINISH can complete
    // without a loop.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    // zlib's input pointer is not const by default, though the library only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cut to the bytes really written; the count is taken before deflateEnd() releases the stream.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline std::uint32_t crc_of(std::string_view data) {
    // ZIP headers and PNG chunks use the same CRC-32, so this serves both zip() and png().
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A ZIP archive; more than 65535 entries get the ZIP64 end records.
inline std::string zip(const std::vector<ZipEntry>& entries) {
    // The directory is collected apart because it has to follow all the entries, while each of its
    // records needs the offset that is known only as its entry is written.
    std::string out, directory;
    for (const auto& e : entries) {
        const std::string body = e.deflate ? deflated(e.data) : e.data;
        // Checksum and size are those of the unpacked data, unless the entry claims others.
        const std::uint32_t crc = e.crc.value_or(crc_of(e.data));
        const std::uint64_t size = e.declared_size.value_or(e.data.size());
        const std::uint32_t size32 = size > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(size);
        const std::uint16_t flags = e.encrypted ? 1 : 0;
        const std::uint16_t method = e.deflate ? 8 : 0;
        // Taken before the local header is written, because the directory must point at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // The local header. Field order and widths are fixed by the format, and the name and the
        // data follow it directly.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, 0);
        // The date field in DOS form, 1 January 1980: year 0 from 1980, month 1 in the bits from 5
        // up, day 1. A zero would have neither month nor day.
        put16(out, 0x21);
        put32(out, crc);
        // The packed size is always the true one, even when the unpacked size is made to lie, so
        // an entry's data can still be found in full.
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, size32);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += body;
        // The same facts again for the central directory, with the made-up values repeated, so
        // that both headers tell the same story.
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(body.size()));
        put32(directory, size32);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        // The place of the local header from the start of the archive.
        put32(directory, offset);
        directory += e.name;
    }
    const std::uint64_t start = out.size();
    out += directory;
    // In the plain end record a count of 0xffff means "look in the ZIP64 record", so 65534 entries
    // are the most it can state by itself.
    const bool big = entries.size() > 0xfffe;
    if (big) {
        const std::uint64_t record = out.size();
        put32(out, 0x06064b50);
        // The size of this record without its first 12 bytes, the signature and this field: 2 + 2
        // + 4 + 4 and four numbers of 8 make 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, start);
        // The locator, a fixed-size record between the ZIP64 record and the plain end record. A
        // reader coming from the end of the file finds the ZIP64 record through the offset in it.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
    }
    // The plain end record is written in both cases and comes last. With the ZIP64 records present
    // its count is only the marker.
    const std::uint32_t count = big ? 0xffff : static_cast<std::uint32_t>(entries.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, static_cast<std::uint32_t>(start));
    put16(out, 0);
    return out;
}

// Begins with a space, so it can follow the name of a root element directly. The pieces below use
// these prefixes without declaring them.
inline constexpr std::string_view NAMESPACES =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
    R"( xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office")";

// The root is given with its prefix, as "w:styles", and closes the part under the same name.
inline std::string xml_part(std::string_view root, std::string_view inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + std::string(root) +
           std::string(NAMESPACES) + ">" + std::string(inner) + "</" + std::string(root) + ">";
}

// A .docx from its parts. Parts given as inner XML get their root and namespaces; `raw` parts
// go in as they are.
struct Docx {
    // Block XML, such as the results of p(), sp(), li() and table() one after another. Not used
    // when `document` is set.
    std::string body;  // inside w:body
    // Unset means that the part is not in the package. An empty string still gives the part, with
    // an empty root.
    std::optional<std::string> styles, numbering, footnotes, endnotes, title;
    std::vector<std::pair<std::string, std::string>> rels;  // (Id, Target), internal
    std::vector<std::pair<std::string, std::string>> external_rels;
    std::map<std::string, std::string> raw;  // part name → bytes
    // Goes in without a header or namespaces added, so a test can pass XML that breaks off in the
    // middle.
    std::optional<std::string> document;     // replaces the whole document part

    // The order is fixed, with the raw parts last and sorted by name. A raw part named like one of
    // the others does not replace it but makes a second entry of that name.
    std::vector<ZipEntry> entries() const {
        std::vector<ZipEntry> out;
        out.push_back(entry("[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"));
        out.push_back(entry("word/document.xml", document.value_or(xml_part("w:document", "<w:body>" + body + "</w:body>"))));
        // Without relationships the .rels part is left out altogether.
        if (!rels.empty() || !external_rels.empty()) {
            std::string inner;
            // Pictures have Word's kind of relationship; the rest a kind no reader knows.
            auto type = [](const std::string& target) {
                return target.find("media/") != std::string::npos
                           ? "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"
                           : "t";
            };
            for (const auto& [id, target] : rels)
                inner += "<Relationship Id=\"" + id + "\" Type=\"" + type(target) + "\" Target=\"" + target + "\"/>";
            // TargetMode says that the target is an address outside the package and not the name
            // of a part.
            for (const auto& [id, target] : external_rels)
                inner += "<Relationship Id=\"" + id + "\" Type=\"" + type(target) + "\" Target=\"" + target +
                         "\" TargetMode=\"External\"/>";
            out.push_back(entry("word/_rels/document.xml.rels",
                                "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                                    inner + "</Relationships>"));
        }
        if (styles) out.push_back(entry("word/styles.xml", xml_part("w:styles", *styles)));
        if (numbering) out.push_back(entry("word/numbering.xml", xml_part("w:numbering", *numbering)));
        if (footnotes) out.push_back(entry("word/footnotes.xml", xml_part("w:footnotes", *footnotes)));
        if (endnotes) out.push_back(entry("word/endnotes.xml", xml_part("w:endnotes", *endnotes)));
        if (title)
            out.push_back(entry("docProps/core.xml",
                                "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" + *title + "</dc:title></cp:coreProperties>"));
        for (const auto& [name, bytes] : raw) out.push_back(entry(name, bytes));
        return out;
    }
    std::string build() const { return zip(entries()); }
};

// ---- Pieces of body XML --------------------------------------------------------------------

inline std::string t(std::string_view text) { return "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t>"; }
// A run with optional run properties (inner XML of w:rPr).
inline std::string r(std::string_view text, std::string_view rpr = {}) {
    // The properties have to come first in the run. When there are none, the element is left out
    // instead of being written empty.
    return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + std::string(rpr) + "</w:rPr>") + t(text) + "</w:r>";
}
// A paragraph of runs (inner XML), with optional paragraph properties.
inline std::string p(std::string_view runs, std::string_view ppr = {}) {
    // With empty runs this is a paragraph without any run, which the list and code cases use as an
    // empty line.
    return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + std::string(ppr) + "</w:pPr>") + std::string(runs) + "</w:p>";
}
inline std::string style(std::string_view id) { return "<w:pStyle w:val=\"" + std::string(id) + "\"/>"; }
// Belongs in the paragraph properties. Levels count from 0, and id 0 means no list, which switches
// off the numbering a style would bring.
inline std::string num(int id, int level) {
    return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(id) + "\"/></w:numPr>";
}
// A paragraph of one run in a paragraph style.
inline std::string sp(std::string_view style_id, std::string_view text) { return p(r(text), style(style_id)); }
// A list paragraph.
inline std::string li(int id, int level, std::string_view text) { return p(r(text), num(id, level)); }
// A picture as Word inserts it, with the description as alternative text.
inline std::string picture(std::string_view rid, std::string_view descr = {}) {
    // The description is left out when empty, which gives a picture without alternative text. The
    // picture's bytes are found by way of rid, which must be in the relationships.
    return "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Рисунок 1\"" +
           (descr.empty() ? std::string() : " descr=\"" + std::string(descr) + "\"") +
           "/><a:graphic><a:graphicData><pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"image.png\"/></pic:nvPicPr>"
           "<pic:blipFill><a:blip r:embed=\"" + std::string(rid) + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}
// Each cell holds one paragraph of one run. The rows may differ in length, as nothing here evens
// them out.
inline std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<w:tbl>";
    for (const auto& row : rows) {
        out += "<w:tr>";
        for (const auto& cell : row) out += "<w:tc>" + p(r(cell)) + "</w:tc>";
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

// Styles as Word's built-in ones are, plus a few the cases need.
inline std::string word_styles() {
    // A paragraph style with its id and its displayed name, which may differ, as in "SourceCode"
    // and "Source Code". Anything else goes in as inner XML.
    auto st = [](std::string_view id, std::string_view name, std::string_view extra = {}) {
        return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" + std::string(name) +
               "\"/>" + std::string(extra) + "</w:style>";
    };
    // Two entries work by what they inherit or bring along. TOCHeading is based on Heading1 but
    // sets outline level 9 over its 0, so it is body text. ListParagraph carries numId 2, so a
    // paragraph in it is bulleted without numbering of its own. With Calibri as the default font,
    // a monospaced one has to come from a run or a style.
    return "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/></w:rPr></w:rPrDefault></w:docDefaults>" +
           std::string("<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>") +
           st("Heading1", "heading 1", "<w:basedOn w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/></w:rPr>") +
           st("Heading2", "heading 2", "<w:basedOn w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr>") +
           st("Heading3", "heading 3", "<w:basedOn w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"2\"/></w:pPr>") +
           st("Heading4", "heading 4", "<w:basedOn w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"3\"/></w:pPr>") +
           st("TOCHeading", "TOC Heading", "<w:basedOn w:val=\"Heading1\"/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>") +
           st("TOC1", "toc 1", "<w:basedOn w:val=\"Normal\"/>") + st("TOC2", "toc 2", "<w:basedOn w:val=\"Normal\"/>") +
           st("Code", "Code") + st("SourceCode", "Source Code") +
           st("ListParagraph", "List Paragraph", "<w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr>") +
           "<w:style w:type=\"character\" w:styleId=\"VerbatimChar\"><w:name w:val=\"Verbatim Char\"/><w:rPr><w:rFonts w:ascii=\"Consolas\"/></w:rPr></w:style>"
           "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"Strong\"/><w:rPr><w:b/></w:rPr></w:style>";
}

// numId 1: numbered, 2: bulleted, 3: numbered (a second list), 4: bulleted sub-levels under
// numbered ones.
inline std::string word_numbering() {
    // Defines levels 0 and 1 only. An item at level 3, as in the case of deeper levels, has no
    // format of its own here.
    auto abstract = [](int id, std::string_view f0, std::string_view f1) {
        return "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"" +
               std::string(f0) + "\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"" + std::string(f1) + "\"/></w:lvl></w:abstractNum>";
    };
    auto instance = [](int id, int abstract) {
        return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract) + "\"/></w:num>";
    };
    // Ids 1 and 3 both point at definition 10, which makes them separate lists of the same look.
    // Id 4 points at 30, numbered outside and bulleted inside, so its level 1 items are bullets.
    return abstract(10, "decimal", "lowerLetter") + abstract(20, "bullet", "bullet") + abstract(30, "decimal", "bullet") +
           instance(1, 10) + instance(2, 20) + instance(3, 10) + instance(4, 30);
}

// A valid PNG of one colour; different colours give different files. The header may declare a
// size other than the pixels it holds (a picture that claims to be huge).
inline std::string png(int colour = 0, std::uint32_t width = 2, std::uint32_t height = 2,
                       std::optional<std::pair<std::uint32_t, std::uint32_t>> declared = std::nullopt) {
    // Length, type, data, checksum, with numbers big-endian, unlike those of ZIP. The length
    // counts the data alone, while the checksum covers type and data, which is why the two are
    // joined first.
    auto chunk = [](std::string& out, std::string_view type, std::string_view data) {
        std::string both(type);
        both += data;
        const auto n = static_cast<std::uint32_t>(data.size());
        out += static_cast<char>(n >> 24);
        out += static_cast<char>((n >> 16) & 0xff);
        out += static_cast<char>((n >> 8) & 0xff);
        out += static_cast<char>(n & 0xff);
        out += both;
        const std::uint32_t crc = crc_of(both);
        out += static_cast<char>(crc >> 24);
        out += static_cast<char>((crc >> 16) & 0xff);
        out += static_cast<char>((crc >> 8) & 0xff);
        out += static_cast<char>(crc & 0xff);
    };
    auto be32 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v >> 24);
        out += static_cast<char>((v >> 16) & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
        out += static_cast<char>(v & 0xff);
    };
    std::string header;
    // Only the header takes the declared size; the rows below are made from the real width and
    // height.
    be32(header, declared ? declared->first : width);
    be32(header, declared ? declared->second : height);
    // Bit depth 8, colour type 2 for RGB, then compression, filter and interlace 0. The length is
    // given because the literal contains zero bytes, at which it would otherwise end.
    header += std::string("\x08\x02\0\0\0", 5);
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type, 0 for none, so a row of two pixels takes 1 + 2 * 3
        // = 7 bytes.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            // The lowest byte is red: png(1) has pixels of (1, 0, 0), png(256) of (0, 1, 0). Bits
            // above the lowest 24 are ignored, so colours that differ only there give the same
            // file.
            raw += static_cast<char>(colour & 0xff);
            raw += static_cast<char>((colour >> 8) & 0xff);
            raw += static_cast<char>((colour >> 16) & 0xff);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    // A full zlib stream with header and trailer, which IDAT requires, so deflated() would not do
    // here. The size goes in as the room available and comes back as the bytes used.
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    // The end mark has no data, but its length of 0 and its checksum are still written.
    chunk(out, "IEND", "");
    return out;
}

}  // namespace zabrel::docx::test
