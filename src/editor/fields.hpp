#pragma once
// Reading the members of an API request body. The body is whatever the editor page sent: a
// required member that is missing is an internal failure (the page is broken), every other
// fault is the operation's own Conflict.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace zabrel::editor {

// A required member is missing from the request body; the text names the member.
class MissingField : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "MissingField"; }
};

// A member holds a value of the wrong kind where the page always sends one kind (a list of
// slugs); the text names the member.
class BadField : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "BadField"; }
};

// The member itself; MissingField when the body has no such member.
inline const Json& required(const Json& body, std::string_view key) {
    if (body.is_object())
        if (auto it = body.find(key); it != body.end()) return *it;
    throw MissingField(std::string(key));
}

// The member's text form; empty when it is absent or null.
inline std::string text_of(const Json& body, std::string_view key) { return json::text_field(body, key); }

// A required member that must be a list.
inline const Json& required_list(const Json& body, std::string_view key) {
    const Json& value = required(body, key);
    if (!value.is_array()) throw BadField(std::string(key));
    return value;
}

// Whether the member is the JSON value true (a confirmation such as `force`).
inline bool is_true(const Json& body, std::string_view key) {
    if (!body.is_object()) return false;
    auto it = body.find(key);
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace zabrel::editor
