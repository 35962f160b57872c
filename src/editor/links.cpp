#include "editor/links.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <system_error>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/history.hpp"
#include "editor/page_cache.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"
#include "markup/line_starts.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor::pages {

namespace {

using workspace::P;

const regex::Regex& link_re() {
    static const regex::Regex re(LINK_RE);
    return re;
}

// Where link targets lead. The system is asked about each place once per walk (PathResolver),
// and each folder's symbolic links are learnt from one listing, so a walk over every link of a
// document costs few system calls and hardly an allocation per link.
class Resolver {
public:
    // The resolved path of a target read from a folder; nothing when it cannot be resolved.
    std::optional<std::string> resolve(const fs::path& folder, std::string_view target) {
        const Place place = locate(folder, target);
        if (!place.folder) return std::nullopt;
        std::string full = place.folder->path;
        if (!full.ends_with('/')) full += '/';
        full += place.name;
        if (!place.folder->links.contains(place.name)) return full;
        return m_paths.resolve(full);
    }
private:
    struct Folder {
        std::string path;                          // resolved
        std::set<std::string, std::less<>> links;  // names of its entries that are symbolic links
    };
    struct Place {
        const Folder* folder;  // nothing when the folder cannot be resolved
        std::string_view name;
    };
    Place locate(const fs::path& folder, std::string_view target) {
        if (target.find('\0') != std::string_view::npos) return {nullptr, {}};
        const auto slash = target.rfind('/');
        const std::string_view dir = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
        const std::string_view name = target.substr(slash == std::string_view::npos ? 0 : slash + 1);
        // Where the folder part leads, from each folder it is read from; then what that place holds.
        // A walk reads the links of one folder after another, so the folder is looked up once for all
        // of its pages.
        if (!m_from || m_from_path != folder.native()) {
            m_from_path = folder.native();
            m_from = &m_sources[m_from_path];
            const auto real = m_paths.resolve(folder);
            m_from->canonical = real && *real == m_from_path;
        }
        auto it = m_from->places.find(dir);
        if (it == m_from->places.end()) it = m_from->places.emplace(std::string(dir), place_of(folder, dir)).first;
        return {it->second, name};
    }
    // The folder a link's folder part names, read from a folder. "" and "../{name}/" from a folder
    // without a link on its way (the usual links between sections) need no walk of their own.
    const Folder* place_of(const fs::path& folder, std::string_view dir) {
        std::optional<std::string> resolved;
        if (dir.empty()) {
            resolved = m_paths.resolve(folder);
        } else if (m_from->canonical && dir.starts_with("../") && dir.ends_with('/') && dir.size() > 4) {
            const std::string_view name = dir.substr(3, dir.size() - 4);
            if (name.find('/') == std::string_view::npos && name != "." && name != "..") {
                // The same sibling from every folder beside it: resolved once.
                std::string sibling = folder.parent_path().native();
                sibling += '/';
                sibling += name;
                auto it = m_siblings.find(sibling);
                if (it == m_siblings.end()) {
                    const auto real = m_paths.resolve(sibling);
                    it = m_siblings.emplace(std::move(sibling), real ? &known(*real) : nullptr).first;
                }
                return it->second;
            } else {
                resolved = m_paths.resolve(folder / std::string(dir));
            }
        } else {
            resolved = m_paths.resolve(folder / std::string(dir));
        }
        return resolved ? &known(*resolved) : nullptr;
    }
    const Folder& known(const std::string& resolved) {
        auto [it, fresh] = m_folders.try_emplace(resolved);
        if (!fresh) return it->second;
        it->second.path = resolved;
        std::error_code ec;
        for (fs::directory_iterator entry(resolved, ec), end; !ec && entry != end; entry.increment(ec)) {
            std::error_code type_error;
            if (entry->is_symlink(type_error)) it->second.links.insert(entry->path().filename().string());
        }
        return it->second;
    }
    // Hashing by the text itself, so that a view finds a key without a copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    struct Source {
        bool canonical = false;  // the folder's path has no link on its way
        std::unordered_map<std::string, const Folder*, TextHash, std::equal_to<>> places;
    };
    files::PathResolver m_paths;
    std::unordered_map<std::string, Source> m_sources;
    std::unordered_map<std::string, const Folder*> m_siblings;
    std::map<std::string, Folder, std::less<>> m_folders;
    Source* m_from = nullptr;  // the folder read from last
    std::string m_from_path;
};

// The text with each live link replaced by what the function gives for it (nothing: kept).
template <typename F>
std::string rewrite_links(std::string_view text, F with) {
    std::string out;
    std::size_t done = 0;
    for (const auto& link : page_links(text)) {
        auto replacement = with(link);
        if (!replacement) continue;
        out.append(text, done, link.start - done);
        out += "](" + *replacement + link.anchor + ")";
        done = link.end;
    }
    out.append(text, done);
    return out;
}

