// The checks of a page before it is written, called directly: they need no open document.
#include <gtest/gtest.h>

#include <functional>

#include "editor/page_ops.hpp"
#include "editor_fixture.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"

namespace zabrel::testing {
namespace {

using editor::check_blocks;

// One column covers both outcomes: numbers come back as their text (5 as "5", 2.5 as "2.5"), while
// a boolean is refused like a list or an object. An absent field and a null are not errors; both
// give an empty string.
TEST(OneField, TakesTextAndNumbersAndRefusesTheRest) {
    struct Case {
        const char* name;
        Json source;
        std::string expected;  // the field, or the refusal
    };
    const Case cases[] = {
        {"text trimmed", {{"title", "  Заголовок "}}, "Заголовок"},
        {"integer", {{"title", 5}}, "5"},
        {"decimal", {{"title", 2.5}}, "2.5"},
        {"absent", Json::object(), ""},
        {"null", {{"title", nullptr}}, ""},
        {"list", {{"title", Json::array({"a", "b"})}}, "Поле «title» должно быть строкой"},
        {"object", {{"title", Json::object()}}, "Поле «title» должно быть строкой"},
        {"boolean", {{"title", true}}, "Поле «title» должно быть строкой"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        const std::string message = refusal([&] { got = editor::one_field(c.source, "title"); });
        // A refused call leaves got empty, so the message is compared instead. Checking for
        // "accepted" first keeps an unexpected refusal visible in the failure output rather than
        // showing up as a missing field.
        EXPECT_EQ(message == "accepted" ? got : message, c.expected);
    }
}

// Title and summary are in the header even when the source lacks them, as empty strings, but order
// appears just when a number came of it. Null, "" and a boolean count as no order given, whereas
// two blanks are refused: the empty-text test is made on the untrimmed value, though " 20 " is
// trimmed before it is read as 20.
TEST(PageMeta, KeepsTitleSummaryAndAnIntegerOrder) {
    struct Case {
        const char* name;
        Json raw;
        std::string expected;  // the header as JSON, or the refusal
    };
    // A decimal number is cut (2.7 to 2, -2.7 to -2), but the same kind of value as text, "2.5",
    // is refused, since text has to read as a whole number. 1e300 fits no integer type and casting
    // it would be undefined behaviour, so the range has to be settled before the cast.
    const Case cases[] = {
        {"integer", {{"title", "T"}, {"order", 20}}, R"({"title":"T","summary":"","order":20})"},
        {"text", {{"order", " 20 "}}, R"({"title":"","summary":"","order":20})"},
        {"signed text", {{"order", "-3"}}, R"({"title":"","summary":"","order":-3})"},
        {"decimal cut toward zero", {{"order", 2.7}}, R"({"title":"","summary":"","order":2})"},
        {"negative decimal", {{"order", -2.7}}, R"({"title":"","summary":"","order":-2})"},
        {"absent", {{"title", "T"}, {"summary", "S"}, {"extra", "x"}}, R"({"title":"T","summary":"S"})"},
        {"null", {{"order", nullptr}}, R"({"title":"","summary":""})"},
        {"empty text", {{"order", ""}}, R"({"title":"","summary":""})"},
        {"boolean", {{"order", true}}, R"({"title":"","summary":""})"},
        {"not a mapping", Json::array({1}), R"({"title":"","summary":""})"},
        {"word", {{"order", "abc"}}, "Порядок страницы должен быть числом"},
        {"decimal text", {{"order", "2.5"}}, "Порядок страницы должен быть числом"},
        {"blank text", {{"order", "  "}}, "Порядок страницы должен быть числом"},
        {"list", {{"order", Json::array()}}, "Порядок страницы должен быть числом"},
        {"too large", {{"order", 1e300}}, "Порядок страницы должен быть числом"},
        {"bad title", {{"title", Json::array({"a"})}}, "Поле «title» должно быть строкой"},
        {"bad summary", {{"summary", Json::object()}}, "Поле «summary» должно быть строкой"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        // The comparison is on dumped text, so key order counts too: title, summary, then order. A
        // header with the same values in another order would fail here.
        const std::string message = refusal([&] { got = editor::page_meta(c.raw).dump(); });
        EXPECT_EQ(message == "accepted" ? got : message, c.expected);
    }
}

TEST(CheckBlocks, RefusesWhatTheWriterWouldLose) {
    struct Case {
        const char* name;
        Json model;
        std::string expected;  // "accepted" or the refusal
    };
    // A valid row mixing text, an integer and a decimal. The boolean-cell case below differs from
    // it by type alone, which shows that cells take text and numbers but not every scalar.
    const Json cells = Json::array({"a", 1, 2.5});
    // Levels are judged by JSON type as well as by value: 2.0, true and "2" are refused although
    // each could be converted to a level in range. The nested cases put a bad heading inside a
    // callout and inside a list item, so they pass only if the check descends into both kinds of
    // container and reports the inner block's own message.
    const Case cases[] = {
        {"not a list", Json::object(), "Страница должна быть списком блоков"},
        {"block not a mapping", Json::array({"text"}), "Блок страницы должен быть объектом"},
        {"unknown type", Json::array({{{"type", "video"}}}), "Непонятный вид блока: video"},
        {"type not text", Json::array({{{"type", 5}}}), "Непонятный вид блока: 5"},
        {"no type", Json::array({{{"text", "x"}}}), "Непонятный вид блока: "},
        {"heading 1", Json::array({{{"type", "heading"}, {"level", 1}, {"text", "x"}}}), "accepted"},
        {"heading 6", Json::array({{{"type", "heading"}, {"level", 6}, {"text", "x"}}}), "accepted"},
        {"heading 7", Json::array({{{"type", "heading"}, {"level", 7}, {"text", "x"}}}), "Уровень заголовка — целое от 1 до 6"},
        {"heading 0", Json::array({{{"type", "heading"}, {"level", 0}, {"text", "x"}}}), "Уровень заголовка — целое от 1 до 6"},
        {"heading true", Json::array({{{"type", "heading"}, {"level", true}, {"text", "x"}}}), "Уровень заголовка — целое от 1 до 6"},
        {"heading 2.0", Json::array({{{"type", "heading"}, {"level", 2.0}, {"text", "x"}}}), "Уровень заголовка — целое от 1 до 6"},
        {"heading text level", Json::array({{{"type", "heading"}, {"level", "2"}, {"text", "x"}}}), "Уровень заголовка — целое от 1 до 6"},
        {"callout danger", Json::array({{{"type", "callout"}, {"kind", "danger"}}}), "Вид выноски бывает note, warning или tip"},
        {"callout nested heading 0",
         Json::array({{{"type", "callout"}, {"kind", "tip"}, {"blocks", Json::array({{{"type", "heading"}, {"level", 0}}})}}}),
         "Уровень заголовка — целое от 1 до 6"},
        {"callout blocks not a list", Json::array({{{"type", "callout"}, {"kind", "note"}, {"blocks", "x"}}}),
         "Страница должна быть списком блоков"},
        {"figure", Json::array({{{"type", "figure"}, {"images", Json::array({{{"src", "img/A1.PNG"}, {"alt", ""}}})}}}), "accepted"},
        {"figure blank", Json::array({{{"type", "figure"}, {"images", Json::array({{{"src", "img/a b.png"}}})}}}),
         "Картинка должна лежать в папке img"},
        {"figure subfolder", Json::array({{{"type", "figure"}, {"images", Json::array({{{"src", "img/sub/a.png"}}})}}}),
         "Картинка должна лежать в папке img"},
        {"figure up", Json::array({{{"type", "figure"}, {"images", Json::array({{{"src", "../img/a.png"}}})}}}),
         "Картинка должна лежать в папке img"},
        {"figure bmp", Json::array({{{"type", "figure"}, {"images", Json::array({{{"src", "img/a.bmp"}}})}}}),
         "Картинка должна лежать в папке img"},
        {"figure backslash", Json::array({{{"type", "figure"}, {"images", Json::array({{{"src", "img/a\\b.png"}}})}}}),
         "Картинка должна лежать в папке img"},
        {"figure image not a mapping", Json::array({{{"type", "figure"}, {"images", Json::array({"img/a.png"})}}}),
         "Картинка должна лежать в папке img"},
        {"figure without images", Json::array({{{"type", "figure"}}}), "accepted"},
        {"table", Json::array({{{"type", "table"}, {"head", cells}, {"rows", Json::array({cells})}}}), "accepted"},
        {"table null head", Json::array({{{"type", "table"}, {"head", nullptr}, {"rows", Json::array()}}}), "accepted"},
        {"table boolean cell", Json::array({{{"type", "table"}, {"head", cells}, {"rows", Json::array({Json::array({"a", true})})}}}),
         "Строка таблицы — список ячеек"},
        {"table row not a list", Json::array({{{"type", "table"}, {"rows", Json::array({"a"})}}}), "Строка таблицы — список ячеек"},
        {"table head of lists", Json::array({{{"type", "table"}, {"head", Json::array({Json::array()})}}}),
         "Шапка таблицы — список ячеек"},
        {"list item not a mapping", Json::array({{{"type", "list"}, {"items", Json::array({"a"})}}}),
         "Пункт списка должен быть объектом"},
        {"list nested heading 9",
         Json::array({{{"type", "list"},
                       {"items", Json::array({{{"text", "a"}, {"blocks", Json::array({{{"type", "heading"}, {"level", 9}}})}}})}}}),
         "Уровень заголовка — целое от 1 до 6"},
        {"paragraph unexamined", Json::array({{{"type", "paragraph"}, {"text", Json::array()}}}), "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the page text that raw blocks are looked up in. No model in this
        // table holds a raw block, so an empty one will do.
        EXPECT_EQ(refusal([&] { check_blocks(c.model, ""); }), c.expected);
    }
}

TEST(CheckBlocks, CarriesCheckedNestedLists) {
    const Json callout = {{"type", "callout"}, {"kind", "note"}};
    // A callout sent without blocks comes back with an empty list, so later code can read the
    // member without testing for it.
    EXPECT_EQ(check_blocks(Json::array({callout}), "")[0]["blocks"], Json::array());
    const Json list = {{"type", "list"},
                       {"ordered", false},
                       {"items", Json::array({{{"text", "a"}, {"level", 0}}, {{"text", "b"}, {"level", 0}, {"blocks", Json::array()}}})}};
    // List items are not filled in the same way: the first item has no blocks and must come back
    // without them, the second keeps its empty list. The whole list is compared, so a member added
    // or dropped in either item fails.
    EXPECT_EQ(check_blocks(Json::array({list}), "")[0], list);
}

TEST(MendedRaw, KeepsReturnsAndRepairsButNeverInventsUnreadableText) {
    // The js fence is never closed, which is what makes the reader leave the stretch raw. The rest
    // of the test needs this, hence the assertion on the last block's type before it is used.
    const std::string previous = "---\ntitle: T\n---\n\nТекст.\n\n```js\nlet a = 1;\n";
    const Json page = blocks::parse(previous).blocks;
    ASSERT_EQ(page.back()["type"], "raw");
    const Json raw = page.back();
    // Sent back unchanged: still the raw block.
    EXPECT_EQ(check_blocks(Json::array({raw}), previous), Json::array({raw}));
    // Shortened: the rest is still in the file, so it stays raw.
    const Json shorter = {{"type", "raw"}, {"text", "```js"}};
    // A raw block is looked up in the previous text before it is read afresh. "```js" is an
    // unclosed fence too, and it passes because that text occurs in the page.
    EXPECT_EQ(check_blocks(Json::array({shorter}), previous), Json::array({shorter}));
    // Repaired with a closing fence: an ordinary code block.
    const Json repaired = {{"type", "raw"}, {"text", blocks::text_of(raw) + "\n```"}};
    // With the fence closed the text is no longer in the old page, so it is parsed, and the blocks
    // it reads as take the raw block's place. The fence lines go and the code text is the single
    // line between them.
    const Json mended = check_blocks(Json::array({repaired}), previous);
    ASSERT_EQ(mended.size(), 1u);
    EXPECT_EQ(mended[0]["type"], "code");
    EXPECT_EQ(mended[0]["text"], "let a = 1;");
    // New text that still does not read.
    const Json invented = {{"type", "raw"}, {"text", "```\nничего такого не было"}};
    // Refusal takes both conditions: the text is not in the previous page, and parsing it gives a
    // raw block again because its fence is open.
    EXPECT_EQ(refusal([&] { check_blocks(Json::array({invented}), previous); }),
              "Неразобранный кусок страницы можно только вернуть или починить, но не придумать");
    // What a repair reads as passes the common checks too.
    const Json smuggled = {{"type", "raw"}, {"text", "![x](../secret.png)"}};
    EXPECT_EQ(refusal([&] { check_blocks(Json::array({smuggled}), previous); }), "Картинка должна лежать в папке img");
}

// A raw stretch the reader found is not always a piece of the file: inside a list item its lines
// are indented, and a file with CR LF line ends keeps its CRs. Sent back unchanged, or shortened,
// it is still the page's own text; anything else is still refused.
TEST(MendedRaw, TakesBackTheReadersOwnStretches) {
    // In the indented cases the reader's lines have lost their indent: a stretch beginning "```",
    // newline, "x" cannot be found where the file has two spaces before the x. A lookup in the
    // file's bytes alone would therefore refuse the reader's own output.
    const struct {
        const char* name;
        std::string previous;
    } pages[] = {
        {"an unclosed fence in an item", "- a\n\n  ```\n  x\n\n  y\n"},
        {"an unclosed callout in an item", "- a\n\n  :::note\n  x\n\n  y\n"},
        {"a fence under an item's sub-item", "- a\n    - b\n\n    ````\n\n    текст\n"},
        {"CR LF line ends", "---\r\ntitle: T\r\n---\r\n\r\n```js\r\nlet a = 1;\r\n\r\nlet b;\r\n"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        Json raw;
        // A std::function, because a lambda held in an auto variable cannot call itself by name.
        // It walks callout blocks and list items, and a later match overwrites an earlier one, so
        // raw ends up as the last suitable stretch in the walk.
        const std::function<void(const Json&)> find = [&](const Json& list) {
            for (const auto& block : list) {
                // Single-line stretches are skipped: one line without its indent or CR is still a
                // substring of the file, so it would not exercise the case under test.
                if (block["type"] == "raw" && blocks::text_of(block).find('\n') != std::string::npos) raw = block;
                if (block.contains("blocks")) find(block["blocks"]);
                if (block.contains("items"))
                    for (const auto& item : block["items"])
                        if (item.contains("blocks")) find(item["blocks"]);
            }
        };
        find(blocks::parse(page.previous).blocks);
        // raw starts as null and stays so if the walk finds nothing, which would make the checks
        // below meaningless.
        ASSERT_TRUE(raw.is_object()) << "the page has a raw stretch of several lines";
        // This guards the test's own premise: if the stretch were a plain substring, the
        // acceptance below would prove nothing about indents or line ends.
        ASSERT_EQ(page.previous.find(blocks::text_of(raw)), std::string::npos) << "not a piece of the file itself";
        EXPECT_EQ(check_blocks(Json::array({raw}), page.previous), Json::array({raw}));
        const std::string text = blocks::text_of(raw);
        // Drops the last line. rfind cannot fail here, because the walk picked a stretch
        // containing a newline.
        const Json shorter = {{"type", "raw"}, {"text", text.substr(0, text.rfind('\n'))}};
        EXPECT_EQ(check_blocks(Json::array({shorter}), page.previous), Json::array({shorter}));
        // It opens with the same bare fence as the first page's stretch, so matching the first
        // line is not enough; the whole text has to be found.
        const Json invented = {{"type", "raw"}, {"text", "```\nничего такого не было"}};
        EXPECT_EQ(refusal([&] { check_blocks(Json::array({invented}), page.previous); }),
                  "Неразобранный кусок страницы можно только вернуть или починить, но не придумать");
    }
}

// Surrounding blanks are forgiven, but nothing else is mended: "Start" is refused rather than
// lowercased, and null and the empty string get the same refusal as a path.
TEST(SectionId, TrimsAndRefusesNonSlugs) {
    EXPECT_EQ(editor::section_id(" start "), "start");
    for (const Json& bad : {Json("/tmp/x"), Json("a\"b"), Json("Start"), Json(""), Json(), Json("../x")}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(refusal([&] { editor::section_id(bad); }), "Недопустимый адрес раздела");
    }
}

// The tail counts from 2 and takes its room from the base. The 58 letters are cut to 56 so that
// "-2" brings the result back to 58. With 55 letters and "-bb", the cut at 56 would end on the
// hyphen; dropping it gives 57 characters instead of a double hyphen.
TEST(FreeSlug, CountsUpAndStaysWithinTheLimit) {
    const std::string long_base(58, 'a');
    struct Case {
        const char* name;
        std::string title;
        std::set<std::string, std::less<>> taken;
        std::string expected;
    };
    const Case cases[] = {
        {"free", "Установка", {}, "ustanovka"},
        {"taken", "Установка", {"ustanovka"}, "ustanovka-2"},
        {"taken twice", "Установка", {"ustanovka", "ustanovka-2"}, "ustanovka-3"},
        {"fallback", "!!!", {}, "page"},
        {"long", long_base, {long_base}, std::string(56, 'a') + "-2"},
        // A cut that ends on a hyphen loses it before the tail.
        {"hyphen at the cut", std::string(55, 'a') + "-bb", {std::string(55, 'a') + "-bb"}, std::string(55, 'a') + "-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor::free_slug(c.title, c.taken), c.expected);
    }
    // The third argument replaces "page" as the name used when a title yields no slug, and it is
    // counted up like any other when taken.
    EXPECT_EQ(editor::free_slug("", {"import"}, "import"), "import-2");
}

}  // namespace
}  // namespace zabrel::testing

namespace zabrel::testing {
namespace {

// Pathological models: nesting far past anything the reader makes, sent as JSON text (a copy of
// such a value, or printing it, would recurse once per level). The check refuses them before
// anything copies them, in time linear in their size.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    // Reserving the final size matters at these lengths: 170000 callouts come to about 7.5 MB of
    // JSON.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Each opening piece stops right after "blocks":, so the next piece's array becomes its value, and
// "}]" closes one object and one array. A callout thus adds two JSON levels, and the paragraph at
// the bottom two more: n callouts nest 2n + 2 deep.
std::string nested_callouts(std::size_t n) {
    return repeat(R"([{"type":"callout","kind":"note","blocks":)", n) + R"([{"type":"paragraph","text":"дно"}])" +
           repeat("}]", n);
}

TEST(PathologicalSave, DeepModelsAreRefused) {
    // The last two cases are deep in plain arrays, one in a member the block checks have no use
    // for and one in a raw block's text. Counting nested blocks alone would miss them, so the
    // depth test has to cover the JSON value as a whole.
    const struct {
        std::string name, model;
    } cases[] = {
        {"2000 callouts", nested_callouts(2000)},
        {"8000 callouts", nested_callouts(8000)},
        {"170000 callouts", nested_callouts(170000)},
        {"170000 lists in items",
         repeat(R"([{"type":"list","items":[{"text":"a","blocks":)", 170000) + "[]" + repeat("}]}]", 170000)},
        {"a paragraph member nested 170000 deep",
         R"([{"type":"paragraph","text":"a","extra":)" + repeat("[", 170000) + repeat("]", 170000) + "}]"},
        {"a raw text nested 170000 deep", R"([{"type":"raw","text":)" + repeat("[", 170000) + repeat("]", 170000) + "}]"},
    };
    for (const auto& c : cases) {
        // The trace carries the name, not the model, since printing the model would recurse
        // through every level.
        SCOPED_TRACE(c.name);
        const Json model = Json::parse(c.model);
        EXPECT_EQ(refusal([&] { check_blocks(model, ""); }), "Слишком глубокая вложенность блоков");
        // mended_raw is called on its own as well, because it must refuse such a model itself and
        // not rely on check_blocks having looked first.
        EXPECT_EQ(refusal([&] { editor::mended_raw(model, ""); }), "Слишком глубокая вложенность блоков");
    }
}

// The callout depth is the reader's: one callout fewer than it opens passes, one more is refused.
TEST(PathologicalSave, CalloutsAsDeepAsTheReaderReads) {
    // Taken from the reader, so the limit for saving cannot drift away from the limit for reading.
    const std::size_t limit = blocks::MAX_CALLOUT_DEPTH;
    EXPECT_EQ(refusal([&] { check_blocks(Json::parse(nested_callouts(limit)), ""); }), "accepted");
    EXPECT_EQ(refusal([&] { check_blocks(Json::parse(nested_callouts(limit + 1)), ""); }), "Слишком глубокая вложенность блоков");
    // A raw block deep down is mended where it stands: what it reads as counts from there.
    const std::string raw = R"([{"type":"raw","text":":::note\nx\n:::"}])";
    // As JSON this is nested no deeper than the model accepted above with the same number of
    // callouts. The refusal can come only from what the raw text reads as: one more callout,
    // making limit + 1.
    const std::string deep_raw = repeat(R"([{"type":"callout","kind":"note","blocks":)", limit) + raw + repeat("}]", limit);
    EXPECT_EQ(refusal([&] { check_blocks(Json::parse(deep_raw), ""); }), "Слишком глубокая вложенность блоков");
}

// The deepest pages the reader makes go back unchanged: callouts to the limit with a list at the
// bottom whose item holds a table and a figure, and a list whose item holds the callouts.
TEST(PathologicalSave, TheDeepestReadPagesPass) {
    const std::size_t limit = blocks::MAX_CALLOUT_DEPTH;
    // The table and figure are indented by two so that they belong to the list item. The second
    // text turns this round, with the list outside and the indented callouts inside its item.
    const std::string bottom = "- пункт\n\n  | a | b |\n  |:--|--:|\n  | 1 | 2 |\n\n  ![x](img/x.png)\n";
    const std::string texts[] = {
        repeat(":::note\n", limit) + bottom + repeat(":::\n", limit),
        "- пункт\n\n" + repeat("  :::tip\n", limit) + "  | a |\n  |---|\n  | 1 |\n" + repeat("  :::\n", limit),
    };
    // Counts levels of arrays and objects with its own stack instead of recursion. The outermost
    // value is level 1 and scalars add nothing, so [{"a":[1]}] gives 3.
    const auto nesting = [](const Json& value) {
        std::size_t deepest = 0;
        std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 1}};
        while (!stack.empty()) {
            const auto [v, level] = stack.back();
            stack.pop_back();
            if (!v->is_structured()) continue;
            deepest = std::max(deepest, level);
            for (const Json& child : *v) stack.emplace_back(&child, level + 1);
        }
        return deepest;
    };
    for (const std::string& text : texts) {
        const Json page = blocks::parse(text).blocks;
        // Each callout takes two levels, its object and the array holding it. The list adds four
        // (array, list, items, item), and the innermost blocks array, the table and its rows array
        // add three: 2 * limit + 7. It is a lower bound, as the cells of a row lie in an array of
        // their own.
        EXPECT_GE(nesting(page), 2 * limit + 7);  // as deep as the reader goes
        Json checked;
        EXPECT_EQ(refusal([&] { checked = check_blocks(page, text); }), "accepted");
        // Acceptance alone would not show a member lost or added at the bottom, so the result is
        // compared with the page as read.
        EXPECT_EQ(checked, page);
    }
}

// The raw check looks for a stretch in the whole page; on repetitive text a plain substring
// search takes time quadratic in the sizes.
TEST(PathologicalSave, RawStretchesOfRepetitiveText) {
    // About 4.2 million letters against a stretch of 65536. Comparing afresh from each start would
    // run through the whole stretch before meeting the final b, some 2.7e11 steps in total.
    const std::string previous = repeat("a", 4 << 20) + "\n";
    const Json sent = {{"type", "raw"}, {"text", repeat("a", 64 << 10) + "b"}};
    const Json checked = check_blocks(Json::array({sent}), previous);
    ASSERT_EQ(checked.size(), 1u);
    // The final b means the stretch is not in the page, so it is parsed, and plain letters read as
    // a paragraph.
    EXPECT_EQ(checked[0]["type"], "paragraph");
    const Json kept = {{"type", "raw"}, {"text", repeat("a", 64 << 10)}};
    // Without the b the stretch is found and stays raw, although it too would read as a paragraph:
    // being in the page takes precedence over parsing.
    EXPECT_EQ(check_blocks(Json::array({kept}), previous), Json::array({kept}));
}

}  // namespace
}  // namespace zabrel::testing
