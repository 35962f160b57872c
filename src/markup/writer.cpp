// The block writer: blocks into the lines of a page body. Every one-line field goes through
// one_line, and every escape exists so that the reader gives the same model back. Nested blocks
// are written from an explicit stack of tasks, so no model is too deep to write.
#include <algorithm>
#include <memory>
#include <variant>

#include "markup/blocks.hpp"
#include "markup/internals.hpp"
#include "markup/list_writer.hpp"

namespace zabrel::blocks {

namespace detail {

namespace {

void write_heading(Sink& sink, const Json& block) {
    // As many '#' as the level, also beyond six (such a line reads back as a paragraph); 2 when
    // there is no level or none that a run of '#' can show (absent, 0, negative, not a number).
    std::size_t marks = 2;
    if (const Json* value = member(block, "level"); value && value->is_number()) {
        const double v = value->get<double>();
        if (v >= 1) marks = static_cast<std::size_t>(std::min(v, 1e18));  // kept in range for the cast
    }
    const std::string text = one_line(required_text(block, "text", "блок heading"));
    sink.line(std::string(marks, '#') + " " + text);
}

void write_figure(Sink& sink, const Json& block) {
    std::string line;
    for (const Json& image : list_member(block, "images")) {
        const std::string src = required_text(image, "src", "картинка блока figure");
        const Json* alt = member(image, "alt");
        if (!line.empty()) line += ' ';
        line += "![" + escape_alt(alt ? *alt : Json()) + "](" + src + ")";
    }
    sink.line(line);
}

// Text lines as they are, except that a CR (alone or before LF) ends a line too: the reader
// takes it as a line end anyway, and written as one the next line gets the indentation of the
// lines around it (inside a list item an unindented rest of a line would end the list).
void write_text_lines(Sink& sink, std::string_view text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            sink.line(text.substr(start));
            return;
        }
        sink.line(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

void write_code(Sink& sink, const Json& block) {
    const std::string text = text_of(block);
    // A shorter run never closes the fence, so the fence only has to outgrow every run inside.
    const std::string fence(std::max<std::size_t>(3, longest_backtick_run(text) + 1), '`');
    // A backtick there would join the fence's run or stay in the language read back: none is written.
    const Json* lang = member(block, "lang");
    std::string info = one_line(lang ? *lang : Json());
    info.erase(std::remove(info.begin(), info.end(), '`'), info.end());
    sink.line(fence + info);
    write_text_lines(sink, text);
    sink.line(fence);
}

void write_leaf(Sink& sink, const Json& block, const std::string& type) {
    if (type == "heading")
        write_heading(sink, block);
    else if (type == "paragraph")
        sink.line(escape_start(one_line(required_text(block, "text", "блок paragraph"))));
    else if (type == "figure")
        write_figure(sink, block);
    else if (type == "code")
        write_code(sink, block);
    else if (type == "table")
        write_table(sink, block);
    else
        write_text_lines(sink, text_of(block));
}

// A run of blocks: before each one an empty line when the run has written anything already.
struct BlocksTask {
    const Json* data;
    std::size_t count, index, start, indent;
};
struct CloseCallout {
    std::size_t indent;
};
struct ListTask {
    std::unique_ptr<ListWriter> writer;
};
using Task = std::variant<BlocksTask, CloseCallout, ListTask>;

BlocksTask blocks_task(const Json& blocks, const Sink& sink, std::size_t indent) {
    const auto& array = blocks.get_ref<const Json::array_t&>();
    return BlocksTask{array.data(), array.size(), 0, sink.count(), indent};
}

void run(Sink& sink, Task first) {
    std::vector<Task> tasks;
    tasks.push_back(std::move(first));
    while (!tasks.empty()) {
        if (auto* close = std::get_if<CloseCallout>(&tasks.back())) {
            sink.set_indent(close->indent);
            sink.line(":::");
            tasks.pop_back();
            continue;
        }
        if (auto* list = std::get_if<ListTask>(&tasks.back())) {
            const std::optional<ListWriter::Nested> nested = list->writer->step(sink);
            if (nested)
                tasks.push_back(blocks_task(*nested->blocks, sink, nested->indent));
            else if (list->writer->done())
                tasks.pop_back();
            continue;
        }
        auto& run_of = std::get<BlocksTask>(tasks.back());
        if (run_of.index >= run_of.count) {
            tasks.pop_back();
            continue;
        }
        const Json& block = run_of.data[run_of.index++];
        const std::size_t indent = run_of.indent;
        sink.set_indent(indent);
        if (sink.count() > run_of.start) sink.line("");
        const std::string type = json::text_field(block, "type");
        if (type == "callout") {
            sink.line(":::" + required_text(block, "kind", "блок callout"));
            tasks.push_back(CloseCallout{indent});
            tasks.push_back(blocks_task(list_member(block, "blocks"), sink, indent));
        } else if (type == "list") {
            tasks.push_back(ListTask{std::make_unique<ListWriter>(block, indent)});
        } else {
            write_leaf(sink, block, type);
        }
    }
}

}  // namespace

void write_blocks(Sink& sink, const Json& blocks) {
    if (blocks.is_array()) run(sink, blocks_task(blocks, sink, sink.indent()));
}

void write_list(Sink& sink, const Json& block) {
    run(sink, ListTask{std::make_unique<ListWriter>(block, sink.indent())});
}

void write_table(Sink& sink, const Json& block) {
    const Json& head = list_member(block, "head");
    const Json& align = list_member(block, "align");
    sink.line(row_to_line(head));
    std::string delimiter = "|";
    for (std::size_t k = 0; k < std::max<std::size_t>(1, head.size()); ++k) {
        if (align.empty())
            delimiter += "---";
        else
            delimiter += align_to_cell(k < align.size() ? align[k] : Json(""));
        delimiter += '|';
    }
    sink.line(delimiter);
    for (const Json& row : list_member(block, "rows")) sink.line(row_to_line(row));
}

std::vector<std::string> blocks_to_lines(const Json& blocks) {
    Sink sink;
    write_blocks(sink, blocks);
    return sink.lines();
}

std::vector<std::string> block_to_lines(const Json& block) {
    Sink sink;
    run(sink, detail::BlocksTask{&block, 1, 0, 0, 0});
    return sink.lines();
}

std::vector<std::string> table_to_lines(const Json& block) {
    Sink sink;
    write_table(sink, block);
    return sink.lines();
}

std::vector<std::string> list_to_lines(const Json& block) {
    Sink sink;
    write_list(sink, block);
    return sink.lines();
}

std::string escape_alt(const Json& text) {
    std::string out;
    for (char c : one_line(text)) {
        if (c == '\\')
            out += '\\';
        else if (c == '[' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

std::string escape_cell(const Json& text) {
    std::string out;
    for (char c : one_line(text)) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string row_to_line(const Json& cells) {
    std::string line = "| ";
    if (cells.is_array()) {
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (k > 0) line += " | ";
            line += escape_cell(cells[k]);
        }
    }
    line += " |";
    return line;
}

std::string align_to_cell(const Json& value) {
    const std::string v = json::text_form(value);
    if (v == "center") return ":---:";
    if (v == "right") return "---:";
    if (v == "left") return ":---";
    return "---";
}

}  // namespace detail

}  // namespace zabrel::blocks
