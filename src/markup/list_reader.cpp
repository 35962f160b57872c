// The list reader, the one reader with real state: items, continuation lines, and chunks of
// blocks that belong to an item.
#include <algorithm>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/internals.hpp"

namespace zabrel::blocks::detail {

bool marker_is_ordered(std::string_view marker) noexcept {
    return marker.find_first_of("0123456789") != std::string_view::npos;
}

void Owners::add(std::size_t content_indent, std::size_t index) {
    while (!m_stack.empty() && m_stack.back().first >= content_indent) m_stack.pop_back();
    m_stack.emplace_back(content_indent, index);
}

std::size_t Owners::owner(std::size_t indent, std::size_t last) const {
    auto it = std::upper_bound(m_stack.begin(), m_stack.end(), indent,
                               [](std::size_t v, const auto& entry) { return v < entry.first; });
    return it == m_stack.begin() ? last : std::prev(it)->second;
}

namespace {

std::size_t region_end(const LineTable& t, Range r, bool ordered) {
    const auto indent = [&](std::size_t j) { return t.indent(j) - r.offset; };
    std::size_t end = r.begin + 1, j = r.begin + 1;
    while (j < r.end) {
        if (!t.blank(j)) {
            if (indent(j) < 2 && !match_item(t.view(j, r.offset))) break;
            end = ++j;
            continue;
        }
        // Blank lines belong to the list only when what follows them continues it.
        std::size_t k = j;
        while (k < r.end && t.blank(k)) ++k;
        if (k == r.end) break;
        if (indent(k) < 2) {
            const auto item = match_item(t.view(k, r.offset));
            if (!item || marker_is_ordered(item->marker) != ordered) break;
        }
        j = k;
    }
    return end;
}

// The members of an item in the list being read: text, level, ordered (when it differs from
// the list's), blocks (when a chunk gave some).
Json::object_t& members(Json& item) {
    return item.get_ref<Json::object_t&>();
}

}  // namespace

Read read_list_at(const LineTable& t, Range r) {
    const auto first = match_item(t.view(r.begin, r.offset));
    const bool ordered = marker_is_ordered(first->marker);
    const std::size_t base = first->indent;
    const std::size_t end = region_end(t, r, ordered);

    // Items are made as JSON right away; a chunk may still add blocks to an earlier one.
    Json list_items = Json::array();
    auto& items = list_items.get_ref<Json::array_t&>();
    Owners owners;
    bool blank_seen = false;
    std::size_t j = r.begin;
    while (j < end) {
        if (t.blank(j)) {
            blank_seen = true;
            ++j;
            continue;
        }
        const std::string_view line = t.view(j, r.offset);
        if (const auto item = match_item(line)) {
            const bool kind = marker_is_ordered(item->marker);
            owners.add(item->indent + utf8::length(item->marker) + 1, items.size());
            Json entry = object(kind != ordered ? 3 : 2);
            add(entry, "text", std::string(utf8::trim(item->text)));
            add(entry, "level", item->indent >= base + 2 ? 1 : 0);
            if (kind != ordered) add(entry, "ordered", kind);
            items.push_back(std::move(entry));
            blank_seen = false;
            ++j;
            continue;
        }
        if (!blank_seen) {
            std::string& text = members(items.back()).front().second.get_ref<std::string&>();
            text += ' ';
            text += utf8::trim(line);
            ++j;
            continue;
        }
        // A chunk: everything up to the next item line, read as blocks of its owner.
        std::size_t k = j + 1;
        while (k < end && (t.blank(k) || !match_item(t.view(k, r.offset)))) ++k;
        std::size_t last = k;
        while (last > j && t.blank(last - 1)) --last;
        Json& owner = items[owners.owner(t.indent(j) - r.offset, items.size() - 1)];
        Json blocks = read_range(t, {j, last, smallest_indent(t, j, last), r.depth});
        if (!blocks.empty()) {
            if (members(owner).back().first != "blocks") add(owner, "blocks", Json::array());
            Json& owned = members(owner).back().second;
            for (Json& block : blocks) owned.push_back(std::move(block));
        }
        blank_seen = false;
        j = k;
    }

    Json block = object(3);
    add(block, "type", "list");
    add(block, "ordered", ordered);
    add(block, "items", std::move(list_items));
    return Read{std::move(block), end};
}

std::size_t list_region_end(const std::vector<std::string>& lines, std::size_t start, bool ordered) {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    const detail::LineTable t(views);
    if (start >= t.size()) return start;
    return detail::region_end(t, {start, t.size(), 0}, ordered);
}

}  // namespace zabrel::blocks::detail
