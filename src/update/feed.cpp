// The feed: addresses, the envelope and the signed manifest with its one retry, versions, ages
// and the update check.
#include <sys/utsname.h>

#include <algorithm>
#include <thread>

#include "base/utf8.hpp"
#include "update/feed.hpp"

namespace zabrel::update {

namespace {

// Turns a feed address into a verified manifest and the manifest into the answer of an update
// check. read_manifest tries the single envelope first, falls back to the separate manifest and
// signature when the server has none, and repeats the whole reading once after a signature
// failure. On both paths verification comes before parse_manifest, so check builds its answer from
// verified bytes. The helpers form addresses, compare versions and work out the manifest's age.
constexpr std::string_view NOT_A_MANIFEST = "Сервер обновлений ответил не описанием версии";
constexpr std::string_view BAD_FILE = "В описании версии плохое имя файла";

// The names the update folder gives its own files: a build named like one of them would be
// taken for it (the marker is deleted at the next start, a script is overwritten).
constexpr std::array<std::string_view, 7> OWN_NAMES = {
    "поставить.sh",  "postavit.bat", "вернуть.sh", "не-встало.txt", "обновление.json",
    "предыдущая версия.app", "предыдущей версии нет",
};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Keeps the last slash, because the envelope and build names are appended directly. A feed that
// names its own .json file yields that file's folder: a path ending in /app/beta.json gives /app/,
// and so does one ending in /app.
std::string manifest_folder(std::string_view feed) {
    const std::string manifest = manifest_url(feed);
    const auto slash = manifest.rfind('/');
    return slash == std::string::npos ? std::string() : manifest.substr(0, slash + 1);
}

// Works byte by byte and leaves only letters, digits and four marks of ASCII as they are. A blank
// becomes %20, and the two bytes C3 A9 become %C3%A9. The unsigned cast keeps u >> 4 within 0 to
// 15 for bytes above 0x7F.
std::string percent_encode(std::string_view name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.' ||
            u == '-' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

// A text member, or a number in its text form; anything else counts as absent.
std::string text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !(it->is_string() || it->is_number())) return {};
    return json::text_form(*it);
}

// Waits the retry pause, or less when the program is closing (the next fetch then fails).
void pause(std::chrono::milliseconds time) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + time;
    for (auto now = Clock::now(); now < until && !stopping(); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), until - now));
}

