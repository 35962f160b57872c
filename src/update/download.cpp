/*
 * Fetches the build named by a manifest, checks it against the manifest's SHA-256, stores it in a
 * folder and keeps the state of that work for other threads to read. Downloading::start launches a
 * detached thread whose run calls download and then publishes either a file or an error. The state
 * fields are read and written under m_mutex, while cancelling goes through a separate stop flag
 * polled during the transfer. adopt_downloaded fills the same state from a file already on disk,
 * after clearing leftovers and checking the digest again.
 */
#include "update/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "projects/workspace.hpp"

namespace zabrel::update {

namespace fs = std::filesystem;

namespace {

// Upper-case digits are refused, so a digest from outside has to pass through lower_ascii first.
bool is_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Digests are compared as plain text, so "0AF3" must become "0af3" before it can equal a computed
// one. Bytes outside A..Z stay as they are.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The build's bytes as "<name>.part", flushed, then renamed over any older file of that name.
void write_build(const fs::path& path, std::string_view bytes) {
    // The part file sits beside its target, so the rename stays within one folder and replaces the
    // old file in one step.
    fs::path part = path;
    part += ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw FileError("cannot write " + part.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked: of 100 bytes with 60 taken, the next round starts
        // at offset 60 with 40 left. An interrupted call is repeated without moving the offset.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // error must end up non-zero here, or the cut-off file would be renamed as if whole;
            // EIO stands in when errno is 0.
            error = errno ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that after a crash the final name does not stand for bytes
    // that never reached the disk.
    if (!error && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed on failure too, but the first error is the one reported.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(part.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(part.c_str());
        throw FileError("cannot write " + path.string() + ": " + std::strerror(error));
    }
}

std::string setting(const Json& settings, std::string_view key) { return json::text_field(settings, key); }

}  // namespace

fs::path update_dir() { return workspace::APP_DIR() / "update"; }

Downloaded download(const fs::path& into, std::function<void(std::uint64_t, std::uint64_t)> progress,
                    std::function<bool()> stop, const Source& source, const std::string& platform) {
    // One manifest read yields the version, the file and the digest together: a feed that moves
    // on meanwhile cannot make the build of one version install under the name of another.
    const Json manifest = read_manifest(source);
    const auto entry = platform_entry(manifest, platform);
    if (!entry) throw fail("platform", "Для " + platform + " сборки этой версии нет");
    const auto digest_it = entry->find("sha256");
    // A missing digest, or one that is not a string, becomes empty text and is refused by the
    // length test below, before anything is fetched.
    const std::string digest =
        digest_it != entry->end() && digest_it->is_string() ? lower_ascii(digest_it->get<std::string>()) : "";
    if (!is_digest(digest)) throw fail("server", "В описании версии нет отпечатка сборки");
    const std::string url = build_url(feed_url(source), *entry);
    const std::string name = *plain_file_name(entry_file(*entry));
    Fetch how{MAX_BUILD, std::move(progress), std::move(stop), false, false};
    const std::string bytes = fetch(source, url, how);
    // Checked while the build is still in memory: bytes that do not match never reach the folder,
    // and an older file of that name stays untouched.
    if (sha256_hex(bytes) != digest) throw fail("fingerprint", "Скачанная сборка не совпала с отпечатком — файл не тот");
    files::make_folders(into);
    const fs::path path = into / name;
    write_build(path, bytes);
    return {path, name, std::string(utf8::trim(json::text_field(manifest, "version"))), digest};
}

bool Downloading::running() const {
    std::lock_guard lock(m_mutex);
    return m_alive;
}

Json Downloading::state() const {
    std::lock_guard lock(m_mutex);
    // The order decides: a running download hides everything else, and an error outranks a file
    // name. With no file and no error, as after forget() on a finished download, the state is
    // "idle".
    const char* state = m_alive ? "running" : !m_error.empty() ? "error" : !m_file.empty() ? "done" : "idle";
    return {{"state", state}, {"got", m_got},       {"total", m_total}, {"file", m_file},
            {"error", m_error}, {"reason", m_reason}, {"soft", m_soft}};
}

// A call during a running download starts nothing, ignores its arguments and returns the state of
// the one under way. The thread gets its own copies of the arguments, since it outlives this call.
Json Downloading::start(const fs::path& into, const Source& source, const std::string& platform) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_alive) {
            m_got = m_total = 0;
            m_file.clear();
            m_error.clear();
            m_reason.clear();
            m_digest.clear();
            m_version.clear();
            m_soft = false;
            m_stop.store(false);
            // Set under the lock before the thread exists, so two callers at once cannot start two
            // downloads.
            m_alive = true;
            // Detached: a download never keeps the program from closing.
            std::thread([this, into, source, platform] { run(into, source, platform); }).detach();
        }
    }
    // Outside the block above, because state() takes the same mutex itself.
    return state();
}

