#include "site/site.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <ostream>
#include <thread>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/html_entities.hpp"
#include "base/utf8.hpp"

namespace zabrel::site {

Json Issue::to_json() const {
    Json out = Json::object();
    out["kind"] = kind;
    out["level"] = level;
    out["title"] = title;
    out["where"] = where;
    out["document"] = document;
    out["section"] = section;
    out["slug"] = slug;
    return out;
}

Sinks Sinks::streams(std::ostream& out, std::ostream& err) {
    Sinks sinks;
    sinks.progress = [&out](std::string_view line) { out << line << '\n' << std::flush; };
    sinks.warning = [&err](std::string_view line) { err << line << '\n' << std::flush; };
    return sinks;
}

Sinks Sinks::silent() {
    return Sinks{[](std::string_view) {}, [](std::string_view) {}};
}

Context::Context(Sinks sinks) : icons(Json::object()), m_sinks(std::move(sinks)) {}

void Context::warn(std::string_view message, const Note& note) {
    std::string line = "  ! ";
    line += message;
    if (m_sinks.warning) m_sinks.warning(line);
    Issue issue;
    issue.kind = note.kind;
    issue.level = note.level;
    issue.title = note.title ? *note.title : std::string(message);
    issue.where = note.where;
    issue.document = note.document ? *note.document : document;
    issue.section = note.section;
    issue.slug = note.slug;
    issues.push_back(std::move(issue));
}

void Context::say(std::string_view line) const {
    if (m_sinks.progress) m_sinks.progress(line);
}

void Context::reset_document(std::string_view id) {
    document = std::string(id);
    images = ImageState{};
    chain.clear();
    template_ids.clear();
}

unsigned threads_for(unsigned asked, std::size_t count) {
    if (asked != 0) return asked;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::size_t>(count / PAGES_PER_THREAD, 1, cores));
}

namespace {

// Whether a word character (letter, number or underscore) begins at `at`.
bool word_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return std::isalnum(byte) || byte == '_';
    return utf8::is_letter_or_number(utf8::next(text, at));
}

bool is_space_at(std::string_view text, std::size_t at, std::size_t& next) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        next = at + 1;
        return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
    }
    next = at;
    const char32_t c = utf8::next(text, next);
    if (c >= 0x0400 && c <= 0x052F) return false;  // Cyrillic: the common case, never a space
    return utf8::is_space(c);
}

// The end of the script or style element that opens at `at` (`<script…>` … `</script>`, lower-case
// names, blanks allowed before the closing ">"), or npos when none opens there.
std::size_t element_end(std::string_view html, std::size_t at) {
    for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
        const std::size_t after = at + 1 + name.size();
        if (html.compare(at + 1, name.size(), name) != 0) continue;
        // A word boundary after the name: "<scripts>" is no script element.
        if (word_at(html, after)) continue;
        const std::size_t open_end = html.find('>', after);
        if (open_end == std::string_view::npos) continue;
        const std::string closing = "</" + std::string(name);
        for (std::size_t close = html.find(closing, open_end + 1); close != std::string_view::npos;
             close = html.find(closing, close + 1)) {
            std::size_t j = close + closing.size();
            for (std::size_t next = j; j < html.size() && is_space_at(html, j, next);) j = next;
            if (j < html.size() && html[j] == '>') return j + 1;
        }
    }
    return std::string_view::npos;
}

// Every construct that starts at a "<" and ends where `end_of` says (npos: none there) replaced by
// one blank.
template <typename EndOf>
std::string blank_out(std::string_view text, EndOf end_of) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t open = text.find('<', i);
        if (open == std::string_view::npos) {
            out.append(text, i, std::string_view::npos);
            break;
        }
        out.append(text, i, open - i);
        const std::size_t end = end_of(text, open);
        out += end == std::string_view::npos ? '<' : ' ';
        i = end == std::string_view::npos ? open + 1 : end;
    }
    return out;
}

std::size_t tag_end(std::string_view text, std::size_t open) {
    const std::size_t close = text.find('>', open + 1);
    return close == std::string_view::npos || close == open + 1 ? std::string_view::npos : close + 1;
}

