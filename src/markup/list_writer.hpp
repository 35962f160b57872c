#pragma once
// Writing one list, a piece at a time: the block writer's task loop asks for the next piece and
// writes the blocks of an item itself, so item blocks of any depth cost no call stack.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "markup/internals.hpp"

namespace zabrel::blocks::detail {

// The level each item is written at, and the last item of the run of sub-items after an item.
std::vector<int> written_levels(const Json& items);
std::size_t owner_end(const std::vector<int>& levels, std::size_t index);

class ListWriter {
public:
    // `indent` is the indentation the whole list is written at.
    ListWriter(const Json& block, std::size_t indent);

    struct Nested {
        const Json* blocks;
        std::size_t indent;
    };
    // Writes the next item line, or the empty line before an item's blocks and returns those
    // blocks for the caller to write at the given indentation.
    std::optional<Nested> step(Sink& sink);
    bool done() const noexcept { return m_done; }

private:
    const Json& m_items;
    bool m_ordered;
    std::size_t m_indent;
    std::vector<int> m_levels;
    std::vector<std::pair<std::size_t, std::size_t>> m_owners;  // (place, owner), in writing order
    std::vector<std::size_t> m_content_indent;                  // of each written item line
    std::size_t m_cursor = 0, m_next = 0;
    std::size_t m_last = static_cast<std::size_t>(-1);
    std::size_t m_counter[2] = {0, 0};
    std::optional<bool> m_kind[2];
    bool m_pending = false, m_done = false;
};

}  // namespace zabrel::blocks::detail
