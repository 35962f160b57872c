#pragma once
// Independent work spread over the cores, with errors reported as a run on one thread meets them.
#include <cstddef>
#include <functional>

namespace zabrel::threads {

// Runs work(0) … work(count - 1) on up to `threads` threads (0: one per core; 1: on the caller's
// thread, in order). After all have stopped, the caller gets the exception of the lowest index that
// failed: the one a run on one thread stops at.
void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace zabrel::threads
