#pragma once
// The editor's route tables, kept apart from the HTTP frame: the frame (server) checks the
// request, reads the body and chooses the lock or scope; a route only turns a request into an
// answer. Tests of the frame build their own Router.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace zabrel::editor {

// GET query fields, percent-decoded; the first value of each; fields with empty values dropped.
using Query = std::map<std::string, std::string, std::less<>>;

// A file to send as it is.
struct FileAnswer {
    std::optional<std::filesystem::path> path;  // nothing, or no regular file: 404 "Not found"
    bool cache = false;    // Cache-Control: public, max-age=300 (else no-store)
    bool sandbox = false;  // Content-Security-Policy: sandbox allow-scripts
    std::vector<std::pair<std::string, std::string>> headers;  // further headers
};

using GetAnswer = std::variant<Json, FileAnswer>;
// rest: the decoded path after the route's prefix; empty for exact routes.
using GetHandler = std::function<GetAnswer(std::string_view rest, const Query& query)>;
using PostHandler = std::function<Json(const Json& body)>;

struct Router {
    std::map<std::string, GetHandler, std::less<>> get;         // exact paths
    std::vector<std::pair<std::string, GetHandler>> get_prefix;  // "/static/", "/img/", "/preview/"
    std::map<std::string, PostHandler, std::less<>> post;

    // The handler of a GET path and the rest after its prefix, or nothing (404). Paths match
    // exactly: "/x" is not a path of the prefix "/x/".
    const GetHandler* find_get(std::string_view path, std::string& rest) const {
        if (auto it = get.find(path); it != get.end()) {
            rest.clear();
            return &it->second;
        }
        for (const auto& [prefix, handler] : get_prefix) {
            if (path.starts_with(prefix)) {
                rest = path.substr(prefix.size());
                return &handler;
            }
        }
        return nullptr;
    }
    const PostHandler* find_post(std::string_view path) const {
        auto it = post.find(path);
        return it == post.end() ? nullptr : &it->second;
    }
};

// Every route of the editor (routes.cpp).
Router editor_routes();

}  // namespace zabrel::editor
