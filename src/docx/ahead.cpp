#include "docx/ahead.hpp"

#include <malloc.h>

#include <algorithm>
#include <set>

namespace zabrel::docx {

namespace {

// Pictures read and not yet saved are held in memory up to this much.
constexpr std::size_t MAX_IN_FLIGHT = std::size_t(256) << 20;

}  // namespace

ImagesAhead::ImagesAhead(const Reader& reader, const std::vector<std::pair<std::string, std::string>>& parts,
                         unsigned threads, const SaveImage& save_image, std::function<void()> on_thread_end)
    : m_save_image(save_image), m_on_thread_end(std::move(on_thread_end)) {
    try {
        plan(reader, parts, threads);
    } catch (...) {
        shutdown();
        throw;
    }
}

void ImagesAhead::plan(const Reader& reader, const std::vector<std::pair<std::string, std::string>>& parts,
                       unsigned threads) {
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, parts.size()));
    for (unsigned k = 0; k < workers; ++k) m_threads.emplace_back([this] { work(); });

    std::size_t count = 0, bytes = 0;
    std::unordered_multimap<std::size_t, std::string> by_hash;
    for (const auto& [name, short_name] : parts) {
        PartRead read = reader.read_part(name);
        Entry entry;
        if (read.state == PartRead::State::ok) {
            entry.hash = std::hash<std::string_view>{}(read.bytes);
            bool repeated = false;
            for (auto [it, end] = by_hash.equal_range(entry.hash); it != end && !repeated; ++it)
                repeated = reader.read_part(it->second).bytes == read.bytes;
            if (!repeated) {
                // Beyond the limits, whether the walk saves an image depends on which earlier
                // ones failed: from here on the walk saves for itself.
                if (count >= MAX_IMAGES || bytes + read.size > MAX_IMAGES_BYTES) break;
                ++count;
                bytes += read.size;
                by_hash.emplace(entry.hash, name);
                Task task{std::move(read.bytes), short_name, {}};
                read.bytes.clear();
                entry.result = task.promise.get_future().share();
                std::unique_lock lock(m_mutex);
                m_room.wait(lock, [&] { return m_in_flight == 0 || m_in_flight + read.size <= MAX_IN_FLIGHT; });
                m_in_flight += read.size;
                m_queue.push_back(std::move(task));
                m_wake.notify_one();
            }
        }
        entry.read = std::move(read);
        m_entries.emplace(name, std::move(entry));
    }
}

ImagesAhead::~ImagesAhead() { shutdown(); }

void ImagesAhead::shutdown() noexcept {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
    if (!m_threads.empty()) {
        // What the workers freed stays in their malloc arenas unless it is given back.
        ::malloc_trim(0);
    }
    m_threads.clear();
}

void ImagesAhead::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_closing || !m_queue.empty(); });
            if (m_closing || m_queue.empty()) break;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const std::size_t size = task.bytes.size();
        try {
            task.promise.set_value(m_save_image(task.bytes, task.short_name));
        } catch (...) {
            task.promise.set_exception(std::current_exception());
        }
        {
            std::lock_guard lock(m_mutex);
            m_in_flight -= size;
        }
        m_room.notify_all();
    }
    if (m_on_thread_end) m_on_thread_end();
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

void Reader::save_images_ahead(const Element& body, unsigned threads, std::function<void()> on_thread_end) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (threads <= 1) return;
    std::size_t pictures = 0;
    for (const xml::Tree* tree : {body.tree()}) pictures += tree->count(xml::a_blip) + tree->count(xml::v_imagedata);
    for (const auto& tree : m_trees) pictures += tree->count(xml::a_blip) + tree->count(xml::v_imagedata);
    if (pictures < 2) return;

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

    std::vector<std::pair<std::string, std::string>> parts;
    std::set<std::string, std::less<>> seen;
    for (const std::string& rid : m_planned) {
        std::string short_name;
        if (auto name = image_part(rid, short_name, true); name && seen.insert(*name).second)
            parts.emplace_back(std::move(*name), std::move(short_name));
    }
    m_planned.clear();
    if (parts.size() < 2) return;
    m_ahead = std::make_unique<ImagesAhead>(*this, parts, threads, m_save_image, std::move(on_thread_end));
}

}  // namespace zabrel::docx