struct Date {
    int year = 0, month = 0, day = 0;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(int y, int m, int d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the shifted year.
    y -= m <= 2;
    // Integer division rounds towards zero, so a negative y is lowered first: January of year 0
    // has y = -1 and falls in era -1, which keeps yoe between 0 and 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 and February month 11 here. For 1970-01-01, y is 1969 and era 4, so yoe is
    // 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives day 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Reads n digits at i; -1 when they are not there.
int digits(std::string_view text, std::size_t& i, std::size_t n) {
    if (i + n > text.size()) return -1;
    int value = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = text[i + k];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    i += n;
    return value;
}

// ISO 8601 in its extended form: a date, optionally "T" or a blank and a time of hours,
// minutes, seconds and a fraction, optionally an offset. Seconds since the epoch, or nothing.
std::optional<std::int64_t> iso_seconds(std::string_view text) {
    std::size_t i = 0;
    const int year = digits(text, i, 4);
    if (year < 0 || i >= text.size() || text[i++] != '-') return std::nullopt;
    const int month = digits(text, i, 2);
    if (month < 1 || month > 12 || i >= text.size() || text[i++] != '-') return std::nullopt;
    const int day = digits(text, i, 2);
    if (day < 1 || day > month_days(year, month)) return std::nullopt;
    std::int64_t seconds = days_from_civil(year, month, day) * 86400;
    if (i == text.size()) return seconds;
    if (text[i] != 'T' && text[i] != 't' && text[i] != ' ') return std::nullopt;
    ++i;
    const int hour = digits(text, i, 2);
    if (hour < 0 || hour > 23) return std::nullopt;
    int minute = 0, second = 0;
    // Minutes and seconds may be left out, so 2024-05-01T12 reads as noon. A second of 60 is
    // refused.
    if (i < text.size() && text[i] == ':') {
        ++i;
        minute = digits(text, i, 2);
        if (minute < 0 || minute > 59) return std::nullopt;
        if (i < text.size() && text[i] == ':') {
            ++i;
            second = digits(text, i, 2);
            if (second < 0 || second > 59) return std::nullopt;
            if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
                ++i;
                const std::size_t from = i;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
                if (i == from) return std::nullopt;
            }
        }
    }
    seconds += hour * 3600 + minute * 60 + second;
    if (i == text.size()) return seconds;  // no offset: UTC
    const char sign = text[i++];
    if (sign != '+' && sign != '-') return std::nullopt;
    const int offset_hours = digits(text, i, 2);
    if (offset_hours < 0 || offset_hours > 23) return std::nullopt;
    int offset_minutes = 0;
    // The colon and the minutes of the offset are optional: +03, +0300 and +03:00 all mean 10800
    // seconds.
    if (i < text.size()) {
        if (text[i] == ':') ++i;
        offset_minutes = digits(text, i, 2);
        if (offset_minutes < 0 || offset_minutes > 59) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    const int offset = offset_hours * 3600 + offset_minutes * 60;
    // A clock ahead of UTC shows a later time, so a positive offset is subtracted: 03:00+03:00 is
    // midnight UTC.
    return sign == '+' ? seconds - offset : seconds + offset;
}

}  // namespace

UpdateFailure fail(std::string_view reason, std::string message) {
    return UpdateFailure(std::move(message), std::string(reason));
}

UpdateFailure soft_fail(std::string message) { return UpdateFailure(std::move(message), "trust", true); }

// Folds two spellings of each processor family into one key: linux with aarch64 or ARM64 gives
// linux-arm64. An unknown machine keeps its lowercased name, and the system is used as given.
std::string platform_key(std::string_view system, std::string_view machine) {
    const std::string name = lower_ascii(machine);
    std::string family = name;
    if (name == "arm64" || name == "aarch64") family = "arm64";
    else if (name == "x86_64" || name == "amd64") family = "x64";
    return std::string(system) + "-" + family;
}

std::string_view current_system() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "win32";
#else
    // The returned view points into this static string, which is filled by the first call and
    // lives until the program ends.
    static const std::string name = [] {
        utsname info{};
        return ::uname(&info) == 0 ? lower_ascii(info.sysname) : std::string("linux");
    }();
    return name;
#endif
}

std::string current_platform() {
    utsname info{};
    const std::string machine = ::uname(&info) == 0 ? std::string(info.machine) : std::string("unknown");
    return platform_key(current_system(), machine);
}

Version parse_version(std::string_view text) {
    Version out{0, 0, 0};
    text = utf8::trim(text);
    std::size_t piece = 0;
    while (piece < 3) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        std::uint64_t value = 0;
        // Characters other than digits are skipped and do not end the piece, so v1.2b3 reads as 1,
        // 23, 0.
        for (const char c : part) {
            if (c < '0' || c > '9') continue;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // The bound is tested before the multiplication, so the value cannot wrap. Once it
            // reaches UINT64_MAX it stays there for the rest of the piece.
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        }
        out[piece++] = value;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

// The arrays compare number by number and not as text, so 1.10 is newer than 1.9.5. Equal versions
// are not newer.
bool is_newer(std::string_view there, std::string_view here) { return parse_version(there) > parse_version(here); }

bool same_version(std::string_view a, std::string_view b) { return parse_version(a) == parse_version(b); }

std::string feed_url(const Source& source) { return std::string(utf8::trim(source.feed)); }

std::string manifest_url(std::string_view feed) {
    std::string_view text = utf8::trim(feed);
    // An address ending in .json, in upper or lower case, is the manifest itself. Otherwise
    // trailing slashes are dropped so that exactly one stands before the file name.
    if (lower_ascii(text).ends_with(".json")) return std::string(text);
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text) + "/" + std::string(MANIFEST_NAME);
}

