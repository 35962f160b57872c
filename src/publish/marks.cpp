// Publication marks: what each document looked like when it was last published, told by file
// sizes and times alone (contents are never read), so that every state answer can afford them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "projects/page_files.hpp"
#include "base/json.hpp"
#include "publish/detail.hpp"
#include "publish/publish.hpp"

namespace zabrel::publish {

namespace {

using detail::Fd;

// Deeper than any content folder a writer makes; a deeper tree is cut off rather than walked
// without end.
constexpr int MAX_DEPTH = 256;

std::int64_t nanoseconds(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The names in a folder (without "." and ".."), in code-point order.
std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    const int copy = ::dup(folder);
    if (copy < 0) return names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One line per regular file below the folder, each folder's names in order, so that the lines
// come in path order (component by component). Folder links are not walked into; a link to a
// file counts as the file it reaches.
void fingerprint_lines(int folder, const std::string& prefix, int depth, std::string& text) {
    for (const auto& name : names_in(folder)) {
        struct stat own {};
        if (::fstatat(folder, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = prefix + name;
        if (S_ISDIR(own.st_mode)) {
            if (depth >= MAX_DEPTH) continue;
            Fd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd >= 0) fingerprint_lines(sub.fd, path + "/", depth + 1, text);
            continue;
        }
        struct stat st = own;
        if (S_ISLNK(own.st_mode) && ::fstatat(folder, name.c_str(), &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (!text.empty()) text += '\n';
        text += path;
        text += ':';
        text += std::to_string(st.st_size);
        text += ':';
        text += std::to_string(nanoseconds(st));
    }
}

fs::path marks_file(const project::Project& project) { return project.cache() / PUBLISHED_FILE; }

// The fingerprint a stored entry holds: its `doc`, or the bare text of an older file's entry.
std::string stored_fingerprint(const Json& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    return json::text_field(entry, "doc");
}

// changed_pages against one stored entry (or none).
int changed_against(const Json* entry, const project::Document& document) {
    const Json current = page_marks(document);
    if (!entry) return static_cast<int>(current.size());
    if (entry->is_string()) return -1;
    const Json empty = Json::object();
    const Json* before = &empty;
    if (auto it = entry->find("pages"); entry->is_object() && it != entry->end() && it->is_object()) before = &*it;
    int changed = 0;
    for (const auto& [key, mark] : current.items()) {
        auto old = before->find(key);
        if (old == before->end() || *old != mark) ++changed;
    }
    for (const auto& [key, mark] : before->items())
        if (!current.contains(key)) ++changed;
    return changed;
}

const Json* entry_of(const Json& marks, const std::string& id) {
    auto it = marks.find(id);
    return it == marks.end() ? nullptr : &*it;
}

}  // namespace

std::string fingerprint(const project::Document& document) {
    std::string text;
    Fd content(::open(document.content().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (content.fd >= 0) fingerprint_lines(content.fd, "", 0, text);
    return detail::sha1(text);
}

Json page_marks(const project::Document& document) {
    Json marks = Json::object();
    for (const auto& file : project::content_pages(document.content())) {
        // A page that is a link to a file of its folder counts as the file it reaches.
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        const std::string name = file.filename().string();
        marks[file.parent_path().filename().string() + "/" + name.substr(0, name.size() - 3)] =
            std::to_string(st.st_size) + ":" + std::to_string(nanoseconds(st));
    }
    return marks;
}

Json published_marks(const project::Project& project) {
    auto marks = json::read_file(marks_file(project));
    if (!marks || !marks->is_object()) return Json::object();
    return std::move(*marks);
}

void mark_published(const project::Project& project) {
    Json marks = Json::object();
    for (const auto& document : project.documents()) {
        if (!document.is_ready()) continue;
        marks[document.id] = {{"doc", fingerprint(document)}, {"pages", page_marks(document)}};
    }
    files::make_folders(project.cache());
    json::write_file(marks_file(project), marks);
}

std::set<std::string> unpublished(const project::Project& project) {
    const Json marks = published_marks(project);
    std::set<std::string> out;
    for (const auto& document : project.documents()) {
        if (!document.is_ready()) continue;
        const Json* entry = entry_of(marks, document.id);
        if ((entry ? stored_fingerprint(*entry) : "") != fingerprint(document)) out.insert(document.id);
    }
    return out;
}

int changed_pages(const project::Project& project, const project::Document& document) {
    const Json marks = published_marks(project);
    return changed_against(entry_of(marks, document.id), document);
}

double published_at(const project::Project& project) {
    struct stat st {};
    if (::stat(marks_file(project).c_str(), &st) != 0) return 0;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::map<std::string, DocumentFacts, std::less<>> document_facts(const project::Project& project) {
    const Json marks = published_marks(project);
    std::map<std::string, DocumentFacts, std::less<>> out;
    for (const auto& document : project.documents()) {
        DocumentFacts facts;
        const Json* entry = entry_of(marks, document.id);
        facts.published = entry != nullptr;
        if (document.is_ready()) {
            facts.unpublished = (entry ? stored_fingerprint(*entry) : "") != fingerprint(document);
            if (facts.unpublished) facts.changed = changed_against(entry, document);
        }
        out[document.id] = facts;
    }
    return out;
}

namespace {

class Facts : public workspace::PublicationFacts {
public:
    bool unpublished(const project::Project& project) const override { return !publish::unpublished(project).empty(); }
    double published_at(const project::Project& project) const override { return publish::published_at(project); }
};

}  // namespace

std::shared_ptr<const workspace::PublicationFacts> publication_facts() { return std::make_shared<Facts>(); }

}  // namespace zabrel::publish
