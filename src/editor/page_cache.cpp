#include "editor/page_cache.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "base/json.hpp"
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

}  // namespace

void for_each_known_page(const std::filesystem::path& content, std::string_view section, unsigned facts,
                         const KnownVisitor& visit) {
    std::lock_guard lock(cache_mutex);
    project::for_each_section_page(content, section, wanted(facts),
                                   [&](const project::PageFile& page) { visit_known(page, facts, visit); });
}

void for_each_known_content_page(const std::filesystem::path& content, unsigned facts, const KnownVisitor& visit) {
    std::lock_guard lock(cache_mutex);
    project::for_each_content_page(content, wanted(facts),
                                   [&](const project::PageFile& page) { visit_known(page, facts, visit); });
}

namespace testing {
std::size_t pages_read() { return reads.load(); }
void forget_pages() {
    std::lock_guard lock(cache_mutex);
    cache.clear();
}
}  // namespace testing

}  // namespace zabrel::editor::pages