// What a byte of valid UTF-8 says about white space: 0 never part of it (ASCII that is none, the
// lead bytes of U+00C0 to U+0FFF, continuation bytes), 1 an ASCII space, 2 a lead byte whose
// character must be looked up (U+0085 and U+00A0 start with C2, the other spaces with E1 and up).
constexpr std::array<unsigned char, 256> SPACE_CLASS = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0x09; b <= 0x0D; ++b) table[b] = 1;
    for (int b = 0x1C; b <= 0x20; ++b) table[b] = 1;
    table[0xC2] = 2;
    for (int b = 0xE1; b <= 0xFF; ++b) table[b] = 2;
    return table;
}();

// Appends valid UTF-8 text with every run of white space as one blank, none at the start of `out`;
// `pending` carries a run that has not met its next character yet.
void append_folded(std::string& out, std::string_view text, bool& pending) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        for (;;) {
            while (j < n && SPACE_CLASS[p[j]] == 0) ++j;
            if (j == n || SPACE_CLASS[p[j]] == 1) break;
            std::size_t after = j;
            if (utf8::is_space(utf8::next(text, after))) break;
            j = after;
        }
        if (j > i) {
            if (pending) out += ' ';
            pending = false;
            out.append(text, i, j - i);
            i = j;
        }
        if (i < n) {
            if (p[i] < 0x80) ++i;
            else utf8::next(text, i);
            pending = !out.empty();
        }
    }
}

}  // namespace

std::string strip_tags(std::string_view input) {
    // The steps of the definition in one scan: script and style elements, then every other tag <…>
    // (at least one character inside), become a blank; references are decoded; white space is
    // folded. A reference never reaches across a tag (the tag's blank ends it), so the text between
    // two tags is decoded on its own. Only a script or style element needs a pass of its own before
    // the others, since a "<" inside one is no tag.
    std::string repaired;
    std::string_view text = input;
    if (!utf8::is_valid(text)) text = repaired = utf8::repair(text);
    std::string without_elements;
    if (text.find("<script") != std::string_view::npos || text.find("<style") != std::string_view::npos)
        text = without_elements = blank_out(text, element_end);
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    const auto append_text = [&](std::string_view part) {
        if (part.find('&') == std::string_view::npos) append_folded(out, part, pending);
        else append_folded(out, decode_html(part), pending);
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t open = text.find('<', i);
        if (open == std::string_view::npos) open = text.size();
        append_text(text.substr(i, open - i));
        if (open == text.size()) break;
        const std::size_t end = tag_end(text, open);
        if (end == std::string_view::npos) {
            append_text("<");
            i = open + 1;
        } else {
            pending = !out.empty();
            i = end;
        }
    }
    return out;
}

namespace {

// Creates the file afresh: an existing one is removed first, never written into.
int create_file(const fs::path& path) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 1) return fd;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
}

// Whether the file at `path` is a regular file holding exactly `content`.
bool holds(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uintmax_t>(info.st_size) == content.size();
    char buffer[64 * 1024];
    for (std::size_t done = 0; same && done < content.size();) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, content.size() - done));
        if (n < 0 && errno == EINTR) continue;
        same = n > 0 && std::memcmp(buffer, content.data() + done, static_cast<std::size_t>(n)) == 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    return same;
}

}  // namespace

void write_site_file(const fs::path& path, std::string_view content) {
    const int fd = create_file(path);
    if (fd < 0) files::fail_write(path, "cannot write", errno);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            files::fail_write(path, "cannot write", error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) files::fail_write(path, "cannot write", errno);
}

void copy_site_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) files::fail_write(to, "cannot copy " + from.string() + " to", ec.value());
}

SiteFiles::SiteFiles(fs::path staging, fs::path replaced) : m_staging(std::move(staging)) {
    std::error_code ec;
    if (!replaced.empty() && fs::is_directory(fs::symlink_status(replaced, ec))) m_replaced = std::move(replaced);
}

void SiteFiles::write(const std::string& relative, std::string_view content) const {
    const fs::path target = m_staging / relative;
    if (!m_replaced.empty()) {
        const fs::path old = m_replaced / relative;
        // A file system without links (or any refusal) only costs the comparison.
        if (holds(old, content)) {
            if (::link(old.c_str(), target.c_str()) == 0) return;
            if (errno == EEXIST && ::unlink(target.c_str()) == 0 && ::link(old.c_str(), target.c_str()) == 0) return;
        }
    }
    write_site_file(target, content);
}

void SiteFiles::copy(const fs::path& from, const std::string& relative) const {
    write(relative, files::read(from));
}

}  // namespace zabrel::site
