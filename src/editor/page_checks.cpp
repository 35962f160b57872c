// The checks a page passes before it is written: header fields, block shapes, and the mending of
// raw stretches. They refuse anything the writer would silently lose.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/page_ops.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/slug.hpp"

namespace zabrel::editor {

namespace {

template <std::size_t N>
bool one_of(const Json& value, const std::array<std::string_view, N>& names) {
    return value.is_string() &&
           std::find(names.begin(), names.end(), value.get_ref<const std::string&>()) != names.end();
}

// What an absent list stands for: null, false, 0 and empty values read as nothing.
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return value.get<double>() != 0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        default: return !value.empty();
    }
}

// The member when it holds something, else an empty list.
Json list_member(const Json& block, std::string_view key) {
    auto it = block.find(key);
    return it != block.end() && truthy(*it) ? *it : Json::array();
}

bool is_cells(const Json& value) {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), [](const Json& cell) { return cell.is_string() || cell.is_number(); });
}

bool heading_level_ok(const Json& block) {
    auto it = block.find("level");
    if (it == block.end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() >= 1 && it->get<std::uint64_t>() <= 6;
    if (it->is_number_integer()) return it->get<std::int64_t>() >= 1 && it->get<std::int64_t>() <= 6;
    return false;
}

const regex::Regex& img_src() {
    static const regex::Regex re(IMG_SRC, regex::CASELESS);
    return re;
}

// An integer order from the request; nothing when it is no integer (or too large to be one).
std::optional<std::int64_t> integer_order(const Json& order) {
    constexpr double LIMIT = 9.2e18;
    if (order.is_number_unsigned()) {
        if (order.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(order.get<std::uint64_t>());
    }
    if (order.is_number_integer()) return order.get<std::int64_t>();
    if (order.is_number_float()) {
        const double value = std::trunc(order.get<double>());
        if (!std::isfinite(value) || std::fabs(value) > LIMIT) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (order.is_string()) {
        std::string_view text = utf8::trim(order.get_ref<const std::string&>());
        if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The page before the save, as the raw check sees it: its text, and the raw stretches its reader
// found. A raw stretch inside a list item is indented in the file and a page with CR LF line ends
// keeps its CRs, so a stretch sent back unchanged is not always a piece of the text itself; the
// reader's own stretches are read only when the text alone does not hold a stretch.
class Previous {
public:
    explicit Previous(std::string_view text) : text_(text) {}

    bool holds(std::string_view piece) const {
        if (text_.find(piece) != std::string_view::npos) return true;
        if (!stretches_) {
            stretches_.emplace();
            collect(blocks::parse(text_).blocks);
        }
        return stretches_->find(piece) != std::string::npos;
    }

private:
    // Each stretch after a NUL, so that no piece is found across two of them.
    void collect(const Json& list) const {
        for (const auto& block : list) {
            const std::string type = json::text_field(block, "type");
            if (type == "raw") {
                *stretches_ += '\0';
                *stretches_ += blocks::text_of(block);
            } else if (type == "callout") {
                collect(list_member(block, "blocks"));
            } else if (type == "list") {
                for (const auto& item : list_member(block, "items"))
                    if (item.is_object()) collect(list_member(item, "blocks"));
            }
        }
    }

    std::string_view text_;
    mutable std::optional<std::string> stretches_;
};

Json walk(const Json& model, const Previous& previous);

Json mended(const Json& block, const Previous& previous) {
    const std::string text = blocks::text_of(block);
    if (previous.holds(text)) return Json::array({block});
    const Json read = blocks::parse_blocks(blocks::as_lines(text));
    for (const auto& part : read)
        if (json::text_field(part, "type") == "raw" && !previous.holds(blocks::text_of(part)))
            throw Conflict("Неразобранный кусок страницы можно только вернуть или починить, но не придумать");
    return walk(read, previous);
}

Json checked_list(const Json& block, const Previous& previous) {
    const Json items = list_member(block, "items");
    if (!items.is_array()) throw Conflict("Пункт списка должен быть объектом");
    Json checked = Json::array();
    for (const auto& item : items) {
        if (!item.is_object()) throw Conflict("Пункт списка должен быть объектом");
        auto inner = item.find("blocks");
        if (inner == item.end() || !truthy(*inner)) {
            checked.push_back(item);
            continue;
        }
        Json copy = item;
        copy["blocks"] = walk(*inner, previous);
        checked.push_back(std::move(copy));
    }
    Json copy = block;
    copy["items"] = std::move(checked);
    return copy;
}

void check_figure(const Json& block) {
    const Json images = list_member(block, "images");
    if (!images.is_array()) throw Conflict("Картинка должна лежать в папке img");
    for (const auto& image : images)
        if (!image.is_object() || !img_src().full_match(json::text_field(image, "src")))
            throw Conflict("Картинка должна лежать в папке img");
}

void check_table(const Json& block) {
    if (auto head = block.find("head"); head != block.end() && !head->is_null() && !is_cells(*head))
        throw Conflict("Шапка таблицы — список ячеек");
    const Json rows = list_member(block, "rows");
    if (!rows.is_array()) throw Conflict("Строка таблицы — список ячеек");
    for (const auto& row : rows)
        if (!is_cells(row)) throw Conflict("Строка таблицы — список ячеек");
}

}  // namespace

std::string section_id(const Json& raw) {
    std::string id(utf8::trim(json::text_form(raw)));
    if (!slug::slug_ok(id)) throw Conflict("Недопустимый адрес раздела");
    return id;
}

std::string free_slug(std::string_view title, const std::set<std::string, std::less<>>& taken, std::string_view fallback) {
    const std::string base = slug::slugify(title, fallback);
    if (!taken.contains(base)) return base;
    for (int n = 2;; ++n) {
        const std::string tail = "-" + std::to_string(n);
        std::string_view head(base);
        head = head.substr(0, slug::MAX_SLUG - tail.size());
        while (!head.empty() && head.front() == '-') head.remove_prefix(1);
        while (!head.empty() && head.back() == '-') head.remove_suffix(1);
        std::string candidate = std::string(head) + tail;
        if (!taken.contains(candidate)) return candidate;
    }
}

std::string one_field(const Json& source, std::string_view key) {
    if (!source.is_object()) return "";
    auto it = source.find(key);
    if (it == source.end() || it->is_null()) return "";
    if (!it->is_string() && !it->is_number())
        throw Conflict("Поле «" + std::string(key) + "» должно быть строкой");
    return std::string(utf8::trim(json::text_form(*it)));
}

Json page_meta(const Json& raw) {
    const Json source = raw.is_object() ? raw : Json::object();
    Json meta = {{"title", one_field(source, "title")}, {"summary", one_field(source, "summary")}};
    auto order = source.find("order");
    if (order == source.end() || order->is_null() || order->is_boolean() || (order->is_string() && order->get_ref<const std::string&>().empty()))
        return meta;
    const auto value = integer_order(*order);
    if (!value) throw Conflict("Порядок страницы должен быть числом");
    meta["order"] = *value;
    return meta;
}

namespace {

Json walk(const Json& model, const Previous& previous) {
    if (!model.is_array()) throw Conflict("Страница должна быть списком блоков");
    Json out = Json::array();
    for (const auto& block : model) {
        if (!block.is_object()) throw Conflict("Блок страницы должен быть объектом");
        const auto type_it = block.find("type");
        const Json type = type_it == block.end() ? Json() : *type_it;
        if (!one_of(type, BLOCK_TYPES)) throw Conflict("Непонятный вид блока: " + json::text_form(type));
        const std::string& kind = type.get_ref<const std::string&>();
        if (kind == "heading") {
            if (!heading_level_ok(block)) throw Conflict("Уровень заголовка — целое от 1 до 6");
        } else if (kind == "callout") {
            auto callout_kind = block.find("kind");
            if (callout_kind == block.end() || !one_of(*callout_kind, CALLOUT_KINDS))
                throw Conflict("Вид выноски бывает note, warning или tip");
            Json copy = block;
            copy["blocks"] = walk(list_member(block, "blocks"), previous);
            out.push_back(std::move(copy));
            continue;
        } else if (kind == "figure") {
            check_figure(block);
        } else if (kind == "table") {
            check_table(block);
        } else if (kind == "list") {
            out.push_back(checked_list(block, previous));
            continue;
        } else if (kind == "raw") {
            for (auto& part : mended(block, previous)) out.push_back(std::move(part));
            continue;
        }
        out.push_back(block);
    }
    return out;
}

}  // namespace

Json check_blocks(const Json& model, std::string_view previous) {
    return walk(model, Previous(previous));
}

Json mended_raw(const Json& block, std::string_view previous) {
    return mended(block, Previous(previous));
}

}  // namespace zabrel::editor
