#pragma once
// Which files are the pages of a document: the one answer that the editor, the site build, the
// page count and the publication marks all use, so that a page the editor cannot open is never
// published either. A content folder holds one folder per section, named by the section id; a
// page is a file "{slug}.md" directly in it. The rules:
// - a section folder's name passes SLUG_OK; a section folder that is a symbolic link counts only
//   when it leads to a folder inside the content folder;
// - a page file's name ends in ".md" after a non-empty name that does not start with a dot;
// - a page file is a regular file, or a symbolic link to a regular file inside its own folder;
//   anything else (a folder named "x.md", a FIFO, a link out of the folder) is no page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zabrel::project {

namespace fs = std::filesystem;

// Whether a file name is the name of a page file (the name rule above, nothing else checked).
bool is_page_name(std::string_view name) noexcept;

// The page files of one section folder, in file-name order (UTF-8 bytes compare in code-point
// order). None when the id fails SLUG_OK or the folder is missing or resolves outside content.
std::vector<fs::path> section_pages(const fs::path& content, std::string_view section);
// The same, but nothing (rather than no pages) when the section has no usable folder.
std::optional<std::vector<fs::path>> section_folder_pages(const fs::path& content, std::string_view section);
// The page files of every section folder of a content folder (folders in name order): every page
// one level below content, whether sections.json lists its folder or not.
std::vector<fs::path> content_pages(const fs::path& content);
// How many there are, without making their paths.
std::size_t content_page_count(const fs::path& content);
// The names of the folders in a content folder that may be sections (SLUG_OK, a folder or a
// link), in name order: the folders the walks of every page go through.
std::vector<std::string> section_folders(const fs::path& content);

// A page file's stat as a cache of what it holds compares it: an edit or a replacement of the
// file gives another (size, modification and change times in nanoseconds, file number).
struct PageStamp {
    std::uint64_t size = 0, inode = 0;
    std::int64_t modified = 0, changed = 0;
    bool operator==(const PageStamp&) const = default;
};

// The same files with their whole text, read one after another. Each folder is opened once and
// its files are read through it, never through a path walked again from the root.
struct PageFile {
    const fs::path& folder;                // the section folder: content / section id
    std::string_view name;                 // "{slug}.md"
    std::optional<std::string_view> text;  // nothing when the file cannot be read (or was not)
    PageStamp stamp{};                     // zero when the file cannot be read
    std::string_view slug() const { return name.substr(0, name.size() - 3); }
    fs::path path() const { return folder / std::string(name); }
};
using PageVisitor = std::function<void(const PageFile& page)>;
void for_each_section_page(const fs::path& content, std::string_view section, const PageVisitor& visit);
void for_each_content_page(const fs::path& content, const PageVisitor& visit);
// The same walk, but a file is read only when `wanted` answers true for it (it is given the
// page without its text, with its stamp); the visit gets every page, with its stamp and with
// its text when it was read.
using PageWanted = std::function<bool(const PageFile& page)>;
void for_each_section_page(const fs::path& content, std::string_view section, const PageWanted& wanted,
                           const PageVisitor& visit);
void for_each_content_page(const fs::path& content, const PageWanted& wanted, const PageVisitor& visit);

}  // namespace zabrel::project
