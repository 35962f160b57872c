#include "site/assets.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <openssl/evp.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/maths.hpp"
#include "base/regex.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"
#include "site/svg.hpp"

namespace zabrel::site::assets {

namespace fs = std::filesystem;

namespace {

std::atomic<std::size_t> encodes{0};

bool ends_with_svg(std::string_view name) {
    return utf8::to_lower(name).ends_with(".svg");
}

std::uint32_t be32(const unsigned char* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}
std::uint32_t le32(const unsigned char* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
std::uint32_t le24(const unsigned char* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16;
}
std::uint32_t le16(const unsigned char* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8;
}

// Up to the first 32 bytes of a regular file, or nothing when it cannot be opened.
std::optional<std::string> head(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[32];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return std::string(buffer, got);
}

Size clamp_size(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t top = std::numeric_limits<int>::max();
    return Size{static_cast<int>(std::min(width, top)), static_cast<int>(std::min(height, top))};
}

// A plain decimal number as SVG attributes write it ("12", "12.5", ".5", "5."), any Unicode
// decimal digits; nothing for "." or "1.2.3".
std::optional<double> read_number(std::string_view text) {
    std::string ascii;
    bool point = false;
    bool digit = false;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = utf8::next(text, i);
        if (c == '.') {
            if (point) return std::nullopt;
            point = true;
            ascii += '.';
            continue;
        }
        const int value = utf8::digit_value(c);
        if (value < 0) return std::nullopt;
        digit = true;
        ascii += static_cast<char>('0' + value);
    }
    if (!digit) return std::nullopt;
    return std::strtod(ascii.c_str(), nullptr);
}

int rounded(double value) {
    const double top = std::numeric_limits<int>::max();
    return static_cast<int>(maths::round_half_even(std::min(value, top)));
}

std::string webp_name(std::string_view source) {
    const auto dot = source.rfind('.');
    std::string stem(dot == std::string_view::npos || dot == 0 ? source : source.substr(0, dot));
    return stem + ".webp";
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) throw FileError("cannot read " + file.string() + ": " + ec.message());
    return size;
}

// What a conversion gave: the WebP bytes, or the failure's text.
struct Outcome {
    std::optional<std::string> bytes;
    std::string error;
};

Outcome run_conversion(const fs::path& file, Purpose purpose) {
    encodes.fetch_add(1);
    Outcome outcome;
    try {
        outcome.bytes = convert(files::read(file), purpose);
    } catch (const Error& error) {
        outcome.error = error.what();
    }
    return outcome;
}

struct Job {
    std::string source;
    fs::path file;
    Purpose purpose;
    std::uint64_t pixels = 0;  // the source's size, a measure of what converting it costs
};

// Conversions on a pool of threads, taken one by one, the costliest first.
class Ahead final : public Conversions {
public:
    Ahead(std::vector<Job> jobs, unsigned threads) : m_jobs(std::move(jobs)), m_outcomes(m_jobs.size()) {
        for (std::size_t i = 0; i < m_jobs.size(); ++i) m_index.emplace(m_jobs[i].source, i);
        for (unsigned t = 0; t < threads; ++t) m_workers.emplace_back([this] { work(); });
    }
    ~Ahead() override {
        m_stop = true;
        for (auto& worker : m_workers) worker.join();
        // Each worker's malloc arena keeps the peak of its conversions, and it is reused from one
        // conversion to the next: giving it back after every picture made each one fault its tens
        // of megabytes in again, which cost more kernel time than the encoding itself. It is given
        // back once, when the pictures are done, before the pages are written.
        ::malloc_trim(0);
    }

    // The outcome for the source, waiting for it; nothing when it was not started here or was
    // planned for another purpose.
    std::optional<Outcome> take(const std::string& source, Purpose purpose) {
        const auto it = m_index.find(source);
        if (it == m_index.end() || m_jobs[it->second].purpose != purpose) return std::nullopt;
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_outcomes[it->second].has_value(); });
        std::optional<Outcome> out = std::move(m_outcomes[it->second]);
        m_outcomes[it->second] = Outcome{};  // the bytes are freed; the slot stays filled
        m_index.erase(it);
        return out;
    }

private:
    void work() {
        for (;;) {
            const std::size_t i = m_next.fetch_add(1);
            if (i >= m_jobs.size() || m_stop) break;
            Outcome outcome = run_conversion(m_jobs[i].file, m_jobs[i].purpose);
            std::lock_guard lock(m_mutex);
            m_outcomes[i] = std::move(outcome);
            m_ready.notify_all();
        }
        image_thread_done();
    }

    std::vector<Job> m_jobs;
    std::vector<std::optional<Outcome>> m_outcomes;
    std::map<std::string, std::size_t> m_index;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_workers;
};

