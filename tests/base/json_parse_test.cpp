// Reading JSON with long strings, which the reader sets aside before parsing: whatever the text,
// the value (or the refusal) is the one the JSON library itself gives.
#include <random>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace zabrel {
namespace {

std::string long_text(char c, std::size_t size = 70000) { return std::string(size, c); }

TEST(JsonParse, LongStringsComeBackWhereTheyWere) {
    const std::string a = long_text('A'), b = "Привет " + long_text('b');
    const std::vector<std::string> texts = {
        "{\"data\": \"" + a + "\", \"name\": \"x.docx\"}",
        "[\"" + a + "\", {\"k\": [\"" + b + "\", 1]}, \"" + a + "\"]",
        "{\"" + a + "\": \"" + b + "\"}",                      // a long key stays in the text
        "{\"data\": \"" + a + "\\n" + a + "\"}",               // an escape keeps it in the text
        "{\"a\": \"" + a + "\", \"a\": \"" + b + "\"}",        // a repeated key takes the last value
        "{\"x\": \"" + a + "\\\\\", \"y\": \"" + b + "\"}",    // a string that ends in a backslash
        "  \"" + a + "\"  ",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(json::parse(text), Json::parse(text));
        EXPECT_EQ(json::try_parse(text), Json::parse(text));
    }
}

TEST(JsonParse, RefusalsStayRefusals) {
    const std::string a = long_text('A');
    const std::vector<std::string> texts = {
        "{\"data\": \"" + a + "\t\"}",                        // a raw control character
        "{\"data\": \"" + a + "\xC0\xAF\"}",                  // not UTF-8
        "{\"data\": \"" + a,                                  // no closing quote
        "{\"data\" \"" + a + "\"}",                           // no colon
        "{\"data\": \"" + a + "\" \"" + a + "\"}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THROW(json::parse(text), nlohmann::json::parse_error);
        EXPECT_EQ(json::try_parse(text), std::nullopt);
    }
}

TEST(JsonParse, AMarkSentFromOutsideIsPlainText) {
    const std::string text = "[\"" + long_text('A') + "\", \"\\u0000zabrel:1:0\", \"\\u0000zabrel:\"]";
    EXPECT_EQ(json::parse(text), Json::parse(text));
}

TEST(JsonParse, GeneratedDocumentsReadAsTheLibraryReadsThem) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    for (int round = 0; round < 200; ++round) {
        std::string text = "{";
        const int members = 1 + pick(5);
        for (int k = 0; k < members; ++k) {
            if (k) text += ",";
            text += "\"m" + std::to_string(k) + "\":";
            switch (pick(4)) {
            case 0: text += "\"" + long_text(static_cast<char>('a' + pick(26)), 65000 + pick(2000)) + "\""; break;
            case 1: text += "[\"" + long_text('z', 66000) + "\\\"\",\"q\"]"; break;
            case 2: text += std::to_string(pick(1000)); break;
            default: text += "\"\\u00e9" + long_text('e', pick(2) ? 10 : 70000) + "\"";
            }
        }
        text += "}";
        EXPECT_EQ(json::parse(text), Json::parse(text)) << round;
    }
}

}  // namespace
}  // namespace zabrel
