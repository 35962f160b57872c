#include "editor/page_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/files.hpp"
#include "base/json.hpp"
#include "editor/folder_watch.hpp"
#include "editor/pages.hpp"
#include "editor/search.hpp"
#include "markup/blocks.hpp"
#include "site/html.hpp"

namespace zabrel::editor::pages {

namespace {

using Clock = std::chrono::steady_clock;

// More pages than any writer keeps open at once: past it the cache starts again, so that pages
// deleted or renamed long ago do not stay in memory.
constexpr std::size_t MOST_PAGES = 50000;
// A watched folder is listed again after this long whatever the notices say, so that a notice the
// system lost can never keep an edit unseen for longer. (Folders on disks that send no notices,
// network shares among them, are never watched: they are listed on every walk.)
constexpr auto RECHECK = std::chrono::seconds(2);

struct Entry {
    project::PageStamp stamp;
    unsigned have = 0;
    PageFacts facts;
};

// What the cache knows of the folders it walks, kept while the folder is watched and nothing
// changed in it: a section folder's page files (with their stamps and their entries), and a
// content folder's section folders.
struct Listed {
    std::string name;
    project::PageStamp stamp;
    Entry* entry;  // the cache's entry for the file, as it was when listed
};
struct Listing {
    std::vector<Listed> pages;
    Clock::time_point taken;
};
struct Sections {
    std::vector<std::string> names;
    Clock::time_point taken;
};
// The arrangement of a content folder's folders and links, with the versions of the folders it
// was taken from.
struct Arrangement {
    std::string seen;
    std::uint64_t number = 0;
    std::vector<std::pair<std::string, std::uint64_t>> versions;
    Clock::time_point taken;
};

std::recursive_mutex cache_mutex;  // a visit may look a page up again
std::unordered_map<std::string, Entry> cache;
FolderWatch watches;
std::unordered_map<std::string, Listing> listings;   // by section folder
std::unordered_map<std::string, Sections> sections;  // by content folder
std::unordered_map<std::string, Arrangement> arrangements;  // by content folder
std::uint64_t last_arrangement = 0;
std::set<std::string> reserved_ids;
std::atomic<std::size_t> reads{0};

bool fresh(Clock::time_point taken) { return Clock::now() - taken < RECHECK; }

std::string key_of(const project::PageFile& page) {
    std::string key = page.folder.native();
    key += '/';
    key += page.name;
    return key;
}

// Takes the facts asked for (and not yet known) from the page's text.
void learn(PageFacts& facts, unsigned missing, std::string_view slug, std::string_view text) {
    if (missing & (HEADER | SEARCH)) {
        const auto [header, body] = split_header(text);
        if (missing & HEADER) {
            facts.header = header;
            facts.title = json::text_field(header, "title");
            if (facts.title.empty()) facts.title = slug;
            facts.summary = json::text_field(header, "summary");
            facts.order = order_of(header);
        }
        if (missing & SEARCH) {
            std::string title = json::text_field(header, "title");
            if (title.empty()) title = slug;
            facts.search_title = search::folded(title);
            facts.search_summary = search::folded(json::text_field(header, "summary"));
            facts.search_body = search::folded(search::flatten(body));
        }
    }
    if (missing & LINKS) facts.links = page_links(text);
    if (missing & ANCHORS) {
        facts.anchors = Json::array();
        for (const auto& heading : site::html::headings_of(blocks::parse(text).blocks, reserved_ids))
            facts.anchors.push_back({{"id", heading.id}, {"text", heading.name}, {"level", heading.level}});
    }
}

void visit_unreadable(const project::PageFile& page, const KnownVisitor& visit) {
    // A file that cannot be read is a page with an empty header; nothing is kept of it.
    PageFacts facts;
    learn(facts, HEADER | LINKS | SEARCH | ANCHORS, page.slug(), "");
    visit({page, facts});
}

// The visit of one page: the facts from the cache when its stamp is the same, else from its
// text. The page's entry, or nothing when nothing is kept of it.
Entry* visit_known(const project::PageFile& page, unsigned need, const KnownVisitor& visit) {
    if (!page.text && page.stamp == project::PageStamp{}) {
        visit_unreadable(page, visit);
        return nullptr;
    }
    auto it = cache.find(key_of(page));
    if (it == cache.end()) {
        if (cache.size() >= MOST_PAGES) {
            // The listings point into the cache: they go with it.
            cache.clear();
            listings.clear();
        }
        it = cache.emplace(key_of(page), Entry{}).first;
    }
    Entry* entry = &it->second;
    if (entry->stamp != page.stamp) *entry = Entry{page.stamp, 0, {}};
    if (const unsigned missing = need & ~entry->have; missing) {
        if (!page.text) {
            // The file changed between its stat and the read: nothing learnt, nothing kept.
            entry->have = 0;
            visit_unreadable(page, visit);
            return entry;
        }
        ++reads;
        learn(entry->facts, missing, page.slug(), *page.text);
        entry->have |= missing;
    }
    visit({page, entry->facts});
    return entry;
}

project::PageWanted wanted(unsigned need) {
    return [need](const project::PageFile& page) {
        const auto it = cache.find(key_of(page));
        return it == cache.end() || it->second.stamp != page.stamp || (need & ~it->second.have) != 0;
    };
}

// A content folder whose entries changed (a section folder made, removed, or a link to one
// changed) makes what was known of all of its section folders doubtful.
void check_content(const std::filesystem::path& content) {
    const std::string key = content.native();
    if (watches.unchanged(key) && sections.contains(key) && fresh(sections[key].taken)) return;
    std::erase_if(listings, [&](const auto& entry) {
        return entry.first.size() > key.size() && entry.first.starts_with(key) && entry.first[key.size()] == '/';
    });
    watches.watch(key);
    sections[key] = {project::section_folders(content), Clock::now()};
}

void walk_section(const std::filesystem::path& content, std::string_view section, unsigned need,
                  const KnownVisitor& visit) {
    const std::filesystem::path folder = content / std::string(section);
    auto known = listings.find(folder.native());
    if (known != listings.end() && fresh(known->second.taken) && watches.unchanged(folder.native())) {
        // Nothing changed in the folder: its files are as they were listed, and only the facts
        // that are not known yet are read.
        const auto want = wanted(need);
        for (auto& listed : known->second.pages) {
            const project::PageFile probe{folder, listed.name, std::nullopt, listed.stamp};
            if (listed.entry && listed.entry->stamp == listed.stamp && (need & ~listed.entry->have) == 0) {
                visit({probe, listed.entry->facts});
                continue;
            }
            std::optional<std::string> text;
            bool unreadable = false;
            if (want(probe)) {
                try {
                    text = files::read(folder / listed.name);
                } catch (const FileError&) {
                    unreadable = true;
                }
            }
            const project::PageFile page{folder, listed.name, text, unreadable ? project::PageStamp{} : listed.stamp};
            listed.entry = visit_known(page, need, visit);
        }
        return;
    }
    // Watched first, so that a change while the folder is listed is noticed next time.
    const bool watched = watches.watch(folder.native());
    Listing listing{{}, Clock::now()};
    project::for_each_section_page(content, section, wanted(need), [&](const project::PageFile& page) {
        Entry* entry = visit_known(page, need, visit);
        if (page.stamp != project::PageStamp{}) listing.pages.push_back({std::string(page.name), page.stamp, entry});
    });
    if (watched) listings[folder.native()] = std::move(listing);
    else listings.erase(folder.native());
}

// The folders and links of one folder, with the links' targets, as text.
void note_arrangement(const std::string& folder, std::string& seen) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    seen += folder;
    seen += '\0';
    while (const dirent* entry = ::readdir(dir)) {
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_LNK && type != DT_DIR) continue;
        seen += entry->d_name;
        seen += type == DT_LNK ? '>' : '/';
        if (type == DT_LNK) {
            char target[4096];
            const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
            if (n > 0) seen.append(target, static_cast<std::size_t>(n));
        }
        seen += '\0';
    }
    ::closedir(dir);
}

}  // namespace

