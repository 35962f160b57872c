#pragma once
// The download of a build: its digest compared with the signed manifest before a byte reaches
// the disk, on a background thread whose state the editor asks for, and adoption of a verified
// build left in the update folder by an earlier run.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "base/json.hpp"
#include "update/feed.hpp"

namespace zabrel::update {

// The folder "update" in the application folder (~/.zabrel/update).
std::filesystem::path update_dir();

// A verified build on disk, with what the one manifest read that yielded it says of it.
struct Downloaded {
    std::filesystem::path path;
    std::string file;
    std::string version;
    std::string digest;  // 64 lowercase hexadecimal digits
};
// Reads the manifest, fetches this platform's build and compares its SHA-256 with the manifest
// before writing it as "<file>.part" and renaming it. Update failures: "platform", "server"
// (no usable digest, a bad file name), "fingerprint", and those of the fetch.
Downloaded download(const std::filesystem::path& into, std::function<void(std::uint64_t, std::uint64_t)> progress,
                    std::function<bool()> stop, const Source& source = built_in(),
                    const std::string& platform = current_platform());

// The one download state of the process; every field is guarded by its lock except the stop flag.
class Downloading {
public:
    Downloading() = default;
    ~Downloading() { wait(); }
    Downloading(const Downloading&) = delete;
    Downloading& operator=(const Downloading&) = delete;

    bool running() const;
    // {state: running|error|done|idle, got, total, file, error, reason, soft}.
    Json state() const;
    // Starts a download thread unless one runs; answers the state afterwards.
    Json start(const std::filesystem::path& into, const Source& source = built_in(),
               const std::string& platform = current_platform());
    void cancel();
    void forget();
    void adopt(const std::string& name, const std::string& digest, const std::string& version);
    // True for the first install of the process; end_install lets a failed one try again.
    bool begin_install();
    void end_install();
    std::string file() const;
    std::string digest() const;
    std::string version() const;
    // Blocks until no download thread runs (tests, and the program closing).
    void wait() const;

private:
    void run(std::filesystem::path into, Source source, std::string platform);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ended;
    bool m_alive = false;
    std::uint64_t m_got = 0, m_total = 0;
    std::string m_file, m_digest, m_version, m_error, m_reason;
    bool m_soft = false;
    bool m_installing = false;
    std::atomic<bool> m_stop{false};
};
Downloading& DOWNLOAD();

// After a restart: adopts the verified build the check result names when it lies in the update
// folder, and deletes older builds and leftover ".part" files (never while a download runs).
void adopt_downloaded(const Json& result, const std::filesystem::path& folder = update_dir(),
                      Downloading& state = DOWNLOAD());
// Stores the highest version the feed has offered; true when it now offers a lower one.
bool remember_version(std::string_view there);

}  // namespace zabrel::update
