#pragma once
// The update feed: a signed manifest of the latest version beside the builds it names, fetched
// over HTTPS. Nothing from the network is parsed before its Ed25519 signature by one of the
// built-in keys verifies, no redirect is followed, and every size and time limit holds against a
// hostile server. Every failure is an UpdateFailure: a Conflict whose reason tells its kind.
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "projects/errors.hpp"

namespace zabrel::update {

inline constexpr std::string_view MANIFEST_NAME = "latest.json";
inline constexpr std::string_view SIGNATURE_NAME = "latest.json.sig";
inline constexpr std::string_view ENVELOPE_NAME = "latest.signed.json";
inline constexpr std::uint64_t MAX_SIGNATURE = 4096;
inline constexpr std::size_t SIGNATURE_BYTES = 64;
inline constexpr int STALE_DAYS = 100;
inline constexpr std::uint64_t MAX_MANIFEST = 65536;
inline constexpr std::uint64_t MAX_ENVELOPE = 131072;
inline constexpr std::uint64_t MAX_BUILD = 524288000;
inline constexpr std::size_t CHUNK = 65536;

// The time limits of update traffic. A read that waits `timeout` without a byte fails, and so
// does connecting; a manifest, signature or envelope fetch fails past `deadline` in all, so that
// a server that drips one byte now and then cannot hold a check for days.
struct Limits {
    std::chrono::milliseconds timeout{20000};
    std::chrono::milliseconds deadline{60000};
    std::chrono::milliseconds retry_pause{2000};
};

// Where updates come from and what vouches for them: fixed when the program is built
// (built_in()); tests make their own.
struct Source {
    std::string feed;                            // the feed address (DEFAULT_FEED)
    std::vector<std::string> keys;               // Base64 Ed25519 public keys (PUBLIC_KEYS)
    std::string manual;                          // the maker's manual link (MANUAL_URL)
    std::optional<std::filesystem::path> roots;  // the program's own root certificates
    Limits limits;
};
// The program's own: the constants it was built with and the root set shipped in its engine
// folder (the build folder's copy for a program run from there).
const Source& built_in();
std::string_view support_mail();  // SUPPORT_MAIL

// The failure of every update operation. reason: "network", "server", "trust", "fingerprint",
// "platform" or "cancelled"; soft only for a missing or damaged signature.
class UpdateFailure : public Conflict {
public:
    UpdateFailure(std::string message, std::string reason, bool soft = false, std::optional<int> status = {})
        : Conflict(std::move(message), std::move(reason), soft), m_status(status) {}
    // The HTTP status of a failure caused by a status answer.
    std::optional<int> status() const noexcept { return m_status; }
    // Raised while verifying signatures: the one kind that is retried once.
    bool signature_mark() const noexcept { return m_signature; }
    UpdateFailure& mark_signature() noexcept {
        m_signature = true;
        return *this;
    }

private:
    std::optional<int> m_status;
    bool m_signature = false;
};
UpdateFailure fail(std::string_view reason, std::string message);
UpdateFailure soft_fail(std::string message);  // reason "trust", soft

// "{system}-{family}": darwin, win32 or the system's own name; arm64, x64 or the machine name.
std::string current_platform();
std::string platform_key(std::string_view system, std::string_view machine);
std::string_view current_system();

// Three whole numbers: the digits of each dot-separated piece (none reads 0), missing pieces 0,
// pieces past the third ignored. Numbers too large to hold read as the largest.
using Version = std::array<std::uint64_t, 3>;
Version parse_version(std::string_view text);
bool is_newer(std::string_view there, std::string_view here);
bool same_version(std::string_view a, std::string_view b);

// One GET. progress(got, announced) after each piece; stop() before each piece and while
// waiting; fresh asks caches for a new copy. Fails with the update failures of the fetch.
struct Fetch {
    std::uint64_t limit = MAX_MANIFEST;
    std::function<void(std::uint64_t got, std::uint64_t announced)> progress;
    std::function<bool()> stop;
    bool fresh = false;
    bool deadline = true;  // a build has none: it may take long on a slow line
};
std::string fetch(const Source& source, const std::string& url, const Fetch& how);
// Makes every fetch in progress and every later one fail as cancelled: the program is closing.
void stop_all();
bool stopping();
namespace testing {
void resume_after_stop();  // lets fetches run again after stop_all
}

// Addresses. build_url refuses an entry's file that could leave the feed folder or that takes
// the name of one of the update folder's own files: "В описании версии плохое имя файла".
std::string feed_url(const Source& source);
std::string manifest_url(std::string_view feed);
std::string signature_url(std::string_view feed);
std::string envelope_url(std::string_view feed);
std::string build_url(std::string_view feed, const Json& entry);
// The entry's `file` when it is text, else empty.
std::string entry_file(const Json& entry);
// The entry's file trimmed, or nothing when it is not a plain name the update folder may hold.
std::optional<std::string> plain_file_name(std::string_view file);

// Standard Base64 decoded strictly: no foreign characters, complete final group.
std::optional<std::string> strict_base64(std::string_view text);
std::string base64(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string file_sha256(const std::filesystem::path& file);  // FileError when unreadable

// The usable keys of the source; "Нечем проверить подпись описания версии" when none.
std::size_t verifiers(const Source& source);
void verify_signatures(const Source& source, std::string_view bytes, const std::vector<std::string>& signatures);
void verify_manifest(const Source& source, std::string_view bytes, std::string_view signature);

// The envelope's text turned into verified manifest bytes (signature failures marked).
std::string open_envelope(const Source& source, std::string_view text);
// Verified bytes turned into the manifest: an object with a non-empty version.
Json parse_manifest(std::string_view bytes);

std::optional<std::string> read_envelope(const Source& source);  // nothing: the server has none
std::string signed_manifest(const Source& source);
Json read_manifest(const Source& source);

// Whole days from the ISO 8601 date (or date and time; no offset means UTC) to now, never below
// 0; nothing when the text is no such date.
std::optional<std::int64_t> days_since(std::string_view text, std::time_t now);

// The check result of a manifest: {version, current, newer, notes, pubDate, staleDays, stale,
// platform, available, size, file, sha256, platforms}.
Json check_result(const Json& manifest, std::string_view current, std::string_view platform, std::time_t now);
// The platform's entry, or nothing when the manifest has none (or an empty one).
std::optional<Json> platform_entry(const Json& manifest, std::string_view platform);
// Reads the manifest and answers its check result; downloads nothing.
Json check(std::string_view current, const Source& source = built_in());

}  // namespace zabrel::update
