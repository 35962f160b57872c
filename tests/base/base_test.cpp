#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/html_entities.hpp"
#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"

namespace zabrel {
namespace {

TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string input, expected;
    } cases[] = {
        {"abc", "abc"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xe2\x82", "\xEF\xBF\xBD"},              // a truncated three-byte sequence is one subpart
        {"\xe2\x82" "a", "\xEF\xBF\xBD" "a"},
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: C0 never starts a sequence
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three subparts
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},          // a real replacement character is valid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(utf8::repair(c.input), c.expected);
        EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected);
    }
}

TEST(Utf8, WhiteSpaceAndTrimmingAreUnicode) {
    EXPECT_TRUE(utf8::is_space(0x00A0));
    EXPECT_TRUE(utf8::is_space(0x2028));
    EXPECT_TRUE(utf8::is_space(0x001C));
    EXPECT_TRUE(utf8::is_space(0x3000));
    EXPECT_FALSE(utf8::is_space(0x180E));
    EXPECT_FALSE(utf8::is_space(0x200B));
    EXPECT_EQ(utf8::trim("\xC2\xA0 тест\t\xE2\x80\x83"), "тест");
    EXPECT_TRUE(utf8::is_blank(" \t\xC2\xA0"));
}

TEST(Utf8, LowerCasing) {
    EXPECT_EQ(utf8::to_lower("ЁЛКА Wi-Fi"), "ёлка wi-fi");
    EXPECT_EQ(utf8::to_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(utf8::digit_value(U'٣'), 3);
    EXPECT_EQ(utf8::digit_value(U'x'), -1);
}

// The white-space test answers the common characters without the character table; over every
// code point it must still give exactly Unicode's 29.
TEST(Utf8, WhiteSpaceIsExactlyUnicodesOverEveryCodePoint) {
    std::vector<char32_t> expected = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c = 0x09; c <= 0x0D; ++c) expected.push_back(c);
    for (char32_t c = 0x1C; c <= 0x1F; ++c) expected.push_back(c);
    for (char32_t c = 0x2000; c <= 0x200A; ++c) expected.push_back(c);
    std::vector<char32_t> found;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (utf8::is_space(c)) found.push_back(c);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

// The byte-wise lower-casing of a search takes ASCII and basic Cyrillic by hand; it must agree
// with the character table's simple mapping on every code point, and read bad bytes as U+FFFD.
TEST(Utf8, LowerEachAgreesWithTheSimpleMappingOnEveryCodePoint) {
    std::string text, expected;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        utf8::append(text, c);
        utf8::append(expected, utf8::lower(c));
    }
    EXPECT_EQ(utf8::lower_each(text), expected);
    EXPECT_EQ(utf8::lower_each("ЁЖ\xD0" "Ab"), "ёж\xEF\xBF\xBD" "ab");
}

TEST(Regex, UnicodeClassesAndCaselessCyrillic) {
    regex::Regex digits("^\\d+$");
    EXPECT_TRUE(digits.full_match("١٢٣"));
    regex::Regex word("ПРИВЕТ", regex::CASELESS);
    EXPECT_TRUE(word.search("ну привет"));
    regex::Regex behind("(?<![\\w-])width");
    EXPECT_TRUE(behind.search("a width"));
    EXPECT_FALSE(behind.search("data-width"));
    EXPECT_THROW(word.search("\xff"), Error);
}

TEST(Regex, FindAllHandlesEmptyMatchesAndLookBehind) {
    regex::Regex x("x*");
    EXPECT_EQ(x.replace("abxd", "-"), "-a-b--d-");
    regex::Regex after_a("(?<=a)b");
    EXPECT_EQ(after_a.find_all("ab ab b").size(), 2u);
    regex::Regex group("(\\w)(\\d)?");
    auto m = group.find("a");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->matched(2));
    EXPECT_EQ(m->view(2), "");
}

TEST(Json, NumbersInTheirShortestReadableForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{10.0, "10.0"}, {0.1, "0.1"}, {-0.0, "-0.0"}, {2.5, "2.5"}, {1e15, "1000000000000000.0"},
                 {1e16, "1e+16"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {123.456, "123.456"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::format_double(c.value), c.text);
    }
}

// The house reader gives what nlohmann's own parser gives (member order, a repeated key in its
// first place with its last value, every kind of value), and fails where it fails.
TEST(Json, ReadsAsNlohmannsParserDoes) {
    const std::vector<std::string> pieces = {"{", "}", "[", "]", ",", ":", "\"a\"", "\"b\"", "\"я\"",
                                             "1", "-2", "3.5", "1e400", "18446744073709551615", "true", "null",
                                             "\"\\u0041\"", " ", "\"a\":1", "{\"a\":[1,{\"b\":2}],\"a\":3}"};
    std::mt19937 random(31337);
    int valid = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string text;
        for (int k = static_cast<int>(random() % 12); k > 0; --k) text += pieces[random() % pieces.size()];
        const Json expected = Json::parse(text, nullptr, false);
        const auto got = json::try_parse(text);
        if (expected.is_discarded()) {
            ASSERT_FALSE(got) << text;
            const auto failure = [](auto read) {
                try {
                    read();
                } catch (const std::exception& error) {
                    return std::string(kind_of(error)) + ": " + error.what();
                }
                return std::string("read");
            };
            ASSERT_EQ(failure([&] { json::parse(text); }), failure([&] { (void)Json::parse(text); })) << text;
            continue;
        }
        ++valid;
        ASSERT_TRUE(got) << text;
        ASSERT_EQ(*got, expected) << text;
        ASSERT_EQ(got->dump(), expected.dump()) << text;
    }
    EXPECT_GT(valid, 1000);
    EXPECT_EQ(json::parse(R"({"b":1,"a":2,"b":3})").dump(), R"({"b":3,"a":2})");
}

// A value nested as deep as the reader takes is read without recursion and without copying what
// was read (nlohmann's own parser copies a large member when a member follows it, and the copy
// recurses once per level); one level more is refused at once, however deep the text goes on.
TEST(Json, DeepValuesAreReadWithoutRecursion) {
    const auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += R"({"a":[)";
        for (std::size_t i = 0; i < levels; ++i) text += R"(],"b":1})";
        return text;
    };
    const std::size_t n = json::MAX_DEPTH / 2;  // an object and an array a level
    const Json value = json::parse(nested(n));
    const Json* inner = &value;
    std::size_t depth = 0;
    while (inner->is_object()) {
        ASSERT_EQ(inner->size(), 2u);
        inner = &(*inner)["a"];
        ++depth;
        if (!inner->empty()) inner = &(*inner)[0];
    }
    EXPECT_EQ(depth, n);
    EXPECT_THROW(json::parse(nested(n + 1)), json::TooComplex);
    EXPECT_THROW(json::parse(nested(300000)), json::TooComplex);
}

TEST(Json, FileFormKeepsOrderAndNonAscii) {
    Json j = Json::object();
    j["b"] = "тест";
    j["a"] = Json::array();
    EXPECT_EQ(json::dump_file(j), "{\n  \"b\": \"тест\",\n  \"a\": []\n}\n");
    EXPECT_EQ(json::dump_compact(Json{{"x", 1}, {"y", "я"}}), "{\"x\":1,\"y\":\"я\"}");
    Json bad = "a\xff";
    EXPECT_EQ(json::dump_compact(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(HtmlEntities, DecodesAsHtml5) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Wi-Fi &amp; VPN", "Wi-Fi & VPN"},
        {"&#1040;&#x410;", "АА"},
        {"&ampx", "&x"},             // legacy name without ";"
        {"&notit;", "¬it;"},         // the longest known prefix
        {"&unknown;", "&unknown;"},
        {"&#128;", "€"},             // numeric references in the C1 range map as Windows-1252
        {"&#0;", "\xEF\xBF\xBD"},
        {"&#xD800;", "\xEF\xBF\xBD"},
        {"&#1;", ""},
        {"& &# &#x;", "& &# &#x;"},
        {"&lt;b&gt;", "<b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_html(c.input), c.expected);
    }
}

}  // namespace
}  // namespace zabrel

