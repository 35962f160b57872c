#include "docx/ahead.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>

namespace zabrel::docx {

ImagesAhead::ImagesAhead(const Reader& reader, const Options& options, const SaveImage& save_image)
    : m_reader(reader),
      m_save_image(save_image),
      m_prepare(options.prepare_image),
      m_on_thread_end(options.on_thread_end),
      m_cost(options.image_cost),
      m_budget(options.image_memory),
      m_most(std::max(1u, options.threads)) {}

ImagesAhead::~ImagesAhead() { shutdown(); }

void ImagesAhead::shutdown() noexcept {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake_encoders.notify_all();
    m_wake_storers.notify_all();
    for (auto& thread : m_encoders) thread.join();
    for (auto& thread : m_storers) thread.join();
    if (!m_encoders.empty()) {
        // What the workers freed stays in their malloc arenas unless it is given back.
        ::malloc_trim(0);
    }
    m_encoders.clear();
    m_storers.clear();
}

unsigned ImagesAhead::allowed(std::size_t largest) const noexcept {
    if (largest == 0) return m_most;
    return static_cast<unsigned>(std::clamp<std::size_t>(m_budget / largest, 1, m_most));
}

ImagesAhead::Job& ImagesAhead::job_of(const std::string& name, const std::string& short_name) {
    auto& slot = m_jobs[name];
    if (!slot) {
        slot = std::make_unique<Job>();
        slot->name = name;
        slot->short_name = short_name;
    }
    return *slot;
}

void ImagesAhead::speculate(const Parts& parts) {
    std::lock_guard lock(m_mutex);
    for (const auto& [name, short_name] : parts) {
        Job& job = job_of(name, short_name);
        if (job.queued || job.taken) continue;
        job.queued = true;
        m_to_encode.push_back(&job);
    }
    start_encoders();
    m_wake_encoders.notify_all();
}

void ImagesAhead::plan(const Parts& parts) {
    std::size_t count = 0, bytes = 0;
    std::unordered_multimap<std::size_t, std::string> by_hash;
    std::vector<Job*> order;
    for (const auto& [name, short_name] : parts) {
        PartRead read = m_reader.read_part(name);
        Entry entry;
        if (read.state == PartRead::State::ok) {
            entry.hash = std::hash<std::string_view>{}(read.bytes);
            bool repeated = false;
            for (auto [it, end] = by_hash.equal_range(entry.hash); it != end && !repeated; ++it)
                repeated = m_reader.read_part(it->second).bytes == read.bytes;
            if (!repeated) {
                // Beyond the limits, whether the walk saves an image depends on which earlier
                // ones failed: from here on the walk saves for itself.
                if (count >= MAX_IMAGES || bytes + read.size > MAX_IMAGES_BYTES) break;
                ++count;
                bytes += read.size;
                by_hash.emplace(entry.hash, name);
                std::lock_guard lock(m_mutex);
                Job& job = job_of(name, short_name);
                job.planned = true;
                entry.result = job.result.get_future().share();
                if (job.done) hand_on(job);
                order.push_back(&job);
                // The worker reads the part again when it takes it: until then it waits as a name.
                std::string().swap(read.bytes);
            }
        }
        entry.read = std::move(read);
        m_entries.emplace(name, std::move(entry));
    }
    std::lock_guard lock(m_mutex);
    // What is left to encode is what the walk saves, in its order; the rest is dropped.
    for (Job* job : m_to_encode) job->queued = false;
    m_to_encode.clear();
    for (Job* job : order) {
        if (job->taken) continue;
        job->queued = true;
        m_to_encode.push_back(job);
    }
    m_planned = true;
    start_encoders();
    m_wake_encoders.notify_all();
}

void ImagesAhead::start_encoders() {
    const std::size_t wanted = std::min<std::size_t>(allowed(m_largest), m_encoders.size() + m_to_encode.size());
    while (m_encoders.size() < wanted) {
        const auto index = static_cast<unsigned>(m_encoders.size());
        m_encoders.emplace_back([this, index] { encode(index); });
    }
}

void ImagesAhead::hand_on(Job& job) {
    if (!m_prepare) return;  // saved in one step by the encoder
    if (job.failure) {
        job.result.set_exception(job.failure);
        return;
    }
    m_to_store.push_back(&job);
    // Storing waits for the disk, so a store that finds every storer busy gets one more.
    if (m_storers_idle == 0 && m_storers.size() < m_most) m_storers.emplace_back([this] { store(); });
    else m_wake_storers.notify_one();
}

void ImagesAhead::encode(unsigned index) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake_encoders.wait(lock, [&] { return m_closing || !m_to_encode.empty(); });
        if (m_closing) break;
        Job& job = *m_to_encode.front();
        m_to_encode.pop_front();
        job.queued = false;
        job.taken = true;
        lock.unlock();
        // Only the worker that took a job touches its bytes.
        if (!job.read) {
            PartRead read = m_reader.read_part(job.name);
            job.read = true;
            job.readable = read.state == PartRead::State::ok;
            job.bytes = std::move(read.bytes);
        }
        const std::size_t cost = m_cost && job.readable ? m_cost(job.bytes) : 0;
        lock.lock();
        // A thread's malloc arena keeps what its largest picture took until the thread ends:
        // past the budget for the largest picture so far, this worker stops for good and leaves
        // the picture to one before it (the first never stops).
        const std::size_t largest = std::max(m_largest, cost);
        if (index > 0 && index >= allowed(largest)) {
            job.taken = false;
            if (!m_planned || job.planned) {
                job.queued = true;
                m_to_encode.push_front(&job);
            }
            break;
        }
        m_largest = largest;
        lock.unlock();

