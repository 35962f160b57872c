#pragma once
// Saving a document's images on several threads before the body walk asks for their addresses.
// Encoding a picture (lossless WebP at the slowest setting) costs far more than reading the whole
// body, so the pictures the walk will save are handed to workers first; the walk then takes each
// result where a walk on one thread would have called the saving function, in document order.
//
// With a two-step saving function (Options::prepare_image) the workers begin on every picture the
// package names as soon as the package is open, while the body is still being parsed: preparing
// changes nothing, and only the pictures that the walk will save are stored, once it is known
// which they are. The encoding workers are as many as the memory budget allows for the largest
// picture so far; storing (a write and a flush to disk each) runs on threads of its own, so that
// no encoder waits for the disk.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "docx/reader.hpp"

namespace zabrel::docx {

class ImagesAhead {
public:
    using Parts = std::vector<std::pair<std::string, std::string>>;  // (part name, short name)

    // Starts nothing yet. options.threads must be resolved (not 0).
    ImagesAhead(const Reader& reader, const Options& options, const SaveImage& save_image);
    // Waits for the workers; images still queued are neither prepared nor stored.
    ~ImagesAhead();
    ImagesAhead(const ImagesAhead&) = delete;
    ImagesAhead& operator=(const ImagesAhead&) = delete;

    // Prepares these parts on the workers, in this order, before the walk's plan is known; only
    // with a two-step saving function.
    void speculate(const Parts& parts);
    // The images in the order the walk first meets them. Only a leading run of them is saved
    // ahead: those that the walk saves whatever happens to the others (within the count and size
    // limits even if every earlier one is saved). What was prepared of other parts is dropped.
    void plan(const Parts& parts);

    // The part as read for the plan (its bytes only when no worker saves it), or null when the
    // part was not read ahead.
    const PartRead* read_of(const std::string& name) const;
    std::size_t hash_of(const std::string& name) const;
    // Whether a worker saves this part.
    bool saving(const std::string& name) const;
    // What the saving function gave for it (waiting for it); rethrows its failure.
    Json result_of(const std::string& name) const;

private:
    struct Job {
        std::string name, short_name;
        std::string bytes;            // read by the worker that takes it
        bool read = false, readable = false;
        bool queued = false;          // waits for an encoding worker
        bool taken = false;           // a worker prepares it, or has
        bool done = false;            // preparing (or saving) has ended
        bool planned = false;         // the walk saves it: it is stored once prepared
        std::function<Json()> store;  // the second step, once prepared
        std::exception_ptr failure;   // the first step failed
        std::promise<Json> result;
    };
    struct Entry {
        PartRead read;
        std::size_t hash = 0;
        std::shared_future<Json> result;  // valid when a worker saves it
    };

    Job& job_of(const std::string& name, const std::string& short_name);
    // Under the lock: a prepared job that the walk saves goes to be stored (or gives its failure).
    void hand_on(Job& job);
    void start_encoders();
    void encode(unsigned index);
    void store();
    // How many workers may encode at once when the largest picture costs `largest`.
    unsigned allowed(std::size_t largest) const noexcept;
    void shutdown() noexcept;

    const Reader& m_reader;
    const SaveImage& m_save_image;
    PrepareImage m_prepare;
    std::function<void()> m_on_thread_end;
    std::function<std::size_t(std::string_view)> m_cost;
    std::size_t m_budget;
    unsigned m_most;  // threads at most, of each kind

    std::unordered_map<std::string, Entry> m_entries;  // the plan's; the walk's thread only

    std::mutex m_mutex;
    std::condition_variable m_wake_encoders, m_wake_storers;
    std::unordered_map<std::string, std::unique_ptr<Job>> m_jobs;
    std::deque<Job*> m_to_encode, m_to_store;
    std::size_t m_largest = 0;  // the largest cost of a picture an encoder took
    unsigned m_storers_idle = 0;
    bool m_planned = false;  // the plan is known: nothing else is encoded
    bool m_closing = false;
    std::vector<std::thread> m_encoders, m_storers;
};

}  // namespace zabrel::docx