Outcome conversion_for(Context& context, std::string_view source, const fs::path& file, Purpose purpose) {
    if (auto* ahead = dynamic_cast<Ahead*>(context.images.ahead.get()))
        if (auto outcome = ahead->take(std::string(source), purpose)) return std::move(*outcome);
    return run_conversion(file, purpose);
}

// Writes the file now in the site for the cache under a temporary name; commit_cache flushes and
// renames it. One flush per picture on the pass that names them would make that pass the slowest
// part of a build with many pictures.
void keep_in_cache(Context& context, const std::string& name, std::string_view bytes) {
    files::make_folders(context.cache_dir);
    const fs::path final_path = context.cache_dir / name;
    const fs::path temporary = context.cache_dir / ("." + name + ".part");
    write_site_file(temporary, bytes);
    context.images.pending_cache.emplace_back(temporary, final_path);
}

// The size a conversion gives a picture of this size: a screenshot at most MAX_IMG_WIDTH wide.
Size converted_size(Size source, Purpose purpose) {
    if (purpose == Purpose::icon || source.width <= MAX_IMG_WIDTH) return source;
    const auto height = maths::divide_half_even(static_cast<std::int64_t>(source.height) * MAX_IMG_WIDTH, source.width);
    return Size{MAX_IMG_WIDTH, static_cast<int>(height < 1 ? 1 : height)};
}

// The digest of a source, computed once per build (ahead on several threads, or here).
const std::string& source_digest(ImageState& state, const std::string& name, const fs::path& file) {
    std::lock_guard guard(*state.digest_lock);
    auto it = state.digests.find(name);
    if (it == state.digests.end()) it = state.digests.emplace(name, content_digest(files::read(file))).first;
    return it->second;
}

// A cached conversion fit to be shipped: a whole WebP file (the container's length is the file's)
// of the size the conversion gives. A file cut short by a crash, or anything else under its name,
// is not reused and the picture is converted again.
bool reusable(const fs::path& cached, Size expected) {
    std::error_code ec;
    const auto length = fs::file_size(cached, ec);
    if (ec || length < 20) return false;
    const auto bytes = head(cached);
    if (!bytes || bytes->size() < 20 || bytes->compare(0, 4, "RIFF") != 0 || bytes->compare(8, 4, "WEBP") != 0)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
    if (static_cast<std::uintmax_t>(le32(b + 4)) + 8 != length) return false;
    const auto size = png_size(cached);
    return size && *size == expected;
}

void flush(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) files::fail_write(path, "cannot write", errno);
    const int status = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (status != 0) files::fail_write(path, "cannot write", error);
}

}  // namespace

std::optional<fs::path> source_file(const Context& context, std::string_view name) {
    auto file = files::inside(context.img_src, name);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
    return file;
}

