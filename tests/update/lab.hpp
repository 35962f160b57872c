#pragma once
// The local TLS lab: a certificate authority and a server certificate for 127.0.0.1 made for the
// test, Ed25519 signing keys, and the HTTPS server of lab_server.py on a free port, serving a
// feed folder that each test lays out. The sources it hands out trust only the lab's roots.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/process.hpp"
#include "pki.hpp"
#include "update/feed.hpp"

namespace zabrel::update::lab {

inline fs::path python() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"})
        if (::access(candidate, X_OK) == 0) return candidate;
    if (auto found = process::find_program("python3")) return *found;
    return "python3";
}

// The HTTPS server process; stopped (killed) when destroyed.
class Server {
public:
    Server(const fs::path& folder, const std::string& cert_pem, const std::string& key_pem, int port = 0)
        : m_folder(folder) {
        write(folder / ".tls" / "cert.pem", cert_pem);
        write(folder / ".tls" / "key.pem", key_pem);
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
        const std::string script = std::string(ZABREL_SOURCE_DIR) + "/tests/update/lab_server.py";
        const std::string py = python().string();
        std::vector<std::string> args = {py,       script, "--folder", folder.string(),         "--cert",
                                         (folder / ".tls" / "cert.pem").string(), "--key",
                                         (folder / ".tls" / "key.pem").string(), "--port", std::to_string(port)};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipe_fds[1], 1);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        FILE* out = ::fdopen(pipe_fds[0], "r");
        char line[64] = {0};
        if (!std::fgets(line, sizeof line, out) || std::sscanf(line, "port %d", &m_port) != 1) {
            std::fclose(out);
            stop();
            throw std::runtime_error("the lab server did not start");
        }
        std::fclose(out);
    }
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return m_port; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    // The requests the server saw, in order: {path, headers}.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        std::ifstream in(m_folder / "requests.log");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r["path"].get<std::string>());
        return out;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    fs::path m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};

// A feed folder with its server: /dl/zabrel/ holds the manifest, its signature, the envelope
// and the builds.
class Feed {
public:
    Feed(const fs::path& root, const Authority& authority)
        : m_root(root), m_roots(root / "roots.pem"), m_server(nullptr) {
        fs::create_directories(folder());
        authority.save_cert(m_roots);
        const auto issued = authority.issue("127.0.0.1");
        m_server = std::make_unique<Server>(root / "served", issued.cert_pem, issued.key_pem);
    }
    fs::path folder() const { return m_root / "served" / "dl" / "zabrel"; }
    Server& server() { return *m_server; }
    std::string url() const { return m_server->base() + "/dl/zabrel/latest.json"; }
    // A source trusting the lab's roots and the given keys, with short time limits.
    Source source(std::vector<std::string> keys, Limits limits = quick()) const {
        return Source{url(), std::move(keys), "https://zabrel.example/manual/", m_roots, limits};
    }
    static Limits quick() {
        return Limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(6000), std::chrono::milliseconds(50)};
    }

    void put(const std::string& name, std::string_view bytes) const { write(folder() / name, bytes); }
    void remove(const std::string& name) const { fs::remove(folder() / name); }
    // The path's misbehaviour (lab_server.py): {"/dl/zabrel/latest.json": {...}}.
    void behave(const std::string& name, const Json& how) {
        m_behaviour["/dl/zabrel/" + name] = how;
        write(m_root / "served" / "lab.json", m_behaviour.dump());
    }
    // The manifest and its detached signature.
    void publish_pair(const std::string& manifest, const SigningKey& key) const {
        put("latest.json", manifest);
        put("latest.json.sig", key.sign(manifest) + "\n");
    }
    // The envelope of the manifest with these signatures.
    void publish_envelope(const std::string& manifest, const std::vector<std::string>& sigs) const {
        put("latest.signed.json", Json{{"signed", base64(manifest)}, {"sigs", sigs}}.dump());
    }

private:
    fs::path m_root, m_roots;
    Json m_behaviour = Json::object();
    std::unique_ptr<Server> m_server;
};

}  // namespace zabrel::update::lab
