#pragma once
// The state of one build in progress and the helpers every build step uses: `warn`, which records
// a problem and prints it, and `strip_tags`. The state lives in a Context object that the site
// assembly makes for a project build and hands to every step, so that nothing about a build is
// kept in process-wide variables and the editor can run a build while it captures its output.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace zabrel::site {

namespace fs = std::filesystem;

// One problem found by a build, as the publishing window shows it.
struct Issue {
    std::string kind = "other";
    std::string level = "warn";
    std::string title;
    std::string where;
    std::string document;
    std::string section;
    std::string slug;

    // {kind, level, title, where, document, section, slug}, in this order.
    Json to_json() const;
    bool operator==(const Issue&) const = default;
};

// The fields `warn` takes beside the message. An absent title is the message itself; an absent
// document is the document being built.
struct Note {
    Note() = default;
    Note(std::string kind_, std::string level_, std::optional<std::string> title_ = std::nullopt,
         std::string where_ = {}, std::string section_ = {}, std::string slug_ = {})
        : kind(std::move(kind_)), level(std::move(level_)), title(std::move(title_)), where(std::move(where_)),
          section(std::move(section_)), slug(std::move(slug_)) {}

    std::string kind = "other";
    std::string level = "warn";
    std::optional<std::string> title;
    std::string where;
    std::optional<std::string> document;
    std::string section;
    std::string slug;
};

// Where a build's console output goes. Each call gets one line without its line break: progress
// lines ("страниц: 12") and warning lines ("  ! {message}").
struct Sinks {
    std::function<void(std::string_view)> progress;
    std::function<void(std::string_view)> warning;

    // Progress to out, warnings to err, each line flushed (the command line passes its streams).
    static Sinks streams(std::ostream& out, std::ostream& err);
    static Sinks silent();
};

// Conversions of images started ahead of the pass that names and writes them (assets).
class Conversions {
public:
    virtual ~Conversions() = default;
};

// The images of the document being built; reset at the start of each document's build.
struct ImageState {
    std::map<std::string, std::string> cache;  // source file name → output file name (IMG_CACHE)
    std::map<std::string, std::string> owner;  // output file name → source file name (IMG_OWNER)
    std::int64_t saved = 0;                    // bytes saved by compression (IMG_SAVED)
    fs::path out_dir;                          // the staging site's img folder (IMG_OUT_DIR)
    std::shared_ptr<Conversions> ahead;        // conversions under way, or none
    std::map<std::string, std::string> digests;  // source file name → digest of its bytes
    std::shared_ptr<std::mutex> digest_lock = std::make_shared<std::mutex>();
    // Files written for the cache under temporary names, renamed by assets::commit_cache.
    std::vector<std::pair<fs::path, fs::path>> pending_cache;
};

class Context {
public:
    explicit Context(Sinks sinks = Sinks::silent());

    fs::path content;            // the document's content folder (CONTENT)
    fs::path img_src;            // the project's images folder (IMG_SRC)
    fs::path cache_dir;          // the project's image cache folder (CACHE_DIR)
    Json icons;                  // the icon library in use (ICONS)
    std::string document;        // id of the document being built; empty between documents
    std::vector<Issue> issues;   // problems found since the last clear (ISSUES)
    ImageState images;
    std::vector<fs::path> chain; // the theme chain, the project's own theme first (CHAIN)
    // The ids the page template gives its own elements ("main", "sidebar", …): no heading takes one.
    std::set<std::string> template_ids;
    bool accent_noted = false;   // the note on a light accent was given in this build

    // Prints "  ! {message}" to the warning sink and appends the issue.
    void warn(std::string_view message, const Note& note = {});
    // Prints a progress line.
    void say(std::string_view line) const;
    // Starts the per-document state afresh for a document id.
    void reset_document(std::string_view id);

private:
    Sinks m_sinks;
};

// Threads for light work over `count` items (pages): the number asked for, or with 0 one thread
// per PAGES_PER_THREAD items up to one per core. Starting a thread and giving its memory back costs
// about what rendering a few dozen pages does, so a small site is built on few threads (measured
// on 200 pages: four threads beat three by a sixth, more than five lose to the kernel's locks).
inline constexpr std::size_t PAGES_PER_THREAD = 48;
unsigned threads_for(unsigned asked, std::size_t count);

// Plain text of HTML for the search index: script and style elements with their content, then
// every other tag, become a blank; character references are decoded; every run of white space
// becomes one blank; the ends are trimmed.
std::string strip_tags(std::string_view html);

// Writes a file of the staging site, replacing any file of that name (never writing into it, so
// that a file linked from the replaced site stays as it was). Nothing is flushed to disk: the site
// becomes visible only through the swap of the whole folder. FileError on failure.
void write_site_file(const fs::path& path, std::string_view content);
// Copies a file, replacing any file of that name. FileError on failure.
void copy_site_file(const fs::path& from, const fs::path& to);

// The files of a site built in its staging folder beside the site it replaces. A file whose bytes
// equal those of the replaced site's file at the same place is linked from there instead of
// written: an unchanged page then costs one comparison, and removing the replaced site after the
// swap frees only names. Where links cannot be made, files are written. Safe on several threads.
class SiteFiles {
public:
    // replaced: the site's folder before this build (none, or a folder that is not there: every
    // file is written).
    SiteFiles(fs::path staging, fs::path replaced);
    const fs::path& staging() const { return m_staging; }
    // Writes the file at `relative` ("guide/page.html") below the staging folder. FileError on failure.
    void write(const std::string& relative, std::string_view content) const;
    // Links or writes the file at `relative` with the bytes of `from`. FileError on failure.
    void copy(const fs::path& from, const std::string& relative) const;

private:
    fs::path m_staging;
    fs::path m_replaced;
};

}  // namespace zabrel::site
