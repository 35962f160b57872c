/*
 * Gives a test a running editor server with its own home and engine directories under the temp
 * directory, plus helpers that talk to it over a real socket. SetUp only prepares the directories;
 * the derived class builds a Router and calls start(), which serves it on a second thread. get()
 * and post() then go to the port found there. TearDown stops the server before it clears the
 * global project and engine directory, since a request could still be using them.
 */
#pragma once
// A real editor server on a free loopback port and a router of test routes, reached with the raw
// socket client of http_client.hpp.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "base/json.hpp"
#include "editor/server.hpp"
#include "http_client.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zabrel-server-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "engine" / "static");
        std::ofstream(dir / "engine" / "static" / "editor.html") << "<!DOCTYPE html><title>Zabrel</title>";
        ::setenv("HOME", (dir / "home").c_str(), 1);
        engine::testing::set_dir(dir / "engine");
    }
    void TearDown() override {
        stop();
        workspace::set_project(std::nullopt);
        engine::testing::set_dir({});
        fs::remove_all(dir);
    }

    void start(Router router, Timeouts timeouts = {2000ms, 2000ms, 500ms}) {
        // Port 0 lets the system choose, so the real number is known only after construction. A
        // second start() needs a stop() first, or the old server is destroyed under its running
        // thread.
        server = std::make_unique<Server>(0, std::move(router), timeouts);
        port = server->port();
        serving = std::thread([this] { server->serve(); });
    }
    void stop() {
        if (!server) return;
        // The join comes before reset() because the thread is still inside serve() on this object
        // until then.
        server->stop();
        serving.join();
        server.reset();
    }

    Headers own_get() const { return {{"Host", own_host(port)}}; }
    Headers own_post() const { return {{"Host", own_host(port)}, {"Origin", own_origin(port)}}; }

    Reply get(const std::string& target, Headers headers = {}) {
        if (headers.empty()) headers = own_get();
        return round_trip(port, request_bytes("GET", target, headers));
    }
    Reply post(const std::string& target, const std::string& body, Headers headers = {}) {
        if (headers.empty()) headers = own_post();
        headers.emplace_back("Content-Length", std::to_string(body.size()));
        return round_trip(port, request_bytes("POST", target, headers, body));
    }

    fs::path dir;
    std::unique_ptr<Server> server;
    std::thread serving;
    int port = 0;
};

}  // namespace zabrel::editor::test