void Downloading::run(fs::path into, Source source, std::string platform) {
    const auto progress = [this](std::uint64_t got, std::uint64_t total) {
        std::lock_guard lock(m_mutex);
        m_got = got;
        m_total = total;
    };
    const auto stop = [this] { return m_stop.load(); };
    // Results gather in locals without the lock, so readers are not held up by the transfer or the
    // hashing.
    std::string file, digest, version, error, reason;
    bool soft = false;
    std::uint64_t size = 0;
    try {
        const Downloaded build = download(into, progress, stop, source, platform);
        file = build.file;
        digest = file_sha256(build.path);  // as read back from the disk
        version = build.version;
        size = fs::file_size(build.path);
    } catch (const UpdateFailure& failure) {
        error = failure.what();
        reason = failure.reason();
        soft = failure.soft();
    } catch (const Conflict& failure) {
        error = failure.what();
        // A conflict that gives no reason is reported as "server".
        reason = failure.reason().empty() ? "server" : failure.reason();
    } catch (const std::exception& failure) {
        error = std::string(kind_of(failure)) + ": " + failure.what();
        reason = "server";
    }
    std::lock_guard lock(m_mutex);
    if (error.empty()) {
        m_file = file;
        m_digest = digest;
        m_version = version;
        // Both counters take the size on disk, so a finished download reads as complete even if no
        // total was announced.
        m_got = m_total = size;
    } else {
        m_error = error;
        m_reason = reason;
        m_soft = soft;
    }
    // Cleared under the same lock as the results, so whoever sees the download ended also sees its
    // outcome.
    m_alive = false;
    m_ended.notify_all();
}

// Only raises the flag and returns at once; the thread may run on until the transfer next polls
// it. start() lowers it again.
void Downloading::cancel() { m_stop.store(true); }

void Downloading::forget() {
    std::lock_guard lock(m_mutex);
    m_file.clear();
    m_digest.clear();
    m_version.clear();
}

void Downloading::adopt(const std::string& name, const std::string& digest, const std::string& version) {
    std::lock_guard lock(m_mutex);
    m_file = name;
    m_digest = digest;
    m_version = version;
    m_got = m_total = 0;
}

// Claims the single install slot. A caller that gets true must call end_install(), or every later
// claim is refused.
bool Downloading::begin_install() {
    std::lock_guard lock(m_mutex);
    if (m_installing) return false;
    m_installing = true;
    return true;
}

void Downloading::end_install() {
    std::lock_guard lock(m_mutex);
    m_installing = false;
}

std::string Downloading::file() const {
    std::lock_guard lock(m_mutex);
    return m_file;
}

std::string Downloading::digest() const {
    std::lock_guard lock(m_mutex);
    return m_digest;
}

std::string Downloading::version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

// Returns at once when no download is running.
void Downloading::wait() const {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return !m_alive; });
}

Downloading& DOWNLOAD() {
    // Never destroyed: a download thread may still run while the program ends.
    static auto* state = new Downloading();
    return *state;
}

void adopt_downloaded(const Json& result, const fs::path& folder, Downloading& state) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    const std::string name = json::text_field(result, "file");
    const std::string want = json::text_field(result, "sha256");
    const auto plain = plain_file_name(name);
    // A name that plain_file_name refuses or would change gives no build, so the manifest's text
    // cannot lead outside the folder.
    const std::optional<fs::path> build =
        !name.empty() && plain && *plain == name ? std::optional<fs::path>(folder / name) : std::nullopt;
    // A download being written now keeps its ".part": the clearing waits for a later check.
    if (!state.running()) {
        // Clears older builds and abandoned part files. Folders, dot files, the four kept endings
        // and the expected build stay; without a valid build name, everything else goes.
        for (const auto& entry : files::list(folder)) {
            const std::string entry_name = entry.filename().string();
            if (fs::is_directory(entry, ec) || entry_name.starts_with('.')) continue;
            const bool kept = entry_name.ends_with(".sh") || entry_name.ends_with(".bat") ||
                              entry_name.ends_with(".txt") || entry_name.ends_with(".json");
            if (kept || (build && entry == *build)) continue;
            // The state must not go on naming a file that is about to be removed.
            if (entry_name == state.file()) state.forget();
            fs::remove(entry, ec);
        }
    }
    if (!build || !fs::is_regular_file(*build, ec) || want.size() != 64) return;
    // Already held, so the file is not hashed again at every check.
    if (state.file() == name) return;
    std::string have;
    try {
        have = file_sha256(*build);
    } catch (const FileError&) {
        return;  // unreadable: not adopted; the next download replaces it
    }
    if (have != lower_ascii(want)) {
        fs::remove(*build, ec);
        return;
    }
    state.adopt(name, lower_ascii(want), std::string(utf8::trim(json::text_field(result, "version"))));
}

// True only when the offered version is older than the newest one seen. With "1.4" stored, "1.3"
// gives true and leaves the setting alone, "1.4" gives false, and "1.5" is stored and gives false.
bool remember_version(std::string_view there) {
    if (there.empty()) return false;
    const std::string seen = setting(workspace::app_settings(), "updateSeenVersion");
    if (seen.empty() || is_newer(there, seen)) {
        workspace::save_app_settings(Json{{"updateSeenVersion", std::string(there)}});
        return false;
    }
    return is_newer(seen, there);
}

}  // namespace zabrel::update
