// Reading JSON: the house reader gives what the JSON library's own reader gives, within limits on
// nesting and members that hold for every JSON the program reads, and in time that grows with the
// text alone.
#include <functional>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace zabrel::testing {
namespace {

std::string nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]") {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += open;
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out;
}

// Objects inside objects, `depth` of them.
std::string objects(std::size_t depth) {
    std::string out;
    for (std::size_t i = 1; i < depth; ++i) out += "{\"a\":";
    out += "{}";
    return out + std::string(depth - 1, '}');
}

// The limit that stopped a reading, or "read" when it went through.
std::string outcome(const std::string& text, const json::Limits& limits = {}) {
    try {
        json::parse(text, limits);
        return "read";
    } catch (const json::TooComplex& error) {
        return error.limit() == json::TooComplex::Limit::depth ? "depth" : "members";
    }
}

TEST(JsonLimits, NestingAndMembersStopTheReadingAtTheirBound) {
    std::string members = "{";
    for (int i = 0; i < 10; ++i) members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    members += "}";
    struct Case {
        const char* name;
        std::string text;
        json::Limits limits;
        const char* expected;
    } cases[] = {
        {"arrays at the bound", nested(json::MAX_DEPTH), {}, "read"},
        {"arrays one deeper", nested(json::MAX_DEPTH + 1), {}, "depth"},
        {"objects at the bound", objects(json::MAX_DEPTH), {}, "read"},
        {"objects one deeper", objects(json::MAX_DEPTH + 1), {}, "depth"},
        {"arrays in an object", "{\"a\":" + nested(json::MAX_DEPTH) + "}", {}, "depth"},
        // The request body that once took the editor down: 200 KB of brackets in one member.
        {"a body nested 86 000 deep", "{\"deep\":" + nested(86000) + "}", {}, "depth"},
        // Only the opening brackets matter: the reading stops before the text is over.
        {"unclosed and deep", std::string(100000, '['), {}, "depth"},
        {"a lower bound of depth", nested(11), {10, 100}, "depth"},
        {"members at the bound", members, {10, 10}, "read"},
        {"members beyond the bound", members, {10, 9}, "members"},
        // A repeated key is one member.
        {"repeated keys", "{\"a\":1,\"a\":2,\"a\":3}", {10, 1}, "read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.text, c.limits), c.expected);
    }
    EXPECT_FALSE(json::try_parse(nested(json::MAX_DEPTH + 1)));
    EXPECT_TRUE(json::try_parse(nested(json::MAX_DEPTH)));
}

TEST(JsonLimits, MalformedTextIsStillASyntaxError) {
    EXPECT_THROW(json::parse("{\"a\":"), nlohmann::json::parse_error);
    EXPECT_THROW(json::parse("[1,]"), nlohmann::json::parse_error);
    EXPECT_THROW(json::parse("1 2"), nlohmann::json::parse_error);
    EXPECT_THROW(json::parse(""), nlohmann::json::parse_error);
    EXPECT_FALSE(json::try_parse("nul"));
}

// A large object finds its members through a hash: 200 000 members read in a moment where a
// member-by-member search would take minutes. The repeated keys keep their first place.
TEST(JsonLimits, ManyMembersReadInOnePass) {
    std::string text = "{";
    constexpr int COUNT = 200000;
    for (int i = 0; i < COUNT; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"7\":\"again\",\"199999\":\"last\"}";
    const Json value = json::parse(text);
    ASSERT_EQ(value.size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(value["7"], "again");
    EXPECT_EQ(value["199999"], "last");
    EXPECT_EQ(value.begin().key(), "0");
    EXPECT_EQ(std::next(value.begin(), 7).key(), "7");
}

// Random texts (a fixed seed): the house reader and the library's own reader agree on every value,
// member order and repeated key included.
TEST(JsonProperty, ReadsAsTheLibraryReads) {
    std::mt19937 random(20240611);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        switch (depth > 4 ? pick(5) : pick(7)) {
            case 0: return "null";
            case 1: return pick(2) ? "true" : "false";
            case 2: return std::to_string(pick(2000) - 1000);
            case 3: return std::to_string(pick(1000)) + ".5e" + std::to_string(pick(5));
            case 4: return pick(2) ? "\"т\\u0435кст\\n\"" : "\"" + std::string(static_cast<std::size_t>(pick(4)), 'x') + "\"";
            case 5: {
                std::string out = "[";
                for (int i = 0, n = pick(5); i < n; ++i) out += (i ? "," : "") + value(depth + 1);
                return out + "]";
            }
            default: {
                // Up to 40 members from 25 keys: repeats, and objects on both sides of the hash.
                std::string out = "{";
                for (int i = 0, n = pick(40); i < n; ++i)
                    out += (i ? ",\"k" : "\"k") + std::to_string(pick(25)) + "\": " + value(depth + 1);
                return out + "}";
            }
        }
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string text = value(0);
        SCOPED_TRACE(text);
        const Json expected = Json::parse(text);
        const Json got = json::parse(text);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(got.dump(), expected.dump());  // member order too
    }
}

// Random values (a fixed seed) with every kind of text the answers carry: the compact writer
// gives the library's own compact form, byte for byte.
TEST(JsonProperty, CompactFormIsTheLibrarys) {
    std::mt19937 random(77);
    const char* pieces[] = {"a", "я", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "\xe2\x80\xa8", "😀", "\xff", "\xd0",
                            "/", " ", "\u00ab"};
    const auto text = [&] {
        std::string out;
        // Long enough that an escape falls at every place of an eight-byte stretch.
        for (std::size_t n = random() % 24; n > 0; --n) out += pieces[random() % std::size(pieces)];
        return out;
    };
    std::function<Json(int)> value = [&](int depth) -> Json {
        switch (depth > 3 ? random() % 6 : random() % 8) {
            case 0: return nullptr;
            case 1: return random() % 2 == 0;
            case 2: return static_cast<std::int64_t>(random()) - 2000000000;
            case 3: return static_cast<std::uint64_t>(random()) * 4000000000ULL;
            case 4: return static_cast<double>(random()) / 7.0;
            case 5: return text();
            case 6: {
                Json out = Json::array();
                for (std::size_t n = random() % 4; n > 0; --n) out.push_back(value(depth + 1));
                return out;
            }
            default: {
                Json out = Json::object();
                for (std::size_t n = random() % 4; n > 0; --n) out[text()] = value(depth + 1);
                return out;
            }
        }
    };
    for (int round = 0; round < 5000; ++round) {
        const Json v = value(0);
        ASSERT_EQ(json::dump_compact(v), v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << round;
    }
    EXPECT_EQ(json::dump_compact(Json(std::numeric_limits<double>::quiet_NaN())), "null");
}

}  // namespace
}  // namespace zabrel::testing