// "http:", "mailto:" and the like: an address, not a path.
bool has_scheme(std::string_view target) {
    std::size_t i = 0;
    while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) || target[i] == '+' ||
                                 target[i] == '-' || target[i] == '.'))
        ++i;
    return i > 0 && i < target.size() && target[i] == ':' && std::isalpha(static_cast<unsigned char>(target[0]));
}

}  // namespace

// A match of LINK_RE begins with "](" and ends at the first ")" after it (neither group can hold
// one), so only those short stretches are decoded and matched: the rest of the page is never
// validated, and bytes that are not UTF-8 elsewhere stay as they are when links are rewritten.
std::vector<Link> links_of(std::string_view text) {
    std::vector<Link> out;
    for (std::size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at)) {
        const std::size_t close = text.find(')', at + 2);
        if (close == std::string_view::npos) break;
        const std::string_view stretch = text.substr(at, close + 1 - at);
        if (stretch.find(".md") != std::string_view::npos && utf8::is_valid(stretch)) {
            if (auto m = link_re().match_at(stretch, 0, regex::Subject::trusted)) {
                out.push_back({at, at + m->end(), m->str(1), m->str(2)});
                at += m->end();
                continue;
            }
        }
        at += 1;
    }
    return out;
}

std::vector<Stretch> code_stretches(std::string_view text) { return blocks::code_stretches(text); }

std::vector<Link> page_links(std::string_view text) {
    std::vector<Link> links = links_of(text);
    const auto code = code_stretches(text);
    if (code.empty()) return links;
    std::erase_if(links, [&](const Link& link) {
        // The first stretch that ends after the link's start holds it when it began before.
        auto it = std::upper_bound(code.begin(), code.end(), link.start,
                                   [](std::size_t at, const Stretch& stretch) { return at < stretch.second; });
        return it != code.end() && it->first <= link.start;
    });
    return links;
}

std::vector<Rewritten> retarget_links(std::string_view old_section, std::string_view old_slug,
                                      std::string_view new_section, std::string_view new_slug) {
    const fs::path content = P.content();
    Resolver resolver;
    const auto old_page = resolver.resolve(content / std::string(old_section), std::string(old_slug) + ".md");
    std::vector<Rewritten> changed;
    if (!old_page) return changed;
    const fs::path new_page = content / std::string(new_section) / (std::string(new_slug) + ".md");
    project::for_each_content_page(content, [&](const project::PageFile& page) {
        if (!page.text) return;
        const std::string rewritten = rewrite_links(*page.text, [&](const Link& link) -> std::optional<std::string> {
            if (resolver.resolve(page.folder, link.target) != old_page) return std::nullopt;
            return new_page.lexically_relative(page.folder).generic_string();
        });
        if (rewritten == *page.text) return;
        // Another page's text changes without its writer: its old text is a version like any other.
        const fs::path path = page.path();
        files::write_atomic(path, rewritten, [&] { snapshot(path); });
        changed.push_back({path, digest(rewritten)});
    });
    return changed;
}

std::string rebase_links(std::string_view text, const fs::path& from_folder, const fs::path& to_folder) {
    if (from_folder == to_folder) return std::string(text);
    const fs::path content = P.content();
    return rewrite_links(text, [&](const Link& link) -> std::optional<std::string> {
        const fs::path target(link.target);
        if (target.is_absolute() || has_scheme(link.target) || link.target.find('\0') != std::string::npos)
            return std::nullopt;
        const fs::path reached = (from_folder / target).lexically_normal();
        if (!files::within(reached, content) || reached == content) return std::nullopt;
        return reached.lexically_relative(to_folder).generic_string();
    });
}

std::vector<std::string> incoming_links(std::string_view section, std::string_view slug) {
    const fs::path content = P.content();
    Resolver resolver;
    const auto page = resolver.resolve(content / std::string(section), std::string(slug) + ".md");
    std::vector<std::string> titles;
    if (!page) return titles;
    // Where a page's links lead changes only with the page or with the folders and links they
    // pass through: what was learnt stays while neither changed.
    const std::uint64_t arrangement = arrangement_of(content);
    for_each_known_content_page(content, LINKS | HEADER, [&](const KnownPage& known) {
        const PageFacts& facts = known.facts;
        if (facts.reached_in != arrangement) {
            facts.reached.clear();
            for (const auto& link : facts.links)
                if (auto reached = resolver.resolve(known.file.folder, link.target)) facts.reached.push_back(std::move(*reached));
            facts.reached_in = arrangement;
        }
        if (std::find(facts.reached.begin(), facts.reached.end(), *page) == facts.reached.end()) return;
        if (std::find(titles.begin(), titles.end(), facts.title) == titles.end()) titles.push_back(facts.title);
    });
    return titles;
}

}  // namespace zabrel::editor::pages
