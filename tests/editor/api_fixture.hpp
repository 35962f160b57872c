#pragma once
// The editor's API over a real socket: a server on a free port with the editor's own routes, the
// fixture project, and requests as the editor page sends them (each naming its window's project
// and document).
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "editor/server.hpp"
#include "editor_fixture.hpp"
#include "server_fixture.hpp"

namespace zabrel::testing {

using namespace editor::test;

class ApiTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        server = std::make_unique<editor::Server>(0, editor::editor_routes(), editor::Timeouts{5000ms, 5000ms, 500ms});
        port = server->port();
        serving = std::thread([this] { server->serve(); });
    }
    void TearDown() override {
        server->stop();
        serving.join();
        server.reset();
        EditorTest::TearDown();
    }

    // A GET of a window that has `project` and `document` open.
    Reply get(const std::string& path, const std::string& query = "", const fs::path& project = {},
              const std::string& document = "guide") {
        std::string target = path + "?_project=" + encoded((project.empty() ? root : project).string()) +
                             "&_document=" + document;
        if (!query.empty()) target += "&" + query;
        return round_trip(port, request_bytes("GET", target, {{"Host", own_host(port)}}));
    }
    Reply raw_get(const std::string& target) { return round_trip(port, request_bytes("GET", target, {{"Host", own_host(port)}})); }
    // A POST of the window; the body names its project and document unless it names them itself.
    Reply post(const std::string& path, Json body, const fs::path& project = {}, const std::string& document = "guide") {
        if (!body.contains("_project")) body["_project"] = (project.empty() ? root : project).string();
        if (!body.contains("_document")) body["_document"] = document;
        const std::string text = body.dump();
        return round_trip(port, request_bytes("POST", path,
                                              {{"Host", own_host(port)},
                                               {"Origin", own_origin(port)},
                                               {"Content-Type", "application/json"},
                                               {"Content-Length", std::to_string(text.size())}},
                                              text));
    }

    std::unique_ptr<editor::Server> server;
    std::thread serving;
    int port = 0;
};

}  // namespace zabrel::testing
