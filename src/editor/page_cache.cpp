#include "editor/page_cache.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <unordered_map>

#include "base/json.hpp"
#include "base/files.hpp"
#include "editor/folder_watch.hpp"
#include "editor/pages.hpp"
#include "editor/search.hpp"
#include "markup/blocks.hpp"
#include "site/html.hpp"

namespace zabrel::editor::pages {

namespace {

// More pages than any writer keeps open at once: past it the cache starts again, so that pages
// deleted or renamed long ago do not stay in memory.
constexpr std::size_t MOST_PAGES = 50000;

struct Entry {
    project::PageStamp stamp;
    unsigned have = 0;
    PageFacts facts;
};

std::recursive_mutex cache_mutex;  // a visit may look a page up again
std::unordered_map<std::string, Entry> cache;
std::atomic<std::size_t> reads{0};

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
        for (const auto& heading : site::html::toc_of(blocks::parse(text).blocks))
            facts.anchors.push_back({{"id", heading.id}, {"text", heading.name}, {"level", heading.level}});
    }
}

// The visit of one page: the facts from the cache when its stamp is the same, else from its text.
void visit_known(const project::PageFile& page, unsigned need, const KnownVisitor& visit) {
    if (!page.text && page.stamp == project::PageStamp{}) {
        // A file that cannot be read is a page with an empty header; nothing is kept of it.
        PageFacts facts;
        learn(facts, HEADER | LINKS | SEARCH | ANCHORS, page.slug(), "");
        visit({page, facts});
        return;
    }
    Entry* entry = nullptr;
    {
        const std::string key = key_of(page);
        auto it = cache.find(key);
        if (it == cache.end()) {
            if (cache.size() >= MOST_PAGES) cache.clear();
            it = cache.emplace(key, Entry{}).first;
        }
        entry = &it->second;
    }
    if (entry->stamp != page.stamp) *entry = Entry{page.stamp, 0, {}};
    if (const unsigned missing = need & ~entry->have; missing) {
        if (!page.text) {
            // The file changed between its stat and the read: nothing learnt, nothing kept.
            PageFacts facts;
            learn(facts, HEADER | LINKS | SEARCH | ANCHORS, page.slug(), "");
            entry->have = 0;
            visit({page, facts});
            return;
        }
        ++reads;
        learn(entry->facts, missing, page.slug(), *page.text);
        entry->have |= missing;
    }
    visit({page, entry->facts});
}

project::PageWanted wanted(unsigned need) {
    return [need](const project::PageFile& page) {
        const auto it = cache.find(key_of(page));
        return it == cache.end() || it->second.stamp != page.stamp || (need & ~it->second.have) != 0;
    };
}

// What the cache knows of the folders it walks: a section folder's page files with their stamps,
// and a content folder's section folders, kept while the folder is watched and nothing changed in
// it. Folders on disks the system sends no notices for (a network share, say) are also looked at
// again after RECHECK, so that an edit made elsewhere is seen within it.
constexpr auto RECHECK = std::chrono::seconds(2);
using Clock = std::chrono::steady_clock;

struct Listing {
    std::vector<std::pair<std::string, project::PageStamp>> pages;
    Clock::time_point taken;
};
struct Sections {
    std::vector<std::string> names;
    Clock::time_point taken;
};

FolderWatch watches;
std::unordered_map<std::string, Listing> listings;   // by section folder
std::unordered_map<std::string, Sections> sections;  // by content folder

bool fresh(Clock::time_point taken) { return Clock::now() - taken < RECHECK; }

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
    const auto known = listings.find(folder.native());
    if (known != listings.end() && fresh(known->second.taken) && watches.unchanged(folder.native())) {
        // Nothing changed in the folder: its files are as they were listed, and only the facts
        // that are not known yet are read.
        const auto want = wanted(need);
        for (const auto& [name, stamp] : known->second.pages) {
            const project::PageFile probe{folder, name, std::nullopt, stamp};
            if (!want(probe)) {
                visit_known(probe, need, visit);
                continue;
            }
            std::optional<std::string> text;
            try {
                text = files::read(folder / name);
            } catch (const FileError&) {
            }
            visit_known(project::PageFile{folder, name, text, text ? stamp : project::PageStamp{}}, need, visit);
        }
        return;
    }
    // Watched first, so that a change while the folder is listed is noticed next time.
    const bool watched = watches.watch(folder.native());
    Listing listing{{}, Clock::now()};
    project::for_each_section_page(content, section, wanted(need), [&](const project::PageFile& page) {
        if (page.stamp != project::PageStamp{}) listing.pages.emplace_back(std::string(page.name), page.stamp);
        visit_known(page, need, visit);
    });
    if (watched) listings[folder.native()] = std::move(listing);
    else listings.erase(folder.native());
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

namespace testing {
std::size_t pages_read() { return reads.load(); }
void forget_pages() {
    std::lock_guard lock(cache_mutex);
    cache.clear();
    listings.clear();
    sections.clear();
    watches.forget();
}
void watch_folders(bool watch) {
    std::lock_guard lock(cache_mutex);
    listings.clear();
    sections.clear();
    watches.use_notices(watch);
}
}  // namespace testing

}  // namespace zabrel::editor::pages