std::optional<Size> png_size(const fs::path& file) {
    const auto bytes = head(file);
    if (!bytes) return std::nullopt;
    if (ends_with_svg(file.filename().string())) {
        try {
            return svg_size(utf8::repair(files::read(file)));
        } catch (const FileError&) {
            return std::nullopt;
        }
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
    const std::size_t n = bytes->size();
    if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return clamp_size(be32(b + 16), be32(b + 20));
    if (n >= 16 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
        const std::string_view tag(bytes->data() + 12, 4);
        if (tag == "VP8X") {
            if (n < 30) return std::nullopt;
            return clamp_size(le24(b + 24) + 1, le24(b + 27) + 1);
        }
        if (tag == "VP8L") {
            if (n < 25) return std::nullopt;
            const std::uint32_t bits = le32(b + 21);
            return clamp_size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
        }
        if (tag == "VP8 ") {
            if (n < 30) return std::nullopt;
            return clamp_size(le16(b + 26) & 0x3FFF, le16(b + 28) & 0x3FFF);
        }
        try {
            if (const auto size = library_size(files::read(file))) return clamp_size(size->first, size->second);
        } catch (const FileError&) {
        }
        return std::nullopt;
    }
    return std::nullopt;
}

Size svg_size(std::string_view text) {
    static const regex::Regex OPENING(R"(<svg\b[^>]*>)", regex::CASELESS | regex::DOTALL);
    static const regex::Regex DIMENSION(R"((?<![\w-])(width|height)\s*=\s*["']?\s*([\d.]+)\s*(px)?["'\s>])",
                                        regex::CASELESS);
    static const regex::Regex VIEWBOX(
        R"(\bviewBox\s*=\s*["']\s*[-\d.]+[,\s]+[-\d.]+[,\s]+([\d.]+)[,\s]+([\d.]+))", regex::CASELESS);
    const std::string svg = utf8::repair(text);
    std::string tag;
    if (const auto match = OPENING.find(svg, 0, regex::Subject::trusted)) {
        tag = match->str();
    } else {
        std::size_t end = 0;
        for (int count = 0; count < 600 && end < svg.size(); ++count) utf8::next(svg, end);
        tag = svg.substr(0, end);
    }
    std::optional<std::string> width, height;
    for (const auto& match : DIMENSION.find_all(tag, regex::Subject::trusted)) {
        const char first = match.view(1)[0];
        (first == 'w' || first == 'W' ? width : height) = match.str(2);
    }
    if (width && height) {
        const auto w = read_number(*width);
        const auto h = read_number(*height);
        if (w && h) return Size{rounded(*w), rounded(*h)};
    }
    if (const auto match = VIEWBOX.find(tag, 0, regex::Subject::trusted)) {
        const auto w = read_number(match->view(1));
        const auto h = read_number(match->view(2));
        if (w && h) return Size{rounded(*w), rounded(*h)};
    }
    return Size{24, 24};
}

std::optional<std::string> cleaned_svg(Context& context, const fs::path& file, std::string_view name) {
    try {
        return svg::clean(files::read(file));
    } catch (const InvalidValue& refusal) {
        context.warn("не удалось очистить " + std::string(name) + ": " + refusal.what(),
                     Note("image", "fail", "Картинку SVG нельзя показать безопасно", std::string(name)));
        return std::nullopt;
    }
}

std::string unique_out_name(ImageState& state, std::string_view preferred, std::string_view source) {
    auto claim = [&](const std::string& name) {
        const auto it = state.owner.find(name);
        if (it != state.owner.end() && it->second != source) return false;
        state.owner[name] = std::string(source);
        return true;
    };
    const std::string wanted(preferred);
    if (claim(wanted)) return wanted;
    const auto dot = wanted.rfind('.');
    const std::string stem = dot == std::string::npos ? wanted : wanted.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : wanted.substr(dot);
    for (int n = 2;; ++n) {
        const std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (claim(candidate)) return candidate;
    }
}

std::string emit_image(Context& context, std::string_view source) {
    const std::string name(source);
    ImageState& state = context.images;
    if (const auto it = state.cache.find(name); it != state.cache.end()) return it->second;

    // The pages' pass emits only images it found; one that vanished since fails like a file.
    const auto found = source_file(context, name);
    if (!found) throw FileError("cannot read " + (context.img_src / name).string());
    const fs::path& file = *found;
    const auto size = png_size(file);
    const int width = size ? size->width : 0;

    if (ends_with_svg(name)) {
        const std::string out = unique_out_name(state, name, name);
        if (const auto cleaned = cleaned_svg(context, file, name)) write_site_file(state.out_dir / out, *cleaned);
        state.cache[name] = out;
        return out;
    }

    const Purpose purpose = width >= WEBP_FROM ? Purpose::screenshot : Purpose::icon;
    const std::string target = unique_out_name(state, webp_name(name), name);
    const std::uintmax_t source_size = size_of(file);

    // The cache is keyed by what the source holds, not by its name: a picture replaced under the
    // same name is converted afresh.
    const std::string key = cache_name(source_digest(state, name, file), purpose);
    const fs::path cached = context.cache_dir / key;
    std::error_code ec;
    if (size && reusable(cached, converted_size(*size, purpose))) {
        copy_site_file(cached, state.out_dir / target);
        state.saved += static_cast<std::int64_t>(source_size) - static_cast<std::int64_t>(size_of(cached));
        state.cache[name] = target;
        return target;
    }

    std::optional<std::string> written;  // the bytes now in the site under `out`
    std::string out;
    if (image_library_present()) {
        Outcome outcome = conversion_for(context, name, file, purpose);
        if (outcome.bytes) {
            try {
                write_site_file(state.out_dir / target, *outcome.bytes);
                written = std::move(outcome.bytes);
                out = target;
            } catch (const FileError& error) {
                outcome.error = error.what();
            }
        }
        if (!written) {
            fs::remove(state.out_dir / target, ec);
            context.warn("не удалось сжать " + name + ": " + outcome.error,
                         Note("image", "warn", "Не удалось сжать картинку", name));
        }
    }
    if (written) {
        keep_in_cache(context, key, *written);
    } else {
        // An unchanged copy is not cached: copying it again costs what reading the cache would.
        out = unique_out_name(state, name, name);
        written = files::read(file);
        write_site_file(state.out_dir / out, *written);
    }
    state.saved += static_cast<std::int64_t>(source_size) - static_cast<std::int64_t>(written->size());
    state.cache[name] = out;
    return out;
}