std::string signature_url(std::string_view feed) { return manifest_url(feed) + ".sig"; }

std::string envelope_url(std::string_view feed) { return manifest_folder(feed) + std::string(ENVELOPE_NAME); }

std::optional<std::string> plain_file_name(std::string_view file) {
    const std::string_view name = utf8::trim(file);
    // Refusing a leading dot also rules out the folder names . and .. here. The length is counted
    // in bytes, so a Cyrillic name of two-byte letters may have at most 127 of them.
    if (name.empty() || name.size() > 255 || name.front() == '.') return std::nullopt;
    if (!utf8::is_valid(name)) return std::nullopt;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return std::nullopt;
    }
    // Only the comparisons use the lowercase form; the returned name keeps its case. An entry of
    // OWN_NAMES must itself be lowercase, or it could never match.
    const std::string lower = utf8::to_lower(name);
    if (lower.ends_with(".part")) return std::nullopt;
    for (const auto own : OWN_NAMES)
        if (lower == own) return std::nullopt;
    return std::string(name);
}

std::string entry_file(const Json& entry) {
    const auto it = entry.is_object() ? entry.find("file") : entry.end();
    return entry.is_object() && it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string build_url(std::string_view feed, const Json& entry) {
    const auto name = plain_file_name(entry_file(entry));
    if (!name) throw fail("server", std::string(BAD_FILE));
    return manifest_folder(feed) + percent_encode(*name);
}

std::string open_envelope(const Source& source, std::string_view text) {
    const auto not_a_manifest = [] { return fail("server", std::string(NOT_A_MANIFEST)); };
    if (!utf8::is_valid(text)) throw not_a_manifest();
    const auto envelope = json::try_parse(text);
    if (!envelope || !envelope->is_object()) throw not_a_manifest();
    const auto signed_it = envelope->find("signed");
    if (signed_it == envelope->end() || !signed_it->is_string()) throw not_a_manifest();
    auto bytes = strict_base64(signed_it->get_ref<const std::string&>());
    if (!bytes) throw not_a_manifest();
    std::vector<std::string> signatures;
    const auto sigs = envelope->find("sigs");
    // The single sig is read only when sigs is absent or null. An empty sigs array therefore
    // passes no signature on, even if sig is there.
    if (sigs != envelope->end() && !sigs->is_null()) {
        if (!sigs->is_array()) throw not_a_manifest();
        for (const auto& item : *sigs) signatures.push_back(json::text_form(item));
    } else if (const auto sig = envelope->find("sig"); sig != envelope->end() && sig->is_string()) {
        signatures.push_back(sig->get<std::string>());
    }
    try {
        // The signatures are checked against the decoded bytes, not their Base64 text. Only
        // failures raised here are marked, so a malformed envelope is not retried.
        verify_signatures(source, *bytes, signatures);
    } catch (UpdateFailure& failure) {
        throw failure.mark_signature();
    }
    return std::move(*bytes);
}

Json parse_manifest(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) throw fail("server", std::string(NOT_A_MANIFEST));
    auto manifest = json::try_parse(bytes);
    if (!manifest) throw fail("server", std::string(NOT_A_MANIFEST));
    if (!manifest->is_object() || utf8::trim(text_member(*manifest, "version")).empty())
        throw fail("server", "В описании версии нет самой версии");
    return std::move(*manifest);
}

std::optional<std::string> read_envelope(const Source& source) {
    std::string text;
    try {
        text = fetch(source, envelope_url(feed_url(source)), Fetch{MAX_ENVELOPE, {}, {}, true});
    } catch (const UpdateFailure& failure) {
        // Only a 404 means that there is no envelope and leads to the separate files; any other
        // failure of the fetch ends the attempt.
        if (failure.status() == 404) return std::nullopt;
        throw;
    }
    return open_envelope(source, text);
}

