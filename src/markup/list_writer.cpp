// Lists as lines: item markers and numbering, sub-item indentation, and where item blocks go.
#include "markup/list_writer.hpp"

#include <algorithm>
#include <string>

#include "markup/blocks.hpp"

namespace zabrel::blocks {

namespace {

bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return value.get<double>() != 0;
        case Json::value_t::null: return false;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        default: return !value.empty();
    }
}

int own_level(const Json& item) {
    const Json* level = detail::member(item, "level");
    return level && *level == 1 ? 1 : 0;
}

}  // namespace

namespace detail {

// The levels items are written at: 1 for a `level` of exactly 1, else 0. A first item of level 1
// is the exception when a later item has level 1 too: its indented line would become the list's
// base indentation, and every later sub-item would read back as a top-level item; it is written
// at the top instead, as it reads back anyway.
std::vector<int> written_levels(const Json& items) {
    std::vector<int> levels(items.size(), 0);
    bool later_sub_item = false;
    for (std::size_t k = items.size(); k-- > 1;) {
        levels[k] = own_level(items[k]);
        later_sub_item = later_sub_item || levels[k] == 1;
    }
    if (!levels.empty() && !later_sub_item) levels[0] = own_level(items[0]);
    return levels;
}

std::size_t owner_end(const std::vector<int>& levels, std::size_t index) {
    std::size_t k = index;
    while (k + 1 < levels.size() && levels[k + 1] > levels[index]) ++k;
    return k;
}

ListWriter::ListWriter(const Json& block, std::size_t indent)
    : m_items(list_member(block, "items")),
      m_ordered(false),
      m_indent(indent),
      m_levels(written_levels(m_items)),
      m_content_indent(m_items.size()) {
    if (const Json* ordered = member(block, "ordered")) m_ordered = truthy(*ordered);
    for (std::size_t k = 0; k < m_items.size(); ++k)
        if (!list_member(m_items[k], "blocks").empty()) m_owners.emplace_back(owner_end(m_levels, k), k);
    std::sort(m_owners.begin(), m_owners.end());
}

std::optional<ListWriter::Nested> ListWriter::step(Sink& sink) {
    sink.set_indent(m_indent);
    if (m_cursor < m_owners.size() && m_owners[m_cursor].first == m_last) {
        const std::size_t owner = m_owners[m_cursor++].second;
        sink.line("");
        m_pending = true;
        // Blocks stand at least as deep as the owner's text, or the reader would hand them to
        // an earlier item (a marker like "100." is wider than the block indentation).
        const std::size_t base = m_levels[owner] == 1 ? NEST_INDENT.size() + ITEM_BLOCK_INDENT.size()
                                                                : ITEM_BLOCK_INDENT.size();
        return Nested{&list_member(m_items[owner], "blocks"), m_indent + std::max(base, m_content_indent[owner])};
    }
    if (m_next >= m_items.size()) {
        m_done = true;
        return std::nullopt;
    }
    const std::size_t k = m_next++;
    const Json& item = m_items[k];
    const int level = m_levels[k];
    const Json* own = member(item, "ordered");
    const bool kind = own && !own->is_null() ? truthy(*own) : m_ordered;
    if (level == 0) {
        m_counter[1] = 0;
        m_kind[1].reset();
    }
    if (m_kind[level] != kind) {
        m_counter[level] = 0;
        m_kind[level] = kind;
    }
    if (kind) ++m_counter[level];
    const std::string text = one_line(required_text(item, "text", "пункт списка"));
    if (m_pending) {
        sink.line("");
        m_pending = false;
    }
    const std::string marker = kind ? std::to_string(m_counter[level]) + "." : "-";
    const std::size_t nest = level == 1 ? NEST_INDENT.size() : 0;
    sink.line(std::string(nest, ' ') + marker + " " + text);
    m_content_indent[k] = nest + marker.size() + 1;
    m_last = k;
    return std::nullopt;
}

std::size_t blocks_owner_end(const Json& items, std::size_t index) {
    if (!items.is_array() || index >= items.size()) return index;
    return owner_end(written_levels(items), index);
}

}  // namespace detail

}  // namespace zabrel::blocks
