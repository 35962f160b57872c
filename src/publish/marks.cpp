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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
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

// What one walk of a content folder tells: the fingerprint's text, and the mark of every file one
// folder down (where the pages are), so that the page marks need not ask for each file again.
struct Walked {
    std::string text;
    std::unordered_map<std::string, std::string> marks;  // "{folder}/{name}" → "{size}:{time}"
};

// One line per regular file below the folder, each folder's names in order, so that the lines
// come in path order (component by component). Folder links are not walked into; a link to a
// file counts as the file it reaches.
void fingerprint_lines(int folder, const std::string& prefix, int depth, Walked& walked) {
    std::string& text = walked.text;
    for (const auto& name : names_in(folder)) {
        struct stat own {};
        if (::fstatat(folder, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = prefix + name;
        if (S_ISDIR(own.st_mode)) {
            if (depth >= MAX_DEPTH) continue;
            Fd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd >= 0) fingerprint_lines(sub.fd, path + "/", depth + 1, walked);
            continue;
        }
        struct stat st = own;
        if (S_ISLNK(own.st_mode) && ::fstatat(folder, name.c_str(), &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        std::string mark = std::to_string(st.st_size) + ":" + std::to_string(nanoseconds(st));
        if (!text.empty()) text += '\n';
        text += path;
        text += ':';
        text += mark;
        if (depth == 1) walked.marks.emplace(path, std::move(mark));
    }
}

Walked walk_now(const project::Document& document) {
    Walked walked;
    Fd content(::open(document.content().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (content.fd >= 0) fingerprint_lines(content.fd, "", 0, walked);
    return walked;
}

// The walks of the OneWalkEach alive on this thread, by content folder; none when there is none.
thread_local std::unordered_map<std::string, Walked>* t_walks = nullptr;

const Walked& walk(const project::Document& document, Walked& own) {
    if (!t_walks) return own = walk_now(document);
    const std::string key = document.content().string();
    if (auto it = t_walks->find(key); it != t_walks->end()) return it->second;
    return t_walks->emplace(key, walk_now(document)).first->second;
}

fs::path marks_file(const project::Project& project) { return project.cache() / PUBLISHED_FILE; }

// The marks file as read for comparing: members in a std::map, so that looking up one page
// among two thousand stays cheap (the ordered JSON object finds a member by walking all of them,
// and building one from text does that for every member it adds).
using Stored = nlohmann::json;

Stored stored_marks(const project::Project& project) {
    std::string text;
    try {
        text = files::read(marks_file(project));
    } catch (const Error&) {
        return Stored::object();  // missing or unreadable: no publication
    }
    Stored marks = Stored::parse(text, nullptr, false);
    if (marks.is_discarded() || !marks.is_object()) return Stored::object();
    return marks;
}

const Stored* entry_of(const Stored& marks, const std::string& id) {
    auto it = marks.find(id);
    return it == marks.end() ? nullptr : &*it;
}

// The fingerprint a stored entry holds: its `doc`, or the bare text of an older file's entry.
std::string stored_fingerprint(const Stored* entry) {
    if (!entry) return "";
    if (entry->is_string()) return entry->get<std::string>();
    if (!entry->is_object()) return "";
    auto doc = entry->find("doc");
    return doc != entry->end() && doc->is_string() ? doc->get<std::string>() : "";
}

using Marks = std::vector<std::pair<std::string, std::string>>;

// Page key → mark for every page file, in path order. The pages are the page lister's; their
// marks come from the walk, or from the file itself for a page the walk did not reach (in a
// section folder that is a link).
Marks page_mark_list(const project::Document& document, const Walked& walked) {
    Marks marks;
    for (const auto& file : project::content_pages(document.content())) {
        const std::string name = file.filename().string();
        std::string rel = file.parent_path().filename().string() + "/" + name;
        std::string mark;
        if (auto it = walked.marks.find(rel); it != walked.marks.end()) {
            mark = it->second;
        } else {
            // A page that is a link to a file of its folder counts as the file it reaches.
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) continue;
            mark = std::to_string(st.st_size) + ":" + std::to_string(nanoseconds(st));
        }
        rel.resize(rel.size() - 3);
        marks.emplace_back(std::move(rel), std::move(mark));
    }
    return marks;
}

// The keys are distinct paths: appended as they are, without the member lookup that each
// insertion into the ordered object would make.
Json as_json(Marks marks) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    for (auto& [key, mark] : marks) members.emplace_back(std::move(key), std::move(mark));
    return out;
}

// changed_pages against one stored entry (or none).
int changed_against(const Stored* entry, const project::Document& document, const Walked& walked) {
    if (!entry) return static_cast<int>(project::content_page_count(document.content()));
    const Marks current = page_mark_list(document, walked);
    if (entry->is_string()) return -1;
    const Stored none = Stored::object();
    const Stored* before = &none;
    if (entry->is_object())
        if (auto it = entry->find("pages"); it != entry->end() && it->is_object()) before = &*it;
    int changed = 0;
    std::unordered_set<std::string_view> now;
    for (const auto& [key, mark] : current) {
        now.insert(key);
        auto old = before->find(key);
        if (old == before->end() || !old->is_string() || old->get_ref<const std::string&>() != mark) ++changed;
    }
    for (auto it = before->begin(); it != before->end(); ++it)
        if (!now.contains(it.key())) ++changed;
    return changed;
}

}  // namespace

std::string fingerprint(const project::Document& document) {
    Walked own;
    return detail::sha1(walk(document, own).text);
}

Json page_marks(const project::Document& document) {
    Walked own;
    return as_json(page_mark_list(document, walk(document, own)));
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
        const Walked walked = walk_now(document);
        marks[document.id] = {{"doc", detail::sha1(walked.text)}, {"pages", as_json(page_mark_list(document, walked))}};
    }
    files::make_folders(project.cache());
    json::write_file(marks_file(project), marks);
}

std::set<std::string> unpublished(const project::Project& project) {
    const Stored marks = stored_marks(project);
    std::set<std::string> out;
    for (const auto& document : project.documents())
        if (document.is_ready() && stored_fingerprint(entry_of(marks, document.id)) != fingerprint(document))
            out.insert(document.id);
    return out;
}

int changed_pages(const project::Project& project, const project::Document& document) {
    const Stored marks = stored_marks(project);
    Walked own;
    return changed_against(entry_of(marks, document.id), document, walk(document, own));
}

double published_at(const project::Project& project) {
    struct stat st {};
    if (::stat(marks_file(project).c_str(), &st) != 0) return 0;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::map<std::string, DocumentFacts, std::less<>> document_facts(const project::Project& project) {
    const Stored marks = stored_marks(project);
    std::map<std::string, DocumentFacts, std::less<>> out;
    for (const auto& document : project.documents()) {
        DocumentFacts facts;
        const Stored* entry = entry_of(marks, document.id);
        facts.published = entry != nullptr;
        if (document.is_ready()) {
            Walked own;
            const Walked& walked = walk(document, own);
            facts.unpublished = stored_fingerprint(entry) != detail::sha1(walked.text);
            if (facts.unpublished) facts.changed = changed_against(entry, document, walked);
        }
        out[document.id] = facts;
    }
    return out;
}

struct OneWalkEach::Walks {
    std::unordered_map<std::string, Walked> by_folder;
};

OneWalkEach::OneWalkEach() {
    if (t_walks) return;
    m_walks = std::make_unique<Walks>();
    t_walks = &m_walks->by_folder;
}

OneWalkEach::~OneWalkEach() {
    if (m_walks) t_walks = nullptr;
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
