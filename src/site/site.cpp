#include "site/site.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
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

}  // namespace

std::string strip_tags(std::string_view input) {
    // The passes of the definition, each one scan: script and style elements, then every other
    // tag <…> (at least one character inside), become a blank; then references are decoded and
    // white space is folded.
    std::string no_tags = blank_out(blank_out(utf8::repair(input), element_end), tag_end);
    const std::string decoded = no_tags.find('&') == std::string::npos ? std::move(no_tags) : decode_html(no_tags);
    std::string out;
    out.reserve(decoded.size());
    bool pending_space = false;
    for (std::size_t i = 0, next = 0; i < decoded.size(); i = next) {
        if (is_space_at(decoded, i, next)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(decoded, i, next - i);
    }
    return out;
}

void write_site_file(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

}  // namespace zabrel::site
