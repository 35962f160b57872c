// The checks a page passes before it is written: header fields, block shapes, and the mending of
// raw stretches. They refuse anything the writer would silently lose.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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
const Json& list_member(const Json& block, std::string_view key) {
    static const Json EMPTY = Json::array();
    auto it = block.find(key);
    return it != block.end() && truthy(*it) ? *it : EMPTY;
}

// How deep a page model may nest. The reader opens no callout inside MAX_CALLOUT_DEPTH callouts,
// and what it reads nests arrays and objects at most two levels per callout, four for the list
// item at the bottom and a few for one block (a table's rows of cells); a model sent deeper than
// that could only be written as something else. Checked before anything copies, writes or
// prints the model, all of which recurse per level.
constexpr std::size_t MAX_NESTING = 2 * blocks::MAX_CALLOUT_DEPTH + 12;
constexpr std::string_view TOO_DEEP = "Слишком глубокая вложенность блоков";

// Whether arrays and objects nest at most `limit` levels in the value (the value itself counts
// as one), found without recursion and without looking below the limit.
bool nests_within(const Json& value, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 1}};
    while (!stack.empty()) {
        const auto [v, level] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (level > limit) return false;
        for (const Json& child : *v)
            if (child.is_structured()) stack.emplace_back(&child, level + 1);
    }
    return true;
}

// A copy of the object with one member replaced (or added at the end), made without copying the
// member's old value.
Json with_member(const Json& object, std::string_view key, Json value) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(object.size() + 1);
    bool placed = false;
    // The members of an object are distinct, so they are added without looking each other up.
    for (const auto& [name, member] : object.get_ref<const Json::object_t&>()) {
        if (name == key) {
            members.emplace_back(name, std::move(value));
            placed = true;
        } else {
            members.emplace_back(name, member);
        }
    }
    if (!placed) members.emplace_back(std::string(key), std::move(value));
    return out;
}

// Whether `piece` occurs in `text`, in time linear in both (Knuth, Morris and Pratt): a raw
// stretch is looked for in the whole page, and a plain search takes quadratic time on
// repetitive text ("aaa...ab" in a page of "a").
bool contains(std::string_view text, std::string_view piece) {
    if (piece.empty()) return true;
    if (piece.size() > text.size()) return false;
    // border[k]: the length of the longest proper border of the first k characters of piece.
    std::vector<std::size_t> border(piece.size() + 1, 0);
    for (std::size_t k = 1, b = 0; k < piece.size(); ++k) {
        while (b > 0 && piece[k] != piece[b]) b = border[b];
        if (piece[k] == piece[b]) ++b;
        border[k + 1] = b;
    }
    for (std::size_t i = 0, matched = 0; i < text.size(); ++i) {
        while (matched > 0 && text[i] != piece[matched]) matched = border[matched];
        if (text[i] == piece[matched] && ++matched == piece.size()) return true;
    }
    return false;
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
        if (contains(text_, piece)) return true;
        if (!stretches_) {
            stretches_.emplace();
            collect(blocks::parse(text_).blocks);
        }
        return contains(*stretches_, piece);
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

// The callouts around the blocks being walked.
using Depth = std::size_t;

Json walk(const Json& model, const Previous& previous, Depth callouts);

Json mended(const Json& block, const Previous& previous, Depth callouts) {
    const std::string text = blocks::text_of(block);
    if (previous.holds(text)) return Json::array({block});
    const Json read = blocks::parse_blocks(blocks::as_lines(text));
    for (const auto& part : read)
        if (json::text_field(part, "type") == "raw" && !previous.holds(blocks::text_of(part)))
            throw Conflict("Неразобранный кусок страницы можно только вернуть или починить, но не придумать");
    // The repaired blocks stand where the raw block stood, as deep as it.
    return walk(read, previous, callouts);
}

Json checked_list(const Json& block, const Previous& previous, Depth callouts) {
    const Json& items = list_member(block, "items");
    if (!items.is_array()) throw Conflict("Пункт списка должен быть объектом");
    Json checked = Json::array();
    for (const auto& item : items) {
        if (!item.is_object()) throw Conflict("Пункт списка должен быть объектом");
        auto inner = item.find("blocks");
        if (inner == item.end() || !truthy(*inner)) {
            checked.push_back(item);
            continue;
        }
        checked.push_back(with_member(item, "blocks", walk(*inner, previous, callouts)));
    }
    return with_member(block, "items", std::move(checked));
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

// Each block is copied once, into the list of its own level; nested lists are walked, not copied.
Json walk(const Json& model, const Previous& previous, Depth callouts) {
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
            // Such a callout would read back as raw text: the reader opens none this deep.
            if (callouts >= blocks::MAX_CALLOUT_DEPTH) throw Conflict(std::string(TOO_DEEP));
            out.push_back(with_member(block, "blocks", walk(list_member(block, "blocks"), previous, callouts + 1)));
            continue;
        } else if (kind == "figure") {
            check_figure(block);
        } else if (kind == "table") {
            check_table(block);
        } else if (kind == "list") {
            out.push_back(checked_list(block, previous, callouts));
            continue;
        } else if (kind == "raw") {
            for (auto& part : mended(block, previous, callouts)) out.push_back(std::move(part));
            continue;
        }
        out.push_back(block);
    }
    return out;
}

}  // namespace

Json check_blocks(const Json& model, std::string_view previous) {
    if (!nests_within(model, MAX_NESTING)) throw Conflict(std::string(TOO_DEEP));
    return walk(model, Previous(previous), 0);
}

Json mended_raw(const Json& block, std::string_view previous) {
    if (!nests_within(block, MAX_NESTING)) throw Conflict(std::string(TOO_DEEP));
    return mended(block, Previous(previous), 0);
}

}  // namespace zabrel::editor
