#include "site/site.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ostream>

#include "base/error.hpp"
#include "base/html_entities.hpp"
#include "base/regex.hpp"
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
}

std::string strip_tags(std::string_view html) {
    static const regex::Regex SCRIPT(R"(<(script|style)\b[^>]*>.*?</\1\s*>)", regex::DOTALL);
    static const regex::Regex TAG(R"(<[^>]+>)");
    const std::string text = utf8::repair(html);
    const std::string no_scripts = SCRIPT.replace(text, " ", regex::Subject::trusted);
    const std::string no_tags = TAG.replace(no_scripts, " ", regex::Subject::trusted);
    const std::string decoded = decode_html(no_tags);
    // Runs of Unicode white space become one blank; the ends are dropped.
    std::string out;
    out.reserve(decoded.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < decoded.size();) {
        const std::size_t at = i;
        const char32_t c = utf8::next(decoded, i);
        if (utf8::is_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(decoded, at, i - at);
    }
    return out;
}

void write_site_file(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw FileError("cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw FileError("cannot write " + path.string() + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw FileError("cannot write " + path.string() + ": " + std::strerror(errno));
}

void copy_site_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw FileError("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
}

std::int64_t round_half_even(double value) {
    const double floor = std::floor(value);
    const double fraction = value - floor;
    auto whole = static_cast<std::int64_t>(floor);
    if (fraction > 0.5) return whole + 1;
    if (fraction < 0.5) return whole;
    return (whole % 2 == 0) ? whole : whole + 1;
}

std::int64_t divide_half_even(std::int64_t numerator, std::int64_t denominator) {
    std::int64_t quotient = numerator / denominator;
    std::int64_t rest = numerator % denominator;
    if (rest < 0) {
        rest += denominator;
        quotient -= 1;
    }
    if (2 * rest > denominator) return quotient + 1;
    if (2 * rest < denominator) return quotient;
    return (quotient % 2 == 0) ? quotient : quotient + 1;
}

}  // namespace zabrel::site