namespace zabrel {
namespace {

// The fast validity check must agree with the decoder on every byte string.
TEST(Utf8, ValidityAgreesWithTheDecoder) {
    std::mt19937 random(20261220);
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xD0, 0xDF, 0xE0,
                                         0xA0, 0x9F, 0xED, 0xEF, 0xF0, 0x90, 0x8F, 0xF4, 0xF5, 0xFF, 0xBD};
    for (int round = 0; round < 200000; ++round) {
        std::string s;
        const int length = static_cast<int>(random() % 9);
        for (int k = 0; k < length; ++k) s += static_cast<char>(interesting[random() % sizeof interesting]);
        bool decoded_cleanly = true;
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t at = i;
            if (utf8::next(s, i) == utf8::REPLACEMENT && s.compare(at, i - at, "\xEF\xBF\xBD") != 0)
                decoded_cleanly = false;
        }
        ASSERT_EQ(utf8::is_valid(s), decoded_cleanly) << "seed 20261220, round " << round;
    }
}

// Every short sequence, at every place where the check works on blocks of 32 bytes (across a
// block's end, at the text's end, inside the zero-padded last block), is judged as the decoder
// judges it.
TEST(Utf8, ValidityOfEverySequenceAtBlockEdges) {
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                         0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    const auto decodes_cleanly = [](const std::string& s) {
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t at = i;
            if (utf8::next(s, i) == utf8::REPLACEMENT && s.compare(at, i - at, "\xEF\xBF\xBD") != 0) return false;
        }
        return true;
    };
    std::vector<std::string> sequences;
    for (int first = 0; first < 256; ++first) {
        const std::string lead(1, static_cast<char>(first));
        sequences.push_back(lead);
        for (unsigned char second : interesting) {
            sequences.push_back(lead + static_cast<char>(second));
            for (unsigned char third : interesting) {
                sequences.push_back(lead + static_cast<char>(second) + static_cast<char>(third));
                if (first >= 0xF0)
                    for (unsigned char fourth : interesting)
                        sequences.push_back(lead + static_cast<char>(second) + static_cast<char>(third) + static_cast<char>(fourth));
            }
        }
    }
    for (const std::string& sequence : sequences) {
        const bool expected = decodes_cleanly(sequence);
        for (std::size_t place : {0, 1, 29, 30, 31, 32, 33, 62}) {
            const std::string before(place, 'a');
            ASSERT_EQ(utf8::is_valid(before + sequence + std::string(40, 'b')), expected) << place;
            ASSERT_EQ(utf8::is_valid(std::string(40, 'c') + before + sequence), expected) << place;
            ASSERT_EQ(utf8::is_valid("я" + before + sequence + "я"), expected) << place;
        }
    }
}

// Longer texts reach the eight-byte ASCII skip and the blocks of the check.
TEST(Utf8, ValidityAgreesWithTheDecoderOnLongTexts) {
    std::mt19937 random(5);
    const std::string pieces[] = {"a", "я", "€", "𝄞", "\xFF", "\xC0\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80", "\xF0\x9F", "\xC2", "\x80", "\xEF\xBF\xBD", "12345678",
                                  "\xF4\x8F\xBF\xBF", std::string(70, 'x')};
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        for (int k = static_cast<int>(random() % 24); k > 0; --k) s += pieces[random() % std::size(pieces)];
        bool decoded_cleanly = true;
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t at = i;
            if (utf8::next(s, i) == utf8::REPLACEMENT && s.compare(at, i - at, "\xEF\xBF\xBD") != 0)
                decoded_cleanly = false;
        }
        ASSERT_EQ(utf8::is_valid(s), decoded_cleanly) << "seed 5, round " << round;
    }
}

}  // namespace
}  // namespace zabrel
