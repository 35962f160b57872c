#pragma once
// Saving a document's images on several threads before the body walk asks for their addresses.
// Encoding a picture (lossless WebP at the slowest setting) costs far more than reading the whole
// body, so the pictures the walk will save are handed to workers first; the walk then takes each
// result where a walk on one thread would have called the saving function, in document order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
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
    // parts: (part name, short name) of the images in the order the walk first meets them.
    // Only a leading run of them is saved ahead: those that the walk saves whatever happens to
    // the others (within the count and size limits even if every earlier one is saved).
    ImagesAhead(const Reader& reader, const std::vector<std::pair<std::string, std::string>>& parts, unsigned threads,
                const SaveImage& save_image, std::function<void()> on_thread_end);
    // Waits for the workers; images still queued are not saved.
    ~ImagesAhead();
    ImagesAhead(const ImagesAhead&) = delete;
    ImagesAhead& operator=(const ImagesAhead&) = delete;

    // The part as read ahead (its bytes only when no worker took them), or null when the part
    // was not read ahead.
    const PartRead* read_of(const std::string& name) const;
    std::size_t hash_of(const std::string& name) const;
    // Whether a worker saves this part.
    bool saving(const std::string& name) const;
    // What the saving function gave for it (waiting for it); rethrows its failure.
    Json result_of(const std::string& name) const;

private:
    struct Task {
        std::string bytes, short_name;
        std::promise<Json> promise;
    };
    struct Entry {
        PartRead read;
        std::size_t hash = 0;
        std::shared_future<Json> result;  // valid when a worker saves it
    };
    void plan(const Reader& reader, const std::vector<std::pair<std::string, std::string>>& parts, unsigned threads);
    void work();
    void shutdown() noexcept;

    const SaveImage& m_save_image;
    std::function<void()> m_on_thread_end;
    std::unordered_map<std::string, Entry> m_entries;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_room;
    std::deque<Task> m_queue;
    std::size_t m_in_flight = 0;  // bytes handed to workers and not yet saved
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

}  // namespace zabrel::docx
