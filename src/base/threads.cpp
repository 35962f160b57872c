#include "base/threads.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zabrel::threads {

void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (threads > count) threads = static_cast<unsigned>(count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    // Indices are handed out in order, so every index below a failing one has run: the failure
    // of the lowest index is the one a run on one thread would have met first.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::size_t first_index = count;
    std::mutex lock;
    auto run = [&] {
        for (std::size_t i; !failed && (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard guard(lock);
                if (i < first_index) {
                    first = std::current_exception();
                    first_index = i;
                }
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& thread : pool) thread.join();
    // What the threads freed stays in their malloc arenas unless it is given back; the phases of
    // a build that follow would otherwise add their peak to it.
    ::malloc_trim(0);
    if (first) std::rethrow_exception(first);
}

}  // namespace zabrel::threads