std::string content_digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Error("SHA-256 failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

std::string cache_name(std::string_view digest, Purpose purpose) {
    // The settings of the conversion are part of the key: a build that converts differently
    // never takes an older build's file.
    const std::string settings = purpose == Purpose::icon ? "i-lossless" : "s-q" + std::to_string(WEBP_QUALITY) + "-w" +
                                                                                std::to_string(MAX_IMG_WIDTH);
    return std::string(digest.substr(0, 40)) + "-" + settings + ".webp";
}

void commit_cache(Context& context, unsigned threads) {
    auto& pending = context.images.pending_cache;
    if (pending.empty()) return;
    try {
        threads::for_each_index(pending.size(), threads, [&](std::size_t i) { flush(pending[i].first); });
        for (const auto& [temporary, final_path] : pending) {
            std::error_code ec;
            fs::rename(temporary, final_path, ec);
            if (ec) files::fail_write(final_path, "cannot replace", ec.value());
        }
        flush(context.cache_dir);
    } catch (...) {
        discard_cache(context);
        throw;
    }
    pending.clear();
}

void discard_cache(Context& context) noexcept {
    for (const auto& [temporary, final_path] : context.images.pending_cache) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
    context.images.pending_cache.clear();
}

void convert_ahead(Context& context, const std::vector<std::string>& sources, unsigned threads) {
    if (sources.empty()) return;
    // The pass is played through on copies of the naming state, every conversion assumed to
    // succeed: the sources whose output is not in the cache are the ones to convert.
    ImageState plan;
    plan.owner = context.images.owner;
    plan.cache = context.images.cache;
    // The sources' digests are read on all threads first: reading and hashing every picture is
    // what a build with a warm cache spends its image time on.
    std::vector<std::pair<std::string, fs::path>> unread;
    std::set<std::string> seen;
    for (const auto& name : sources) {
        if (ends_with_svg(name) || context.images.digests.contains(name) || !seen.insert(name).second) continue;
        if (const auto file = source_file(context, name)) unread.emplace_back(name, *file);
    }
    std::vector<std::string> digests(unread.size());
    threads::for_each_index(unread.size(), threads,
                            [&](std::size_t i) { digests[i] = content_digest(files::read(unread[i].second)); });
    for (std::size_t i = 0; i < unread.size(); ++i) context.images.digests.emplace(unread[i].first, digests[i]);
    std::vector<Job> jobs;
    for (const auto& name : sources) {
        if (plan.cache.contains(name)) continue;
        const auto file = source_file(context, name);
        const auto size = file ? png_size(*file) : std::nullopt;
        if (!size) continue;  // a missing image is never emitted
        plan.cache[name] = name;
        if (ends_with_svg(name)) {
            unique_out_name(plan, name, name);
            continue;
        }
        const Purpose purpose = size->width >= WEBP_FROM ? Purpose::screenshot : Purpose::icon;
        unique_out_name(plan, webp_name(name), name);
        const std::string key = cache_name(source_digest(context.images, name, *file), purpose);
        if (reusable(context.cache_dir / key, converted_size(*size, purpose))) continue;
        jobs.push_back(Job{name, *file, purpose, static_cast<std::uint64_t>(size->width) * static_cast<std::uint64_t>(size->height)});
    }
    // The image library is opened only now that a picture must really be converted.
    if (jobs.empty() || !image_library_present()) return;
    // The costliest conversions start first, so that no long one is left to run alone at the end
    // while the other cores wait. Which picture is converted when changes nothing in the output:
    // the pass takes every outcome in its own order.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.pixels > b.pixels; });
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
    context.images.ahead = std::make_shared<Ahead>(std::move(jobs), threads);
}

std::size_t conversions_done() {
    return encodes.load();
}

}  // namespace zabrel::site::assets