        std::function<Json()> second;
        std::exception_ptr failure;
        Json saved;
        try {
            // A part that cannot be read is never planned; the walk reports it.
            if (!job.readable) throw std::runtime_error("the part cannot be read");
            if (m_prepare) second = m_prepare(job.bytes, job.short_name);
            else saved = m_save_image(job.bytes, job.short_name);
        } catch (...) {
            failure = std::current_exception();
        }
        std::string().swap(job.bytes);
        lock.lock();
        job.done = true;
        if (m_prepare) {
            job.store = std::move(second);
            job.failure = failure;
            if (job.planned) hand_on(job);
        } else if (failure) {
            job.result.set_exception(failure);
        } else {
            job.result.set_value(std::move(saved));
        }
    }
    lock.unlock();
    // A picture given back waits for another worker.
    m_wake_encoders.notify_all();
    if (m_on_thread_end) m_on_thread_end();
}

void ImagesAhead::store() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_storers_idle;
        m_wake_storers.wait(lock, [&] { return m_closing || !m_to_store.empty(); });
        --m_storers_idle;
        if (m_closing) break;
        Job& job = *m_to_store.front();
        m_to_store.pop_front();
        const auto second = std::move(job.store);
        lock.unlock();
        try {
            job.result.set_value(second());
        } catch (...) {
            job.result.set_exception(std::current_exception());
        }
        lock.lock();
    }
}

const PartRead* ImagesAhead::read_of(const std::string& name) const {
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second.read;
}

std::size_t ImagesAhead::hash_of(const std::string& name) const { return m_entries.at(name).hash; }

bool ImagesAhead::saving(const std::string& name) const {
    const auto it = m_entries.find(name);
    return it != m_entries.end() && it->second.result.valid();
}

Json ImagesAhead::result_of(const std::string& name) const { return m_entries.at(name).result.get(); }

// ---- The reader's side -------------------------------------------------------------------------

namespace {

Options resolved(const Options& given) {
    Options options = given;
    if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
    return options;
}

// "rId12" sorts as 12: Word numbers a document's relationships as it adds them.
std::pair<std::uint64_t, std::string_view> id_order(std::string_view id) {
    std::size_t digits = id.size();
    while (digits > 0 && id[digits - 1] >= '0' && id[digits - 1] <= '9') --digits;
    std::uint64_t number = UINT64_MAX;
    if (digits < id.size() && id.size() - digits < 19) {
        number = 0;
        for (std::size_t k = digits; k < id.size(); ++k) number = number * 10 + static_cast<std::uint64_t>(id[k] - '0');
    }
    return {number, id};
}

}  // namespace

void Reader::prepare_images_early(const Options& given) {
    const Options options = resolved(given);
    if (!options.prepare_image || options.threads <= 1) return;
    // Every picture the relationships name, under the part name the walk gives it.
    std::vector<std::string_view> ids;
    for (const auto& [id, rel] : rels)
        if (rel.type.ends_with("/image") && rel.mode != "External" && !rel.target.empty()) ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [](std::string_view a, std::string_view b) { return id_order(a) < id_order(b); });
    ImagesAhead::Parts parts;
    std::set<std::string, std::less<>> seen;
    for (const std::string_view id : ids) {
        std::string short_name;
        if (auto name = image_part(id, short_name, true); name && seen.insert(*name).second)
            parts.emplace_back(std::move(*name), std::move(short_name));
    }
    if (parts.size() < 2) return;
    m_ahead = std::make_unique<ImagesAhead>(*this, options, m_save_image);
    m_ahead->speculate(parts);
}

void Reader::save_images_ahead(const Element& body, const Options& given) {
    const Options options = resolved(given);
    if (options.threads <= 1) return;
    std::size_t pictures = 0;
    for (const xml::Tree* tree : {body.tree()}) pictures += tree->count(xml::a_blip) + tree->count(xml::v_imagedata);
    for (const auto& tree : m_trees) pictures += tree->count(xml::a_blip) + tree->count(xml::v_imagedata);
    if (pictures < 2 && !m_ahead) return;

    // Which images the walk saves, and in which order, does not depend on whether any of them
    // is saved: a dry walk that only notes the references finds them exactly.
    const Trouble kept_trouble = trouble;
    const auto kept_pending = pending_notes;
    const std::string kept_last = last_num, kept_top = m_list_top;
    const CodeGap kept_gap = m_code_gap;
    const std::size_t kept_padding = m_padding;
    auto restore = [&] {
        m_dry = false;
        trouble = kept_trouble;
        pending_notes = kept_pending;
        last_num = kept_last;
        m_list_top = kept_top;
        m_code_gap = kept_gap;
        m_padding = kept_padding;
    };
    m_dry = true;
    m_planned.clear();
    try {
        read_body(body);
    } catch (...) {
        restore();
        throw;
    }
    restore();

    ImagesAhead::Parts parts;
    std::set<std::string, std::less<>> seen;
    for (const std::string& rid : m_planned) {
        std::string short_name;
        if (auto name = image_part(rid, short_name, true); name && seen.insert(*name).second)
            parts.emplace_back(std::move(*name), std::move(short_name));
    }
    m_planned.clear();
    if (!m_ahead) {
        if (parts.size() < 2) return;
        m_ahead = std::make_unique<ImagesAhead>(*this, options, m_save_image);
    }
    // Pictures prepared early that the walk does not save are dropped here.
    m_ahead->plan(parts);
}

}  // namespace zabrel::docx