std::string signed_manifest(const Source& source) {
    if (auto bytes = read_envelope(source)) return std::move(*bytes);
    const std::string feed = feed_url(source);
    // The two files come from separate requests, so a publication in between can pair the manifest
    // of one version with the signature of another. The envelope carries both in one answer.
    const std::string bytes = fetch(source, manifest_url(feed), Fetch{MAX_MANIFEST, {}, {}, true});
    const std::string signature = fetch(source, signature_url(feed), Fetch{MAX_SIGNATURE, {}, {}, true});
    try {
        verify_manifest(source, bytes, signature);
    } catch (UpdateFailure& failure) {
        throw failure.mark_signature();
    }
    return bytes;
}

Json read_manifest(const Source& source) {
    verifiers(source);  // a program without usable keys fails before any request
    std::string bytes;
    try {
        bytes = signed_manifest(source);
    } catch (const UpdateFailure& failure) {
        // A signature that fails is most often a publication caught half-way: one more try.
        if (!failure.signature_mark()) throw;
        pause(source.limits.retry_pause);
        // The second attempt starts again from the envelope. It runs inside the handler, so
        // whatever it throws goes to the caller and there is no third try.
        bytes = signed_manifest(source);
    }
    return parse_manifest(bytes);
}

std::optional<std::int64_t> days_since(std::string_view text, std::time_t now) {
    std::string date(utf8::trim(text));
    // iso_seconds does not accept Z, so each one is rewritten as a zero offset. A lowercase z is
    // left alone and makes the date unreadable.
    for (std::size_t at = date.find('Z'); at != std::string::npos; at = date.find('Z', at))
        date.replace(at, 1, "+00:00");
    const auto then = iso_seconds(date);
    if (!then) return std::nullopt;
    const std::int64_t difference = static_cast<std::int64_t>(now) - *then;
    // Negative differences round down and are then lifted to 0: a date one second ahead gives -1
    // day and so 0. A date 86399 seconds back also gives 0, and 86400 gives 1.
    const std::int64_t days = difference >= 0 ? difference / 86400 : -((-difference + 86399) / 86400);
    return std::max<std::int64_t>(days, 0);
}

std::optional<Json> platform_entry(const Json& manifest, std::string_view platform) {
    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) return std::nullopt;
    const auto entry = platforms->find(platform);
    if (entry == platforms->end() || !entry->is_object() || entry->empty()) return std::nullopt;
    return *entry;
}

Json check_result(const Json& manifest, std::string_view current, std::string_view platform, std::time_t now) {
    const std::string version(utf8::trim(text_member(manifest, "version")));
    const std::string pub_date = text_member(manifest, "pubDate");
    const auto stale_days = days_since(pub_date, now);
    const auto entry = platform_entry(manifest, platform);
    std::int64_t size = 0;
    if (entry) {
        const auto it = entry->find("size");
        if (it != entry->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) size = it->get<std::int64_t>();
    }
    std::vector<std::string> keys;
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object())
        for (const auto& item : platforms->items()) keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    // stale needs more than STALE_DAYS: 100 days is not stale, 101 is. An unreadable date gives a
    // null staleDays and a false stale, so the two must be read together. Without an entry for the
    // platform, available is false, size is 0, and file and sha256 are empty.
    return {{"version", version},
            {"current", std::string(current)},
            {"newer", is_newer(version, current)},
            {"notes", text_member(manifest, "notes")},
            {"pubDate", pub_date},
            {"staleDays", stale_days ? Json(*stale_days) : Json()},
            {"stale", stale_days.value_or(0) > STALE_DAYS},
            {"platform", std::string(platform)},
            {"available", entry.has_value()},
            {"size", size},
            {"file", entry ? entry_file(*entry) : std::string()},
            {"sha256", entry ? lower_ascii(text_member(*entry, "sha256")) : std::string()},
            {"platforms", keys}};
}

Json check(std::string_view current, const Source& source) {
    const Json manifest = read_manifest(source);
    return check_result(manifest, current, current_platform(), std::time(nullptr));
}

}  // namespace zabrel::update