void for_each_known_page(const std::filesystem::path& content, std::string_view section, unsigned facts,
                         const KnownVisitor& visit) {
    std::lock_guard lock(cache_mutex);
    check_content(content);
    walk_section(content, section, facts, visit);
}

void for_each_known_content_page(const std::filesystem::path& content, unsigned facts, const KnownVisitor& visit) {
    std::lock_guard lock(cache_mutex);
    check_content(content);
    const auto names = sections[content.native()].names;
    for (const auto& name : names) walk_section(content, name, facts, visit);
}

void reserve_heading_ids(std::set<std::string> reserved) {
    std::lock_guard lock(cache_mutex);
    if (reserved == reserved_ids) return;
    reserved_ids = std::move(reserved);
    for (auto& [path, entry] : cache) entry.have &= ~static_cast<unsigned>(ANCHORS);
}

std::uint64_t arrangement_of(const std::filesystem::path& content) {
    std::lock_guard lock(cache_mutex);
    check_content(content);
    const std::string key = content.native();
    Arrangement& known = arrangements[key];
    // Unchanged when no folder it was taken from changed since (saves included, though pages
    // coming and going leave it as it was: only then is it taken again).
    bool same = known.number != 0 && fresh(known.taken);
    for (std::size_t i = 0; same && i < known.versions.size(); ++i)
        same = watches.version(known.versions[i].first) == known.versions[i].second;
    if (same) return known.number;
    std::vector<std::string> folders = {key};
    for (const auto& name : sections[key].names) folders.push_back(key + "/" + name);
    std::vector<std::pair<std::string, std::uint64_t>> versions;
    bool watched = true;
    for (const auto& folder : folders) {
        // A folder watched for the first time has no listing yet that its watch could vouch for.
        if (!watches.watched(folder)) {
            listings.erase(folder);
            if (!watches.watch(folder)) watched = false;
        }
        versions.emplace_back(folder, watches.version(folder).value_or(0));
    }
    std::string seen;
    for (const auto& folder : folders) note_arrangement(folder, seen);
    if (known.number == 0 || seen != known.seen) {
        known.seen = std::move(seen);
        known.number = ++last_arrangement;
    }
    known.versions = watched ? std::move(versions) : std::vector<std::pair<std::string, std::uint64_t>>{{key, 0}};
    known.taken = Clock::now();
    return known.number;
}

namespace testing {
std::size_t pages_read() { return reads.load(); }
void forget_pages() {
    std::lock_guard lock(cache_mutex);
    cache.clear();
    listings.clear();
    sections.clear();
    arrangements.clear();
    watches.forget();
}
void watch_folders(bool watch) {
    std::lock_guard lock(cache_mutex);
    listings.clear();
    sections.clear();
    arrangements.clear();
    watches.use_notices(watch);
}
}  // namespace testing

}  // namespace zabrel::editor::pages
