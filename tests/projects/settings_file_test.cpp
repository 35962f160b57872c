/*
 * Checks that settings text becomes Json, and Json becomes text, without a value changing on the
 * way. parse takes what parse_yaml makes of the text; when that returns an empty optional, a
 * cruder line-by-line reader supplies the result instead. The read tests fix what each of the two
 * readers makes of odd input and when the second takes over. The write tests send values through
 * quote and format and then back through parse, so the quoting rules and the reading rules have to
 * change together.
 */
#include <random>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "projects/settings_file.hpp"

namespace zabrel::project::settings_file {
namespace {

// Plain scalars are not typed: 2.10 stays "2.10" and does not shrink to 2.1. The key order is the
// exception, and there just for an unquoted plain decimal: 10.5 becomes a number, while "10" in
// quotes and 1e3 stay text. A bare empty value drops its key, even one set earlier, but '' keeps
// the key with an empty string.
TEST(SettingsRead, ScalarsStayTheTextTheyWereWrittenAs) {
    struct Case {
        std::string name, text;
        Json expected;
    } cases[] = {
        {"a version is no number", "version: 2.10\n", {{"version", "2.10"}}},
        {"YAML words stay words", "a: true\nb: null\nc: ~\nd: 0x10\n", {{"a", "true"}, {"b", "null"}, {"c", "~"}, {"d", "0x10"}}},
        {"a comment ends a bare value", "a: x #c\n", {{"a", "x"}}},
        {"double quotes unescape", "q: \"a \\\"b\\\": c\"\n", {{"q", "a \"b\": c"}}},
        {"single quotes unescape", "w: 'it''s'\n", {{"w", "it's"}}},
        {"backslashes in a quoted path", "win: \"C:\\\\Temp\\\\x\"\n", {{"win", "C:\\Temp\\x"}}},
        {"an escaped line break", "lead: \"one\\ntwo\"\n", {{"lead", "one\ntwo"}}},
        {"an empty value is absent", "accent:\nlogo: ''\n", {{"logo", ""}}},
        {"a repeated key keeps its place and the later value", "a: 1\nb: 2\na: 3\n", {{"a", "3"}, {"b", "2"}}},
        {"a later empty value removes the key", "a: 1\nb: 2\na:\n", {{"b", "2"}}},
        {"a plain decimal order is a number", "order: 10.5\n", {{"order", 10.5}}},
        {"a plain whole order is an integer", "order: -3\n", {{"order", -3}}},
        {"a quoted order stays text", "order: \"10\"\n", {{"order", "10"}}},
        {"an exponent is no decimal", "order: 1e3\n", {{"order", "1e3"}}},
        {"a word order stays text", "order: ten\n", {{"order", "ten"}}},
        {"other keys never become numbers", "count: 10\n", {{"count", "10"}}},
        {"a sequence keeps its texts", "tags:\n  - a\n  - 2.10\n", {{"tags", Json::array({"a", "2.10"})}}},
        {"an alias repeats its anchor", "a: &x hi\nb: *x\n", {{"a", "hi"}, {"b", "hi"}}},
        {"an alias repeats an anchored sequence", "a: &x [1, 2]\nb: *x\n",
         {{"a", Json::array({"1", "2"})}, {"b", Json::array({"1", "2"})}}},
        {"an alias repeats an anchored mapping", "a: &x {k: v}\nb: *x\n", {{"a", {{"k", "v"}}}, {"b", {{"k", "v"}}}}},
        {"a byte-order mark and CRLF", "\xEF\xBB\xBFtitle: Руководство\r\norder: 20\r\n", {{"title", "Руководство"}, {"order", 20}}},
        {"an empty file", "", Json::object()},
        {"only a note", "# Настройки\n\n", Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

// The flat reader splits a line at its first colon, skips lines without one, cuts from # on and
// strips quotes from both ends. So "Глава "Итоги"" loses both closing quotes and gives Глава
// "Итоги, and "#3366ff" is cut to a lone quote and ends up empty. It makes no numbers either:
// order: 20 comes back as the text "20".
TEST(SettingsRead, TheFlatReaderTakesOverWhenYamlFails) {
    struct Case {
        std::string name, text;
        Json expected;
    } cases[] = {
        {"an unescaped quote inside double quotes", "title: \"Глава \"Итоги\"\"\nversion: 1\n",
         {{"title", "Глава \"Итоги"}, {"version", "1"}}},
        {"a top level that is no mapping", "- a: 1\n- b\n", {{"- a", "1"}}},
        {"a plain text top level", "просто текст\n", Json::object()},
        {"a tab-indented line is skipped", "title: x\n\tbad: y\nnext: z\n", {{"title", "x"}, {"next", "z"}}},
        {"an unclosed flow", "a: [1, 2\nb: c\n", {{"a", "[1, 2"}, {"b", "c"}}},
        {"two documents", "a: 1\n---\nb: 2\n", {{"a", "1"}, {"b", "2"}}},
        {"everything from # is cut, quotes stripped at the ends", "accent: \"#3366ff\"\na: 'x' # c\nb: \"\"y\"'\n: z\nbare line\n",
         {{"accent", ""}, {"a", "x"}, {"b", "y"}, {"", "z"}}},
        {"the later line wins", "a: 1\n- x\na: 2\n", {{"a", "2"}}},
        {"a byte-order mark before the first key", "\xEF\xBB\xBFtitle: \"Глава \"Итоги\"\"\r\norder: 20\r\n",
         {{"title", "Глава \"Итоги"}, {"order", "20"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this check a case could pass through the YAML reader and prove nothing about the
        // fallback.
        EXPECT_FALSE(parse_yaml(c.text).has_value());
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

TEST(SettingsRead, NeverFailsOnBytesThatAreNotText) {
    // The literal is split after \xff because a hex escape takes in all hex digits that follow,
    // and b is one of them.
    const Json read = parse("title: a\xff" "b\nx: \x01\n");
    // The invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8, and its neighbours are
    // kept.
    EXPECT_EQ(read["title"], "a\xEF\xBF\xBD" "b");
    // Deep nesting and alias floods are refused as YAML, not followed.
    EXPECT_NO_THROW(parse("a: " + std::string(10000, '[') + "\n"));
    // Each level repeats the one before ten times: three levels are read, eleven are too many.
    auto bomb = [](char last) {
        std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
        for (char name = 'b'; name <= last; ++name) {
            // Each letter refers to the one before it, so c stands for 10 * 10 * 10 = 1000 leaves,
            // and k for 10 to the 11th, from a text of a few hundred bytes.
            const std::string alias = std::string("*") + static_cast<char>(name - 1);
            text += std::string(1, name) + ": &" + name + " [" + alias;
            for (int i = 1; i < 10; ++i) text += ", " + alias;
            text += "]\n";
        }
        return text;
    };
    const auto small = parse_yaml(bomb('c'));
    ASSERT_TRUE(small.has_value());
    // Walks c to its last b, that to its last a, and that to its last x, so the aliases must
    // really have been expanded at each level.
    EXPECT_EQ((*small)["c"][9][9][9], "x");
    EXPECT_FALSE(parse_yaml(bomb('k')).has_value());
}

// 40 000 keys once took 13.5 s and 200 000 spun for minutes, while every request waited: each
// key was looked up member by member. Now the time follows the text, and a file longer than any
// the program writes is read as the damaged file it is, by the flat reader.
TEST(SettingsRead, ManyKeysReadInOnePass) {
    for (const bool yaml : {true, false}) {
        SCOPED_TRACE(yaml ? "as YAML" : "by the flat reader");
        // The quote opened here is never closed, which makes the whole text invalid YAML. The flat
        // reader still finds a colon in the line and takes "broken, quote included, as the first
        // key.
        std::string text = yaml ? "" : "\"broken: [\n";  // not YAML: the flat reader reads it
        constexpr int KEYS = 200000;
        for (int i = 0; i < KEYS; ++i) text += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
        // key7 exists by now, so the reader has to find the old entry among 200000 and replace its
        // value.
        text += "key7: again\nkey8:\n";
        const Json settings = parse(text);
        // The YAML reader gives up past its node bound, and the flat reader takes over either way.
        EXPECT_EQ(settings["key7"], "again");
        EXPECT_EQ(settings["key199999"], "199999");
        // The first key of the text must still be the first member after all the later insertions
        // and the repeat.
        EXPECT_EQ(settings.begin().key(), yaml ? "key0" : "\"broken");
    }
    // The padding sits in a comment, so it pushes the text past MAX_SETTINGS without adding a key.
    // The lines on both sides of it must still be read.
    std::string large = "project: Большой\n# " + std::string(MAX_SETTINGS, 'x') + "\ntheme: 'dark'\n";
    EXPECT_EQ(parse(large), (Json{{"project", "Большой"}, {"theme", "dark"}}));
    // Within the YAML reader's bounds, a mapping of many keys stays YAML.
    std::string many;
    for (int i = 0; i < 40000; ++i) many += "k" + std::to_string(i) + ": \"v\\\\" + std::to_string(i) + "\"\n";
    const auto read = parse_yaml(many);
    ASSERT_TRUE(read);
    // The text holds two backslashes inside double quotes, which unescape to one, so these values
    // also go through escape handling.
    EXPECT_EQ((*read)["k39999"], "v\\39999");
}

// Quotes are added when the bare text would be misread, not whenever a special character occurs:
// -5 stays bare but "- пункт" is quoted, a#b stays bare but "a #b" is quoted. Words like true and
// null need none, since the reader keeps them as text. Inside the quotes a backslash is doubled,
// line breaks become \r and \n, and U+0085 and U+2029 use YAML's own \N and \P, while a tab stays
// as it is.
TEST(SettingsWrite, QuotesExactlyWhatWouldReadBackAsSomethingElse) {
    struct Case {
        std::string value, written;
    } cases[] = {
        {"Мой продукт", "Мой продукт"},
        {"", "\"\""},
        {"#3366ff", "\"#3366ff\""},                                        // an accent colour, always quoted
        {"\"Цитата\" в начале", "\"\\\"Цитата\\\" в начале\""},
        {"Глава \"Итоги\": выводы", "\"Глава \\\"Итоги\\\": выводы\""},
        {"Середина \"кавычки\" тут", "Середина \"кавычки\" тут"},         // a quote in the middle stays bare
        {"C:\\Users\\me\\site", "\"C:\\\\Users\\\\me\\\\site\""},
        {"a\\b", "a\\b"},
        {" ведущий", "\" ведущий\""},
        {"хвост\t", "\"хвост\t\""},
        {"a #b", "\"a #b\""},
        {"a\t#b", "\"a\t#b\""},
        {"a#b", "a#b"},
        {"раз\nдва", "\"раз\\nдва\""},
        {"раз\r\nдва", "\"раз\\r\\nдва\""},
        {"- пункт", "\"- пункт\""},
        {"-", "\"-\""},
        {"-5", "-5"},
        {"?", "\"?\""},
        {"?x", "?x"},
        {", a", "\", a\""},
        {"] a", "\"] a\""},
        {"2.10", "2.10"},
        {"true", "true"},
        {"null", "null"},
        {"~", "~"},
        {">folded", "\">folded\""},
        {"|", "\"|\""},
        {"&anchor", "\"&anchor\""},
        {"*alias", "\"*alias\""},
        {"!tag", "\"!tag\""},
        {"%directive", "\"%directive\""},
        {"@at", "\"@at\""},
        {"`code`", "\"`code`\""},
        {"[list]", "\"[list]\""},
        {"{map}", "\"{map}\""},
        {"'single'", "\"'single'\""},
        {"bell\x07", "\"bell\\x07\""},
        {"next\xC2\x85line", "\"next\\Nline\""},
        {"para\xE2\x80\xA9graph", "\"para\\Pgraph\""},
        {"\xC2\xA0no-break", "\"\xC2\xA0no-break\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(quote(c.value), c.written);
        // The neutral name key matters: under order, a bare -5 or 2.10 would come back as a
        // number.
        EXPECT_EQ(parse("key: " + quote(c.value) + "\n"), (Json{{"key", c.value}}));
    }
}

TEST(SettingsWrite, TheFileHasTheNoteAnEmptyLineAndOneLinePerKey) {
    // Covers numbers, which are written bare, and a key that itself needs quotes because of its
    // colon and space.
    const Json entries = {{"title", "Руководство"}, {"version", "2.10"}, {"order", 10}, {"extra: key", "x"}, {"half", 10.5}};
    EXPECT_EQ(format("Настройки документа.", entries),
              "# Настройки документа.\n\ntitle: Руководство\nversion: 2.10\norder: 10\n\"extra: key\": x\nhalf: 10.5\n");
    // The result differs from entries on purpose: half was the number 10.5 but returns as text,
    // because order is the key that is read as a number.
    EXPECT_EQ(parse(format("n", entries)), (Json{{"title", "Руководство"}, {"version", "2.10"}, {"order", 10},
                                                 {"extra: key", "x"}, {"half", "10.5"}}));
}

// Pieces that exercise every quoting rule; random values are glued from them.
const std::vector<std::string>& pieces() {
    // Many pieces matter through their neighbours: "-" followed by " " starts a list item, "\r"
    // followed by "\n" forms one line break, and "\\" before "n" looks like an escape.
    static const std::vector<std::string> all = {
        "а", "Ё", "z", "7", " ", "  ", "\t", ":", ": ", "#", " #", "\t#", "\"", "'", "\\", "\\\"", "\n", "\r\n", "\r",
        "-", "- ", "?", "? ", ",", "[", "]", "{", "}", ">", "|", "&", "*", "!", "%", "@", "`", "~", "null", "true",
        "2.10", "yes", "---", "...", "\xC2\xA0", "\xE2\x80\xA8", "\xC2\x85", "\x01", "\x7F", "\xEF\xBB\xBF", "«",
        "»", "—", "…", "\xF0\x9F\x98\x80", "<<", "=", "%YAML", "\\n", "\\x41", "=>",
    };
    return all;
}

TEST(SettingsWrite, EveryValueReadsBackExactly) {
    const unsigned seed = 20240307;
    // The standard fixes the output of mt19937 for a given seed, and the plain % below adds no
    // library-dependent step, so a reported round number leads to the same value on each run.
    std::mt19937 random(seed);
    const auto& all = pieces();
    for (int round = 0; round < 20000; ++round) {
        std::string value;
        // Gives 0 to 6 pieces. Zero makes an empty value, which must be written as "" because a
        // bare empty one would lose the key.
        const int count = static_cast<int>(random() % 7);
        for (int i = 0; i < count; ++i) value += all[random() % all.size()];
        // The version line after the title shows whether a badly quoted value swallows or breaks
        // the line that follows.
        const Json entries = {{"title", value}, {"version", "1.0"}};
        const std::string text = format("Заметка", entries);
        const Json read = parse(text);
        ASSERT_EQ(read, entries) << "seed " << seed << ", round " << round << ", file:\n" << text;
        // An equal result is not enough, since the flat reader could have rescued a file that the
        // YAML reader refuses.
        ASSERT_TRUE(parse_yaml(text).has_value()) << "the writer's file must be YAML:\n" << text;
    }
}

}  // namespace
}  // namespace zabrel::project::settings_file
